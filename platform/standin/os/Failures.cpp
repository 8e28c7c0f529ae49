// The last failure of the OS layer, shared by both OS twins: no OS calls here.
#include "OSFailures.h"

#include <cstddef>
#include <cstring>

namespace dtn::os
{
namespace
{

// The record is a fixed buffer, not a std::string: a thread_local object with a destructor
// makes the C library register that destructor at the thread's first use, which aborts the
// process when the allocation fails (a copy worker under memory pressure). A buffer needs no
// registration and no allocation. It holds the longest path of either system with its action
// and condition; a longer text is cut at a character's start.
constexpr std::size_t kRecordBytes = 8192;

struct Record
{
    char text[kRecordBytes];
    std::size_t size;
    std::size_t reason; // where the condition's words begin
    bool cut;           // a piece was cut: the pieces after it are left out
};

thread_local Record tLastFailure;
thread_local Condition tLastCondition = Condition::None;

// Appends as much of the text as fits; a cut never splits a UTF-8 sequence, and the record
// then ends there, so that it stays the text's start (no ":" after a cut path).
void Append(Record& record, const char* text, std::size_t size)
{
    if (record.cut)
        return;
    const std::size_t room = kRecordBytes - 1 - record.size;
    if (size > room)
    {
        record.cut = true;
        size = room;
        while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80)
            --size;
    }
    std::memcpy(record.text + record.size, text, size);
    record.size += size;
    record.text[record.size] = '\0';
}

void Append(Record& record, const std::string& text)
{
    Append(record, text.data(), text.size());
}

void Append(Record& record, const char* text)
{
    Append(record, text, std::strlen(text));
}

void Reset(Record& record)
{
    record.size = 0;
    record.reason = 0;
    record.cut = false;
    record.text[0] = '\0';
}

} // namespace

const char* ConditionWords(Condition condition)
{
    switch (condition)
    {
    case Condition::None:
        return "";
    case Condition::NotFound:
        return "it does not exist";
    case Condition::AlreadyExists:
        return "it already exists";
    case Condition::IsLink:
        return "it is a symbolic link";
    case Condition::IsFolder:
        return "it is a folder";
    case Condition::IsFile:
        return "it is a file";
    case Condition::NotFolder:
        return "it or a folder of its path is not a folder";
    case Condition::IsPipe:
        return "it is a pipe";
    case Condition::IsDevice:
        return "it is a device";
    case Condition::IsSocket:
        return "it is a socket";
    case Condition::NotRegularFile:
        return "it is not a regular file";
    case Condition::AccessDenied:
        return "access is denied";
    case Condition::OtherOwner:
        return "it belongs to another user";
    case Condition::WritableByOthers:
        return "other users can write to it";
    case Condition::OpenToOthers:
        return "other users can enter it";
    case Condition::NoSpace:
        return "the disk is full";
    case Condition::QuotaExceeded:
        return "the disk quota is used up";
    case Condition::ReadOnly:
        return "the file system is read-only";
    case Condition::TooLong:
        return "the name or path is too long";
    case Condition::TooManyOpen:
        return "too many files are open";
    case Condition::TooLarge:
        return "it is too large";
    case Condition::Busy:
        return "another process holds it open";
    case Condition::Interrupted:
        return "the call was interrupted";
    case Condition::DeviceError:
        return "the device reports an input/output error";
    case Condition::NotAbsolute:
        return "it is not an absolute path";
    case Condition::LeavesFolder:
        return "it leaves its folder";
    case Condition::SameEntry:
        return "it is the source itself";
    case Condition::Swapped:
        return "it or a folder of its way is now a link";
    case Condition::OtherLinks:
        return "other names link to it";
    case Condition::NotExecutable:
        return "it is not executable";
    case Condition::NoReader:
        return "nobody reads it";
    case Condition::QueueFull:
        return "the reader's queue is full";
    case Condition::NoProcess:
        return "no such process runs";
    case Condition::NoMemory:
        return "there is not enough memory";
    case Condition::BadName:
        return "it is not a valid name";
    case Condition::LineTooLong:
        return "its command line is over the system's limit";
    case Condition::Unspellable:
        return "the console code page cannot spell its text";
    case Condition::Other:
        break;
    }
    return "the system reports an error";
}

// The detail goes in brackets only when there is one: NotFound with "code 2" gives "it does not
// exist (code 2)".
std::string ConditionText(Condition condition, const std::string& detail)
{
    std::string text = ConditionWords(condition);
    if (!detail.empty())
        text += " (" + detail + ")";
    return text;
}

bool RecordFailure(const std::string& action, const std::string& path, Condition condition,
                   const std::string& detail)
{
    // Written piece by piece into the buffer: recording a failure allocates nothing, so it
    // holds when the failure is that memory ran out.
    Record& record = tLastFailure;
    Reset(record);
    Append(record, action);
    Append(record, " ");
    Append(record, path);
    Append(record, ": ");
    record.reason = record.size;
    Append(record, ConditionWords(condition));
    if (!detail.empty())
    {
        Append(record, " (");
        Append(record, detail);
        Append(record, ")");
    }
    tLastCondition = condition;
    return false;
}

std::string LastFailure()
{
    return std::string(tLastFailure.text, tLastFailure.size);
}

std::string LastReason()
{
    return std::string(tLastFailure.text + tLastFailure.reason,
                       tLastFailure.size - tLastFailure.reason);
}

Condition LastCondition()
{
    return tLastCondition;
}

void ClearLastFailure()
{
    Reset(tLastFailure);
    tLastCondition = Condition::None;
}

} // namespace dtn::os

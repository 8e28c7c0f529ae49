// The last failure of the OS layer, shared by both OS twins: no OS calls here.
#include "OSFailures.h"

namespace dtn::os
{
namespace
{

thread_local std::string tLastFailure;
thread_local Condition tLastCondition = Condition::None;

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
    case Condition::Other:
        break;
    }
    return "the system reports an error";
}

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
    tLastFailure = action + " " + path + ": " + ConditionText(condition, detail);
    tLastCondition = condition;
    return false;
}

void SetLastFailure(const std::string& text)
{
    tLastFailure = text;
    tLastCondition = Condition::Other;
}

std::string LastFailure()
{
    return tLastFailure;
}

Condition LastCondition()
{
    return tLastCondition;
}

void ClearLastFailure()
{
    tLastFailure.clear();
    tLastCondition = Condition::None;
}

} // namespace dtn::os

// Mailslots on Win32: no POSIX code here; shared logic lives beside the header.
// Real mailslots, \\.\mailslot\NAME, read synchronously with a read timeout (asynchronous
// reads are not used: some Windows layers never complete them).
#include "OSFiles.h"
#include "OSMailslots.h"
#include "Win32.h"

#include <cctype>
#include <chrono>
#include <vector>

namespace dtn::os
{
namespace
{

using win32::Handle;
using win32::Widen;

// The largest message: what a reader receives in one piece.
constexpr DWORD kMaxMessageBytes = 64 * 1024;
// A reader's mailslot takes one byte more: a system that cuts a longer message to the
// mailslot's size (Wine does) delivers it over the limit, and it is refused, never handed on cut.
constexpr DWORD kSlotMessageBytes = kMaxMessageBytes + 1;

// A mailslot handle kept in the reader's int: Windows handles carry 32 significant bits, which
// is what HandleToLong and LongToHandle are for; INVALID_HANDLE_VALUE becomes -1.
int HandleToSlot(HANDLE handle)
{
    return static_cast<int>(::HandleToLong(handle));
}

HANDLE SlotToHandle(int slot)
{
    return ::LongToHandle(slot);
}

// A failed write, recorded. Opening a mailslot that does not exist finds nobody reading it.
bool Refused(const std::string& path, DWORD error)
{
    const char* const action = "cannot write to the mailslot";
    if (error == ERROR_FILE_NOT_FOUND)
        return RecordFailure(action, path, Condition::NoReader,
                             "Windows error " + std::to_string(error));
    return win32::FailCode(action, path, error);
}

} // namespace

std::string PrivateFolder()
{
    const std::string folder = SystemTempFolder() + "\\dtn-private";
    return CheckPrivateFolder(folder, FolderRule::Require) ? folder : std::string();
}

bool HandOnMailslotFolder()
{
    // Mailslot names are global to the machine: there is no folder to hand on.
    return true;
}

std::string MailslotSocketPath(const std::string& name)
{
    const std::string bare = MailslotBareName(name);
    if (bare.empty())
        return std::string();
    return "\\\\.\\mailslot\\" + bare;
}

bool WriteMailslot(const std::string& name, const std::u16string& message)
{
    const char* const action = "cannot write to the mailslot";
    const std::string path = MailslotSocketPath(name);
    if (path.empty())
        return RecordFailure(action, name, Condition::BadName);
    if (message.size() > kMaxMessageBytes / 2)
        return RecordFailure(action, path, Condition::TooLarge,
                             "more than " + std::to_string(kMaxMessageBytes) + " bytes");
    const std::vector<unsigned char> bytes = EncodeMailslotDatagram(message);
    // Opening fails with ERROR_FILE_NOT_FOUND when nobody reads the mailslot. Writers share
    // the slot: every other writer holds it open for writing too, and a writer that asked for
    // read sharing alone would be refused while another one writes.
    Handle slot(sys::CreateFileW(Widen(path).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!slot.Valid())
        return Refused(path, ::GetLastError());
    DWORD written = 0;
    if (!sys::WriteFile(slot.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                        nullptr))
        return Refused(path, ::GetLastError());
    return written == bytes.size() || Refused(path, ERROR_WRITE_FAULT);
}

MailslotReader::~MailslotReader()
{
    Close();
}

bool MailslotReader::Create(const std::string& name)
{
    Close();
    const std::string path = MailslotSocketPath(name);
    if (path.empty())
        return RecordFailure("cannot create the mailslot", name, Condition::BadName);
    // Only the user may write into it, as the 0700 folder does on POSIX.
    win32::OwnerOnlySecurity security(false);
    if (!security.Valid())
        return win32::FailLastError("cannot create the mailslot", path);
    // Fails with ERROR_ALREADY_EXISTS while another reader owns the name.
    const HANDLE slot =
        sys::CreateMailslotW(Widen(path).c_str(), kSlotMessageBytes, 0, security.Attributes());
    if (slot == INVALID_HANDLE_VALUE)
    {
        const DWORD error = ::GetLastError();
        if (error == ERROR_ALREADY_EXISTS)
            return RecordFailure("cannot create the mailslot", path, Condition::Busy,
                                 "another client reads it");
        return win32::FailCode("cannot create the mailslot", path, error);
    }
    _socket = HandleToSlot(slot);
    _path = path;
    return true;
}

bool MailslotReader::Receive(std::u16string& oMessage, int timeoutMs, std::string* oRefusal,
                             int* oSender)
{
    if (oRefusal != nullptr)
        oRefusal->clear();
    // A mailslot cannot tell who wrote a message: every sender is unknown.
    if (oSender != nullptr)
        *oSender = 0;
    if (_socket == -1)
        return RecordFailure("cannot read", "a mailslot not created", Condition::NotFound);
    const HANDLE slot = SlotToHandle(_socket);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::vector<unsigned char> buffer(kSlotMessageBytes);
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!sys::SetMailslotInfo(slot, static_cast<DWORD>(left.count() < 0 ? 0 : left.count())))
            return win32::FailLastError("cannot read the mailslot", _path);
        DWORD got = 0;
        // A synchronous read: it waits at most the read timeout set above.
        if (!sys::ReadFile(slot, buffer.data(), kSlotMessageBytes, &got, nullptr))
        {
            // No message in time (ERROR_SEM_TIMEOUT) is an answer, not a failure.
            const DWORD error = ::GetLastError();
            if (error != ERROR_SEM_TIMEOUT)
                win32::FailCode("cannot read the mailslot", _path, error);
            return false;
        }
        // A datagram over the limit or not whole UTF-16 units is refused, never handed on as a
        // message.
        std::string refusal;
        if (DecodeMailslotDatagram(buffer.data(), got, oMessage, refusal))
            return true;
        if (oRefusal != nullptr)
        {
            *oRefusal = refusal;
            return false;
        }
    }
}

void MailslotReader::Close()
{
    if (_socket == -1)
        return;
    ::CloseHandle(SlotToHandle(_socket));
    _socket = -1;
    _path.clear();
}

} // namespace dtn::os

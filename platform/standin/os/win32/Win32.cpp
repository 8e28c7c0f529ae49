// What the Win32 files of the OS layer share: Win32 code only, no POSIX code here.
#include "Win32.h"
#include "ErrorCodes.h"

#include "OSPaths.h"

#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstddef>

namespace dtn::os::win32
{

// Gives the Win32 code its common ground: text and path conversion, failure records, and checks of
// who owns or may change an entry. Paths are held in UTF-8 and pass through FilePath, which uses
// Widen and FullPathName, just before a W call. Failed calls flow from FailLastError to FailCode,
// which adds the code's condition and wording. The security functions build on CurrentUserSid and
// compare it with the owner and access entries of a path or an open handle; when they cannot read
// these, they give the cautious answer.
std::wstring Widen(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    const int size = static_cast<int>(text.size());
    // The first call only measures and the second fills. The length is passed explicitly, so no
    // terminating zero is counted or written.
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (units <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), units);
    return wide;
}

std::string Narrow(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    const int size = static_cast<int>(text.size());
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return std::string();
    std::string narrow(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), bytes, nullptr, nullptr);
    return narrow;
}

bool IsAbsoluteNative(const std::string& nativePath)
{
    return IsAbsoluteIn(nativePath, PathStyle::Windows);
}

std::string ParentOfNative(const std::string& nativePath)
{
    return ParentIn(nativePath, PathStyle::Windows);
}

bool IsBatchFile(const std::string& nativePath)
{
    const std::string::size_type dot = nativePath.rfind('.');
    // A backslash after the last dot means the dot belongs to a folder: "C:\a.cmd\run" is no batch
    // file, while "C:\a\Run.CMD" is one.
    if (dot == std::string::npos || nativePath.find('\\', dot) != std::string::npos)
        return false;
    std::string extension = nativePath.substr(dot + 1);
    // Lowers ASCII letters only, so the result does not depend on the locale.
    for (char& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension == "bat" || extension == "cmd";
}

bool FullPathName(const std::wstring& path, std::wstring& oFull)
{
    // With no buffer the call returns the size including the terminating zero, and with one the
    // length without it: "C:\a" gives 5, then 4. A second result that does not fit, as when the
    // current folder changed in between, is a failure.
    const DWORD needed = sys::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return false;
    std::wstring full(needed, L'\0');
    const DWORD got = sys::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (got == 0 || got >= needed)
        return false;
    full.resize(got);
    oFull.swap(full);
    return true;
}

std::wstring FilePath(const std::string& path)
{
    std::wstring wide = Widen(path);
    for (wchar_t& c : wide)
    {
        if (c == L'/')
            c = L'\\';
    }
    // A path that already has the prefix must not get it twice.
    if (wide.empty() || wide.rfind(L"\\\\?\\", 0) == 0)
        return wide;
    // The plain form is limited to MAX_PATH (folders: MAX_PATH - 12); longer paths need the
    // prefix, which in turn needs a full path without "." or "..".
    constexpr size_t kPlainLimit = MAX_PATH - 12;
    // MAX_PATH is 260, so the limit is 248: a path of 247 UTF-16 units comes back as it is,
    // relative or not, and one of 248 gets the prefix.
    if (wide.size() < kPlainLimit)
        return wide;
    std::wstring full;
    // Without a full path the prefix would be wrong, so the path goes on unprefixed and the call
    // that uses it reports the error.
    if (!FullPathName(wide, full))
        return wide;
    // A network path needs its own form of the prefix in place of its two backslashes:
    // "\\server\share\x" becomes "\\?\UNC\server\share\x".
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string RandomPart()
{
    unsigned long long value = 0;
    if (!sys::RtlGenRandom(&value, sizeof value))
    {
        static LONG counter = 0;
        LARGE_INTEGER now{};
        ::QueryPerformanceCounter(&now);
        // Time alone could repeat within one tick and between processes; the counter tells calls
        // in this process apart, and the process id separates processes.
        value = (static_cast<unsigned long long>(::GetCurrentProcessId()) << 40) ^
                static_cast<unsigned long long>(now.QuadPart) ^
                static_cast<unsigned long long>(::InterlockedIncrement(&counter));
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text(16, '0');
    // Fills from the last digit backwards, four bits at a time, so leading zeros stay: 0x1f gives
    // fourteen zeros and "1f".
    for (int i = 15; i >= 0; --i, value >>= 4)
        text[static_cast<size_t>(i)] = kHex[value & 15];
    return text;
}

std::vector<unsigned char> CurrentUserSid()
{
    HANDLE token = nullptr;
    if (!sys::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    Handle owned(token);
    DWORD size = 0;
    // This call is expected to fail; it is made only to learn the size of the buffer.
    sys::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<unsigned char> buffer(size);
    if (!sys::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    // The SID lies inside buffer, so its bytes are copied out below rather than a pointer
    // returned.
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    if (!::IsValidSid(sid))
        return {};
    const DWORD length = ::GetLengthSid(sid);
    const unsigned char* bytes = static_cast<const unsigned char*>(sid);
    return std::vector<unsigned char>(bytes, bytes + length);
}

// The descriptor stores pointers into _sid and _acl, so the object must outlive the create call
// that uses Attributes(), and neither vector may change after this. That is also why the class
// cannot be copied. If any step fails, _valid stays false and Attributes() returns null, so
// callers must test Valid() first: null attributes would mean default security.
OwnerOnlySecurity::OwnerOnlySecurity(bool forFolder) : _sid(CurrentUserSid())
{
    if (_sid.empty())
        return;
    PSID sid = _sid.data();
    // Room for the list header, one entry and the SID: a SID of 28 bytes gives 8 + 12 + 28 = 48.
    // The entry's size already counts the first DWORD of the SID, so this is slightly more than
    // needed.
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
    _acl.resize(aclSize);
    ACL* acl = reinterpret_cast<ACL*>(_acl.data());
    // Files and folders later created inside inherit the same grant; a file has nothing to pass
    // on.
    const DWORD inherit = forFolder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
    // The steps run in order and stop at the first failure. The last one marks the DACL as
    // protected, without which entries from the parent folder could be added to it.
    _valid = sys::InitializeAcl(acl, aclSize, ACL_REVISION) &&
             ::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sid) &&
             ::InitializeSecurityDescriptor(&_descriptor, SECURITY_DESCRIPTOR_REVISION) &&
             ::SetSecurityDescriptorOwner(&_descriptor, sid, FALSE) &&
             ::SetSecurityDescriptorDacl(&_descriptor, TRUE, acl, FALSE) &&
             ::SetSecurityDescriptorControl(&_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    _attributes.nLength = sizeof _attributes;
    _attributes.lpSecurityDescriptor = &_descriptor;
    _attributes.bInheritHandle = FALSE;
}

namespace
{

// What the text adds to the words of a code's condition: "Windows error 6", and for a code no
// condition names, the system's own words, in English where the system has them ("Windows
// error 6: the handle is invalid").
std::string CodeDetail(DWORD error)
{
    const std::string code = "Windows error " + std::to_string(error);
    // A code with a condition of its own is already worded by that condition, so the number is
    // enough.
    if (ConditionOfWindowsError(error) != Condition::Other)
        return code;
    wchar_t* buffer = nullptr;
    // The system allocates the text, which must go back through LocalFree. Inserts are ignored
    // because no arguments are passed for placeholders such as %1, and the width mask keeps the
    // message free of the system's line breaks.
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                        FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
    DWORD length =
        ::FormatMessageW(flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
                         reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // Language 0 lets the system pick a language it does have when there is no English text.
    if (length == 0)
        length = ::FormatMessageW(flags, nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                                  nullptr);
    if (length == 0 || buffer == nullptr)
        return code;
    std::wstring text(buffer, length);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'.' || text.back() == L'\r' ||
                             text.back() == L'\n'))
        text.pop_back();
    if (text.empty())
        return code;
    // A condition within a sentence: "access is denied", not "Access is denied.".
    if (text[0] >= L'A' && text[0] <= L'Z' &&
        !(text.size() > 1 && text[1] >= L'A' && text[1] <= L'Z'))
        text[0] = static_cast<wchar_t>(text[0] - L'A' + L'a');
    return code + ": " + Narrow(text);
}

} // namespace

// The codes of the table that is built on every system are the SDK's (the MinGW headers lack
// ERROR_DISK_QUOTA_EXCEEDED).
static_assert(
    codes::kFileNotFound == ERROR_FILE_NOT_FOUND && codes::kPathNotFound == ERROR_PATH_NOT_FOUND &&
    codes::kTooManyOpenFiles == ERROR_TOO_MANY_OPEN_FILES &&
    codes::kAccessDenied == ERROR_ACCESS_DENIED && codes::kWriteProtect == ERROR_WRITE_PROTECT &&
    codes::kCrc == ERROR_CRC && codes::kSharingViolation == ERROR_SHARING_VIOLATION &&
    codes::kLockViolation == ERROR_LOCK_VIOLATION &&
    codes::kHandleDiskFull == ERROR_HANDLE_DISK_FULL && codes::kBadNetPath == ERROR_BAD_NETPATH &&
    codes::kFileExists == ERROR_FILE_EXISTS && codes::kDiskFull == ERROR_DISK_FULL &&
    codes::kBusy == ERROR_BUSY && codes::kAlreadyExists == ERROR_ALREADY_EXISTS &&
    codes::kFilenameExcedRange == ERROR_FILENAME_EXCED_RANGE &&
    codes::kPipeBusy == ERROR_PIPE_BUSY && codes::kDirectory == ERROR_DIRECTORY &&
    codes::kOperationAborted == ERROR_OPERATION_ABORTED && codes::kIoDevice == ERROR_IO_DEVICE &&
    codes::kPrivilegeNotHeld == ERROR_PRIVILEGE_NOT_HELD &&
    codes::kCantResolveFilename == ERROR_CANT_RESOLVE_FILENAME &&
    codes::kNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY &&
    codes::kOutOfMemory == ERROR_OUTOFMEMORY && codes::kInvalidName == ERROR_INVALID_NAME &&
    codes::kBadExeFormat == ERROR_BAD_EXE_FORMAT);

bool Fail(const std::string& action, const std::string& path, Condition condition)
{
    return RecordFailure(action, path, condition);
}

bool Fail(const std::string& action, const std::string& path, Condition condition,
          const std::string& detail)
{
    return RecordFailure(action, path, condition, detail);
}

std::string CodeText(DWORD error)
{
    return ConditionText(ConditionOfWindowsError(error), CodeDetail(error));
}

bool FailCode(const std::string& action, const std::string& path, DWORD error)
{
    return RecordFailure(action, path, ConditionOfWindowsError(error), CodeDetail(error));
}

// Must follow the failed call directly, since any system call in between may replace its error.
bool FailLastError(const std::string& action, const std::string& path)
{
    return FailCode(action, path, ::GetLastError());
}

bool RenameByHandle(HANDLE file, const std::string& nativeTarget, bool replace)
{
    const std::wstring target = FilePath(nativeTarget);
    // The name follows the fixed fields in the same buffer, with room for a terminating zero that
    // the zero-filled vector supplies. FileNameLength counts bytes without that zero: "C:\a.txt"
    // has 8 units, so 16 bytes are stated and 18 reserved.
    const size_t size = offsetof(FILE_RENAME_INFO, FileName) + (target.size() + 1) * sizeof(WCHAR);
    std::vector<unsigned char> buffer(size, 0);
    FILE_RENAME_INFO* const info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    // No root folder is given because the name is a full path.
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(WCHAR));
    std::copy(target.begin(), target.end(), info->FileName);
    return sys::SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(size)) !=
           0;
}

// Looks the entry up by name, so the answer holds for whatever bears the name at that moment. A
// failure to read the owner or the user's own SID counts as not owned.
bool OwnedByCurrentUser(const std::wstring& path)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sys::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                   nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    std::vector<unsigned char> self = CurrentUserSid();
    // The owner points into the descriptor, so it is compared before the descriptor is freed.
    const bool own = owner != nullptr && !self.empty() && ::EqualSid(owner, self.data());
    ::LocalFree(descriptor);
    return own;
}

bool OwnedByCurrentUser(HANDLE entry)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sys::GetSecurityInfo(entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                             nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    std::vector<unsigned char> self = CurrentUserSid();
    const bool own = owner != nullptr && !self.empty() && ::EqualSid(owner, self.data());
    ::LocalFree(descriptor);
    return own;
}

bool GrantsOwnerOnly(const std::wstring& path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sys::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    std::vector<unsigned char> self = CurrentUserSid();
    PSID system = nullptr;
    // A null DACL grants everyone everything, so it fails here; an empty one grants nobody
    // anything and passes. S-1-5-18 is the local system account.
    bool ownerOnly =
        dacl != nullptr && !self.empty() && sys::ConvertStringSidToSidW(L"S-1-5-18", &system);
    // Ends at the first entry that grants another account something, since no later entry can make
    // up for it.
    for (DWORD i = 0; ownerOnly && i < dacl->AceCount; ++i)
    {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace))
            ownerOnly = false;
        else if (static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE)
        {
            PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
            ownerOnly = ::EqualSid(sid, self.data()) || ::EqualSid(sid, system);
        }
    }
    if (system != nullptr)
        ::LocalFree(system);
    ::LocalFree(descriptor);
    return ownerOnly;
}

// Starts from suspicion: whatever cannot be read or understood gives true. The owner is judged
// before the entries because an owner can rewrite the DACL, whatever it grants now.
bool OthersMayRenameIn(HANDLE folder)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sys::GetSecurityInfo(folder, SE_FILE_OBJECT,
                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                             nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return true;
    const std::vector<unsigned char> self = CurrentUserSid();
    PSID system = nullptr;
    PSID administrators = nullptr;
    // Stops at the first failure, which leaves a SID null. The later tests check others first, so
    // trusted never compares against a missing SID.
    bool others = self.empty() || !sys::ConvertStringSidToSidW(L"S-1-5-18", &system) ||
                  !sys::ConvertStringSidToSidW(L"S-1-5-32-544", &administrators);
    const auto trusted = [&](PSID sid)
    {
        return sid != nullptr && (::EqualSid(sid, const_cast<unsigned char*>(self.data())) ||
                                  ::EqualSid(sid, system) || ::EqualSid(sid, administrators));
    };
    others = others || !trusted(owner) || dacl == nullptr;
    // On a folder, the add-file and add-subfolder bits are the same as a file's write and append
    // bits. The generic rights are listed too, as an entry can hold them unmapped. WRITE_DAC and
    // WRITE_OWNER count because their holder can grant itself the rest.
    constexpr ACCESS_MASK kRenameRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                          FILE_DELETE_CHILD | GENERIC_WRITE | GENERIC_ALL |
                                          WRITE_DAC | WRITE_OWNER;
    for (DWORD i = 0; !others && i < dacl->AceCount; ++i)
    {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace))
        {
            others = true;
            break;
        }
        const ACE_HEADER* header = static_cast<ACE_HEADER*>(ace);
        // Deny entries are passed over and never offset a grant, so a right that is granted and
        // also denied still counts, which errs towards true. An entry letting other users only
        // read and list is skipped by its mask; one that lets them add files gives true, and full
        // control for the Administrators group does not.
        const bool denies = header->AceType == ACCESS_DENIED_ACE_TYPE ||
                            header->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE ||
                            header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
                            header->AceType == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
        // An entry only for what is created inside grants nothing on the folder itself.
        if (denies || (header->AceFlags & INHERIT_ONLY_ACE) != 0 ||
            (static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask & kRenameRights) == 0)
            continue;
        // Every kind of entry keeps its mask where a plain one does; only a plain one is read
        // for its account, any other kind that grants these rights counts as another's.
        others = header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
                 !trusted(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart);
    }
    // Each SID was allocated by its conversion and may be null if an earlier step failed.
    if (system != nullptr)
        ::LocalFree(system);
    if (administrators != nullptr)
        ::LocalFree(administrators);
    ::LocalFree(descriptor);
    return others;
}

} // namespace dtn::os::win32

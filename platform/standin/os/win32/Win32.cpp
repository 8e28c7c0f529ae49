// What the Win32 files of the OS layer share: Win32 code only, no POSIX code here.
#include "Win32.h"

#include "OSPaths.h"

#include <aclapi.h>
#include <sddl.h>

namespace dtn::os::win32
{

std::wstring Widen(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    const int size = static_cast<int>(text.size());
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

std::wstring FilePath(const std::string& path)
{
    std::wstring wide = Widen(path);
    for (wchar_t& c : wide)
    {
        if (c == L'/')
            c = L'\\';
    }
    if (wide.empty() || wide.rfind(L"\\\\?\\", 0) == 0)
        return wide;
    // The plain form is limited to MAX_PATH (folders: MAX_PATH - 12); longer paths need the
    // prefix, which in turn needs a full path without "." or "..".
    constexpr size_t kPlainLimit = MAX_PATH - 12;
    if (wide.size() < kPlainLimit)
        return wide;
    const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return wide;
    std::wstring full(needed, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (got == 0 || got >= needed)
        return wide;
    full.resize(got);
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::vector<unsigned char> CurrentUserSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    Handle owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    if (!::IsValidSid(sid))
        return {};
    const DWORD length = ::GetLengthSid(sid);
    const unsigned char* bytes = static_cast<const unsigned char*>(sid);
    return std::vector<unsigned char>(bytes, bytes + length);
}

OwnerOnlySecurity::OwnerOnlySecurity(bool forFolder) : _sid(CurrentUserSid())
{
    if (_sid.empty())
        return;
    PSID sid = _sid.data();
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
    _acl.resize(aclSize);
    ACL* acl = reinterpret_cast<ACL*>(_acl.data());
    const DWORD inherit = forFolder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
    _valid = ::InitializeAcl(acl, aclSize, ACL_REVISION) &&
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

// The system's own words for the code, in English where the system has them, with the code:
// "the handle is invalid (Windows error 6)". Only a code the system has no text for stays a
// bare number.
std::string SystemText(DWORD error)
{
    const std::string code = "Windows error " + std::to_string(error);
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                        FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
    DWORD length =
        ::FormatMessageW(flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
                         reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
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
    return Narrow(text) + " (" + code + ")";
}

} // namespace

std::string Condition(DWORD error)
{
    switch (error)
    {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "it does not exist";
    case ERROR_ACCESS_DENIED:
        return "access is denied";
    case ERROR_SHARING_VIOLATION:
        return "another process holds it open";
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return "the name is taken";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return "the disk is full";
    case ERROR_DIRECTORY:
        return "it is not a folder";
    case ERROR_FILENAME_EXCED_RANGE:
        return "the path is too long";
    default:
        return SystemText(error);
    }
}

bool FailLastError(const std::string& action, const std::string& path)
{
    return Fail(action, path, Condition(::GetLastError()));
}

bool OwnedByCurrentUser(const std::wstring& path)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    std::vector<unsigned char> self = CurrentUserSid();
    const bool own = owner != nullptr && !self.empty() && ::EqualSid(owner, self.data());
    ::LocalFree(descriptor);
    return own;
}

bool OwnedByCurrentUser(HANDLE entry)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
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
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    std::vector<unsigned char> self = CurrentUserSid();
    PSID system = nullptr;
    bool ownerOnly =
        dacl != nullptr && !self.empty() && ::ConvertStringSidToSidW(L"S-1-5-18", &system);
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

bool MakeOwnerOnly(const std::wstring& path, bool forFolder)
{
    OwnerOnlySecurity security(forFolder);
    if (!security.Valid())
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(security.Attributes()->lpSecurityDescriptor, &present, &dacl,
                                     &defaulted))
        return false;
    std::wstring name = path;
    return ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

} // namespace dtn::os::win32

// Path rules and file streams on Win32: no POSIX code here; shared logic lives beside the header.
#include "OSFiles.h"
#include "OSPaths.h"
#include "Win32.h"

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace dtn::os
{

PathStyle NativePathStyle()
{
    return PathStyle::Windows;
}

bool IsAbsolutePath(const std::string& path)
{
    return win32::IsAbsoluteNative(NativePath(path));
}

std::string ParentFolder(const std::string& path)
{
    return win32::ParentOfNative(NativePath(path));
}

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& oText,
                     std::string& oReason)
{
    const std::wstring wide = win32::FilePath(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    {
        oReason = "it is a folder";
        return false;
    }
    win32::Handle file(::CreateFileW(wide.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid())
    {
        // The C library's words, as the POSIX twin gives them, for the common conditions.
        const DWORD error = ::GetLastError();
        oReason = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                      ? std::strerror(ENOENT)
                  : error == ERROR_ACCESS_DENIED ? std::strerror(EACCES)
                                                 : win32::Condition(error);
        return false;
    }
    // A pipe or a device is refused before anything is read from it.
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK)
    {
        oReason = "it is not a regular file";
        return false;
    }
    std::string text;
    char buffer[65536];
    while (text.size() <= maxBytes)
    {
        DWORD got = 0;
        if (!::ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr))
        {
            oReason = win32::Condition(::GetLastError());
            return false;
        }
        if (got == 0)
            break;
        text.append(buffer, got);
    }
    if (text.size() > maxBytes)
    {
        oReason = "it is larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    oText.swap(text);
    return true;
}

namespace
{

// Whether the open handle is a regular file, not a link, of an owner it may have (the current
// user; with adminToo also the system account or the Administrators group), else the reason.
bool IsRegularFileOf(HANDLE file, bool adminToo, std::string& oReason)
{
    if (::GetFileType(file) != FILE_TYPE_DISK)
    {
        oReason = "it is not a regular file";
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info))
    {
        oReason = win32::Condition(::GetLastError());
        return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    {
        oReason = "it is a symbolic link";
        return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    {
        oReason = "it is a folder";
        return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    {
        oReason = "its owner cannot be read";
        return false;
    }
    std::vector<unsigned char> self = win32::CurrentUserSid();
    bool allowed = owner != nullptr && !self.empty() && ::EqualSid(owner, self.data());
    for (const wchar_t* admin : {L"S-1-5-18", L"S-1-5-32-544"})
    {
        PSID sid = nullptr;
        if (adminToo && !allowed && owner != nullptr && ::ConvertStringSidToSidW(admin, &sid))
        {
            allowed = ::EqualSid(owner, sid);
            ::LocalFree(sid);
        }
    }
    ::LocalFree(descriptor);
    if (!allowed)
        oReason = "it belongs to another user";
    return allowed;
}

} // namespace

bool ReadOwnRegularFile(const std::string& path, size_t maxBytes, std::string& oText,
                        std::string& oReason)
{
    // The link itself is opened, never what it leads to, and then refused.
    win32::Handle file(::CreateFileW(
        win32::FilePath(path).c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid())
    {
        const DWORD error = ::GetLastError();
        oReason = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                      ? std::strerror(ENOENT)
                  : error == ERROR_ACCESS_DENIED ? std::strerror(EACCES)
                                                 : win32::Condition(error);
        return false;
    }
    if (!IsRegularFileOf(file.Get(), true, oReason))
        return false;
    std::string text;
    char buffer[65536];
    while (text.size() <= maxBytes)
    {
        DWORD got = 0;
        if (!::ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr))
        {
            oReason = win32::Condition(::GetLastError());
            return false;
        }
        if (got == 0)
            break;
        text.append(buffer, got);
    }
    if (text.size() > maxBytes)
    {
        oReason = "it is larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    oText.swap(text);
    return true;
}

std::FILE* OpenFileForAppend(const std::string& path, std::string& oReason)
{
    win32::OwnerOnlySecurity security(false);
    if (path.empty() || !security.Valid())
    {
        oReason = path.empty() ? std::strerror(ENOENT) : "its security cannot be built";
        return nullptr;
    }
    // Created owner-only when missing; a link at the name is opened itself, and refused.
    HANDLE handle =
        ::CreateFileW(win32::FilePath(path).c_str(),
                      FILE_APPEND_DATA | READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, security.Attributes(), OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        const DWORD error = ::GetLastError();
        oReason = error == ERROR_PATH_NOT_FOUND  ? std::strerror(ENOENT)
                  : error == ERROR_ACCESS_DENIED ? std::strerror(EACCES)
                                                 : win32::Condition(error);
        return nullptr;
    }
    if (!IsRegularFileOf(handle, false, oReason))
    {
        ::CloseHandle(handle);
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
    if (fd < 0)
    {
        ::CloseHandle(handle);
        oReason = std::strerror(errno);
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, "ab");
    if (file == nullptr)
    {
        oReason = std::strerror(errno);
        ::_close(fd);
    }
    return file;
}

} // namespace dtn::os

// Path rules and file streams on Win32: no POSIX code here; shared logic lives beside the header.
#include "OSFiles.h"
#include "OSPaths.h"
#include "Walk.h"
#include "Win32.h"

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <cerrno>
#include <cstdint>

namespace dtn::os
{

// Opens files for a whole read or for appending, and answers a few path questions by Windows
// rules. Each opener turns the path into a handle and tests that handle before any byte is read or
// a stream is made from it. The two readers then share one bounded loop, while the appender wraps
// its handle in a stdio stream. Failures end in Refuse, directly or through RefuseCode, so the
// caller gets a false or null result with a reason. Nothing is kept here between calls.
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

namespace
{

// Records the failure at the path in its native form. False.
bool Refuse(const std::string& action, const std::string& path, Condition condition,
            const std::string& detail = std::string())
{
    return RecordFailure(action, NativePath(path), condition, detail);
}

bool RefuseCode(const std::string& action, const std::string& path, DWORD error)
{
    return win32::FailCode(action, NativePath(path), error);
}

// Reads the open file to its end, of at most maxBytes.
bool ReadAll(HANDLE file, const std::string& path, size_t maxBytes, std::string& oText)
{
    std::string text;
    char buffer[65536];
    while (text.size() <= maxBytes)
    {
        DWORD got = 0;
        if (!sys::ReadFile(file, buffer, sizeof buffer, &got, nullptr))
            return RefuseCode("cannot read", path, ::GetLastError());
        if (got == 0)
            break;
        text.append(buffer, got);
    }
    if (text.size() > maxBytes)
        return Refuse("cannot read", path, Condition::TooLarge,
                      "more than " + std::to_string(maxBytes) + " bytes");
    oText.swap(text);
    return true;
}

// Whether the open handle is a regular file, not a link, of an owner it may have (the current
// user; with adminToo also the system account or the Administrators group), else the reason.
bool IsRegularFileOf(HANDLE file, bool adminToo, const std::string& action, const std::string& path)
{
    if (sys::GetFileType(file) != FILE_TYPE_DISK)
        return Refuse(action, path, Condition::NotRegularFile);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!sys::GetFileInformationByHandle(file, &info))
        return RefuseCode(action, path, ::GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Refuse(action, path, Condition::IsLink);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Refuse(action, path, Condition::IsFolder);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = sys::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                            &owner, nullptr, nullptr, nullptr, &descriptor);
    if (read != ERROR_SUCCESS)
        return RefuseCode(action, path, read);
    std::vector<unsigned char> self = win32::CurrentUserSid();
    bool allowed = owner != nullptr && !self.empty() && ::EqualSid(owner, self.data());
    for (const wchar_t* admin : {L"S-1-5-18", L"S-1-5-32-544"})
    {
        PSID sid = nullptr;
        if (adminToo && !allowed && owner != nullptr && sys::ConvertStringSidToSidW(admin, &sid))
        {
            allowed = ::EqualSid(owner, sid);
            ::LocalFree(sid);
        }
    }
    ::LocalFree(descriptor);
    if (!allowed)
        return Refuse(action, path, Condition::OtherOwner);
    return true;
}

} // namespace

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& oText)
{
    const std::wstring wide = win32::FilePath(path);
    const DWORD attributes = sys::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Refuse("cannot read", path, Condition::IsFolder);
    win32::Handle file(sys::CreateFileW(wide.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid())
        return RefuseCode("cannot read", path, ::GetLastError());
    // A pipe or a device is refused before anything is read from it.
    if (sys::GetFileType(file.Get()) != FILE_TYPE_DISK)
        return Refuse("cannot read", path, Condition::NotRegularFile);
    return ReadAll(file.Get(), path, maxBytes, oText);
}

bool ReadOwnRegularFile(const std::string& path, size_t maxBytes, std::string& oText)
{
    // Reached as every path is; a link at its name is refused, trusted or not.
    win32::WalkedEntry file;
    if (!win32::OpenWalked(NativePath(AbsolutePath(path)), win32::WalkTarget::File, GENERIC_READ,
                           false, "cannot read", file, false))
        return false;
    if (!IsRegularFileOf(file.handle.Get(), true, "cannot read", path))
        return false;
    return ReadAll(file.handle.Get(), path, maxBytes, oText);
}

std::FILE* OpenFileForAppend(const std::string& path)
{
    const std::string action = "cannot append to";
    if (path.empty())
    {
        Refuse(action, path, Condition::NotFound);
        return nullptr;
    }
    win32::OwnerOnlySecurity security(false);
    if (!security.Valid())
    {
        RefuseCode(action, path, ::GetLastError());
        return nullptr;
    }
    // The folder is reached as every path is; the file is created owner-only in it when
    // missing, and must lie in the folder walked; a link at the name is opened itself, and
    // refused.
    const std::string native = NativePath(AbsolutePath(path));
    const std::string parent = win32::ParentOfNative(native);
    if (parent.empty() || parent.size() >= native.size())
    {
        Refuse(action, path, Condition::IsFolder);
        return nullptr;
    }
    win32::WalkedEntry folder;
    if (!win32::OpenWalked(parent, win32::WalkTarget::Folder, 0, false, action, folder))
        return nullptr;
    std::wstring at = folder.final.empty() ? win32::FilePath(parent) : folder.final;
    if (at.back() != L'\\')
        at += L'\\';
    at += win32::Widen(native.substr(parent.back() == '\\' ? parent.size() : parent.size() + 1));
    HANDLE handle = sys::CreateFileW(
        at.c_str(), FILE_APPEND_DATA | READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, security.Attributes(), OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        RefuseCode(action, path, ::GetLastError());
        return nullptr;
    }
    const std::wstring final = win32::FinalPath(handle);
    if (!folder.final.empty() && !final.empty() &&
        !win32::SamePath(final.substr(0, final.rfind(L'\\')), folder.final))
    {
        ::CloseHandle(handle);
        Refuse(action, path, Condition::Swapped);
        return nullptr;
    }
    if (!IsRegularFileOf(handle, false, action, path))
    {
        ::CloseHandle(handle);
        return nullptr;
    }
    const int fd = sys::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
    if (fd < 0)
    {
        ::CloseHandle(handle);
        Refuse(action, path, Condition::Other, "errno " + std::to_string(errno));
        return nullptr;
    }
    std::FILE* file = sys::_fdopen(fd, "ab");
    if (file == nullptr)
    {
        Refuse(action, path, Condition::Other, "errno " + std::to_string(errno));
        ::_close(fd);
    }
    return file;
}

} // namespace dtn::os

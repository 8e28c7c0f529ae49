// Path rules and file streams on Win32: no POSIX code here; shared logic lives beside the header.
#include "OSFiles.h"
#include "OSPaths.h"
#include "Win32.h"

#include <cerrno>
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

std::FILE* OpenFileForAppend(const std::string& path)
{
    return path.empty() ? nullptr : ::_wfopen(win32::FilePath(path).c_str(), L"ab");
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

} // namespace dtn::os

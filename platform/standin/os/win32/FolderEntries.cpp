// A folder's entries on Win32: no POSIX code here; shared logic lives beside the header.
// The folder is opened as a reparse point and checked by its handle; FindFirstFileExW then gives
// each entry's attributes, size and time with its name. A reparse point (a link or a junction)
// is neither a file nor a folder.
#include "OSFiles.h"
#include "OSFolderEntries.h"
#include "Win32.h"

#include <algorithm>

namespace dtn::os
{
namespace
{

// A FILETIME counts 100 ns since 1601-01-01; the system clock counts from 1970-01-01.
std::chrono::system_clock::time_point FromFileTime(const FILETIME& iTime)
{
    const unsigned long long ticks =
        (static_cast<unsigned long long>(iTime.dwHighDateTime) << 32) | iTime.dwLowDateTime;
    const long long sinceUnix = static_cast<long long>(ticks) - 116444736000000000LL;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(sinceUnix) * 100));
}

// Opens the entry at the native path as a reparse point (a link is never followed) and checks
// its kind by the handle: a folder, or a regular file. False on failure (recorded).
bool OpenChecked(const std::string& iNative, bool iFolder, const std::string& iAction,
                 win32::Handle& oEntry)
{
    win32::Handle& entry = oEntry;
    entry.Reset(sys::CreateFileW(
        win32::FilePath(iNative).c_str(), iFolder ? FILE_READ_ATTRIBUTES : GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | (iFolder ? FILE_FLAG_BACKUP_SEMANTICS : 0), nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!entry.Valid() || !sys::GetFileInformationByHandle(entry.Get(), &info))
        return win32::FailLastError(iAction, iNative);
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return win32::Fail(iAction, iNative, Condition::IsLink);
    if (iFolder && !folder)
        return win32::Fail(iAction, iNative, Condition::NotFolder);
    if (!iFolder && folder)
        return win32::Fail(iAction, iNative, Condition::IsFolder);
    if (!iFolder && (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE))
        return win32::Fail(iAction, iNative, Condition::IsDevice);
    return true;
}

} // namespace

struct OpenFolder::Held
{
    std::string native; // the folder's native path
};

OpenFolder OpenFolder::AtPath(const std::string& iPath)
{
    const std::string native = NativePath(iPath);
    win32::Handle folder;
    if (!OpenChecked(native, true, "cannot open the folder", folder))
        return OpenFolder();
    auto held = std::make_shared<Held>();
    held->native = native;
    return OpenFolder(std::move(held));
}

OpenFolder OpenFolder::Folder(const std::string& iName) const
{
    return _held ? AtPath(_held->native + "\\" + NativePath(iName)) : OpenFolder();
}

bool OpenFolder::ReadFile(const std::string& iName, unsigned long long iOffset, std::size_t iLength,
                          std::vector<unsigned char>& oBytes) const
{
    oBytes.resize(iLength);
    const std::string action = "cannot read the file";
    if (!_held)
        return win32::Fail(action, iName, Condition::NotFound);
    const std::string native = _held->native + "\\" + NativePath(iName);
    win32::Handle file;
    if (!OpenChecked(native, false, action, file))
        return false;
    for (std::size_t at = 0; at < iLength;)
    {
        const unsigned long long from = iOffset + at;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(from);
        where.OffsetHigh = static_cast<DWORD>(from >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(iLength - at, 1u << 30));
        DWORD got = 0;
        if (!sys::ReadFile(file.Get(), oBytes.data() + at, want, &got, &where))
        {
            if (::GetLastError() != ERROR_HANDLE_EOF)
                return win32::FailLastError(action, native);
            got = 0;
        }
        if (got == 0)
            return win32::Fail(action, native, Condition::Other,
                               "it ends before the bytes asked for");
        at += got;
    }
    return true;
}

// The listing gives every size and time: the copies' records are not needed.
bool OpenFolder::List(std::vector<FolderEntry>& oEntries, const KnownFolder*) const
{
    oEntries.clear();
    const std::string action = "cannot list the folder";
    if (!_held)
        return win32::Fail(action, "", Condition::NotFound);
    const std::string& native = _held->native;
    {
        // Checked again: the folder is listed by its path.
        win32::Handle folder;
        if (!OpenChecked(native, true, action, folder))
            return false;
    }
    std::wstring pattern = win32::FilePath(native);
    if (pattern.back() != L'\\')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    const HANDLE find =
        sys::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND || win32::FailLastError(action, native);
    do
    {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        FolderEntry entry;
        entry.name = win32::Narrow(name);
        const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        entry.isFolder = !link && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.isFile = !link && !entry.isFolder && !(data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
        if (entry.isFile)
        {
            entry.size =
                (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            entry.modified = FromFileTime(data.ftLastWriteTime);
        }
        oEntries.push_back(std::move(entry));
    } while (sys::FindNextFileW(find, &data));
    ::FindClose(find);
    return true;
}

} // namespace dtn::os

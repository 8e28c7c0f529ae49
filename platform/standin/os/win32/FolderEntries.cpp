// A folder's entries on Win32: no POSIX code here; shared logic lives beside the header.
// The folder is opened as a reparse point and checked by its handle; FindFirstFileExW then gives
// each entry's attributes, size and time with its name. A reparse point (a link or a junction)
// is neither a file nor a folder.
#include "OSFiles.h"
#include "OSFolderEntries.h"
#include "Win32.h"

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

} // namespace

// The listing gives every size and time: the copies' records are not needed.
bool ListFolderEntries(const std::string& iFolder, std::vector<FolderEntry>& oEntries,
                       const KnownFolder*)
{
    oEntries.clear();
    const std::string native = NativePath(iFolder);
    const std::string action = "cannot list the folder";
    {
        win32::Handle folder(sys::CreateFileW(
            win32::FilePath(native).c_str(), FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!folder.Valid() || !sys::GetFileInformationByHandle(folder.Get(), &info))
            return win32::FailLastError(action, native);
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return win32::Fail(action, native, Condition::IsLink);
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return win32::Fail(action, native, Condition::NotFolder);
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

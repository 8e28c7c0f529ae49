// A folder's entries on Windows: FindFirstFileExW gives each entry's attributes, size and time
// with its name. A reparse point (a link or a junction) is neither a file nor a folder.
#include "FolderListing.h"

#include "Host.h"

#include <windows.h>

namespace dtnhost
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
bool ListFolder(const std::string& iFolder, std::vector<FolderEntry>& oEntries, const KnownFiles*)
{
    oEntries.clear();
    const DWORD attributes = ::GetFileAttributesW(ToPath(iFolder).wstring().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    WIN32_FIND_DATAW data;
    const HANDLE find =
        ::FindFirstFileExW((ToPath(iFolder) / L"*").wstring().c_str(), FindExInfoBasic, &data,
                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    do
    {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        FolderEntry entry;
        entry.name = FromPath(std::filesystem::path(name));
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
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return true;
}

} // namespace dtnhost

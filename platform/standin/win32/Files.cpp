// Files and folders on Win32, for the stand-in platform: no POSIX code here. Paths go through
// UTF-16 and the W APIs; links (reparse points) are never followed; every folder and file this
// layer creates gets a current-user DACL where POSIX uses 0700/0600.
#include "OSFiles.h"
#include "Win32.h"

#include <cerrno>
#include <memory>
#include <new>

namespace dtn::os
{
namespace
{

using win32::FilePath;
using win32::Handle;
using win32::IsAbsoluteNative;
using win32::Narrow;
using win32::OwnerOnlySecurity;
using win32::ParentOfNative;

// How often, and how long apart, a copy retries a source another process holds open without
// sharing it (a log the client is writing).
constexpr int kSharingRetries = 5;
// Five retries at this spacing make six attempts and about one second of waiting before OpenSource
// gives up.
constexpr DWORD kSharingWaitMs = 200;

// INVALID_FILE_ATTRIBUTES stands for a path that is missing or cannot be queried. For a link the
// flags describe the link itself, not what it points to.
DWORD Attributes(const std::string& path)
{
    return ::GetFileAttributesW(FilePath(path).c_str());
}

bool IsLink(DWORD attributes)
{
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would
    // pass for a link.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool CreateParentFolders(const std::string& nativePath)
{
    const std::string parent = ParentOfNative(nativePath);
    return parent.empty() || CreateFolders(parent);
}

bool WriteAll(HANDLE file, const char* data, size_t size)
{
    while (size > 0)
    {
        // WriteFile takes a 32-bit length, so large data goes out in pieces of at most 1 GiB: 2.5
        // GiB takes pieces of 1, 1 and 0.5 GiB.
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        // A call that succeeds but writes nothing counts as a failure, since the loop would
        // otherwise not advance.
        if (!::WriteFile(file, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// A new file beside the target, to be renamed over it once it is complete, so that a failed
// write never leaves an empty or cut target behind.
std::string SiblingTempName(const std::string& nativeTarget)
{
    // The process id keeps processes apart and the atomic counter keeps threads apart. In process
    // 120 the first name for C:\a\x.txt is C:\a\x.txt.dtn-120-1.tmp.
    static LONG counter = 0;
    return nativeTarget + ".dtn-" + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(::InterlockedIncrement(&counter)) + ".tmp";
}

HANDLE CreateNewFile(const std::string& nativePath, bool ownerOnly)
{
    OwnerOnlySecurity security(false);
    // When the restricted security cannot be built, no file is made, rather than one with wider
    // access.
    if (ownerOnly && !security.Valid())
        return INVALID_HANDLE_VALUE;
    // CREATE_NEW fails when the name is taken, so an existing file is not opened or cut. Share
    // mode 0 keeps others out until the handle is closed.
    return ::CreateFileW(FilePath(nativePath).c_str(), GENERIC_WRITE, 0,
                         ownerOnly ? security.Attributes() : nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Gives the complete temporary file the target's name. The target may exist only as a regular
// file: a folder or a link in its place is refused.
bool CommitTempFile(const std::string& temp, const std::string& target)
{
    // A missing target also yields INVALID_FILE_ATTRIBUTES, which has the folder and link bits
    // set, so that value has to be accepted before the bits are tested.
    const DWORD existing = Attributes(target);
    bool committed = (existing == INVALID_FILE_ATTRIBUTES ||
                      !(existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) &&
                     ::MoveFileExW(FilePath(temp).c_str(), FilePath(target).c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    // The temporary file is removed here on failure, so callers have nothing to clean up after
    // this call.
    if (!committed)
        ::DeleteFileW(FilePath(temp).c_str());
    return committed;
}

// Opens the source for reading, retrying a while when another process holds it without sharing.
HANDLE OpenSource(const std::string& nativePath)
{
    for (int attempt = 0;; ++attempt)
    {
        // The link flag opens a link itself instead of its target, which lets CopyOneFile see the
        // reparse attribute and refuse it. Sharing all three kinds of access lets a process that
        // is writing the file carry on.
        const HANDLE file = ::CreateFileW(
            FilePath(nativePath).c_str(), GENERIC_READ,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_SHARING_VIOLATION ||
            attempt >= kSharingRetries)
            return file;
        ::Sleep(kSharingWaitMs);
    }
}

// Compares identity rather than names, so two spellings of one path still match.
bool SameEntry(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool EntryInfo(const std::string& nativePath, BY_HANDLE_FILE_INFORMATION& oInfo)
{
    // Backup semantics are required to open a folder at all. Only attribute access is requested,
    // as no content is read.
    Handle entry(::CreateFileW(FilePath(nativePath).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return entry.Valid() && ::GetFileInformationByHandle(entry.Get(), &oInfo);
}

// Copies the entries of one folder; `top` is the folder copied into, skipped when it lies
// inside the source so that a copy never walks into its own output. Links are left out.
bool CopyFolderEntries(const std::string& source, const std::string& target,
                       const BY_HANDLE_FILE_INFORMATION& top)
{
    if (!CreateFolders(target))
        return false;
    FolderListing listing;
    if (!listing.Open(source))
        return false;
    // A failed entry is remembered but does not end the loop, so the other entries are still
    // copied.
    bool allCopied = true;
    std::string name;
    while (listing.Next(name))
    {
        const std::string from = source + "\\" + name;
        const std::string to = target + "\\" + name;
        const DWORD attributes = Attributes(from);
        if (attributes == INVALID_FILE_ATTRIBUTES)
            allCopied = false;
        else if (IsLink(attributes))
            continue;
        else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        {
            BY_HANDLE_FILE_INFORMATION info;
            // When C:\a is copied into C:\a\b, the entry b matches `top` and is passed over
            // without counting as a failure.
            if (!EntryInfo(from, info))
                allCopied = false;
            else if (!SameEntry(info, top) && !CopyFolderEntries(from, to, top))
                allCopied = false;
        }
        else if (!CopyOneFile(from, to))
            allCopied = false;
    }
    // Each Next() clears errno first, so this value comes from the call that ended the loop, not
    // from the copying. Keep the test ahead of any other call that may change errno.
    if (errno != 0)
        allCopied = false;
    if (!listing.Close())
        allCopied = false;
    return allCopied;
}

// The state behind FolderListing's _handle: allocated by Open, released by Close. `pending` is
// needed because opening a Win32 search already delivers its first entry.
struct Listing
{
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool pending = false; // data holds an entry not handed out yet
};

} // namespace

std::string NativePath(const std::string& path)
{
    std::string native = path;
    for (char& c : native)
    {
        if (c == '/')
            c = '\\';
    }
    return native;
}

const char* LineEnd()
{
    return "\r\n";
}

std::string SystemTempFolder()
{
    wchar_t buffer[MAX_PATH + 2];
    const DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
    // On success the length excludes the terminating null; when the buffer is too small it is the
    // size needed instead. Lengths above MAX_PATH + 1 therefore mean that the buffer holds no
    // usable path.
    if (length == 0 || length > MAX_PATH + 1)
        return "C:\\Windows\\Temp";
    std::string folder = Narrow(std::wstring(buffer, length));
    while (folder.size() > 3 && folder.back() == '\\')
        folder.pop_back();
    return folder;
}

bool CreateFolders(const std::string& path)
{
    const std::string native = NativePath(path);
    if (native.empty())
        return false;
    const DWORD attributes = Attributes(native);
    // An existing entry settles the answer at once: a real folder is fine, a file or a link is
    // refused.
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(attributes);
    const std::string parent = ParentOfNative(native);
    if (!parent.empty() && parent != native && !CreateFolders(parent))
        return false;
    // The security applies only to a folder made here; existing folders keep their own.
    OwnerOnlySecurity security(true);
    if (!security.Valid())
        return false;
    // Judged by the result: the folder may also have been made by someone else meanwhile.
    ::CreateDirectoryW(FilePath(native).c_str(), security.Attributes());
    const DWORD made = Attributes(native);
    return made != INVALID_FILE_ATTRIBUTES && (made & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(made);
}

// A link to a folder carries the directory flag too and passes here, while CreateFolders refuses
// it.
bool FolderExists(const std::string& path)
{
    const DWORD attributes = Attributes(NativePath(path));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const std::string& path)
{
    const DWORD attributes = Attributes(NativePath(path));
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WriteTextLines(const std::string& path, const std::vector<std::string>& lines,
                    FileAccess access)
{
    const std::string native = NativePath(path);
    if (!IsAbsoluteNative(native) || !CreateParentFolders(native))
        return false;
    const std::string temp = SiblingTempName(native);
    // The access rights are set as the file is created, so owner-only content is at no time in a
    // file with wider access. The rename then carries them over to the target name.
    Handle file(CreateNewFile(temp, access == FileAccess::OwnerOnly));
    if (!file.Valid())
        return false;
    // The lines "a" and "b" give the six bytes a, CR, LF, b, CR, LF. No lines at all give an empty
    // file.
    std::string text;
    for (const std::string& line : lines)
    {
        text += line;
        text += LineEnd();
    }
    const bool written = WriteAll(file.Get(), text.data(), text.size());
    // Closed before the file is deleted or renamed: it was opened without sharing, so either would
    // fail while the handle is open.
    file.Reset();
    if (!written)
    {
        ::DeleteFileW(FilePath(temp).c_str());
        return false;
    }
    return CommitTempFile(temp, native);
}

bool CopyOneFile(const std::string& source, const std::string& target)
{
    const std::string from = NativePath(source);
    const std::string to = NativePath(target);
    if (!IsAbsoluteNative(to))
        return false;
    Handle in(OpenSource(from));
    BY_HANDLE_FILE_INFORMATION info;
    // The checks use the open handle, so they concern the very file that is read. The target's
    // folders are created last, so a refused source leaves no new folders behind.
    if (!in.Valid() || !::GetFileInformationByHandle(in.Get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        ::GetFileType(in.Get()) != FILE_TYPE_DISK || !CreateParentFolders(to))
        return false;

    const std::string temp = SiblingTempName(to);
    Handle out(CreateNewFile(temp, false));
    if (!out.Valid())
        return false;
    constexpr DWORD bufferSize = 64 * 1024;
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[bufferSize]);
    // A failed allocation skips the loop and takes the same cleanup path as a failed read or
    // write.
    bool copied = buffer != nullptr;
    while (copied)
    {
        // A successful read of zero bytes marks the end. A 150 KiB file takes reads of 64, 64 and
        // 22 KiB and then an empty one.
        DWORD got = 0;
        if (!::ReadFile(in.Get(), buffer.get(), bufferSize, &got, nullptr))
            copied = false;
        else if (got == 0)
            break;
        else
            copied = WriteAll(out.Get(), buffer.get(), got);
    }
    out.Reset();
    if (!copied)
    {
        ::DeleteFileW(FilePath(temp).c_str());
        return false;
    }
    return CommitTempFile(temp, to);
}

bool CopyFolderContent(const std::string& source, const std::string& target)
{
    const std::string from = NativePath(source);
    const std::string to = NativePath(target);
    // The target must exist before its identity can be read into `top`, which the recursion needs
    // to recognise it.
    if (!FolderExists(from) || !IsAbsoluteNative(to) || !CreateFolders(to))
        return false;
    BY_HANDLE_FILE_INFORMATION top;
    if (!EntryInfo(to, top))
        return false;
    return CopyFolderEntries(from, to, top);
}

int RenameNoReplace(const std::string& oldPath, const std::string& newPath)
{
    const std::string from = NativePath(oldPath);
    const std::string to = NativePath(newPath);
    // The comparison is case-sensitive, so a change of case only goes on to the move.
    if (from == to)
        return Attributes(from) != INVALID_FILE_ATTRIBUTES ? 0 : -1;
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the new name is taken.
    return ::MoveFileExW(FilePath(from).c_str(), FilePath(to).c_str(), 0) ? 0 : -1;
}

FolderListing::~FolderListing()
{
    Close();
}

bool FolderListing::Open(const std::string& folder)
{
    // Releases any earlier listing, so one object can be opened repeatedly without leaking a
    // search handle.
    Close();
    const std::string native = NativePath(folder);
    if (native.empty())
        return false;
    std::wstring pattern = FilePath(native);
    if (pattern.back() != L'\\')
        pattern += L'\\';
    pattern += L'*';
    Listing* listing = new (std::nothrow) Listing;
    if (listing == nullptr)
        return false;
    listing->find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &listing->data,
                                       FindExSearchNameMatch, nullptr, 0);
    if (listing->find == INVALID_HANDLE_VALUE)
    {
        // _handle is set only after the search has opened, so Close() does not meet an invalid
        // search handle.
        delete listing;
        return false;
    }
    listing->pending = true;
    _handle = listing;
    return true;
}

bool FolderListing::Next(std::string& oName)
{
    // errno tells the end of the listing (0) from a failed read, as on POSIX.
    errno = 0;
    Listing* listing = static_cast<Listing*>(_handle);
    if (listing == nullptr)
        return false;
    for (;;)
    {
        // The entry delivered by Open is used before the search advances; otherwise the first one
        // would be lost.
        if (!listing->pending && !::FindNextFileW(listing->find, &listing->data))
        {
            if (::GetLastError() != ERROR_NO_MORE_FILES)
                errno = EIO;
            return false;
        }
        listing->pending = false;
        const std::wstring name = listing->data.cFileName;
        // Handing these out would send CopyFolderEntries back into the same folder or up into its
        // parent.
        if (name == L"." || name == L"..")
            continue;
        oName = Narrow(name);
        return true;
    }
}

bool FolderListing::Close()
{
    Listing* listing = static_cast<Listing*>(_handle);
    if (listing == nullptr)
        return true;
    // Cleared before the release, so a second Close(), such as the destructor's, does nothing and
    // reports success.
    _handle = nullptr;
    const bool closed = ::FindClose(listing->find) != 0;
    delete listing;
    return closed;
}

bool FreeSpaceMB(const std::string& path, long long& oMegabytes)
{
    oMegabytes = 0;
    ULARGE_INTEGER available;
    std::wstring folder = FilePath(NativePath(path));
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    // The first result is the space available to the calling user, which quotas can make smaller
    // than the free space on the disk.
    if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
        return false;
    // Rounds down: 1,572,864 bytes, or 1.5 MiB, are reported as 1.
    oMegabytes = static_cast<long long>(available.QuadPart / (1024ULL * 1024ULL));
    return true;
}

} // namespace dtn::os

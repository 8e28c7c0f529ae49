// Files and folders on POSIX, for the stand-in platform.
#include "OSFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <system_error>
#include <unistd.h>

namespace dtn::os
{

namespace
{

bool IsAbsolute(const std::string& nativePath)
{
    return !nativePath.empty() && nativePath[0] == '/';
}

// The folder part of a native path ("" when there is none, "/" for a file in the root).
std::string ParentOf(const std::string& nativePath)
{
    const std::string::size_type slash = nativePath.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    if (slash == 0)
        return "/";
    return nativePath.substr(0, slash);
}

// Creates the folder of the file, when the file has one.
bool CreateParentFolders(const std::string& nativePath)
{
    const std::string parent = ParentOf(nativePath);
    return parent.empty() || CreateFolders(parent);
}

// Writes all bytes, retrying partial writes and interrupted calls.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool CloseFile(int fd)
{
    // On Linux the descriptor is released even when close reports EINTR: never retry.
    return ::close(fd) == 0;
}

bool SameEntry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Copies the entries of one folder; `top` is the folder copied into, which is skipped when it
// lies inside the source, so that a copy never walks into its own output.
bool CopyFolderEntries(const std::string& source, const std::string& target, const struct stat& top)
{
    if (!CreateFolders(target))
        return false;

    FolderListing listing;
    if (!listing.Open(source))
        return false;

    bool allCopied = true;
    std::string name;
    while (listing.Next(name))
    {
        const std::string from = source + "/" + name;
        const std::string to = target + "/" + name;
        struct stat entry;
        if (::lstat(from.c_str(), &entry) != 0)
            allCopied = false;
        else if (S_ISDIR(entry.st_mode))
        {
            if (!SameEntry(entry, top) && !CopyFolderEntries(from, to, top))
                allCopied = false;
        }
        else if (S_ISREG(entry.st_mode))
        {
            if (!CopyOneFile(from, to))
                allCopied = false;
        }
        else if (S_ISLNK(entry.st_mode))
        {
            // Only links to regular files are copied (as files); linked folders are not
            // followed, which keeps link loops out, and broken links are left out.
            struct stat linked;
            if (::stat(from.c_str(), &linked) == 0 && S_ISREG(linked.st_mode) &&
                !CopyOneFile(from, to))
                allCopied = false;
        }
        // Devices, pipes and sockets are not copied.
    }
    // Next() also ends on a read error: it clears errno before each readdir, which sets it then.
    if (errno != 0)
        allCopied = false;
    if (!listing.Close())
        allCopied = false;
    return allCopied;
}

// The rename for file systems without RENAME_NOREPLACE. A file (or link, pipe...) gets its new
// name as a hard link first, which fails when the name is taken, and then loses the old one.
// Folders cannot be hard-linked: for them the check and the rename are two steps.
int RenameWithoutFlag(const std::string& oldPath, const std::string& newPath)
{
    struct stat entry;
    if (::lstat(oldPath.c_str(), &entry) != 0)
        return -1;
    if (S_ISDIR(entry.st_mode))
    {
        struct stat existing;
        if (::lstat(newPath.c_str(), &existing) == 0)
        {
            errno = EEXIST;
            return -1;
        }
        if (errno != ENOENT)
            return -1;
        return ::rename(oldPath.c_str(), newPath.c_str()) == 0 ? 0 : -1;
    }
    if (::link(oldPath.c_str(), newPath.c_str()) != 0)
        return -1;
    if (::unlink(oldPath.c_str()) != 0)
    {
        const int error = errno;
        ::unlink(newPath.c_str());
        errno = error;
        return -1;
    }
    return 0;
}

} // namespace

std::string NativePath(const std::string& path)
{
    std::string native = path;
    for (char& c : native)
    {
        if (c == '\\')
            c = '/';
    }
    return native;
}

const char* LineEnd()
{
    return "\n";
}

std::string SystemTempFolder()
{
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && tmpdir[0] != '\0')
        return tmpdir;
    return "/tmp";
}

bool CreateFolders(const std::string& path)
{
    const std::string native = NativePath(path);
    if (native.empty())
        return false;
    std::error_code error;
    std::filesystem::create_directories(native, error);
    // Judged by the result: the folder may also have been made by someone else meanwhile.
    return FolderExists(native);
}

bool FolderExists(const std::string& path)
{
    struct stat entry;
    return ::stat(NativePath(path).c_str(), &entry) == 0 && S_ISDIR(entry.st_mode);
}

bool FileExists(const std::string& path)
{
    struct stat entry;
    return ::stat(NativePath(path).c_str(), &entry) == 0 && S_ISREG(entry.st_mode);
}

bool WriteTextLines(const std::string& path, const std::vector<std::string>& lines,
                    FileAccess access)
{
    const std::string native = NativePath(path);
    if (!IsAbsolute(native) || !CreateParentFolders(native))
        return false;

    const bool ownerOnly = access == FileAccess::OwnerOnly;
    const int fd =
        ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, ownerOnly ? 0600 : 0666);
    if (fd < 0)
        return false;
    // An existing file keeps its mode on open: narrow it before anything is written.
    if (ownerOnly && ::fchmod(fd, 0600) != 0)
    {
        CloseFile(fd);
        return false;
    }

    std::string text;
    for (const std::string& line : lines)
    {
        text += line;
        text += LineEnd();
    }
    const bool written = WriteAll(fd, text.data(), text.size());
    const bool closed = CloseFile(fd);
    return written && closed;
}

bool CopyOneFile(const std::string& source, const std::string& target)
{
    const std::string from = NativePath(source);
    const std::string to = NativePath(target);
    if (!IsAbsolute(to))
        return false;

    // Checked before opening: opening a pipe would wait for a writer.
    struct stat sourceInfo;
    if (::stat(from.c_str(), &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode))
        return false;
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return false;
    if (::fstat(in, &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode) || !CreateParentFolders(to))
    {
        CloseFile(in);
        return false;
    }

    // A new target gets the source's permissions (within the umask), writable by the owner so
    // that a later copy can replace it. It is emptied only after checking that it is not the
    // source itself, which would be lost otherwise.
    const mode_t mode = (sourceInfo.st_mode & 0777) | S_IWUSR;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
    if (out < 0)
    {
        CloseFile(in);
        return false;
    }
    struct stat targetInfo;
    bool copied = ::fstat(out, &targetInfo) == 0 && !SameEntry(sourceInfo, targetInfo) &&
                  ::ftruncate(out, 0) == 0;

    constexpr size_t bufferSize = 64 * 1024;
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[bufferSize]);
    copied = copied && buffer != nullptr;
    while (copied)
    {
        const ssize_t got = ::read(in, buffer.get(), bufferSize);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            copied = false;
        }
        else if (got == 0)
            break;
        else
            copied = WriteAll(out, buffer.get(), static_cast<size_t>(got));
    }

    CloseFile(in);
    const bool closed = CloseFile(out);
    return copied && closed;
}

bool CopyFolderContent(const std::string& source, const std::string& target)
{
    const std::string from = NativePath(source);
    const std::string to = NativePath(target);
    if (!FolderExists(from) || !IsAbsolute(to) || !CreateFolders(to))
        return false;
    struct stat top;
    if (::stat(to.c_str(), &top) != 0)
        return false;
    return CopyFolderEntries(from, to, top);
}

int RenameNoReplace(const std::string& oldPath, const std::string& newPath)
{
    const std::string from = NativePath(oldPath);
    const std::string to = NativePath(newPath);
    if (from == to)
    {
        // Nothing to do, but only for an entry that exists, as rename would have it.
        struct stat entry;
        return ::lstat(from.c_str(), &entry) == 0 ? 0 : -1;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EINVAL || errno == ENOSYS)
        return RenameWithoutFlag(from, to);
    return -1;
}

FolderListing::~FolderListing()
{
    Close();
}

bool FolderListing::Open(const std::string& folder)
{
    Close();
    _handle = ::opendir(NativePath(folder).c_str());
    return _handle != nullptr;
}

bool FolderListing::Next(std::string& oName)
{
    if (_handle == nullptr)
        return false;
    for (;;)
    {
        errno = 0;
        const struct dirent* entry = ::readdir(static_cast<DIR*>(_handle));
        if (entry == nullptr)
            return false;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        oName = entry->d_name;
        return true;
    }
}

bool FolderListing::Close()
{
    if (_handle == nullptr)
        return true;
    DIR* const handle = static_cast<DIR*>(_handle);
    _handle = nullptr;
    return ::closedir(handle) == 0;
}

bool FreeSpaceMB(const std::string& path, long long& oMegabytes)
{
    oMegabytes = 0;
    struct statvfs info;
    if (::statvfs(NativePath(path).c_str(), &info) != 0)
        return false;
    const unsigned long long bytes = static_cast<unsigned long long>(info.f_bavail) *
                                     static_cast<unsigned long long>(info.f_frsize);
    oMegabytes = static_cast<long long>(bytes / (1024ULL * 1024ULL));
    return true;
}

} // namespace dtn::os

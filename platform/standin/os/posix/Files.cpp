// Files and folders on POSIX: OS calls only; shared logic lives beside the header.
// Paths are walked one folder at a time from an open folder (openat), so that a link planted in
// a folder is seen where it is, rather than followed by the kernel on a whole path.
#include "OSFiles.h"
#include "PosixFiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

namespace dtn::os
{

namespace
{

// One descriptor, closed with the scope.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : _fd(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return _fd; }
    bool IsOpen() const { return _fd >= 0; }
    int Release()
    {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }
    void Reset(int fd = -1)
    {
        if (_fd >= 0)
            ::close(_fd); // on Linux the descriptor is released even on EINTR: never retry
        _fd = fd;
    }
    // Closes and tells whether the close succeeded: a failed close may mean lost data.
    bool Close()
    {
        const int fd = Release();
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int _fd;
};

std::string Condition(int error)
{
    switch (error)
    {
    case ELOOP:
        return "it is a symbolic link";
    case ENOTDIR:
        return "it or a folder of its path is not a folder";
    case EISDIR:
        return "it is a folder";
    case EEXIST:
        return "it already exists";
    case ENOENT:
        return "it does not exist";
    case ENXIO:
        return "it is a pipe or a device";
    case ENOSPC:
        return "the disk is full";
    case EDQUOT:
        return "the disk quota is used up";
    case EROFS:
        return "the file system is read-only";
    case EACCES:
    case EPERM:
        return "access is denied";
    case ENAMETOOLONG:
        return "the name is too long";
    case EMFILE:
    case ENFILE:
        return "too many files are open";
    default:
        return "system error " + std::to_string(error);
    }
}

std::string KindCondition(mode_t mode)
{
    if (S_ISLNK(mode))
        return "it is a symbolic link";
    if (S_ISDIR(mode))
        return "it is a folder";
    if (S_ISFIFO(mode))
        return "it is a pipe";
    if (S_ISSOCK(mode))
        return "it is a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device";
    if (S_ISREG(mode))
        return "it is a file";
    return "it is not a regular file";
}

bool Fail(const std::string& action, const std::string& path, const std::string& condition)
{
    SetLastFailure(action + " " + path + ": " + condition);
    return false;
}

bool FailErrno(const std::string& action, const std::string& path, int error)
{
    return Fail(action, path, Condition(error));
}

// Why an open of the entry failed: for a pipe nobody reads (ENXIO) or a link, what the entry is.
std::string OpenCondition(int folder, const char* name, int error)
{
    struct stat entry;
    if ((error == ENXIO || error == ELOOP) &&
        ::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) == 0)
        return KindCondition(entry.st_mode);
    return Condition(error);
}

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Splits an absolute native path into its folder and its last name ("." and ".." are not names).
bool SplitPath(const std::string& nativePath, std::string& oFolder, std::string& oName)
{
    const std::string path = WithoutTrailingSlashes(nativePath);
    if (!IsAbsoluteNative(path) || path == "/")
        return false;
    const std::string::size_type slash = path.rfind('/');
    oFolder = slash == 0 ? "/" : path.substr(0, slash);
    oName = path.substr(slash + 1);
    return !oName.empty() && oName != "." && oName != "..";
}

bool SameEntry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A link that only the user or the system can have made: following it is the user's own choice.
bool TrustedLink(int folder, const char* name)
{
    struct stat link;
    return ::fstatat(folder, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) &&
           (link.st_uid == 0 || link.st_uid == ::geteuid());
}

int OpenAt(int folder, const char* name, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::openat(folder, name, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens the folder of an absolute native path one name at a time. A name that is a link is
// followed only when the link is trusted; missing folders are created owner-only when create
// is set. The descriptor only serves as a base for *at calls (O_PATH: it needs no read right).
// -1 on failure, with the failure recorded.
int OpenFolderPath(const std::string& nativePath, bool create)
{
    if (!IsAbsoluteNative(nativePath))
    {
        Fail("cannot open the folder", nativePath, "it is not an absolute path");
        return -1;
    }
    constexpr int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Descriptor folder(OpenAt(AT_FDCWD, "/", flags));
    if (!folder.IsOpen())
    {
        FailErrno("cannot open the folder", "/", errno);
        return -1;
    }
    std::string walked;
    size_t at = 0;
    while (at < nativePath.size())
    {
        const size_t end = std::min(nativePath.find('/', at), nativePath.size());
        const std::string name = nativePath.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".")
            continue;
        walked += "/" + name;
        int next = OpenAt(folder.Get(), name.c_str(), flags);
        if (next < 0 && errno == ENOENT && create)
        {
            if (::mkdirat(folder.Get(), name.c_str(), 0700) != 0 && errno != EEXIST)
            {
                FailErrno("cannot create the folder", walked, errno);
                return -1;
            }
            next = OpenAt(folder.Get(), name.c_str(), flags);
        }
        if (next < 0 && (errno == ELOOP || errno == ENOTDIR))
        {
            struct stat entry;
            if (::fstatat(folder.Get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
                entry.st_mode = 0;
            if (TrustedLink(folder.Get(), name.c_str()))
                next = OpenAt(folder.Get(), name.c_str(), flags & ~O_NOFOLLOW);
            else if (entry.st_mode != 0)
            {
                Fail("cannot open the folder", walked, KindCondition(entry.st_mode));
                return -1;
            }
        }
        if (next < 0)
        {
            FailErrno("cannot open the folder", walked, errno);
            return -1;
        }
        folder.Reset(next);
    }
    return folder.Release();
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

// Creates a new, empty, owner-only file in the folder under a name nobody else uses.
int CreateTemporary(int folder, std::string& oName)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        oName = ".dtn-write-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        const int fd =
            OpenAt(folder, oName.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Moves one file's data into another: copy_file_range where the file systems allow it (no copy
// through the process), else sendfile, else a plain read and write. The copy stops at the size
// the source had when it was opened (a log still being written is taken as it was), or at its
// end when it is shorter by then.
bool CopyData(int in, int out, off_t size)
{
    constexpr size_t chunk = size_t(1) << 30;
    off_t copied = 0;
    auto wanted = [&] { return std::min(chunk, static_cast<size_t>(size - copied)); };
    while (copied < size)
    {
        const ssize_t moved = ::copy_file_range(in, nullptr, out, nullptr, wanted(), 0);
        if (moved > 0)
            copied += moved;
        else if (moved == 0)
            return true;
        else if (errno == EINTR)
            continue;
        else if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        else
            break;
    }
    while (copied < size)
    {
        const ssize_t moved = ::sendfile(out, in, nullptr, wanted());
        if (moved > 0)
            copied += moved;
        else if (moved == 0)
            return true;
        else if (errno == EINTR)
            continue;
        else if (errno != EINVAL && errno != ENOSYS)
            return false;
        else
            break;
    }
    if (copied >= size)
        return true;
    constexpr size_t bufferSize = 64 * 1024;
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[bufferSize]);
    if (buffer == nullptr)
    {
        errno = ENOMEM;
        return false;
    }
    while (copied < size)
    {
        const ssize_t got =
            ::read(in, buffer.get(), std::min(bufferSize, static_cast<size_t>(size - copied)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!WriteAll(out, buffer.get(), static_cast<size_t>(got)))
            return false;
        copied += got;
    }
    return true;
}

// Copies the open regular source into the entry name of the target folder. A new target is
// created exclusively; an existing one is emptied only once it is known to be another regular
// file. A copy that fails after the target was created or emptied removes it.
bool CopyIntoFolder(int in, const struct stat& sourceInfo, int folder, const char* name,
                    const std::string& targetPath)
{
    const mode_t mode = 0600 | ((sourceInfo.st_mode & 0111) != 0 ? S_IXUSR : 0);
    constexpr int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    Descriptor out(OpenAt(folder, name, flags | O_CREAT | O_EXCL, mode));
    if (!out.IsOpen() && errno == EEXIST)
    {
        out.Reset(OpenAt(folder, name, flags));
        if (!out.IsOpen())
            return Fail("cannot copy to", targetPath, OpenCondition(folder, name, errno));
        struct stat targetInfo;
        if (::fstat(out.Get(), &targetInfo) != 0)
            return FailErrno("cannot copy to", targetPath, errno);
        if (!S_ISREG(targetInfo.st_mode))
            return Fail("cannot copy to", targetPath, KindCondition(targetInfo.st_mode));
        if (SameEntry(sourceInfo, targetInfo))
            return Fail("cannot copy to", targetPath, "it is the source itself");
        if (::ftruncate(out.Get(), 0) != 0)
            return FailErrno("cannot copy to", targetPath, errno);
    }
    else if (!out.IsOpen())
        return FailErrno("cannot copy to", targetPath, errno);

    bool copied = CopyData(in, out.Get(), sourceInfo.st_size);
    int error = errno;
    if (!out.Close() && copied)
    {
        copied = false;
        error = errno;
    }
    if (copied)
        return true;
    ::unlinkat(folder, name, 0);
    return FailErrno("cannot copy to", targetPath, error);
}

// What one recursive copy shares between its folders.
struct FolderCopy
{
    const CopyReport& report;
    std::string sourceRoot; // the source folder with its links resolved
    struct stat top;        // the target folder: never copied into itself

    void Skip(const std::string& path, const std::string& why) const
    {
        if (report)
            report(false, path + ": " + why);
    }
    bool Failed() const
    {
        if (report)
            report(true, LastFailure());
        return false;
    }
};

// Copies a link of the source tree: only one that leads to a regular file inside the tree.
bool CopyLink(const FolderCopy& copy, const std::string& from, int target, const char* name,
              const std::string& to)
{
    char* resolved = ::realpath(from.c_str(), nullptr);
    if (resolved == nullptr)
    {
        copy.Skip(from, "it is a link that leads nowhere");
        return true;
    }
    const std::string path = resolved;
    std::free(resolved);
    if (path.compare(0, copy.sourceRoot.size() + 1, copy.sourceRoot + "/") != 0)
    {
        copy.Skip(from, "it is a link that leads out of the copied folder");
        return true;
    }
    // The resolved path holds no link: one that appears there now is refused.
    Descriptor in(OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (!in.IsOpen() || ::fstat(in.Get(), &info) != 0)
    {
        copy.Skip(from, "it is a link to an entry that cannot be opened");
        return true;
    }
    if (!S_ISREG(info.st_mode))
    {
        copy.Skip(from, "it is a link to something that is not a regular file");
        return true;
    }
    return CopyIntoFolder(in.Get(), info, target, name, to) || copy.Failed();
}

// Copies the entries of the open source folder (the descriptor is taken over) into the open
// target folder.
bool CopyEntries(const FolderCopy& copy, int sourceFd, const std::string& source, int target,
                 const std::string& to)
{
    // Closed on every path, an exception of the copy's report included.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(sourceFd), ::closedir);
    if (!listing)
    {
        ::close(sourceFd);
        FailErrno("cannot list the folder", source, errno);
        return copy.Failed();
    }
    const int sourceFolder = ::dirfd(listing.get());
    bool allCopied = true;
    for (;;)
    {
        errno = 0;
        const struct dirent* entry = ::readdir(listing.get());
        if (entry == nullptr)
        {
            if (errno != 0)
            {
                FailErrno("cannot list the folder", source, errno);
                allCopied = copy.Failed();
            }
            break;
        }
        const char* const name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const std::string from = source + "/" + name;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN)
        {
            struct stat info;
            if (::fstatat(sourceFolder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            {
                FailErrno("cannot read", from, errno);
                allCopied = copy.Failed();
                continue;
            }
            type = S_ISDIR(info.st_mode)   ? DT_DIR
                   : S_ISREG(info.st_mode) ? DT_REG
                   : S_ISLNK(info.st_mode) ? DT_LNK
                                           : DT_FIFO;
        }
        if (type == DT_DIR)
        {
            Descriptor child(
                OpenAt(sourceFolder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat info;
            if (!child.IsOpen() || ::fstat(child.Get(), &info) != 0)
            {
                FailErrno("cannot open the folder", from, errno);
                allCopied = copy.Failed();
                continue;
            }
            if (SameEntry(info, copy.top))
                continue; // the copy's own output
            const std::string childTo = to + "/" + name;
            if (::mkdirat(target, name, 0700) != 0 && errno != EEXIST)
            {
                FailErrno("cannot create the folder", childTo, errno);
                allCopied = copy.Failed();
                continue;
            }
            Descriptor childTarget(
                OpenAt(target, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat there;
            if (!childTarget.IsOpen() &&
                ::fstatat(target, name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISDIR(there.st_mode))
            {
                Fail("cannot copy into the folder", childTo, KindCondition(there.st_mode));
                allCopied = copy.Failed();
                continue;
            }
            if (!childTarget.IsOpen())
            {
                FailErrno("cannot copy into the folder", childTo, errno);
                allCopied = copy.Failed();
                continue;
            }
            if (!CopyEntries(copy, child.Release(), from, childTarget.Get(), childTo))
                allCopied = false;
        }
        else if (type == DT_REG)
        {
            Descriptor in(
                OpenAt(sourceFolder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat info;
            if (!in.IsOpen() || ::fstat(in.Get(), &info) != 0)
            {
                FailErrno("cannot read", from, errno);
                allCopied = copy.Failed();
            }
            else if (!S_ISREG(info.st_mode))
                copy.Skip(from, KindCondition(info.st_mode));
            else if (!CopyIntoFolder(in.Get(), info, target, name, to + "/" + name))
                allCopied = copy.Failed();
        }
        else if (type == DT_LNK)
        {
            if (!CopyLink(copy, from, target, name, to + "/" + name))
                allCopied = false;
        }
        else
        {
            struct stat info;
            const bool known = ::fstatat(sourceFolder, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
            copy.Skip(from, known ? KindCondition(info.st_mode) : "it is not a regular file");
        }
    }
    return allCopied;
}

} // namespace

std::string ConditionOf(int error)
{
    return Condition(error);
}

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

std::string AbsolutePath(const std::string& path)
{
    const std::string native = NativePath(path);
    if (native.empty() || IsAbsoluteNative(native))
        return path;
    static std::mutex guard;
    static std::map<std::string, std::string> resolved;
    const std::lock_guard<std::mutex> lock(guard);
    const auto known = resolved.find(native);
    if (known != resolved.end())
        return known->second;
    char* current = ::getcwd(nullptr, 0);
    if (current == nullptr)
        return path; // stays relative, and every write refuses it
    std::string absolute = current;
    std::free(current);
    absolute = WithoutTrailingSlashes(absolute) + "/" + native;
    if (absolute.size() > 1 && absolute.compare(0, 2, "//") == 0)
        absolute.erase(0, 1);
    resolved.emplace(native, absolute);
    return absolute;
}

std::string SystemTempFolder()
{
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && tmpdir[0] != '\0')
        return AbsolutePath(tmpdir);
    return "/tmp";
}

bool CheckPrivateFolder(const std::string& path, FolderRule rule)
{
    const std::string native = WithoutTrailingSlashes(NativePath(path));
    std::string parent;
    std::string name;
    if (!SplitPath(native, parent, name))
        return Fail("cannot use the folder", native, "it is not an absolute path to a folder");
    const bool create = rule != FolderRule::Accept;
    Descriptor folder(OpenFolderPath(parent, create));
    if (!folder.IsOpen())
    {
        // A configured folder whose parents are missing is created by the writes.
        return !create && errno == ENOENT;
    }
    const bool created = create && ::mkdirat(folder.Get(), name.c_str(), 0700) == 0;
    if (create && !created && errno != EEXIST)
        return FailErrno("cannot create the folder", native, errno);
    struct stat info;
    if (::fstatat(folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return (!create && errno == ENOENT) || FailErrno("cannot use the folder", native, errno);
    if (!S_ISDIR(info.st_mode))
        return Fail("cannot use the folder", native, KindCondition(info.st_mode));
    if (info.st_uid != ::geteuid())
        return Fail("cannot use the folder", native,
                    "it belongs to another user (uid " + std::to_string(info.st_uid) + ")");
    const mode_t mode = info.st_mode & 07777;
    if (!created && rule == FolderRule::Accept && (mode & (S_IWGRP | S_IWOTH)) != 0)
        return Fail("cannot use the folder", native, "other users can write to it");
    if (!created && rule == FolderRule::Require && mode != 0700)
        return Fail("cannot use the folder", native, "other users can enter it");
    // A new folder is made 0700 whatever the umask took away.
    if ((created || rule == FolderRule::Narrow) && mode != 0700 &&
        ::fchmodat(folder.Get(), name.c_str(), 0700, 0) != 0)
        return FailErrno("cannot make the folder private", native, errno);
    return true;
}

bool CreateFolders(const std::string& path)
{
    const std::string native = NativePath(path);
    if (native.empty())
        return Fail("cannot create the folder", native, "the path is empty");
    Descriptor folder(OpenFolderPath(native, true));
    return folder.IsOpen();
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

bool WriteTextLines(const std::string& path, const std::vector<std::string>& lines, FileAccess)
{
    const std::string native = NativePath(path);
    std::string parent;
    std::string name;
    if (!SplitPath(native, parent, name) || native.back() == '/')
        return Fail("cannot write", native, "it is not an absolute path to a file");
    Descriptor folder(OpenFolderPath(parent, true));
    if (!folder.IsOpen())
        return false;

    // Only a regular file is replaced: a link or a pipe planted at the name is refused.
    struct stat existing;
    const bool exists = ::fstatat(folder.Get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return FailErrno("cannot write", native, errno);
    if (exists && !S_ISREG(existing.st_mode))
        return Fail("cannot write", native, KindCondition(existing.st_mode));

    std::string text;
    for (const std::string& line : lines)
    {
        text += line;
        text += LineEnd();
    }
    std::string temporary;
    Descriptor file(CreateTemporary(folder.Get(), temporary));
    if (!file.IsOpen())
        return FailErrno("cannot write", native, errno);
    bool written = WriteAll(file.Get(), text.data(), text.size());
    int error = errno;
    if (!file.Close() && written)
    {
        written = false;
        error = errno;
    }
    if (written && ::renameat(folder.Get(), temporary.c_str(), folder.Get(), name.c_str()) != 0)
    {
        written = false;
        error = errno;
    }
    if (written)
        return true;
    ::unlinkat(folder.Get(), temporary.c_str(), 0);
    return FailErrno("cannot write", native, error);
}

int OpenOutputFile(const std::string& nativePath, bool append)
{
    std::string parent;
    std::string name;
    if (!SplitPath(nativePath, parent, name))
    {
        Fail("cannot write", nativePath, "it is not an absolute path to a file");
        errno = EINVAL;
        return -1;
    }
    const int folder = OpenFolderPath(parent, false);
    if (folder < 0)
        return -1;
    const int flags =
        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0);
    const int fd = OpenAt(folder, name.c_str(), flags, 0600);
    int error = errno;
    std::string condition;
    if (fd < 0)
        condition = OpenCondition(folder, name.c_str(), error);
    ::close(folder);
    struct stat info;
    if (fd < 0)
        info.st_mode = 0; // the condition says why
    else if (::fstat(fd, &info) != 0)
        condition = Condition(error = errno);
    else if (!S_ISREG(info.st_mode) && !(S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3)))
    {
        // The null device is the one other entry a batch may write to ("> NUL").
        condition = KindCondition(info.st_mode);
        error = EINVAL;
    }
    else
    {
        const int status = ::fcntl(fd, F_GETFL);
        if ((!append && S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0) || status < 0 ||
            ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
            condition = Condition(error = errno);
    }
    if (condition.empty())
        return fd;
    if (fd >= 0)
        ::close(fd);
    Fail("cannot write", nativePath, condition);
    errno = error;
    return -1;
}

bool CopyOneFile(const std::string& source, const std::string& target, const CopyReport& report)
{
    const std::string from = NativePath(source);
    const std::string to = NativePath(target);
    std::string parent;
    std::string name;
    bool copied = false;
    if (!SplitPath(to, parent, name) || to.back() == '/')
        Fail("cannot copy to", to, "it is not an absolute path to a file");
    else
    {
        // Opened without blocking: a pipe would wait for a writer. It is refused below.
        Descriptor in(OpenAt(AT_FDCWD, from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat info;
        if (!in.IsOpen() || ::fstat(in.Get(), &info) != 0)
            FailErrno("cannot read", from, errno);
        else if (!S_ISREG(info.st_mode))
            Fail("cannot read", from, KindCondition(info.st_mode));
        else
        {
            Descriptor folder(OpenFolderPath(parent, true));
            copied =
                folder.IsOpen() && CopyIntoFolder(in.Get(), info, folder.Get(), name.c_str(), to);
        }
    }
    if (!copied && report)
        report(true, LastFailure());
    return copied;
}

bool CopyFolderContent(const std::string& source, const std::string& target,
                       const CopyReport& report)
{
    const std::string from = WithoutTrailingSlashes(NativePath(source));
    const std::string to = WithoutTrailingSlashes(NativePath(target));
    FolderCopy copy{report, std::string(), {}};
    Descriptor in(
        from.empty() ? -1 : OpenAt(AT_FDCWD, from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!in.IsOpen())
    {
        FailErrno("cannot copy the folder", from, from.empty() ? ENOENT : errno);
        return copy.Failed();
    }
    if (!IsAbsoluteNative(to))
    {
        Fail("cannot copy into", to, "it is not an absolute path");
        return copy.Failed();
    }
    char* resolved = ::realpath(from.c_str(), nullptr);
    if (resolved == nullptr)
    {
        FailErrno("cannot copy the folder", from, errno);
        return copy.Failed();
    }
    copy.sourceRoot = WithoutTrailingSlashes(resolved);
    std::free(resolved);
    if (copy.sourceRoot == "/")
        copy.sourceRoot.clear(); // every resolved path then starts with sourceRoot + "/"

    Descriptor out(OpenFolderPath(to, true));
    if (!out.IsOpen() || ::fstat(out.Get(), &copy.top) != 0)
        return copy.Failed();
    return CopyEntries(copy, in.Release(), from, out.Get(), to);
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
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // Without RENAME_NOREPLACE: a file (or link, pipe...) gets its new name as a hard link
    // first, which fails when the name is taken, and then loses the old one. Folders cannot be
    // hard-linked: for them the check and the rename are two steps.
    struct stat entry;
    if (::lstat(from.c_str(), &entry) != 0)
        return -1;
    if (S_ISDIR(entry.st_mode))
    {
        struct stat existing;
        if (::lstat(to.c_str(), &existing) == 0)
        {
            errno = EEXIST;
            return -1;
        }
        if (errno != ENOENT)
            return -1;
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
    }
    if (::link(from.c_str(), to.c_str()) != 0)
        return -1;
    if (::unlink(from.c_str()) != 0)
    {
        const int error = errno;
        ::unlink(to.c_str());
        errno = error;
        return -1;
    }
    return 0;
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

// Files and folders on POSIX: OS calls only; shared logic lives beside the header.
// Paths are walked one folder at a time from an open folder (openat), so that a link planted in
// a folder is seen where it is, rather than followed by the kernel on a whole path.
#include "FileTree.h"
#include "OSFiles.h"
#include "PosixFiles.h"
#include "SystemCallTable.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <pwd.h>
#include <set>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace dtn::os
{

namespace calls
{

// The calls a test may replace (see OSSystemCalls.h), each called through its slot; the lookup
// by name is in SystemCalls.cpp.
SystemCall gTable[] = {
    {"openat", reinterpret_cast<void*>(&::openat), reinterpret_cast<void*>(&::openat)},
    {"mkdirat", reinterpret_cast<void*>(&::mkdirat), reinterpret_cast<void*>(&::mkdirat)},
    {"renameat", reinterpret_cast<void*>(&::renameat), reinterpret_cast<void*>(&::renameat)},
    {"write", reinterpret_cast<void*>(&::write), reinterpret_cast<void*>(&::write)},
    {"read", reinterpret_cast<void*>(&::read), reinterpret_cast<void*>(&::read)},
    {"copy_file_range", reinterpret_cast<void*>(&::copy_file_range),
     reinterpret_cast<void*>(&::copy_file_range)},
    {"sendfile", reinterpret_cast<void*>(&::sendfile), reinterpret_cast<void*>(&::sendfile)},
    {"fstatfs", reinterpret_cast<void*>(&::fstatfs), reinterpret_cast<void*>(&::fstatfs)},
};
const std::size_t gTableSize = sizeof(gTable) / sizeof(gTable[0]);

} // namespace calls

namespace
{

enum CallIndex
{
    kOpenat,
    kMkdirat,
    kRenameat,
    kWrite,
    kRead,
    kCopyFileRange,
    kSendfile,
    kFstatfs
};

using calls::Sys;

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

// Why a call failed: the condition and what the text adds to its words (the errno value, the
// owner). Empty when nothing stands in the way.
struct Why
{
    Why() = default;
    Why(Condition c, std::string d = std::string()) : condition(c), detail(std::move(d)) {}
    bool Empty() const { return condition == Condition::None; }
    std::string Text() const { return ConditionText(condition, detail); }
    Condition condition = Condition::None;
    std::string detail;
};

Why ErrnoWhy(int error)
{
    return Why(ConditionOfErrno(error), ErrnoDetail(error));
}

// What the entry is, where something else was wanted (a file where a folder was, and so on).
Why KindCondition(mode_t mode)
{
    if (S_ISLNK(mode))
        return Condition::IsLink;
    if (S_ISDIR(mode))
        return Condition::IsFolder;
    if (S_ISFIFO(mode))
        return Condition::IsPipe;
    if (S_ISSOCK(mode))
        return Condition::IsSocket;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return Condition::IsDevice;
    if (S_ISREG(mode))
        return Condition::IsFile;
    return Condition::NotRegularFile;
}

bool Fail(const std::string& action, const std::string& path, const Why& why)
{
    return RecordFailure(action, path, why.condition, why.detail);
}

bool FailErrno(const std::string& action, const std::string& path, int error)
{
    return Fail(action, path, ErrnoWhy(error));
}

// Why an open of the entry failed: for a pipe nobody reads (ENXIO) or a link, what the entry is.
Why OpenCondition(int folder, const char* name, int error)
{
    struct stat entry;
    if ((error == ENXIO || error == ELOOP) &&
        ::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) == 0)
        return KindCondition(entry.st_mode);
    return ErrnoWhy(error);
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
        fd = Sys(kOpenat, ::openat)(folder, name, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Why OtherUser(uid_t uid)
{
    return Why(Condition::OtherOwner, "uid " + std::to_string(uid));
}

// The support root, once held: its path as given and its open folder. Never destroyed, so that
// a thread still writing while the process ends finds it whole.
struct HeldRoot
{
    std::mutex guard;
    std::string path;
    int fd = -1;
    FolderRule rule = FolderRule::Require;
    dev_t device = 0;
    ino_t inode = 0;
};

HeldRoot& Root()
{
    static HeldRoot* const root = new HeldRoot;
    return *root;
}

int OpenCheckedFolder(const std::string& nativePath, FolderRule rule, bool& oTaken);

// Holds the open folder as the root (the descriptor is taken over). Called with the guard held.
void Hold(HeldRoot& root, int fd, const struct stat& info, const std::string& path, FolderRule rule)
{
    if (root.fd >= 0)
        ::close(root.fd);
    root.fd = fd;
    root.path = path;
    root.rule = rule;
    root.device = info.st_dev;
    root.inode = info.st_ino;
}

// A copy of the held root's descriptor when the path lies beneath the root, with the rest of
// the path after the root's path in oRest; -1 otherwise (errno 0: not beneath the root). A root
// that was removed meanwhile is checked and opened again by its path, as at first.
int RootFor(const std::string& nativePath, std::string& oRest)
{
    HeldRoot& root = Root();
    const std::lock_guard<std::mutex> lock(root.guard);
    errno = 0;
    if (root.fd < 0 || nativePath.compare(0, root.path.size(), root.path) != 0 ||
        (nativePath.size() > root.path.size() && nativePath[root.path.size()] != '/'))
        return -1;
    oRest = nativePath.substr(root.path.size());
    struct stat info;
    if (::fstat(root.fd, &info) == 0 && info.st_nlink == 0)
    {
        bool taken = false;
        const int fd = OpenCheckedFolder(root.path, root.rule, taken);
        if (fd < 0 || ::fstat(fd, &info) != 0)
        {
            if (fd >= 0)
                ::close(fd);
            errno = EACCES;
            return -1;
        }
        Hold(root, fd, info, root.path, root.rule);
    }
    return ::fcntl(root.fd, F_DUPFD_CLOEXEC, 0);
}

std::vector<std::string> Names(const std::string& path)
{
    std::vector<std::string> names;
    size_t at = 0;
    while (at <= path.size())
    {
        const size_t end = std::min(path.find('/', at), path.size());
        if (end > at && path.compare(at, end - at, ".") != 0)
            names.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// Walks the names of rest down from the open folder (taken over), strictly: no link followed,
// a folder of another user refused, missing folders created owner-only when create is set.
// oCreated tells whether the last folder was made here. -1 on failure, with the failure recorded.
int WalkBeneath(int base, std::string walked, const std::string& rest, bool create, bool* oCreated)
{
    Descriptor folder(base);
    if (oCreated != nullptr)
        *oCreated = false;
    for (const std::string& name : Names(rest))
    {
        walked += "/" + name;
        if (name == "..")
        {
            Fail("cannot open the folder", walked, Condition::LeavesFolder);
            return -1;
        }
        bool created = false;
        int next = OpenAt(folder.Get(), name.c_str(), kFolderFlags);
        if (next < 0 && errno == ENOENT && create)
        {
            created = Sys(kMkdirat, ::mkdirat)(folder.Get(), name.c_str(), 0700) == 0;
            if (!created && errno != EEXIST)
            {
                FailErrno("cannot create the folder", walked, errno);
                return -1;
            }
            next = OpenAt(folder.Get(), name.c_str(), kFolderFlags);
        }
        if (next < 0)
        {
            const int error = errno;
            Fail("cannot open the folder", walked,
                 OpenCondition(folder.Get(), name.c_str(), error));
            errno = error;
            return -1;
        }
        folder.Reset(next);
        struct stat info;
        if (::fstat(folder.Get(), &info) != 0)
        {
            FailErrno("cannot open the folder", walked, errno);
            return -1;
        }
        if (info.st_uid != ::geteuid())
        {
            Fail("cannot open the folder", walked, OtherUser(info.st_uid));
            return -1;
        }
        if (oCreated != nullptr)
            *oCreated = created;
    }
    return folder.Release();
}

// Opens the folder of an absolute native path one name at a time. Beneath the held support
// root the walk starts from the root's open folder and is strict (see WalkBeneath). Elsewhere a
// name that is a link is followed only when the link is trusted. Missing folders are created
// owner-only when create is set. The descriptor only serves as a base for *at calls (O_PATH: it
// needs no read right). -1 on failure, with the failure recorded.
int OpenFolderPath(const std::string& nativePath, bool create, bool* oCreated = nullptr)
{
    if (oCreated != nullptr)
        *oCreated = false;
    if (!IsAbsoluteNative(nativePath))
    {
        Fail("cannot open the folder", nativePath, Condition::NotAbsolute);
        return -1;
    }
    const std::string trimmed = WithoutTrailingSlashes(nativePath);
    std::string rest;
    const int root = RootFor(trimmed, rest);
    if (root < 0 && errno != 0)
        return -1;
    if (root >= 0)
        return WalkBeneath(root, trimmed.substr(0, trimmed.size() - rest.size()), rest, create,
                           oCreated);
    constexpr int flags = kFolderFlags;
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
        bool created = false;
        int next = OpenAt(folder.Get(), name.c_str(), flags);
        if (next < 0 && errno == ENOENT && create)
        {
            created = Sys(kMkdirat, ::mkdirat)(folder.Get(), name.c_str(), 0700) == 0;
            if (!created && errno != EEXIST)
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
        if (oCreated != nullptr)
            *oCreated = created;
    }
    return folder.Release();
}

// Whether a folder on the way to a private folder is safe to pass: only the system or the user
// can have made it, and nobody else can rename or replace what it holds (not writable by others
// unless sticky).
bool CheckPassage(const struct stat& info, const std::string& walked)
{
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return Fail("cannot use the folder", walked, OtherUser(info.st_uid));
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        return Fail("cannot use the folder", walked, Condition::WritableByOthers);
    return true;
}

// Opens the private folder at the absolute native path with the whole chain checked (see
// FolderRule), creating what is missing. oTaken: the refusal was for the folder's own entry.
// -1 on failure, with the failure recorded.
int OpenCheckedFolder(const std::string& nativePath, FolderRule rule, bool& oTaken)
{
    oTaken = false;
    const std::string native = WithoutTrailingSlashes(nativePath);
    if (!IsAbsoluteNative(native) || native == "/")
    {
        Fail("cannot use the folder", native, Condition::NotAbsolute);
        return -1;
    }
    std::vector<std::string> pending = Names(native);
    std::reverse(pending.begin(), pending.end()); // the next name at the back
    Descriptor folder(OpenAt(AT_FDCWD, "/", kFolderFlags));
    struct stat info;
    if (!folder.IsOpen() || ::fstat(folder.Get(), &info) != 0)
    {
        FailErrno("cannot use the folder", "/", errno);
        return -1;
    }
    if (!CheckPassage(info, "/"))
        return -1;
    std::string walked;
    int links = 0;
    bool created = false;
    while (!pending.empty())
    {
        const std::string name = pending.back();
        pending.pop_back();
        const bool last = pending.empty();
        const std::string shown = last ? native : walked + "/" + name;
        int next = OpenAt(folder.Get(), name.c_str(), kFolderFlags);
        created = false;
        if (next < 0 && errno == ENOENT)
        {
            created = Sys(kMkdirat, ::mkdirat)(folder.Get(), name.c_str(), 0700) == 0;
            if (!created && errno != EEXIST)
            {
                FailErrno("cannot create the folder", shown, errno);
                return -1;
            }
            next = OpenAt(folder.Get(), name.c_str(), kFolderFlags);
        }
        if (next < 0 && (errno == ELOOP || errno == ENOTDIR) &&
            ::fstatat(folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        {
            // A link on the way that the system or the user made is followed by reading it and
            // walking its text in turn, so that what it leads through is checked too.
            if (!last && S_ISLNK(info.st_mode) &&
                (info.st_uid == 0 || info.st_uid == ::geteuid()) && ++links <= 40)
            {
                std::string target(PATH_MAX, '\0');
                const ssize_t size =
                    ::readlinkat(folder.Get(), name.c_str(), target.data(), target.size());
                if (size <= 0 || static_cast<size_t>(size) >= target.size())
                {
                    FailErrno("cannot use the folder", shown, size < 0 ? errno : ENAMETOOLONG);
                    return -1;
                }
                target.resize(static_cast<size_t>(size));
                const std::vector<std::string> names = Names(target);
                pending.insert(pending.end(), names.rbegin(), names.rend());
                if (target[0] == '/')
                {
                    folder.Reset(OpenAt(AT_FDCWD, "/", kFolderFlags));
                    walked.clear();
                }
                continue;
            }
            oTaken = last && info.st_uid != ::geteuid();
            Fail("cannot use the folder", shown, KindCondition(info.st_mode));
            return -1;
        }
        if (next < 0)
        {
            FailErrno("cannot use the folder", shown, errno);
            return -1;
        }
        if (name == "..")
        {
            const std::string::size_type slash = walked.rfind('/');
            walked = slash == std::string::npos ? std::string() : walked.substr(0, slash);
        }
        else
            walked += "/" + name;
        folder.Reset(next);
        if (::fstat(folder.Get(), &info) != 0)
        {
            FailErrno("cannot use the folder", shown, errno);
            return -1;
        }
        if (!last && !CheckPassage(info, shown))
            return -1;
    }
    if (info.st_uid != ::geteuid())
    {
        oTaken = true;
        Fail("cannot use the folder", native, OtherUser(info.st_uid));
        return -1;
    }
    const mode_t mode = info.st_mode & 07777;
    if (!created && rule == FolderRule::Accept && (mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        Fail("cannot use the folder", native, Condition::WritableByOthers);
        return -1;
    }
    if (!created && rule == FolderRule::Require && mode != 0700)
    {
        Fail("cannot use the folder", native, Condition::OpenToOthers);
        return -1;
    }
    // A new folder is made 0700 whatever the umask took away; an existing one loses what it
    // grants others, and keeps what it grants its owner. The mode is changed through the open
    // folder (O_PATH cannot fchmod: the /proc entry of the descriptor can), then read back.
    const mode_t wanted = created ? 0700 : (mode & 0700);
    if (mode != wanted)
    {
        const std::string self = "/proc/self/fd/" + std::to_string(folder.Get());
        if (::chmod(self.c_str(), wanted) != 0 || ::fstat(folder.Get(), &info) != 0 ||
            (info.st_mode & 07777) != wanted)
        {
            FailErrno("cannot make the folder private", native, errno);
            return -1;
        }
    }
    return folder.Release();
}

// Writes all bytes, retrying partial writes and interrupted calls.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t written = Sys(kWrite, ::write)(fd, data, size);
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

constexpr char kTemporaryPrefix[] = ".dtn-write-";

// The process id in temporary names, read once per process (a forked child reads its own).
pid_t Writer()
{
    static std::atomic<pid_t> cached{0};
    pid_t pid = cached.load(std::memory_order_relaxed);
    if (pid == 0)
    {
        pid = ::getpid();
        cached.store(pid, std::memory_order_relaxed);
        static const int registered = ::pthread_atfork(nullptr, nullptr, [] { cached = 0; });
        (void)registered;
    }
    return pid;
}

// Removes a folder a killed copy left under a temporary name: it holds only the files the copy
// had written (its folders are made once it has its real name), of the user's.
void RemoveTemporaryFolder(int parent, const char* name)
{
    const int fd = OpenAt(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* const listing = fd < 0 ? nullptr : ::fdopendir(fd);
    if (listing == nullptr)
    {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    while (const struct dirent* entry = ::readdir(listing))
    {
        struct stat file;
        if (::fstatat(::dirfd(listing), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(file.st_mode) && file.st_uid == ::geteuid())
            ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Removes the temporary files a process of the user left in the folder when it was killed
// mid-write: those whose writing process is gone. Done once per folder and process, on its first
// write there.
void SweepTemporaries(int folder)
{
    struct stat info;
    if (::fstat(folder, &info) != 0)
        return;
    static std::mutex guard;
    static std::set<std::pair<dev_t, ino_t>> swept;
    {
        const std::lock_guard<std::mutex> lock(guard);
        if (!swept.emplace(info.st_dev, info.st_ino).second)
            return;
    }
    const int fd = OpenAt(folder, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* const listing = fd < 0 ? nullptr : ::fdopendir(fd);
    if (listing == nullptr)
    {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    const size_t prefix = sizeof kTemporaryPrefix - 1;
    while (const struct dirent* entry = ::readdir(listing))
    {
        const char* const name = entry->d_name;
        if (std::strncmp(name, kTemporaryPrefix, prefix) != 0)
            continue;
        const long writer = std::strtol(name + prefix, nullptr, 10);
        struct stat file;
        if (writer <= 0 || writer == Writer() ||
            (::kill(static_cast<pid_t>(writer), 0) == 0 || errno != ESRCH) ||
            ::fstatat(::dirfd(listing), name, &file, AT_SYMLINK_NOFOLLOW) != 0 ||
            file.st_uid != ::geteuid())
            continue;
        if (S_ISREG(file.st_mode))
            ::unlinkat(::dirfd(listing), name, 0);
        else if (S_ISDIR(file.st_mode))
            RemoveTemporaryFolder(::dirfd(listing), name);
    }
    ::closedir(listing);
}

// Creates a new, empty, owner-only file in the folder under a name nobody else uses.
int CreateTemporary(int folder, std::string& oName, mode_t mode = 0600)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        oName = kTemporaryPrefix + std::to_string(Writer()) + "-" + std::to_string(counter++);
        const int fd =
            OpenAt(folder, oName.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Why an existing entry cannot be replaced by a write: empty when it may (a regular file of
// the user's).
Why ReplaceCondition(const struct stat& existing)
{
    if (!S_ISREG(existing.st_mode))
        return KindCondition(existing.st_mode);
    if (existing.st_uid != ::geteuid())
        return OtherUser(existing.st_uid);
    return Why();
}

// How a file's data is best moved, as measured on ext4 here: read and write through a 128 KiB
// buffer beat copy_file_range at every size, 1.5 times at 1 MiB and 1.15 times at 2 GiB (a
// larger buffer is slower again). copy_file_range pays where the file system shares or offloads
// the data: btrfs and XFS clone extents, network file systems copy on the server.
constexpr size_t kCopyBufferBytes = 128 * 1024;
constexpr off_t kSequentialFrom = off_t(1) << 20;

bool KernelCopyPays(int out)
{
    struct statfs system;
    if (Sys(kFstatfs, ::fstatfs)(out, &system) != 0)
        return false;
    switch (static_cast<unsigned long>(system.f_type))
    {
    case 0x9123683EUL: // btrfs
    case 0x58465342UL: // XFS
    case 0x6969UL:     // NFS
    case 0xFE534D42UL: // SMB2
    case 0xFF534D42UL: // CIFS
        return true;
    default:
        return false;
    }
}

// The copy buffer of the calling thread, made once; null when there is no memory for it.
char* CopyBuffer()
{
    thread_local const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBufferBytes]);
    return buffer.get();
}

// Moves one file's data into another: on a file system where it pays, copy_file_range (no copy
// through the process), else sendfile; then, and on every other file system, a plain read and
// write. The copy stops at the size the source had when it was opened (a log still being written
// is taken as it was), or at its end when it is shorter by then. kernelCopy: whether the target's
// file system is one where the kernel copy pays, when the caller knows it (-1: asked here).
bool CopyData(int in, int out, off_t size, int kernelCopy)
{
    constexpr size_t chunk = size_t(1) << 30;
    off_t copied = 0;
    auto wanted = [&] { return std::min(chunk, static_cast<size_t>(size - copied)); };
    const bool kernel = size > 0 && (kernelCopy < 0 ? KernelCopyPays(out) : kernelCopy > 0);
    while (kernel && copied < size)
    {
        const ssize_t moved =
            Sys(kCopyFileRange, ::copy_file_range)(in, nullptr, out, nullptr, wanted(), 0);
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
    while (kernel && copied < size)
    {
        const ssize_t moved = Sys(kSendfile, ::sendfile)(out, in, nullptr, wanted());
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
    if (size - copied >= kSequentialFrom)
        ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    constexpr size_t bufferSize = kCopyBufferBytes;
    char* const buffer = CopyBuffer();
    if (buffer == nullptr)
    {
        errno = ENOMEM;
        return false;
    }
    while (copied < size)
    {
        const ssize_t got = Sys(kRead, ::read)(
            in, buffer, std::min(bufferSize, static_cast<size_t>(size - copied)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!WriteAll(out, buffer, static_cast<size_t>(got)))
            return false;
        copied += got;
    }
    return true;
}

// Copies the open regular source into the entry name of the target folder: into a new
// temporary file of that folder first, renamed over the name only once complete, so that an
// earlier file of that name stays whole until then. An existing entry is replaced only when it
// is a regular file of the user's, and never when it is the source itself. kernelCopy as for
// CopyData. oModified, when given, receives the target's modification time as written.
bool CopyIntoFolder(int in, const struct stat& sourceInfo, int folder, const char* name,
                    const std::string& targetPath, bool fresh = false, int kernelCopy = -1,
                    struct timespec* oModified = nullptr)
{
    struct stat existing;
    if (!fresh && ::fstatat(folder, name, &existing, AT_SYMLINK_NOFOLLOW) == 0)
    {
        if (!ReplaceCondition(existing).Empty())
            return Fail("cannot copy to", targetPath, ReplaceCondition(existing));
        if (SameEntry(sourceInfo, existing))
            return Fail("cannot copy to", targetPath, Condition::SameEntry);
    }
    else if (!fresh && errno != ENOENT)
        return FailErrno("cannot copy to", targetPath, errno);
    if (!fresh)
        SweepTemporaries(folder);
    const mode_t mode = 0600 | ((sourceInfo.st_mode & 0111) != 0 ? S_IXUSR : 0);
    // A folder this copy made holds no earlier file and has no real name yet: its files are
    // written under their own names, and the folder takes its name once they are whole.
    std::string temporary = name;
    Descriptor out(fresh ? OpenAt(folder, name,
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                  mode)
                         : CreateTemporary(folder, temporary, mode));
    if (!out.IsOpen())
        return FailErrno("cannot copy to", targetPath, errno);
    bool copied = CopyData(in, out.Get(), sourceInfo.st_size, kernelCopy);
    int error = errno;
    // The time is read at the open file, before the name moves: a look-up by name later would
    // cost a walk of the path.
    struct stat written;
    if (copied && oModified != nullptr)
        *oModified = ::fstat(out.Get(), &written) == 0 ? written.st_mtim : timespec{0, 0};
    if (!out.Close() && copied)
    {
        copied = false;
        error = errno;
    }
    if (copied && !fresh &&
        Sys(kRenameat, ::renameat)(folder, temporary.c_str(), folder, name) != 0)
    {
        copied = false;
        error = errno;
    }
    if (copied)
        return true;
    ::unlinkat(folder, temporary.c_str(), 0);
    return FailErrno("cannot copy to", targetPath, error);
}

std::string JoinNames(const std::vector<std::string>& names)
{
    std::string path;
    for (const std::string& name : names)
    {
        if (!path.empty())
            path += '/';
        path += name;
    }
    return path;
}

// Opens the entry named by names below the open root without following any link and without
// leaving the root: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it,
// else one O_NOFOLLOW step per name, each a folder. flags are those of the last open.
int OpenBeneath(int root, const std::vector<std::string>& names, int flags)
{
    if (names.empty())
        return OpenAt(root, ".", flags & ~O_NOFOLLOW);
    static std::atomic<bool> withoutOpenat2{false};
    const std::string path = JoinNames(names);
    if (!withoutOpenat2 && path.size() < PATH_MAX)
    {
        struct open_how how
        {
        };
        how.flags = static_cast<unsigned long long>(flags | O_NOFOLLOW);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd;
        do
            fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
        while (fd < 0 && (errno == EINTR || errno == EAGAIN));
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
            return static_cast<int>(fd);
        withoutOpenat2 = true; // an old kernel, or a filter that forbids the call
    }
    Descriptor folder(OpenAt(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (size_t i = 0; folder.IsOpen() && i + 1 < names.size(); ++i)
    {
        if (names[i] == "..")
        {
            errno = EXDEV;
            return -1;
        }
        folder.Reset(OpenAt(folder.Get(), names[i].c_str(), kFolderFlags));
    }
    if (!folder.IsOpen() || names.back() == "..")
    {
        if (folder.IsOpen())
            errno = EXDEV;
        return -1;
    }
    return OpenAt(folder.Get(), names.back().c_str(), flags | O_NOFOLLOW);
}

} // namespace

namespace tree
{

struct FolderHandle
{
    explicit FolderHandle(int descriptor) : fd(descriptor) {}
    ~FolderHandle()
    {
        if (fd >= 0)
            ::close(fd);
        if (parent < 0)
            return;
        // A folder made under a temporary name takes its real name when the last of its files
        // is whole (its last holder lets it go).
        if (::renameat2(parent, temporary.c_str(), parent, name.c_str(), RENAME_NOREPLACE) != 0 &&
            (errno == EINVAL || errno == ENOSYS))
            ::renameat(parent, temporary.c_str(), parent, name.c_str());
        ::close(parent);
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    int fd;
    struct stat info
    {
    };
    bool fresh = false;      // a target folder this copy made: it holds nothing to check or sweep
    bool kernelCopy = false; // a target folder on a file system where the kernel copy pays
    int parent = -1;         // a fresh folder's parent, where it takes its name
    std::string temporary;
    std::string name;
    std::string real; // a source root: its path with every link resolved
};

namespace
{

Folder Hold(int fd, const std::string& action, const std::string& shown)
{
    if (fd < 0)
    {
        FailErrno(action, shown, errno);
        return nullptr;
    }
    const Folder folder = std::make_shared<FolderHandle>(fd);
    if (::fstat(fd, &folder->info) != 0)
    {
        FailErrno(action, shown, errno);
        return nullptr;
    }
    return folder;
}

std::vector<std::string> Lexical(const std::vector<std::string>& names, bool& oLeaves)
{
    std::vector<std::string> out;
    oLeaves = false;
    for (const std::string& name : names)
    {
        if (name == "..")
        {
            if (out.empty())
                oLeaves = true;
            else
                out.pop_back();
        }
        else if (!name.empty() && name != ".")
            out.push_back(name);
    }
    return out;
}

// Follows the job's link inside the source tree to a regular file, opened; -1 with oWhy when
// the link is skipped. Each link on the way must be the user's or the system's, and its text
// must lead to a place of the tree reached without any further link.
int ResolveLink(const CopyJob& job, std::string& oWhy)
{
    const FolderHandle& root = *job.sourceRoot;
    std::vector<std::string> at = job.sourceNames;
    std::string entry = job.name;
    for (int hops = 0; hops < 40; ++hops)
    {
        Descriptor folder(OpenBeneath(root.fd, at, O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat info;
        if (!folder.IsOpen() ||
            ::fstatat(folder.Get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        {
            oWhy = errno == ENOENT ? "it is a link that leads nowhere"
                                   : "it is a link to an entry that cannot be opened";
            return -1;
        }
        if (!S_ISLNK(info.st_mode))
        {
            Descriptor in(OpenAt(folder.Get(), entry.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat file;
            if (!in.IsOpen() || ::fstat(in.Get(), &file) != 0 || !S_ISREG(file.st_mode))
            {
                oWhy = "it is a link to something that is not a regular file";
                return -1;
            }
            return in.Release();
        }
        if (info.st_uid != 0 && info.st_uid != ::geteuid())
        {
            oWhy = "it is a link of another user";
            return -1;
        }
        std::string text(PATH_MAX, '\0');
        const ssize_t size = ::readlinkat(folder.Get(), entry.c_str(), text.data(), text.size());
        if (size <= 0 || static_cast<size_t>(size) >= text.size())
        {
            oWhy = "it is a link that cannot be read";
            return -1;
        }
        text.resize(static_cast<size_t>(size));
        std::vector<std::string> names;
        if (text[0] == '/')
        {
            const std::string top = root.real == "/" ? std::string() : root.real;
            if (text.compare(0, top.size() + 1, top + "/") != 0)
            {
                oWhy = "it is a link that leads out of the copied folder";
                return -1;
            }
            names = Names(text.substr(top.size()));
        }
        else
        {
            names = at;
            const std::vector<std::string> more = Names(text);
            names.insert(names.end(), more.begin(), more.end());
        }
        bool leaves = false;
        names = Lexical(names, leaves);
        if (leaves)
        {
            oWhy = "it is a link that leads out of the copied folder";
            return -1;
        }
        if (names.empty())
        {
            oWhy = "it is a link to something that is not a regular file";
            return -1;
        }
        entry = names.back();
        names.pop_back();
        at = names;
    }
    oWhy = "it is a link that leads nowhere";
    return -1;
}

} // namespace

char Separator()
{
    return '/';
}

Folder OpenSourceRoot(const std::string& nativePath)
{
    const std::string from = WithoutTrailingSlashes(nativePath);
    if (from.empty())
    {
        FailErrno("cannot copy the folder", from, ENOENT);
        return nullptr;
    }
    const Folder root = Hold(OpenAt(AT_FDCWD, from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                             "cannot copy the folder", from);
    if (!root)
        return nullptr;
    std::string real(PATH_MAX, '\0');
    const ssize_t size =
        ::readlink(("/proc/self/fd/" + std::to_string(root->fd)).c_str(), real.data(), real.size());
    if (size <= 0 || static_cast<size_t>(size) >= real.size())
    {
        FailErrno("cannot copy the folder", from, size < 0 ? errno : ENAMETOOLONG);
        return nullptr;
    }
    real.resize(static_cast<size_t>(size));
    root->real = real;
    return root;
}

Folder OpenSourceFolder(const Folder& root, const std::vector<std::string>& names,
                        const std::string& shown)
{
    const int fd = OpenBeneath(root->fd, names, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && (errno == ELOOP || errno == EXDEV || errno == ENOTDIR))
    {
        Fail("cannot open the folder", shown, Condition::Swapped);
        return nullptr;
    }
    return Hold(fd, "cannot open the folder", shown);
}

Folder OpenTargetRoot(const std::string& nativePath)
{
    const std::string to = WithoutTrailingSlashes(nativePath);
    if (!IsAbsoluteNative(to))
    {
        Fail("cannot copy into", to, Condition::NotAbsolute);
        return nullptr;
    }
    // Made at its real name (the caller may look for it): its own files are renamed into
    // place one by one, as in any folder that already existed.
    const int fd = OpenFolderPath(to, true);
    if (fd < 0)
        return nullptr;
    const Folder folder = Hold(fd, "cannot copy into", to);
    if (folder)
        folder->kernelCopy = KernelCopyPays(folder->fd); // asked once, not for every file
    return folder;
}

Folder OpenTargetFolder(const Folder& root, const std::vector<std::string>& names,
                        const std::string& shown)
{
    constexpr int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    int fd = OpenBeneath(root->fd, names, flags);
    Descriptor parent;
    std::string temporary;
    if (fd < 0 && errno == ENOENT && !names.empty())
    {
        // Made under a temporary name, so that a kill before its files are whole leaves none
        // of them under a real path; it takes its name when it is let go.
        const std::vector<std::string> parentNames(names.begin(), names.end() - 1);
        parent.Reset(OpenBeneath(root->fd, parentNames, flags));
        if (parent.IsOpen())
            SweepTemporaries(parent.Get()); // a folder an earlier, killed copy was making
        static std::atomic<unsigned> counter{0};
        temporary = std::string(kTemporaryPrefix) + std::to_string(Writer()) + "-d" +
                    std::to_string(counter++);
        if (!parent.IsOpen() ||
            Sys(kMkdirat, ::mkdirat)(parent.Get(), temporary.c_str(), 0700) != 0)
        {
            FailErrno("cannot create the folder", shown, errno);
            return nullptr;
        }
        fd = OpenAt(parent.Get(), temporary.c_str(), flags | O_NOFOLLOW);
        if (fd < 0)
            ::unlinkat(parent.Get(), temporary.c_str(), AT_REMOVEDIR);
    }
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR || errno == EXDEV) && !names.empty())
    {
        // Says what stands at the name: the walk made every folder above it.
        const std::vector<std::string> parentNames(names.begin(), names.end() - 1);
        Descriptor parent(OpenBeneath(root->fd, parentNames, flags));
        struct stat entry;
        const bool known = parent.IsOpen() && ::fstatat(parent.Get(), names.back().c_str(), &entry,
                                                        AT_SYMLINK_NOFOLLOW) == 0;
        Fail("cannot copy into the folder", shown,
             known ? KindCondition(entry.st_mode) : Why(Condition::NotFolder));
        return nullptr;
    }
    const Folder folder = Hold(fd, "cannot copy into the folder", shown);
    if (!folder)
        return nullptr;
    if (folder->info.st_uid != ::geteuid())
    {
        Fail("cannot copy into the folder", shown, OtherUser(folder->info.st_uid));
        return nullptr;
    }
    folder->kernelCopy = KernelCopyPays(folder->fd);
    if (parent.IsOpen())
    {
        folder->fresh = true;
        folder->parent = parent.Release();
        folder->temporary = temporary;
        folder->name = names.back();
    }
    return folder;
}

bool SameFolder(const Folder& a, const Folder& b)
{
    return SameEntry(a->info, b->info);
}

bool ListFolder(const Folder& folder, const std::string& shown, std::vector<Entry>& oEntries)
{
    oEntries.clear();
    const int fd = OpenAt(folder->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Closed on every path, a failed allocation of an entry included.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(fd < 0 ? nullptr : ::fdopendir(fd),
                                                      ::closedir);
    if (!listing)
    {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        return FailErrno("cannot list the folder", shown, error);
    }
    bool read = true;
    for (;;)
    {
        errno = 0;
        const struct dirent* entry = ::readdir(listing.get());
        if (entry == nullptr)
        {
            if (errno != 0)
                read = FailErrno("cannot list the folder", shown, errno);
            break;
        }
        const char* const name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        unsigned char type = entry->d_type;
        struct stat info;
        bool known = false;
        if (type == DT_UNKNOWN || (type != DT_DIR && type != DT_REG && type != DT_LNK))
        {
            known = ::fstatat(::dirfd(listing.get()), name, &info, AT_SYMLINK_NOFOLLOW) == 0;
            type = !known                  ? DT_REG // the copy then says why it cannot read it
                   : S_ISDIR(info.st_mode) ? DT_DIR
                   : S_ISREG(info.st_mode) ? DT_REG
                   : S_ISLNK(info.st_mode) ? DT_LNK
                                           : DT_FIFO;
        }
        const EntryKind kind = type == DT_DIR   ? EntryKind::Folder
                               : type == DT_REG ? EntryKind::File
                               : type == DT_LNK ? EntryKind::Link
                                                : EntryKind::Other;
        oEntries.push_back(
            Entry{name, kind,
                  kind == EntryKind::Other ? KindCondition(info.st_mode).Text() : std::string()});
    }
    return read;
}

CopyOutcome CopyEntry(const CopyJob& job, CopyRecord& oRecord, std::string& oWhy)
{
    oRecord.path = job.to;
    oRecord.bytes = 0;
    Descriptor in;
    if (!job.link)
    {
        in.Reset(OpenAt(job.source->fd, job.name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!in.IsOpen() && errno != ELOOP)
        {
            const int error = errno;
            if (error == ENXIO)
            {
                oWhy = OpenCondition(job.source->fd, job.name.c_str(), error).Text();
                return CopyOutcome::Skipped;
            }
            FailErrno("cannot read", job.from, error);
            return CopyOutcome::Failed;
        }
    }
    // A link, or an entry that became one since it was listed, follows the rule of links.
    if (!in.IsOpen())
    {
        in.Reset(ResolveLink(job, oWhy));
        if (!in.IsOpen())
            return CopyOutcome::Skipped;
    }
    struct stat info;
    if (::fstat(in.Get(), &info) != 0)
    {
        FailErrno("cannot read", job.from, errno);
        return CopyOutcome::Failed;
    }
    if (!S_ISREG(info.st_mode))
    {
        oWhy = KindCondition(info.st_mode).Text();
        return CopyOutcome::Skipped;
    }
    struct timespec modified
    {
        0, 0
    };
    if (!CopyIntoFolder(in.Get(), info, job.target->fd, job.name.c_str(), job.to, job.target->fresh,
                        job.target->kernelCopy ? 1 : 0, oRecord.readTime ? &modified : nullptr))
        return CopyOutcome::Failed;
    oRecord.bytes = static_cast<std::uint64_t>(info.st_size);
    oRecord.modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(modified.tv_sec) + std::chrono::nanoseconds(modified.tv_nsec)));
    return CopyOutcome::Copied;
}

} // namespace tree

namespace
{

} // namespace

Condition ConditionOfErrno(int error)
{
    switch (error)
    {
    case ENOENT:
        return Condition::NotFound;
    case EEXIST:
    case ENOTEMPTY:
        return Condition::AlreadyExists;
    case ELOOP:
        return Condition::IsLink;
    case EISDIR:
        return Condition::IsFolder;
    case ENOTDIR:
        return Condition::NotFolder;
    case ENXIO: // a pipe nobody reads, a device without its driver
        return Condition::NotRegularFile;
    case EACCES:
    case EPERM:
        return Condition::AccessDenied;
    case ENOSPC:
        return Condition::NoSpace;
    case EDQUOT:
        return Condition::QuotaExceeded;
    case EROFS:
        return Condition::ReadOnly;
    case ENAMETOOLONG:
        return Condition::TooLong;
    case EMFILE:
    case ENFILE:
        return Condition::TooManyOpen;
    case EFBIG:
        return Condition::TooLarge;
    case EBUSY:
    case ETXTBSY:
        return Condition::Busy;
    case EINTR:
        return Condition::Interrupted;
    case EIO:
        return Condition::DeviceError;
    default:
        return Condition::Other;
    }
}

std::string ErrnoDetail(int error)
{
    std::string detail = "errno " + std::to_string(error);
    const char* words =
        ConditionOfErrno(error) == Condition::Other ? ::strerrordesc_np(error) : nullptr;
    if (words != nullptr)
        detail += ": " + std::string(words);
    return detail;
}

std::string ConditionOf(int error)
{
    return ErrnoWhy(error).Text();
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
    return TempFolderOf(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "");
}

bool CheckPrivateFolder(const std::string& path, FolderRule rule, bool* oTaken)
{
    bool taken = false;
    Descriptor folder(OpenCheckedFolder(NativePath(path), rule, taken));
    if (oTaken != nullptr)
        *oTaken = taken;
    return folder.IsOpen();
}

bool HoldSupportRoot(const std::string& path, FolderRule rule, bool* oTaken)
{
    const std::string native = WithoutTrailingSlashes(NativePath(path));
    bool taken = false;
    Descriptor folder(OpenCheckedFolder(native, rule, taken));
    if (oTaken != nullptr)
        *oTaken = taken;
    struct stat info;
    if (!folder.IsOpen() || ::fstat(folder.Get(), &info) != 0)
        return false;
    HeldRoot& root = Root();
    const std::lock_guard<std::mutex> lock(root.guard);
    // The same folder at the same path keeps its descriptor: a path handed out through it
    // stays valid.
    if (root.fd >= 0 && root.path == native && root.device == info.st_dev &&
        root.inode == info.st_ino)
        return true;
    Hold(root, folder.Release(), info, native, rule);
    return true;
}

std::string PathThroughRoot(const std::string& path)
{
    const std::string native = WithoutTrailingSlashes(NativePath(path));
    HeldRoot& root = Root();
    const std::lock_guard<std::mutex> lock(root.guard);
    if (root.fd < 0 || native.compare(0, root.path.size(), root.path) != 0 ||
        (native.size() > root.path.size() && native[root.path.size()] != '/'))
        return std::string();
    return "/proc/self/fd/" + std::to_string(root.fd) + native.substr(root.path.size());
}

std::string PrivateFallbackFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info;
    if (runtime != nullptr && IsAbsoluteNative(runtime) && ::lstat(runtime, &info) == 0 &&
        S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700)
        return WithoutTrailingSlashes(runtime);
    std::string home;
    const char* variable = std::getenv("HOME");
    if (variable != nullptr && IsAbsoluteNative(variable))
        home = variable;
    else
    {
        const struct passwd* user = ::getpwuid(::geteuid());
        if (user != nullptr && user->pw_dir != nullptr && IsAbsoluteNative(user->pw_dir))
            home = user->pw_dir;
    }
    home = WithoutTrailingSlashes(home);
    return home.empty() || home == "/" ? std::string() : home + "/.cache";
}

bool CreateFolders(const std::string& path)
{
    const std::string native = NativePath(path);
    if (native.empty())
        return Fail("cannot create the folder", native, Condition::NotAbsolute);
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
        return Fail("cannot write", native, Condition::NotAbsolute);
    Descriptor folder(OpenFolderPath(parent, true));
    if (!folder.IsOpen())
        return false;

    // Only a regular file is replaced: a link or a pipe planted at the name is refused.
    struct stat existing;
    const bool exists = ::fstatat(folder.Get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return FailErrno("cannot write", native, errno);
    if (exists && !ReplaceCondition(existing).Empty())
        return Fail("cannot write", native, ReplaceCondition(existing));

    std::string text;
    for (const std::string& line : lines)
    {
        text += line;
        text += LineEnd();
    }
    SweepTemporaries(folder.Get());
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
    if (written && Sys(kRenameat, ::renameat)(folder.Get(), temporary.c_str(), folder.Get(),
                                              name.c_str()) != 0)
    {
        written = false;
        error = errno;
    }
    if (written)
        return true;
    ::unlinkat(folder.Get(), temporary.c_str(), 0);
    return FailErrno("cannot write", native, error);
}

namespace
{

// The files a batch writes with ">": written under a temporary name, renamed into place when
// the batch closes them.
struct PendingOutput
{
    int folder;
    std::string temporary;
    std::string name;
    std::string shown;
};

std::mutex& PendingGuard()
{
    static std::mutex* const guard = new std::mutex;
    return *guard;
}

std::map<int, PendingOutput>& Pending()
{
    static auto* const pending = new std::map<int, PendingOutput>;
    return *pending;
}

bool IsNullDevice(const struct stat& info)
{
    return S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3);
}

} // namespace

int OpenOutputFile(const std::string& nativePath, bool append)
{
    std::string parent;
    std::string name;
    if (!SplitPath(nativePath, parent, name))
    {
        Fail("cannot write", nativePath, Condition::NotAbsolute);
        errno = EINVAL;
        return -1;
    }
    Descriptor folder(OpenFolderPath(parent, false));
    if (!folder.IsOpen())
        return -1;
    struct stat existing;
    const bool exists = ::fstatat(folder.Get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!append && !(exists && IsNullDevice(existing)))
    {
        // A replaced file appears whole or not at all: the new text goes to a temporary file
        // of the folder, renamed over the name when the batch closes it.
        if (exists && !ReplaceCondition(existing).Empty())
        {
            Fail("cannot write", nativePath, ReplaceCondition(existing));
            errno = EINVAL;
            return -1;
        }
        SweepTemporaries(folder.Get());
        std::string temporary;
        const int fd = CreateTemporary(folder.Get(), temporary);
        const int status = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        {
            const int error = errno;
            if (fd >= 0)
            {
                ::close(fd);
                ::unlinkat(folder.Get(), temporary.c_str(), 0);
            }
            FailErrno("cannot write", nativePath, error);
            errno = error;
            return -1;
        }
        const std::lock_guard<std::mutex> lock(PendingGuard());
        Pending()[fd] = PendingOutput{folder.Release(), temporary, name, nativePath};
        return fd;
    }
    const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0);
    // A new file is created exclusively; an existing one is checked once open.
    int fd = OpenAt(folder.Get(), name.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST)
        fd = OpenAt(folder.Get(), name.c_str(), flags);
    int error = errno;
    Why condition;
    if (fd < 0)
        condition = OpenCondition(folder.Get(), name.c_str(), error);
    struct stat info;
    if (fd < 0)
        info.st_mode = 0; // the condition says why
    else if (::fstat(fd, &info) != 0)
        condition = ErrnoWhy(error = errno);
    else if (!S_ISREG(info.st_mode) && !IsNullDevice(info))
    {
        // The null device is the one other entry a batch may write to ("> NUL").
        condition = KindCondition(info.st_mode);
        error = EINVAL;
    }
    else if (S_ISREG(info.st_mode) && info.st_uid != ::geteuid())
    {
        condition = OtherUser(info.st_uid);
        error = EACCES;
    }
    else
    {
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
            condition = ErrnoWhy(error = errno);
    }
    if (condition.Empty())
        return fd;
    if (fd >= 0)
        ::close(fd);
    Fail("cannot write", nativePath, condition);
    errno = error;
    return -1;
}

bool CloseOutputFile(int fd)
{
    PendingOutput pending{-1, {}, {}, {}};
    {
        const std::lock_guard<std::mutex> lock(PendingGuard());
        const auto found = Pending().find(fd);
        if (found != Pending().end())
        {
            pending = found->second;
            Pending().erase(found);
        }
    }
    bool closed = ::close(fd) == 0;
    int error = errno;
    if (pending.folder < 0)
        return closed;
    if (closed && Sys(kRenameat, ::renameat)(pending.folder, pending.temporary.c_str(),
                                             pending.folder, pending.name.c_str()) != 0)
    {
        closed = false;
        error = errno;
    }
    if (!closed)
    {
        ::unlinkat(pending.folder, pending.temporary.c_str(), 0);
        FailErrno("cannot write", pending.shown, error);
    }
    ::close(pending.folder);
    return closed;
}

int OpenInputFile(const std::string& nativePath, const std::string& action)
{
    std::string parent;
    std::string name;
    if (!SplitPath(nativePath, parent, name))
    {
        Fail(action, nativePath, Condition::NotAbsolute);
        errno = EINVAL;
        return -1;
    }
    Descriptor folder(OpenFolderPath(parent, false));
    if (!folder.IsOpen())
    {
        const int error = errno;
        if (error == ENOENT)
            ClearLastFailure();
        errno = error;
        return -1;
    }
    Descriptor file(
        OpenAt(folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen())
    {
        const int error = errno;
        if (error != ENOENT)
            Fail(action, nativePath, OpenCondition(folder.Get(), name.c_str(), error));
        errno = error;
        return -1;
    }
    struct stat info;
    Why condition;
    if (::fstat(file.Get(), &info) != 0)
        condition = ErrnoWhy(errno);
    else if (!S_ISREG(info.st_mode))
        condition = KindCondition(info.st_mode);
    else if (info.st_uid != 0 && info.st_uid != ::geteuid())
        condition = OtherUser(info.st_uid);
    else
    {
        const int status = ::fcntl(file.Get(), F_GETFL);
        if (status < 0 || ::fcntl(file.Get(), F_SETFL, status & ~O_NONBLOCK) != 0)
            condition = ErrnoWhy(errno);
    }
    if (!condition.Empty())
    {
        Fail(action, nativePath, condition);
        errno = EINVAL;
        return -1;
    }
    return file.Release();
}

bool CopyOneFile(const std::string& source, const std::string& target, const CopyReport& report)
{
    const std::string from = NativePath(AbsolutePath(source));
    const std::string to = NativePath(target);
    std::string parent;
    std::string name;
    std::string sourceParent;
    std::string sourceName;
    bool copied = false;
    if (!SplitPath(to, parent, name) || to.back() == '/')
        Fail("cannot copy to", to, Condition::NotAbsolute);
    else if (!SplitPath(from, sourceParent, sourceName))
        Fail("cannot read", from, Condition::NotAbsolute);
    else
    {
        // The source's folders are reached as a write's are (a link on the way followed only
        // when the user or the system made it), the source itself without following a link
        // of another user's. Opened without blocking: a pipe would wait for a writer.
        Descriptor folder(OpenFolderPath(sourceParent, false));
        Descriptor in;
        if (folder.IsOpen())
        {
            in.Reset(OpenAt(folder.Get(), sourceName.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!in.IsOpen() && errno == ELOOP)
            {
                if (TrustedLink(folder.Get(), sourceName.c_str()))
                    in.Reset(OpenAt(folder.Get(), sourceName.c_str(),
                                    O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                else
                    errno = EPERM;
            }
        }
        struct stat info;
        if (!folder.IsOpen())
            ; // the failure is recorded
        else if (!in.IsOpen() && errno == EPERM)
            Fail("cannot read", from, Why(Condition::OtherOwner, "a symbolic link"));
        else if (!in.IsOpen() || ::fstat(in.Get(), &info) != 0)
            FailErrno("cannot read", from, errno);
        else if (!S_ISREG(info.st_mode))
            Fail("cannot read", from, KindCondition(info.st_mode));
        else
        {
            Descriptor targetFolder(OpenFolderPath(parent, true));
            copied = targetFolder.IsOpen() &&
                     CopyIntoFolder(in.Get(), info, targetFolder.Get(), name.c_str(), to);
        }
    }
    if (!copied && report)
        report(true, LastFailure());
    return copied;
}

namespace
{

// RenameNoReplace on native paths: -1 with errno set on failure.
int RenameNative(const std::string& from, const std::string& to)
{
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

} // namespace

int RenameNoReplace(const std::string& oldPath, const std::string& newPath)
{
    const std::string from = NativePath(oldPath);
    const std::string to = NativePath(newPath);
    if (RenameNative(from, to) == 0)
        return 0;
    const int error = errno;
    FailErrno("cannot rename " + from + " to", to, error);
    errno = error;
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
    return _handle != nullptr || FailErrno("cannot list the folder", NativePath(folder), errno);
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
        return FailErrno("cannot read the free space of", NativePath(path), errno);
    const unsigned long long bytes = static_cast<unsigned long long>(info.f_bavail) *
                                     static_cast<unsigned long long>(info.f_frsize);
    oMegabytes = static_cast<long long>(bytes / (1024ULL * 1024ULL));
    return true;
}

} // namespace dtn::os

// Whole-file writes on POSIX: files written under a temporary name and renamed into place,
// the output files of batches, the input files, listings and renames. OS calls only; shared
// logic lives beside the header.
#include "OSFiles.h"
#include "PosixFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/sysmacros.h>

namespace dtn::os
{

using namespace posix;

namespace posix
{

// Writes all bytes, retrying partial writes and interrupted calls.
namespace
{

// Hands the bytes to `write(data, size, done)` until it has taken them all: a partial write is
// continued, an interrupted one retried.
template <typename Write> bool WriteEvery(const char* data, size_t size, Write write)
{
    for (size_t done = 0; done < size;)
    {
        const ssize_t written = write(data + done, size - done, done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            // Nothing written and no error: the device takes no more (never loop on it).
            if (written == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

} // namespace

bool WriteAll(int fd, const char* data, size_t size)
{
    return WriteEvery(data, size,
                      [fd](const char* from, size_t left, size_t)
                      { return sys::write(fd, from, left); });
}

bool WriteAllAt(int fd, const char* data, size_t size, off_t offset)
{
    return WriteEvery(data, size,
                      [fd, offset](const char* from, size_t left, size_t done)
                      { return sys::pwrite(fd, from, left, offset + static_cast<off_t>(done)); });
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

} // namespace posix

bool CreateFolders(const std::string& path)
{
    const std::string native = NativePath(path);
    if (native.empty())
        return Fail("cannot create the folder", native, Condition::NotAbsolute);
    Descriptor folder(OpenFolderPath(native, true));
    return folder.IsOpen();
}

namespace
{

// The kind of entry at the path, reached by the walk as every path is: a link on the way, or at
// the name, followed only when the rule of links trusts it. False, recorded, when the walk
// refused or found nothing.
bool EntryAt(const std::string& path, mode_t& oKind)
{
    WalkRule rule;
    rule.lastLink = true;
    Descriptor entry(OpenPath(NativePath(AbsolutePath(path)), O_PATH, rule, "cannot find"));
    struct stat info;
    if (!entry.IsOpen() || sys::fstat(entry.Get(), &info) != 0)
        return false;
    oKind = info.st_mode & S_IFMT;
    return true;
}

} // namespace

bool FolderExists(const std::string& path)
{
    mode_t kind = 0;
    return !path.empty() && EntryAt(path, kind) && kind == S_IFDIR;
}

bool FileExists(const std::string& path)
{
    mode_t kind = 0;
    return !path.empty() && EntryAt(path, kind) && kind == S_IFREG;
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
    const bool exists =
        sys::fstatat(folder.Get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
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
    if (written && sys::renameat(folder.Get(), temporary.c_str(), folder.Get(), name.c_str()) != 0)
    {
        written = false;
        error = errno;
    }
    if (written)
        return true;
    sys::unlinkat(folder.Get(), temporary.c_str(), 0);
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
    const bool exists =
        sys::fstatat(folder.Get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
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
        const int status = fd < 0 ? -1 : sys::fcntl(fd, F_GETFL);
        if (status < 0 || sys::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        {
            const int error = errno;
            if (fd >= 0)
            {
                ::close(fd);
                sys::unlinkat(folder.Get(), temporary.c_str(), 0);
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
    else if (sys::fstat(fd, &info) != 0)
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
    else if (S_ISREG(info.st_mode) && info.st_nlink != 1)
    {
        // Appended to through another name, the lines would land in another file.
        condition = Why(Condition::OtherLinks, std::to_string(info.st_nlink) + " names");
        error = EMLINK;
    }
    else
    {
        const int status = sys::fcntl(fd, F_GETFL);
        if (status < 0 || sys::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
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
    if (closed && sys::renameat(pending.folder, pending.temporary.c_str(), pending.folder,
                                pending.name.c_str()) != 0)
    {
        closed = false;
        error = errno;
    }
    if (!closed)
    {
        sys::unlinkat(pending.folder, pending.temporary.c_str(), 0);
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
        // A missing folder is a missing file, as the caller sees it.
        const int error = errno;
        if (error == ENOENT)
            Fail(action, nativePath, ErrnoWhy(error));
        errno = error;
        return -1;
    }
    Descriptor file(
        OpenAt(folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen())
    {
        const int error = errno;
        Fail(action, nativePath, OpenCondition(folder.Get(), name.c_str(), error));
        errno = error;
        return -1;
    }
    struct stat info;
    Why condition;
    if (sys::fstat(file.Get(), &info) != 0)
        condition = ErrnoWhy(errno);
    else if (!S_ISREG(info.st_mode))
        condition = KindCondition(info.st_mode);
    else if (info.st_uid != 0 && info.st_uid != ::geteuid())
        condition = OtherUser(info.st_uid);
    else
    {
        const int status = sys::fcntl(file.Get(), F_GETFL);
        if (status < 0 || sys::fcntl(file.Get(), F_SETFL, status & ~O_NONBLOCK) != 0)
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

namespace
{

// RenameNoReplace between two held folders: -1 with errno set on failure.
int RenameBetween(int fromFolder, const std::string& fromName, int toFolder,
                  const std::string& toName)
{
    struct stat entry;
    if (sys::fstatat(fromFolder, fromName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    struct stat fromHolder;
    struct stat toHolder;
    if (sys::fstat(fromFolder, &fromHolder) != 0 || sys::fstat(toFolder, &toHolder) != 0)
        return -1;
    if (SameEntry(fromHolder, toHolder) && fromName == toName)
        return 0; // nothing to do, but only for an entry that exists, as rename would have it
    if (sys::renameat2(fromFolder, fromName.c_str(), toFolder, toName.c_str(), RENAME_NOREPLACE) ==
        0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // Without RENAME_NOREPLACE: a file (or link, pipe...) gets its new name as a hard link
    // first, which fails when the name is taken, and then loses the old one. Folders cannot be
    // hard-linked: for them the check and the rename are two steps.
    if (S_ISDIR(entry.st_mode))
    {
        struct stat existing;
        if (sys::fstatat(toFolder, toName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        {
            errno = EEXIST;
            return -1;
        }
        if (errno != ENOENT)
            return -1;
        return sys::renameat(fromFolder, fromName.c_str(), toFolder, toName.c_str()) == 0 ? 0 : -1;
    }
    if (sys::linkat(fromFolder, fromName.c_str(), toFolder, toName.c_str(), 0) != 0)
        return -1;
    if (sys::unlinkat(fromFolder, fromName.c_str(), 0) != 0)
    {
        const int error = errno;
        sys::unlinkat(toFolder, toName.c_str(), 0);
        errno = error;
        return -1;
    }
    return 0;
}

} // namespace

bool RenameNoReplace(const std::string& oldPath, const std::string& newPath)
{
    const std::string from = NativePath(oldPath);
    const std::string to = NativePath(newPath);
    const std::string action = "cannot rename " + from + " to";
    std::string fromParent, fromName, toParent, toName;
    if (!SplitPath(from, fromParent, fromName) || !SplitPath(to, toParent, toName))
        return Fail(action, to, Condition::NotAbsolute);
    // Both folders reached by the walk, a link on the way of either followed only when the rule
    // of links trusts it; the entries are then named in the folders so held, so that a folder
    // swapped on the way after the walk cannot move the rename elsewhere. The last names are
    // entries of their own: a link there is renamed, never followed.
    WalkRule rule;
    rule.lastLink = true;
    Descriptor fromFolder(OpenPath(fromParent, kFolderFlags, rule, "cannot rename"));
    if (!fromFolder.IsOpen())
        return false;
    Descriptor toFolder(OpenPath(toParent, kFolderFlags, rule, action));
    if (!toFolder.IsOpen())
        return false;
    if (RenameBetween(fromFolder.Get(), fromName, toFolder.Get(), toName) == 0)
        return true;
    const int error = errno;
    return FailErrno(action, to, error);
}

FolderListing::~FolderListing()
{
    Close();
}

bool FolderListing::Open(const std::string& folder)
{
    Close();
    // Reached by the walk, as every path is; the listing reads the folder so opened.
    const std::string native = NativePath(AbsolutePath(folder));
    WalkRule rule;
    rule.lastLink = true;
    const int fd = OpenPath(native, O_RDONLY | O_DIRECTORY, rule, "cannot list the folder");
    if (fd < 0)
        return false;
    _handle = sys::fdopendir(fd);
    if (_handle != nullptr)
        return true;
    const int error = errno;
    ::close(fd);
    return FailErrno("cannot list the folder", native, error);
}

bool FolderListing::Next(std::string& oName)
{
    if (_handle == nullptr)
        return false;
    for (;;)
    {
        errno = 0;
        const struct dirent* entry = sys::readdir(static_cast<DIR*>(_handle));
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

} // namespace dtn::os

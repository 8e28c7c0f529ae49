// A folder's entries on POSIX: OS calls only; shared logic lives beside the header.
// readdir on the folder opened by the one walk (Walk.cpp), no link followed at its name. The kind
// comes with the name (d_type); a file's size and time from the copies' records, else from one
// fstatat relative to the folder.
#include "OSFailures.h"
#include "OSFiles.h"
#include "OSFolderEntries.h"
#include "PosixFiles.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dtn::os
{

struct OpenFolder::Held
{
    posix::Descriptor fd;
    std::string shown; // its native path as opened, then the names below it
    bool ownOnly;      // beneath the held support root: every folder below must be the user's
};

OpenFolder OpenFolder::AtPath(const std::string& iPath)
{
    const std::string native = NativePath(AbsolutePath(iPath));
    posix::Descriptor fd(
        posix::OpenPath(native, posix::kFolderFlags, posix::WalkRule(), "cannot open the folder"));
    if (!fd.IsOpen())
        return OpenFolder();
    std::string rest;
    const posix::Descriptor root(posix::RootFor(posix::WithoutTrailingSlashes(native), rest));
    auto held = std::make_shared<Held>();
    held->fd.Reset(fd.Release());
    held->shown = native;
    held->ownOnly = root.IsOpen();
    return OpenFolder(std::move(held));
}

OpenFolder OpenFolder::Folder(const std::string& iName) const
{
    if (!_held)
        return OpenFolder();
    const std::string shown = _held->shown + "/" + iName;
    posix::Descriptor fd(posix::OpenAt(_held->fd.Get(), iName.c_str(), posix::kFolderFlags));
    if (!fd.IsOpen())
    {
        // A link at the name fails as not a folder (O_DIRECTORY comes first): what it is, told.
        const int error = errno;
        struct stat entry;
        posix::Fail("cannot open the folder", shown,
                    error == ENOTDIR && sys::fstatat(_held->fd.Get(), iName.c_str(), &entry,
                                                     AT_SYMLINK_NOFOLLOW) == 0
                        ? posix::KindCondition(entry.st_mode)
                        : posix::OpenCondition(_held->fd.Get(), iName.c_str(), error));
        return OpenFolder();
    }
    // Beneath the held root a folder is the user's, as the one walk opens it there.
    if (_held->ownOnly)
    {
        struct stat info;
        if (sys::fstat(fd.Get(), &info) != 0)
        {
            posix::FailErrno("cannot open the folder", shown, errno);
            return OpenFolder();
        }
        if (info.st_uid != ::geteuid())
        {
            posix::Fail("cannot open the folder", shown, posix::OtherUser(info.st_uid));
            return OpenFolder();
        }
    }
    auto held = std::make_shared<Held>();
    held->fd.Reset(fd.Release());
    held->shown = shown;
    held->ownOnly = _held->ownOnly;
    return OpenFolder(std::move(held));
}

bool OpenFolder::ReadFile(const std::string& iName, unsigned long long iOffset, std::size_t iLength,
                          std::vector<unsigned char>& oBytes) const
{
    oBytes.resize(iLength);
    const std::string action = "cannot read the file";
    if (!_held)
        return RecordFailure(action, iName, Condition::NotFound);
    const std::string shown = _held->shown + "/" + iName;
    // Without blocking: a pipe at the name is refused below, never waited on.
    posix::Descriptor fd(posix::OpenAt(_held->fd.Get(), iName.c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsOpen())
    {
        const int error = errno;
        return posix::Fail(action, shown,
                           posix::OpenCondition(_held->fd.Get(), iName.c_str(), error));
    }
    struct stat info;
    if (sys::fstat(fd.Get(), &info) != 0)
        return posix::FailErrno(action, shown, errno);
    if (!S_ISREG(info.st_mode))
        return posix::Fail(action, shown, posix::KindCondition(info.st_mode));
    for (std::size_t at = 0; at < iLength;)
    {
        const ssize_t got = sys::pread(fd.Get(), oBytes.data() + at, iLength - at,
                                       static_cast<off_t>(iOffset + at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return posix::FailErrno(action, shown, errno);
        if (got == 0)
            return posix::Fail(action, shown,
                               posix::Why(Condition::Other, "it ends before the bytes asked for"));
        at += static_cast<std::size_t>(got);
    }
    return true;
}

bool OpenFolder::List(std::vector<FolderEntry>& oEntries, const KnownFolder* iKnown) const
{
    oEntries.clear();
    if (!_held)
        return RecordFailure("cannot list the folder", "", Condition::NotFound);
    const std::string& native = _held->shown;
    // Read from the held folder itself: its path is not walked again.
    const int fd = posix::OpenAt(_held->fd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return posix::FailErrno("cannot list the folder", native, errno);
    DIR* const folder = sys::fdopendir(fd);
    if (folder == nullptr)
    {
        const int error = errno;
        ::close(fd);
        return RecordFailure("cannot list the folder", native, ConditionOfErrno(error),
                             ErrnoDetail(error));
    }
    while (const dirent* item = sys::readdir(folder))
    {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0)
            continue;
        FolderEntry entry;
        entry.name = item->d_name;
        if (item->d_type == DT_DIR || item->d_type == DT_LNK)
        {
            entry.isFolder = item->d_type == DT_DIR;
            oEntries.push_back(std::move(entry));
            continue;
        }
        const KnownFile* known = nullptr;
        if (item->d_type == DT_REG && iKnown != nullptr)
        {
            known = FindKnownFile(*iKnown, entry.name);
            if (known != nullptr && known->modified == std::chrono::system_clock::time_point())
                known = nullptr;
        }
        if (known != nullptr)
        {
            entry.isFile = true;
            entry.size = known->size;
            entry.modified = known->modified;
            entry.known = known;
            oEntries.push_back(std::move(entry));
            continue;
        }
        struct stat info;
        // An entry removed since it was listed is listed as neither a file nor a folder.
        if (sys::fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
        {
            entry.isFolder = S_ISDIR(info.st_mode);
            entry.isFile = S_ISREG(info.st_mode);
            if (entry.isFile)
            {
                entry.size = static_cast<unsigned long long>(info.st_size);
                entry.modified = std::chrono::system_clock::time_point(
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::seconds(info.st_mtim.tv_sec) +
                        std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
            }
        }
        oEntries.push_back(std::move(entry));
    }
    ::closedir(folder);
    return true;
}

} // namespace dtn::os

// New whole files on POSIX: OS calls only; shared logic lives beside the header.
// The folder is opened by the one walk (Walk.cpp); every later step is taken from its open
// descriptor (openat, linkat, renameat, fstatat), so that the folder checked is the one written
// into.
#include "OSFiles.h"
#include "OSWholeFiles.h"
#include "PosixFiles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dtn::os
{
namespace
{

// The start of every temporary name of the file layer: a writer killed mid-write leaves a name
// the next session's sweep knows (it reads the process id after it).
constexpr char kTemporaryPrefix[] = ".dtn-write-";

bool FailErrno(const std::string& action, const std::string& path, int error)
{
    return RecordFailure(action, path, ConditionOfErrno(error), ErrnoDetail(error));
}

// A random part for a hidden name, so that nobody can make the name in advance.
std::string RandomPart()
{
    unsigned char bytes[8] = {};
    std::size_t got = 0;
    while (got < sizeof bytes)
    {
        const ssize_t n = sys::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes)
    {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

// The file being written.
struct WholeFile
{
    int folder = -1; // the folder, O_PATH
    int fd = -1;     // the file, for writing
    std::string folderPath;
    std::string hidden; // its hidden name, when the file system has no unnamed files
    bool named = false;
};

// The file's own path in /proc, for linkat of an unnamed file.
std::string SelfPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Links the file under the name in its folder; false with errno set (EEXIST: the name is taken).
bool LinkAs(const WholeFile& file, const std::string& name)
{
    if (file.hidden.empty())
        return sys::linkat(AT_FDCWD, SelfPath(file.fd).c_str(), file.folder, name.c_str(),
                           AT_SYMLINK_FOLLOW) == 0;
    return sys::linkat(file.folder, file.hidden.c_str(), file.folder, name.c_str(), 0) == 0;
}

} // namespace

NewWholeFile::~NewWholeFile()
{
    WholeFile* const file = static_cast<WholeFile*>(_handle);
    if (file == nullptr)
        return;
    if (!file->hidden.empty())
        sys::unlinkat(file->folder, file->hidden.c_str(), 0);
    if (file->fd >= 0)
        ::close(file->fd);
    if (file->folder >= 0)
        ::close(file->folder);
    delete file;
}

bool NewWholeFile::Create(const std::string& folder, const std::string& hint)
{
    if (_handle != nullptr)
        return RecordFailure("cannot create a file in", folder, Condition::AlreadyExists);
    WholeFile* const file = new WholeFile;
    _handle = file;
    file->folderPath = NativePath(AbsolutePath(folder));
    // The folder reached by the one walk (strictly beneath the held support root), never a link
    // at its name, and only a folder of the user's.
    file->folder = posix::OpenFolderPath(file->folderPath, false);
    if (file->folder < 0)
        return false;
    struct stat info;
    if (sys::fstat(file->folder, &info) != 0)
        return FailErrno("cannot create a file in", file->folderPath, errno);
    if (info.st_uid != ::geteuid())
        return RecordFailure("cannot create a file in", file->folderPath, Condition::OtherOwner,
                             "uid " + std::to_string(info.st_uid));
    file->fd = sys::openat(file->folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (file->fd >= 0)
        return true;
    // No unnamed files here: a hidden name with a random part, made exclusively.
    const std::string hidden = std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-" +
                               RandomPart() + "-" + hint;
    file->fd = sys::openat(file->folder, hidden.c_str(),
                           O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file->fd < 0)
        return FailErrno("cannot create a file in", file->folderPath, errno);
    file->hidden = hidden;
    return true;
}

bool NewWholeFile::Write(const char* data, std::size_t size)
{
    WholeFile* const file = static_cast<WholeFile*>(_handle);
    if (file == nullptr || file->fd < 0)
        return RecordFailure("cannot write a file in", "", Condition::NotFound);
    while (size > 0)
    {
        const ssize_t written = sys::write(file->fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return FailErrno("cannot write a file in", file->folderPath,
                             written < 0 ? errno : ENOSPC);
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

long long NewWholeFile::Tell()
{
    WholeFile* const file = static_cast<WholeFile*>(_handle);
    if (file == nullptr || file->fd < 0)
        return -1;
    const off_t at = sys::lseek(file->fd, 0, SEEK_CUR);
    if (at < 0)
        FailErrno("cannot write a file in", file->folderPath, errno);
    return at;
}

bool NewWholeFile::Seek(long long offset, int whence)
{
    WholeFile* const file = static_cast<WholeFile*>(_handle);
    if (file == nullptr || file->fd < 0)
        return RecordFailure("cannot write a file in", "", Condition::NotFound);
    if (sys::lseek(file->fd, static_cast<off_t>(offset), whence) < 0)
        return FailErrno("cannot write a file in", file->folderPath, errno);
    return true;
}

bool NewWholeFile::Sync()
{
    WholeFile* const file = static_cast<WholeFile*>(_handle);
    if (file == nullptr || file->fd < 0)
        return RecordFailure("cannot write a file in", "", Condition::NotFound);
    if (sys::fsync(file->fd) != 0)
        return FailErrno("cannot write to disk a file in", file->folderPath, errno);
    return true;
}

bool NewWholeFile::Publish(const std::string& name)
{
    WholeFile* const file = static_cast<WholeFile*>(_handle);
    if (file == nullptr || file->fd < 0)
        return RecordFailure("cannot name", name, Condition::NotFound);
    const std::string path = file->folderPath + "/" + name;
    if (!LinkAs(*file, name))
        return FailErrno("cannot name", path, errno);
    file->named = true;
    return true;
}

bool NewWholeFile::Replace(const std::string& name)
{
    WholeFile* const file = static_cast<WholeFile*>(_handle);
    if (file == nullptr || file->fd < 0)
        return RecordFailure("cannot write", name, Condition::NotFound);
    const std::string path = file->folderPath + "/" + name;
    struct stat existing;
    if (sys::fstatat(file->folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
    {
        if (S_ISLNK(existing.st_mode))
            return RecordFailure("cannot write", path, Condition::IsLink);
        if (S_ISDIR(existing.st_mode))
            return RecordFailure("cannot write", path, Condition::IsFolder);
        if (!S_ISREG(existing.st_mode))
            return RecordFailure("cannot write", path, Condition::NotRegularFile);
        if (existing.st_uid != ::geteuid())
            return RecordFailure("cannot write", path, Condition::OtherOwner,
                                 "uid " + std::to_string(existing.st_uid));
    }
    // An unnamed file first takes a hidden name of its own, then is renamed over the old file:
    // rename replaces at once.
    if (file->hidden.empty())
    {
        for (int attempt = 0; attempt < 10 && file->hidden.empty(); ++attempt)
        {
            const std::string hidden = std::string(kTemporaryPrefix) + std::to_string(::getpid()) +
                                       "-" + RandomPart() + "-" + name;
            if (LinkAs(*file, hidden))
                file->hidden = hidden;
            else if (errno != EEXIST)
                return FailErrno("cannot write", path, errno);
        }
        if (file->hidden.empty())
            return RecordFailure("cannot write", path, Condition::AlreadyExists);
    }
    if (sys::renameat(file->folder, file->hidden.c_str(), file->folder, name.c_str()) != 0)
        return FailErrno("cannot write", path, errno);
    file->hidden.clear();
    file->named = true;
    return true;
}

} // namespace dtn::os

// Path rules and file streams on POSIX: OS calls only; shared logic lives beside the header.
#include "OSFiles.h"
#include "OSPaths.h"
#include "PosixFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dtn::os
{

using namespace posix;

PathStyle NativePathStyle()
{
    return PathStyle::Posix;
}

bool IsAbsoluteNative(const std::string& nativePath)
{
    return IsAbsoluteIn(nativePath, PathStyle::Posix);
}

bool IsAbsolutePath(const std::string& path)
{
    return IsAbsoluteNative(NativePath(path));
}

std::string ParentFolder(const std::string& path)
{
    return ParentIn(NativePath(path), PathStyle::Posix);
}

namespace
{

// Records the failure at the path in its native form. False.
bool Refuse(const std::string& action, const std::string& path, Condition condition,
            const std::string& detail = std::string())
{
    return RecordFailure(action, NativePath(path), condition, detail);
}

bool RefuseErrno(const std::string& action, const std::string& path, int error)
{
    return Refuse(action, path, ConditionOfErrno(error), ErrnoDetail(error));
}

// Whether the open file is a regular file of an owner it may have, else the reason.
bool IsRegularFileOf(int fd, bool rootToo, const std::string& action, const std::string& path)
{
    struct stat info;
    if (sys::fstat(fd, &info) != 0)
        return RefuseErrno(action, path, errno);
    if (!S_ISREG(info.st_mode))
        return Refuse(action, path,
                      S_ISDIR(info.st_mode) ? Condition::IsFolder : Condition::NotRegularFile,
                      std::string());
    if (info.st_uid != ::geteuid() && !(rootToo && info.st_uid == 0))
        return Refuse(action, path, Condition::OtherOwner);
    return true;
}

// Reads the open file to its end, of at most maxBytes; the descriptor is closed.
bool ReadAll(int fd, const std::string& path, size_t maxBytes, std::string& oText)
{
    std::string text;
    char buffer[65536];
    int readError = 0;
    while (text.size() <= maxBytes)
    {
        const ssize_t got = sys::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            readError = errno;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    if (readError != 0)
        return RefuseErrno("cannot read", path, readError);
    if (text.size() > maxBytes)
        return Refuse("cannot read", path, Condition::TooLarge,
                      "more than " + std::to_string(maxBytes) + " bytes");
    oText.swap(text);
    return true;
}

} // namespace

namespace
{

// Opens the file at the path by the walk (PosixFiles.h), which records a refusal.
int OpenByWalk(const std::string& path, int flags, const WalkRule& rule, const std::string& action)
{
    return OpenPath(NativePath(AbsolutePath(path)), flags | O_NOCTTY, rule, action);
}

} // namespace

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& oText)
{
    // Reached as every path is: a link on the way, or at its name, followed only when the rule
    // of links trusts it. Opened without blocking: a FIFO would wait for a writer. It is
    // refused below.
    WalkRule rule;
    rule.lastLink = true;
    const int fd = OpenByWalk(path, O_RDONLY | O_NONBLOCK, rule, "cannot read");
    if (fd < 0)
        return false;
    struct stat info;
    if (sys::fstat(fd, &info) != 0)
    {
        const int error = errno;
        ::close(fd);
        return RefuseErrno("cannot read", path, error);
    }
    if (!S_ISREG(info.st_mode))
    {
        ::close(fd);
        return Refuse("cannot read", path,
                      S_ISDIR(info.st_mode) ? Condition::IsFolder : Condition::NotRegularFile);
    }
    return ReadAll(fd, path, maxBytes, oText);
}

bool ReadOwnRegularFile(const std::string& path, size_t maxBytes, std::string& oText)
{
    WalkRule rule;
    rule.lastLink = false;
    const int fd = OpenByWalk(path, O_RDONLY | O_NONBLOCK, rule, "cannot read");
    if (fd < 0)
        return false;
    if (!IsRegularFileOf(fd, true, "cannot read", path))
    {
        ::close(fd);
        return false;
    }
    return ReadAll(fd, path, maxBytes, oText);
}

std::FILE* OpenFileForAppend(const std::string& path)
{
    const std::string action = "cannot append to";
    if (path.empty())
    {
        Refuse(action, path, Condition::NotFound);
        return nullptr;
    }
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) rather than wait for one; with
    // a reader it is refused by its kind below. A regular file ignores the flag. A file with
    // other hard links is refused: the lines would land in a file of another name.
    WalkRule rule;
    rule.lastLink = false;
    rule.single = true;
    const int fd = OpenByWalk(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, rule, action);
    if (fd < 0)
        return nullptr;
    std::FILE* file = nullptr;
    if (IsRegularFileOf(fd, false, action, path))
    {
        file = sys::fdopen(fd, "ab");
        if (file == nullptr)
            RefuseErrno(action, path, errno);
    }
    if (file == nullptr)
        ::close(fd);
    return file;
}

} // namespace dtn::os

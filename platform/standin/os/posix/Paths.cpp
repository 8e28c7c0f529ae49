// Path rules and file streams on POSIX: OS calls only; shared logic lives beside the header.
#include "OSFiles.h"
#include "OSPaths.h"
#include "PosixFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dtn::os
{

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

// The reason an open failed: a link at the name (O_NOFOLLOW) and a FIFO without a reader
// (O_NONBLOCK for writing) in words.
std::string OpenFailure(int error)
{
    if (error == ELOOP)
        return "it is a symbolic link";
    if (error == ENXIO)
        return "it is not a regular file";
    return std::strerror(error);
}

// Whether the open file is a regular file of an owner it may have, else the reason.
bool IsRegularFileOf(int fd, bool rootToo, std::string& oReason)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
    {
        oReason = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode))
    {
        oReason = S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file";
        return false;
    }
    if (info.st_uid != ::geteuid() && !(rootToo && info.st_uid == 0))
    {
        oReason = "it belongs to another user";
        return false;
    }
    return true;
}

// Reads the open file to its end, of at most maxBytes; the descriptor is closed.
bool ReadAll(int fd, size_t maxBytes, std::string& oText, std::string& oReason)
{
    std::string text;
    char buffer[65536];
    int readError = 0;
    while (text.size() <= maxBytes)
    {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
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
    {
        oReason = std::strerror(readError);
        return false;
    }
    if (text.size() > maxBytes)
    {
        oReason = "it is larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    oText.swap(text);
    return true;
}

} // namespace

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& oText,
                     std::string& oReason)
{
    // Opened without blocking: a FIFO would wait for a writer. It is refused below.
    const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        oReason = std::strerror(errno);
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        const bool folder = S_ISDIR(info.st_mode);
        ::close(fd);
        oReason = folder ? "it is a folder" : "it is not a regular file";
        return false;
    }
    return ReadAll(fd, maxBytes, oText, oReason);
}

bool ReadOwnRegularFile(const std::string& path, size_t maxBytes, std::string& oText,
                        std::string& oReason)
{
    const int fd =
        ::open(NativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        oReason = OpenFailure(errno);
        return false;
    }
    if (!IsRegularFileOf(fd, true, oReason))
    {
        ::close(fd);
        return false;
    }
    return ReadAll(fd, maxBytes, oText, oReason);
}

std::FILE* OpenFileForAppend(const std::string& path, std::string& oReason)
{
    if (path.empty())
    {
        oReason = std::strerror(ENOENT);
        return nullptr;
    }
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) rather than wait for one; with
    // a reader it is refused by its kind below. A regular file ignores the flag.
    const int fd = ::open(
        NativePath(path).c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
    {
        oReason = OpenFailure(errno);
        return nullptr;
    }
    std::FILE* file = nullptr;
    if (IsRegularFileOf(fd, false, oReason))
    {
        file = ::fdopen(fd, "ab");
        if (file == nullptr)
            oReason = std::strerror(errno);
    }
    if (file == nullptr)
        ::close(fd);
    return file;
}

} // namespace dtn::os

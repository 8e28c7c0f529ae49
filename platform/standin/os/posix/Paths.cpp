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

std::FILE* OpenFileForAppend(const std::string& path)
{
    return path.empty() ? nullptr : std::fopen(NativePath(path).c_str(), "ab");
}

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

} // namespace dtn::os

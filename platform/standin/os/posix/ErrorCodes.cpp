// The conditions of errno values, and the failure records of the file facilities: POSIX code
// only; the twin of win32/ErrorCodes.cpp.
#include "OSFailures.h"
#include "PosixFiles.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace dtn::os
{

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
    return posix::ErrnoWhy(error).Text();
}

namespace posix
{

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
        sys::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) == 0)
        return KindCondition(entry.st_mode);
    return ErrnoWhy(error);
}

Why OtherUser(uid_t uid)
{
    return Why(Condition::OtherOwner, "uid " + std::to_string(uid));
}

} // namespace posix

} // namespace dtn::os

// The failure records of the POSIX facilities: the words of an errno value, what an entry is,
// and the records the files share. POSIX code only.
#include "ErrnoCodes.h"
#include "OSFailures.h"
#include "PosixFiles.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace dtn::os
{

// The codes of the table that is built on every system are the system's.
static_assert(posix::codes::kPerm == EPERM && posix::codes::kNoEntry == ENOENT &&
              posix::codes::kNoProcess == ESRCH && posix::codes::kInterrupted == EINTR &&
              posix::codes::kIo == EIO && posix::codes::kNoDevice == ENXIO &&
              posix::codes::kNoExec == ENOEXEC && posix::codes::kNoMemory == ENOMEM &&
              posix::codes::kAccess == EACCES && posix::codes::kBusy == EBUSY &&
              posix::codes::kExists == EEXIST && posix::codes::kNotDir == ENOTDIR &&
              posix::codes::kIsDir == EISDIR && posix::codes::kFileTable == ENFILE &&
              posix::codes::kTooManyOpen == EMFILE && posix::codes::kTextBusy == ETXTBSY &&
              posix::codes::kFileTooBig == EFBIG && posix::codes::kNoSpace == ENOSPC &&
              posix::codes::kReadOnly == EROFS && posix::codes::kNameTooLong == ENAMETOOLONG &&
              posix::codes::kNotEmpty == ENOTEMPTY && posix::codes::kLoop == ELOOP &&
              posix::codes::kOverflow == EOVERFLOW && posix::codes::kMessageSize == EMSGSIZE &&
              posix::codes::kNoBuffers == ENOBUFS && posix::codes::kRefused == ECONNREFUSED &&
              posix::codes::kQuota == EDQUOT);

std::string ErrnoDetail(int error)
{
    std::string detail = "errno " + std::to_string(error);
    const char* words =
        ConditionOfErrno(error) == Condition::Other ? ::strerrordesc_np(error) : nullptr;
    if (words != nullptr)
        detail += ": " + std::string(words);
    return detail;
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

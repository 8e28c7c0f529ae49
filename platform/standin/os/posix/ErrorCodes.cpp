// The conditions of errno values. No POSIX header and no POSIX call: the table is built, and
// checked, on every system. FailureRecords.cpp checks the codes against <cerrno>; the twin of
// win32/ErrorCodes.cpp.
#include "ErrnoCodes.h"
#include "OSFailures.h"

namespace dtn::os
{

Condition ConditionOfErrno(int error)
{
    using namespace posix::codes;
    switch (error)
    {
    case kNoEntry:
        return Condition::NotFound;
    case kExists:
    case kNotEmpty:
        return Condition::AlreadyExists;
    case kLoop:
        return Condition::IsLink;
    case kIsDir:
        return Condition::IsFolder;
    case kNotDir:
        return Condition::NotFolder;
    case kNoDevice: // a pipe nobody reads, a device without its driver
        return Condition::NotRegularFile;
    case kAccess:
    case kPerm:
        return Condition::AccessDenied;
    case kNoSpace:
        return Condition::NoSpace;
    case kQuota:
        return Condition::QuotaExceeded;
    case kReadOnly:
        return Condition::ReadOnly;
    case kNameTooLong:
        return Condition::TooLong;
    case kTooManyOpen:
    case kFileTable:
        return Condition::TooManyOpen;
    case kFileTooBig:
    case kOverflow:
    case kMessageSize:
        return Condition::TooLarge;
    case kBusy:
    case kTextBusy:
        return Condition::Busy;
    case kInterrupted:
        return Condition::Interrupted;
    case kIo:
        return Condition::DeviceError;
    case kNoExec:
        return Condition::NotExecutable;
    case kRefused: // nothing accepts at the address: a socket nobody reads
        return Condition::NoReader;
    case kNoProcess:
        return Condition::NoProcess;
    case kNoMemory:
    case kNoBuffers:
        return Condition::NoMemory;
    default:
        return Condition::Other;
    }
}

} // namespace dtn::os

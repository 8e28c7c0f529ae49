// The conditions of Windows error codes. No Windows header and no Windows call: the table is
// built, and checked, on every system. Win32.cpp checks the codes against the SDK's names.
#include "ErrorCodes.h"
#include "OSFailures.h"

namespace dtn::os
{

Condition ConditionOfWindowsError(unsigned long error)
{
    using namespace win32::codes;
    switch (error)
    {
    case kFileNotFound:
    case kPathNotFound:
    case kBadNetPath:
        return Condition::NotFound;
    case kFileExists:
    case kAlreadyExists:
        return Condition::AlreadyExists;
    case kCantResolveFilename:
        return Condition::IsLink;
    case kDirectory:
        return Condition::NotFolder;
    case kAccessDenied:
    case kPrivilegeNotHeld:
        return Condition::AccessDenied;
    case kSharingViolation:
    case kLockViolation:
    case kBusy:
    case kPipeBusy:
        return Condition::Busy;
    case kDiskFull:
    case kHandleDiskFull:
        return Condition::NoSpace;
    case kDiskQuotaExceeded:
        return Condition::QuotaExceeded;
    case kWriteProtect:
        return Condition::ReadOnly;
    case kFilenameExcedRange:
        return Condition::TooLong;
    case kTooManyOpenFiles:
        return Condition::TooManyOpen;
    case kOperationAborted:
        return Condition::Interrupted;
    case kCrc:
    case kIoDevice:
        return Condition::DeviceError;
    case kBadExeFormat:
        return Condition::NotExecutable;
    case kNotEnoughMemory:
    case kOutOfMemory:
        return Condition::NoMemory;
    case kInvalidName:
        return Condition::BadName;
    default:
        return Condition::Other;
    }
}

} // namespace dtn::os

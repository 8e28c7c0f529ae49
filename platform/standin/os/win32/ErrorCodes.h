// The Windows error codes the OS layer tells apart, by value, for a table that is built on every
// system (ErrorCodes.cpp). Win32.cpp checks each value against the SDK's name.
#pragma once

namespace dtn::os::win32::codes
{

constexpr unsigned long kFileNotFound = 2;           // ERROR_FILE_NOT_FOUND
constexpr unsigned long kPathNotFound = 3;           // ERROR_PATH_NOT_FOUND
constexpr unsigned long kTooManyOpenFiles = 4;       // ERROR_TOO_MANY_OPEN_FILES
constexpr unsigned long kAccessDenied = 5;           // ERROR_ACCESS_DENIED
constexpr unsigned long kNotEnoughMemory = 8;        // ERROR_NOT_ENOUGH_MEMORY
constexpr unsigned long kOutOfMemory = 14;           // ERROR_OUTOFMEMORY
constexpr unsigned long kWriteProtect = 19;          // ERROR_WRITE_PROTECT
constexpr unsigned long kCrc = 23;                   // ERROR_CRC
constexpr unsigned long kSharingViolation = 32;      // ERROR_SHARING_VIOLATION
constexpr unsigned long kLockViolation = 33;         // ERROR_LOCK_VIOLATION
constexpr unsigned long kHandleDiskFull = 39;        // ERROR_HANDLE_DISK_FULL
constexpr unsigned long kBadNetPath = 53;            // ERROR_BAD_NETPATH
constexpr unsigned long kFileExists = 80;            // ERROR_FILE_EXISTS
constexpr unsigned long kDiskFull = 112;             // ERROR_DISK_FULL
constexpr unsigned long kInvalidName = 123;          // ERROR_INVALID_NAME
constexpr unsigned long kBusy = 170;                 // ERROR_BUSY
constexpr unsigned long kAlreadyExists = 183;        // ERROR_ALREADY_EXISTS
constexpr unsigned long kBadExeFormat = 193;         // ERROR_BAD_EXE_FORMAT
constexpr unsigned long kFilenameExcedRange = 206;   // ERROR_FILENAME_EXCED_RANGE
constexpr unsigned long kPipeBusy = 231;             // ERROR_PIPE_BUSY
constexpr unsigned long kDirectory = 267;            // ERROR_DIRECTORY
constexpr unsigned long kOperationAborted = 995;     // ERROR_OPERATION_ABORTED
constexpr unsigned long kIoDevice = 1117;            // ERROR_IO_DEVICE
constexpr unsigned long kDiskQuotaExceeded = 1295;   // ERROR_DISK_QUOTA_EXCEEDED
constexpr unsigned long kPrivilegeNotHeld = 1314;    // ERROR_PRIVILEGE_NOT_HELD
constexpr unsigned long kCantResolveFilename = 1921; // ERROR_CANT_RESOLVE_FILENAME

} // namespace dtn::os::win32::codes

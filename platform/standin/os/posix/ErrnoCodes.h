// The errno values the OS layer tells apart, by value (Linux's), for a table that is built on
// every system (ErrorCodes.cpp). FailureRecords.cpp checks each value against <cerrno>.
#pragma once

namespace dtn::os::posix::codes
{

constexpr int kPerm = 1;         // EPERM
constexpr int kNoEntry = 2;      // ENOENT
constexpr int kNoProcess = 3;    // ESRCH
constexpr int kInterrupted = 4;  // EINTR
constexpr int kIo = 5;           // EIO
constexpr int kNoDevice = 6;     // ENXIO
constexpr int kNoExec = 8;       // ENOEXEC
constexpr int kNoMemory = 12;    // ENOMEM
constexpr int kAccess = 13;      // EACCES
constexpr int kBusy = 16;        // EBUSY
constexpr int kExists = 17;      // EEXIST
constexpr int kNotDir = 20;      // ENOTDIR
constexpr int kIsDir = 21;       // EISDIR
constexpr int kFileTable = 23;   // ENFILE
constexpr int kTooManyOpen = 24; // EMFILE
constexpr int kTextBusy = 26;    // ETXTBSY
constexpr int kFileTooBig = 27;  // EFBIG
constexpr int kNoSpace = 28;     // ENOSPC
constexpr int kReadOnly = 30;    // EROFS
constexpr int kNameTooLong = 36; // ENAMETOOLONG
constexpr int kNotEmpty = 39;    // ENOTEMPTY
constexpr int kLoop = 40;        // ELOOP
constexpr int kOverflow = 75;    // EOVERFLOW
constexpr int kMessageSize = 90; // EMSGSIZE
constexpr int kNoBuffers = 105;  // ENOBUFS
constexpr int kRefused = 111;    // ECONNREFUSED
constexpr int kQuota = 122;      // EDQUOT

} // namespace dtn::os::posix::codes

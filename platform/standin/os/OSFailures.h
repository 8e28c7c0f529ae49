// The one error rule of the OS layer, on both systems. Every failing call of every facility
// (it returns false, or -1, null, an empty path where it returns a value) leaves one line in
// LastFailure(): what was attempted, the path, the words of the condition and, when the system
// gave one, its code, never the data:
//   "cannot write /home/u/out.txt: it already exists (errno 17)"
//   "cannot write C:\Users\u\out.txt: it already exists (Windows error 183)"
// The condition itself is LastCondition(), so that a caller (and a test) tells one failure from
// another without reading the text or the OS's codes. Each twin maps its own codes onto the
// conditions in one function.
#pragma once

#include "DTNExport.h"

#include <string>

namespace dtn::os
{

// What stood in the way, the same on both systems. Each has one fixed text (ConditionWords).
enum class Condition
{
    None,             // no failure recorded
    NotFound,         // "it does not exist"
    AlreadyExists,    // "it already exists"
    IsLink,           // "it is a symbolic link" (Windows: a reparse point)
    IsFolder,         // "it is a folder"
    IsFile,           // "it is a file" (where a folder is wanted)
    NotFolder,        // "it or a folder of its path is not a folder"
    IsPipe,           // "it is a pipe"
    IsDevice,         // "it is a device"
    IsSocket,         // "it is a socket"
    NotRegularFile,   // "it is not a regular file"
    AccessDenied,     // "access is denied"
    OtherOwner,       // "it belongs to another user"
    WritableByOthers, // "other users can write to it"
    OpenToOthers,     // "other users can enter it"
    NoSpace,          // "the disk is full"
    QuotaExceeded,    // "the disk quota is used up"
    ReadOnly,         // "the file system is read-only"
    TooLong,          // "the name or path is too long"
    TooManyOpen,      // "too many files are open"
    TooLarge,         // "it is too large"
    Busy,             // "another process holds it open"
    Interrupted,      // "the call was interrupted"
    DeviceError,      // "the device reports an input/output error"
    NotAbsolute,      // "it is not an absolute path"
    LeavesFolder,     // "it leaves its folder" (a ".." beneath a held folder)
    SameEntry,        // "it is the source itself"
    Swapped,          // "it or a folder of its way is now a link"
    OtherLinks,       // "other names link to it" (a hard link: it would be written elsewhere)
    NotExecutable,    // "it is not executable" (a program to start)
    NoReader,         // "nobody reads it" (a mailslot)
    QueueFull,        // "the reader's queue is full" (a mailslot)
    NoProcess,        // "no such process runs"
    NoMemory,         // "there is not enough memory"
    BadName,          // "it is not a valid name" (a mailslot's, a variable's)
    LineTooLong,      // "its command line is over the system's limit"
    Unspellable,      // "the console code page cannot spell its text"
    Other             // "the system reports an error"
};

// The fixed words of the condition, as LastFailure() holds them.
ExportedByZALDTNPlatform const char* ConditionWords(Condition condition);

// What the last failing call of this thread could not do, and why; ClearLastFailure() empties
// it (LastCondition() is None then), for a caller that wants to know whether a call set it.
ExportedByZALDTNPlatform std::string LastFailure();
ExportedByZALDTNPlatform Condition LastCondition();
// The part of LastFailure() after its path: the condition's words and the detail ("it is a
// folder", "the disk is full (errno 28)"), for a caller that names the path in its own words.
ExportedByZALDTNPlatform std::string LastReason();
ExportedByZALDTNPlatform void ClearLastFailure();

// The condition an errno value names (POSIX twin) and the one a Windows error code names
// (Windows twin). Neither makes a call of its system, so that the tests build both tables, and
// check them, on either system; the library holds its own system's table alone, unexported.
Condition ConditionOfErrno(int error);
Condition ConditionOfWindowsError(unsigned long error);

// For the OS twins: records "action path: words", with " (detail)" when a detail is given (the
// system's code, "errno 17" or "Windows error 183", or what the condition concerns, "uid 1001").
// Returns false, for a failing call to return it.
bool RecordFailure(const std::string& action, const std::string& path, Condition condition,
                   const std::string& detail = std::string());
// The words and the detail as RecordFailure writes them after the path.
std::string ConditionText(Condition condition, const std::string& detail = std::string());

} // namespace dtn::os

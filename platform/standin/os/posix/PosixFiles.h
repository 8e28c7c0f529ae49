// What the POSIX files of the OS layer share: POSIX code only, not part of the OS API.
#pragma once

#include <string>

namespace dtn::os
{

// Opens a regular file for writing, as a command interpreter's ">" (append false) or ">>"
// (append true) does: created owner-only when missing (exclusively), an existing file refused
// unless it is the user's, never through a link at its name, a pipe
// or any other kind of entry refused at once. Its folder must exist. The descriptor is returned
// blocking and close-on-exec; -1 on failure, with LastFailure() set and errno the cause
// (ENOENT: the folder is missing). The null device is accepted too.
int OpenOutputFile(const std::string& nativePath, bool append);
// Closes a descriptor of OpenOutputFile. A file opened to be replaced (append false) is
// written under a temporary name of its folder and takes its name here, once whole, so that a
// batch killed mid-write leaves the earlier file. False, with LastFailure() set, when the file
// could not be closed or put in place (then the earlier file is kept).
bool CloseOutputFile(int fd);

// Opens a file to read it, as a batch is read: reached from the held support root when it
// lies beneath it, never through a link at its name, only a regular file of the user or the
// system, opened without blocking (then made blocking), close-on-exec. -1 on failure; errno
// ENOENT, with no failure recorded, when the file or its folder is not there (an ordinary
// answer for an optional file), else LastFailure() names the action, the path and why.
int OpenInputFile(const std::string& nativePath, const std::string& action);

// The one rule of an absolute path on POSIX, for a path already in native form: it begins with
// "/". IsAbsolutePath applies it after NativePath.
bool IsAbsoluteNative(const std::string& nativePath);

// The condition an errno value names, with its code, as LastFailure() words it ("the disk is
// full (errno 28)").
std::string ConditionOf(int error);
// What a failure's text adds to the words of an errno value's condition: "errno 28", and the
// system's own words for a code the conditions do not name.
std::string ErrnoDetail(int error);

} // namespace dtn::os

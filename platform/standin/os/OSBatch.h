// The batch-file interpreter of the stand-in platform: it stands in for the Windows command
// interpreter and understands what the client's batch files need:
//   @echo off                      (ignored; lines are never echoed)
//   set PREFIX                     lists the variables whose names begin with PREFIX, case
//                                  insensitively, sorted, as NAME=value; when none does, prints
//                                  "Environment variable PREFIX not defined" on standard error
//   2>&1, > "FILE", >> "FILE"      redirections, FILE a quoted or plain Windows path
//   exit N                         ends the batch with the exit code N
//   REM ..., :: ..., empty lines   ignored
//   any other line                 runs as a program with its arguments (quoted arguments
//                                  keep their blanks), waiting for it
// Nothing here throws.
#pragma once

#include "DTNExport.h"

#include <string>
#include <vector>

namespace dtn::os
{

// Runs the batch file. wait true: runs it to its end, oExitCode is its exit code, and the
// result is true when the file could be read and every redirected output could be written (a
// target that is a link or a pipe, or a full disk, loses that output: false, LastFailure() says
// which; a missing folder loses it as cmd does, without failing). Output files are created
// owner-only and never opened through a link at their name. wait false: starts it detached so
// that it outlives the caller, and returns true once it has started (oExitCode 0); the batch
// runs in a process of its own, in a new session, holding none of the caller's descriptors but
// standard output and error (standard input is the null device), and not named as the caller.
// POSIX: the waiting form interprets the batch in the caller; the detached form starts the
// batch runner program `dtnbatch` (found in the stand-in library's folder, in the "bin" folder
// beside it or beside its parent, or beside the running executable) with the batch open on its
// standard input.
// Windows: `cmd.exe /c "PATH"` without inheriting handles; detached: a new process group,
// no console, both handles closed at once; waiting: wait for the process, its exit code.
ExportedByZALDTNPlatform bool RunBatch(const std::string& path, bool wait, int& oExitCode);

// The lines of the batch file at `path` as the command interpreter can read them, for
// WriteTextLines. False, with LastFailure() naming the path, when a line cannot be spelled.
// POSIX: the lines unchanged.
// Windows: cmd.exe reads a batch in the console code page. For a .bat or .cmd file, a quoted
// path holding a character that code page lacks is replaced by its short form (the short name
// of the part that exists, GetShortPathNameW; the batch's own folder is created first), so that
// cmd reaches the same folder; such a line without a short form (short names off on the volume)
// fails rather than be written with "?" in place of the characters.
ExportedByZALDTNPlatform bool SpellForBatch(const std::string& path,
                                            const std::vector<std::string>& iLines,
                                            std::vector<std::string>& oLines);

} // namespace dtn::os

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

// Runs the batch read from the open file to its end, as RunBatch does when it waits; the
// descriptor is closed. POSIX only: the entry of the batch runner, which gets the batch
// already open so that the file that runs is the one that was started.
ExportedByZALDTNPlatform bool RunOpenBatch(int descriptor, int& oExitCode);

// How the interpreter reads one line: its tokens (quotes removed, redirections taken out) and
// the target of each redirection, in POSIX form (empty for "N>&M"). False on a redirection
// without a target or to a descriptor other than 1 and 2.
ExportedByZALDTNPlatform bool SplitBatchLine(const std::string& iLine,
                                             std::vector<std::string>& oTokens,
                                             std::vector<std::string>& oTargets);

} // namespace dtn::os

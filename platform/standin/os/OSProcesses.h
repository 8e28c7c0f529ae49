// Processes of the operating system, for the stand-in platform. Nothing here throws.
#pragma once

#include "DTNExport.h"

#include <string>
#include <vector>

namespace dtn::os
{

ExportedByZALDTNPlatform int CurrentProcessId();

// Starts the program with the argument vector (args[0] is the program's own name as it sees
// it), without waiting for it. A program name without a separator is searched on PATH, as a
// shell would. Every argument is passed unchanged, an empty one included. The started process
// runs in a session of its own and outlives the caller; its standard input is the null device,
// it inherits the caller's standard output and error and no other file, socket or handle.
// Returns the new process's id, or -1 when it could not be started, recorded: NotFound (no such
// program), NotExecutable (a file of that name is there but is no program the system runs),
// LineTooLong (Windows), or the system's condition.
// POSIX: posix_spawn with a new session, so the cost does not grow with the caller's memory;
// the program stays a child of the caller while both run, and one long-lived thread of the
// caller that only waits (on a process descriptor of each program) reaps it when it ends (no
// zombie, no use of SIGCHLD, which the host owns, and no other child of the host waited for).
// Windows: CreateProcessW without inheriting handles, in a process group of its own and out of
// the caller's job where the job allows it, both handles closed at once; the command line is
// quoted so that CommandLineToArgvW gives every argument back unchanged, an empty one included.
ExportedByZALDTNPlatform int StartProgram(const std::string& program,
                                          const std::vector<std::string>& args);

// Identifiers of the current user's running processes whose executable file name is exactly
// `name` (the base name of the program file, "Diagnostron.exe" for example), ascending.
// POSIX: entries of /proc owned by the user whose exe link can be read (kernel threads are
// skipped). The search that follows a stop within a second takes the names that the stop's pass
// read, reading only the entries that are new since. Windows: a process snapshot, filtered on
// the token's user.
ExportedByZALDTNPlatform std::vector<unsigned> FindProcessesByName(const std::string& name);

// Ends the processes of the current user whose executable file name is exactly `name`, never
// the calling process itself: asks them to end, and kills those still running after a grace
// period of two seconds. Returns the number of processes stopped (0 when none runs), or -1
// when one of them could not be signalled (recorded).
// Windows: a close request to the process's windows first, then TerminateProcess.
ExportedByZALDTNPlatform int StopProcessesByName(const std::string& name);

// Ends the process at once, as Windows' terminate does: no clean-up runs in it.
// False, recorded, when no process has that identifier (NoProcess) or it cannot be signalled.
ExportedByZALDTNPlatform bool KillProcess(int processId);

// Whether a process with that identifier runs (zombies count as ended).
ExportedByZALDTNPlatform bool ProcessIsRunning(int processId);

// The full path of the program file a process of the current user runs, as the system gives
// it; empty when no such process runs or it may not be inspected. It tells a process id that
// was reused by another program from the program once started under it.
// POSIX: the /proc/<pid>/exe link. Windows: QueryFullProcessImageNameW.
ExportedByZALDTNPlatform std::string ProcessProgramPath(int processId);

// When this process is asked to end (POSIX: SIGINT, SIGTERM, SIGHUP; Windows: Ctrl-C, Ctrl-Break,
// the console closed), the process processId is killed first, then this one ends as it would
// have. 0 forgets it. A kill that cannot be caught (SIGKILL, TerminateProcess) runs nothing.
ExportedByZALDTNPlatform void KillOnTermination(int processId);

// From now on, the first request to end (as above) does not end this process: the process of
// KillOnTermination is still killed at once, and the request is kept for EndRequested, so that
// the process can write its account and end by itself. A second request ends it at once.
ExportedByZALDTNPlatform void DeferTermination();
// The signal of the first request to end since DeferTermination, 0 when none: SIGHUP 1, SIGINT
// 2, SIGTERM 15. Windows: Ctrl-C and Ctrl-Break 2, a closed console, a logoff or a shutdown 1.
ExportedByZALDTNPlatform int EndRequested();

} // namespace dtn::os

// Processes of the host platform.
#pragma once

#include "VEMTypes.h"
#include "VEMUnicodeString.h"

// The identifier of the current process.
ExportedByZALDTNPlatform int VEMGetProcessId();

// Starts the program (found on PATH when the name has no separator) with the null-terminated
// argument vector, whose entry 0 is the program's own name. Does not wait for it. The two out
// values are the new process's identifier and 0. Returns 0 when the process was started, any
// other value when not.
ExportedByZALDTNPlatform int VEMStartProcess(const char* iExecutable, const char* const* iArgv,
                                             int iFlags, int* oProcessId, int* oExitCode);

// Stops the current user's running processes with that executable name. Finding none is a
// success: there is nothing to stop. Negative on failure.
ExportedByZALDTNPlatform int BRHSysProcessStopByName(const VEMUnicodeString& iExecutableName);

// The process's environment, arguments and user, for the stand-in platform.
// Nothing here throws. Text is UTF-8 on both systems.
#pragma once

#include "DTNExport.h"

#include <ctime>
#include <string>
#include <vector>

namespace dtn::os
{

// Whether the variable is defined, with its value in oValue. A variable may be defined empty;
// Windows: read with GetEnvironmentVariableW, as the C runtime cannot hold an empty variable.
ExportedByZALDTNPlatform bool GetVariable(const std::string& name, std::string& oValue);
// Defines the variable for this process and the programs it starts (an empty value included).
// False, recorded, for a name that is empty or holds "=" (BadName) or when the system refuses.
ExportedByZALDTNPlatform bool SetVariable(const std::string& name, const std::string& value);
// Removes the variable; one that is not defined is removed already (true).
ExportedByZALDTNPlatform bool UnsetVariable(const std::string& name);

// The separator of the folders in PATH: ':' on POSIX, ';' on Windows.
ExportedByZALDTNPlatform char PathListSeparator();

// A tag of the current user for per-user names: the effective user id on POSIX, the user's SID on
// Windows. Empty when it cannot be read.
ExportedByZALDTNPlatform std::string CurrentUserTag();

// The full path of the running program; empty, recorded, when it cannot be read.
ExportedByZALDTNPlatform std::string OwnProgramPath();

// The program's arguments in UTF-8, its own name first: main's argv on POSIX, the UTF-16
// command line (GetCommandLineW, CommandLineToArgvW) on Windows, where argv is in the ANSI
// code page.
ExportedByZALDTNPlatform std::vector<std::string> ProgramArguments(int argc, char** argv);

// The local time of the instant; false, recorded, when it cannot be converted.
ExportedByZALDTNPlatform bool LocalTime(std::time_t instant, std::tm& oLocal);

} // namespace dtn::os

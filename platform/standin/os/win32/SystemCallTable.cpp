// The table of the system calls a test may replace (OSSystemCalls.h), on Win32: each slot in the
// order of CallIndex (Win32Files.h); the lookup by name is in SystemCalls.cpp. No POSIX code here.
#include "SystemCallTable.h"
#include "Win32Files.h"

namespace dtn::os::calls
{

SystemCall gTable[] = {
    {"CreateFileW", reinterpret_cast<void*>(&::CreateFileW),
     reinterpret_cast<void*>(&::CreateFileW)},
    {"MoveFileExW", reinterpret_cast<void*>(&::MoveFileExW),
     reinterpret_cast<void*>(&::MoveFileExW)},
    {"WriteFile", reinterpret_cast<void*>(&::WriteFile), reinterpret_cast<void*>(&::WriteFile)},
    {"ReadFile", reinterpret_cast<void*>(&::ReadFile), reinterpret_cast<void*>(&::ReadFile)},
};
const std::size_t gTableSize = sizeof(gTable) / sizeof(gTable[0]);

} // namespace dtn::os::calls

// The table of system calls a test may replace (OSSystemCalls.h), as the OS twins keep it: each
// twin (os/posix/SystemCallTable.cpp, os/win32/SystemCallTable.cpp) defines the table of its own
// calls; the lookup by name is written once, in SystemCalls.cpp. Not part of the OS API: only the
// OS layer includes this header.
#pragma once

#include <cstddef>

namespace dtn::os::calls
{

// One call: the system's own function, and the one the layer calls now (the same, or a test's).
struct SystemCall
{
    const char* name;
    void* original;
    void* current;
};

// The twin's table and its length, defined by the twin.
extern SystemCall gTable[];
extern const std::size_t gTableSize;

// The call in slot index of the table, typed as the system's own function given beside it.
template <typename Function> Function* Sys(std::size_t index, Function*)
{
    return reinterpret_cast<Function*>(gTable[index].current);
}

} // namespace dtn::os::calls

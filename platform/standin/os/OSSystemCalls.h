// The system calls the file layer makes, in one named table per OS twin, so that a test (or the
// single-fault matrix) can make one of them fail, return short or be interrupted, below the OS
// API: the copy's fallbacks, a failed rename into place, a short write and EINTR are reached
// without file-system tricks. Nothing here is for production callers.
//
// POSIX names: "openat", "mkdirat", "renameat", "write", "read", "copy_file_range",
// "sendfile". Windows names: "CreateFileW", "MoveFileExW", "WriteFile", "ReadFile".
#pragma once

#include "DTNExport.h"

#include <string>
#include <vector>

namespace dtn::os
{

// The names of the table, in its order.
ExportedByZALDTNPlatform std::vector<std::string> SystemCallNames();

// Replaces the call of that name by a function of the same type (the test's); null puts the
// system's own back. False for an unknown name. Not thread-safe: set before the calls run.
ExportedByZALDTNPlatform bool OverrideSystemCall(const std::string& name, void* replacement);

// The system's own function of that name, for a replacement that fails only some calls and
// passes the others on. Null for an unknown name.
ExportedByZALDTNPlatform void* OriginalSystemCall(const std::string& name);

} // namespace dtn::os

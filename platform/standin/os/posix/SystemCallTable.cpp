// The table of the system calls a test may replace (OSSystemCalls.h), on POSIX: each slot in
// the order of CallIndex (PosixFiles.h); the lookup by name is in SystemCalls.cpp.
#include "SystemCallTable.h"
#include "PosixFiles.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace dtn::os::calls
{

SystemCall gTable[] = {
    {"openat", reinterpret_cast<void*>(&::openat), reinterpret_cast<void*>(&::openat)},
    {"mkdirat", reinterpret_cast<void*>(&::mkdirat), reinterpret_cast<void*>(&::mkdirat)},
    {"renameat", reinterpret_cast<void*>(&::renameat), reinterpret_cast<void*>(&::renameat)},
    {"write", reinterpret_cast<void*>(&::write), reinterpret_cast<void*>(&::write)},
    {"read", reinterpret_cast<void*>(&::read), reinterpret_cast<void*>(&::read)},
    {"copy_file_range", reinterpret_cast<void*>(&::copy_file_range),
     reinterpret_cast<void*>(&::copy_file_range)},
    {"sendfile", reinterpret_cast<void*>(&::sendfile), reinterpret_cast<void*>(&::sendfile)},
    {"fstatfs", reinterpret_cast<void*>(&::fstatfs), reinterpret_cast<void*>(&::fstatfs)},
};
const std::size_t gTableSize = sizeof(gTable) / sizeof(gTable[0]);

} // namespace dtn::os::calls

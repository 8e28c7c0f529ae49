// The one primitive each twin gives for the native paths written once in NativePaths.cpp.
#pragma once

#include <string>

namespace dtn::os
{

// The relative native path resolved against the current folder; false when the current folder
// cannot be read. POSIX: getcwd. Windows: GetFullPathNameW.
bool ResolveAgainstCurrentFolder(const std::string& nativePath, std::string& oAbsolute);

} // namespace dtn::os

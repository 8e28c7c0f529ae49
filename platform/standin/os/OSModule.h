// The loaded stand-in library itself, for data installed beside it. Nothing here throws.
#pragma once

#include "DTNExport.h"

#include <string>

namespace dtn::os
{

// The folder of the file this stand-in platform library was loaded from, in the OS's form;
// empty when the OS cannot tell. POSIX: dladdr; Windows: GetModuleFileNameW of this module.
ExportedByZALDTNPlatform std::string StandInLibraryFolder();

} // namespace dtn::os

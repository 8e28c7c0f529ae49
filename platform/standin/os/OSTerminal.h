// The terminal of the process, for the stand-in platform's dialogs. Nothing here throws.
#pragma once

#include "DTNExport.h"

#include <cstdio>

namespace dtn::os
{

// Whether standard input is a terminal (a person can answer).
ExportedByZALDTNPlatform bool StandardInputIsTerminal();

// Whether standard error is a terminal (progress lines may be redrawn there).
ExportedByZALDTNPlatform bool StandardErrorIsTerminal();

// Sets standard output aside for a document of its own: standard output (stdout and the
// descriptor or handle under it, which started programs inherit) goes to standard error from
// now on, and the stream returned writes where standard output went before. Null when it cannot
// be done. POSIX: dup and dup2. Windows: _dup and _dup2 of the C runtime, and the process's
// standard output handle.
ExportedByZALDTNPlatform std::FILE* SetStandardOutputAside();

} // namespace dtn::os

// The terminal of the process, for the stand-in platform's dialogs. Nothing here throws.
#pragma once

#include "DTNExport.h"

namespace dtn::os
{

// Whether standard input is a terminal (a person can answer).
ExportedByZALDTNPlatform bool StandardInputIsTerminal();

// Whether standard error is a terminal (progress lines may be redrawn there).
ExportedByZALDTNPlatform bool StandardErrorIsTerminal();

} // namespace dtn::os

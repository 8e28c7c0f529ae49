// The terminal of the process, for the stand-in platform's dialogs. Nothing here throws.
#pragma once

namespace dtn::os
{

// Whether standard input is a terminal (a person can answer).
bool StandardInputIsTerminal();

} // namespace dtn::os

// The POSIX-only process entry the batch files use: POSIX code only, not part of the OS API.
#pragma once

#include <string>
#include <vector>

namespace dtn::os
{

// As StartProgram, with the open descriptor `input` as the program's descriptor 0 instead of
// the null device; the caller keeps its own.
int StartProgramWithInput(const std::string& program, const std::vector<std::string>& args,
                          int input);

} // namespace dtn::os

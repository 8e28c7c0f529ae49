// The terminal of the process on POSIX.
#include "OSTerminal.h"

#include <unistd.h>

namespace dtn::os
{

bool StandardInputIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

} // namespace dtn::os

// The terminal on POSIX: OS calls only; shared logic lives beside the header.
#include "OSTerminal.h"

#include <unistd.h>

namespace dtn::os
{

bool StandardInputIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

bool StandardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace dtn::os

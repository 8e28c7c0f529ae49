// The terminal on POSIX: OS calls only; shared logic lives beside the header.
#include "OSTerminal.h"

#include <fcntl.h>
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

std::FILE* SetStandardOutputAside()
{
    std::fflush(stdout);
    const int document = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (document < 0)
        return nullptr;
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
    {
        ::close(document);
        return nullptr;
    }
    std::FILE* const stream = ::fdopen(document, "w");
    if (stream == nullptr)
        ::close(document);
    return stream;
}

} // namespace dtn::os

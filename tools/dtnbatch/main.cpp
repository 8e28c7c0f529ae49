// The stand-in's batch runner, which the stand-in starts for a detached batch so that the batch
// runs in a clean process of its own.
//   dtnbatch FILE        runs the batch file (a relative path is taken from the current folder)
//   dtnbatch --help      says so
//   dtnbatch - [NAME]    runs the batch read from standard input (NAME: the file it came from);
//                        its programs get the null device as their standard input
// Exits with the batch's exit code: 1 when the batch cannot be read or an output of it was lost
// (the reason on standard error), 2 for a wrong command line.
#include "OSBatch.h"
#include "OSFiles.h"
#include "posix/PosixBatch.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

const char* const kUsage = "usage: dtnbatch FILE | dtnbatch - [NAME]\n";
const char* const kHelp =
    "dtnbatch: runs a batch file with the stand-in's batch interpreter, in a process of its own.\n"
    "  dtnbatch FILE      runs the batch file (a relative path is taken from the current folder)\n"
    "  dtnbatch - [NAME]  runs the batch read from standard input (NAME: the file it came from);\n"
    "                     its programs get the null device as their standard input\n"
    "Exits with the batch's exit code: 1 when the batch cannot be read or an output of it was\n"
    "lost (the reason on standard error), 2 for a wrong command line.\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    {
        std::fputs(kHelp, stdout);
        return 0;
    }
    const bool fromInput = argc >= 2 && std::strcmp(argv[1], "-") == 0;
    // An option other than --help is a wrong command line, never a file name.
    if (argc < 2 || argv[1][0] == '\0' || argc > (fromInput ? 3 : 2) ||
        (!fromInput && argv[1][0] == '-'))
    {
        std::fputs(kUsage, stderr);
        return 2;
    }
    int batch = -1;
    if (fromInput)
    {
        // The batch file moves off descriptor 0, which becomes the null device.
        batch = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        const int null = ::open("/dev/null", O_RDONLY);
        if (batch < 0 || null < 0 || ::dup2(null, STDIN_FILENO) < 0)
        {
            std::fputs("dtnbatch: cannot take the batch from standard input\n", stderr);
            return 1;
        }
        if (null != STDIN_FILENO)
            ::close(null);
    }
    int code = 1;
    const bool ran = fromInput ? dtn::os::RunOpenBatch(batch, code)
                               : dtn::os::RunBatch(dtn::os::AbsolutePath(argv[1]), true, code);
    if (!ran)
    {
        const std::string failure = dtn::os::LastFailure();
        std::fprintf(stderr, "dtnbatch: %s: %s\n", fromInput && argc == 3 ? argv[2] : argv[1],
                     failure.empty() ? "cannot read the batch" : failure.c_str());
        return 1;
    }
    return code & 0xFF;
}

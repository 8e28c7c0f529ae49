// Batch files on POSIX: OS calls only; shared logic lives beside the header.
// Starts a batch: a waiting one is interpreted in the caller, a detached one runs in the batch
// runner program, which interprets it the same way.
#include "OSBatch.h"
#include "OSFiles.h"
#include "PosixBatch.h"
#include "PosixFiles.h"
#include "PosixProcesses.h"

#include <cerrno>
#include <climits>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace dtn::os
{
namespace
{

// The batch runner program, built next to the demo host.
const char* const kRunnerName = "dtnbatch";

// Opens the batch for reading, from the held support root when it lies beneath it: only a
// regular file of the user's (or the system's), no link at its name, never blocking on a pipe.
// -1 when it cannot be opened, recorded (NotFound for a batch that is not there).
int OpenBatch(const std::string& path)
{
    return OpenInputFile(NativePath(path), "cannot read the batch");
}

// The batch runner program of the stand-in: in the stand-in library's folder or the "bin"
// folder beside it (or beside its parent), else beside the running executable. Empty when none
// of them holds it.
std::string RunnerProgram()
{
    std::vector<std::string> folders;
    Dl_info library{};
    if (dladdr(reinterpret_cast<void*>(&RunBatch), &library) != 0 && library.dli_fname != nullptr)
    {
        char resolved[PATH_MAX];
        if (realpath(library.dli_fname, resolved) != nullptr)
        {
            // lib/ or lib/<machine>/ beside bin/, as built and as installed.
            std::string folder = resolved;
            folder.erase(folder.rfind('/'));
            folders.push_back(folder);
            for (int up = 0; up < 2 && folder.rfind('/') != std::string::npos; ++up)
            {
                folder.erase(folder.rfind('/'));
                folders.push_back(folder + "/bin");
            }
        }
    }
    char executable[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable);
    if (length > 0 && static_cast<size_t>(length) < sizeof executable)
    {
        const std::string path(executable, static_cast<size_t>(length));
        folders.push_back(path.substr(0, path.rfind('/')));
    }
    for (const std::string& folder : folders)
    {
        const std::string candidate = folder + "/" + kRunnerName;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

} // namespace
bool SpellForBatch(const std::string&, const std::vector<std::string>& iLines,
                   std::vector<std::string>& oLines)
{
    // The interpreter reads the batch in UTF-8, as it was written.
    oLines = iLines;
    return true;
}

bool RunBatch(const std::string& path, bool wait, int& oExitCode)
{
    oExitCode = 1;
    try
    {
        const int fd = OpenBatch(path);
        if (fd < 0)
            return false;
        if (!wait)
        {
            // The detached batch runs in a process of its own, started from a program file:
            // a fork of the caller would keep every descriptor of the caller and answer to the
            // caller's name long after the caller has ended. The runner reads the file opened
            // here, so the batch that runs is the one that was started even when the file is
            // replaced meanwhile.
            const std::string runner = RunnerProgram();
            const int started =
                runner.empty() ? -1 : StartProgramWithInput(runner, {kRunnerName, "-", path}, fd);
            close(fd);
            // A runner that cannot start leaves the start's own record.
            if (runner.empty())
                return RecordFailure("cannot start the batch runner", kRunnerName,
                                     Condition::NotFound);
            if (started <= 0)
                return false;
            oExitCode = 0;
            return true;
        }
        return RunOpenBatch(fd, oExitCode);
    }
    catch (...)
    {
        oExitCode = 1;
        return RecordFailure("cannot run", "the batch", Condition::NoMemory); // no allocation
    }
}

} // namespace dtn::os

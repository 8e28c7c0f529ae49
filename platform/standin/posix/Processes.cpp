// Processes on POSIX, for the stand-in platform: programs are started detached (double fork),
// and processes are found by reading /proc.
#include "OSProcesses.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dtn::os
{
namespace
{

// What the forked processes report through the pipe: the grandchild's id, or why a fork or the
// exec failed.
struct StartReport
{
    int failed; // 0: value is the grandchild's id; 1: value is an errno
    int value;
};

bool IsExecutableFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The file exec would run for `program`: itself when it holds a '/', else the first executable
// file of that name on PATH (an empty PATH entry is the current folder). Empty when none.
std::string ResolveProgram(const std::string& program)
{
    if (program.empty())
        return std::string();
    if (program.find('/') != std::string::npos)
        return IsExecutableFile(program) ? program : std::string();
    const char* pathVariable = std::getenv("PATH");
    const std::string path = pathVariable ? pathVariable : "/bin:/usr/bin";
    std::string::size_type start = 0;
    while (true)
    {
        const std::string::size_type colon = path.find(':', start);
        const std::string folder =
            path.substr(start, colon == std::string::npos ? colon : colon - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (IsExecutableFile(candidate))
            return candidate;
        if (colon == std::string::npos)
            return std::string();
        start = colon + 1;
    }
}

void WriteReport(int fd, int failed, int value)
{
    const StartReport report{failed, value};
    // A report is smaller than PIPE_BUF, so the write is atomic; nothing can be done if it fails.
    while (::write(fd, &report, sizeof report) < 0 && errno == EINTR)
    {
    }
}

void CloseDescriptor(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

std::string BaseName(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ProcFile(unsigned pid, const char* entry)
{
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

// The executable file name of a process: the base name of /proc/<pid>/exe, or of argv[0] when
// the link cannot be read (processes of other users). Empty when neither is known.
std::string ExecutableName(unsigned pid)
{
    char target[4096];
    const ssize_t length = ::readlink(ProcFile(pid, "exe").c_str(), target, sizeof target);
    if (length > 0 && static_cast<size_t>(length) < sizeof target)
    {
        std::string path(target, static_cast<size_t>(length));
        // A program file replaced or removed while it runs is still that program.
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() &&
            path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        return BaseName(path);
    }
    std::ifstream cmdline(ProcFile(pid, "cmdline"), std::ios::binary);
    std::string argv0;
    if (!cmdline || !std::getline(cmdline, argv0, '\0'))
        return std::string();
    return BaseName(argv0);
}

// Identifiers of all processes listed in /proc.
std::vector<unsigned> AllProcesses()
{
    std::vector<unsigned> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    while (const dirent* entry = ::readdir(proc))
    {
        const char* name = entry->d_name;
        if (*name == '\0' || std::strspn(name, "0123456789") != std::strlen(name))
            continue;
        const unsigned long pid = std::strtoul(name, nullptr, 10);
        if (pid > 0 && pid <= static_cast<unsigned long>(INT_MAX))
            pids.push_back(static_cast<unsigned>(pid));
    }
    ::closedir(proc);
    return pids;
}

// The real user id of a process, from the "Uid:" line of its status, else the owner of its
// /proc folder. False when the process is gone.
bool RealUserOf(unsigned pid, uid_t& oUid)
{
    std::ifstream status(ProcFile(pid, "status"));
    std::string line;
    while (std::getline(status, line))
    {
        if (line.compare(0, 4, "Uid:") != 0)
            continue;
        std::istringstream fields(line.substr(4));
        unsigned long uid = 0;
        if (fields >> uid)
        {
            oUid = static_cast<uid_t>(uid);
            return true;
        }
        break;
    }
    struct stat info;
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0)
        return false;
    oUid = info.st_uid;
    return true;
}

} // namespace

int CurrentProcessId()
{
    return static_cast<int>(::getpid());
}

int StartProgram(const std::string& program, const std::vector<std::string>& args)
{
    const std::string path = ResolveProgram(program);
    if (path.empty())
        return -1;

    // Everything the forked processes use is prepared here: after fork they only make
    // async-signal-safe calls.
    std::vector<char*> argv;
    if (args.empty())
        argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    sigset_t noSignals;
    sigemptyset(&noSignals);

    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0)
        return -1;
    int reportPipe[2];
    if (::pipe2(reportPipe, O_CLOEXEC) != 0)
    {
        ::close(devNull);
        return -1;
    }

    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(reportPipe[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
        {
            // Standard input is /dev/null; signals blocked in the caller's thread are not
            // blocked in the program.
            if (::dup2(devNull, STDIN_FILENO) < 0)
            {
                WriteReport(reportPipe[1], 1, errno);
                ::_exit(127);
            }
            ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
            ::execv(path.c_str(), argv.data());
            // Only reached when exec failed; on success the pipe closed with the exec.
            WriteReport(reportPipe[1], 1, errno);
            ::_exit(127);
        }
        if (grandchild < 0)
            WriteReport(reportPipe[1], 1, errno);
        else
            WriteReport(reportPipe[1], 0, static_cast<int>(grandchild));
        ::_exit(0);
    }
    ::close(devNull);
    ::close(reportPipe[1]);
    if (child < 0)
    {
        ::close(reportPipe[0]);
        return -1;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }

    // Read until every writer is gone: the middle child has exited, and the grandchild has
    // either exec'd (closing its end) or reported its failure. So on success the program runs.
    int result = -1;
    bool failed = false;
    StartReport report;
    size_t got = 0;
    while (true)
    {
        const ssize_t n =
            ::read(reportPipe[0], reinterpret_cast<char*>(&report) + got, sizeof report - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
        if (got < sizeof report)
            continue;
        got = 0;
        if (report.failed)
            failed = true;
        else
            result = report.value;
    }
    CloseDescriptor(reportPipe[0]);
    return failed || result <= 0 ? -1 : result;
}

// Waits at most that long for the processes to end.
static void WaitUntilEnded(const std::vector<unsigned>& iProcesses, int iMilliseconds)
{
    for (int waited = 0; waited < iMilliseconds; waited += 20)
    {
        bool anyRunning = false;
        for (const unsigned pid : iProcesses)
            anyRunning = anyRunning || ProcessIsRunning(static_cast<int>(pid));
        if (!anyRunning)
            return;
        ::usleep(20 * 1000);
    }
}

// The current user's processes of that name; another user's process is never the client, and
// its name cannot be trusted (it may call itself anything).
std::vector<unsigned> FindProcessesByName(const std::string& name)
{
    std::vector<unsigned> found;
    if (name.empty())
        return found;
    const uid_t self = ::getuid();
    for (const unsigned pid : AllProcesses())
    {
        uid_t owner = 0;
        if (ExecutableName(pid) == name && RealUserOf(pid, owner) && owner == self &&
            ProcessIsRunning(static_cast<int>(pid)))
            found.push_back(pid);
    }
    std::sort(found.begin(), found.end());
    return found;
}

int StopProcessesByName(const std::string& name)
{
    // Asked to end first; what still runs after a grace period is killed, so that the caller
    // never races a process it has just stopped (for a mailslot, say).
    constexpr int kGraceMilliseconds = 2000;
    const unsigned ownId = static_cast<unsigned>(::getpid());
    std::vector<unsigned> signalled;
    bool failed = false;
    for (const unsigned pid : FindProcessesByName(name))
    {
        if (pid == ownId)
            continue;
        if (::kill(static_cast<pid_t>(pid), SIGTERM) == 0)
            signalled.push_back(pid);
        else if (errno != ESRCH) // ESRCH: it ended by itself meanwhile
            failed = true;
    }
    WaitUntilEnded(signalled, kGraceMilliseconds);
    for (const unsigned pid : signalled)
        if (ProcessIsRunning(static_cast<int>(pid)))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    WaitUntilEnded(signalled, kGraceMilliseconds);
    return failed ? -1 : static_cast<int>(signalled.size());
}

bool KillProcess(int processId)
{
    // 0 and negative ids would signal whole process groups, or every process.
    return processId > 0 && ::kill(static_cast<pid_t>(processId), SIGKILL) == 0;
}

bool ProcessIsRunning(int processId)
{
    if (processId <= 0)
        return false;
    if (::kill(static_cast<pid_t>(processId), 0) != 0 && errno != EPERM)
        return false;
    // The state follows the command name in parentheses, which may itself hold ')'.
    std::ifstream statFile(ProcFile(static_cast<unsigned>(processId), "stat"));
    std::string stat;
    if (!std::getline(statFile, stat))
        return false;
    const std::string::size_type close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return false;
    const char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

} // namespace dtn::os

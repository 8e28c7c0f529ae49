// Processes on POSIX: OS calls only; shared logic lives beside the header.
// Programs are started with posix_spawn in a session of their own and reaped by a small thread
// of the caller; processes are found by reading /proc.
#include "OSProcesses.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dtn::os
{
namespace
{

// Enough for a thread that only waits; a sanitizer build needs more than the minimum.
constexpr size_t kReaperStackBytes = 256 * 1024;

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

void* ReapOne(void* iProcess)
{
    const pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(iProcess));
    int status = 0;
    // ECHILD: the host reaped it itself, or ignores SIGCHLD so that the system did.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    return nullptr;
}

// Waits for the started program on a thread of its own, so that it never stays a zombie of
// the caller, without touching the host's handling of SIGCHLD. The thread blocks every signal:
// the host's handlers run on the host's threads only.
void ReapWhenEnded(pid_t pid)
{
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return;
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    ::pthread_attr_setstacksize(&attributes, kReaperStackBytes);
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    // Without a thread the program still runs; it stays a zombie until the caller ends.
    ::pthread_create(&thread, &attributes, ReapOne,
                     reinterpret_cast<void*>(static_cast<intptr_t>(pid)));
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::pthread_attr_destroy(&attributes);
}

// What posix_spawn is given, released with the object.
struct SpawnSetup
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool ready = false;

    SpawnSetup()
    {
        if (::posix_spawn_file_actions_init(&actions) != 0)
            return;
        if (::posix_spawnattr_init(&attributes) != 0)
        {
            ::posix_spawn_file_actions_destroy(&actions);
            return;
        }
        ready = true;
    }
    ~SpawnSetup()
    {
        if (!ready)
            return;
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The base name of a process's executable file, from /proc/<pid>/exe relative to the open
// /proc folder. Empty when the link cannot be read: a kernel thread, a zombie, or a process
// the caller may not inspect.
std::string ExecutableName(int procFolder, const char* pid)
{
    char link[32];
    std::snprintf(link, sizeof link, "%s/exe", pid);
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(procFolder, link, target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target)
        return std::string();
    std::string path(target, static_cast<size_t>(length));
    // A program file replaced or removed while it runs is still that program.
    static const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsProcessId(const char* name, unsigned& oPid)
{
    if (*name == '\0' || std::strspn(name, "0123456789") != std::strlen(name))
        return false;
    errno = 0;
    const unsigned long pid = std::strtoul(name, nullptr, 10);
    if (errno != 0 || pid == 0 || pid > static_cast<unsigned long>(INT_MAX))
        return false;
    oPid = static_cast<unsigned>(pid);
    return true;
}

// Reads at most size - 1 bytes of the file below the open /proc folder, null-terminated.
ssize_t ReadProcFile(int procFolder, const char* path, char* oText, size_t size)
{
    int fd;
    do
        fd = ::openat(procFolder, path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    size_t got = 0;
    while (got + 1 < size)
    {
        const ssize_t n = ::read(fd, oText + got, size - 1 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    oText[got] = '\0';
    return static_cast<ssize_t>(got);
}

// The kernel's threads, ascending: the children of the kernel's thread starter, process 2 when
// it is that (named kthreadd, no parent, marked a kernel thread). Kernel threads are most
// entries of /proc and each costs a call to tell apart otherwise. Empty when it cannot be told;
// the search then finds them by their missing program file.
std::vector<unsigned> KernelThreads(int procFolder)
{
    constexpr unsigned long kKernelThreadFlag = 0x00200000; // PF_KTHREAD
    std::vector<unsigned> threads;
    // "2 (kthreadd) S 0 pgrp session tty tpgid flags ...": the name, any state, the parent 0.
    char stat[256];
    if (ReadProcFile(procFolder, "2/stat", stat, sizeof stat) < 17 ||
        std::strncmp(stat, "2 (kthreadd) ", 13) != 0 || std::strncmp(stat + 14, " 0 ", 3) != 0)
        return threads;
    const char* field = stat + 17;
    for (int skipped = 0; skipped < 4 && field != nullptr; ++skipped)
    {
        field = std::strchr(field, ' ');
        field = field ? field + 1 : nullptr;
    }
    if (field == nullptr || (std::strtoul(field, nullptr, 10) & kKernelThreadFlag) == 0)
        return threads;
    char children[16384];
    const ssize_t length = ReadProcFile(procFolder, "2/task/2/children", children, sizeof children);
    // A list that does not fit is not used: a pid cut in two would name another process.
    if (length <= 0 || static_cast<size_t>(length) + 1 >= sizeof children)
        return threads;
    for (const char* at = children; *at != '\0';)
    {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(at, &end, 10);
        if (end == at)
            break;
        threads.push_back(static_cast<unsigned>(pid));
        at = end;
        while (*at == ' ' || *at == '\n')
            ++at;
    }
    std::sort(threads.begin(), threads.end());
    return threads;
}

} // namespace

int CurrentProcessId()
{
    return static_cast<int>(::getpid());
}

int StartProgram(const std::string& program, const std::vector<std::string>& args)
{
    return StartProgramWithInput(program, args, -1);
}

int StartProgramWithInput(const std::string& program, const std::vector<std::string>& args,
                          int input)
{
    const std::string path = ResolveProgram(program);
    if (path.empty())
        return -1;
    std::vector<char*> argv;
    if (args.empty())
        argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (!setup.ready)
        return -1;
    // Standard input is the given file or /dev/null, and nothing but the three standard streams
    // is inherited: the program must hold none of the caller's files or sockets once the caller
    // has ended. Signals blocked in the caller's thread are not blocked in the program.
    sigset_t noSignals;
    sigemptyset(&noSignals);
    const int inputSet =
        input >= 0 ? ::posix_spawn_file_actions_adddup2(&setup.actions, input, STDIN_FILENO)
                   : ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null",
                                                        O_RDONLY, 0);
    if (inputSet != 0 ||
        ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1) != 0 ||
        ::posix_spawnattr_setsigmask(&setup.attributes, &noSignals) != 0 ||
        ::posix_spawnattr_setflags(&setup.attributes,
                                   POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK) != 0)
        return -1;
    // posix_spawn shares the caller's memory until the exec, so its cost does not grow with
    // the caller's size, and it reports a failed exec as its result.
    pid_t pid = -1;
    const int failed =
        ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (failed != 0 || pid <= 0)
        return -1;
    ReapWhenEnded(pid);
    return static_cast<int>(pid);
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
// its name cannot be trusted (it may call itself anything). Kernel threads are skipped from
// one list; every other entry costs one call, the read of its program file's link, which
// fails for the processes of other users (the owner is then checked on a match). The short
// name the kernel keeps (comm) is not used: a process may change it, and it is cut at 15 bytes.
std::vector<unsigned> FindProcessesByName(const std::string& name)
{
    std::vector<unsigned> found;
    if (name.empty())
        return found;
    // Closed on every path, a failed allocation of the search included.
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return found;
    const int procFolder = ::dirfd(proc.get());
    const std::vector<unsigned> kernelThreads = KernelThreads(procFolder);
    const uid_t self = ::getuid();
    while (const dirent* entry = ::readdir(proc.get()))
    {
        unsigned pid = 0;
        if ((entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) ||
            !IsProcessId(entry->d_name, pid) ||
            std::binary_search(kernelThreads.begin(), kernelThreads.end(), pid))
            continue;
        if (ExecutableName(procFolder, entry->d_name) != name)
            continue;
        struct stat info;
        if (::fstatat(procFolder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            info.st_uid == self && ProcessIsRunning(static_cast<int>(pid)))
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
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", processId);
    int fd;
    do
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    // The state follows the command name in parentheses, which may itself hold ')'; the name is
    // at most 16 bytes, so the state is within the first 64.
    char stat[128];
    ssize_t length;
    do
        length = ::read(fd, stat, sizeof stat - 1);
    while (length < 0 && errno == EINTR);
    ::close(fd);
    if (length <= 0)
        return false;
    stat[length] = '\0';
    const char* close = std::strrchr(stat, ')');
    if (close == nullptr || close + 2 >= stat + length)
        return false;
    const char state = close[2];
    return state != 'Z' && state != 'X';
}

} // namespace dtn::os

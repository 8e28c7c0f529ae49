// Processes on POSIX: OS calls only; shared logic lives beside the header.
// Programs are started with posix_spawnp in a session of their own and reaped by one long-lived
// thread of the caller; the library keeps one descriptor of the null device for their input.
// Processes are found by reading /proc.
#include "OSCopyPool.h"
#include "OSFiles.h"
#include "OSProcesses.h"
#include "PosixFiles.h"
#include "PosixProcesses.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// What stands in the way of running the file: None for an executable regular file.
Condition ProgramCondition(const std::string& path)
{
    struct stat info;
    if (sys::stat(path.c_str(), &info) != 0)
        return ConditionOfErrno(errno);
    if (S_ISDIR(info.st_mode))
        return Condition::IsFolder;
    if (!S_ISREG(info.st_mode))
        return Condition::NotRegularFile;
    return sys::access(path.c_str(), X_OK) == 0 ? Condition::None : Condition::NotExecutable;
}

// Records why `program` could not be started, as exec would have found it: itself when it holds
// a '/', else the first executable file of that name on PATH (an empty PATH entry is the
// current folder); a file of that name that is there but cannot be executed is named as such
// when no executable one is found. error: what the start gave (for a file that exec found).
bool RecordStartFailure(const std::string& program, int error)
{
    const char* const action = "cannot start";
    const posix::Why started = posix::ErrnoWhy(error);
    if (program.find('/') != std::string::npos)
    {
        const Condition condition = ProgramCondition(program);
        return condition == Condition::None ? posix::Fail(action, program, started)
                                            : RecordFailure(action, program, condition);
    }
    const char* pathVariable = std::getenv("PATH");
    const std::string path = pathVariable ? pathVariable : "/bin:/usr/bin";
    std::string refused;
    Condition refusal = Condition::NotFound;
    std::string::size_type start = 0;
    while (true)
    {
        const std::string::size_type colon = path.find(':', start);
        const std::string folder =
            path.substr(start, colon == std::string::npos ? colon : colon - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        const Condition condition = ProgramCondition(candidate);
        if (condition == Condition::None)
            return posix::Fail(action, candidate, started);
        if (refused.empty() && condition == Condition::NotExecutable)
        {
            refused = candidate;
            refusal = condition;
        }
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return RecordFailure(action, refused.empty() ? program : refused, refusal);
}

void WaitForChild(pid_t pid)
{
    int status = 0;
    // ECHILD: the host reaped it itself, or ignores SIGCHLD so that the system did.
    while (sys::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
}

void* ReapOne(void* iProcess)
{
    WaitForChild(static_cast<pid_t>(reinterpret_cast<intptr_t>(iProcess)));
    return nullptr;
}

// Starts a detached thread with every signal blocked: the host's handlers run on the host's
// threads only.
bool StartQuietThread(void* (*iRun)(void*), void* iArgument)
{
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return false;
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    ::pthread_attr_setstacksize(&attributes, kReaperStackBytes);
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    const bool started = sys::pthread_create(&thread, &attributes, iRun, iArgument) == 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::pthread_attr_destroy(&attributes);
    return started;
}

// One thread reaps every program started here: it waits on an epoll set of a process descriptor
// of each program, and of an event that announces new ones. The caller only hands the id over;
// the thread opens the descriptor, as opening one for a new process costs more than the rest of
// the hand-over. The id cannot go to another process before the thread has it: the program is
// not reaped until then, unless the host reaps its children itself, and the thread checks that
// the id still names a session leader of its own before it watches it. Only the started
// programs are waited for, never another child of the host.
class Reaper
{
public:
    // Hands the program to the reaper; false when it cannot take it (no thread, no memory, or
    // this is a forked copy of the process that owns the reaper).
    static bool Watch(pid_t pid)
    {
        const pid_t self = ::getpid();
        const pid_t owner = _owner.load();
        if (owner != 0 && owner != self)
            return false;
        std::lock_guard<std::mutex> guard(_lock);
        if (_owner.load() == 0 && !Begin(self))
            return false;
        if (_owner.load() != self)
            return false;
        try
        {
            _added.push_back(pid);
        }
        catch (...)
        {
            return false;
        }
        const uint64_t one = 1;
        while (sys::write(_wake, &one, sizeof one) < 0 && errno == EINTR)
        {
        }
        return true;
    }

private:
    static constexpr uint64_t kWakeMark = ~uint64_t(0);

    // Makes the event, the set and the thread; under the lock.
    static bool Begin(pid_t self)
    {
        _wake = sys::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        _set = sys::epoll_create1(EPOLL_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kWakeMark;
        if (_wake < 0 || _set < 0 || sys::epoll_ctl(_set, EPOLL_CTL_ADD, _wake, &event) != 0 ||
            !StartQuietThread(Run, nullptr))
        {
            for (int* descriptor : {&_wake, &_set})
                if (*descriptor >= 0)
                {
                    ::close(*descriptor);
                    *descriptor = -1;
                }
            return false;
        }
        _owner.store(self);
        return true;
    }

    static void* Run(void*)
    {
        std::vector<pid_t> taken;
        epoll_event ready[16];
        while (true)
        {
            const int count = sys::epoll_wait(_set, ready, 16, -1);
            for (int i = 0; i < count; ++i)
                if (ready[i].data.u64 == kWakeMark)
                    TakeAdded(taken);
                else
                    Reap(ready[i].data.u64);
        }
        return nullptr;
    }

    // Watches the programs announced since the last time.
    static void TakeAdded(std::vector<pid_t>& taken)
    {
        uint64_t count = 0;
        while (sys::read(_wake, &count, sizeof count) < 0 && errno == EINTR)
        {
        }
        {
            std::lock_guard<std::mutex> guard(_lock);
            taken.swap(_added);
        }
        for (const pid_t pid : taken)
        {
            // Created close-on-exec by the system. A program the host reaped already is gone.
            const int descriptor = static_cast<int>(sys::syscall(SYS_pidfd_open, pid, 0));
            if (descriptor < 0 && errno == ESRCH)
                continue;
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = (static_cast<uint64_t>(static_cast<uint32_t>(pid)) << 32) |
                             static_cast<uint32_t>(descriptor);
            if (descriptor >= 0 && ::getsid(pid) != pid)
                ::close(descriptor); // reaped by the host, and the id went to another process
            else if (descriptor < 0 || sys::epoll_ctl(_set, EPOLL_CTL_ADD, descriptor, &event) != 0)
            {
                if (descriptor >= 0)
                    ::close(descriptor);
                // No descriptor to spare: a thread of its own waits for it.
                StartQuietThread(ReapOne, reinterpret_cast<void*>(static_cast<intptr_t>(pid)));
            }
        }
        taken.clear();
    }

    static void Reap(uint64_t watched)
    {
        const int descriptor = static_cast<int>(static_cast<uint32_t>(watched));
        const pid_t pid = static_cast<pid_t>(watched >> 32);
        // By its descriptor, so that a host that reaped it and started another child under the
        // same id never has that one reaped here.
        siginfo_t info{};
        int waited;
        do
            waited = sys::waitid(P_PIDFD, static_cast<id_t>(descriptor), &info, WEXITED | WNOHANG);
        while (waited < 0 && errno == EINTR);
        if (waited < 0 && errno == EINVAL) // a system without waits by descriptor
            sys::waitpid(pid, nullptr, WNOHANG);
        // Out of the set before the close: a copy of the descriptor in a child that the host
        // forked meanwhile would keep it in the set, ready for ever.
        sys::epoll_ctl(_set, EPOLL_CTL_DEL, descriptor, nullptr);
        ::close(descriptor);
    }

    static std::atomic<pid_t> _owner;
    static std::mutex _lock;
    static int _wake;
    static int _set;
    static std::vector<pid_t> _added;
};

std::atomic<pid_t> Reaper::_owner{0};
std::mutex Reaper::_lock;
int Reaper::_wake = -1;
int Reaper::_set = -1;
std::vector<pid_t> Reaper::_added;

// Waits for the started program, so that it never stays a zombie of the caller, without
// touching the host's handling of SIGCHLD.
void ReapWhenEnded(pid_t pid)
{
    if (Reaper::Watch(pid))
        return;
    // Without a thread the program still runs; it stays a zombie until the caller ends.
    StartQuietThread(ReapOne, reinterpret_cast<void*>(static_cast<intptr_t>(pid)));
}

// The null device, opened once and kept (close-on-exec): each program gets it as its standard
// input by a dup2 in the child, which costs less than an open of the path there. Looked at
// before each use, as a host that closed a descriptor it does not own may have given the number
// to another file; then opened anew. -1 when it cannot be opened.
int NullDevice()
{
    static std::mutex lock;
    static int device = -1;
    static dev_t deviceId = 0;
    static ino_t inode = 0;
    std::lock_guard<std::mutex> guard(lock);
    struct stat info;
    if (device >= 0 && sys::fstat(device, &info) == 0 && S_ISCHR(info.st_mode) &&
        info.st_rdev == deviceId && info.st_ino == inode)
        return device;
    // The number no longer names the device: it is not this library's to close.
    device = -1;
    int opened;
    do
        opened = sys::open("/dev/null", O_RDONLY | O_CLOEXEC);
    while (opened < 0 && errno == EINTR);
    if (opened < 0)
        return -1;
    if (sys::fstat(opened, &info) != 0 || !S_ISCHR(info.st_mode))
    {
        ::close(opened);
        return -1;
    }
    device = opened;
    deviceId = info.st_rdev;
    inode = info.st_ino;
    return device;
}

// What posix_spawn is given, released with the object.
struct SpawnSetup
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool ready = false;
    int error = 0; // why it is not ready

    SpawnSetup()
    {
        error = sys::posix_spawn_file_actions_init(&actions);
        if (error != 0)
            return;
        error = sys::posix_spawnattr_init(&attributes);
        if (error != 0)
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
    const ssize_t length = sys::readlinkat(procFolder, link, target, sizeof target);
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
        fd = sys::openat(procFolder, path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    size_t got = 0;
    while (got + 1 < size)
    {
        const ssize_t n = sys::read(fd, oText + got, size - 1 - got);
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
    if (program.empty())
    {
        RecordFailure("cannot start", program, Condition::NotFound);
        return -1;
    }
    std::vector<char*> argv;
    if (args.empty())
        argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (!setup.ready)
    {
        posix::FailErrno("cannot start", program, setup.error);
        return -1;
    }
    // Standard input is the given file or /dev/null, and nothing but the three standard streams
    // is inherited: the program must hold none of the caller's files or sockets once the caller
    // has ended. Signals blocked in the caller's thread are not blocked in the program.
    sigset_t noSignals;
    sigemptyset(&noSignals);
    if (input < 0)
        input = NullDevice();
    int prepared = input >= 0
                       ? ::posix_spawn_file_actions_adddup2(&setup.actions, input, STDIN_FILENO)
                       : sys::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO,
                                                               "/dev/null", O_RDONLY, 0);
    if (prepared == 0)
        prepared = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    if (prepared == 0)
        prepared = ::posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    if (prepared == 0)
        prepared = ::posix_spawnattr_setflags(&setup.attributes,
                                              POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    if (prepared != 0)
    {
        posix::FailErrno("cannot start", program, prepared);
        return -1;
    }
    // posix_spawn shares the caller's memory until the exec, so its cost does not grow with
    // the caller's size, and it reports a failed exec as its result. The child searches PATH
    // as the shell does (a file that cannot be executed is passed over), which costs less than
    // looking at each candidate from here first; the search is repeated only to say why a
    // start failed.
    pid_t pid = -1;
    const int failed = sys::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                         argv.data(), environ);
    if (failed != 0 || pid <= 0)
    {
        RecordStartFailure(program, failed != 0 ? failed : EINVAL);
        return -1;
    }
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

namespace
{

// One entry of /proc as a search read it: the inode tells a later process of the same id apart.
struct ProcessEntry
{
    unsigned pid;
    ino_t inode;
    std::string name; // the program file's base name; empty when it cannot be read
};

// What the scan of /proc before a stop read, kept for the search that follows it: a start of the
// parallel process stops the earlier tool and then looks for the client, and both look-ups are
// one pass over the processes that way. Used once, and only while fresh: a process that started
// since is read anew, one that ended is no longer listed, and a program changed by exec within
// the window is the only thing it can miss.
struct Snapshot
{
    std::mutex lock;
    std::vector<ProcessEntry> entries; // ascending ids
    std::vector<unsigned> kernelThreads;
    std::chrono::steady_clock::time_point taken;
    bool held = false;
};

Snapshot& LastScan()
{
    static Snapshot snapshot;
    return snapshot;
}

constexpr std::chrono::milliseconds kSnapshotLifetime(1000);

// The current user's processes of that name; another user's process is never the client, and
// its name cannot be trusted (it may call itself anything). Kernel threads are skipped from
// one list; every other entry costs one call, the read of its program file's link, which
// fails for the processes of other users (the owner is then checked on a match), unless the
// earlier scan `iEarlier` (ascending ids) read it already. Every entry read goes to `oEntries`
// when given. The short name the kernel keeps (comm) is not used: a process may change it, and
// it is cut at 15 bytes.
std::vector<unsigned> Search(const std::string& name, const std::vector<ProcessEntry>* iEarlier,
                             const std::vector<unsigned>* iKernelThreads,
                             std::vector<ProcessEntry>* oEntries,
                             std::vector<unsigned>* oKernelThreads)
{
    std::vector<unsigned> found;
    // Closed on every path, a failed allocation of the search included.
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(sys::opendir("/proc"), ::closedir);
    if (!proc)
    {
        const int error = errno;
        posix::FailErrno("cannot list the processes in", "/proc", error);
        return found;
    }
    const int procFolder = ::dirfd(proc.get());
    const std::vector<unsigned> kernelThreads =
        iKernelThreads ? *iKernelThreads : KernelThreads(procFolder);
    const uid_t self = ::getuid();
    while (const dirent* entry = sys::readdir(proc.get()))
    {
        unsigned pid = 0;
        if ((entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) ||
            !IsProcessId(entry->d_name, pid) ||
            std::binary_search(kernelThreads.begin(), kernelThreads.end(), pid))
            continue;
        const ProcessEntry* known = nullptr;
        if (iEarlier)
        {
            const auto at =
                std::lower_bound(iEarlier->begin(), iEarlier->end(), pid,
                                 [](const ProcessEntry& e, unsigned id) { return e.pid < id; });
            if (at != iEarlier->end() && at->pid == pid && at->inode == entry->d_ino)
                known = &*at;
        }
        const std::string executable =
            known ? known->name : ExecutableName(procFolder, entry->d_name);
        if (oEntries)
            oEntries->push_back({pid, entry->d_ino, executable});
        if (name.empty() || executable != name)
            continue;
        struct stat info;
        if (sys::fstatat(procFolder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            info.st_uid == self && ProcessIsRunning(static_cast<int>(pid)))
            found.push_back(pid);
    }
    if (oEntries)
        std::sort(oEntries->begin(), oEntries->end(),
                  [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    if (oKernelThreads)
        *oKernelThreads = kernelThreads;
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

std::vector<unsigned> FindProcessesByName(const std::string& name)
{
    if (name.empty())
        return std::vector<unsigned>();
    Snapshot& last = LastScan();
    std::vector<ProcessEntry> earlier;
    std::vector<unsigned> kernelThreads;
    bool fresh = false;
    {
        std::lock_guard<std::mutex> guard(last.lock);
        if (last.held && std::chrono::steady_clock::now() - last.taken < kSnapshotLifetime)
        {
            earlier.swap(last.entries);
            kernelThreads.swap(last.kernelThreads);
            fresh = true;
        }
        last.held = false;
        last.entries.clear();
    }
    return fresh ? Search(name, &earlier, &kernelThreads, nullptr, nullptr)
                 : Search(name, nullptr, nullptr, nullptr, nullptr);
}

int StopProcessesByName(const std::string& name)
{
    // Asked to end first; what still runs after a grace period is killed, so that the caller
    // never races a process it has just stopped (for a mailslot, say).
    constexpr int kGraceMilliseconds = 2000;
    const unsigned ownId = static_cast<unsigned>(::getpid());
    std::vector<unsigned> signalled;
    bool failed = false;
    if (name.empty())
        return 0;
    // The entries read here serve the search that usually follows (the client's).
    std::vector<ProcessEntry> entries;
    std::vector<unsigned> kernelThreads;
    const auto taken = std::chrono::steady_clock::now();
    const std::vector<unsigned> running = Search(name, nullptr, nullptr, &entries, &kernelThreads);
    {
        Snapshot& last = LastScan();
        std::lock_guard<std::mutex> guard(last.lock);
        last.entries.swap(entries);
        last.kernelThreads.swap(kernelThreads);
        last.taken = taken;
        last.held = true;
    }
    for (const unsigned pid : running)
    {
        if (pid == ownId)
            continue;
        if (sys::kill(static_cast<pid_t>(pid), SIGTERM) == 0)
            signalled.push_back(pid);
        else if (errno != ESRCH) // ESRCH: it ended by itself meanwhile
        {
            const int error = errno;
            posix::FailErrno("cannot stop", name + " (process " + std::to_string(pid) + ")", error);
            failed = true;
        }
    }
    WaitUntilEnded(signalled, kGraceMilliseconds);
    for (const unsigned pid : signalled)
        if (ProcessIsRunning(static_cast<int>(pid)))
            sys::kill(static_cast<pid_t>(pid), SIGKILL);
    WaitUntilEnded(signalled, kGraceMilliseconds);
    return failed ? -1 : static_cast<int>(signalled.size());
}

bool KillProcess(int processId)
{
    // 0 and negative ids would signal whole process groups, or every process.
    if (processId <= 0)
        return RecordFailure("cannot kill", "process " + std::to_string(processId),
                             Condition::NoProcess);
    if (sys::kill(static_cast<pid_t>(processId), SIGKILL) == 0)
        return true;
    const int error = errno;
    return posix::FailErrno("cannot kill", "process " + std::to_string(processId), error);
}

bool ProcessIsRunning(int processId)
{
    if (processId <= 0)
        return false;
    if (sys::kill(static_cast<pid_t>(processId), 0) != 0 && errno != EPERM)
        return false;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", processId);
    int fd;
    do
        fd = sys::open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    // The state follows the command name in parentheses, which may itself hold ')'; the name is
    // at most 16 bytes, so the state is within the first 64.
    char stat[128];
    ssize_t length;
    do
        length = sys::read(fd, stat, sizeof stat - 1);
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

bool LowerThreadIoPriority()
{
    // ioprio_set for the calling thread (IOPRIO_WHO_PROCESS with 0): the best-effort class at its
    // lowest level, 7. The idle class would stall the copy for as long as the disk is busy.
    constexpr int kWhoProcess = 1;
    constexpr int kBestEffort = 2;
    constexpr int kClassShift = 13;
    return sys::syscall(SYS_ioprio_set, kWhoProcess, 0, (kBestEffort << kClassShift) | 7) == 0;
}

std::string ProcessProgramPath(int processId)
{
    if (processId <= 0)
        return std::string();
    char link[48];
    std::snprintf(link, sizeof link, "/proc/%d/exe", processId);
    char target[PATH_MAX];
    const ssize_t length = sys::readlink(link, target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target)
        return std::string();
    return std::string(target, static_cast<size_t>(length));
}

namespace
{

volatile std::sig_atomic_t gKillOnTermination = 0;
volatile std::sig_atomic_t gDeferTermination = 0;
volatile std::sig_atomic_t gEndRequested = 0;

// Async-signal-safe: kill, signal and raise only. A deferred request is kept for the process
// to end by itself; a second one ends it as the first would have.
void OnTermination(int signalNumber)
{
    const pid_t target = static_cast<pid_t>(gKillOnTermination);
    if (target > 0)
        sys::kill(target, SIGKILL);
    if (gDeferTermination != 0 && gEndRequested == 0)
    {
        gEndRequested = signalNumber;
        return;
    }
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void CatchTermination()
{
    static const bool installed = []
    {
        for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        {
            struct sigaction action = {};
            action.sa_handler = OnTermination;
            sigemptyset(&action.sa_mask);
            ::sigaction(signalNumber, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

} // namespace

void KillOnTermination(int processId)
{
    gKillOnTermination = processId > 0 ? processId : 0;
    CatchTermination();
}

void DeferTermination()
{
    gDeferTermination = 1;
    CatchTermination();
}

int EndRequested()
{
    return static_cast<int>(gEndRequested);
}

} // namespace dtn::os

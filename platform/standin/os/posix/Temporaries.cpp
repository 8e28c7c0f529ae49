// Temporary names on POSIX: made with a random part and O_EXCL, and swept once their writer is
// gone. OS calls only.
#include "PosixFiles.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <pthread.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <tuple>
#include <unistd.h>

namespace dtn::os::posix
{

namespace
{

constexpr char kTemporaryPrefix[] = ".dtn-write-";

// The process id in temporary names, read once per process (a forked child reads its own).
pid_t Writer()
{
    static std::atomic<pid_t> cached{0};
    pid_t pid = cached.load(std::memory_order_relaxed);
    if (pid == 0)
    {
        pid = ::getpid();
        cached.store(pid, std::memory_order_relaxed);
        static const int registered = ::pthread_atfork(nullptr, nullptr, [] { cached = 0; });
        (void)registered;
    }
    return pid;
}

// The random part of a temporary name: 64 bits from the kernel, so that nobody can name a
// temporary of this process before it is made. A counter stands in when the kernel has none
// to give (the O_EXCL create still refuses any planted entry).
std::string RandomPart()
{
    static std::atomic<unsigned long long> counter{0};
    unsigned long long value = 0;
    if (sys::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value))
        value = (static_cast<unsigned long long>(::time(nullptr)) << 20) ^ counter++;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", value);
    return text;
}

// The time the system started, in seconds since the epoch; 0 when unknown.
long long BootTime()
{
    static const long long boot = []
    {
        long long seconds = 0;
        std::FILE* const stat = std::fopen("/proc/stat", "re");
        char text[256];
        while (stat != nullptr && std::fgets(text, sizeof text, stat) != nullptr)
            if (std::sscanf(text, "btime %lld", &seconds) == 1)
                break;
        if (stat != nullptr)
            std::fclose(stat);
        return seconds;
    }();
    return boot;
}

// Whether the process is there, from /proc: oZombie tells whether it is a zombie (killed, not
// yet reaped: its writes are over), oStarted when it started (seconds since the epoch, 0 when
// unknown).
bool ProcessState(long pid, long long& oStarted, bool& oZombie)
{
    oStarted = 0;
    oZombie = false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    std::FILE* const file = std::fopen(path, "re");
    if (file == nullptr)
        return errno != ENOENT && (sys::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
    char line[1024];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read)
        return false;
    // "pid (name) S ppid ...": the name may hold anything, the state follows its last ')'.
    const char* const end = std::strrchr(line, ')');
    if (end == nullptr || end[1] != ' ')
        return true;
    oZombie = end[2] == 'Z' || end[2] == 'X';
    // The start time is the 20th field after the state, in clock ticks since boot.
    const char* at = end + 2;
    for (int field = 0; field < 19 && at != nullptr; ++field)
    {
        at = std::strchr(at, ' ');
        if (at != nullptr)
            ++at;
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (at != nullptr && BootTime() > 0 && ticks > 0)
        oStarted = BootTime() + std::strtoll(at, nullptr, 10) / ticks;
    return true;
}

// Whether the process that named a temporary can no longer be writing it: it is gone, it is a
// zombie, or its id now names a process that started after the temporary was last written.
bool WriterIsGone(long pid, const struct stat& temporary)
{
    long long started = 0;
    bool zombie = false;
    if (!ProcessState(pid, started, zombie))
        return true;
    return zombie || (started > 0 && started > temporary.st_mtim.tv_sec + 1);
}

// Removes a folder a killed copy left under a temporary name: it holds only the files the copy
// had written (its folders are made once it has its real name), of the user's.
void RemoveTemporaryFolder(int parent, const char* name)
{
    const int fd = OpenAt(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* const listing = fd < 0 ? nullptr : sys::fdopendir(fd);
    if (listing == nullptr)
    {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    while (const struct dirent* entry = sys::readdir(listing))
    {
        struct stat file;
        if (sys::fstatat(::dirfd(listing), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(file.st_mode) && file.st_uid == ::geteuid())
            sys::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
    sys::unlinkat(parent, name, AT_REMOVEDIR);
}

// The folders swept by this process, bounded: past the bound the record starts again, and a
// folder is at worst swept twice.
constexpr size_t kMaxSweptFolders = 4096;

using SweptFolder = std::tuple<dev_t, ino_t, long long, unsigned>;

} // namespace

// Removes the temporary files a process of the user left in the folder when it was killed
// mid-write: those whose writer is gone (WriterIsGone). Done once per folder and process, on
// its first write there.
void SweepTemporaries(int folder)
{
    // A folder is known by its device, its inode and its birth time where the file system
    // keeps one: an inode number a removed folder had is given to new folders again.
    struct statx info;
    if (sys::statx(folder, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME,
                   &info) != 0)
        return;
    const bool born = (info.stx_mask & STATX_BTIME) != 0;
    const SweptFolder key{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino,
                          born ? info.stx_btime.tv_sec : 0, born ? info.stx_btime.tv_nsec : 0u};
    static std::mutex guard;
    static std::set<SweptFolder> swept;
    {
        const std::lock_guard<std::mutex> lock(guard);
        if (swept.size() >= kMaxSweptFolders)
            swept.clear();
        if (!swept.insert(key).second)
            return;
    }
    const int fd = OpenAt(folder, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* const listing = fd < 0 ? nullptr : sys::fdopendir(fd);
    if (listing == nullptr)
    {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    const size_t prefix = sizeof kTemporaryPrefix - 1;
    while (const struct dirent* entry = sys::readdir(listing))
    {
        const char* const name = entry->d_name;
        if (std::strncmp(name, kTemporaryPrefix, prefix) != 0)
            continue;
        const long writer = std::strtol(name + prefix, nullptr, 10);
        struct stat file;
        if (writer <= 0 || writer == Writer() ||
            sys::fstatat(::dirfd(listing), name, &file, AT_SYMLINK_NOFOLLOW) != 0 ||
            file.st_uid != ::geteuid() || !WriterIsGone(writer, file))
            continue;
        if (S_ISREG(file.st_mode))
            sys::unlinkat(::dirfd(listing), name, 0);
        else if (S_ISDIR(file.st_mode))
            RemoveTemporaryFolder(::dirfd(listing), name);
    }
    ::closedir(listing);
}

int CreateTemporary(int folder, std::string& oName, mode_t mode)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        oName = kTemporaryPrefix + std::to_string(Writer()) + "-" + RandomPart();
        const int fd =
            OpenAt(folder, oName.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

std::string TemporaryFolderName()
{
    return kTemporaryPrefix + std::to_string(Writer()) + "-d" + RandomPart();
}

} // namespace dtn::os::posix

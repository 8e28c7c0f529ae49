// Mailslots on POSIX: OS calls only; shared logic lives beside the header.
// One Unix-domain datagram socket per mailslot, in a folder that only the user can enter. The
// folder is decided once per process and held open; every socket file, lock file and address is
// reached through that descriptor.
#include "OSEnvironment.h"
#include "OSFiles.h"
#include "OSMailslots.h"
#include "OSProcesses.h"
#include "PosixFiles.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dtn::os
{
namespace
{

// The largest message: what a reader receives in one piece.
constexpr size_t kMaxMessageBytes = 64 * 1024;

// How long a writer waits for room when the reader's queue is full. A Windows mailslot write
// does not wait at all; a short wait rides out a busy reader without stalling the writer's
// caller behind one that stopped reading.
constexpr long kSendTimeoutMicroseconds = 100 * 1000;

// How long a new reader waits for the lock of a reader whose process has ended but is not yet
// gone (a host killed outright: its leader ends before its other threads let the lock go).
constexpr auto kDyingOwnerWait = std::chrono::seconds(5);

// A mailslot's socket file is NAME.slot; its owner's lock file NAME.lock beside it.
const char* const kSocketSuffix = ".slot";
const char* const kLockSuffix = ".lock";

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : std::string();
}

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A descriptor closed when it goes.
class Held
{
public:
    explicit Held(int fd = -1) : _fd(fd) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    int Get() const { return _fd; }
    int Release()
    {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }
    void Reset(int fd)
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = fd;
    }

private:
    int _fd;
};

// Opens a folder that CheckPrivateFolder found private, and checks the descriptor it opened
// (the user's own folder, mode 0700): what is checked is what is held.
int OpenPrivateFolder(const std::string& path, bool* oTaken)
{
    if (!CheckPrivateFolder(path, FolderRule::Require, oTaken))
        return -1;
    Held folder(sys::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (folder.Get() < 0 || sys::fstat(folder.Get(), &info) != 0)
    {
        const int error = errno;
        posix::FailErrno("cannot use the mailslot folder", path, error);
        return -1;
    }
    if (info.st_uid != ::geteuid())
    {
        RecordFailure("cannot use the mailslot folder", path, Condition::OtherOwner);
        return -1;
    }
    if (!S_ISDIR(info.st_mode) || (info.st_mode & 07777) != 0700)
    {
        RecordFailure("cannot use the mailslot folder", path, Condition::OpenToOthers);
        return -1;
    }
    return folder.Release();
}

// The default folder in the shared temp folder, or the user's private fallback when another
// user holds its name. Another user creating and removing the name while it is made shows as a
// folder that vanished or appeared between two steps: tried again a few times.
int OpenDefaultFolder(std::string& oPath)
{
    const std::string name = "dtn-mailslots-" + std::to_string(::geteuid());
    const std::string shared = WithoutTrailingSlashes(SystemTempFolder()) + "/" + name;
    bool taken = false;
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        const int fd = OpenPrivateFolder(shared, &taken);
        if (fd >= 0)
        {
            oPath = shared;
            return fd;
        }
        if (taken)
            break;
        const Condition condition = LastCondition();
        if (condition != Condition::NotFound && condition != Condition::AlreadyExists)
            return -1;
    }
    if (!taken)
        return -1;
    // The fallback's failure, when it fails too, is the one recorded: the shared name is
    // another user's and nothing of it can be changed from here.
    const std::string own = PrivateFallbackFolder();
    if (own.empty())
        return -1;
    oPath = WithoutTrailingSlashes(own) + "/" + name;
    return OpenPrivateFolder(oPath, nullptr);
}

// The folder of this process's mailslots, decided once for the environment that decides it (the
// handed folder, the runtime folder, the temp folder): a later change of the folders on disk
// (another user releasing or taking the default name) changes nothing for the running session.
// A test that changes the environment gets a new decision.
struct FolderChoice
{
    std::mutex guard;
    std::string key;
    std::string path;
    int fd = -1;
};

FolderChoice& Choice()
{
    static FolderChoice* const choice = new FolderChoice; // never destroyed: used until the end
    return *choice;
}

// A descriptor of the decided folder of its own (closed by the caller), and its path; -1 with
// the reason in LastFailure() when no folder can be used.
int DecidedFolder(std::string& oPath)
{
    const std::string handed = Variable(kMailslotFolderVariable);
    const std::string runtime = Variable("XDG_RUNTIME_DIR");
    const std::string temp = SystemTempFolder();
    const std::string key = handed + '\n' + runtime + '\n' + temp;
    FolderChoice& choice = Choice();
    const std::lock_guard<std::mutex> lock(choice.guard);
    if (choice.fd < 0 || choice.key != key)
    {
        std::string path;
        int fd = -1;
        struct stat info;
        if (!handed.empty())
        {
            // The folder the starting process decided: exactly that one, never another.
            path = WithoutTrailingSlashes(NativePath(handed));
            if (!IsAbsoluteNative(path))
                RecordFailure("cannot use the mailslot folder", path, Condition::NotAbsolute);
            else
                fd = OpenPrivateFolder(path, nullptr);
        }
        else if (IsAbsoluteNative(runtime) && sys::stat(runtime.c_str(), &info) == 0 &&
                 S_ISDIR(info.st_mode) && info.st_uid == ::geteuid())
        {
            path = WithoutTrailingSlashes(runtime) + "/dtn-mailslots";
            fd = OpenPrivateFolder(path, nullptr);
        }
        else
            fd = OpenDefaultFolder(path);
        if (fd < 0)
            return -1;
        if (choice.fd >= 0)
            ::close(choice.fd);
        choice.key = key;
        choice.path = path;
        choice.fd = fd;
    }
    oPath = choice.path;
    const int own = sys::fcntl(choice.fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
    {
        const int error = errno;
        posix::FailErrno("cannot use the mailslot folder", choice.path, error);
    }
    return own;
}

// A mailslot reached through the held folder: its file names, and a socket address that names
// the socket file through /proc/self/fd of the folder, whatever the length of the folder's path.
struct Slot
{
    Held folder;
    std::string folderPath;
    std::string socketName; // NAME.slot
    std::string lockName;   // NAME.lock
    sockaddr_un address{};

    std::string Path() const { return folderPath + "/" + socketName; }

    // False, with the reason in LastFailure(), for a name that is no mailslot's, a folder that
    // cannot be used, or an address that does not fit.
    bool Open(const std::string& name, const char* action)
    {
        const std::string bare = MailslotBareName(name);
        if (bare.empty())
            return RecordFailure(action, name, Condition::BadName);
        int fd = DecidedFolder(folderPath);
        if (fd < 0)
            return false;
        Held own(fd);
        socketName = bare + kSocketSuffix;
        lockName = bare + kLockSuffix;
        const std::string through = "/proc/self/fd/" + std::to_string(fd) + "/" + socketName;
        address = sockaddr_un{};
        address.sun_family = AF_UNIX;
        if (through.size() >= sizeof address.sun_path)
            return RecordFailure(action, Path(), Condition::TooLong);
        through.copy(address.sun_path, through.size());
        folder.Reset(own.Release());
        return true;
    }
};

const sockaddr* AsSockaddr(const sockaddr_un& address)
{
    return reinterpret_cast<const sockaddr*>(&address);
}

// Whether a live socket answers on the path: connecting to a socket file nobody has open any
// more is refused.
bool LiveReaderOwns(const sockaddr_un& address)
{
    const int probe = sys::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return true; // cannot tell: never take the path from a possible owner
    const bool connected = sys::connect(probe, AsSockaddr(address), sizeof address) == 0;
    const int error = errno;
    ::close(probe);
    return connected || (error != ECONNREFUSED && error != ENOENT);
}

// A failed write, recorded. A send that finds no socket file finds nobody reading the
// mailslot, and one that cannot go on without waiting longer finds the reader's queue full.
bool Refused(const std::string& path, int error)
{
    posix::Why why = posix::ErrnoWhy(error);
    if (error == ENOENT)
        why.condition = Condition::NoReader;
    else if (error == EAGAIN || error == EWOULDBLOCK)
        why.condition = Condition::QueueFull;
    return posix::Fail("cannot write to the mailslot", path, why);
}

int Locked(int fd)
{
    int locked;
    do
        locked = sys::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    return locked;
}

// The process id the lock file's owner wrote into it; 0 when there is none.
int LockOwner(int fd)
{
    char text[24] = {};
    const ssize_t got = sys::pread(fd, text, sizeof text - 1, 0);
    return got > 0 ? std::atoi(text) : 0;
}

} // namespace

std::string PrivateFolder()
{
    std::string path;
    const int fd = DecidedFolder(path);
    if (fd < 0)
        return std::string();
    ::close(fd);
    return path;
}

bool HandOnMailslotFolder()
{
    const std::string folder = PrivateFolder();
    return !folder.empty() && SetVariable(kMailslotFolderVariable, folder);
}

std::string MailslotSocketPath(const std::string& name)
{
    Slot slot;
    return slot.Open(name, "cannot use the mailslot") ? slot.Path() : std::string();
}

bool WriteMailslot(const std::string& name, const std::u16string& message)
{
    Slot slot;
    if (!slot.Open(name, "cannot write to the mailslot"))
        return false;
    const std::string path = slot.Path();
    if (message.size() > kMaxMessageBytes / 2)
        return RecordFailure("cannot write to the mailslot", path, Condition::TooLarge,
                             "more than " + std::to_string(kMaxMessageBytes) + " bytes");

    const std::vector<unsigned char> bytes = EncodeMailslotDatagram(message);

    const Held fd(sys::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0)
    {
        const int error = errno;
        return Refused(path, error);
    }
    const timeval timeout{0, kSendTimeoutMicroseconds};
    sys::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    while (sys::sendto(fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL, AsSockaddr(slot.address),
                       sizeof slot.address) < 0)
    {
        const int error = errno;
        if (error != EINTR)
            return Refused(path, error);
    }
    return true;
}

MailslotReader::~MailslotReader()
{
    Close();
}

bool MailslotReader::Create(const std::string& name)
{
    Close();
    const char* const action = "cannot create the mailslot";
    Slot slot;
    if (!slot.Open(name, action))
        return false;
    const std::string path = slot.Path();
    // Ownership first: the probe, unlink and bind below are not one step, and two readers
    // doing them at once could both end up bound. The lock file lies in the private folder
    // beside the socket; it is never removed, so that every reader locks the same file.
    int lockFd;
    do
        lockFd = sys::openat(slot.folder.Get(), slot.lockName.c_str(),
                             O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    while (lockFd < 0 && errno == EINTR);
    if (lockFd < 0)
    {
        const int error = errno;
        return posix::FailErrno(action, path, error);
    }
    Held lock(lockFd);
    struct stat info;
    if (sys::fstat(lock.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return RecordFailure(action, path, Condition::NotRegularFile, "its lock file");
    // A reader whose process has ended may hold the lock a moment longer (its other threads
    // are still ending): its lock is waited for, a bounded time. A live owner keeps it.
    const auto deadline = std::chrono::steady_clock::now() + kDyingOwnerWait;
    while (Locked(lock.Get()) != 0)
    {
        const int error = errno;
        if (error != EWOULDBLOCK)
            return posix::FailErrno(action, path, error);
        const int owner = LockOwner(lock.Get());
        if (owner <= 0 || ProcessIsRunning(owner) || std::chrono::steady_clock::now() >= deadline)
            return RecordFailure(action, path, Condition::Busy, "another client reads it");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The owner's process id, for a later reader to tell a live owner from one that is ending.
    const std::string self = std::to_string(CurrentProcessId()) + "\n";
    if (sys::ftruncate(lock.Get(), 0) != 0 ||
        sys::pwrite(lock.Get(), self.data(), self.size(), 0) != static_cast<ssize_t>(self.size()))
    {
        const int error = errno;
        return posix::FailErrno(action, path, error);
    }

    Held fd(sys::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0)
    {
        const int error = errno;
        return posix::FailErrno(action, path, error);
    }
    // Every datagram carries its sender's credentials, so that the tool's own are told apart.
    const int on = 1;
    sys::setsockopt(fd.Get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    bool bound = sys::bind(fd.Get(), AsSockaddr(slot.address), sizeof slot.address) == 0;
    int error = bound ? 0 : errno;
    // A socket file left behind by a reader that ended without removing it is taken over; the
    // probe still guards against a live reader that holds no lock.
    if (!bound && error == EADDRINUSE && !LiveReaderOwns(slot.address) &&
        (sys::unlinkat(slot.folder.Get(), slot.socketName.c_str(), 0) == 0 || errno == ENOENT))
    {
        bound = sys::bind(fd.Get(), AsSockaddr(slot.address), sizeof slot.address) == 0;
        error = bound ? 0 : errno;
    }
    if (!bound)
        return error == EADDRINUSE
                   ? RecordFailure(action, path, Condition::Busy, "another client reads it")
                   : posix::FailErrno(action, path, error);
    _socket = fd.Release();
    _lock = lock.Release();
    _folder = slot.folder.Release();
    _path = slot.socketName;
    return true;
}

bool MailslotReader::Receive(std::u16string& oMessage, int timeoutMs, std::string* oRefusal,
                             int* oSender)
{
    if (oRefusal != nullptr)
        oRefusal->clear();
    if (oSender != nullptr)
        *oSender = 0;
    if (_socket < 0)
        return RecordFailure("cannot read", "a mailslot not created", Condition::NotFound);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::vector<unsigned char> buffer(kMaxMessageBytes);
    while (true)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{_socket, POLLIN, 0};
        const int ready =
            sys::poll(&wait, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
        {
            const int error = errno;
            return posix::FailErrno("cannot read the mailslot", _path, error);
        }
        if (ready == 0)
            return false; // no message came: an answer, not a failure
        iovec bytes{buffer.data(), buffer.size()};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(ucred))];
        msghdr header{};
        header.msg_iov = &bytes;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        // MSG_TRUNC: the datagram's whole length, even when it does not fit the buffer.
        const ssize_t got = sys::recvmsg(_socket, &header, MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0)
        {
            const int error = errno;
            if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)
                continue;
            return posix::FailErrno("cannot read the mailslot", _path, error);
        }
        // The kernel gives the sender's process id (a process may only claim its own, unless
        // it is privileged).
        int sender = 0;
        for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr;
             item = CMSG_NXTHDR(&header, item))
            if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_CREDENTIALS &&
                item->cmsg_len >= CMSG_LEN(sizeof(ucred)))
            {
                ucred credentials;
                std::memcpy(&credentials, CMSG_DATA(item), sizeof credentials);
                sender = static_cast<int>(credentials.pid);
            }
        if (oSender != nullptr)
            *oSender = sender;
        std::string refusal;
        const size_t length = static_cast<size_t>(got);
        if (length > buffer.size())
            refusal = "a datagram of " + std::to_string(length) + " bytes is over the limit of " +
                      std::to_string(kMaxMessageBytes);
        else if (DecodeMailslotDatagram(buffer.data(), length, oMessage, refusal))
            return true;
        // A refused datagram is never handed on as a message.
        if (oRefusal != nullptr)
        {
            *oRefusal = refusal;
            return false;
        }
    }
}

void MailslotReader::Close()
{
    if (_socket < 0)
        return;
    // Unlinked before closing: the file of a closed socket looks stale, and a new reader that
    // takes it over must not lose its file to this unlink.
    sys::unlinkat(_folder, _path.c_str(), 0);
    ::close(_socket);
    _socket = -1;
    ::close(_folder);
    _folder = -1;
    // The lock goes last: a new reader takes over only once the socket file is gone.
    if (_lock >= 0)
        ::close(_lock);
    _lock = -1;
    _path.clear();
}

} // namespace dtn::os

// Mailslots on POSIX: OS calls only; shared logic lives beside the header.
// One Unix-domain datagram socket per mailslot, in a folder that only the user can enter.
#include "OSFiles.h"
#include "OSMailslots.h"
#include "PosixFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/un.h>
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

// A mailslot's socket file is NAME.slot; its owner's lock file NAME.lock beside it.
const char* const kSocketSuffix = ".slot";

// The environment's values are native paths already: the rule applies to them unconverted.
bool IsAbsolute(const char* path)
{
    return path && IsAbsoluteNative(path);
}

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path == "/" ? std::string() : path;
}

// The system temp folder: $TMPDIR when it is an absolute path, else /tmp.
std::string TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return WithoutTrailingSlashes(IsAbsolute(tmp) ? tmp : "/tmp");
}

// The per-user folder of the sockets: below $XDG_RUNTIME_DIR when it is absolute and the user's
// own, else a folder of the user's id in the system temp.
std::string MailslotFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info;
    if (IsAbsolute(runtime) && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::getuid())
        return WithoutTrailingSlashes(runtime) + "/dtn-mailslots";
    const std::string name = "/dtn-mailslots-" + std::to_string(::getuid());
    const std::string shared = TempFolder() + name;
    // Another user holding the name in the shared temp folder would leave the user without
    // mailslots: the user's own private folder serves instead.
    bool taken = false;
    if (CheckPrivateFolder(shared, FolderRule::Require, &taken) || !taken)
        return shared;
    const std::string own = PrivateFallbackFolder();
    return own.empty() ? shared : own + name;
}

// Creates the folder when missing; true only when it is a real folder (no symbolic link) of the
// user with mode 0700, so that nobody else can reach or replace the sockets in it.
bool MakeFolderSafe(const std::string& folder)
{
    return CheckPrivateFolder(folder, FolderRule::Require);
}

// The socket address of a socket file. A path too long for sun_path (a long $TMPDIR) is reached
// through /proc/self/fd of its folder, held open while the address is in use and checked to be
// the user's own folder of mode 0700.
class SlotAddress
{
public:
    SlotAddress() = default;
    SlotAddress(const SlotAddress&) = delete;
    SlotAddress& operator=(const SlotAddress&) = delete;
    ~SlotAddress()
    {
        if (_folder >= 0)
            ::close(_folder);
    }

    bool Fill(const std::string& path)
    {
        address = sockaddr_un{};
        address.sun_family = AF_UNIX;
        if (path.empty())
            return false;
        std::string target = path;
        if (path.size() >= sizeof address.sun_path)
        {
            const size_t slash = path.find_last_of('/');
            if (slash == std::string::npos || slash == 0)
                return false;
            _folder = ::open(path.substr(0, slash).c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat info;
            if (_folder < 0 || ::fstat(_folder, &info) != 0 || info.st_uid != ::getuid() ||
                (info.st_mode & 07777) != 0700)
                return false;
            target = "/proc/self/fd/" + std::to_string(_folder) + path.substr(slash);
            if (target.size() >= sizeof address.sun_path)
                return false;
        }
        target.copy(address.sun_path, target.size());
        return true;
    }

    sockaddr_un address{};

private:
    int _folder = -1;
};

const sockaddr* AsSockaddr(const sockaddr_un& address)
{
    return reinterpret_cast<const sockaddr*>(&address);
}

// Whether a live socket answers on the path: connecting to a socket file nobody has open any
// more is refused.
bool LiveReaderOwns(const sockaddr_un& address)
{
    const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return true; // cannot tell: never take the path from a possible owner
    const bool connected = ::connect(probe, AsSockaddr(address), sizeof address) == 0;
    const int error = errno;
    ::close(probe);
    return connected || (error != ECONNREFUSED && error != ENOENT);
}

// A failed write: its reason in LastFailure(), and the errno value for the caller.
int Refused(const std::string& path, int error)
{
    SetLastFailure("cannot write to the mailslot " + path + ": " +
                   (error == ENOENT || error == ECONNREFUSED ? std::string("nobody reads it")
                    : error == EAGAIN ? std::string("the reader's queue is full")
                                      : ConditionOf(error)));
    return error;
}

} // namespace

std::string PrivateFolder()
{
    const std::string folder = MailslotFolder();
    return MakeFolderSafe(folder) ? folder : std::string();
}

std::string MailslotSocketPath(const std::string& name)
{
    const std::string bare = MailslotBareName(name);
    if (bare.empty())
        return std::string();

    const std::string folder = MailslotFolder();
    const std::string path = folder + "/" + bare + kSocketSuffix;
    if (!MakeFolderSafe(folder))
        return std::string();
    SlotAddress address;
    if (!address.Fill(path))
        return std::string();
    return path;
}

int WriteMailslot(const std::string& name, const std::u16string& message)
{
    SlotAddress slot;
    const std::string path = MailslotSocketPath(name);
    if (!slot.Fill(path))
        return Refused(path.empty() ? name : path, EINVAL);
    const sockaddr_un& address = slot.address;
    if (message.size() > kMaxMessageBytes / 2)
        return Refused(path, EMSGSIZE);

    std::vector<unsigned char> bytes;
    bytes.reserve(message.size() * 2);
    for (const char16_t unit : message)
    {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Refused(path, errno);
    const timeval timeout{0, kSendTimeoutMicroseconds};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int result = 0;
    while (::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, AsSockaddr(address),
                    sizeof address) < 0)
    {
        if (errno == EINTR)
            continue;
        result = errno;
        break;
    }
    ::close(fd);
    return result == 0 ? 0 : Refused(path, result);
}

unsigned MailslotWindowsError(int error)
{
    // The Windows codes of the same conditions, by their numbers (no Windows header here).
    switch (error)
    {
    case 0:
        return 0;
    case ENOENT:
    case ECONNREFUSED:
        return 2; // ERROR_FILE_NOT_FOUND: nobody reads the mailslot
    case EACCES:
    case EPERM:
        return 5; // ERROR_ACCESS_DENIED
    case ENOMEM:
    case ENOBUFS:
        return 8; // ERROR_NOT_ENOUGH_MEMORY
    case EMSGSIZE:
        return 87; // ERROR_INVALID_PARAMETER: the message is too long
    case EINVAL:
        return 123; // ERROR_INVALID_NAME
    case EAGAIN:
        return 1460; // ERROR_TIMEOUT: no room came in the reader's queue
    default:
        return 31; // ERROR_GEN_FAILURE
    }
}

MailslotReader::~MailslotReader()
{
    Close();
}

bool MailslotReader::Create(const std::string& name)
{
    Close();
    const std::string path = MailslotSocketPath(name);
    SlotAddress slot;
    if (!slot.Fill(path))
        return false;
    // Ownership first: the probe, unlink and bind below are not one step, and two readers
    // doing them at once could both end up bound. The lock file lies in the private folder
    // beside the socket; it is never removed, so that every reader locks the same file.
    const std::string lockPath = path.substr(0, path.size() - std::strlen(kSocketSuffix)) + ".lock";
    int lock;
    do
        lock =
            ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    while (lock < 0 && errno == EINTR);
    if (lock < 0)
        return false;
    struct stat info;
    int locked;
    do
        locked = ::flock(lock, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0 || ::fstat(lock, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::getuid())
    {
        ::close(lock); // another live reader holds it, or it is not our lock file
        return false;
    }
    const sockaddr_un& address = slot.address;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        ::close(lock);
        return false;
    }
    bool bound = ::bind(fd, AsSockaddr(address), sizeof address) == 0;
    // A socket file left behind by a reader that ended without removing it is taken over; the
    // probe still guards against a live reader that holds no lock.
    if (!bound && errno == EADDRINUSE && !LiveReaderOwns(address) &&
        (::unlink(path.c_str()) == 0 || errno == ENOENT))
        bound = ::bind(fd, AsSockaddr(address), sizeof address) == 0;
    if (!bound)
    {
        ::close(fd);
        ::close(lock);
        return false;
    }
    _socket = fd;
    _lock = lock;
    _path = path;
    return true;
}

bool MailslotReader::Receive(std::u16string& oMessage, int timeoutMs, std::string* oRefusal)
{
    if (oRefusal != nullptr)
        oRefusal->clear();
    if (_socket < 0)
        return false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::vector<unsigned char> buffer(kMaxMessageBytes);
    while (true)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{_socket, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // MSG_TRUNC: the datagram's whole length, even when it does not fit the buffer.
        const ssize_t got = ::recv(_socket, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0)
        {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return false;
        }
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
    ::unlink(_path.c_str());
    ::close(_socket);
    _socket = -1;
    // The lock goes last: a new reader takes over only once the socket file is gone.
    if (_lock >= 0)
        ::close(_lock);
    _lock = -1;
    _path.clear();
}

} // namespace dtn::os

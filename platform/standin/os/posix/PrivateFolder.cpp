// The private folder and the held support root on POSIX, with the path rules of the file layer:
// OS calls only; shared logic lives beside the header.
#include "CurrentFolder.h"
#include "OSFiles.h"
#include "PosixFiles.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dtn::os
{

using namespace posix;

namespace
{

// The support root, once held: its path as given and its open folder. Never destroyed, so that
// a thread still writing while the process ends finds it whole.
struct HeldRoot
{
    std::mutex guard;
    std::string path;
    int fd = -1;
    FolderRule rule = FolderRule::Require;
    dev_t device = 0;
    ino_t inode = 0;
};

HeldRoot& Root()
{
    static HeldRoot* const root = new HeldRoot;
    return *root;
}

int OpenCheckedFolder(const std::string& nativePath, FolderRule rule, bool& oTaken);

// Holds the open folder as the root (the descriptor is taken over). Called with the guard held.
void Hold(HeldRoot& root, int fd, const struct stat& info, const std::string& path, FolderRule rule)
{
    if (root.fd >= 0)
        ::close(root.fd);
    root.fd = fd;
    root.path = path;
    root.rule = rule;
    root.device = info.st_dev;
    root.inode = info.st_ino;
}

} // namespace

namespace posix
{

// A copy of the held root's descriptor when the path lies beneath the root, with the rest of
// the path after the root's path in oRest; -1 otherwise (errno 0: not beneath the root). A root
// that was removed meanwhile is checked and opened again by its path, as at first.
int RootFor(const std::string& nativePath, std::string& oRest)
{
    HeldRoot& root = Root();
    const std::lock_guard<std::mutex> lock(root.guard);
    errno = 0;
    if (root.fd < 0 || nativePath.compare(0, root.path.size(), root.path) != 0 ||
        (nativePath.size() > root.path.size() && nativePath[root.path.size()] != '/'))
        return -1;
    oRest = nativePath.substr(root.path.size());
    struct stat info;
    if (sys::fstat(root.fd, &info) == 0 && info.st_nlink == 0)
    {
        bool taken = false;
        const int fd = OpenCheckedFolder(root.path, root.rule, taken);
        if (fd < 0 || sys::fstat(fd, &info) != 0)
        {
            if (fd >= 0)
                ::close(fd);
            errno = EACCES;
            return -1;
        }
        Hold(root, fd, info, root.path, root.rule);
    }
    return sys::fcntl(root.fd, F_DUPFD_CLOEXEC, 0);
}

} // namespace posix

namespace
{

// Opens the private folder at the absolute native path with the whole chain checked (see
// FolderRule), creating what is missing. A folder that was there already is never changed: it
// is used only when it is the user's and private already. oTaken: the refusal was for the
// folder's own entry. -1 on failure, with the failure recorded.
int OpenCheckedFolder(const std::string& nativePath, FolderRule, bool& oTaken)
{
    oTaken = false;
    const std::string action = "cannot use the folder";
    const std::string native = WithoutTrailingSlashes(nativePath);
    if (!IsAbsoluteNative(native) || native == "/")
    {
        Fail(action, native, Condition::NotAbsolute);
        return -1;
    }
    Descriptor top(OpenAt(AT_FDCWD, "/", kFolderFlags));
    struct stat info;
    if (!top.IsOpen() || sys::fstat(top.Get(), &info) != 0)
    {
        FailErrno(action, "/", errno);
        return -1;
    }
    if (!CheckPassage(info, "/", action))
        return -1;
    WalkRule rule;
    rule.create = true;
    rule.passage = true;
    Walked walked;
    Descriptor folder(
        Walk(top.Release(), "/", Names(native), kFolderFlags, rule, action, native, &walked));
    oTaken = walked.taken;
    if (!folder.IsOpen())
        return -1;
    if (sys::fstat(folder.Get(), &info) != 0)
    {
        FailErrno(action, native, errno);
        return -1;
    }
    if (info.st_uid != ::geteuid())
    {
        oTaken = true;
        Fail(action, native, OtherUser(info.st_uid));
        return -1;
    }
    // There already: the mode is the user's own choice, never changed here; it must grant
    // others nothing.
    const mode_t mode = info.st_mode & 07777;
    if (!walked.created && (mode & 077) != 0)
    {
        Fail(action, native,
             Why((mode & 022) != 0 ? Condition::WritableByOthers : Condition::OpenToOthers,
                 "mode " + std::to_string((mode >> 6) & 7) + std::to_string((mode >> 3) & 7) +
                     std::to_string(mode & 7) + ", left as it is"));
        return -1;
    }
    // Made here at 0700: whatever the umask took from the owner is given back, through the
    // open folder (O_PATH cannot fchmod: the /proc entry of the descriptor can), then read back.
    if (walked.created && mode != 0700)
    {
        const std::string self = "/proc/self/fd/" + std::to_string(folder.Get());
        if (sys::chmod(self.c_str(), 0700) != 0 || sys::fstat(folder.Get(), &info) != 0 ||
            (info.st_mode & 07777) != 0700)
        {
            FailErrno("cannot make the folder private", native, errno);
            return -1;
        }
    }
    return folder.Release();
}

} // namespace

const char* LineEnd()
{
    return "\n";
}

bool ResolveAgainstCurrentFolder(const std::string& nativePath, std::string& oAbsolute)
{
    char* current = sys::getcwd(nullptr, 0);
    if (current == nullptr)
        return false;
    std::string absolute = current;
    std::free(current);
    absolute = WithoutTrailingSlashes(absolute) + "/" + nativePath;
    if (absolute.size() > 1 && absolute.compare(0, 2, "//") == 0)
        absolute.erase(0, 1);
    oAbsolute = absolute;
    return true;
}

std::string SystemTempFolder()
{
    return TempFolderOf(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "");
}

bool CheckPrivateFolder(const std::string& path, FolderRule rule, bool* oTaken)
{
    bool taken = false;
    Descriptor folder(OpenCheckedFolder(NativePath(path), rule, taken));
    if (oTaken != nullptr)
        *oTaken = taken;
    return folder.IsOpen();
}

bool HoldSupportRoot(const std::string& path, FolderRule rule, bool* oTaken)
{
    const std::string native = WithoutTrailingSlashes(NativePath(path));
    bool taken = false;
    Descriptor folder(OpenCheckedFolder(native, rule, taken));
    if (oTaken != nullptr)
        *oTaken = taken;
    struct stat info;
    if (!folder.IsOpen() || sys::fstat(folder.Get(), &info) != 0)
        return false;
    HeldRoot& root = Root();
    const std::lock_guard<std::mutex> lock(root.guard);
    // The same folder at the same path keeps its descriptor: a path handed out through it
    // stays valid.
    if (root.fd >= 0 && root.path == native && root.device == info.st_dev &&
        root.inode == info.st_ino)
        return true;
    Hold(root, folder.Release(), info, native, rule);
    return true;
}

void LetGoSupportRoot()
{
    HeldRoot& root = Root();
    const std::lock_guard<std::mutex> lock(root.guard);
    if (root.fd >= 0)
        ::close(root.fd);
    root.fd = -1;
    root.path.clear();
}

std::string PathThroughRoot(const std::string& path)
{
    const std::string native = WithoutTrailingSlashes(NativePath(path));
    HeldRoot& root = Root();
    const std::lock_guard<std::mutex> lock(root.guard);
    if (root.fd < 0 || native.compare(0, root.path.size(), root.path) != 0 ||
        (native.size() > root.path.size() && native[root.path.size()] != '/'))
        return std::string();
    return "/proc/self/fd/" + std::to_string(root.fd) + native.substr(root.path.size());
}

std::string PrivateFallbackFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info;
    if (runtime != nullptr && IsAbsoluteNative(runtime) && sys::lstat(runtime, &info) == 0 &&
        S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700)
        return WithoutTrailingSlashes(runtime);
    std::string home;
    const char* variable = std::getenv("HOME");
    if (variable != nullptr && IsAbsoluteNative(variable))
        home = variable;
    else
    {
        const struct passwd* user = sys::getpwuid(::geteuid());
        if (user != nullptr && user->pw_dir != nullptr && IsAbsoluteNative(user->pw_dir))
            home = user->pw_dir;
    }
    home = WithoutTrailingSlashes(home);
    return home.empty() || home == "/" ? std::string() : home + "/.cache";
}

} // namespace dtn::os

// The walk on POSIX: the one way a path is opened, from an open folder one name at a time. OS
// calls only; shared logic lives beside the header.
#include "OSFiles.h"
#include "PosixFiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <linux/openat2.h>
#include <sys/syscall.h>

namespace dtn::os::posix
{

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool SplitPath(const std::string& nativePath, std::string& oFolder, std::string& oName)
{
    const std::string path = WithoutTrailingSlashes(nativePath);
    if (!IsAbsoluteNative(path) || path == "/")
        return false;
    const std::string::size_type slash = path.rfind('/');
    oFolder = slash == 0 ? "/" : path.substr(0, slash);
    oName = path.substr(slash + 1);
    return !oName.empty() && oName != "." && oName != "..";
}

bool SameEntry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::vector<std::string> Names(const std::string& path)
{
    std::vector<std::string> names;
    size_t at = 0;
    while (at <= path.size())
    {
        const size_t end = std::min(path.find('/', at), path.size());
        if (end > at && path.compare(at, end - at, ".") != 0)
            names.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

int OpenAt(int folder, const char* name, int flags, mode_t mode)
{
    int fd;
    do
        fd = sys::openat(folder, name, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

namespace
{

Why PassageCondition(const struct stat& info)
{
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return OtherUser(info.st_uid);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        return Condition::WritableByOthers;
    return Why();
}

} // namespace

bool CheckPassage(const struct stat& info, const std::string& shown, const std::string& action)
{
    const Why why = PassageCondition(info);
    return why.Empty() || Fail(action, shown, why);
}

Why LinkCondition(int link, int folder)
{
    struct stat info;
    struct stat holder;
    if (sys::fstat(link, &info) != 0 || sys::fstat(folder, &holder) != 0)
        return ErrnoWhy(errno);
    if (!S_ISLNK(info.st_mode))
        return KindCondition(info.st_mode);
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return Why(Condition::OtherOwner, "a symbolic link of uid " + std::to_string(info.st_uid));
    // In a folder others may rename entries in, the name could be given to another link of
    // the user's between the walk's steps: such a folder is no place for a trusted link.
    if (holder.st_uid != 0 && holder.st_uid != ::geteuid())
        return Why(Condition::OtherOwner,
                   "a symbolic link in a folder of uid " + std::to_string(holder.st_uid));
    if ((holder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (holder.st_mode & S_ISVTX) == 0)
        return Why(Condition::WritableByOthers, "the folder of a symbolic link");
    return Why();
}

bool ReadLinkText(int link, std::string& oText)
{
    std::string text(PATH_MAX, '\0');
    const ssize_t size = sys::readlinkat(link, "", text.data(), text.size());
    if (size < 0)
        return false;
    if (size == 0 || static_cast<size_t>(size) >= text.size())
    {
        errno = ENAMETOOLONG;
        return false;
    }
    text.resize(static_cast<size_t>(size));
    oText.swap(text);
    return true;
}

namespace
{

constexpr int kMaxLinks = 40;

std::string JoinNames(const std::vector<std::string>& names)
{
    std::string path;
    for (const std::string& name : names)
    {
        if (!path.empty())
            path += '/';
        path += name;
    }
    return path;
}

std::string Below(const std::string& folder, const std::string& name)
{
    return folder == "/" || folder.empty() ? "/" + name : folder + "/" + name;
}

// The whole walk in one call where the kernel has openat2 and the rule checks nothing on the
// way: -2 when it must be done name by name.
int WalkAtOnce(int base, const std::vector<std::string>& names, int lastFlags)
{
    static std::atomic<bool> withoutOpenat2{false};
    const std::string path = JoinNames(names);
    if (withoutOpenat2 || path.size() >= PATH_MAX)
        return -2;
    struct open_how how
    {
    };
    how.flags = static_cast<unsigned long long>(lastFlags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do
        fd = sys::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
    while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return static_cast<int>(fd);
    withoutOpenat2 = true; // an old kernel, or a filter that forbids the call
    return -2;
}

} // namespace

int Walk(int base, const std::string& baseShown, const std::vector<std::string>& names,
         int lastFlags, const WalkRule& rule, const std::string& action, const std::string& shown,
         Walked* oWalked)
{
    Walked ignored;
    Walked& walked = oWalked != nullptr ? *oWalked : ignored;
    walked = Walked();
    // An empty action records nothing: the caller says what the refusal means.
    const auto Fail = [&](const std::string& path, const Why& why)
    {
        walked.why = why;
        if (!action.empty())
            posix::Fail(action, path, why);
        return false;
    };
    const auto FailErrno = [&](const std::string& path, int error)
    { return Fail(path, ErrnoWhy(error)); };
    Descriptor folder(base);
    if (names.empty())
        return OpenAt(folder.Get(), ".", (lastFlags & ~O_NOFOLLOW) | O_CLOEXEC);
    const bool lastIsFolder = (lastFlags & O_DIRECTORY) != 0;
    const bool checks = rule.create || rule.ownFolders || rule.passage || rule.links || rule.single;
    if (!checks && std::find(names.begin(), names.end(), "..") == names.end())
    {
        const int fd = WalkAtOnce(folder.Get(), names, lastFlags);
        if (fd != -2)
            return fd;
    }
    std::vector<std::string> pending(names.rbegin(), names.rend()); // the next name at the back
    std::string at = baseShown;
    int links = 0;
    int fromLink = 0; // names still to walk that came from a link's text
    while (!pending.empty())
    {
        const std::string name = pending.back();
        pending.pop_back();
        const bool inLink = fromLink > 0;
        if (inLink)
            --fromLink;
        const bool last = pending.empty();
        const std::string here = last ? shown : Below(at, name);
        if (name == ".." && !inLink)
        {
            Fail(here, Condition::LeavesFolder);
            errno = EXDEV;
            return -1;
        }
        const bool asFolder = !last || lastIsFolder;
        const int flags = (last ? lastFlags | O_CLOEXEC : kFolderFlags) | O_NOFOLLOW;
        bool created = false;
        int next = OpenAt(folder.Get(), name.c_str(), flags, 0600);
        if (next < 0 && errno == ENOENT && rule.create && asFolder)
        {
            created = sys::mkdirat(folder.Get(), name.c_str(), 0700) == 0;
            if (!created && errno != EEXIST)
            {
                const int error = errno;
                walked.why = ErrnoWhy(error);
                if (!action.empty())
                    posix::FailErrno("cannot create the folder", here, error);
                errno = error;
                return -1;
            }
            next = OpenAt(folder.Get(), name.c_str(), flags, 0600);
        }
        if (next >= 0 && last && (flags & O_PATH) != 0)
        {
            // O_PATH | O_NOFOLLOW opens a link itself rather than fail: taken as a link at the
            // name, checked and followed (or refused) by the one rule below.
            struct stat probe;
            if (sys::fstat(next, &probe) == 0 && S_ISLNK(probe.st_mode))
            {
                ::close(next);
                next = -1;
                errno = ELOOP;
            }
        }
        if (next < 0 && (errno == ELOOP || errno == ENOTDIR || errno == ENXIO))
        {
            const int error = errno;
            // What stands at the name, opened itself: a link is checked and read from that
            // descriptor, so that the link checked is the link followed.
            Descriptor link(OpenAt(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat info;
            if (!link.IsOpen() || sys::fstat(link.Get(), &info) != 0)
            {
                FailErrno(here, link.IsOpen() ? errno : error);
                return -1;
            }
            if (!S_ISLNK(info.st_mode))
            {
                // What stands at the name, but a file on the way is said as the system says
                // it ("not a folder").
                walked.taken = last && info.st_uid != ::geteuid();
                Fail(here, error == ENXIO                   ? Why(Condition::NotRegularFile)
                           : last || !S_ISREG(info.st_mode) ? KindCondition(info.st_mode)
                                                            : ErrnoWhy(error));
                errno = error;
                return -1;
            }
            if (!rule.links || (last && !rule.lastLink))
            {
                walked.taken = last && info.st_uid != ::geteuid();
                Fail(here, Condition::IsLink);
                errno = ELOOP;
                return -1;
            }
            const Why refusal = LinkCondition(link.Get(), folder.Get());
            if (!refusal.Empty())
            {
                walked.taken = last && info.st_uid != ::geteuid();
                Fail(here, refusal);
                errno = EACCES;
                return -1;
            }
            std::string text;
            if (++links > kMaxLinks || !ReadLinkText(link.Get(), text))
            {
                FailErrno(here, links > kMaxLinks ? ELOOP : errno);
                return -1;
            }
            const std::vector<std::string> more = Names(text);
            pending.insert(pending.end(), more.rbegin(), more.rend());
            fromLink += static_cast<int>(more.size());
            if (text[0] == '/')
            {
                folder.Reset(OpenAt(AT_FDCWD, "/", kFolderFlags));
                at = "/";
                if (!folder.IsOpen())
                {
                    FailErrno("/", errno);
                    return -1;
                }
            }
            if (more.empty() && pending.empty())
            {
                // A link to "/" (or to its own folder) at the end: that folder is the entry.
                return OpenAt(folder.Get(), ".", (lastFlags & ~O_NOFOLLOW) | O_CLOEXEC);
            }
            continue;
        }
        if (next < 0)
        {
            const int error = errno;
            Fail(here, OpenCondition(folder.Get(), name.c_str(), error));
            errno = error;
            return -1;
        }
        Descriptor opened(next);
        struct stat info;
        if (sys::fstat(opened.Get(), &info) != 0)
        {
            FailErrno(here, errno);
            return -1;
        }
        if (rule.ownFolders && asFolder && info.st_uid != ::geteuid())
        {
            walked.taken = last;
            Fail(here, OtherUser(info.st_uid));
            errno = EACCES;
            return -1;
        }
        if (rule.passage && !last && !PassageCondition(info).Empty())
        {
            Fail(here, PassageCondition(info));
            errno = EACCES;
            return -1;
        }
        if (last && rule.single && S_ISREG(info.st_mode) && info.st_nlink != 1)
        {
            Fail(here, Why(Condition::OtherLinks, std::to_string(info.st_nlink) + " names"));
            errno = EMLINK;
            return -1;
        }
        if (name == "..")
            at = at.substr(0, std::max<size_t>(1, at.rfind('/')));
        else
            at = Below(at, name);
        if (last)
        {
            walked.created = created;
            return opened.Release();
        }
        folder.Reset(opened.Release());
    }
    // Only a link's text can end the walk here (a text of "." alone).
    return OpenAt(folder.Get(), ".", (lastFlags & ~O_NOFOLLOW) | O_CLOEXEC);
}

int OpenPath(const std::string& nativePath, int lastFlags, WalkRule rule, const std::string& action,
             Walked* oWalked)
{
    if (!IsAbsoluteNative(nativePath))
    {
        Fail(action, nativePath, Condition::NotAbsolute);
        errno = EINVAL;
        return -1;
    }
    const std::string trimmed = WithoutTrailingSlashes(nativePath);
    std::string rest;
    const int root = RootFor(trimmed, rest);
    if (root < 0 && errno != 0)
    {
        Fail(action, trimmed, ErrnoWhy(errno));
        return -1;
    }
    if (root >= 0)
    {
        // Beneath the held root: strict, whatever the caller's rule of links.
        rule.ownFolders = true;
        rule.links = false;
        rule.lastLink = false;
        return Walk(root, trimmed.substr(0, trimmed.size() - rest.size()), Names(rest), lastFlags,
                    rule, action, trimmed, oWalked);
    }
    const int top = OpenAt(AT_FDCWD, "/", kFolderFlags);
    if (top < 0)
    {
        FailErrno(action, "/", errno);
        return -1;
    }
    return Walk(top, "/", Names(trimmed), lastFlags, rule, action, trimmed, oWalked);
}

int OpenFolderPath(const std::string& nativePath, bool create, bool* oCreated)
{
    WalkRule rule;
    rule.create = create;
    rule.lastLink = true;
    Walked walked;
    const int fd = OpenPath(nativePath, kFolderFlags, rule, "cannot open the folder", &walked);
    if (oCreated != nullptr)
        *oCreated = walked.created;
    return fd;
}

int OpenBeneath(int root, const std::vector<std::string>& names, int flags)
{
    WalkRule rule;
    rule.links = false;
    const int base = sys::fcntl(root, F_DUPFD_CLOEXEC, 0);
    if (base < 0)
        return -1;
    // No failure is recorded: the callers say what the refusal means for them.
    return Walk(base, std::string(), names, flags, rule, std::string(), std::string());
}

} // namespace dtn::os::posix

// The primitives of the recursive copy on POSIX (FileTree.h): OS calls only; the copy itself is
// written once, in FolderCopy.cpp.
#include "FileTree.h"
#include "OSFiles.h"
#include "PosixFiles.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace dtn::os
{

using namespace posix;

namespace tree
{

struct FolderHandle
{
    explicit FolderHandle(int descriptor) : fd(descriptor) {}
    ~FolderHandle()
    {
        if (!temporary.empty() && fd >= 0)
        {
            // A folder made under a temporary name takes its real name when the last of its
            // files is whole (its last holder lets it go), in the folder that holds it: reached
            // from it, so that no descriptor of the parent waits as long as its jobs do.
            const int parent = OpenAt(fd, "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (parent >= 0)
            {
                if (sys::renameat2(parent, temporary.c_str(), parent, name.c_str(),
                                   RENAME_NOREPLACE) != 0 &&
                    (errno == EINVAL || errno == ENOSYS))
                    sys::renameat(parent, temporary.c_str(), parent, name.c_str());
                ::close(parent);
            }
        }
        if (fd >= 0)
            ::close(fd);
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    int fd;
    struct stat info
    {
    };
    bool fresh = false;      // a target folder this copy made: it holds nothing to check or sweep
    bool kernelCopy = false; // a target folder on a file system where the kernel copy pays
    std::string temporary;   // a fresh folder's temporary name, and the name it takes when let go
    std::string name;
    std::string real; // a source root: its path with every link resolved
};

namespace
{

Folder Hold(int fd, const std::string& action, const std::string& shown)
{
    if (fd < 0)
    {
        FailErrno(action, shown, errno);
        return nullptr;
    }
    const Folder folder = std::make_shared<FolderHandle>(fd);
    if (sys::fstat(fd, &folder->info) != 0)
    {
        FailErrno(action, shown, errno);
        return nullptr;
    }
    return folder;
}

std::vector<std::string> Lexical(const std::vector<std::string>& names, bool& oLeaves)
{
    std::vector<std::string> out;
    oLeaves = false;
    for (const std::string& name : names)
    {
        if (name == "..")
        {
            if (out.empty())
                oLeaves = true;
            else
                out.pop_back();
        }
        else if (!name.empty() && name != ".")
            out.push_back(name);
    }
    return out;
}

// Follows the job's link inside the source tree to a regular file, opened; -1 with oWhy when
// the link is skipped. Each link on the way must be the user's or the system's, and its text
// must lead to a place of the tree reached without any further link.
int ResolveLink(const CopyJob& job, std::string& oWhy)
{
    const FolderHandle& root = *job.sourceRoot;
    std::vector<std::string> at = job.sourceNames ? *job.sourceNames : std::vector<std::string>();
    std::string entry = job.name;
    for (int hops = 0; hops < 40; ++hops)
    {
        Descriptor folder(OpenBeneath(root.fd, at, O_PATH | O_DIRECTORY | O_CLOEXEC));
        // The entry is opened itself (a link as a link), and what is checked and read is that
        // descriptor: a link exchanged after the check is never the one followed.
        Descriptor link(folder.IsOpen()
                            ? OpenAt(folder.Get(), entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)
                            : -1);
        struct stat info;
        if (!link.IsOpen() || sys::fstat(link.Get(), &info) != 0)
        {
            oWhy = errno == ENOENT ? "it is a link that leads nowhere"
                                   : "it is a link to an entry that cannot be opened";
            return -1;
        }
        if (!S_ISLNK(info.st_mode))
        {
            Descriptor in(OpenAt(folder.Get(), entry.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat file;
            if (!in.IsOpen() || sys::fstat(in.Get(), &file) != 0 || !S_ISREG(file.st_mode))
            {
                oWhy = "it is a link to something that is not a regular file";
                return -1;
            }
            return in.Release();
        }
        const Why refusal = LinkCondition(link.Get(), folder.Get());
        if (refusal.condition == Condition::OtherOwner)
        {
            oWhy = "it is a link of another user";
            return -1;
        }
        if (!refusal.Empty())
        {
            oWhy = "it is a link in a folder other users can write to";
            return -1;
        }
        std::string text;
        if (!ReadLinkText(link.Get(), text))
        {
            oWhy = "it is a link that cannot be read";
            return -1;
        }
        std::vector<std::string> names;
        if (text[0] == '/')
        {
            const std::string top = root.real == "/" ? std::string() : root.real;
            if (text.compare(0, top.size() + 1, top + "/") != 0)
            {
                oWhy = "it is a link that leads out of the copied folder";
                return -1;
            }
            names = Names(text.substr(top.size()));
        }
        else
        {
            names = at;
            const std::vector<std::string> more = Names(text);
            names.insert(names.end(), more.begin(), more.end());
        }
        bool leaves = false;
        names = Lexical(names, leaves);
        if (leaves)
        {
            oWhy = "it is a link that leads out of the copied folder";
            return -1;
        }
        if (names.empty())
        {
            oWhy = "it is a link to something that is not a regular file";
            return -1;
        }
        entry = names.back();
        names.pop_back();
        at = names;
    }
    oWhy = "it is a link that leads nowhere";
    return -1;
}

} // namespace

char Separator()
{
    return '/';
}

Folder OpenSourceRoot(const std::string& nativePath)
{
    const std::string from = WithoutTrailingSlashes(nativePath);
    if (from.empty())
    {
        FailErrno("cannot copy the folder", from, ENOENT);
        return nullptr;
    }
    // The caller's own folder, reached as every path is: a link on the way (or at its name)
    // followed only when the rule of links trusts it, as for every entry below it.
    WalkRule rule;
    rule.lastLink = true;
    const int fd =
        OpenPath(AbsolutePath(from), O_RDONLY | O_DIRECTORY, rule, "cannot copy the folder");
    if (fd < 0)
        return nullptr;
    const Folder root = Hold(fd, "cannot copy the folder", from);
    if (!root)
        return nullptr;
    std::string real(PATH_MAX, '\0');
    const ssize_t size = sys::readlink(("/proc/self/fd/" + std::to_string(root->fd)).c_str(),
                                       real.data(), real.size());
    if (size <= 0 || static_cast<size_t>(size) >= real.size())
    {
        FailErrno("cannot copy the folder", from, size < 0 ? errno : ENAMETOOLONG);
        return nullptr;
    }
    real.resize(static_cast<size_t>(size));
    root->real = real;
    return root;
}

Folder OpenSourceFolder(const Folder& root, const Folder& parent,
                        const std::vector<std::string>& names, const std::string& shown)
{
    // From the held parent by the last name (never "..": the names come from its listing),
    // else from the root by every name.
    const int fd = parent && !names.empty() && names.back() != ".."
                       ? OpenAt(parent->fd, names.back().c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                       : OpenBeneath(root->fd, names, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && (errno == ELOOP || errno == EXDEV || errno == ENOTDIR))
    {
        Fail("cannot open the folder", shown, Condition::Swapped);
        return nullptr;
    }
    return Hold(fd, "cannot open the folder", shown);
}

Folder OpenTargetRoot(const std::string& nativePath)
{
    const std::string to = WithoutTrailingSlashes(nativePath);
    if (!IsAbsoluteNative(to))
    {
        Fail("cannot copy into", to, Condition::NotAbsolute);
        return nullptr;
    }
    // Made at its real name (the caller may look for it): its own files are renamed into
    // place one by one, as in any folder that already existed.
    const int fd = OpenFolderPath(to, true);
    if (fd < 0)
        return nullptr;
    const Folder folder = Hold(fd, "cannot copy into", to);
    if (folder)
        folder->kernelCopy = KernelCopyPays(folder->fd); // asked once, not for every file
    return folder;
}

Folder OpenTargetFolder(const Folder& root, const Folder& from,
                        const std::vector<std::string>& allNames, const std::string& shown)
{
    constexpr int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    // From the held parent by the last name, else from the root by every name.
    const bool fromParent = from && !allNames.empty();
    const int base = fromParent ? from->fd : root->fd;
    const std::vector<std::string> names =
        fromParent ? std::vector<std::string>{allNames.back()} : allNames;
    // In a folder this copy made, under its temporary name and the user's alone, nothing
    // stands at the name yet and nothing is left to sweep.
    const bool inFresh = fromParent && from->fresh;
    int fd = -1;
    errno = ENOENT;
    if (!inFresh)
        fd = OpenBeneath(base, names, flags);
    Descriptor parent;
    std::string temporary;
    bool made = false;
    if (fd < 0 && errno == ENOENT && !names.empty())
    {
        // Made under a temporary name, so that a kill before its files are whole leaves none
        // of them under a real path; it takes its name when it is let go.
        const std::vector<std::string> parentNames(names.begin(), names.end() - 1);
        if (!parentNames.empty())
            parent.Reset(OpenBeneath(base, parentNames, flags));
        const int in = parentNames.empty() ? base : parent.Get();
        if (in >= 0 && !inFresh)
            SweepTemporaries(in); // a folder an earlier, killed copy was making
        temporary = TemporaryFolderName();
        if (in < 0 || sys::mkdirat(in, temporary.c_str(), 0700) != 0)
        {
            FailErrno("cannot create the folder", shown, errno);
            return nullptr;
        }
        made = true;
        fd = OpenAt(in, temporary.c_str(), flags | O_NOFOLLOW);
        if (fd < 0)
            sys::unlinkat(in, temporary.c_str(), AT_REMOVEDIR);
    }
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR || errno == EXDEV) && !names.empty())
    {
        // Says what stands at the name: the walk made every folder above it.
        const std::vector<std::string> parentNames(names.begin(), names.end() - 1);
        Descriptor parent(OpenBeneath(base, parentNames, flags));
        struct stat entry;
        const bool known = parent.IsOpen() && sys::fstatat(parent.Get(), names.back().c_str(),
                                                           &entry, AT_SYMLINK_NOFOLLOW) == 0;
        Fail("cannot copy into the folder", shown,
             known ? KindCondition(entry.st_mode) : Why(Condition::NotFolder));
        return nullptr;
    }
    const Folder folder = Hold(fd, "cannot copy into the folder", shown);
    if (!folder)
        return nullptr;
    static const uid_t user = ::geteuid();
    if (folder->info.st_uid != user)
    {
        Fail("cannot copy into the folder", shown, OtherUser(folder->info.st_uid));
        return nullptr;
    }
    // A folder made here lies on its parent's file system.
    folder->kernelCopy = made && fromParent ? from->kernelCopy : KernelCopyPays(folder->fd);
    if (made)
    {
        folder->fresh = true;
        folder->temporary = temporary;
        folder->name = names.back();
    }
    return folder;
}

bool SameFolder(const Folder& a, const Folder& b)
{
    return SameEntry(a->info, b->info);
}

bool ListFolder(const Folder& folder, const std::string& shown, std::vector<Entry>& oEntries)
{
    oEntries.clear();
    // The folder's own descriptor, read once from its start: the walk lists each folder once,
    // right after it opened it.
    alignas(struct dirent64) char buffer[32 * 1024];
    for (;;)
    {
        const ssize_t got = sys::getdents64(folder->fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return FailErrno("cannot list the folder", shown, errno);
        if (got == 0)
            return true;
        for (ssize_t at = 0; at < got;)
        {
            const auto* const entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* const name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            unsigned char type = entry->d_type;
            struct stat info;
            bool known = false;
            if (type == DT_UNKNOWN || (type != DT_DIR && type != DT_REG && type != DT_LNK))
            {
                known = sys::fstatat(folder->fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
                type = !known                  ? DT_REG // the copy then says why it cannot read it
                       : S_ISDIR(info.st_mode) ? DT_DIR
                       : S_ISREG(info.st_mode) ? DT_REG
                       : S_ISLNK(info.st_mode) ? DT_LNK
                                               : DT_FIFO;
            }
            const EntryKind kind = type == DT_DIR   ? EntryKind::Folder
                                   : type == DT_REG ? EntryKind::File
                                   : type == DT_LNK ? EntryKind::Link
                                                    : EntryKind::Other;
            oEntries.push_back(Entry{name, kind,
                                     kind == EntryKind::Other ? KindCondition(info.st_mode).Text()
                                                              : std::string()});
        }
    }
}

CopyOutcome CopyEntry(const CopyJob& job, CopyRecord& oRecord, std::string& oWhy)
{
    oRecord.path = job.to;
    oRecord.bytes = 0;
    Descriptor in;
    if (!job.link)
    {
        in.Reset(OpenAt(job.source->fd, job.name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!in.IsOpen() && errno != ELOOP)
        {
            const int error = errno;
            if (error == ENXIO)
            {
                oWhy = OpenCondition(job.source->fd, job.name.c_str(), error).Text();
                return CopyOutcome::Skipped;
            }
            FailErrno("cannot read", job.from, error);
            return CopyOutcome::Failed;
        }
    }
    // A link, or an entry that became one since it was listed, follows the rule of links.
    if (!in.IsOpen())
    {
        in.Reset(ResolveLink(job, oWhy));
        if (!in.IsOpen())
            return CopyOutcome::Skipped;
    }
    struct stat info;
    if (sys::fstat(in.Get(), &info) != 0)
    {
        FailErrno("cannot read", job.from, errno);
        return CopyOutcome::Failed;
    }
    if (!S_ISREG(info.st_mode))
    {
        oWhy = KindCondition(info.st_mode).Text();
        return CopyOutcome::Skipped;
    }
    struct timespec modified
    {
        0, 0
    };
    Sha256 hash;
    if (!CopyIntoFolder(in.Get(), info, job.target->fd, job.name.c_str(), job.to, job.target->fresh,
                        job.target->kernelCopy ? 1 : 0, oRecord.readTime ? &modified : nullptr,
                        oRecord.wantSha256 ? &hash : nullptr))
        return CopyOutcome::Failed;
    oRecord.sha256 = oRecord.wantSha256 ? hash.HexDigest() : std::string();
    oRecord.bytes = static_cast<std::uint64_t>(info.st_size);
    oRecord.modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(modified.tv_sec) + std::chrono::nanoseconds(modified.tv_nsec)));
    return CopyOutcome::Copied;
}

} // namespace tree

} // namespace dtn::os

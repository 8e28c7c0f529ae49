// What the POSIX files of the OS layer share: POSIX code only, not part of the OS API.
#pragma once

#include <string>

namespace dtn::os
{

// Opens a regular file for writing, as a command interpreter's ">" (append false) or ">>"
// (append true) does: created owner-only when missing (exclusively), an existing file refused
// unless it is the user's, never through a link at its name, a pipe
// or any other kind of entry refused at once. Its folder must exist. The descriptor is returned
// blocking and close-on-exec; -1 on failure, with LastFailure() set and errno the cause
// (ENOENT: the folder is missing). The null device is accepted too.
int OpenOutputFile(const std::string& nativePath, bool append);
// Closes a descriptor of OpenOutputFile. A file opened to be replaced (append false) is
// written under a temporary name of its folder and takes its name here, once whole, so that a
// batch killed mid-write leaves the earlier file. False, with LastFailure() set, when the file
// could not be closed or put in place (then the earlier file is kept).
bool CloseOutputFile(int fd);

// Opens a file to read it, as a batch is read: reached from the held support root when it
// lies beneath it, never through a link at its name, only a regular file of the user or the
// system, opened without blocking (then made blocking), close-on-exec. -1 on failure, recorded
// (NotFound, errno ENOENT, when the file or its folder is not there).
int OpenInputFile(const std::string& nativePath, const std::string& action);

// The one rule of an absolute path on POSIX, for a path already in native form: it begins with
// "/". IsAbsolutePath applies it after NativePath.
bool IsAbsoluteNative(const std::string& nativePath);

// What a failure's text adds to the words of an errno value's condition: "errno 28", and the
// system's own words for a code the conditions do not name.
std::string ErrnoDetail(int error);

} // namespace dtn::os

// ---- What the file facilities of os/posix share (the walk, the held root, whole files, the
// copy). Internal to the OS layer.

#include "OSFailures.h"
#include "OSHash.h"
#include "PosixCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace dtn::os::posix
{

// One descriptor, closed with the scope.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : _fd(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return _fd; }
    bool IsOpen() const { return _fd >= 0; }
    int Release()
    {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }
    void Reset(int fd = -1)
    {
        if (_fd >= 0)
            ::close(_fd); // on Linux the descriptor is released even on EINTR: never retry
        _fd = fd;
    }
    // Closes and tells whether the close succeeded: a failed close may mean lost data.
    bool Close()
    {
        const int fd = Release();
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int _fd;
};

// Why a call failed: the condition and what the text adds to its words (the errno value, the
// owner). Empty when nothing stands in the way.
struct Why
{
    Why() = default;
    Why(Condition c, std::string d = std::string()) : condition(c), detail(std::move(d)) {}
    bool Empty() const { return condition == Condition::None; }
    std::string Text() const { return ConditionText(condition, detail); }
    Condition condition = Condition::None;
    std::string detail;
};

Why ErrnoWhy(int error);
// What the entry is, where something else was wanted (a file where a folder was, and so on).
Why KindCondition(mode_t mode);
Why OtherUser(uid_t uid);
bool Fail(const std::string& action, const std::string& path, const Why& why);
bool FailErrno(const std::string& action, const std::string& path, int error);
// Why an open of the entry failed: for a pipe nobody reads (ENXIO) or a link, what the entry is.
Why OpenCondition(int folder, const char* name, int error);

std::string WithoutTrailingSlashes(std::string path);
// Splits an absolute native path into its folder and its last name ("." and ".." are not names).
bool SplitPath(const std::string& nativePath, std::string& oFolder, std::string& oName);
bool SameEntry(const struct stat& a, const struct stat& b);
// The names of a path, empty names and "." left out.
std::vector<std::string> Names(const std::string& path);

// openat, through the table, retried when interrupted.
int OpenAt(int folder, const char* name, int flags, mode_t mode = 0);

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// ---- The walk (Walk.cpp): the one way a path is opened.

// What a walk checks of each folder it opens, and which links it follows. Whatever the rule,
// each name is opened without following a link (O_NOFOLLOW), and what is checked is the
// descriptor so opened.
struct WalkRule
{
    bool create = false;     // a missing folder is made 0700 (mkdirat), never changed after
    bool ownFolders = false; // every folder opened must be the user's (beneath the held root)
    bool passage = false;    // every folder passed on the way belongs to the system or the user
                             // and is not writable by others unless sticky
    bool links = true;       // a trusted link on the way is followed (see TrustedLink)
    bool lastLink = false;   // and at the last name too (a file the caller reads)
    bool single = false;     // the last name must have one link (st_nlink == 1): written to
};

// What a walk found at its last name.
struct Walked
{
    bool created = false; // the last folder was made by this walk
    bool taken = false;   // the refusal was for an entry of another user at the last name
    Why why;              // why the walk failed, as recorded
};

// Opens names one at a time from the open folder base (taken over; its own path is baseShown),
// every name but the last as a folder (O_PATH), the last with lastFlags (O_NOFOLLOW added; a
// folder when lastFlags holds O_DIRECTORY, made when missing and rule.create). A name that is a
// link is followed only when the rule allows it and the link is trusted: the link itself is
// opened (O_PATH | O_NOFOLLOW), that descriptor is checked and its text read from it, then the
// text is walked the same way (at most 40 links). ".." is walked only in a link's text. Where
// the rule checks nothing and follows no link, one openat2 call (RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS) does the walk where the kernel has it. shown is
// the path given, for messages; action the failure's words. -1 on failure, recorded, errno set.
int Walk(int base, const std::string& baseShown, const std::vector<std::string>& names,
         int lastFlags, const WalkRule& rule, const std::string& action, const std::string& shown,
         Walked* oWalked = nullptr);

// Opens an absolute native path: beneath the held support root from the root's open folder,
// strictly (no link followed, every folder the user's); elsewhere from "/", a link followed only
// when trusted. lastFlags and rule (its create and lastLink) as for Walk. -1 on failure, recorded.
int OpenPath(const std::string& nativePath, int lastFlags, WalkRule rule, const std::string& action,
             Walked* oWalked = nullptr);

// The folder of an absolute native path (O_PATH, a base for *at calls), as OpenPath opens it;
// missing folders made 0700 when create is set.
int OpenFolderPath(const std::string& nativePath, bool create, bool* oCreated = nullptr);

// Opens the entry named by names below the open root, without following any link and without
// leaving the root. flags are those of the last open. -1 with errno on failure, nothing recorded.
int OpenBeneath(int root, const std::vector<std::string>& names, int flags);

// Whether a folder on the way is safe to pass: only the system or the user can have made it,
// and nobody else can rename or replace what it holds (not writable by others unless sticky).
// Records the failure when it is not.
bool CheckPassage(const struct stat& info, const std::string& shown, const std::string& action);

// Whether the link opened as link (O_PATH | O_NOFOLLOW) in the open folder may be followed: the
// system or the user made it, and it sits in a folder where nobody else can swap it.
Why LinkCondition(int link, int folder);
// Reads the text of a link opened with O_PATH | O_NOFOLLOW. False with errno on failure.
bool ReadLinkText(int link, std::string& oText);

// ---- The held support root (PrivateFolder.cpp).

// A copy of the held root's descriptor when the path lies beneath the root, with the rest of
// the path after the root's path in oRest; -1 otherwise (errno 0: not beneath the root).
int RootFor(const std::string& nativePath, std::string& oRest);

// ---- Whole files (WholeFileWrites.cpp, Temporaries.cpp).

// Writes all bytes, retrying partial writes and interrupted calls.
bool WriteAll(int fd, const char* data, size_t size);
// The same at an offset of the file (pwrite), the file's own offset left as it is.
bool WriteAllAt(int fd, const char* data, size_t size, off_t offset);
// Removes, once per folder, the temporaries of writers that are gone (see Temporaries.cpp).
void SweepTemporaries(int folder);
// Creates a new, empty file of the given mode in the folder under a temporary name with a
// random part (O_EXCL | O_NOFOLLOW: an entry planted at the name is never written into).
int CreateTemporary(int folder, std::string& oName, mode_t mode = 0600);
// A fresh temporary name for a folder, its random part new.
std::string TemporaryFolderName();
// Why an existing entry cannot be replaced by a write: empty when it may (a regular file of
// the user's).
Why ReplaceCondition(const struct stat& existing);

// ---- The copy (Copy.cpp).

bool KernelCopyPays(int out);

// Copies the open regular source into the entry name of the target folder: into a new
// temporary file of that folder first, renamed over the name only once complete, so that an
// earlier file of that name stays whole until then. An existing entry is replaced only when it
// is a regular file of the user's, and never when it is the source itself. fresh: the folder
// was made by this copy (the file is written under its own name). kernelCopy: whether the
// kernel copy pays on the target's file system (-1: asked here). oModified, when given,
// receives the target's modification time as written; hash, when given, the bytes copied
// (the data then goes through the copy's buffer, never the kernel's copy).
bool CopyIntoFolder(int in, const struct stat& sourceInfo, int folder, const char* name,
                    const std::string& targetPath, bool fresh = false, int kernelCopy = -1,
                    struct timespec* oModified = nullptr, Sha256* hash = nullptr);

} // namespace dtn::os::posix

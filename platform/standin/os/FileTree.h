// The primitives the recursive copy is built on, one implementation per OS (os/posix/CopyTree.cpp,
// os/win32/Copy.cpp); the copy itself is written once, in FolderCopy.cpp. Not part of the OS
// API: only the OS layer includes this header. Error rule as in OSFiles.h: a primitive that
// fails leaves its one line in LastFailure().
#pragma once

#include "OSFiles.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dtn::os::tree
{

// An open folder of a copy, source or target; what it holds is the twin's own (POSIX: a
// descriptor; Windows: a handle opened with FILE_FLAG_OPEN_REPARSE_POINT and its path). Shared,
// so that a job keeps the folders of its file open for as long as it waits to run: the walk
// itself lets each folder go before it descends.
struct FolderHandle;
using Folder = std::shared_ptr<FolderHandle>;

// The separator of native paths ('/' on POSIX, '\' on Windows), for the paths in messages.
char Separator();

enum class EntryKind
{
    File,
    Folder,
    Link, // POSIX: a symbolic link; Windows: any reparse point
    Other // a pipe, a socket, a device
};

struct Entry
{
    std::string name;
    EntryKind kind;
    std::string what; // for Other: what it is ("it is a pipe")
};

// The source folder of a copy, reached by its path as given. POSIX: by the walk, as every path
// (a link on the way, or at its name, followed only when the rule of links trusts it). Windows:
// by the walk of win32/Walk.cpp, the same rule of links. Null on failure.
Folder OpenSourceRoot(const std::string& nativePath);

// A folder of the source tree, by its names below the root, never through a link. parent, when
// given, is the open source folder of the names but the last, and the folder is opened from it
// by its last name (POSIX: one O_NOFOLLOW step); else it is reached from the root (POSIX:
// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else one
// O_NOFOLLOW step per name). Windows: by its path (parent unused), opened as a reparse point and
// checked by handle, its final path compared with the root's. shown names it in messages. Null
// on failure.
Folder OpenSourceFolder(const Folder& root, const Folder& parent,
                        const std::vector<std::string>& names, const std::string& shown);

// The target folder of a copy, created with its missing parents (owner-only) and reached as
// every write is (from the held support root when it lies beneath it). Null on failure.
Folder OpenTargetRoot(const std::string& nativePath);

// A folder of the target tree, by its names below the target root, created owner-only when
// missing (its parent exists: the walk made it first), never through a link, and refused when
// it is not a folder of the user's. Null on failure. parent, when given, is the open target
// folder of the names but the last, and the folder is reached from it (it may not have its real
// name yet); else from the root by every name. POSIX: a folder made here is made under a
// temporary name, its files are written straight under their names, and it takes its real name
// when its last holder lets it go (the walk, and the jobs of its files): a folder below it is
// reached from it while it is held, and by its names only once it was let go and its jobs ended.
// Windows: reached by its path (parent unused); it has its name from the start.
Folder OpenTargetFolder(const Folder& root, const Folder& parent,
                        const std::vector<std::string>& names, const std::string& shown);

// Whether the two open folders are the same folder (the target of a copy met inside its
// source).
bool SameFolder(const Folder& a, const Folder& b);

// Reads every entry of the folder ("." and ".." excluded) and lets the listing go: nothing
// stays open. False when the listing failed.
bool ListFolder(const Folder& folder, const std::string& shown, std::vector<Entry>& oEntries);

// One file to copy: independent of every other, so that jobs may run in any order, on any
// thread, once the walk has made their folders.
struct CopyJob
{
    Folder sourceRoot; // the source tree, for a link's way inside it
    Folder source;     // the folder that holds the entry
    // That folder's names below the source root, shared by the jobs of the folder.
    std::shared_ptr<const std::vector<std::string>> sourceNames;
    std::string name;  // the entry, and the name it gets in the target
    bool link = false; // the entry is a link: copied as the file it leads to
    Folder target;     // the folder it is copied into
    std::string from;  // the entry's path, for messages
    std::string to;    // the target's path, for messages
};

// What a copied file became.
struct CopyRecord
{
    std::string path; // the target's path
    std::uint64_t bytes = 0;
    // The target's modification time once written, where the copy reads it back (POSIX); the
    // clock's epoch where it does not (Windows keeps the source's time).
    std::chrono::system_clock::time_point modified{};
    bool readTime = true; // set false by a caller that keeps no record: the time is not read
    // The SHA-256 of the bytes copied (64 hex digits), computed from the copy's own buffer as it
    // writes them, when wantSha256 is set (the copy then moves the data through its buffer, not
    // by the kernel's copy); empty otherwise or when the hash failed.
    bool wantSha256 = false;
    std::string sha256;
};

enum class CopyOutcome
{
    Copied,
    Skipped, // on purpose (see CopyReport); oWhy says why
    Failed   // LastFailure() says why
};

// Copies the job's file into its target folder: under a temporary name in that folder, renamed
// over the target only once complete, so that the earlier file stays whole until the new one is
// (a kill or a full disk leaves one or the other, never a cut file). A link is copied only when
// it leads, without leaving the source tree, to a regular file, and the user or the system
// owns it (and every link on its way).
CopyOutcome CopyEntry(const CopyJob& job, CopyRecord& oRecord, std::string& oWhy);

} // namespace dtn::os::tree

namespace dtn::os::tree
{

// Receives the file jobs of a walk, in the walk's order: a run of the jobs of one folder at a
// time (the files of the folder between two of the walk's reports, 64 at most). With jobs run at
// once (as CopyFolderContent does on one worker) the walk keeps at most kHeldTargetLevels levels
// of folders (source and target) and two more open at any depth.
using JobSink = std::function<void(std::vector<CopyJob>&& jobs)>;

// Walks the source tree as CopyFolderContent describes, making every target folder, and hands
// each file (or link) to the sink instead of copying it. Folders are read whole; the walk holds
// the folders of the way down (source and target) while it walks below them, so that a folder
// is opened from its held source parent and a new folder made from its held target parent,
// before that one takes its real name. It holds at most kHeldTargetLevels of them: past that
// the oldest held level is let go, and the descriptors stay the same whatever the depth; the
// memory grows with the largest folder (and the folders still to visit on the way down). False
// when a folder could not be read or made (reported). beforeReachingByNames, when given, runs
// before the walk reaches a folder below a level it let go by its names from the roots: a copy
// that runs jobs later lets every job end there, so that each folder let go has its real name
// (see OpenTargetFolder).
constexpr std::size_t kHeldTargetLevels = 32;
bool WalkCopy(const std::string& source, const std::string& target, const CopyReport& report,
              const JobSink& sink, const std::function<void()>& beforeReachingByNames = nullptr);

// Runs one job and reports what it left out; false when the file could not be copied.
bool RunCopyJob(const CopyJob& job, const CopyReport& report, CopyRecord& oRecord);

} // namespace dtn::os::tree

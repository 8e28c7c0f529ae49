// Files and folders of the operating system, for the stand-in platform.
// Every path may arrive in Windows form (backslashes); it is turned into the OS's form here,
// at the point where it enters the OS, and nowhere else. Entry names read from a listing are
// bytes and are used as they are: never translated, never split. Nothing here throws.
//
// Error rule (OSFailures.h): a function that reports success as true (or 0) leaves, on failure,
// a one-line text in LastFailure() that names what was attempted, the path, the condition ("it
// is a symbolic link", "it belongs to another user") and the system's code, never the data;
// LastCondition() is the condition itself.
//
// Another local user may have created any folder or planted any entry used here. On POSIX:
// - every path is opened one name at a time from an open folder (the held support root, or
//   "/"), never by the kernel's own walk: a symbolic link is never followed at the last entry of
//   a path that is written, nor inside a copied or created tree; elsewhere a link is followed
//   only when it belongs to the user or to the system (root) and sits in a folder nobody else
//   can rename entries in, and then by opening the link itself and reading its text from that
//   descriptor, so that the link checked is the link followed (the same rule for every copy,
//   read and write);
// - every file and folder created here is owner-only (0600 and 0700); Windows: a DACL granting
//   the current user alone;
// - only regular files are written, opened without blocking, so that a pipe planted at a target
//   is refused at once rather than waited on; Windows: a handle whose GetFileType is not
//   FILE_TYPE_DISK is refused, and reparse points are opened with FILE_FLAG_OPEN_REPARSE_POINT.
#pragma once

#include "DTNExport.h"
#include "OSFailures.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace dtn::os
{

// The path in the OS's form: on POSIX every "\" becomes "/", on Windows every "/" becomes "\".
ExportedByZALDTNPlatform std::string NativePath(const std::string& path);

// The end of a text line on this OS ("\n" on POSIX, "\r\n" on Windows).
ExportedByZALDTNPlatform const char* LineEnd();

// The path made absolute against the current folder. A relative text is resolved once, on its
// first use, so that a later change of the current folder does not move it.
ExportedByZALDTNPlatform std::string AbsolutePath(const std::string& path);

// The system's folder for temporary files, absolute: TMPDIR (made absolute when relative), else
// /tmp on POSIX. Windows: GetTempPathW.
ExportedByZALDTNPlatform std::string SystemTempFolder();

// The one temp-folder rule, written once for every caller (files, mailslots): the folder a TMPDIR
// value names, in native form, made absolute against the current folder when relative, without
// trailing separators; the system's default (/tmp) when the value is empty or cannot be made
// absolute.
ExportedByZALDTNPlatform std::string TempFolderOf(const std::string& value);

// How CheckPrivateFolder treats the folder itself. A folder the program did not make is never
// changed, so every rule takes an existing folder only when it is private already (POSIX: the
// user's, no group or other bits; Windows: a DACL that grants no one but the user and the
// system) and refuses it otherwise: the rules do the same on both systems.
// Every rule checks the whole chain first:
// each folder from the root of the file system down belongs to the system (root) or the user
// and is not writable by others unless sticky (as /tmp is); a link on the way is followed only
// when the system or the user made it and it sits in a folder nobody else can rename entries
// in. A missing folder, and its missing parents, are created owner-only. The folder itself must
// be a folder of the user: a link, a file or another user's folder at its name is refused.
enum class FolderRule
{
    Accept,
    Narrow,
    Require
};

// Makes sure the folder is the user's private folder (see FolderRule). Owner-only is 0700 on
// POSIX; on Windows, a DACL that grants the current user alone. oTaken, when given, tells
// whether the refusal was for an entry of another user at the folder's own name (a folder, a
// link, a file): a name someone else holds, which a caller may step round by using another
// folder.
ExportedByZALDTNPlatform bool CheckPrivateFolder(const std::string& path, FolderRule rule,
                                                 bool* oTaken = nullptr);

// The environment variable that hands the support folder a session decided on to the programs
// it starts (the tool), so that they use exactly that folder (set beside the mailslot folder's).
constexpr const char* kSupportFolderVariable = "DTN_SUPPORT_FOLDER";

// Checks the folder as CheckPrivateFolder does, then opens it and holds it open as the support
// root. From then on every folder made, file written, copy target and batch read at a path
// beneath the root's path is reached from the open folder, one name at a time, no link
// followed, an entry of another user refused: a folder renamed or swapped on the way after the
// check cannot send a write elsewhere. Holding another root (or the same path once it names
// another folder) lets the earlier one go. POSIX: O_PATH | O_DIRECTORY | O_NOFOLLOW, each
// later step with openat, mkdirat, renameat and unlinkat. Windows: the folder is walked and checked
// by its handle (no reparse point, the user's SID as owner), then held open without
// FILE_SHARE_DELETE, so that it cannot be renamed or removed while held; writes go by path, each
// checking by handle what it meets.
ExportedByZALDTNPlatform bool HoldSupportRoot(const std::string& path, FolderRule rule,
                                              bool* oTaken = nullptr);

// Lets the held support root go, its open folder closed, for a process done with it (a test that
// removes its folders). Windows: only then can the folder be removed or renamed.
ExportedByZALDTNPlatform void LetGoSupportRoot();

// A path for a call that takes only a path (a socket address): one that reaches the entry at the
// given path, beneath the held root, through the root's open handle, whatever was renamed on the
// way since the check. POSIX: "/proc/self/fd/N/REST". Windows: the path itself (the held handle
// keeps the root in place). Empty when the path is not beneath the held root.
ExportedByZALDTNPlatform std::string PathThroughRoot(const std::string& path);

// The user's own private folder where a default folder of the shared temp folder can go when
// another user holds its name: $XDG_RUNTIME_DIR when it is set, absolute, the user's own and
// owner-only; else the ".cache" folder of the user's home. Windows: the local application data
// folder. Empty when there is none.
ExportedByZALDTNPlatform std::string PrivateFallbackFolder();

// Creates the folder and its missing parents, each owner-only, without following links planted
// by others (see above). True when the folder exists afterwards.
ExportedByZALDTNPlatform bool CreateFolders(const std::string& path);

ExportedByZALDTNPlatform bool FolderExists(const std::string& path);
ExportedByZALDTNPlatform bool FileExists(const std::string& path);

// Kept for callers that name it: every file written here is owner-only.
enum class FileAccess
{
    OwnerOnly // readable and writable by the owner only (0600 on POSIX, a current-user DACL on
              // Windows)
};

// Replaces the file with the lines, each followed by LineEnd(), creating the missing folders of
// the target. The lines go to a new owner-only file that is then renamed into place: the old
// content stays whole until the new one is complete, and a write that fails (disk full,
// read-only file system) leaves no new or cut file. An empty list leaves an empty file, also in
// place of one that was there. Fails on an empty or relative path, and
// when the target is a link, a pipe or anything but a regular file. The text is UTF-8; Windows:
// a .bat or .cmd file is written in the console code page, the one cmd.exe reads it in.
ExportedByZALDTNPlatform bool WriteTextLines(const std::string& path,
                                             const std::vector<std::string>& lines,
                                             FileAccess access = FileAccess::OwnerOnly);

// What a copy tells about an entry it left out: failed true for an entry it could not copy
// (then the copy fails), false for one it skips on purpose (a link leading out of the source
// tree or to a folder, a pipe, a device). text names the entry and the reason.
using CopyReport = std::function<void(bool failed, const std::string& text)>;

// What a folder copy tells about each file it copied: the target's full path (the OS's form), the
// bytes copied, the target's modification time as written (POSIX; on Windows the clock's
// epoch: the copy keeps the source's time and does not read it back) and the SHA-256 of the
// bytes copied (64 hex digits, computed by the copy's worker from the bytes it wrote; empty when
// the hash failed). Given on the caller's thread, in the order of the reports.
using CopyRecordSink =
    std::function<void(const std::string& target, unsigned long long size,
                       std::chrono::system_clock::time_point modified, const std::string& sha256)>;

// Copies one regular file to the full target path, creating the target's missing folders. A new
// target is created owner-only (kept executable by the owner when the source is); an existing
// regular target is replaced, unless it is the source itself. The target is never a link or a
// pipe. A copy that fails part-way removes the target rather than leave it cut. The source is
// reached by the rule of links above, as a folder copy's source is. POSIX: read and write through a
// 128 KiB buffer; copy_file_range for files of some MiB on file systems that clone or offload.
// Windows: the target opened with CREATE_NEW (else TRUNCATE_EXISTING once checked) and
// FILE_FLAG_OPEN_REPARSE_POINT, so that a planted reparse point is not followed.
ExportedByZALDTNPlatform bool CopyOneFile(const std::string& source, const std::string& target,
                                          const CopyReport& report = nullptr);

// Copies the content of the source folder, recursively, into the target folder, which is
// created when missing and may already hold entries (files of the same name are replaced,
// folders are merged). Inside the source, a link is copied (as a file) only when it leads to a
// regular file of the source tree; other links, pipes and devices are skipped and reported.
// Inside the target nothing is written through a link. A target folder that lies inside the
// source is not copied into itself. Fails when the source is not a folder or an entry could not
// be copied; the other entries are still copied. The files are copied by `workers` threads
// (0: DefaultCopyWorkers(); 1: on the caller's thread alone), their I/O at a low priority; the
// reports come on the caller's thread in the walk's order whatever their number, and so do the
// records of the copied files.
ExportedByZALDTNPlatform bool CopyFolderContent(const std::string& source,
                                                const std::string& target,
                                                const CopyReport& report = nullptr,
                                                unsigned workers = 1,
                                                const CopyRecordSink& record = nullptr);

// Renames an entry. Fails, and leaves both entries as they are, when the new name already
// exists: never replaces another entry. False on failure, recorded (AlreadyExists for a taken
// name).
ExportedByZALDTNPlatform bool RenameNoReplace(const std::string& oldPath,
                                              const std::string& newPath);

// Reads the names of the entries of one folder, "." and ".." excluded. Names are the bytes the
// file system holds.
class ExportedByZALDTNPlatform FolderListing
{
public:
    FolderListing() = default;
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    bool Open(const std::string& folder);
    // The next entry's name; false when no entry is left or the read failed.
    bool Next(std::string& oName);
    bool Close();

private:
    void* _handle = nullptr;
};

// Free space of the disk that holds the path, in MB (1024 * 1024 bytes).
ExportedByZALDTNPlatform bool FreeSpaceMB(const std::string& path, long long& oMegabytes);

// Path rules of this OS, for code outside the OS layer.
// Whether the path is absolute: "/..." on POSIX; "C:\..." or "\\server\share" on Windows.
ExportedByZALDTNPlatform bool IsAbsolutePath(const std::string& path);
// The folder part of the path in the OS's form: "" when it has none, the root for an entry
// of the root ("/" on POSIX, "C:\" on Windows).
ExportedByZALDTNPlatform std::string ParentFolder(const std::string& path);
// Reads the whole regular file, of at most maxBytes, into oText. False, recorded, for anything
// else (IsFolder, NotRegularFile, TooLarge, or the system's condition); a FIFO is refused
// without waiting for a writer. LastReason() words the condition for a caller's own message.
ExportedByZALDTNPlatform bool ReadRegularFile(const std::string& path, size_t maxBytes,
                                              std::string& oText);
// As ReadRegularFile, for a file that decides what the program shows (the message catalog):
// never through a link at its name (IsLink), and only a file of the current user or of the
// administrator (OtherOwner). POSIX: the user or root. Windows: the user, the system account or
// the Administrators group.
ExportedByZALDTNPlatform bool ReadOwnRegularFile(const std::string& path, size_t maxBytes,
                                                 std::string& oText);
// Opens the file for appending bytes (binary: line ends are written as given), creating it
// owner-only when missing (0600; a current-user DACL on Windows); the path is UTF-8 on both
// systems. Only a regular file of the current user is opened, never through a link at its name
// and never waiting (a FIFO or a device is refused at once); POSIX: nor one with other hard
// links (OtherLinks), whose lines would land in another file. Null otherwise, recorded as
// ReadOwnRegularFile records it.
ExportedByZALDTNPlatform std::FILE* OpenFileForAppend(const std::string& path);

} // namespace dtn::os

// One folder's entries with their kind, size and time, as the demo host lists its output tree.
// Each entry's kind, size and time come from the listing itself (Windows) or from one look-up at
// the open folder (POSIX): never a look-up by the entry's full path, which would walk the whole
// path again for every file of a deep tree. Nothing here throws.
//
// Error rule (OSFailures.h): a call that fails returns false and leaves one line in
// LastFailure().
#pragma once

#include "DTNExport.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dtn::os
{

// What the copies told of one file they wrote (CopyRecordSink): such a file costs a listing no
// look-up of its own.
struct KnownFile
{
    std::string name; // in its folder
    unsigned long long size = 0;
    std::chrono::system_clock::time_point modified{}; // the clock's epoch: not known
    std::array<unsigned char, 32> sha256{};           // of the bytes the copy wrote
    bool hasSha256 = false;
};
// The records of one folder's files, sorted by name (SortKnownFiles).
using KnownFolder = std::vector<KnownFile>;
// The records by folder (the folder's full path, as the copy named it): a record costs its name
// and its facts, not its full path, and the records of a renamed folder move with one key.
using KnownFiles = std::map<std::string, KnownFolder>;
// Sorts each folder's records by name, the last record of a name kept, and lets go of the room
// the records' growing left.
ExportedByZALDTNPlatform void SortKnownFiles(KnownFiles& ioKnown);
// The record of `name` in a sorted folder's records; null when none.
ExportedByZALDTNPlatform const KnownFile* FindKnownFile(const KnownFolder& folder,
                                                        const std::string& name);

struct FolderEntry
{
    std::string name;                                 // UTF-8
    bool isFolder = false;                            // a folder itself, not a link to one
    bool isFile = false;                              // a regular file itself, not a link to one
    unsigned long long size = 0;                      // files only
    std::chrono::system_clock::time_point modified{}; // files only
    const KnownFile* known = nullptr; // the record the size and time came from, if any
};

// The entries of the folder (a UTF-8 path), in the OS's order, without "." and "..". False,
// with no entries, when it cannot be read or is not a folder (a link to a folder is not entered).
// A regular file found in known (the folder's records, sorted) with a time takes its size and
// time from there.
// OpenFolder::AtPath, then OpenFolder::List.
// POSIX: readdir on the folder opened without following a link; the kind from d_type, a file's
// size and time from known, else from one fstatat at the open folder. Windows: the folder is
// opened as a reparse point and checked by its handle, then listed by FindFirstFileExW, which
// gives every size and time (known is not needed); a reparse point is neither a file nor a
// folder.
ExportedByZALDTNPlatform bool ListFolderEntries(const std::string& folder,
                                                std::vector<FolderEntry>& oEntries,
                                                const KnownFolder* known = nullptr);

// An open folder of the output tree, for a command that reads many of its files (the archive):
// its files are read and its folders opened from it by their names, never by a full path the
// system walks again for every file of a deep tree, never through a link. Copies share the
// open folder; it is let go with the last. Thread-safe: files of one folder may be read on
// several threads at once.
// POSIX: a descriptor of the folder (O_PATH); a name is opened from it with O_NOFOLLOW, so a
// folder renamed while it is held is still read. Windows: the folder's path, checked by a handle
// opened as a reparse point when the folder is opened; a name is opened by that path, as a
// reparse point, and checked by its handle.
class ExportedByZALDTNPlatform OpenFolder
{
public:
    OpenFolder() = default; // holds nothing

    // The folder at the path (UTF-8), reached as ListFolderEntries reaches it (a link at its
    // name is not entered). Holds nothing when that failed (recorded).
    static OpenFolder AtPath(const std::string& path);
    // Its folder `name`, which must be a folder itself, not a link. Holds nothing when that
    // failed (recorded).
    OpenFolder Folder(const std::string& name) const;
    bool IsOpen() const { return _held != nullptr; }

    // Its entries, as ListFolderEntries lists them, read from the open folder (POSIX) or by its
    // path, checked again (Windows).
    bool List(std::vector<FolderEntry>& oEntries, const KnownFolder* known = nullptr) const;

    // Reads `length` bytes at `offset` of its file `name` into oBytes (resized to length): a
    // regular file itself, not a link, that holds them. False when it could not be opened or
    // read, or ends before them (recorded).
    bool ReadFile(const std::string& name, unsigned long long offset, std::size_t length,
                  std::vector<unsigned char>& oBytes) const;

private:
    struct Held;
    explicit OpenFolder(std::shared_ptr<const Held> held) : _held(std::move(held)) {}
    std::shared_ptr<const Held> _held;
};

} // namespace dtn::os

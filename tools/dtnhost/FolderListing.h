// One folder of the output tree as the OS lists it, one twin per OS. Each entry's kind, size
// and time come from the listing itself (Windows) or from one look-up at the open folder
// (POSIX): never a look-up by the entry's full path, which would walk the whole path again for
// every file of a deep tree.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace dtnhost
{

// What the copies told of the files they wrote (CopiedFileSink), by the file's full path: such a
// file costs a listing no look-up of its own.
struct KnownFile
{
    unsigned long long size = 0;
    std::chrono::system_clock::time_point modified{}; // the clock's epoch: not known
    std::string sha256; // of the bytes the copy wrote; empty when it has none
};
// Ordered, so that the records of a renamed folder are found together (FollowRename).
using KnownFiles = std::map<std::string, KnownFile>;

struct FolderEntry
{
    std::string name;                                 // UTF-8
    bool isFolder = false;                            // a folder itself, not a link to one
    bool isFile = false;                              // a regular file itself, not a link to one
    unsigned long long size = 0;                      // files only
    std::chrono::system_clock::time_point modified{}; // files only
};

// The entries of `folder` (a UTF-8 path), in the OS's order, without "." and "..". False, with
// no entries, when it cannot be read or is not a folder (a link to a folder is not entered). A
// regular file found in `known` (as folder + "/" + name) takes its size and time from there.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& oEntries,
                const KnownFiles* known = nullptr);

} // namespace dtnhost

// One folder of the output tree as the OS lists it, one twin per OS. Each entry's kind, size
// and time come from the listing itself (Windows) or from one look-up at the open folder
// (POSIX): never a look-up by the entry's full path, which would walk the whole path again for
// every file of a deep tree.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace dtnhost
{

struct FolderEntry
{
    std::string name;                                 // UTF-8
    bool isFolder = false;                            // a folder itself, not a link to one
    bool isFile = false;                              // a regular file itself, not a link to one
    unsigned long long size = 0;                      // files only
    std::chrono::system_clock::time_point modified{}; // files only
};

// The entries of `folder` (a UTF-8 path), in the OS's order, without "." and "..". False, with
// no entries, when it cannot be read or is not a folder (a link to a folder is not entered).
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& oEntries);

} // namespace dtnhost

// One folder of the output tree as the OS lists it: the OS layer's listing (OSFolderEntries.h),
// under the demo host's names.
#pragma once

#include "OSFolderEntries.h"

namespace dtnhost
{

using dtn::os::FolderEntry;
using dtn::os::KnownFile;
using dtn::os::KnownFiles;
using dtn::os::KnownFolder;

// The entries of `folder` (a UTF-8 path), as dtn::os::ListFolderEntries lists them; `known`:
// the copies' records of the folder's files.
inline bool ListFolder(const std::string& folder, std::vector<FolderEntry>& oEntries,
                       const KnownFolder* known = nullptr)
{
    return dtn::os::ListFolderEntries(folder, oEntries, known);
}

} // namespace dtnhost

// The copies' records of the files they wrote, by folder, and the listing of a folder by its
// path: no OS call here.
#include "OSFolderEntries.h"

#include <algorithm>

namespace dtn::os
{

void SortKnownFiles(KnownFiles& ioKnown)
{
    for (auto& [folder, files] : ioKnown)
    {
        // Stable: of two records of one name (a file written twice), the later one stays.
        std::stable_sort(files.begin(), files.end(),
                         [](const KnownFile& a, const KnownFile& b) { return a.name < b.name; });
        KnownFolder kept;
        kept.reserve(files.size());
        for (KnownFile& file : files)
        {
            if (!kept.empty() && kept.back().name == file.name)
                kept.back() = std::move(file);
            else
                kept.push_back(std::move(file));
        }
        files = std::move(kept);
    }
}

const KnownFile* FindKnownFile(const KnownFolder& iFolder, const std::string& iName)
{
    const auto found = std::lower_bound(iFolder.begin(), iFolder.end(), iName,
                                        [](const KnownFile& file, const std::string& name)
                                        { return file.name < name; });
    return found != iFolder.end() && found->name == iName ? &*found : nullptr;
}

bool ListFolderEntries(const std::string& iFolder, std::vector<FolderEntry>& oEntries,
                       const KnownFolder* iKnown)
{
    oEntries.clear();
    const OpenFolder folder = OpenFolder::AtPath(iFolder);
    return folder.IsOpen() && folder.List(oEntries, iKnown);
}

} // namespace dtn::os

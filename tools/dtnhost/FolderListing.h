// The output tree as the OS lists it (OSFolderEntries.h), under the demo host's names, and the
// open folders of a walk down it.
#pragma once

#include "OSFolderEntries.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace dtnhost
{

using dtn::os::FolderEntry;
using dtn::os::KnownFile;
using dtn::os::KnownFiles;
using dtn::os::KnownFolder;
using dtn::os::OpenFolder;

// The open folders of a listing's path, from the temp folder down, for a walk in the listing's
// order (depth first): a folder is listed and a file read from its open folder, a folder opened
// from its parent, never by a path the system walks again for each entry of a deep tree. A
// folder is opened when it is first wanted. At most kHeldLevels are held at once (a descriptor
// a level); one let go is opened again from the nearest one held above it when the listing
// comes back to it.
class HeldPath
{
public:
    explicit HeldPath(const std::string& iTempFolder) : _root(OpenFolder::AtPath(iTempFolder)) {}

    // The listing entered the folder `iName` at depth `iDepth` (0: a folder of the temp folder).
    void Enter(std::size_t iDepth, const std::string& iName)
    {
        Leave(iDepth);
        _levels.push_back({iName, OpenFolder()});
    }

    // The folder that holds an entry at depth `iDepth` (>= 1): the one entered at iDepth - 1.
    // One that holds nothing when it cannot be opened (the read then fails).
    OpenFolder Folder(std::size_t iDepth)
    {
        if (iDepth == 0 || iDepth > _levels.size())
            return OpenFolder();
        const std::size_t wanted = iDepth - 1;
        // The listing has left the folders below it.
        Leave(iDepth);
        std::size_t from = wanted + 1;
        while (from > 0 && !_levels[from - 1].folder.IsOpen())
            --from;
        // Levels [from, wanted] are opened, each from the one above.
        for (std::size_t level = from; level <= wanted; ++level)
        {
            const OpenFolder& parent = level == 0 ? _root : _levels[level - 1].folder;
            _levels[level].folder = parent.Folder(_levels[level].name);
            if (!_levels[level].folder.IsOpen())
                return OpenFolder();
            ++_open;
            LetGoAbove(level);
        }
        return _levels[wanted].folder;
    }

private:
    static constexpr std::size_t kHeldLevels = 32;

    // Lets go of the levels from `iDepth` down.
    void Leave(std::size_t iDepth)
    {
        for (std::size_t level = iDepth; level < _levels.size(); ++level)
            _open -= _levels[level].folder.IsOpen() ? 1 : 0;
        _levels.resize(std::min(iDepth, _levels.size()));
    }

    // Past kHeldLevels, the held level farthest above `iLevel` is let go.
    void LetGoAbove(std::size_t iLevel)
    {
        for (std::size_t level = 0; _open > kHeldLevels && level < iLevel; ++level)
            if (_levels[level].folder.IsOpen())
            {
                _levels[level].folder = OpenFolder();
                --_open;
            }
    }

    struct Level
    {
        std::string name;
        OpenFolder folder;
    };
    OpenFolder _root;
    std::vector<Level> _levels;
    std::size_t _open = 0; // of the levels
};

} // namespace dtnhost

// Files the demo host hands on (the session page and archive), written whole or not at all:
// a session killed while it writes them leaves no temporary file. One twin per OS, picked by
// CMake: posix/WholeFiles.cpp (zip files through libzip), win32/WholeFiles.cpp (no zip library
// in that build).
#pragma once

#include <string>
#include <vector>

namespace dtnhost
{

struct ZipMember
{
    std::string name; // in the archive, "/" separated; a folder's name ends with "/"
    std::string file; // the file whose content is stored; empty: `data` is
    std::string data; // the content when `file` is empty
};

// Whether this build writes zip files; when not, why.
bool ZipAvailable(std::string& oReason);

// Writes the members, in order, into a new owner-only zip file `iFolder`/`iBaseName`.zip.
// An existing entry is never replaced: "-2", "-3"... are added to the base name. The path
// written, or false and why.
// POSIX: the file is built without a name (O_TMPFILE) and named only when whole and on disk;
// where the file system has no unnamed files, under a hidden name removed on every failure.
bool WriteZip(const std::string& iFolder, const std::string& iBaseName,
              const std::vector<ZipMember>& iMembers, std::string& oPath, std::string& oError);

// Replaces the owner-only file `iFolder`/`iName` with `iData`; false and why.
// POSIX: written without a name, named when whole (a hidden name exists only between the link
// and the rename). Windows: through the OS layer's text file writing.
bool WriteWholeFile(const std::string& iFolder, const std::string& iName, const std::string& iData,
                    std::string& oError);

} // namespace dtnhost

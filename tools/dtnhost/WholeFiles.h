// Files the demo host hands on (the session page and archive), written whole or not at all
// through the OS layer's new whole files (OSWholeFiles.h): a session killed while it writes them
// leaves no file under their names. The zip files: zip/LibZip.cpp where the build has libzip (the
// Linux build), zip/NoZip.cpp where it has not (the Windows build), picked by CMake.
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
// written, or false and why. The file is named only when whole and on disk.
bool WriteZip(const std::string& iFolder, const std::string& iBaseName,
              const std::vector<ZipMember>& iMembers, std::string& oPath, std::string& oError);

// Replaces the owner-only file `iFolder`/`iName` with the bytes of `iData`; false and why.
bool WriteWholeFile(const std::string& iFolder, const std::string& iName, const std::string& iData,
                    std::string& oError);

} // namespace dtnhost

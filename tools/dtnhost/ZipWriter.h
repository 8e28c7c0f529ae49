// Writing a zip file, whole or not at all. The build picks one implementation: zip/LibZip.cpp
// where libzip is found, zip/NoZip.cpp elsewhere (the Windows build).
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

// Writes the members, in order, into a new zip file `iFolder`/`iBaseName`.zip. The file is
// built without a name and given one only when whole: a session killed meanwhile leaves
// nothing. An existing entry is never replaced: "-2", "-3"... are added to the base name. The
// path written, or false and why.
bool WriteZip(const std::string& iFolder, const std::string& iBaseName,
              const std::vector<ZipMember>& iMembers, std::string& oPath, std::string& oError);

} // namespace dtnhost

// Zip files where the build has no zip library (the Windows build): the archive is not
// written, and the reason says so. No OS call here.
#include "WholeFiles.h"

namespace dtnhost
{

namespace
{
const char* const kReason = "this build of dtnhost has no zip library (libzip is part of the "
                            "Linux build only)";
}

bool ZipAvailable(std::string& oReason)
{
    oReason = kReason;
    return false;
}

bool WriteZip(const std::string&, const std::string&, const std::vector<ZipMember>&,
              std::string& oPath, std::string& oError)
{
    oPath.clear();
    oError = kReason;
    return false;
}

} // namespace dtnhost

// Zip files in a build without libzip (the Windows build): the archive step is off.
#include "ZipWriter.h"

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

// Whole files on Win32: no zip library in this build; the page through the OS layer.
#include "WholeFiles.h"

#include "OSFiles.h"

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

bool WriteWholeFile(const std::string& iFolder, const std::string& iName, const std::string& iData,
                    std::string& oError)
{
    // The data is one "line" of the file: its own line breaks are part of it.
    const std::string data =
        !iData.empty() && iData.back() == '\n' ? iData.substr(0, iData.size() - 1) : iData;
    if (dtn::os::WriteTextLines(iFolder + "/" + iName, {data}, dtn::os::FileAccess::OwnerOnly))
        return true;
    oError = "cannot write " + iFolder + "/" + iName;
    return false;
}

} // namespace dtnhost

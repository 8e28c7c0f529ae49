// The session page and archive written whole, through the OS layer (OSWholeFiles.h): no OS call
// here.
#include "WholeFiles.h"

#include "OSFailures.h"
#include "OSWholeFiles.h"

namespace dtnhost
{

bool WriteWholeFile(const std::string& iFolder, const std::string& iName, const std::string& iData,
                    std::string& oError)
{
    if (dtn::os::WriteWholeFile(iFolder, iName, iData))
        return true;
    oError = dtn::os::LastFailure();
    return false;
}

bool PublishUnderFreeName(dtn::os::NewWholeFile& ioFile, const std::string& iFolder,
                          const std::string& iBaseName, const std::string& iExtension,
                          std::string& oPath, std::string& oError)
{
    oPath.clear();
    if (!ioFile.Sync())
    {
        oError = dtn::os::LastFailure();
        return false;
    }
    for (int round = 1; round <= 100; ++round)
    {
        const std::string name =
            iBaseName + (round == 1 ? std::string() : "-" + std::to_string(round)) + iExtension;
        if (ioFile.Publish(name))
        {
            oPath = iFolder + "/" + name;
            return true;
        }
        if (dtn::os::LastCondition() != dtn::os::Condition::AlreadyExists)
        {
            oError = dtn::os::LastFailure();
            return false;
        }
    }
    oError = "every name for the archive is taken in " + iFolder;
    return false;
}

} // namespace dtnhost

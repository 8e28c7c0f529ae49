// The session page written whole, through the OS layer (OSWholeFiles.h): no OS call here.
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

} // namespace dtnhost

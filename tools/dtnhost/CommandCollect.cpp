// dtnhost collect: collects the client environment and shows the output tree it wrote.
#include "Host.h"

#include "ZALDTNCommonBasicServices.h"
#include "ZALDTNRichClientInformation.h"

namespace
{

int RunCollect(dtnhost::Context&)
{
    const HRESULT result = ZALDTNRichClientInformation::GetClientEnvironmentInformation();
    dtnhost::PrintResult("GetClientEnvironmentInformation", result);

    VEMUnicodeString tempFolder;
    if (SUCCEEDED(result) && SUCCEEDED(ZALDTNCommonBasicServices::GetTempFolderPath(tempFolder)))
        dtnhost::PrintOutputTree(tempFolder.ConvertToChar());
    return dtnhost::ExitCode(result);
}

const bool registered = dtnhost::RegisterCommand(
    {"collect", nullptr, "collects the client environment and shows the output tree", RunCollect});

} // namespace

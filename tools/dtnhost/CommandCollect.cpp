// dtnhost collect: collects the client environment and shows the output tree it wrote.
#include "Host.h"

#include "StandInRecords.h"
#include "ZALDTNCommonBasicServices.h"
#include "ZALDTNRichClientInformation.h"

#include <cstdio>

namespace
{

int RunCollect(dtnhost::Context& context)
{
    // The copies' own records give the sizes of what they wrote, so that the tree printed below
    // costs a listing of names rather than a look-up per file.
    dtnhost::KnownSizes copied;
    dtn::standin::SetCopiedFileSink([&copied](const std::string& path, unsigned long long size)
                                    { copied[path] = size; });
    const HRESULT result = ZALDTNRichClientInformation::GetClientEnvironmentInformation();
    dtn::standin::SetCopiedFileSink(nullptr);
    dtnhost::PrintResult("GetClientEnvironmentInformation", result);
    // The service's own runs, before the host asks for the temp folder to show the tree.
    const std::vector<dtnhost::ServiceRun> runs = dtnhost::ServiceRuns(context.firstTraceLine);

    VEMUnicodeString tempFolder;
    bool wroteFiles = false;
    const HRESULT temp = ZALDTNCommonBasicServices::GetTempFolderPath(tempFolder);
    if (SUCCEEDED(temp))
    {
        wroteFiles = dtnhost::PrintOutputTree(tempFolder.ConvertToChar(), &copied);
    }
    else
        std::printf("output tree: none, the temp folder is not available (GetTempFolderPath -> "
                    "0x%08X)\n",
                    static_cast<unsigned>(temp));
    dtnhost::PrintStatus(runs);
    const bool stepFailed = dtnhost::AnyFailed(runs);
    // The driver succeeds whatever its collectors did: a failed collector, or a collection
    // that wrote nothing while an option asked for files, fails the command.
    const dtn::HostProfile::Options& options = context.profile.options;
    const bool filesDue =
        options.connection_parameters || options.client_software || options.client_settings;
    if (SUCCEEDED(result) && (stepFailed || (filesDue && !wroteFiles)))
    {
        std::printf("collect: %s\n", filesDue && !wroteFiles
                                         ? "nothing was written to the output tree"
                                         : "some collectors failed (see above)");
        return 1;
    }
    return dtnhost::ExitCode(result);
}

const bool registered = dtnhost::RegisterCommand(
    {"collect",
     "Collect the client environment into the output tree and show the tree; fails when a "
     "collector failed or nothing was written",
     nullptr, RunCollect});

} // namespace

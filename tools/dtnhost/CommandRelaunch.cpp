// dtnhost relaunch: saves locally, starts the relaunch batch of the client's environment from
// the temp folder, and closes the session.
#include "Context.h"
#include "Host.h"
#include "Report.h"

#include "OSFiles.h"
#include "Trace.h"
#include "VEMProcess.h"
#include "ZALDTNCommonBasicServices.h"
#include "ZALDTNCommonConfigurationServices.h"
#include "ZALDTNRichClientSessionServices.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{

// The relaunch batch the service will start, as it names it; empty when the temp folder or the
// environment's name cannot be read (the service then says why in its own trace).
std::string RelaunchBatch()
{
    VEMUnicodeString temp;
    VEMUnicodeString environment;
    if (FAILED(ZALDTNCommonBasicServices::GetTempFolderPath(temp)) || temp.IsEmpty() ||
        FAILED(ZALDTNCommonConfigurationServices::GetEnvironmentFileName(environment)))
        return std::string();
    std::string name = environment.ConvertToChar();
    if (name == "HarboDefaultEnvironment")
        name = "DiagnostronEnv";
    return dtn::os::NativePath(std::string(temp.ConvertToChar()) +
                               "/LaunchTroubleshootingSession_" + name + ".bat");
}

int RunRelaunch(dtnhost::Context& context)
{
    // Without its batch the service still closes the session, and nothing comes back: said
    // first, in one line. The host's own queries are not rows of the table.
    const std::string batch = RelaunchBatch();
    context.firstTraceLine = dtn::trace::Lines().size();
    std::error_code error;
    if (!batch.empty() && !std::filesystem::is_regular_file(dtnhost::ToPath(batch), error))
        std::printf("RelaunchSession: there is no relaunch batch %s: the session is closed "
                    "without a relaunch\n",
                    dtnhost::Printable(batch).c_str());
    dtnhost::Report report(context);
    // On success the host is killed inside the service: say so while it still can.
    std::printf("RelaunchSession: saving locally, starting the relaunch batch, then ending this "
                "process (%d)\n",
                VEMGetProcessId());
    std::fflush(stdout);
    report.Result("RelaunchSession", ZALDTNRichClientSessionServices::RelaunchSession());
    // Still here: the service did not end the host.
    return report.Finish();
}

const bool registered = dtnhost::RegisterCommand(
    {"relaunch",
     "Save locally, start the relaunch batch, then end this host by a kill, as the session "
     "control does (exit 137, no status table), also when there is no relaunch batch (said in "
     "one line first)",
     nullptr, RunRelaunch});

} // namespace

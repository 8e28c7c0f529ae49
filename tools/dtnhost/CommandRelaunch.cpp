// dtnhost relaunch: saves locally, starts the relaunch batch of the client's environment from
// the temp folder, and closes the session.
#include "Host.h"
#include "Report.h"

#include "VEMProcess.h"
#include "ZALDTNRichClientSessionServices.h"

#include <cstdio>

namespace
{

int RunRelaunch(dtnhost::Context& context)
{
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
     "control does (no status table when it succeeds)",
     nullptr, RunRelaunch});

} // namespace

// dtnhost relaunch: saves locally, starts the relaunch batch of the client's environment from
// the temp folder, and closes the session.
#include "Host.h"

#include "VEMProcess.h"
#include "ZALDTNRichClientSessionServices.h"

#include <cstdio>

namespace
{

int RunRelaunch(dtnhost::Context&)
{
    // On success the host is killed inside the service: say so while it still can.
    std::printf("RelaunchSession: saving locally, starting the relaunch batch, then ending this "
                "process (%d)\n",
                VEMGetProcessId());
    std::fflush(stdout);
    const HRESULT result = ZALDTNRichClientSessionServices::RelaunchSession();
    dtnhost::PrintResult("RelaunchSession", result);
    return dtnhost::ExitCode(result);
}

const bool registered = dtnhost::RegisterCommand(
    {"relaunch", nullptr, "save, start the relaunch batch and close the session", RunRelaunch});

} // namespace

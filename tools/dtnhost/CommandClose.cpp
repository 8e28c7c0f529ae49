// dtnhost close: runs the exit command and ends the client's own process.
#include "Context.h"
#include "Host.h"
#include "Report.h"

#include "VEMProcess.h"
#include "ZALDTNRichClientSessionServices.h"

#include <cstdio>

namespace
{

int RunClose(dtnhost::Context& context)
{
    dtnhost::Report report(context);
    // On success the host is killed inside the service: say so while it still can.
    std::printf("CloseATLANTIXSession: running the exit command, then ending this process (%d)\n",
                VEMGetProcessId());
    std::fflush(stdout);
    report.Result("CloseATLANTIXSession", ZALDTNRichClientSessionServices::CloseATLANTIXSession());
    // Still here: the service did not end the host.
    return report.Finish();
}

const bool registered = dtnhost::RegisterCommand(
    {"close",
     "Run the exit command, then end this host by a kill, as the session control does (exit "
     "137, no status table)",
     nullptr, RunClose});

} // namespace

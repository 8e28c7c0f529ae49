// dtnhost close: runs the exit command and ends the client's own process.
#include "Host.h"

#include "VEMProcess.h"
#include "ZALDTNRichClientSessionServices.h"

#include <cstdio>

namespace
{

int RunClose(dtnhost::Context&)
{
    // On success the host is killed inside the service: say so while it still can.
    std::printf("CloseATLANTIXSession: running the exit command, then ending this process (%d)\n",
                VEMGetProcessId());
    std::fflush(stdout);
    const HRESULT result = ZALDTNRichClientSessionServices::CloseATLANTIXSession();
    dtnhost::PrintResult("CloseATLANTIXSession", result);
    return dtnhost::ExitCode(result);
}

const bool registered = dtnhost::RegisterCommand(
    {"close", nullptr, "run the exit command and end the client's process", RunClose});

} // namespace

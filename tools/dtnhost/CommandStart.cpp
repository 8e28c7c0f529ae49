// dtnhost start [NAME]: starts the parallel process for the client process NAME (empty: the
// host itself).
#include "Host.h"

#include "ZALDTNRichClientStartProcessServices.h"

namespace
{

int RunStart(dtnhost::Context& context)
{
    const HRESULT result =
        ZALDTNRichClientStartProcessServices::StartParallelProcess(context.argument.c_str());
    dtnhost::PrintResult("StartParallelProcess", result);
    return dtnhost::ExitCode(result);
}

const bool registered = dtnhost::RegisterCommand(
    {"start", "NAME", "starts the parallel process for the client NAME (default: this host)",
     RunStart});

} // namespace

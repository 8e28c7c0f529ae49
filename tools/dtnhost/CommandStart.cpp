// dtnhost start [NAME]: starts the parallel process for the client process NAME (empty: the
// host itself), then waits a while for the parallel process's own verdict and reports it.
#include "Host.h"

#include "OSFiles.h"
#include "ZALDTNCommonBasicServices.h"
#include "ZALDTNRichClientStartProcessServices.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>

namespace
{

int RunStart(dtnhost::Context& context)
{
    // The parallel process reports beside the output tree, in a file of this command's own.
    VEMUnicodeString temp;
    std::string reportPath;
    if (SUCCEEDED(ZALDTNCommonBasicServices::GetTempFolderPath(temp)))
    {
        const std::string folder = dtn::os::NativePath(temp.ConvertToChar());
        dtn::os::CreateFolders(folder);
        reportPath = folder + "/DiagnostronStartReport.txt";
        std::remove(reportPath.c_str());
        setenv("DIAGNOSTRON_REPORT_FILE", reportPath.c_str(), 1);
    }

    const HRESULT result =
        ZALDTNRichClientStartProcessServices::StartParallelProcess(context.text.c_str());
    dtnhost::PrintResult("StartParallelProcess", result);
    std::fflush(stdout);

    bool toolFailed = false;
    if (SUCCEEDED(result) && !reportPath.empty() && context.waitSeconds > 0)
    {
        dtnhost::ToolReport report;
        if (dtnhost::WaitForTheTool(reportPath, context.waitSeconds, report))
        {
            const std::string verdict =
                report.verdict.empty() ? "ended without a verdict" : report.verdict;
            std::printf("parallel process verdict: %s\n", verdict.c_str());
            toolFailed = verdict != "ok";
        }
        else if (report.processId > 0)
            std::printf("parallel process: still running after %d s (process %d)\n",
                        context.waitSeconds, report.processId);
        else
            std::printf("parallel process: no report within %d s\n", context.waitSeconds);
    }
    dtnhost::PrintStatusOf(context);
    return FAILED(result) || toolFailed ? 1 : 0;
}

void ConfigureStart(CLI::App& command, dtnhost::Context& context)
{
    command.add_option("NAME", context.text, "The client's process name; empty: this host itself");
    command
        .add_option("--wait", context.waitSeconds,
                    "How long to wait for the parallel process's verdict, 0 not to wait")
        ->type_name("SECONDS")
        ->check(CLI::Range(0, 3600))
        ->capture_default_str();
}

const bool registered = dtnhost::RegisterCommand(
    {"start",
     "Start the parallel process for the client NAME (default: this host) and report its "
     "verdict; fails when the tool reports a failure",
     ConfigureStart, RunStart});

} // namespace

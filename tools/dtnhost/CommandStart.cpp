// dtnhost start [NAME]: starts the parallel process for the client process NAME (empty: the
// host itself), then, while it serves the tool's messages as the client's slot reader does,
// waits a while for the parallel process's own verdict and reports it.
#include "Host.h"
#include "Manifest.h"
#include "Report.h"
#include "SlotReader.h"
#include "ToolSession.h"

#include "OSEnvironment.h"
#include "OSFiles.h"
#include "StandInRecords.h"
#include "ZALDTNCommonBasicServices.h"
#include "ZALDTNRichClientStartProcessServices.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>

namespace
{

int RunStart(dtnhost::Context& context)
{
    dtnhost::Report report(context);
    // The parallel process reports beside the output tree, in a file of this command's own.
    VEMUnicodeString temp;
    std::string reportPath;
    if (SUCCEEDED(ZALDTNCommonBasicServices::GetTempFolderPath(temp)))
    {
        const std::string folder = dtn::os::NativePath(temp.ConvertToChar());
        dtn::os::CreateFolders(folder);
        reportPath = dtn::os::NativePath(folder + "/DiagnostronStartReport.txt");
    }

    // A client's slot reader runs whenever the client does: the tool's messages are served
    // while the host waits for its verdict.
    dtnhost::SlotReader reader;
    const bool serving = context.waitSeconds > 0 && reader.Start(dtnhost::kClientMailslot, true);
    if (context.waitSeconds > 0 && !serving)
        std::printf("the client's mailslot %s cannot be created (%s): the tool's messages are "
                    "not served here\n",
                    dtnhost::kClientMailslot, dtnhost::Printable(reader.Failure()).c_str());
    if (serving)
    {
        dtnhost::StopLeftoverTool(context.binFolder, reportPath);
        dtn::os::SetVariable("DIAGNOSTRON_CLIENT_MAILSLOT", dtnhost::kClientMailslot);
    }
    if (!reportPath.empty())
    {
        dtnhost::RemoveFile(reportPath);
        dtn::os::SetVariable("DIAGNOSTRON_REPORT_FILE", reportPath);
    }
    dtn::standin::ClearRecords();
    if (serving)
        reader.Serve(true);

    dtnhost::RememberStartedTools();
    const HRESULT result =
        ZALDTNRichClientStartProcessServices::StartParallelProcess(context.text.c_str());
    report.Result("StartParallelProcess", result);

    nlohmann::json tool = {{"started", SUCCEEDED(result)}};
    if (SUCCEEDED(result) && !reportPath.empty() && context.waitSeconds > 0)
    {
        const dtnhost::ToolWait wait = dtnhost::WaitForTheToolServing(
            reportPath, serving ? &reader : nullptr,
            std::chrono::steady_clock::now() + std::chrono::seconds(context.waitSeconds));
        reader.Stop();
        dtn::standin::FlushDialogs();
        std::string verdict;
        if (wait.ended)
            verdict = wait.report.verdict.empty() ? "ended without a verdict" : wait.report.verdict;
        else if (wait.report.processId > 0)
            verdict = "no verdict within " + std::to_string(context.waitSeconds) + " s (process " +
                      std::to_string(wait.report.processId) + ", " +
                      (wait.stopped ? "stopped" : "could not be stopped") + ")";
        else
            verdict = "no report within " + std::to_string(context.waitSeconds) + " s";
        std::printf("parallel process verdict: %s\n", verdict.c_str());
        report.Check("(parallel process)", verdict != "ok", {"verdict: " + verdict});
        const dtnhost::MessageMatch match = dtnhost::MatchServed(wait.report.sent, reader.Served());
        if (!match.unserved.empty())
        {
            std::string names;
            for (const std::string& message : match.unserved)
                names += (names.empty() ? "" : ", ") + dtnhost::Printable(message);
            report.Lost(std::to_string(match.unserved.size()) +
                        " message(s) sent by the parallel process not served (" + names + ")");
        }
        tool["processId"] = wait.report.processId;
        tool["ended"] = wait.ended;
        tool["verdict"] = verdict;
        tool["sent"] = wait.report.sent;
        tool["served"] = reader.Messages();
        tool["unserved"] = match.unserved;
    }
    report.Data()["parallelProcess"] = tool;
    dtn::standin::CloseFrame();
    return report.Finish();
}

void ConfigureStart(CLI::App& command, dtnhost::Context& context)
{
    command.add_option("NAME", context.text, "The client's process name; empty: this host itself");
    command
        .add_option("--wait", context.waitSeconds,
                    "How long to wait for the parallel process's verdict, serving its messages; "
                    "0 not to wait")
        ->type_name("SECONDS")
        ->check(CLI::Range(0, 3600))
        ->capture_default_str();
}

const bool registered = dtnhost::RegisterCommand(
    {"start",
     "Start the parallel process for the client NAME (default: this host), serve its messages "
     "and report its verdict; fails when the tool reports a failure",
     ConfigureStart, RunStart});

} // namespace

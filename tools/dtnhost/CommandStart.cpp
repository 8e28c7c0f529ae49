// dtnhost start [NAME]: starts the parallel process for the client process NAME (empty: the
// host itself), then, while it serves the tool's messages as the client's slot reader does,
// waits a while for the parallel process's own verdict and reports it.
#include "Context.h"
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
        dtn::os::SetVariable(dtn::os::kSupportFolderVariable, folder);
    }

    // A client's slot reader runs whenever the client does: the tool's messages are served
    // while the host waits for its verdict. The client's mailslot is taken first: while another
    // session owns it, its tool runs, and a second one would only fail; nothing is started.
    dtnhost::SlotReader reader;
    if (!reader.Start(dtnhost::kClientMailslot, true))
    {
        const std::string why = dtnhost::Printable(reader.Failure());
        std::printf("the client's mailslot %s cannot be created (%s): no parallel process was "
                    "started\n",
                    dtnhost::kClientMailslot, why.c_str());
        report.Check("(client mailslot)", true, {why + ": nothing was started"});
        return report.Finish();
    }
    const bool serving = context.waitSeconds > 0;
    if (!serving)
        reader.Stop();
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

    // The tool as record tells it: the same fields, from the same facts.
    dtnhost::SessionFacts facts;
    facts.started = SUCCEEDED(result);
    facts.toolVerdict = facts.started ? "not waited for" : "not started";
    const bool waits = SUCCEEDED(result) && !reportPath.empty() && context.waitSeconds > 0;
    if (waits)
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
        const std::string lost = dtnhost::LostMessages(match.unserved, reader.Dropped());
        if (!lost.empty())
            report.Lost(lost);
        facts.ended = wait.ended;
        facts.stopped = wait.stopped;
        facts.tool = wait.report;
        facts.toolVerdict = verdict;
    }
    if (!waits)
        reader.Stop();
    facts.served = reader.Served();
    facts.dropped = reader.Dropped();
    facts.refused = reader.Refused();
    facts.setAside = reader.SetAside();
    facts.popUps = dtn::standin::PopUps();
    facts.dumps = dtn::standin::ModelDumps();
    facts.rows = report.Rows();
    dtnhost::AddToolPart(facts, report.Data());
    dtn::standin::CloseFrame();
    return report.Finish();
}

void ConfigureStart(CLI::App& command, dtnhost::Context& context)
{
    // Both options write straight into the context that RunStart reads. The default shown in the
    // help is the value waitSeconds already holds, 10, so it is changed in Context, not here.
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

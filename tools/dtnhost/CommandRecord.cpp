// dtnhost record [SECONDS]: a whole troubleshooting session, as a user lives it. The host
// collects the client environment, starts the parallel process, and serves its messages on the
// client's mailslot until the parallel process has ended and every message it sent has been
// served, or the time limit has passed. It then writes the session manifest
// DiagnostronSession.json into the temp folder and prints the summary from the same data.
#include "Archive.h"
#include "Host.h"
#include "Manifest.h"
#include "Progress.h"
#include "Report.h"
#include "SlotReader.h"
#include "ToolSession.h"

#include "OSEnvironment.h"
#include "OSFiles.h"
#include "StandInRecords.h"
#include "Trace.h"
#include "ZALDTNCommonBasicServices.h"
#include "ZALDTNRichClientInformation.h"
#include "ZALDTNRichClientStartProcessServices.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

using nlohmann::json;

int RunRecord(dtnhost::Context& context)
{
    dtnhost::Report report(context);
    dtnhost::SessionFacts facts;
    facts.timeLimitSeconds = context.timeLimitSeconds;
    facts.start = std::chrono::system_clock::now();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(context.timeLimitSeconds);

    VEMUnicodeString temp;
    const HRESULT tempResult = ZALDTNCommonBasicServices::GetTempFolderPath(temp);
    if (FAILED(tempResult))
    {
        report.Result("GetTempFolderPath", tempResult);
        return report.Finish("session verdict");
    }
    facts.tempFolder = dtn::os::NativePath(temp.ConvertToChar());
    const std::string reportPath = dtn::os::NativePath(facts.tempFolder + "/DiagnostronReport.txt");

    // The client's mailslot first: while another session owns it, this one touches nothing.
    // Held until no tool of an earlier session is left to send to it.
    dtnhost::SlotReader reader;
    if (!reader.Start(dtnhost::kClientMailslot, true))
    {
        const std::string why = dtnhost::Printable(reader.Failure());
        std::printf("the client's mailslot %s cannot be created (%s); nothing was changed\n",
                    dtnhost::kClientMailslot, why.c_str());
        report.Check("(client mailslot)", true, {why});
        return report.Finish("session verdict");
    }
    // A tool a killed session left behind would hold the tool's mailslot.
    if (dtnhost::StopLeftoverTool(context.binFolder, reportPath) > 0)
        std::printf("== a parallel process left by an earlier session was stopped\n");
    dtnhost::RemoveFile(reportPath);
    dtn::os::CreateFolders(facts.tempFolder);
    facts.before = dtnhost::SnapshotTree(facts.tempFolder);
    // The parallel process inherits where to report and where the client reads.
    dtn::os::SetVariable("DIAGNOSTRON_REPORT_FILE", reportPath);
    dtn::os::SetVariable("DIAGNOSTRON_CLIENT_MAILSLOT", dtnhost::kClientMailslot);
    dtn::standin::ClearRecords();

    std::printf("== collecting the client environment\n");
    HRESULT collected = S_OK;
    {
        dtnhost::Progress progress(context, facts.tempFolder);
        collected = ZALDTNRichClientInformation::GetClientEnvironmentInformation();
    }
    report.Result("GetClientEnvironmentInformation", collected);

    std::printf("== starting the parallel process, serving its messages (time limit %d s)\n",
                context.timeLimitSeconds);
    std::fflush(stdout);
    dtnhost::StopLeftoverTool(context.binFolder, reportPath);
    dtnhost::RemoveFile(reportPath);
    // What reached the mailslot before this session's tool started is not its tool's.
    dtnhost::RememberStartedTools();
    reader.Serve(true);
    const HRESULT started = ZALDTNRichClientStartProcessServices::StartParallelProcess("");
    report.Result("StartParallelProcess", started);
    facts.started = SUCCEEDED(started);

    if (facts.started)
    {
        const dtnhost::ToolWait wait =
            dtnhost::WaitForTheToolServing(reportPath, &reader, deadline);
        facts.ended = wait.ended;
        facts.stopped = wait.stopped;
        facts.tool = wait.report;
        if (!wait.ended)
            std::printf("== time limit: the parallel process did not end within %d s; %s\n",
                        context.timeLimitSeconds,
                        wait.stopped ? "it was stopped" : "it could not be found to stop it");
    }
    reader.Stop();
    dtn::standin::FlushDialogs();
    facts.end = std::chrono::system_clock::now();

    facts.served = reader.Served();
    facts.dropped = reader.Dropped();
    facts.refused = reader.Refused();
    facts.setAside = reader.SetAside();
    facts.popUps = dtn::standin::PopUps();
    facts.dumps = dtn::standin::ModelDumps();
    facts.toolVerdict = !facts.started               ? "not started"
                        : !facts.ended               ? "stopped at the time limit"
                        : facts.tool.verdict.empty() ? "ended without a verdict"
                                                     : facts.tool.verdict;
    std::error_code error;
    const std::filesystem::path profile =
        std::filesystem::absolute(dtnhost::ToPath(context.profilePath), error);
    facts.profile = error ? context.profilePath : dtnhost::FromPath(profile.lexically_normal());

    // The host's own checks join the table: the tool's verdict, what was lost, the manifest.
    if (facts.started)
        report.Check("(parallel process)", facts.toolVerdict != "ok",
                     {"verdict: " + facts.toolVerdict});
    facts.rows = report.Rows();
    json manifest = dtnhost::BuildManifest(facts);
    const json& unserved = manifest["unservedMessages"];
    if (!unserved.empty())
    {
        std::string names;
        for (const json& message : unserved)
            names += (names.empty() ? "" : ", ") + dtnhost::Printable(message.get<std::string>());
        report.Lost(std::to_string(unserved.size()) +
                    " message(s) sent by the parallel process not served (" + names + ")");
    }
    if (facts.dropped > 0)
        report.Lost(std::to_string(facts.dropped) + " messages dropped, the queue being full");

    dtnhost::AddChecksums(manifest, facts.tempFolder);
    const std::string manifestPath = facts.tempFolder + "/" + dtnhost::kManifestName;
    // The verdict goes into the manifest: judged with the manifest's own row, as it will be
    // written. A manifest that cannot be written is the last row of the printed table.
    std::vector<std::string> lost = report.LostItems();
    if (dtn::trace::LostLines() > 0)
        lost.push_back(std::to_string(dtn::trace::LostLines()) +
                       " trace lines could not be written");
    dtnhost::Verdict verdict = dtnhost::Judge(facts.rows, lost);
    manifest["services"] = dtnhost::RowsJson(facts.rows);
    manifest["lost"] = lost;
    manifest["verdict"] = verdict.text;
    manifest["exitCode"] = verdict.exitCode;
    const bool manifestWritten = dtn::os::WriteTextLines(
        manifestPath, {manifest.dump(2, ' ', false, json::error_handler_t::replace)},
        dtn::os::FileAccess::OwnerOnly);

    dtnhost::PrintSummary(manifest);
    std::printf("session manifest: %s%s\n", dtnhost::Printable(manifestPath).c_str(),
                manifestWritten ? "" : " (NOT written)");
    // The page and the archive, from the manifest as written; one that cannot be written is a
    // row of the printed table too.
    std::string problem;
    const bool filesWritten = dtnhost::WritePageAndArchive(
        manifest, manifestWritten ? manifestPath : "", facts.tempFolder, context.traceTarget,
        !context.noArchive, problem);
    dtn::standin::CloseFrame();
    std::vector<dtnhost::ServiceRun> rows = facts.rows;
    if (!manifestWritten)
        rows.push_back(
            dtnhost::CheckRow("(session manifest)", true, {"cannot write " + manifestPath}));
    if (!filesWritten)
        rows.push_back(dtnhost::CheckRow("(session page and archive)", true, {problem}));
    return report.Finish(rows, manifest, "session verdict");
}

void ConfigureRecord(CLI::App& command, dtnhost::Context& context)
{
    command
        .add_option("SECONDS", context.timeLimitSeconds,
                    "The session's time limit: the parallel process is stopped when it has not "
                    "ended by then")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
}

const bool registered = dtnhost::RegisterCommand(
    {"record",
     "A whole troubleshooting session: collect, start the parallel process, serve its "
     "messages; writes DiagnostronSession.json in the temp folder",
     ConfigureRecord, RunRecord});

} // namespace

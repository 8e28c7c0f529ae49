// dtnhost record [SECONDS]: a whole troubleshooting session, as a user lives it. The host
// collects the client environment, starts the parallel process, and serves its messages on the
// client's mailslot until the parallel process has ended and every message it sent has been
// served, or the time limit has passed. It then writes the session manifest
// DiagnostronSession.json into the temp folder and prints the summary from the same data.
#include "Archive.h"
#include "Context.h"
#include "Document.h"
#include "Ending.h"
#include "Host.h"
#include "Manifest.h"
#include "Progress.h"
#include "Report.h"
#include "SlotReader.h"
#include "ToolSession.h"

#include "OSEnvironment.h"
#include "OSFiles.h"
#include "OSMemory.h"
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

void StartAndServe(dtnhost::Context& context, dtnhost::Report& report, dtnhost::SessionFacts& facts,
                   dtnhost::SlotReader& reader, const std::string& reportPath,
                   std::chrono::steady_clock::time_point deadline);
int Account(dtnhost::Context& context, dtnhost::Report& report, dtnhost::SessionFacts& facts,
            const dtnhost::SlotReader& reader, dtnhost::WorkEnd collection, HRESULT collected,
            dtnhost::KnownFiles copied);

int RunRecord(dtnhost::Context& context)
{
    // Asked to end, the session stops its tool and still writes its account.
    dtnhost::DeferEnding();
    dtnhost::Report report(context);
    dtnhost::SessionFacts facts;
    facts.timeLimitSeconds = context.timeLimitSeconds;
    facts.start = std::chrono::system_clock::now();
    facts.profile = dtnhost::ProfilePathShown(context.profilePath);
    // A session that ends before it collects still gives its document (--json): what it did.
    const auto endEarly = [&]
    {
        facts.end = std::chrono::system_clock::now();
        facts.rows = report.Rows();
        json manifest = dtnhost::BuildManifest(facts);
        const dtnhost::TreePart tree = dtnhost::TreeOf(facts, true);
        return report.Finish(facts.rows, manifest, "session verdict", &tree);
    };
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(context.timeLimitSeconds);

    VEMUnicodeString temp;
    const HRESULT tempResult = ZALDTNCommonBasicServices::GetTempFolderPath(temp);
    if (FAILED(tempResult))
    {
        report.Result("GetTempFolderPath", tempResult);
        return endEarly();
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
        return endEarly();
    }
    // A tool a killed session left behind would hold the tool's mailslot.
    if (dtnhost::StopLeftoverTool(context.binFolder, reportPath) > 0)
        std::printf("== a parallel process left by an earlier session was stopped\n");
    dtnhost::RemoveFile(reportPath);
    dtn::os::CreateFolders(facts.tempFolder);
    facts.before = dtnhost::SnapshotTree(facts.tempFolder);
    // The parallel process inherits where to report and where the client reads.
    dtn::os::SetVariable("DIAGNOSTRON_REPORT_FILE", reportPath);
    dtn::os::SetVariable(dtn::os::kSupportFolderVariable, facts.tempFolder);
    dtn::os::SetVariable("DIAGNOSTRON_CLIENT_MAILSLOT", dtnhost::kClientMailslot);
    dtn::standin::ClearRecords();

    std::printf("== collecting the client environment\n");
    HRESULT collected = S_OK;
    dtnhost::WorkEnd collection = dtnhost::WorkEnd::NotStarted;
    // The copies' records give the checksums of what they wrote: the archive never reads a
    // copied file twice.
    dtnhost::CopyRecords copied;
    {
        dtnhost::Progress progress(context, facts.tempFolder);
        collection = dtnhost::RunUnlessEnded(
            [] { return ZALDTNRichClientInformation::GetClientEnvironmentInformation(); },
            collected);
    }
    if (collection == dtnhost::WorkEnd::Returned)
    {
        copied.Stop();
        report.Result("GetClientEnvironmentInformation", collected);
    }
    else if (collection == dtnhost::WorkEnd::LeftRunning)
        dtnhost::SetCollectedWhole(false);

    if (dtnhost::EndingSignal() == 0)
        StartAndServe(context, report, facts, reader, reportPath, deadline);
    reader.Stop();
    dtn::standin::FlushDialogs();
    facts.end = std::chrono::system_clock::now();
    return Account(context, report, facts, reader, collection, collected, copied.Take());
}

void StartAndServe(dtnhost::Context& context, dtnhost::Report& report, dtnhost::SessionFacts& facts,
                   dtnhost::SlotReader& reader, const std::string& reportPath,
                   std::chrono::steady_clock::time_point deadline)
{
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
        if (!wait.ended && dtnhost::EndingSignal() == 0)
            std::printf("== time limit: the parallel process did not end within %d s; %s\n",
                        context.timeLimitSeconds,
                        wait.stopped ? "it was stopped" : "it could not be found to stop it");
    }
}

// The session's account: the table, the manifest, the summary, the page and the archive. The
// tree is listed as it is now (the parallel process ran after the copies); a copy's checksum
// serves only a file whose size and time are still those the copy left.
int Account(dtnhost::Context& context, dtnhost::Report& report, dtnhost::SessionFacts& facts,
            const dtnhost::SlotReader& reader, dtnhost::WorkEnd collection, HRESULT collected,
            dtnhost::KnownFiles copied)
{
    const int ending = dtnhost::AccountedEnding();
    if (ending != 0)
        std::printf("== asked to end (%s): the parallel process is stopped, the account written\n",
                    dtnhost::SignalName(ending).c_str());
    facts.served = reader.Served();
    facts.dropped = reader.Dropped();
    facts.refused = reader.Refused();
    facts.setAside = reader.SetAside();
    facts.popUps = dtn::standin::PopUps();
    facts.dumps = dtn::standin::ModelDumps();
    // Asked to end, the host stopped the tool: before its verdict, that is why it has none.
    const bool cut = ending != 0 && facts.tool.verdict.empty();
    facts.toolVerdict = !facts.started               ? "not started"
                        : cut                        ? "stopped: the session was interrupted"
                        : !facts.ended               ? "stopped at the time limit"
                        : facts.tool.verdict.empty() ? "ended without a verdict"
                                                     : facts.tool.verdict;
    // The records go as the walk leaves their folders; the tool ran after the copies, so every
    // file is looked at and a record serves only a file the copy left as it is.
    facts.tree = dtnhost::ReadOutputTree(facts.tempFolder, &copied, false);
    copied.clear();
    dtn::os::ReturnFreedMemory();
    dtnhost::MarkWritten(facts.tree, facts.before);
    facts.earlier = dtnhost::EarlierFiles(facts.tree, facts.before);

    // The host's own checks join the table: the output tree, the tool's verdict, what was lost,
    // the manifest.
    // A collection left running is not judged by what it wrote so far.
    if (collection == dtnhost::WorkEnd::Returned && SUCCEEDED(collected))
        dtnhost::CheckOutputTree(report, context.profile.options, facts.tree);
    if (facts.started)
        report.Check("(parallel process)", facts.toolVerdict != "ok",
                     {"verdict: " + facts.toolVerdict});
    if (ending != 0)
        report.Check("(interrupted)", true,
                     {"asked to end by " + dtnhost::SignalName(ending) +
                      (facts.started ? ": the parallel process was stopped"
                       : collection == dtnhost::WorkEnd::Returned
                           ? ": before the parallel process was started"
                       : collection == dtnhost::WorkEnd::LeftRunning
                           ? ": during the collection, left running; the output tree is not whole"
                           : ": before the collection began; nothing was collected")});
    facts.rows = report.Rows();
    json manifest = dtnhost::BuildManifest(facts);
    const std::string lostMessages = dtnhost::LostMessages(
        manifest["unservedMessages"].get<std::vector<std::string>>(), facts.dropped);
    if (!lostMessages.empty())
        report.Lost(lostMessages);

    dtnhost::AddChecksums(facts.tree, facts.tempFolder);
    const dtnhost::TreePart tree = dtnhost::TreeOf(facts, true);
    const std::string manifestPath = facts.tempFolder + "/" + dtnhost::kManifestName;
    // The verdict goes into the manifest: judged with the manifest's own row, as it will be
    // written. A manifest that cannot be written is the last row of the printed table.
    const std::vector<std::string> lost = report.LostWithTrace();
    dtnhost::Verdict verdict = dtnhost::Judge(facts.rows, lost);
    dtnhost::ApplyEnding(verdict, manifest);
    manifest["command"] = context.command;
    manifest["results"] = report.Results();
    manifest["services"] = dtnhost::RowsJson(facts.rows);
    manifest["lost"] = lost;
    manifest["verdict"] = verdict.text;
    manifest["exitCode"] = verdict.exitCode;
    // Written as it is made, from the listing: never held whole.
    std::string why;
    dtnhost::WholeFileSink manifestFile;
    bool manifestWritten = manifestFile.Create(facts.tempFolder, "manifest.json", why);
    if (manifestWritten)
    {
        dtnhost::WriteDocument(manifestFile, manifest, &tree);
        manifestWritten = manifestFile.Replace(dtnhost::kManifestName, why);
    }

    dtnhost::PrintSummary(manifest, facts);
    std::printf("session manifest: %s%s\n", dtnhost::Printable(manifestPath).c_str(),
                manifestWritten ? "" : " (NOT written)");
    // The page and the archive, from the manifest as written; one that cannot be written is a
    // row of the printed table too.
    std::string problem;
    bool filesWritten = false;
    {
        const dtnhost::Progress progress(context, facts.tempFolder,
                                         "writing the session page and archive");
        // Without --json nothing reads the listing after the archive.
        filesWritten = dtnhost::WritePageAndArchive(
            manifest, facts.tree, facts.earlier, !context.json, manifestWritten ? manifestPath : "",
            facts.tempFolder, context.traceTarget, !context.noArchive, problem);
    }
    dtn::standin::CloseFrame();
    std::vector<dtnhost::ServiceRun> rows = facts.rows;
    if (!manifestWritten)
        rows.push_back(dtnhost::CheckRow("(session manifest)", true,
                                         {"cannot write " + manifestPath + ": " + why}));
    if (!filesWritten)
        rows.push_back(dtnhost::CheckRow("(session page and archive)", true, {problem}));
    return report.Finish(rows, manifest, "session verdict", &tree);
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

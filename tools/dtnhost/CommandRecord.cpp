// dtnhost record [SECONDS]: a whole troubleshooting session, as a user lives it. The host
// collects the client environment, starts the parallel process, and serves its messages on the
// client's mailslot until the parallel process has ended and every message it sent has been
// served, or the time limit has passed. It then writes the session manifest
// DiagnostronSession.json into the temp folder and prints the summary from the same data.
#include "Archive.h"
#include "Host.h"
#include "SlotReader.h"

#include "OSEnvironment.h"
#include "OSFiles.h"
#include "OSProcesses.h"
#include "StandInRecords.h"
#include "Trace.h"
#include "ZALDTNCommonBasicServices.h"
#include "ZALDTNRichClientInformation.h"
#include "ZALDTNRichClientStartProcessServices.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using nlohmann::json;

const char* const kSendStep = "ZALDTNRichClientSlotReadingAction::SendDumpCurrentModelNotification";
const char* const kManifestName = "DiagnostronSession.json";

bool IsDumpRequest(const std::string& message)
{
    return message == "DumpCurrentModelBefore" || message == "DumpCurrentModelAfter";
}

bool IsPopUpMessage(const std::string& message)
{
    return message == "MaxPeriodReached" || message == "RemainingSpaceTooLowWarning" ||
           message == "RemainingSpaceTooLowStop";
}

std::string Hex(HRESULT result)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

// The messages the tool says it sent that the host has not served yet, in the tool's order.
std::vector<std::string> Unserved(const std::vector<std::string>& sent,
                                  const std::vector<std::string>& served)
{
    std::vector<std::string> unserved;
    std::size_t next = 0;
    for (const std::string& message : sent)
    {
        if (next < served.size() && served[next] == message)
            ++next;
        else
            unserved.push_back(message);
    }
    return unserved;
}

json ServicesJson(const std::vector<dtnhost::ServiceRun>& runs)
{
    json services = json::array();
    for (const dtnhost::ServiceRun& run : runs)
    {
        const double ms = std::chrono::duration<double, std::milli>(run.end - run.start).count();
        services.push_back({{"name", run.name},
                            {"thread", run.thread},
                            {"depth", run.depth},
                            {"result", run.ResultText()},
                            {"failed", run.Failed()},
                            {"start", dtn::trace::FormatTime(run.start)},
                            {"durationMs", ms},
                            {"errors", run.errors}});
    }
    return services;
}

// Each served message with what the client answered: the k-th dump request got the k-th
// answer written, the k-th pop-up message the k-th pop-up.
json MessagesJson(const std::vector<std::string>& served,
                  const std::vector<dtnhost::ServiceRun>& runs,
                  const std::vector<dtn::standin::PopUpRecord>& popUps)
{
    std::vector<const dtnhost::ServiceRun*> answers;
    for (const dtnhost::ServiceRun& run : runs)
        if (run.name == kSendStep)
            answers.push_back(&run);
    std::size_t answer = 0;
    std::size_t popUp = 0;
    json messages = json::array();
    for (const std::string& message : served)
    {
        std::string what;
        if (IsDumpRequest(message))
        {
            if (answer < answers.size())
            {
                const dtnhost::ServiceRun& run = *answers[answer++];
                what = std::string("DumpCurrentModelDone ") +
                       (run.Failed() ? "NOT written" : "written") + " -> " + run.ResultText();
            }
            else
                what = "no answer (no model dump answer was attempted)";
        }
        else if (IsPopUpMessage(message))
            what = popUp < popUps.size() ? "pop-up: " + popUps[popUp++].text : "no pop-up shown";
        else
            what = "none (not a known message)";
        messages.push_back({{"text", message}, {"served", true}, {"answer", what}});
    }
    return messages;
}

void PrintSummary(const json& manifest)
{
    std::printf("== session summary\n");
    std::printf("output tree in %s:\n", manifest["tempFolder"].get<std::string>().c_str());
    unsigned long long files = 0;
    unsigned long long bytes = 0;
    for (const json& entry : manifest["outputTree"])
    {
        const std::string path = entry["path"];
        const std::size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const int depth = entry["depth"];
        if (entry["folder"].get<bool>())
        {
            std::printf("  %10s  %*s%s/\n", "", 2 * depth, "", name.c_str());
            continue;
        }
        if (!entry.contains("size"))
        {
            std::printf("  %10s  %*s%s (not a file or folder)\n", "", 2 * depth, "", name.c_str());
            continue;
        }
        const unsigned long long size = entry["size"];
        ++files;
        bytes += size;
        std::printf("  %10s  %*s%s\n", dtnhost::HumanSize(size).c_str(), 2 * depth, "",
                    name.c_str());
    }
    std::printf("  total: %llu files, %s\n", files, dtnhost::HumanSize(bytes).c_str());

    std::printf("model dumps: %zu\n", manifest["modelDumps"].size());
    for (const json& dump : manifest["modelDumps"])
        std::printf("  %s, mode %u -> %s  %s\n", dump["name"].get<std::string>().c_str(),
                    dump["mode"].get<unsigned>(), dump["result"].get<std::string>().c_str(),
                    dump["file"].get<std::string>().empty()
                        ? "(nothing written)"
                        : dump["file"].get<std::string>().c_str());
    std::printf("pop-ups shown: %zu\n", manifest["popUps"].size());
    for (const json& popUp : manifest["popUps"])
        std::printf("  %s: %s\n", popUp["title"].get<std::string>().c_str(),
                    popUp["text"].get<std::string>().c_str());

    int written = 0;
    int failed = 0;
    for (const json& run : manifest["services"])
        if (run["name"] == kSendStep)
            ++(run["failed"].get<bool>() ? failed : written);
    std::printf("answers sent: %d DumpCurrentModelDone written, %d failed\n", written, failed);

    std::printf("messages served: %zu\n", manifest["messages"].size());
    for (const json& message : manifest["messages"])
        std::printf("  %s -> %s\n", message["text"].get<std::string>().c_str(),
                    message["answer"].get<std::string>().c_str());
    const json& unserved = manifest["unservedMessages"];
    std::printf("messages sent by the parallel process but not served: %zu\n", unserved.size());
    for (const json& message : unserved)
        std::printf("  %s\n", message.get<std::string>().c_str());

    const json& tool = manifest["parallelProcess"];
    std::printf("the parallel process's own record:\n");
    for (const json& line : tool["record"])
        std::printf("  %s\n", line.get<std::string>().c_str());
    std::printf("parallel process verdict: %s\n", tool["verdict"].get<std::string>().c_str());
    std::printf("session verdict: %s\n", manifest["verdict"].get<std::string>().c_str());
}

int RunRecord(dtnhost::Context& context)
{
    const int timeLimitSeconds = context.timeLimitSeconds;
    const auto startTime = std::chrono::system_clock::now();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);

    VEMUnicodeString temp;
    const HRESULT tempResult = ZALDTNCommonBasicServices::GetTempFolderPath(temp);
    if (FAILED(tempResult))
    {
        dtnhost::PrintResult("GetTempFolderPath", tempResult);
        dtnhost::PrintStatusOf(context);
        return 1;
    }
    const std::string tempFolder = dtn::os::NativePath(temp.ConvertToChar());
    const std::string reportPath = dtn::os::NativePath(tempFolder + "/DiagnostronReport.txt");

    // The client's mailslot first: while another session owns it, this one touches nothing.
    dtnhost::SlotReader reader;
    if (!reader.Start(dtnhost::kClientMailslot))
    {
        std::printf("the client's mailslot %s cannot be created (another client reads it, or "
                    "its folder is not safe); nothing was changed\n",
                    dtnhost::kClientMailslot);
        return 1;
    }
    std::remove(reportPath.c_str());
    dtn::os::CreateFolders(tempFolder);
    // The parallel process inherits where to report and where the client reads.
    dtn::os::SetVariable("DIAGNOSTRON_REPORT_FILE", reportPath);
    dtn::os::SetVariable("DIAGNOSTRON_CLIENT_MAILSLOT", dtnhost::kClientMailslot);
    dtn::standin::ClearRecords();

    std::printf("== collecting the client environment\n");
    const HRESULT collected = ZALDTNRichClientInformation::GetClientEnvironmentInformation();
    dtnhost::PrintResult("GetClientEnvironmentInformation", collected);

    std::printf("== starting the parallel process, serving its messages (time limit %d s)\n",
                timeLimitSeconds);
    std::fflush(stdout);
    const HRESULT started = ZALDTNRichClientStartProcessServices::StartParallelProcess("");
    dtnhost::PrintResult("StartParallelProcess", started);
    std::fflush(stdout);

    dtnhost::ToolReport report;
    bool ended = false;
    bool stopped = false;
    if (SUCCEEDED(started))
    {
        const auto left =
            std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
        ended = dtnhost::WaitForTheTool(reportPath, std::max<int>(1, left.count()), report);
        if (!ended)
        {
            // The session started this process: end it rather than leave it behind.
            stopped = report.processId > 0 && dtn::os::KillProcess(report.processId);
            std::printf("== time limit: the parallel process did not end within %d s; %s\n",
                        timeLimitSeconds,
                        stopped ? "it was stopped" : "it could not be found to stop it");
        }
        // The tool may end before the host has served what it sent: serve it, within the limit.
        while (ended &&
               !Unserved(dtnhost::ReadToolReport(reportPath).sent, reader.Messages()).empty() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        report = dtnhost::ReadToolReport(reportPath);
    }
    reader.Stop();
    dtn::standin::FlushDialogs();
    const auto endTime = std::chrono::system_clock::now();

    // The manifest, then the summary printed from it.
    const std::vector<dtnhost::ServiceRun> runs = dtnhost::ServiceRuns(context.firstTraceLine);
    const std::vector<std::string> served = reader.Messages();
    const std::vector<std::string> unserved = Unserved(report.sent, served);
    const std::vector<dtn::standin::PopUpRecord> popUps = dtn::standin::PopUps();
    json manifest;
    manifest["format"] = "DiagnostronSession/1";
    manifest["host"] = {{"program", "dtnhost"}, {"version", DTN_VERSION}};
    manifest["start"] = dtn::trace::FormatTime(startTime);
    manifest["end"] = dtn::trace::FormatTime(endTime);
    std::error_code error;
    const std::filesystem::path profile = std::filesystem::absolute(context.profilePath, error);
    manifest["profile"] = error ? context.profilePath : profile.lexically_normal().string();
    manifest["tempFolder"] = tempFolder;
    manifest["timeLimitSeconds"] = timeLimitSeconds;
    manifest["services"] = ServicesJson(runs);
    json tree = json::array();
    dtnhost::WalkOutputTree(
        tempFolder,
        [&](const dtnhost::TreeEntry& entry)
        {
            json item = {{"path", entry.path}, {"depth", entry.depth}, {"folder", entry.isFolder}};
            if (entry.isFile)
                item["size"] = entry.size;
            else if (!entry.isFolder)
                item["other"] = true;
            tree.push_back(item);
        });
    manifest["outputTree"] = tree;
    manifest["messages"] = MessagesJson(served, runs, popUps);
    manifest["unservedMessages"] = unserved;
    json popUpItems = json::array();
    for (const dtn::standin::PopUpRecord& popUp : popUps)
        popUpItems.push_back({{"title", popUp.title}, {"text", popUp.text}});
    manifest["popUps"] = popUpItems;
    json dumps = json::array();
    for (const dtn::standin::ModelDumpRecord& dump : dtn::standin::ModelDumps())
        dumps.push_back({{"name", dump.name},
                         {"mode", dump.mode},
                         {"result", Hex(dump.result)},
                         {"file", dump.file}});
    manifest["modelDumps"] = dumps;
    const std::string toolVerdict = !SUCCEEDED(started)      ? "not started"
                                    : !ended                 ? "stopped at the time limit"
                                    : report.verdict.empty() ? "ended without a verdict"
                                                             : report.verdict;
    manifest["parallelProcess"] = {
        {"processId", report.processId}, {"started", SUCCEEDED(started)}, {"ended", ended},
        {"stoppedAtTimeLimit", stopped}, {"sent", report.sent},           {"record", report.lines},
        {"verdict", toolVerdict}};
    std::string verdict = "ok";
    if (FAILED(collected))
        verdict = "failed: the collection failed";
    else if (toolVerdict != "ok")
        verdict = "failed: parallel process " + toolVerdict;
    else if (!unserved.empty())
        verdict = "failed: " + std::to_string(unserved.size()) +
                  " message(s) sent by the parallel process were not served";
    manifest["verdict"] = verdict;

    dtnhost::AddChecksums(manifest, tempFolder);
    const std::string manifestPath = tempFolder + "/" + kManifestName;
    const bool manifestWritten = dtn::os::WriteTextLines(
        manifestPath, {manifest.dump(2, ' ', false, json::error_handler_t::replace)},
        dtn::os::FileAccess::OwnerOnly);

    PrintSummary(manifest);
    std::printf("session manifest: %s%s\n", manifestPath.c_str(),
                manifestWritten ? "" : " (NOT written)");
    const bool filesWritten =
        dtnhost::WritePageAndArchive(manifest, manifestWritten ? manifestPath : "", tempFolder,
                                     context.traceTarget, !context.noArchive);
    dtnhost::PrintStatus(runs);
    dtn::standin::CloseFrame();

    return verdict == "ok" && SUCCEEDED(started) && manifestWritten && filesWritten ? 0 : 1;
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

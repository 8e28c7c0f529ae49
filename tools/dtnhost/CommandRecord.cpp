// dtnhost record [SECONDS]: a whole troubleshooting session, as a user lives it. The host
// collects the client environment, starts the parallel process, and serves its messages on the
// client's mailslot until the parallel process has ended or the time limit has passed.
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

constexpr int kDefaultTimeLimitSeconds = 30;
const char* const kSendStep = "ZALDTNRichClientSlotReadingAction::SendDumpCurrentModelNotification";

// What the parallel-process stand-in wrote of its session: its id, what it sent and received,
// and its verdict as the last line once it has ended.
struct ToolReport
{
    int processId = 0;
    std::vector<std::string> lines;
    std::string verdict;
};

ToolReport ReadToolReport(const std::string& path)
{
    ToolReport report;
    std::ifstream file(std::filesystem::u8path(path));
    for (std::string line; std::getline(file, line);)
    {
        if (line.rfind("pid ", 0) == 0)
            report.processId = std::atoi(line.c_str() + 4);
        else if (line.rfind("verdict ", 0) == 0)
            report.verdict = line.substr(8);
        else if (line.rfind("arguments ", 0) != 0)
            report.lines.push_back(line);
    }
    return report;
}

bool ParseTimeLimit(const dtnhost::Context& context, int& oSeconds)
{
    oSeconds = kDefaultTimeLimitSeconds;
    if (!context.hasArgument)
        return true;
    char* end = nullptr;
    const long seconds = std::strtol(context.argument.c_str(), &end, 10);
    if (context.argument.empty() || *end != '\0' || seconds < 1 || seconds > 3600)
        return false;
    oSeconds = static_cast<int>(seconds);
    return true;
}

// Waits until the parallel process has given its verdict or has ended; false at the time limit.
bool WaitForTheTool(const std::string& reportPath, int timeLimitSeconds, ToolReport& oReport)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);
    for (;;)
    {
        oReport = ReadToolReport(reportPath);
        if (!oReport.verdict.empty())
            return true;
        if (oReport.processId > 0 && !dtn::os::ProcessIsRunning(oReport.processId))
        {
            // It may have written its verdict just before it ended.
            oReport = ReadToolReport(reportPath);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void PrintAnswers(size_t firstLine)
{
    int written = 0;
    int failed = 0;
    const std::vector<dtn::trace::Line> lines = dtn::trace::Lines();
    for (size_t i = firstLine; i < lines.size(); ++i)
    {
        if (lines[i].kind != dtn::trace::Kind::Out || lines[i].text != kSendStep)
            continue;
        if (lines[i].hasResult && FAILED(lines[i].result))
            ++failed;
        else
            ++written;
    }
    std::printf("answers sent: %d DumpCurrentModelDone written, %d failed\n", written, failed);
}

int RunRecord(dtnhost::Context& context)
{
    int timeLimitSeconds = 0;
    if (!ParseTimeLimit(context, timeLimitSeconds))
    {
        std::fprintf(stderr, "dtnhost: record: the time limit must be 1 to 3600 seconds\n");
        return 2;
    }

    VEMUnicodeString temp;
    const HRESULT tempResult = ZALDTNCommonBasicServices::GetTempFolderPath(temp);
    if (FAILED(tempResult))
    {
        dtnhost::PrintResult("GetTempFolderPath", tempResult);
        return 1;
    }
    const std::string tempFolder = dtn::os::NativePath(temp.ConvertToChar());
    const std::string reportPath = dtn::os::NativePath(tempFolder + "/DiagnostronReport.txt");
    std::remove(reportPath.c_str());
    dtn::os::CreateFolders(tempFolder);
    // The parallel process inherits where to report and where the client reads.
    dtn::os::SetVariable("DIAGNOSTRON_REPORT_FILE", reportPath);
    dtn::os::SetVariable("DIAGNOSTRON_CLIENT_MAILSLOT", dtnhost::kClientMailslot);

    dtnhost::SlotReader reader;
    if (!reader.Start(dtnhost::kClientMailslot))
    {
        std::printf("the client's mailslot %s cannot be created (another client reads it, or "
                    "its folder is not safe)\n",
                    dtnhost::kClientMailslot);
        return 1;
    }
    dtn::standin::ClearRecords();
    const size_t firstLine = dtn::trace::Lines().size();

    std::printf("== collecting the client environment\n");
    const HRESULT collected = ZALDTNRichClientInformation::GetClientEnvironmentInformation();
    dtnhost::PrintResult("GetClientEnvironmentInformation", collected);

    std::printf("== starting the parallel process, serving its messages (time limit %d s)\n",
                timeLimitSeconds);
    std::fflush(stdout);
    const HRESULT started = ZALDTNRichClientStartProcessServices::StartParallelProcess("");
    dtnhost::PrintResult("StartParallelProcess", started);
    std::fflush(stdout);

    ToolReport report;
    bool ended = false;
    if (SUCCEEDED(started))
    {
        ended = WaitForTheTool(reportPath, timeLimitSeconds, report);
        if (!ended)
        {
            // The session started this process: end it rather than leave it behind.
            const bool stopped = report.processId > 0 && dtn::os::KillProcess(report.processId);
            std::printf("== time limit: the parallel process did not end within %d s; %s\n",
                        timeLimitSeconds,
                        stopped ? "it was stopped" : "it could not be found to stop it");
        }
    }
    reader.Stop();
    dtn::standin::FlushDialogs();

    std::printf("== session summary\n");
    dtnhost::PrintOutputTree(tempFolder);
    dtnhost::PrintDumps();
    dtnhost::PrintPopUps();
    PrintAnswers(firstLine);
    const std::vector<std::string> messages = reader.Messages();
    std::printf("messages received from the parallel process: %zu\n", messages.size());
    for (const std::string& message : messages)
        std::printf("  %s\n", message.c_str());
    std::printf("the parallel process's own record:\n");
    for (const std::string& line : report.lines)
        std::printf("  %s\n", line.c_str());
    const std::string verdict = !SUCCEEDED(started)      ? "not started"
                                : !ended                 ? "stopped at the time limit"
                                : report.verdict.empty() ? "ended without a verdict"
                                                         : report.verdict;
    std::printf("parallel process verdict: %s\n", verdict.c_str());
    dtn::standin::CloseFrame();

    return SUCCEEDED(collected) && SUCCEEDED(started) && verdict == "ok" ? 0 : 1;
}

const bool registered = dtnhost::RegisterCommand(
    {"record", "SECONDS",
     "a whole troubleshooting session: collect, start the parallel process, serve its messages",
     RunRecord});

} // namespace

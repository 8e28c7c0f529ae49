#include "ToolSession.h"

#include "Manifest.h"

#include "OSFiles.h"
#include "OSMailslots.h"
#include "OSProcesses.h"

#include <filesystem>
#include <fstream>
#include <thread>

namespace dtnhost
{
namespace
{

const char* const kRecordName = "dtnhost-tool.pid";
const char* const kToolProgram = "Diagnostron.exe";

std::string RecordPath()
{
    const std::string folder = dtn::os::PrivateFolder();
    return folder.empty() ? std::string() : folder + "/" + kRecordName;
}

std::string Canonical(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(ToPath(path), error);
    return error ? path : FromPath(canonical);
}

// Kills the process when it still runs that program file.
bool StopIfRunning(int processId, const std::string& program)
{
    if (processId <= 0 || program.empty() || processId == dtn::os::CurrentProcessId())
        return false;
    const std::string running = dtn::os::ProcessProgramPath(processId);
    if (running.empty() || Canonical(running) != Canonical(program))
        return false;
    return dtn::os::KillProcess(processId);
}

} // namespace

int StopLeftoverTool(const std::string& binFolder, const std::string& reportPath)
{
    int stopped = 0;
    const std::string record = RecordPath();
    if (!record.empty())
    {
        std::ifstream file(ToPath(record));
        int processId = 0;
        std::string program;
        if (file >> processId && std::getline(file >> std::ws, program))
            stopped += StopIfRunning(processId, program) ? 1 : 0;
        file.close();
        std::error_code error;
        std::filesystem::remove(ToPath(record), error);
    }
    // A session killed before it could record its tool: the tool's own report names it.
    if (!reportPath.empty())
        stopped +=
            StopIfRunning(ReadToolReport(reportPath).processId, binFolder + "/" + kToolProgram) ? 1
                                                                                                : 0;
    return stopped;
}

void RememberTool(int processId)
{
    dtn::os::KillOnTermination(processId);
    const std::string record = RecordPath();
    const std::string program = dtn::os::ProcessProgramPath(processId);
    if (record.empty() || program.empty())
        return;
    dtn::os::WriteTextLines(record, {std::to_string(processId), program},
                            dtn::os::FileAccess::OwnerOnly);
}

void ForgetTool()
{
    dtn::os::KillOnTermination(0);
    const std::string record = RecordPath();
    if (record.empty())
        return;
    std::error_code error;
    std::filesystem::remove(ToPath(record), error);
}

ToolWait WaitForTheToolServing(const std::string& reportPath, const SlotReader* reader,
                               std::chrono::steady_clock::time_point deadline)
{
    ToolWait wait;
    int remembered = 0;
    for (;;)
    {
        wait.report = ReadToolReport(reportPath);
        if (wait.report.processId > 0 && remembered == 0)
        {
            remembered = wait.report.processId;
            RememberTool(remembered);
        }
        if (!wait.report.verdict.empty() ||
            (wait.report.processId > 0 && !dtn::os::ProcessIsRunning(wait.report.processId)))
        {
            wait.ended = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!wait.ended)
        wait.stopped = wait.report.processId > 0 && dtn::os::KillProcess(wait.report.processId);
    // The tool may end before the host has served what it sent: serve it, within the limit.
    // Only the tool's own messages are waited for; others (strays) delay nothing.
    while (wait.ended && reader != nullptr &&
           !MatchMessages(ReadToolReport(reportPath).sent, reader->Messages()).unserved.empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    wait.report = ReadToolReport(reportPath);
    // A tool that gave its verdict ends at once; one that lingers is not left behind.
    if (wait.report.processId > 0 && dtn::os::ProcessIsRunning(wait.report.processId))
    {
        for (int i = 0; i < 50 && dtn::os::ProcessIsRunning(wait.report.processId); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (dtn::os::ProcessIsRunning(wait.report.processId))
            dtn::os::KillProcess(wait.report.processId);
    }
    ForgetTool();
    return wait;
}

} // namespace dtnhost

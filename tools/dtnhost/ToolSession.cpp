#include "ToolSession.h"

#include "Manifest.h"

#include "OSFiles.h"
#include "OSMailslots.h"
#include "OSProcesses.h"
#include "StandInRecords.h"

#include <atomic>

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
    if (running.empty() || Canonical(running) != Canonical(program) ||
        !dtn::os::KillProcess(processId))
        return false;
    // Gone before the session goes on: it sends nothing more, and its mailslot is free.
    for (int i = 0; i < 200 && dtn::os::ProcessIsRunning(processId); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
}

// The program file of the tool this session started, for telling its kin.
std::string ProgramOf(int processId)
{
    static std::string program;
    if (program.empty() && processId > 0)
        program = dtn::os::ProcessProgramPath(processId);
    return program;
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
        // The record names a program too, but what is stopped is only the tool: a record
        // naming another program file never makes this session kill that program.
        if (file >> processId && std::getline(file >> std::ws, program))
            stopped += StopIfRunning(processId, binFolder + "/" + kToolProgram) ? 1 : 0;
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

namespace
{

std::atomic<int> gStarted{0};

void Started(int processId)
{
    gStarted = processId;
    // From now on the slot reader tells the tool's datagrams by their sender.
    SlotReader::ToolStarted(processId);
    RememberTool(processId);
}

} // namespace

void RememberStartedTools()
{
    dtn::standin::OnProcessStarted(Started);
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
    // The tool is the process the platform started; the report names it too, and possibly a
    // tool of a killed session that wrote into the same report before it was stopped.
    const int started = gStarted.exchange(0);
    int remembered = started;
    const auto read = [&]
    {
        wait.report = ReadToolReport(reportPath);
        if (started <= 0)
            return;
        if (wait.report.processId > 0 && wait.report.processId != started)
            wait.report.otherIds.push_back(wait.report.processId);
        wait.report.processId = started;
    };
    for (;;)
    {
        read();
        if (wait.report.processId > 0 && remembered == 0)
        {
            remembered = wait.report.processId;
            RememberTool(remembered);
        }
        for (const int other : wait.report.otherIds)
            if (other != remembered)
                StopIfRunning(other, ProgramOf(remembered));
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
    // Only the tool's own messages are waited for; others (strays) delay nothing. Once the
    // reader has had nothing in hand for a while, what is still missing was lost (dropped):
    // waiting longer would not bring it.
    constexpr auto kIdle = std::chrono::milliseconds(300);
    auto idleSince = std::chrono::steady_clock::time_point::max();
    while (wait.ended && reader != nullptr &&
           !MatchServed(ReadToolReport(reportPath).sent, reader->Served()).unserved.empty() &&
           std::chrono::steady_clock::now() < deadline)
    {
        const auto now = std::chrono::steady_clock::now();
        if (reader->Pending() > 0)
            idleSince = std::chrono::steady_clock::time_point::max();
        else if (idleSince == std::chrono::steady_clock::time_point::max())
            idleSince = now;
        else if (now - idleSince >= kIdle)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    read();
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

// The parallel-process stand-in's report file, as the demo host reads it.
#include "Host.h"

#include "OSProcesses.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace dtnhost
{

// Parses the report's prefixed lines into a ToolReport, and polls by parsing the whole file again
// until a verdict appears, the reported process is gone or time runs out. A file that cannot be
// opened gives an empty report, so the wait may begin before the file exists.
ToolReport ReadToolReport(const std::string& path)
{
    ToolReport report;
    std::ifstream file(ToPath(path));
    for (std::string line; std::getline(file, line);)
    {
        if (line.rfind("pid ", 0) == 0)
        {
            const int id = std::atoi(line.c_str() + 4);
            // The first nonzero id wins: ids 7, 9, 7 give processId 7 and otherIds {9}.
            if (report.processId == 0)
                report.processId = id;
            else if (id != report.processId)
                report.otherIds.push_back(id);
        }
        else if (line.rfind("verdict ", 0) == 0)
            report.verdict = line.substr(8);
        else if (line.rfind("arguments ", 0) != 0)
        {
            // A "sent " line goes into both lists: without its prefix here, whole in `lines`
            // below.
            if (line.rfind("sent ", 0) == 0)
                report.sent.push_back(line.substr(5));
            report.lines.push_back(line);
        }
    }
    return report;
}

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
            // The verdict may still be empty here, so callers must check it.
            return true;
        }
        // Tested after the read, so even a zero limit reads the report once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace dtnhost

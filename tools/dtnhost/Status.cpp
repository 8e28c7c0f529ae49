// What the services did, read back from the trace: every entry line opens a run and its exit
// line closes it, per thread (the slot reader traces on its own thread).
#include "Host.h"
#include "Report.h"

#include "Trace.h"

#include <cstdio>
#include <map>

namespace dtnhost
{

std::string ServiceRun::ResultText() const
{
    if (check)
        return "check";
    if (!ended)
        return "did not return";
    if (!hasResult)
        return "no result";
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

std::string ServiceRun::ShownName() const
{
    const std::size_t colons = name.rfind("::");
    return depth == 0 || colons == std::string::npos ? name : name.substr(colons + 2);
}

ServiceRun CheckRow(const std::string& name, bool failed, const std::vector<std::string>& lines)
{
    ServiceRun row;
    row.name = name;
    row.check = true;
    row.checkFailed = failed;
    row.ended = true;
    row.start = row.end = std::chrono::system_clock::now();
    row.notes = lines;
    return row;
}

nlohmann::json RowsJson(const std::vector<ServiceRun>& runs)
{
    nlohmann::json rows = nlohmann::json::array();
    for (const ServiceRun& run : runs)
    {
        const double ms = std::chrono::duration<double, std::milli>(run.end - run.start).count();
        rows.push_back({{"name", run.name},
                        {"kind", run.check ? "check" : "service"},
                        {"thread", run.thread},
                        {"depth", run.depth},
                        {"result", run.ResultText()},
                        {"failed", run.Failed()},
                        {"start", dtn::trace::FormatTime(run.start)},
                        {"durationMs", ms},
                        {"errors", run.errors},
                        {"notes", run.notes}});
    }
    return rows;
}

std::vector<ServiceRun> ServiceRuns(std::size_t firstLine)
{
    const std::vector<dtn::trace::Line> lines = dtn::trace::Lines();
    std::vector<ServiceRun> all;
    std::map<unsigned, std::vector<std::size_t>> open; // per thread, the runs not yet closed
    for (std::size_t i = firstLine; i < lines.size(); ++i)
    {
        const dtn::trace::Line& line = lines[i];
        std::vector<std::size_t>& stack = open[line.thread];
        if (line.kind == dtn::trace::Kind::In)
        {
            ServiceRun run;
            run.name = line.text;
            run.thread = line.thread;
            run.depth = static_cast<int>(stack.size());
            run.start = run.end = line.time;
            stack.push_back(all.size());
            all.push_back(run);
        }
        else if (line.kind == dtn::trace::Kind::Out)
        {
            // Close up to the run of that name; runs left open inside it did not return.
            for (std::size_t at = stack.size(); at > 0; --at)
            {
                if (all[stack[at - 1]].name != line.text)
                    continue;
                ServiceRun& run = all[stack[at - 1]];
                run.ended = true;
                run.hasResult = line.hasResult;
                run.result = line.result;
                run.end = line.time;
                stack.resize(at - 1);
                break;
            }
        }
        else if (line.kind == dtn::trace::Kind::Error)
        {
            // Escaped as in the trace file: a text from the tool cannot forge terminal lines.
            const std::string text = line.Format().substr(sizeof "[error] " - 1);
            if (stack.empty())
            {
                const bool joins = !all.empty() && all.back().thread == line.thread &&
                                   all.back().name == "(outside any service)";
                if (!joins)
                {
                    ServiceRun run;
                    run.name = "(outside any service)";
                    run.thread = line.thread;
                    run.ended = true;
                    run.start = line.time;
                    all.push_back(run);
                }
                all.back().errors.push_back(text);
                all.back().end = line.time;
            }
            else
                all[stack.back()].errors.push_back(text);
        }
    }
    std::vector<ServiceRun> shown;
    for (const ServiceRun& run : all)
        if (run.depth <= 1 || run.Failed())
            shown.push_back(run);
    return shown;
}

bool AnyFailed(const std::vector<ServiceRun>& runs)
{
    for (const ServiceRun& run : runs)
        if (run.Failed())
            return true;
    return false;
}

void PrintStatus(const std::vector<ServiceRun>& runs)
{
    // A flood of error lines (a stray sender) shows its first lines and a count.
    constexpr std::size_t kShownErrors = 10;
    std::printf("status of the services:\n");
    if (runs.empty())
        std::printf("  (no service ran)\n");
    for (const ServiceRun& run : runs)
    {
        // Steps show their own name, indented under the service that called them.
        std::printf("  %-6s  %-14s  %*s%s\n", run.Failed() ? "FAILED" : "ok",
                    run.ResultText().c_str(), 2 * run.depth, "",
                    Printable(run.ShownName()).c_str());
        for (std::size_t i = 0; i < run.errors.size() && i < kShownErrors; ++i)
        {
            // The trace's leading blanks carry no meaning in the table.
            const std::string& error = run.errors[i];
            const std::size_t text = error.find_first_not_of(' ');
            std::printf("  %-6s  %-14s  %*serror: %s\n", "", "", 2 * run.depth, "",
                        text == std::string::npos ? "" : error.c_str() + text);
        }
        if (run.errors.size() > kShownErrors)
            std::printf("  %-6s  %-14s  %*s... and %zu more error lines\n", "", "", 2 * run.depth,
                        "", run.errors.size() - kShownErrors);
        for (const std::string& note : run.notes)
            std::printf("  %-6s  %-14s  %*snote: %s\n", "", "", 2 * run.depth, "",
                        Printable(note).c_str());
    }
}

} // namespace dtnhost

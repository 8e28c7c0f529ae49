#include "Report.h"

#include "Ending.h"

#include "ControlEscapes.h"
#include "Trace.h"

#include <cstdio>

namespace dtnhost
{
namespace
{

// The verdict names this many failed rows, then counts the others.
constexpr std::size_t kNamedRows = 5;

bool NameIs(const std::string& qualified, const std::string& service)
{
    return qualified == service ||
           (qualified.size() > service.size() + 2 &&
            qualified.compare(qualified.size() - service.size(), service.size(), service) == 0 &&
            qualified.compare(qualified.size() - service.size() - 2, 2, "::") == 0);
}

// Whether the run at `at` (depth 0) or one of the steps that followed it on its thread failed.
bool FailedWithSteps(const std::vector<ServiceRun>& runs, std::size_t at)
{
    if (runs[at].Failed())
        return true;
    for (std::size_t next = at + 1; next < runs.size(); ++next)
    {
        if (runs[next].thread != runs[at].thread)
            continue;
        if (runs[next].depth == 0)
            break;
        if (runs[next].Failed())
            return true;
    }
    return false;
}

} // namespace

std::string Hex(HRESULT result)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

std::string Printable(const std::string& text)
{
    return dtn::text::ShowControls(text);
}

Verdict Judge(const std::vector<ServiceRun>& rows, const std::vector<std::string>& lost)
{
    std::vector<std::string> failed;
    for (const ServiceRun& row : rows)
        if (row.Failed())
        {
            // The service's own name, without its class: the table gives the whole name.
            const std::size_t colons = row.name.rfind("::");
            failed.push_back(colons == std::string::npos ? row.name : row.name.substr(colons + 2));
        }
    Verdict verdict;
    if (failed.empty() && lost.empty())
    {
        verdict.text = "ok";
        return verdict;
    }
    verdict.exitCode = 1;
    verdict.text = "failed:";
    if (!failed.empty())
    {
        verdict.text += " " + std::to_string(failed.size()) +
                        (failed.size() == 1 ? " row FAILED: " : " rows FAILED: ");
        for (std::size_t i = 0; i < failed.size() && i < kNamedRows; ++i)
            verdict.text += (i == 0 ? "" : ", ") + failed[i];
        if (failed.size() > kNamedRows)
            verdict.text += " and " + std::to_string(failed.size() - kNamedRows) + " more";
    }
    for (std::size_t i = 0; i < lost.size(); ++i)
        verdict.text += (i == 0 && failed.empty() ? " " : "; ") + lost[i];
    return verdict;
}

Report::Report(const Context& context) : _context(context) {}

void Report::Result(const char* service, HRESULT returned)
{
    const std::vector<ServiceRun> runs = ServiceRuns(_context.firstTraceLine);
    Returned entry{service, returned, false};
    for (std::size_t at = runs.size(); at > 0; --at)
        if (runs[at - 1].depth == 0 && NameIs(runs[at - 1].name, service))
        {
            entry.stepFailed = FailedWithSteps(runs, at - 1);
            break;
        }
    _returned.push_back(entry);
    const bool byContract = entry.stepFailed && SUCCEEDED(returned);
    std::printf("%s -> %s%s\n", service, Hex(returned).c_str(),
                byContract ? " (the code returned: success, as the service's contract has it, "
                             "although a step failed; the status table shows the failed step)"
                           : "");
    std::fflush(stdout);
    _results.push_back({{"service", service},
                        {"returned", Hex(returned)},
                        {"stepFailed", entry.stepFailed},
                        {"values", nlohmann::json::object()}});
}

void Report::Value(const char* label, const std::string& value)
{
    std::printf("  %-18s %s\n", label, Printable(value).c_str());
    if (_results.empty())
        return;
    std::string key = label;
    if (!key.empty() && key.back() == ':')
        key.pop_back();
    _results.back()["values"][key] = value;
}

void Report::Check(const std::string& name, bool failed, const std::vector<std::string>& lines)
{
    _checks.push_back(CheckRow(name, failed, lines));
}

void Report::Lost(const std::string& what)
{
    _lost.push_back(what);
}

std::vector<ServiceRun> Report::Rows() const
{
    std::vector<ServiceRun> rows = ServiceRuns(_context.firstTraceLine);
    std::size_t next = 0;
    for (ServiceRun& row : rows)
    {
        if (row.depth != 0 || next >= _returned.size() ||
            !NameIs(row.name, _returned[next].service))
            continue;
        const Returned& returned = _returned[next++];
        if (returned.stepFailed && SUCCEEDED(returned.code))
            row.notes.push_back("returned " + Hex(returned.code) +
                                " to the caller: success, as its contract has it, although " +
                                (row.Failed() ? "it traced a failure" : "a step below failed"));
    }
    rows.insert(rows.end(), _checks.begin(), _checks.end());
    return rows;
}

int Report::Finish(const char* label)
{
    // The last use of the command's data: moved, not copied (an output tree can be large).
    nlohmann::json document = std::move(_data);
    _data = nlohmann::json::object();
    document["command"] = _context.command;
    document["results"] = _results;
    return Finish(Rows(), document, label);
}

int Report::Finish(const std::vector<ServiceRun>& rows, nlohmann::json& document, const char* label)
{
    // Trace lines that did not reach the trace file are lost to whoever reads it.
    const std::size_t lostLines = dtn::trace::LostLines();
    if (lostLines > 0)
        _lost.push_back(std::to_string(lostLines) + " trace lines could not be written");
    Verdict verdict = Judge(rows, _lost);
    ApplyEnding(verdict, document);
    PrintStatus(rows);
    std::printf("%s: %s\n", label, verdict.text.c_str());
    std::fflush(stdout);
    if (!document.contains("services"))
        document["services"] = RowsJson(rows);
    document["lost"] = _lost;
    document["verdict"] = verdict.text;
    document["exitCode"] = verdict.exitCode;
    if (_context.json)
    {
        const std::string text =
            document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        std::fprintf(_context.jsonOut, "%s\n", text.c_str());
        std::fflush(_context.jsonOut);
    }
    return verdict.exitCode;
}

} // namespace dtnhost

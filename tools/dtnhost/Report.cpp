/*
 * Turns the traced runs, the host's checks and the recorded losses of one command into printed
 * lines, a verdict, an exit code and a JSON document. Result adds an entry to both _returned,
 * which later gives the table its notes, and _results, which goes into the document; Value and
 * Flag write into the newest entry of _results, so they come after their Result. Rows reads the
 * trace again and pairs it with _returned in call order. Finish joins the trace losses to _lost,
 * has Judge decide from rows and losses, then prints and stores the outcome, so it comes last and
 * once.
 */
#include "Report.h"

#include "Context.h"
#include "Document.h"
#include "Ending.h"

#include "ControlEscapes.h"
#include "Trace.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace dtnhost
{
namespace
{

// Matches a whole name or its last part after "::". "Client::Start" (13 bytes) matches "Start"
// because bytes 8 to 12 are equal and bytes 6 and 7 are "::"; "Client::ReStart" does not, having
// "Re" there. The size test comes first because the unsigned subtractions would wrap on a shorter
// name.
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
        // Runs of several threads are interleaved in the list, so a row of another thread is
        // neither a step of this service nor its end.
        if (runs[next].thread != runs[at].thread)
            continue;
        // The next run at depth 0 on the same thread is a new service: its failure must not be
        // charged to this one.
        if (runs[next].depth == 0)
            break;
        if (runs[next].Failed())
            return true;
    }
    return false;
}

} // namespace

std::string OutputFormat(const std::string& command)
{
    // The --json document of each command that writes no document of its own.
    static const std::pair<const char*, const char*> formats[] = {
        {"connection", "DtnhostConnection/1"}, {"start", "DtnhostStart/1"},
        {"message", "DtnhostMessage/1"},       {"close", "DtnhostClose/1"},
        {"relaunch", "DtnhostRelaunch/1"},     {"collect", "DiagnostronCollection/1"},
        {"record", "DiagnostronSession/3"},
    };
    for (const auto& [name, format] : formats)
        if (command == name)
            return format;
    // A command absent from the table gets the general format; Finish uses it only when the
    // document names no format itself.
    return "Dtnhost/1";
}

nlohmann::json HostJson()
{
    return {{"program", "dtnhost"}, {"version", DTN_VERSION}};
}

std::string Hex(HRESULT result)
{
    // "0x", eight digits and the terminator take 11 bytes. The cast is there because %X expects an
    // unsigned value, while a failing HRESULT is negative.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

std::string Printable(const std::string& text)
{
    return dtn::text::ShowControls(text);
}

namespace
{

// A name shown in a verdict: escaped, and cut to `width` bytes (on a character's boundary).
std::string ShortShown(const std::string& name, std::size_t width)
{
    // Escaping comes before measuring, since one control byte grows to several when shown and the
    // width is meant for the printed text.
    std::string shown = Printable(name);
    if (shown.size() <= width)
        return shown;
    // Three bytes are kept for the dots, so `width` must be at least 3 or the subtraction wraps.
    // The loop then steps back over UTF-8 continuation bytes (10xxxxxx): with width 60 the cut
    // starts at 57, and if byte 57 is the second of a two-byte character it moves to 56, giving 59
    // bytes in all.
    std::size_t cut = width - 3;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80)
        --cut;
    return shown.substr(0, cut) + "...";
}

// "COUNT WHAT: first, second and K more": as many of the names as keep it within `width`
// (none: "COUNT WHAT" alone).
std::string CountAndNames(const std::string& head, const std::vector<std::string>& names,
                          std::size_t width, std::size_t most = 5)
{
    // Tries the longest list first and drops a name from its end until the text fits. Seven names
    // with `most` 5 start as five names "and 2 more", then four "and 3 more".
    for (std::size_t k = std::min(most, names.size()); k > 0; --k)
    {
        std::string text = head + ": ";
        for (std::size_t i = 0; i < k; ++i)
            text += (i == 0 ? "" : ", ") + names[i];
        if (k < names.size())
            text += " and " + std::to_string(names.size() - k) + " more";
        if (text.size() <= width)
            return text;
    }
    // Reached with no names, or when not even one fits. The head is returned unmeasured, so the
    // caller must leave room for it.
    return head;
}

} // namespace

Verdict Judge(const std::vector<ServiceRun>& rows, const std::vector<std::string>& lost)
{
    std::vector<std::string> failed;
    for (const ServiceRun& row : rows)
        if (row.Failed())
        {
            // The service's own name, without its class: the table gives the whole name.
            const std::size_t colons = row.name.rfind("::");
            failed.push_back(ShortShown(
                colons == std::string::npos ? row.name : row.name.substr(colons + 2), 60));
        }
    Verdict verdict;
    if (failed.empty() && lost.empty())
    {
        verdict.text = "ok";
        return verdict;
    }
    verdict.exitCode = 1;
    const std::string prefix = "failed: ";
    const std::string rowsHead =
        failed.empty()
            ? std::string()
            : std::to_string(failed.size()) + (failed.size() == 1 ? " row" : " rows") + " FAILED";
    // What was lost, each item whole while the line has room (the rows' count kept), then a
    // count of the items left out.
    std::string lostText;
    // What the losses may take once the prefix, the row count and the "; " between them are set
    // aside. With "2 rows FAILED" (13 bytes) that is 80 - 8 - 15 = 57.
    const std::size_t room =
        kVerdictWidth - prefix.size() - (rowsHead.empty() ? 0 : rowsHead.size() + 2);
    for (std::size_t i = 0; i < lost.size(); ++i)
    {
        const std::string item = ShortShown(lost[i], room);
        // The count that would have to follow if no later item fitted. An item is accepted only
        // together with it, so the fallback below still has its place on the next round.
        const std::string more =
            i + 1 < lost.size() ? "; " + std::to_string(lost.size() - i - 1) + " more lost" : "";
        const std::string next = lostText + (lostText.empty() ? "" : "; ") + item;
        if (next.size() + more.size() > room)
        {
            // Item i itself is left out too, hence size - i. With room 57 and losses of 30, 30 and
            // 10 bytes, the first passes (30 + 13 for "; 2 more lost"), the second would make 62,
            // and the line ends in "; 2 more lost" at 43 bytes.
            lostText += (lostText.empty() ? "" : "; ") + std::to_string(lost.size() - i) +
                        (lostText.empty() ? " things lost" : " more lost");
            break;
        }
        lostText = next;
    }
    std::string text = prefix;
    if (!failed.empty())
    {
        // The names of failed rows get only what the losses left. As the losses stayed within
        // `room`, this is never less than the length of rowsHead, so the row count itself fits.
        const std::size_t left =
            kVerdictWidth - prefix.size() - (lostText.empty() ? 0 : lostText.size() + 2);
        text += CountAndNames(rowsHead, failed, left);
    }
    if (!lostText.empty())
        text += (failed.empty() ? "" : "; ") + lostText;
    verdict.text = text;
    return verdict;
}

std::string LostMessages(const std::vector<std::string>& unserved, std::size_t dropped)
{
    const std::string drops = std::to_string(dropped) +
                              (dropped == 1 ? " message dropped" : " messages dropped") +
                              ", the queue being full";
    // With no unserved tool message the drops are the whole loss, or there is none and the empty
    // string tells the caller to add nothing.
    if (unserved.empty())
        return dropped == 0 ? std::string() : drops + " (none of the tool's)";
    std::vector<std::string> names;
    for (const std::string& name : unserved)
        names.push_back(ShortShown(name, 28));
    const std::string head =
        std::to_string(unserved.size()) +
        (unserved.size() == 1 ? " tool message not served" : " tool messages not served") +
        (dropped == 0 ? "" : " (" + std::to_string(dropped) + " dropped, queue full)");
    // 72 is kVerdictWidth less the 8 bytes of "failed: ", so the item can stand whole in a verdict
    // without failed rows. Three unserved and two dropped give a head of 50 bytes; names A and B
    // with "and 1 more" bring it to 67.
    return CountAndNames(head, names, 72, 2);
}

// Only a reference is kept: the context must outlive the report.
Report::Report(const Context& context) : _context(context) {}

void Report::Result(const char* service, HRESULT returned)
{
    const std::vector<ServiceRun> runs = ServiceRuns(_context.firstTraceLine);
    Returned entry{service, returned, false};
    // Searched from the end, because a service may have run several times and the result belongs
    // to its latest run. Without a matching run stepFailed stays false.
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
    // The empty "values" object is what Value and Flag fill until the next result.
    _results.push_back({{"service", service},
                        {"returned", Hex(returned)},
                        {"stepFailed", entry.stepFailed},
                        {"values", nlohmann::json::object()}});
}

void Report::Value(const char* key, const char* label, const std::string& value)
{
    // Only the printed text is escaped; the document keeps the value as given. Before the first
    // result a value is printed and not stored.
    std::printf("  %-18s %s\n", label, Printable(value).c_str());
    if (!_results.empty())
        _results.back()["values"][key] = value;
}

void Report::Flag(const char* key, const char* label, bool value)
{
    std::printf("  %-18s %s\n", label, value ? "1" : "0");
    if (!_results.empty())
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
        // `next` moves on only when a depth 0 row carries the name of the next result. For results
        // A, B and rows A, a step, X, B, the step and X are passed over and B still finds its own
        // result; results must therefore be reported in the order the services ran.
        if (row.depth != 0 || next >= _returned.size() ||
            !NameIs(row.name, _returned[next].service))
            continue;
        // Taken even when no note follows, or the next row of the same name would get this result.
        const Returned& returned = _returned[next++];
        if (returned.stepFailed && SUCCEEDED(returned.code))
            row.notes.push_back("returned " + Hex(returned.code) +
                                " to the caller: success, as its contract has it, although " +
                                (row.Failed() ? "it traced a failure" : "a step below failed"));
    }
    rows.insert(rows.end(), _checks.begin(), _checks.end());
    return rows;
}

std::vector<std::string> Report::LostWithTrace() const
{
    // Trace lines that did not reach the trace file are lost to whoever reads it.
    std::vector<std::string> lost = _lost;
    // Added to a copy, so asking repeatedly before Finish does not pile up the same loss.
    const std::size_t lostLines = dtn::trace::LostLines();
    if (lostLines > 0)
        lost.push_back(std::to_string(lostLines) + " trace lines could not be written");
    return lost;
}

int Report::Finish(const char* label)
{
    // The last use of the command's data: moved, not copied (an output tree can be large).
    nlohmann::json document = std::move(_data);
    // A moved-from JSON value has no promised content, so Data() is given an empty object again.
    _data = nlohmann::json::object();
    return Finish(Rows(), document, label);
}

int Report::Finish(const std::vector<ServiceRun>& rows, nlohmann::json& document, const char* label,
                   const TreePart* tree)
{
    // Done before Judge, so that unwritten trace lines make the exit code 1 and appear in the
    // document's "lost".
    _lost = LostWithTrace();
    Verdict verdict = Judge(rows, _lost);
    // Placed before the printing and the storing, so that both show the same verdict if the ending
    // changes it.
    ApplyEnding(verdict, document);
    PrintStatus(rows);
    std::printf("%s: %s\n", label, verdict.text.c_str());
    std::fflush(stdout);
    // Every document says what it is, which program wrote it, the command and its results.
    if (!document.contains("format"))
        document["format"] = OutputFormat(_context.command);
    if (!document.contains("host"))
        document["host"] = HostJson();
    // These fields are overwritten whatever the document held, while format, host and services are
    // filled in only when absent, which lets a caller supply its own.
    document["command"] = _context.command;
    document["results"] = _results;
    if (!document.contains("services"))
        document["services"] = RowsJson(rows);
    document["lost"] = _lost;
    document["verdict"] = verdict.text;
    document["exitCode"] = verdict.exitCode;
    if (_context.json)
    {
        StreamSink out(_context.jsonOut);
        WriteDocument(out, document, tree);
        std::fflush(_context.jsonOut);
    }
    return verdict.exitCode;
}

} // namespace dtnhost

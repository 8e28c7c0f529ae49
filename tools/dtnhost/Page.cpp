// The session page, written as plain HTML with an inline style sheet: it must open from an
// archive on a machine without network, and a file name from the machine must never become
// markup, so the page holds no script and its content policy allows none.
#include "Page.h"

#include "Host.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace dtnhost
{

// Turns the session manifest into one HTML string. RenderSessionPage writes the head, then passes
// the manifest and the growing page through one function per section; each appends its own
// complete markup, so the order of the calls is the order on the page. The sections read fields
// through a few tolerant accessors (Field, Text, Flag, List, Size), and text from the manifest
// goes through HtmlText as it is joined to the markup. Nothing is shared between the sections but
// the manifest, which stays unchanged, and the page string.
const char* const kPageName = "DiagnostronSession.html";

namespace
{

using nlohmann::json;

const char* const kStyle = R"(
:root { --ink: #1d2433; --muted: #5b6477; --line: #dde2ea; --paper: #f6f7f9;
  --ok: #1f7a4d; --ok-bg: #e6f4ec; --bad: #b3261e; --bad-bg: #fdecea; --note: #8a5a00; }
* { box-sizing: border-box; }
body { margin: 0; background: var(--paper); color: var(--ink);
  font: 15px/1.5 system-ui, -apple-system, "Segoe UI", "DejaVu Sans", sans-serif; }
main { max-width: 1040px; margin: 0 auto; padding: 24px 24px 48px; }
header.verdict { border-radius: 10px; padding: 18px 24px; margin-bottom: 20px;
  border-left: 8px solid var(--ok); background: var(--ok-bg); }
header.verdict.failed { border-left-color: var(--bad); background: var(--bad-bg); }
header.verdict h1 { margin: 0 0 4px; font-size: 26px; }
header.verdict.ok h1 { color: var(--ok); }
header.verdict.failed h1 { color: var(--bad); }
header.verdict p { margin: 4px 0 0; }
section { background: #fff; border: 1px solid var(--line); border-radius: 10px;
  padding: 16px 24px; margin-bottom: 18px; }
h2 { font-size: 18px; margin: 0 0 12px; }
h2 .count { color: var(--muted); font-weight: normal; font-size: 14px; margin-left: 6px; }
dl.facts { display: grid; grid-template-columns: max-content 1fr; gap: 4px 18px; margin: 0; }
dl.facts dt { color: var(--muted); }
dl.facts dd { margin: 0; overflow-wrap: anywhere; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 6px 10px; border-bottom: 1px solid var(--line);
  vertical-align: top; }
th { font-size: 13px; color: var(--muted); font-weight: 600; }
td.result, td.ms { font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: 13px;
  white-space: nowrap; }
td.ms { text-align: right; color: var(--muted); }
tr.failed td { background: var(--bad-bg); }
.badge { display: inline-block; min-width: 58px; text-align: center; border-radius: 999px;
  padding: 1px 10px; font-size: 12px; font-weight: 700; letter-spacing: .04em; }
.badge.ok { color: var(--ok); background: var(--ok-bg); }
.badge.failed { color: #fff; background: var(--bad); }
.step { color: var(--muted); }
.error { color: var(--bad); font-size: 13px; margin-top: 2px; overflow-wrap: anywhere; }
.note { color: var(--muted); font-size: 13px; margin-top: 2px; overflow-wrap: anywhere; }
ol.timeline { list-style: none; margin: 0; padding: 0 0 0 18px; border-left: 3px solid var(--line); }
ol.timeline li { position: relative; margin: 0 0 14px; padding-left: 14px; }
ol.timeline li::before { content: ""; position: absolute; left: -27px; top: 6px; width: 12px;
  height: 12px; border-radius: 50%; background: #fff; border: 3px solid #6b7fd7; }
ol.timeline li.unanswered::before { border-color: var(--bad); }
.when { color: var(--muted); font-size: 13px; font-family: ui-monospace, monospace; }
.message { font-weight: 600; }
.answer { margin-top: 2px; }
.popup { margin-top: 6px; padding: 8px 12px; background: #fff8e6; border: 1px solid #f1dca7;
  border-radius: 6px; white-space: pre-wrap; }
.popup b { color: var(--note); }
ul.tree, ul.tree ul { list-style: none; margin: 0; padding-left: 20px; }
ul.tree { padding-left: 0; }
ul.tree li { margin: 1px 0; }
ul.tree summary { cursor: pointer; font-weight: 600; }
ul.tree .sum, ul.tree .size { color: var(--muted); font-weight: normal; font-size: 13px; }
ul.tree .file { display: flex; gap: 12px; align-items: baseline; }
ul.tree .file .name { flex: 1; overflow-wrap: anywhere; }
ul.tree .size { min-width: 70px; text-align: right; font-family: ui-monospace, monospace; }
ul.tree .sha { color: #8a93a6; font-family: ui-monospace, monospace; font-size: 11px; }
.earlier { color: var(--note); font-size: 12px; font-weight: 600; }
.none { color: var(--muted); font-style: italic; }
table.earlier-files { table-layout: fixed; }
table.earlier-files th:nth-child(2) { width: 80px; }
table.earlier-files th:nth-child(3) { width: 170px; }
table.earlier-files th:nth-child(4) { width: 100px; }
#earlier summary { cursor: pointer; margin-bottom: 8px; }
table.earlier-files td:first-child { overflow-wrap: anywhere; }
pre.record { margin: 0; background: var(--paper); padding: 10px 12px; border-radius: 6px;
  font-size: 13px; white-space: pre-wrap; overflow-wrap: anywhere; }
footer { color: var(--muted); font-size: 13px; text-align: center; }
)";

// What the page is of: a record session or a collection, in the words it uses.
struct Kind
{
    const char* noun;     // "session", "collection"
    const char* heading;  // "Session", "Collection"
    const char* document; // the document's file name
};
const Kind kSession = {"session", "Session", "DiagnostronSession.json"};
const Kind kCollection = {"collection", "Collection", "DiagnostronCollection.json"};

// ---- Reading the manifest without ever throwing: a missing or mistyped field reads as empty.

const json& Field(const json& iObject, const char* iKey)
{
    // One static null serves every miss, so the function can return a reference in all cases. A
    // found value is a reference into the caller's object and lives only as long as that does.
    static const json kNull;
    if (!iObject.is_object())
        return kNull;
    // find is used because operator[] on a const object requires the key to exist.
    const auto it = iObject.find(iKey);
    return it == iObject.end() ? kNull : *it;
}

// Gives a scalar field as unescaped text; the caller must still pass it through HtmlText. Numbers
// and booleans are spelled as in JSON, so 4120 gives "4120" and true gives "true", while null,
// arrays and objects give an empty string.
std::string Text(const json& iObject, const char* iKey)
{
    const json& value = Field(iObject, iKey);
    // Strings are taken as they are and not through dump(), which would add quotes and throws on
    // bytes that are not UTF-8. HtmlText deals with such bytes later.
    if (value.is_string())
        return value.get_ref<const std::string&>();
    if (value.is_number() || value.is_boolean())
        return value.dump();
    return "";
}

// Only a JSON boolean counts: a 1 or the string "true" gives the default, just as a missing field
// does.
bool Flag(const json& iObject, const char* iKey, bool iDefault = false)
{
    const json& value = Field(iObject, iKey);
    return value.is_boolean() ? value.get<bool>() : iDefault;
}

// Lets callers loop over a field or ask its size without a check of their own: anything but an
// array reads as an empty one. The elements can still be of any type, so each loop checks them or
// reads them through the accessors.
const json& List(const json& iObject, const char* iKey)
{
    static const json kEmpty = json::array();
    const json& value = Field(iObject, iKey);
    return value.is_array() ? value : kEmpty;
}

// Returns false and leaves oSize alone when the entry has no integer size. Tree and OutputTree use
// that to tell files from entries that are neither file nor folder.
bool Size(const json& iEntry, unsigned long long& oSize)
{
    const json& value = Field(iEntry, "size");
    if (!value.is_number_unsigned() && !value.is_number_integer())
        return false;
    // Unsigned values are read as such, so sizes above the signed range survive. A negative one is
    // raised to 0 first, since the cast alone would turn -1 into the largest possible size.
    oSize = value.is_number_unsigned()
                ? value.get<unsigned long long>()
                : static_cast<unsigned long long>(std::max<long long>(0, value.get<long long>()));
    return true;
}

// The last part of a path whose folders are separated by '/': "a/b/c.txt" gives "c.txt", and a
// path without a slash is returned whole.
std::string BaseName(const std::string& iPath)
{
    const std::size_t slash = iPath.rfind('/');
    return slash == std::string::npos ? iPath : iPath.substr(slash + 1);
}

// A file of the output tree that was there before the session began.
bool IsEarlier(const json& iEntry)
{
    return Flag(iEntry, "earlier");
}

// "2026-12-24 15:31:58" of "2026-12-24T15:31:58.239Z".
std::string DayAndTime(const std::string& iTime)
{
    // Without a fraction find gives npos and the whole text is kept, so "2026-12-24T15:31:58Z"
    // still has its Z here and loses it below. With a fraction the Z has already gone with the
    // milliseconds.
    std::string shown = iTime.substr(0, iTime.find('.'));
    // Index 10 is the place just after the ten characters of the date. The size check keeps a
    // short or empty text from being read past its end.
    if (shown.size() > 10 && shown[10] == 'T')
        shown[10] = ' ';
    if (!shown.empty() && shown.back() == 'Z')
        shown.pop_back();
    return shown;
}

// "15:31:58.239" of "2026-12-24T15:31:58.239Z": the day is the session's, given at the top.
std::string ClockTime(const std::string& iTime)
{
    const std::size_t t = iTime.find('T');
    // A text that is not in the expected form is shown unchanged and not dropped.
    if (t == std::string::npos)
        return iTime;
    std::string clock = iTime.substr(t + 1);
    if (!clock.empty() && clock.back() == 'Z')
        clock.pop_back();
    return clock;
}

// ---- The sections

void Facts(const json& iManifest, const Kind& iKind, std::string& ioPage)
{
    ioPage +=
        std::string("<section id=\"facts\"><h2>") + iKind.heading + "</h2><dl class=\"facts\">";
    const std::pair<const char*, const char*> facts[] = {
        {"start", "Started"},        {"end", "Ended"},     {"tempFolder", "Temp folder"},
        {"profile", "Host profile"}, {"format", "Format"}, {"timeLimitSeconds", "Time limit (s)"},
    };
    for (const auto& [key, label] : facts)
    {
        const std::string value = Text(iManifest, key);
        if (!value.empty())
            ioPage += std::string("<dt>") + label + "</dt><dd>" + HtmlText(value) + "</dd>";
    }
    // An interrupted command says by what, and whether what it collected is whole.
    const json& interruption = Field(iManifest, "interruption");
    if (interruption.is_object())
        ioPage += "<dt>Interrupted</dt><dd>" +
                  HtmlText("by " + Text(interruption, "signal") + "; what was collected is " +
                           (Flag(interruption, "collectedWhole") ? "whole" : "not whole")) +
                  "</dd>";
    const json& host = Field(iManifest, "host");
    if (host.is_object())
        ioPage += "<dt>Host</dt><dd>" +
                  HtmlText(Text(host, "program") + " " + Text(host, "version")) + "</dd>";
    ioPage += "</dl></section>\n";
}

// The one count of failed rows, used by the title, the heading and the status table so that they
// agree. A row without a boolean "failed" counts as not failed.
std::size_t FailedRows(const json& iManifest)
{
    std::size_t failed = 0;
    for (const json& run : List(iManifest, "services"))
        failed += Flag(run, "failed") ? 1 : 0;
    return failed;
}

// A text of the document cut to `iWidth` bytes on a character's boundary, for the banner.
std::string Cut(const std::string& iText, std::size_t iWidth)
{
    if (iText.size() <= iWidth)
        return iText;
    std::size_t cut = iWidth;
    while (cut > 0 && (static_cast<unsigned char>(iText[cut]) & 0xC0) == 0x80)
        --cut;
    return iText.substr(0, cut) + "...";
}

// ok, failed or interrupted: ok only when the verdict says so and neither a row of the table
// nor a loss contradicts it.
std::string State(const json& iManifest)
{
    const std::string verdict = Text(iManifest, "verdict");
    if (verdict.rfind("interrupted", 0) == 0)
        return "interrupted";
    return verdict == "ok" && FailedRows(iManifest) == 0 && List(iManifest, "lost").empty()
               ? "ok"
               : "failed";
}

void Verdict(const json& iManifest, const Kind& iKind, std::string& ioPage)
{
    const std::string verdict = Text(iManifest, "verdict");
    const std::size_t failed = FailedRows(iManifest);
    const json& lost = List(iManifest, "lost");
    const std::string state = State(iManifest);
    const std::string noun = iKind.noun;
    ioPage += "<header class=\"verdict " + std::string(state == "ok" ? "ok" : "failed") +
              "\" id=\"verdict\">";
    ioPage += "<h1>The " + noun +
              (state == "ok"            ? " went well"
               : state == "interrupted" ? " was interrupted"
                                        : " failed") +
              "</h1>";
    // A few short lines: the verdict, the failed rows' count, the first things lost.
    ioPage += "<p>" +
              HtmlText(verdict.empty() ? "The document gives no verdict."
                                       : "Verdict: " + Cut(verdict, 160)) +
              "</p>";
    const std::size_t rows = List(iManifest, "services").size();
    if (failed > 0)
        ioPage += "<p>" + std::to_string(failed) + " of " + std::to_string(rows) +
                  " rows of the status table failed: they are marked below.</p>";
    if (!lost.empty())
    {
        constexpr std::size_t kShownLost = 3;
        std::string items;
        for (std::size_t i = 0; i < lost.size() && i < kShownLost; ++i)
            items += (i == 0 ? "" : "; ") +
                     Cut(lost[i].is_string() ? lost[i].get<std::string>() : lost[i].dump(), 160);
        if (lost.size() > kShownLost)
            items += "; and " + std::to_string(lost.size() - kShownLost) + " more";
        ioPage += "<p>Lost: " + HtmlText(items) + "</p>";
    }
    if (state == "ok" && rows > 0)
        ioPage += "<p>Every one of the " + std::to_string(rows) +
                  " services and steps of the status table succeeded.</p>";
    ioPage += "</header>\n";
}

void Status(const json& iManifest, std::string& ioPage)
{
    const json& runs = List(iManifest, "services");
    ioPage += "<section id=\"status\"><h2>Services and steps<span class=\"count\">" +
              std::to_string(runs.size()) + " rows, " + std::to_string(FailedRows(iManifest)) +
              " failed</span></h2>";
    if (runs.empty())
    {
        ioPage += "<p class=\"none\">No service ran.</p></section>\n";
        return;
    }
    ioPage += "<table><thead><tr><th>Status</th><th>Result</th><th>Service or step</th>"
              "<th>ms</th></tr></thead><tbody>";
    for (const json& run : runs)
    {
        const bool failed = Flag(run, "failed");
        const json& depthValue = Field(run, "depth");
        const int depth = depthValue.is_number_integer() ? depthValue.get<int>() : 0;
        // Steps show their own name, indented under the service that called them.
        std::string name = Text(run, "name");
        const std::size_t colons = name.rfind("::");
        const bool step = depth > 0 && colons != std::string::npos;
        if (step)
            name = name.substr(colons + 2);
        ioPage += failed ? "<tr class=\"failed\">" : "<tr>";
        ioPage += failed ? "<td><span class=\"badge failed\">FAILED</span></td>"
                         : "<td><span class=\"badge ok\">ok</span></td>";
        ioPage += "<td class=\"result\">" + HtmlText(Text(run, "result")) + "</td>";
        ioPage += "<td style=\"padding-left:" + std::to_string(10 + 22 * std::min(depth, 8)) +
                  "px\"><span class=\"" + (step ? "step" : "service") + "\">" + HtmlText(name) +
                  "</span>";
        for (const json& error : List(run, "errors"))
            if (error.is_string())
                ioPage += "<div class=\"error\">" + HtmlText(error.get<std::string>()) + "</div>";
        for (const json& note : List(run, "notes"))
            if (note.is_string())
                ioPage += "<div class=\"note\">" + HtmlText(note.get<std::string>()) + "</div>";
        ioPage += "</td>";
        const json& ms = Field(run, "durationMs");
        char duration[32] = "";
        if (ms.is_number())
            std::snprintf(duration, sizeof duration, "%.1f", ms.get<double>());
        ioPage += std::string("<td class=\"ms\">") + duration + "</td></tr>";
    }
    ioPage += "</tbody></table></section>\n";
}

// Writes a timeline of the served messages in manifest order, followed by those that were sent but
// never served. An answer is interpreted by its prefix: "no " marks the message as unanswered and
// "pop-up: " turns the answer into a box.
void Messages(const json& iManifest, std::string& ioPage)
{
    const json& messages = List(iManifest, "messages");
    const json& unserved = List(iManifest, "unservedMessages");
    ioPage += "<section id=\"messages\"><h2>Messages of the parallel process<span "
              "class=\"count\">" +
              std::to_string(messages.size()) + " served, " + std::to_string(unserved.size()) +
              " not served</span></h2>";
    if (messages.empty() && unserved.empty())
        ioPage += "<p class=\"none\">The parallel process sent no message.</p>";
    else
    {
        ioPage += "<ol class=\"timeline\">";
        for (const json& message : messages)
        {
            const std::string answer = Text(message, "answer");
            // rfind with position 0 can match only at the start, so it is a prefix test. An empty
            // answer also counts as unanswered; an answer such as "there is no file" doesn't.
            const bool answered = !answer.empty() && answer.rfind("no ", 0) != 0;
            ioPage += answered ? "<li>" : "<li class=\"unanswered\">";
            // When it came and when the client had answered it, on one line above it.
            const std::string arrived = Text(message, "arrived");
            const std::string answeredAt = Text(message, "answered");
            std::string when = arrived.empty() ? "" : "arrived " + ClockTime(arrived);
            // The two bytes are the UTF-8 form of a middle dot, which HtmlText lets through. With
            // both times the line reads "arrived 15:31:58.239 · answered 15:31:58.301"; with only
            // the second there is no dot before it.
            if (!answeredAt.empty())
                when += (when.empty() ? "" : " \xC2\xB7 ") + ("answered " + ClockTime(answeredAt));
            if (!when.empty())
                ioPage += "<div class=\"when\">" + HtmlText(when) + "</div>";
            // fromTool defaults to true here, so a manifest without the field doesn't mark its
            // messages as foreign. Only an explicit false adds the note.
            ioPage += "<div class=\"message\">" + HtmlText(Text(message, "text")) +
                      (Flag(message, "fromTool", true)
                           ? ""
                           : " <span class=\"earlier\">not from the parallel process</span>") +
                      "</div>";
            const std::string popUp = "pop-up: ";
            if (answer.rfind(popUp, 0) == 0)
                ioPage += "<div class=\"popup\"><b>Pop-up shown</b>\n" +
                          HtmlText(answer.substr(popUp.size())) + "</div>";
            else
                ioPage += "<div class=\"answer\">Answer: " + HtmlText(answer) + "</div>";
            ioPage += "</li>";
        }
        // An unserved message can be a plain string or an object with a "text" field; both forms
        // are accepted.
        for (const json& message : unserved)
            ioPage +=
                "<li class=\"unanswered\"><div class=\"message\">" +
                HtmlText(message.is_string() ? message.get<std::string>() : Text(message, "text")) +
                "</div><div class=\"answer\">Sent by the parallel process, never "
                "served.</div></li>";
        ioPage += "</ol>";
    }
    // The pop-ups again only when some are not in the timeline already.
    std::size_t shownInTimeline = 0;
    // This must test the same prefix as the timeline above, or the comparison below would count
    // pop-ups that were not drawn there.
    for (const json& message : messages)
        shownInTimeline += Text(message, "answer").rfind("pop-up: ", 0) == 0 ? 1 : 0;
    const json& popUps = List(iManifest, "popUps");
    // Only the counts are compared, not the texts. With 3 recorded pop-ups and 2 in the timeline,
    // all 3 are listed here, including the two already shown.
    if (popUps.size() != shownInTimeline)
    {
        ioPage += "<h2 style=\"margin-top:16px\">Pop-ups shown<span class=\"count\">" +
                  std::to_string(popUps.size()) + "</span></h2>";
        for (const json& popUp : popUps)
            ioPage += "<div class=\"popup\"><b>" + HtmlText(Text(popUp, "title")) + "</b>\n" +
                      HtmlText(Text(popUp, "text")) + "</div>";
    }
    ioPage += "</section>\n";
}

// The files and bytes under each folder of the listing, by the folder's place among the
// listing's folders: one pass, a stack of the open folders.
std::vector<std::pair<unsigned long long, unsigned long long>>
FolderTotals(const TreeListing& iTree)
{
    std::vector<std::pair<unsigned long long, unsigned long long>> totals;
    std::vector<std::pair<std::uint32_t, std::size_t>> open; // depth, folder
    for (const ListedEntry& entry : iTree)
    {
        while (!open.empty() && open.back().first >= entry.depth)
            open.pop_back();
        if (entry.isFolder)
        {
            open.push_back({entry.depth, totals.size()});
            totals.push_back({0, 0});
        }
        else if (entry.isFile)
            for (const auto& [depth, folder] : open)
            {
                ++totals[folder].first;
                totals[folder].second += entry.size;
            }
    }
    return totals;
}

// One output tree, folded by folder: each folder a <details> with its total.
void Tree(const TreePart& iTree, TextSink& ioOut)
{
    const TreeListing& entries = *iTree.tree;
    const auto totals = FolderTotals(entries);
    std::vector<std::uint32_t> open; // the depths of the folders whose <details> are open
    std::size_t folder = 0;
    std::string line;
    ioOut.Put("<ul class=\"tree\">");
    for (const ListedEntry& entry : entries)
    {
        line.clear();
        // Close the folders that do not hold this entry.
        while (!open.empty() && open.back() >= entry.depth)
        {
            line += "</ul></details></li>";
            open.pop_back();
        }
        // A file found there at the start: left alone, or written again.
        const char* earlier = !entry.earlier  ? ""
                              : entry.written ? " <span class=\"earlier\">rewritten</span>"
                                              : " <span class=\"earlier\">left earlier</span>";
        if (entry.isFolder)
        {
            const auto& total = totals[folder++];
            line += std::string("<li class=\"folder\"><details") + (open.empty() ? " open" : "") +
                    "><summary>" + HtmlText(entry.name) + "/ <span class=\"sum\">" +
                    std::to_string(total.first) + (total.first == 1 ? " file, " : " files, ") +
                    HumanSize(total.second) + "</span>" + earlier + "</summary><ul>";
            open.push_back(entry.depth);
            ioOut.Put(line);
            continue;
        }
        line += "<li class=\"file\"><span class=\"name\">" + HtmlText(entry.name) + earlier;
        if (entry.hasSha256 && iTree.checksums)
            line += "<br><span class=\"sha\">SHA-256 " + HexOfDigest(entry.sha256) + "</span>";
        line += "</span><span class=\"size\">" +
                (entry.isFile ? HumanSize(entry.size) : std::string("not a file")) + "</span></li>";
        ioOut.Put(line);
    }
    line.clear();
    for (std::size_t i = 0; i < open.size(); ++i)
        line += "</ul></details></li>";
    ioOut.Put(line + "</ul>");
}

void OutputTree(const TreePart& iTree, TextSink& ioOut)
{
    unsigned long long files = 0;
    unsigned long long bytes = 0;
    for (const ListedEntry& entry : *iTree.tree)
        if (entry.isFile)
        {
            ++files;
            bytes += entry.size;
        }
    ioOut.Put("<section id=\"tree\"><h2>Output tree<span class=\"count\">" + std::to_string(files) +
              " files, " + HumanSize(bytes) + "</span></h2>");
    if (iTree.tree->empty())
        ioOut.Put("<p class=\"none\">Nothing was written to the output tree.</p>");
    else
        Tree(iTree, ioOut);
    ioOut.Put("</section>\n");
}

// A row of the earlier files' table.
struct EarlierRow
{
    std::string path;
    bool sized = false;
    unsigned long long size = 0;
    std::string modified; // as the document gives it
    const char* now = "as it was";
};

EarlierRow RowOf(const EarlierFile& iFile)
{
    return {iFile.path, true, iFile.size, FormatFileTime(iFile.modified),
            iFile.gone        ? "gone"
            : iFile.rewritten ? "rewritten"
                              : "as it was"};
}

void Earlier(const std::vector<EarlierRow>& iLeft, const Kind& iKind, TextSink& ioOut)
{
    ioOut.Put(std::string("<section id=\"earlier\"><h2>Left before this ") + iKind.noun +
              " began<span class=\"count\">" + std::to_string(iLeft.size()) + "</span></h2>");
    if (iLeft.empty())
    {
        ioOut.Put(std::string("<p class=\"none\">Nothing: every file of the output tree was "
                              "written by this ") +
                  iKind.noun + ".</p></section>\n");
        return;
    }
    // A long list is folded: the summary says what it holds.
    ioOut.Put(std::string("<details") + (iLeft.size() <= 10 ? " open" : "") +
              "><summary>These files were in the output tree before this " + iKind.noun +
              " began; \"rewritten\": this " + iKind.noun +
              " wrote them again.</summary><table "
              "class=\"earlier-files\"><thead><tr><th>File</th><th>Size</th><th>Modified "
              "before</th><th>Now</th></tr></thead><tbody>");
    for (const EarlierRow& file : iLeft)
        ioOut.Put("<tr><td>" + HtmlText(file.path) + "</td><td class=\"ms\">" +
                  (file.sized ? HumanSize(file.size) : std::string()) +
                  "</td><td class=\"result\">" + HtmlText(DayAndTime(file.modified)) + "</td><td>" +
                  file.now + "</td></tr>");
    ioOut.Put("</tbody></table></details></section>\n");
}

void Tool(const json& iManifest, std::string& ioPage)
{
    // If the manifest has no such object this is null, and the reads below give empty text and an
    // empty list. The section is still written, with an empty verdict and no record.
    const json& tool = Field(iManifest, "parallelProcess");
    ioPage += "<section id=\"tool\"><h2>The parallel process</h2><dl class=\"facts\">";
    ioPage += "<dt>Verdict</dt><dd>" + HtmlText(Text(tool, "verdict")) + "</dd>";
    const std::string id = Text(tool, "processId");
    // The id is a number read as text, so 0 arrives as "0" and is left out like a missing one.
    if (!id.empty() && id != "0")
        ioPage += "<dt>Process id</dt><dd>" + HtmlText(id) + "</dd>";
    ioPage += "</dl>";
    const json& record = List(tool, "record");
    if (!record.empty())
    {
        ioPage += "<h2 style=\"margin-top:12px\">Its own record</h2><pre class=\"record\">";
        // The line breaks in this block come only from the "\n" added here; one inside a record
        // line has become a visible \n in HtmlText, so each element stays one line.
        for (const json& line : record)
            if (line.is_string())
                ioPage += HtmlText(line.get<std::string>()) + "\n";
        ioPage += "</pre>";
    }
    ioPage += "</section>\n";
}

} // namespace

// Goes through the bytes once: markup characters and line breaks are replaced first, then
// printable ASCII, tabs and well-formed UTF-8 sequences are copied, and any other byte becomes an
// escape. Both quote characters are replaced, so the result also fits inside a quoted attribute.
// Applying it twice would escape the ampersands again: "<" would become "&amp;lt;".
std::string HtmlText(const std::string& iText)
{
    std::string out;
    out.reserve(iText.size());
    const std::size_t size = iText.size();
    for (std::size_t i = 0; i < size;)
    {
        const unsigned char c = static_cast<unsigned char>(iText[i]);
        switch (c)
        {
        case '&':
            out += "&amp;";
            ++i;
            continue;
        case '<':
            out += "&lt;";
            ++i;
            continue;
        case '>':
            out += "&gt;";
            ++i;
            continue;
        case '"':
            out += "&quot;";
            ++i;
            continue;
        case '\'':
            out += "&#39;";
            ++i;
            continue;
        case '\n':
            out += "\\n";
            ++i;
            continue;
        case '\r':
            out += "\\r";
            ++i;
            continue;
        default:
            break;
        }
        // The length of a well-formed UTF-8 sequence at i (shortest form, no surrogates), or 0.
        std::size_t length = 0;
        if (c >= 0x20 && c < 0x7F)
            length = 1;
        else if (c >= 0xC2 && c <= 0xF4)
        {
            // The lead byte gives the length: below 0xE0 two bytes, below 0xF0 three, otherwise
            // four. 0xC0, 0xC1 and anything above 0xF4 never start a valid sequence and were
            // excluded above.
            const std::size_t want = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            // A sequence cut off by the end of the text keeps length 0, and the bytes after it are
            // not read.
            if (i + want <= size)
            {
                const unsigned char c1 = static_cast<unsigned char>(iText[i + 1]);
                // Besides being a continuation byte, the second byte has narrower limits after
                // four lead bytes: 0xE0 and 0xF0 exclude longer forms than needed, 0xED excludes
                // surrogates, and 0xF4 excludes values above U+10FFFF.
                bool good = (c1 & 0xC0) == 0x80 && !(c == 0xE0 && c1 < 0xA0) &&
                            !(c == 0xED && c1 >= 0xA0) && !(c == 0xF0 && c1 < 0x90) &&
                            !(c == 0xF4 && c1 >= 0x90);
                for (std::size_t k = 2; good && k < want; ++k)
                    good = (static_cast<unsigned char>(iText[i + k]) & 0xC0) == 0x80;
                length = good ? want : 0;
            }
        }
        // Only one byte is consumed, so reading resumes at the very next one and valid text after
        // a bad byte is kept. A text ending in the bytes E2 82 gives \xE2\x82. The tab is the one
        // control byte passed through here.
        if (length == 0 && c != '\t')
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
            ++i;
            continue;
        }
        // Length 0 can reach this line only for a tab, which is copied as one byte.
        length = length == 0 ? 1 : length;
        out.append(iText, i, length);
        i += length;
    }
    return out;
}

namespace
{

void RenderPage(TextSink& ioOut, const json& iDocument, const TreePart& iTree,
                const std::vector<EarlierRow>& iEarlier, const Kind& iKind)
{
    const bool session = &iKind == &kSession;
    std::string page =
        std::string("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    // Nothing but the inline style: no script, no request of any kind.
                    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                    "'none'; style-src 'unsafe-inline'\">\n"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                    "<title>Diagnostron ") +
        iKind.noun + ": " + State(iDocument) + "</title>\n<style>" + kStyle +
        "</style>\n</head>\n<body>\n<main>\n";
    Verdict(iDocument, iKind, page);
    Facts(iDocument, iKind, page);
    Status(iDocument, page);
    // A collection has no messages and no tool.
    if (session)
        Messages(iDocument, page);
    ioOut.Put(page);
    page.clear();
    static const TreeListing kNoTree;
    TreePart tree = iTree;
    tree.tree = tree.tree != nullptr ? tree.tree : &kNoTree;
    OutputTree(tree, ioOut);
    Earlier(iEarlier, iKind, ioOut);
    if (session)
        Tool(iDocument, page);
    // Who wrote the page from what, as far as the document says.
    const std::string program =
        Text(Field(iDocument, "host"), "program") + " " + Text(Field(iDocument, "host"), "version");
    const std::string format = Text(iDocument, "format");
    std::string footer = "Written";
    if (program != " ")
        footer += " by " + program;
    if (!format.empty())
        footer += " from " + format;
    page += "<footer>" + HtmlText(footer + "; the same data is in " + iKind.document) +
            ".</footer>\n</main>\n</body>\n</html>\n";
    ioOut.Put(page);
    ioOut.Flush();
}

// The output tree and the earlier files of a whole document, as a listing: each entry's depth
// from its path, so that a document of any shape gives a tree.
void ListingOf(const json& iDocument, TreeListing& oTree, std::vector<EarlierRow>& oEarlier)
{
    for (const json& entry : List(iDocument, "outputTree"))
    {
        ListedEntry listed;
        const std::string path = Text(entry, "path");
        listed.name = BaseName(path);
        listed.depth = static_cast<std::uint32_t>(std::count(path.begin(), path.end(), '/'));
        listed.isFolder = Flag(entry, "folder");
        listed.isFile = !listed.isFolder && Size(entry, listed.size);
        listed.earlier = IsEarlier(entry);
        listed.written = Flag(entry, "writtenThisSession");
        listed.hasSha256 = DigestOfHex(Text(entry, "sha256"), listed.sha256);
        oTree.push_back(std::move(listed));
    }
    // The manifest lists them apart; an older manifest only marks them in the tree.
    const bool apart = Field(iDocument, "earlierFiles").is_array();
    for (const json& entry : List(iDocument, apart ? "earlierFiles" : "outputTree"))
    {
        if (!apart && (!IsEarlier(entry) || Flag(entry, "folder")))
            continue;
        EarlierRow row;
        row.path = Text(entry, "path");
        row.sized = Size(entry, row.size);
        row.modified = Text(entry, "modified");
        row.now = Flag(entry, "gone") ? "gone"
                  : Flag(entry, apart ? "rewrittenThisSession" : "writtenThisSession")
                      ? "rewritten"
                      : "as it was";
        oEarlier.push_back(std::move(row));
    }
}

std::string RenderWhole(const json& iDocument, const Kind& iKind)
{
    TreeListing tree;
    std::vector<EarlierRow> earlier;
    ListingOf(iDocument, tree, earlier);
    TreePart part;
    part.tree = &tree;
    part.checksums = true;
    StringSink out;
    RenderPage(out, iDocument, part, earlier, iKind);
    return out.Text();
}

} // namespace

std::string RenderSessionPage(const json& iManifest)
{
    return RenderWhole(iManifest, kSession);
}

std::string RenderCollectionPage(const json& iDocument)
{
    return RenderWhole(iDocument, kCollection);
}

namespace
{

void WriteFromListing(TextSink& ioOut, const json& iHead, const TreePart& iTree, const Kind& iKind)
{
    std::vector<EarlierRow> earlier;
    if (iTree.earlier != nullptr)
        for (const EarlierFile& file : *iTree.earlier)
            earlier.push_back(RowOf(file));
    RenderPage(ioOut, iHead, iTree, earlier, iKind);
}

} // namespace

void WriteSessionPage(TextSink& ioOut, const json& iHead, const TreePart& iTree)
{
    WriteFromListing(ioOut, iHead, iTree, kSession);
}

void WriteCollectionPage(TextSink& ioOut, const json& iHead, const TreePart& iTree)
{
    WriteFromListing(ioOut, iHead, iTree, kCollection);
}

} // namespace dtnhost

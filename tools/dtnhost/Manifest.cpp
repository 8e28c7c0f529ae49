#include "Manifest.h"

#include "Report.h"

#include "Trace.h"

#include <cstdio>
#include <set>

namespace dtnhost
{
namespace
{

using nlohmann::json;

const char* const kSendStep = "ZALDTNRichClientSlotReadingAction::SendDumpCurrentModelNotification";

bool IsDumpRequest(const std::string& message)
{
    return message == "DumpCurrentModelBefore" || message == "DumpCurrentModelAfter";
}

bool IsPopUpMessage(const std::string& message)
{
    return message == "MaxPeriodReached" || message == "RemainingSpaceTooLowWarning" ||
           message == "RemainingSpaceTooLowStop";
}

std::string TimeOrEmpty(std::chrono::system_clock::time_point time)
{
    return time == std::chrono::system_clock::time_point() ? std::string()
                                                           : dtn::trace::FormatTime(time);
}

// Each served message with what the client answered and when: a dump request's answer is the
// answer step that began while it was handled; the k-th pop-up message showed the k-th pop-up.
json MessagesJson(const SessionFacts& facts, const MessageMatch& match)
{
    std::vector<const ServiceRun*> answers;
    for (const ServiceRun& run : facts.rows)
        if (run.name == kSendStep)
            answers.push_back(&run);
    std::size_t popUp = 0;
    json messages = json::array();
    for (std::size_t i = 0; i < facts.served.size(); ++i)
    {
        const ServedMessage& message = facts.served[i];
        const bool handled = message.done != std::chrono::system_clock::time_point();
        std::string what;
        std::chrono::system_clock::time_point answered = message.done;
        if (IsDumpRequest(message.text))
        {
            what = "no answer (no model dump answer was attempted)";
            for (const ServiceRun* run : answers)
                if (run->start >= message.served && (!handled || run->start <= message.done))
                {
                    what = std::string("DumpCurrentModelDone ") +
                           (run->Failed() ? "NOT written" : "written") + " -> " + run->ResultText();
                    answered = run->end;
                    break;
                }
        }
        else if (IsPopUpMessage(message.text))
            what = popUp < facts.popUps.size() ? "pop-up: " + facts.popUps[popUp++].text
                                               : "no pop-up shown";
        else
            what = "none (not a known message)";
        messages.push_back({{"text", message.text},
                            {"served", true},
                            {"fromTool", match.fromTool[i]},
                            {"arrived", TimeOrEmpty(message.arrived)},
                            {"answered", TimeOrEmpty(answered)},
                            {"answer", what}});
    }
    return messages;
}

} // namespace

TreeSnapshot SnapshotTree(const std::string& tempFolder)
{
    TreeSnapshot snapshot;
    WalkOutputTree(tempFolder,
                   [&](const TreeEntry& entry)
                   {
                       if (entry.isFile)
                           snapshot[entry.path] = {entry.size, entry.modified};
                   });
    return snapshot;
}

json TreeJson(const std::vector<TreeEntry>& tree, const TreeSnapshot& before, json& oEarlier,
              json& oTotals)
{
    struct Totals
    {
        unsigned long long files = 0, bytes = 0, filesWritten = 0, bytesWritten = 0;
    };
    std::vector<std::pair<std::string, Totals>> parts; // in the order of the walk
    json items = json::array();
    oEarlier = json::array();
    std::set<std::string> stillThere; // the earlier files found in the tree
    for (const TreeEntry& entry : tree)
    {
        json item = {{"path", entry.path}, {"depth", entry.depth}, {"folder", entry.isFolder}};
        if (entry.isFolder && entry.depth <= 1)
            parts.push_back({entry.path, Totals()});
        if (entry.isFile)
        {
            const auto old = before.find(entry.path);
            const bool earlier = old != before.end();
            const bool wrote = !earlier || old->second.size != entry.size ||
                               old->second.modified != entry.modified;
            item["size"] = entry.size;
            item["modified"] = FormatFileTime(entry.modified);
            item["writtenThisSession"] = wrote;
            item["earlier"] = earlier;
            if (earlier)
            {
                stillThere.insert(entry.path);
                oEarlier.push_back({{"path", entry.path},
                                    {"size", old->second.size},
                                    {"modified", FormatFileTime(old->second.modified)},
                                    {"rewrittenThisSession", wrote}});
            }
            for (auto& [path, totals] : parts)
                if (entry.path.size() > path.size() && entry.path[path.size()] == '/' &&
                    entry.path.compare(0, path.size(), path) == 0)
                {
                    ++totals.files;
                    totals.bytes += entry.size;
                    totals.filesWritten += wrote ? 1 : 0;
                    totals.bytesWritten += wrote ? entry.size : 0;
                }
        }
        else if (!entry.isFolder)
            item["other"] = true;
        items.push_back(std::move(item));
    }
    // Earlier files no longer there are listed too: the earlier session left them, this one
    // does not show them.
    for (const auto& [path, state] : before)
        if (stillThere.count(path) == 0)
            oEarlier.push_back({{"path", path},
                                {"size", state.size},
                                {"modified", FormatFileTime(state.modified)},
                                {"rewrittenThisSession", false},
                                {"gone", true}});
    oTotals = json::array();
    for (const auto& [path, totals] : parts)
        oTotals.push_back({{"path", path},
                           {"files", totals.files},
                           {"bytes", totals.bytes},
                           {"filesWrittenThisSession", totals.filesWritten},
                           {"bytesWrittenThisSession", totals.bytesWritten}});
    return items;
}

MessageMatch MatchMessages(const std::vector<std::string>& sent,
                           const std::vector<std::string>& served)
{
    MessageMatch match;
    match.fromTool.assign(served.size(), false);
    std::size_t next = 0;
    for (const std::string& message : sent)
    {
        std::size_t at = next;
        while (at < served.size() && served[at] != message)
            ++at;
        if (at == served.size())
        {
            match.unserved.push_back(message);
            continue;
        }
        match.fromTool[at] = true;
        next = at + 1;
    }
    return match;
}

MessageMatch MatchServed(const std::vector<std::string>& sent,
                         const std::vector<ServedMessage>& served)
{
    std::vector<std::string> texts, toolTexts;
    std::vector<std::size_t> toolAt;
    bool sendersKnown = true;
    for (std::size_t i = 0; i < served.size(); ++i)
    {
        texts.push_back(served[i].text);
        sendersKnown = sendersKnown && served[i].sender != 0;
        if (served[i].fromTool)
        {
            toolTexts.push_back(served[i].text);
            toolAt.push_back(i);
        }
    }
    if (!sendersKnown || toolAt.empty())
        return MatchMessages(sent, texts);
    const MessageMatch own = MatchMessages(sent, toolTexts);
    MessageMatch match;
    match.fromTool.assign(served.size(), false);
    match.unserved = own.unserved;
    for (std::size_t k = 0; k < toolAt.size(); ++k)
        match.fromTool[toolAt[k]] = own.fromTool[k];
    return match;
}

json BuildManifest(const SessionFacts& facts)
{
    std::vector<std::string> texts;
    for (const ServedMessage& message : facts.served)
        texts.push_back(message.text);
    const MessageMatch match = MatchServed(facts.tool.sent, facts.served);

    json manifest;
    manifest["format"] = kManifestFormat;
    manifest["host"] = {{"program", "dtnhost"}, {"version", DTN_VERSION}};
    manifest["start"] = dtn::trace::FormatTime(facts.start);
    manifest["end"] = dtn::trace::FormatTime(facts.end);
    manifest["profile"] = facts.profile;
    manifest["tempFolder"] = facts.tempFolder;
    manifest["timeLimitSeconds"] = facts.timeLimitSeconds;
    manifest["services"] = RowsJson(facts.rows);
    json earlier, totals;
    manifest["outputTree"] =
        TreeJson(ReadOutputTree(facts.tempFolder), facts.before, earlier, totals);
    manifest["earlierFiles"] = earlier;
    manifest["treeTotals"] = totals;
    manifest["messages"] = MessagesJson(facts, match);
    manifest["unservedMessages"] = match.unserved;
    json strays = json::array();
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (!match.fromTool[i])
            strays.push_back(texts[i]);
    manifest["notFromTheTool"] = strays;
    manifest["droppedMessages"] = facts.dropped;
    manifest["refusedDatagrams"] = facts.refused;
    manifest["setAsideBeforeTheTool"] = facts.setAside;
    json popUps = json::array();
    for (const dtn::standin::PopUpRecord& popUp : facts.popUps)
        popUps.push_back({{"title", popUp.title}, {"text", popUp.text}});
    manifest["popUps"] = popUps;
    json dumps = json::array();
    for (const dtn::standin::ModelDumpRecord& dump : facts.dumps)
        dumps.push_back({{"name", dump.name},
                         {"mode", dump.mode},
                         {"result", Hex(dump.result)},
                         {"file", dump.file}});
    manifest["modelDumps"] = dumps;
    manifest["parallelProcess"] = {{"processId", facts.tool.processId},
                                   {"started", facts.started},
                                   {"ended", facts.ended},
                                   {"stoppedAtTimeLimit", facts.stopped},
                                   {"sent", facts.tool.sent},
                                   {"record", facts.tool.lines},
                                   {"verdict", facts.toolVerdict}};
    return manifest;
}

void PrintSummary(const json& manifest)
{
    std::printf("== session summary\n");
    std::printf("output tree in %s:\n",
                Printable(manifest["tempFolder"].get<std::string>()).c_str());
    unsigned long long files = 0;
    unsigned long long bytes = 0;
    for (const json& entry : manifest["outputTree"])
    {
        const std::string path = entry["path"];
        const std::size_t slash = path.rfind('/');
        const std::string name =
            Printable(slash == std::string::npos ? path : path.substr(slash + 1));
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
        std::printf("  %10s  %*s%s%s\n", HumanSize(size).c_str(), 2 * depth, "", name.c_str(),
                    entry["writtenThisSession"].get<bool>() ? "" : "  (earlier session)");
    }
    std::printf("  total: %llu files, %s\n", files, HumanSize(bytes).c_str());
    const json& earlier = manifest["earlierFiles"];
    if (!earlier.empty())
    {
        std::size_t rewritten = 0;
        for (const json& file : earlier)
            rewritten += file["rewrittenThisSession"].get<bool>() ? 1 : 0;
        std::printf("left by an earlier session: %zu files (%zu of them rewritten now)\n",
                    earlier.size(), rewritten);
    }

    std::printf("model dumps: %zu\n", manifest["modelDumps"].size());
    for (const json& dump : manifest["modelDumps"])
        std::printf("  %s, mode %u -> %s  %s\n", dump["name"].get<std::string>().c_str(),
                    dump["mode"].get<unsigned>(), dump["result"].get<std::string>().c_str(),
                    dump["file"].get<std::string>().empty()
                        ? "(nothing written)"
                        : Printable(dump["file"].get<std::string>()).c_str());
    std::printf("pop-ups shown: %zu\n", manifest["popUps"].size());
    for (const json& popUp : manifest["popUps"])
        std::printf("  %s: %s\n", Printable(popUp["title"].get<std::string>()).c_str(),
                    Printable(popUp["text"].get<std::string>()).c_str());

    int written = 0;
    int failed = 0;
    for (const json& run : manifest["services"])
        if (run["name"] == kSendStep)
            ++(run["failed"].get<bool>() ? failed : written);
    std::printf("answers sent: %d DumpCurrentModelDone written, %d failed\n", written, failed);

    std::printf("messages served: %zu\n", manifest["messages"].size());
    for (const json& message : manifest["messages"])
        std::printf("  %s -> %s%s\n", Printable(message["text"].get<std::string>()).c_str(),
                    Printable(message["answer"].get<std::string>()).c_str(),
                    message["fromTool"].get<bool>() ? "" : "  (not from the tool)");
    const json& unserved = manifest["unservedMessages"];
    std::printf("messages sent by the parallel process but not served: %zu\n", unserved.size());
    for (const json& message : unserved)
        std::printf("  %s\n", Printable(message.get<std::string>()).c_str());

    const json& tool = manifest["parallelProcess"];
    std::printf("the parallel process's own record:\n");
    for (const json& line : tool["record"])
        std::printf("  %s\n", Printable(line.get<std::string>()).c_str());
    std::printf("parallel process verdict: %s\n", tool["verdict"].get<std::string>().c_str());
}

} // namespace dtnhost

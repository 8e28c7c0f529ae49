#include "Manifest.h"

#include "Report.h"

#include "Trace.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace dtnhost
{
namespace
{

using nlohmann::json;

// Has to equal the traced name to the letter. On a mismatch, dump requests are shown as unanswered
// and the summary counts no answers.
const char* const kSendStep = "ZALDTNRichClientSlotReadingAction::SendDumpCurrentModelNotification";

bool IsDumpRequest(const std::string& message)
{
    return message == "DumpCurrentModelBefore" || message == "DumpCurrentModelAfter";
}

// Each message named here uses up one recorded pop-up in MessagesJson. Adding a name that shows no
// pop-up would shift the pairing of the ones after it.
bool IsPopUpMessage(const std::string& message)
{
    return message == "MaxPeriodReached" || message == "RemainingSpaceTooLowWarning" ||
           message == "RemainingSpaceTooLowStop";
}

// A default time point means "never happened" and gives an empty string, not a date in 1970.
std::string TimeOrEmpty(std::chrono::system_clock::time_point time)
{
    return time == std::chrono::system_clock::time_point() ? std::string()
                                                           : dtn::trace::FormatTime(time);
}

// Each served message with what the client answered and when: a dump request's answer is the
// answer step that began while it was handled; the k-th pop-up message showed the k-th pop-up.
json MessagesJson(const SessionFacts& facts, const MessageMatch& match)
{
    // The pointers refer into facts.rows, which does not change during this function. They keep
    // the order of the rows, so the search below takes the first fitting row.
    std::vector<const ServiceRun*> answers;
    for (const ServiceRun& run : facts.rows)
        if (run.name == kSendStep)
            answers.push_back(&run);
    // Moves on only when a pop-up is taken. With three pop-up messages and two recorded pop-ups,
    // the third message gets "no pop-up shown".
    std::size_t popUp = 0;
    json messages = json::array();
    for (std::size_t i = 0; i < facts.served.size(); ++i)
    {
        const ServedMessage& message = facts.served[i];
        // An unset done time means the handling did not finish. The search below then has no upper
        // limit, and the answer time stays empty unless an answer step is found.
        const bool handled = message.done != std::chrono::system_clock::time_point();
        std::string what;
        std::chrono::system_clock::time_point answered = message.done;
        if (IsDumpRequest(message.text))
        {
            what = "no answer (no model dump answer was attempted)";
            // Only the start of the step has to lie between served and done, both included. For a
            // request served at 10:00:01 and done at 10:00:03, a step begun at 10:00:02 fits,
            // while one begun at 10:00:04 does not.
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
        // fromTool is read by the index of the served message, so the match must have been built
        // from facts.served in the same order.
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
                           snapshot.push_back({entry.path, {entry.size, entry.modified}});
                   });
    std::sort(snapshot.begin(), snapshot.end(),
              [](const SnapshotFile& a, const SnapshotFile& b) { return a.path < b.path; });
    return snapshot;
}

namespace
{

// The file's place in the snapshot; the snapshot's end when it was not there.
TreeSnapshot::const_iterator Find(const TreeSnapshot& before, const std::string& path)
{
    const auto found = std::lower_bound(before.begin(), before.end(), path,
                                        [](const SnapshotFile& file, const std::string& name)
                                        { return file.path < name; });
    return found != before.end() && found->path == path ? found : before.end();
}

} // namespace

void MarkWritten(TreeListing& ioTree, const TreeSnapshot& before)
{
    ForEachListed(ioTree,
                  [&](ListedEntry& entry, const std::string& path)
                  {
                      if (!entry.isFile)
                          return;
                      const auto old = before.empty() ? before.end() : Find(before, path);
                      entry.earlier = old != before.end();
                      entry.written = !entry.earlier || old->state.size != entry.size ||
                                      old->state.modified != entry.modified;
                  });
}

std::vector<EarlierFile> EarlierFiles(const TreeListing& tree, const TreeSnapshot& before)
{
    std::vector<EarlierFile> earlier;
    if (before.empty())
        return earlier;
    std::vector<bool> stillThere(before.size(), false);
    ForEachListed(
        tree,
        [&](const ListedEntry& entry, const std::string& path)
        {
            if (!entry.isFile || !entry.earlier)
                return;
            const auto old = Find(before, path);
            if (old == before.end())
                return;
            stillThere[static_cast<std::size_t>(old - before.begin())] = true;
            earlier.push_back({path, old->state.size, old->state.modified, entry.written, false});
        });
    // Earlier files no longer there are listed too: the earlier session left them, this one
    // does not show them.
    for (std::size_t i = 0; i < before.size(); ++i)
        if (!stillThere[i])
            earlier.push_back(
                {before[i].path, before[i].state.size, before[i].state.modified, false, true});
    return earlier;
}

// Pairs the two lists in order, each served message being used at most once. For sent A, B, C and
// served A, X, C: A takes index 0, B is not found and becomes unserved, C takes index 2, and X
// keeps fromTool false.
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
            // The search position stays where it was, so a lost message does not use up served
            // ones that later messages may match.
            match.unserved.push_back(message);
            continue;
        }
        match.fromTool[at] = true;
        // Moving past the match makes a repeated message need its own copy: A sent twice but
        // served once leaves the second A unserved.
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

std::vector<std::string> MissingParts(const dtn::HostProfile::Options& options,
                                      const TreeListing& tree)
{
    // The folders each option has the collection write (those of the library's collectors).
    struct Part
    {
        bool asked;
        const char* option;
        const char* folder;
        bool found;
    };
    Part parts[] = {
        {options.connection_parameters, "connection_parameters", "DiagnostronInformation/User",
         false},
        {options.client_software, "client_software",
         "DiagnostronInformation/Environment/Client/Software/Brenholt/InstalledMedia", false},
        {options.client_settings, "client_settings",
         "DiagnostronInformation/Environment/Client/Settings/VEMSetting", false},
        {options.client_settings, "client_settings",
         "DiagnostronInformation/Environment/Client/Settings/EnvironmentVariables", false},
    };
    ForEachListed(tree,
                  [&](const ListedEntry& entry, const std::string& path)
                  {
                      if (entry.isFolder && entry.depth <= 5)
                          for (Part& part : parts)
                              part.found = part.found || path == part.folder;
                  });
    std::vector<std::string> missing;
    for (const Part& part : parts)
        if (part.asked && !part.found)
            missing.push_back(std::string("missing ") + part.folder + ": asked for by [options] " +
                              part.option);
    return missing;
}

void CheckOutputTree(Report& report, const dtn::HostProfile::Options& options,
                     const TreeListing& tree, bool filesRequired)
{
    const bool filesDue =
        options.connection_parameters || options.client_software || options.client_settings;
    if (!filesDue && !filesRequired)
        return;
    std::size_t written = 0;
    for (const ListedEntry& entry : tree)
        written += entry.isFile && entry.written ? 1 : 0;
    std::vector<std::string> notes =
        filesDue ? MissingParts(options, tree) : std::vector<std::string>();
    const bool failed = written == 0 || !notes.empty();
    notes.insert(notes.begin(),
                 written != 0 ? std::to_string(written) + " files written"
                 : filesDue   ? std::string("nothing was written to the output tree")
                              : std::string("nothing was written to the output tree: no option of "
                                              "the profile asks for files"));
    report.Check("(output tree)", failed, notes);
}

std::string ProfilePathShown(const std::string& profilePath)
{
    std::error_code error;
    const std::filesystem::path profile = std::filesystem::absolute(ToPath(profilePath), error);
    return error ? profilePath : FromPath(profile.lexically_normal());
}

json PopUpsJson(const std::vector<dtn::standin::PopUpRecord>& popUps)
{
    json list = json::array();
    for (const dtn::standin::PopUpRecord& popUp : popUps)
        list.push_back({{"title", popUp.title}, {"text", popUp.text}});
    return list;
}

json DumpsJson(const std::vector<dtn::standin::ModelDumpRecord>& dumps)
{
    json list = json::array();
    for (const dtn::standin::ModelDumpRecord& dump : dumps)
        list.push_back({{"name", dump.name},
                        {"mode", dump.mode},
                        {"result", Hex(dump.result)},
                        {"file", dump.file}});
    return list;
}

void AddToolPart(const SessionFacts& facts, json& document)
{
    std::vector<std::string> texts;
    for (const ServedMessage& message : facts.served)
        texts.push_back(message.text);
    const MessageMatch match = MatchServed(facts.tool.sent, facts.served);
    document["messages"] = MessagesJson(facts, match);
    document["unservedMessages"] = match.unserved;
    json strays = json::array();
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (!match.fromTool[i])
            strays.push_back(texts[i]);
    document["notFromTheTool"] = strays;
    document["droppedMessages"] = facts.dropped;
    document["refusedDatagrams"] = facts.refused;
    document["setAsideBeforeTheTool"] = facts.setAside;
    document["popUps"] = PopUpsJson(facts.popUps);
    document["modelDumps"] = DumpsJson(facts.dumps);
    document["parallelProcess"] = {{"processId", facts.tool.processId},
                                   {"started", facts.started},
                                   {"ended", facts.ended},
                                   {"stoppedAtTimeLimit", facts.stopped},
                                   {"sent", facts.tool.sent},
                                   {"record", facts.tool.lines},
                                   {"verdict", facts.toolVerdict}};
}

namespace
{

// What a session and a collection tell alike: when, on which profile, where, and the tree.
json CommonPart(const char* format, const SessionFacts& facts)
{
    json document;
    document["format"] = format;
    document["host"] = HostJson();
    document["start"] = dtn::trace::FormatTime(facts.start);
    document["end"] = dtn::trace::FormatTime(facts.end);
    document["profile"] = facts.profile;
    document["tempFolder"] = facts.tempFolder;
    document["services"] = RowsJson(facts.rows);
    return document;
}

} // namespace

TreePart TreeOf(const SessionFacts& facts, bool checksums)
{
    TreePart part;
    part.tree = &facts.tree;
    part.earlier = &facts.earlier;
    part.checksums = checksums;
    return part;
}

json BuildManifest(const SessionFacts& facts)
{
    json manifest = CommonPart(kManifestFormat, facts);
    manifest["timeLimitSeconds"] = facts.timeLimitSeconds;
    AddToolPart(facts, manifest);
    return manifest;
}

json BuildCollection(const SessionFacts& facts)
{
    return CommonPart(kCollectionFormat, facts);
}

void PrintSummary(const json& manifest, const SessionFacts& facts)
{
    std::printf("== session summary\n");
    std::printf("output tree in %s:\n",
                Printable(manifest["tempFolder"].get<std::string>()).c_str());
    unsigned long long files = 0;
    unsigned long long bytes = 0;
    for (const ListedEntry& entry : facts.tree)
    {
        const std::string name = Printable(entry.name);
        const int indent = 2 * static_cast<int>(entry.depth);
        if (entry.isFolder)
        {
            std::printf("  %10s  %*s%s/\n", "", indent, "", name.c_str());
            continue;
        }
        if (!entry.isFile)
        {
            std::printf("  %10s  %*s%s (not a file or folder)\n", "", indent, "", name.c_str());
            continue;
        }
        ++files;
        bytes += entry.size;
        std::printf("  %10s  %*s%s%s\n", HumanSize(entry.size).c_str(), indent, "", name.c_str(),
                    entry.written ? "" : "  (earlier session)");
    }
    std::printf("  total: %llu files, %s\n", files, HumanSize(bytes).c_str());
    if (!facts.earlier.empty())
    {
        std::size_t rewritten = 0;
        for (const EarlierFile& file : facts.earlier)
            rewritten += file.rewritten ? 1 : 0;
        std::printf("left by an earlier session: %zu files (%zu of them rewritten now)\n",
                    facts.earlier.size(), rewritten);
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

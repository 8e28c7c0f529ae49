// The host's documents: the session manifest DiagnostronSession.json (what a record session
// did, written beside the output tree, printed as its summary and handed to the archive and the
// page) and the collection document DiagnostronCollection.json (what collect did, handed to its
// archive and page). Their fields are documented in tools/dtnhost/DiagnostronSession.schema.json
// and DiagnostronCollection.schema.json; a format changes whenever a field changes meaning.
#pragma once

#include "Document.h"
#include "Host.h"
#include "SlotReader.h"

#include "HostProfile.h"
#include "StandInRecords.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace dtnhost
{

constexpr const char* kManifestFormat = "DiagnostronSession/3";
constexpr const char* kManifestName = "DiagnostronSession.json";
constexpr const char* kCollectionFormat = "DiagnostronCollection/1";
constexpr const char* kCollectionName = "DiagnostronCollection.json";

// The files of the output tree as they stood before the session began: path, size, time.
struct FileState
{
    unsigned long long size = 0;
    std::chrono::system_clock::time_point modified{};
};
struct SnapshotFile
{
    std::string path;
    FileState state;
};
// Sorted by path.
using TreeSnapshot = std::vector<SnapshotFile>;
TreeSnapshot SnapshotTree(const std::string& tempFolder);

// Marks each file of the listing: whether it was there before (`earlier`) and whether this
// session wrote it (new, or changed since `before`).
void MarkWritten(TreeListing& ioTree, const TreeSnapshot& before);
// The files that were there before, as the listing (marked) finds them, then those gone since.
std::vector<EarlierFile> EarlierFiles(const TreeListing& tree, const TreeSnapshot& before);

// Which served messages the tool sent: each message the tool sent is looked for, in order,
// among the served ones after the one matched before it (a subsequence, so that a stray
// datagram between them changes nothing).
struct MessageMatch
{
    std::vector<bool> fromTool;        // per served message
    std::vector<std::string> unserved; // sent by the tool, not found among the served ones
};
MessageMatch MatchMessages(const std::vector<std::string>& sent,
                           const std::vector<std::string>& served);
// The same for the served messages with their senders: where the system tells every message's
// sender and the tool's process is known (POSIX), only what the tool's process sent is matched,
// so that a stray with the text of one of the tool's messages is never taken for it; else by
// order alone (Windows).
MessageMatch MatchServed(const std::vector<std::string>& sent,
                         const std::vector<ServedMessage>& served);

// The parts of the output tree the profile's [options] ask for that the tree does not hold, one
// note each ("missing DiagnostronInformation/User: asked for by connection_parameters").
std::vector<std::string> MissingParts(const dtn::HostProfile::Options& options,
                                      const TreeListing& tree);

// The "(output tree)" row of the table, for a collection that returned: failed when it wrote no
// file, or when a part the options ask for is missing (its notes name each one). Without an
// option that asks for files the row is left out, unless files are required (`collect`, whose
// only product is the tree).
class Report;
void CheckOutputTree(Report& report, const dtn::HostProfile::Options& options,
                     const TreeListing& tree, bool filesRequired = false);

// The profile's path as a document gives it: absolute, normalised.
std::string ProfilePathShown(const std::string& profilePath);

struct SessionFacts
{
    std::chrono::system_clock::time_point start, end;
    std::string profile;
    std::string tempFolder;
    int timeLimitSeconds = 0;
    std::vector<ServiceRun> rows;
    TreeSnapshot before;
    // The output tree after the collection (MarkWritten), and the files that were there
    // before; empty when the session collected nothing.
    TreeListing tree;
    std::vector<EarlierFile> earlier;
    std::vector<ServedMessage> served;
    std::size_t dropped = 0;
    std::size_t refused = 0;
    std::size_t setAside = 0;
    ToolReport tool;
    bool started = false;
    bool ended = false;
    bool stopped = false;
    std::string toolVerdict;
    std::vector<dtn::standin::PopUpRecord> popUps;
    std::vector<dtn::standin::ModelDumpRecord> dumps;
};

// The manifest of the facts without its output tree (written from the facts' listing, see
// TreeOf); the command, its results, the verdict and the exit code are added by the report.
nlohmann::json BuildManifest(const SessionFacts& facts);
// The output tree's part of the facts' document, with its checksums or without.
TreePart TreeOf(const SessionFacts& facts, bool checksums);

// What record and start tell alike of the tool: "messages", "unservedMessages",
// "notFromTheTool", "droppedMessages", "refusedDatagrams", "setAsideBeforeTheTool", "popUps",
// "modelDumps" and "parallelProcess", added to `document`.
void AddToolPart(const SessionFacts& facts, nlohmann::json& document);
nlohmann::json PopUpsJson(const std::vector<dtn::standin::PopUpRecord>& popUps);
nlohmann::json DumpsJson(const std::vector<dtn::standin::ModelDumpRecord>& dumps);

// The collection document of collect: the facts' times, profile and temp folder (the tree
// comes from TreeOf; the messages and the tool are not part of it); the report adds the rest.
nlohmann::json BuildCollection(const SessionFacts& facts);

// The summary a person reads, printed from the manifest and the facts' tree.
void PrintSummary(const nlohmann::json& manifest, const SessionFacts& facts);

} // namespace dtnhost

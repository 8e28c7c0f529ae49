// The demo host: shared pieces of its commands.
#pragma once

#include "FolderListing.h"
#include "VEMTypes.h"
#include "VEMUnicodeString.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace CLI
{
class App;
}

namespace dtnhost
{

// What a command runs with: the profile and the command line (Context.h).
struct Context;

struct Command
{
    const char* name;
    const char* help; // one line, for dtnhost --help
    // Adds the command's arguments and options to its subcommand; null when it has none.
    void (*configure)(CLI::App& command, Context& context);
    int (*run)(Context& context);
};

// The one conversion between the host's paths, UTF-8 text everywhere, and std::filesystem's
// (whose narrow strings are in the ANSI code page on Windows): every path the host builds or
// reads goes through these two.
std::filesystem::path ToPath(const std::string& utf8);
std::string FromPath(const std::filesystem::path& path);
// Removes a file when it exists; false only when one is there and stays.
bool RemoveFile(const std::string& path);

// Each command file registers its command at start-up.
bool RegisterCommand(const Command& command);

// ---- The output tree

// One entry of the output tree as the walk meets it.
struct TreeEntry
{
    std::string path; // relative to the temp folder, "/" separated
    int depth = 0;    // 0 for the top folders
    bool isFolder = false;
    bool isFile = false;         // a regular file; neither: a link or a special entry
    unsigned long long size = 0; // files only
    // The file's modification time, as the file system keeps it (files only).
    std::chrono::system_clock::time_point modified{};
    // The copy's record of the file, while the walk is in its folder; null when none.
    const KnownFile* known = nullptr;
};

// One entry of the output tree as a command keeps it: its own name (its path is the names of
// the folders above it in the listing), its facts and, once taken, its checksum. A listing of
// many files costs their names and facts, never their full paths.
struct ListedEntry
{
    std::string name;
    unsigned long long size = 0;       // files only
    unsigned long long storedSize = 0; // a masked file: the size of the member as stored
    std::chrono::system_clock::time_point modified{};
    std::array<unsigned char, 32> sha256{};
    std::uint32_t depth = 0;
    bool isFolder = false;
    bool isFile = false;
    bool hasSha256 = false;
    bool masked = false;  // stored masked in the archive: its checksum is the member's
    bool earlier = false; // there before the command began
    bool written = false; // written by the command: new, or changed since it began
};
// The output tree in the walk's order: depth first, each folder's entries sorted by name. In
// blocks, so that a growing listing is never moved whole (twice its size for a moment).
using TreeListing = std::deque<ListedEntry>;

// Each entry of the listing in its order with its path, built from the names above it.
void ForEachListed(const TreeListing& tree,
                   const std::function<void(const ListedEntry&, const std::string&)>& visit);
void ForEachListed(TreeListing& tree,
                   const std::function<void(ListedEntry&, const std::string&)>& visit);

// Walks the CapturonBatchs and DiagnostronInformation trees of the temp folder, depth first,
// one folder's entries at a time, sorted by name (memory grows with the depth, not with the
// tree); a linked folder is listed, never entered. Each entry costs the walk its listing and at
// most one look-up at its open folder. The records in `known` (sorted, SortKnownFiles) give
// their files' checksums; each folder's records are let go once the walk has left it. With
// `recordsCurrent` (nothing wrote the tree since the copies) they stand for the look-ups of the
// files they name; without, each file is looked at and keeps its record's checksum only while
// its size and time are the record's. False when neither folder exists.
bool WalkOutputTree(const std::string& tempFolder,
                    const std::function<void(const TreeEntry&)>& visit, KnownFiles* known = nullptr,
                    bool recordsCurrent = true);
// The whole output tree in the walk's order, read once for everything a command shows of it;
// the files in `known` bring their checksums (and, with `recordsCurrent`, cost no look-up).
TreeListing ReadOutputTree(const std::string& tempFolder, KnownFiles* known = nullptr,
                           bool recordsCurrent = true);
// A file time as UTC text, "2026-12-22T10:15:02.417Z".
std::string FormatFileTime(std::chrono::system_clock::time_point time);
// "420 B", "1.5 KiB", "3.2 MiB".
std::string HumanSize(unsigned long long bytes);
// The output tree (as ReadOutputTree gives it), indented, with sizes in human units and a
// total. True when it lists a file.
bool PrintOutputTree(const std::string& tempFolder, const TreeListing& tree);
// The pop-ups shown and the model dumps made, as the stand-in recorded them.
void PrintPopUps();
void PrintDumps();

// ---- What the services did, from the trace

// One run of a service or of one of its steps: an entry line and its exit line.
struct ServiceRun
{
    std::string name; // the qualified name traced
    unsigned thread = 0;
    int depth = 0; // 0: called by the host; 1: a step of that call; ...
    bool ended = false;
    bool hasResult = false;
    HRESULT result = S_OK;
    std::vector<std::string> errors; // error lines of the run and of its unlisted steps
    std::chrono::system_clock::time_point start, end;

    // A row of the host's own checks (the parallel process's verdict, the output tree, the
    // manifest), not of a traced service: failed when the check failed.
    bool check = false;
    bool checkFailed = false;
    // What the caller was handed, when it differs in meaning from the traced outcome: a service
    // that returns success by contract while one of its steps failed.
    std::vector<std::string> notes;

    bool Failed() const
    {
        return checkFailed || !ended || (hasResult && FAILED(result)) || !errors.empty();
    }
    std::string ResultText() const; // "0x00000000", "no result", "did not return" or "check"
    // The name as the table shows it: a step's own name, without its class.
    std::string ShownName() const;
};

// The runs traced since the line `firstLine`, in the order they began: every run of depth 0
// and 1, and deeper runs that failed. Error lines outside any run come as a run named
// "(outside any service)".
std::vector<ServiceRun> ServiceRuns(std::size_t firstLine);
// A row of the host's own checks; `lines` say what was found.
ServiceRun CheckRow(const std::string& name, bool failed, const std::vector<std::string>& lines);
// The status table: each run, its result, its error lines and notes.
void PrintStatus(const std::vector<ServiceRun>& runs);
// The rows as JSON: name, depth, result, failed, start, duration, errors, notes.
nlohmann::json RowsJson(const std::vector<ServiceRun>& runs);
bool AnyFailed(const std::vector<ServiceRun>& runs);

// ---- The parallel-process stand-in's report

// What the parallel-process stand-in wrote of its session: its id, the messages it sent, what
// else it recorded, and its verdict as the last line once it has ended.
struct ToolReport
{
    int processId = 0;
    std::vector<int> otherIds; // further "pid" lines: a tool of a killed session wrote there too
    std::vector<std::string> sent;
    std::vector<std::string> lines;
    std::string verdict;
};

ToolReport ReadToolReport(const std::string& path);
// Waits until the parallel process has given its verdict or has ended; false at the time limit.
bool WaitForTheTool(const std::string& reportPath, int timeLimitSeconds, ToolReport& oReport);

} // namespace dtnhost

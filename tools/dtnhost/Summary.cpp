// What the demo host prints of a session: the output tree, the pop-ups, the model dumps.
#include "FolderListing.h"
#include "Host.h"
#include "Report.h"

#include "StandInRecords.h"
#include "Trace.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace dtnhost
{
namespace
{

namespace fs = std::filesystem;

// Depth first: only the folders on the current path are held, one sorted listing each.
void Walk(const std::string& iFolder, const std::string& iRelative, int iDepth,
          const std::function<void(const TreeEntry&)>& iVisit, const KnownFiles* iKnown)
{
    std::vector<FolderEntry> children;
    ListFolder(iFolder, children, iKnown);
    // Sorted by name, so that the output does not depend on the order in which the folder was
    // listed.
    std::sort(children.begin(), children.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    for (const FolderEntry& child : children)
    {
        TreeEntry entry;
        // The relative path goes to the visitor, the full one serves to open the folder: child "a"
        // of "CapturonBatchs" is reported as "CapturonBatchs/a" at depth 1.
        entry.path = iRelative + "/" + child.name;
        entry.depth = iDepth;
        entry.isFolder = child.isFolder;
        entry.isFile = child.isFile;
        entry.size = child.size;
        entry.modified = child.modified;
        // A folder is visited before its content, which is what lets PrintOutputTree show the tree
        // by indentation alone.
        iVisit(entry);
        if (entry.isFolder)
            Walk(iFolder + "/" + child.name, entry.path, iDepth + 1, iVisit, iKnown);
    }
}

} // namespace

bool WalkOutputTree(const std::string& tempFolder,
                    const std::function<void(const TreeEntry&)>& visit, const KnownFiles* known)
{
    bool any = false;
    for (const char* top : {"CapturonBatchs", "DiagnostronInformation"})
    {
        const fs::path folder = ToPath(tempFolder) / top;
        std::error_code error;
        // symlink_status does not follow links, so a top folder that is a symbolic link is
        // skipped. With the error code passed in, a missing folder is skipped too instead of
        // throwing.
        if (!fs::is_directory(fs::symlink_status(folder, error)))
            continue;
        // True as soon as one top folder exists, even an empty one.
        any = true;
        TreeEntry entry;
        entry.path = top;
        entry.isFolder = true;
        visit(entry);
        Walk(tempFolder + "/" + top, top, 1, visit, known);
    }
    return any;
}

std::vector<TreeEntry> ReadOutputTree(const std::string& tempFolder, const KnownFiles* known)
{
    std::vector<TreeEntry> tree;
    // The returned flag can be dropped: each top folder found is itself an entry, so an empty
    // vector says the same. The whole tree is held in memory here, unlike with WalkOutputTree.
    WalkOutputTree(
        tempFolder, [&tree](const TreeEntry& entry) { tree.push_back(entry); }, known);
    return tree;
}

std::string FormatFileTime(std::chrono::system_clock::time_point time)
{
    // The same format as the trace's times, so that the two can be compared directly.
    return dtn::trace::FormatTime(time);
}

std::string HumanSize(unsigned long long bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Stops at the last unit, so larger sizes stay in TiB with a growing number.
    while (value >= 1024.0 && unit + 1 < sizeof units / sizeof units[0])
    {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    // One decimal below 10, none from there on: 1536 bytes give "1.5 KiB", 20480 give "20 KiB".
    // The unit is chosen before rounding, so 1048575 bytes show as "1024 KiB".
    std::snprintf(text, sizeof text, value < 10.0 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

bool PrintOutputTree(const std::string& tempFolder, const std::vector<TreeEntry>& tree)
{
    std::printf("output tree in %s:\n", tempFolder.c_str());
    unsigned long long files = 0;
    unsigned long long folders = 0;
    unsigned long long bytes = 0;
    for (const TreeEntry& entry : tree)
    {
        // Just the last part of the path is shown, as the parents stand above it; a top folder has
        // no slash and keeps its whole path.
        const std::size_t slash = entry.path.rfind('/');
        const std::string name =
            slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
        if (entry.isFolder)
        {
            // The top folders are entries as well, so they are part of this count.
            ++folders;
            std::printf("  %10s  %*s%s/\n", "", 2 * entry.depth, "", Printable(name).c_str());
            continue;
        }
        // Listed so that the user sees it, but left out of the file, folder and byte totals.
        if (!entry.isFile)
        {
            std::printf("  %10s  %*s%s (not a file or folder)\n", "", 2 * entry.depth, "",
                        Printable(name).c_str());
            continue;
        }
        ++files;
        bytes += entry.size;
        std::printf("  %10s  %*s%s\n", HumanSize(entry.size).c_str(), 2 * entry.depth, "",
                    Printable(name).c_str());
    }
    if (tree.empty())
        std::printf("  nothing: neither CapturonBatchs nor DiagnostronInformation exists\n");
    std::printf("  total: %llu files, %s, in %llu folders\n", files, HumanSize(bytes).c_str(),
                folders);
    // Folders alone do not count as output: a tree without files gives false.
    return files > 0;
}

void PrintPopUps()
{
    const std::vector<dtn::standin::PopUpRecord> popUps = dtn::standin::PopUps();
    std::printf("pop-ups shown: %zu\n", popUps.size());
    for (const dtn::standin::PopUpRecord& popUp : popUps)
        std::printf("  %s: %s\n", Printable(popUp.title).c_str(), Printable(popUp.text).c_str());
}

void PrintDumps()
{
    const std::vector<dtn::standin::ModelDumpRecord> dumps = dtn::standin::ModelDumps();
    // Each recorded dump is listed with its result code, including one that left no file.
    std::printf("model dumps: %zu\n", dumps.size());
    for (const dtn::standin::ModelDumpRecord& dump : dumps)
        std::printf("  %s, mode %u -> 0x%08X  %s\n", dump.name.c_str(), dump.mode,
                    static_cast<unsigned>(dump.result),
                    dump.file.empty() ? "(nothing written)" : Printable(dump.file).c_str());
}

} // namespace dtnhost

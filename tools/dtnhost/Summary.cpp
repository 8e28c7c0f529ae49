// What the demo host prints of a session: the output tree, the pop-ups, the model dumps.
#include "FolderListing.h"
#include "Host.h"
#include "Report.h"

#include "OSMemory.h"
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

// The walk hands freed memory back each time it has let go of this many folders' records.
constexpr std::size_t kFoldersPerReturn = 64;

// Depth first: only the folders on the current path are held, one sorted listing each.
// The folder is the last one entered in ioHeld; each folder below it is opened from it.
void Walk(HeldPath& ioHeld, const std::string& iFolder, const std::string& iRelative, int iDepth,
          const std::function<void(const TreeEntry&)>& iVisit, KnownFiles* iKnown,
          bool iRecordsCurrent)
{
    std::vector<FolderEntry> children;
    const auto records = iKnown != nullptr ? iKnown->find(iFolder) : KnownFiles::iterator();
    const bool recorded = iKnown != nullptr && records != iKnown->end();
    // Not held past its listing: ioHeld decides which folders of the path stay open.
    ioHeld.Folder(static_cast<std::size_t>(iDepth))
        .List(children, recorded && iRecordsCurrent ? &records->second : nullptr);
    std::sort(children.begin(), children.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    for (const FolderEntry& child : children)
    {
        TreeEntry entry;
        entry.path = iRelative + "/" + child.name;
        entry.depth = iDepth;
        entry.isFolder = child.isFolder;
        entry.isFile = child.isFile;
        entry.size = child.size;
        entry.modified = child.modified;
        entry.known = child.known;
        // A listing that takes every size from the OS (Windows, or records that may be out of
        // date) still has the copy's record while the file is as the copy left it.
        if (entry.known == nullptr && recorded && child.isFile)
        {
            const KnownFile* record = dtn::os::FindKnownFile(records->second, child.name);
            entry.known = record != nullptr && record->size == child.size &&
                                  record->modified == child.modified
                              ? record
                              : nullptr;
        }
        iVisit(entry);
        if (entry.isFolder)
        {
            ioHeld.Enter(static_cast<std::size_t>(iDepth), child.name);
            Walk(ioHeld, iFolder + "/" + child.name, entry.path, iDepth + 1, iVisit, iKnown,
                 iRecordsCurrent);
        }
    }
    // Walked: its records are no longer needed.
    if (recorded)
    {
        iKnown->erase(records);
        // The records were made on the copy's threads: their pages go back to the system as
        // the walk lets go of them, rather than stay beside the listing that grows here.
        if (iKnown->size() % kFoldersPerReturn == 0)
            dtn::os::ReturnFreedMemory();
    }
}

template <typename Listing, typename Visit> void EachListed(Listing& ioTree, const Visit& iVisit)
{
    std::vector<std::size_t> ends; // the path's length at each open folder, outermost first
    std::string path;
    for (auto& entry : ioTree)
    {
        // The folders open at the entry's depth and below are closed.
        if (ends.size() > entry.depth)
            ends.resize(entry.depth);
        path.resize(ends.empty() ? 0 : ends.back());
        if (!ends.empty())
            path += '/';
        path += entry.name;
        iVisit(entry, static_cast<const std::string&>(path));
        if (entry.isFolder)
            ends.push_back(path.size());
    }
}

} // namespace

void ForEachListed(const TreeListing& tree,
                   const std::function<void(const ListedEntry&, const std::string&)>& visit)
{
    EachListed(tree, visit);
}

void ForEachListed(TreeListing& tree,
                   const std::function<void(ListedEntry&, const std::string&)>& visit)
{
    EachListed(tree, visit);
}

bool WalkOutputTree(const std::string& tempFolder,
                    const std::function<void(const TreeEntry&)>& visit, KnownFiles* known,
                    bool recordsCurrent)
{
    bool any = false;
    HeldPath held(tempFolder);
    for (const char* top : {"CapturonBatchs", "DiagnostronInformation"})
    {
        const fs::path folder = ToPath(tempFolder) / top;
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(folder, error)))
            continue;
        any = true;
        TreeEntry entry;
        entry.path = top;
        entry.isFolder = true;
        visit(entry);
        held.Enter(0, top);
        Walk(held, tempFolder + "/" + top, top, 1, visit, known, recordsCurrent);
    }
    return any;
}

TreeListing ReadOutputTree(const std::string& tempFolder, KnownFiles* known, bool recordsCurrent)
{
    TreeListing tree;
    WalkOutputTree(
        tempFolder,
        [&tree](const TreeEntry& entry)
        {
            ListedEntry listed;
            const std::size_t slash = entry.path.rfind('/');
            listed.name = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
            listed.depth = static_cast<std::uint32_t>(entry.depth);
            listed.isFolder = entry.isFolder;
            listed.isFile = entry.isFile;
            listed.size = entry.size;
            listed.modified = entry.modified;
            if (entry.known != nullptr && entry.known->hasSha256 && entry.known->size == entry.size)
            {
                listed.sha256 = entry.known->sha256;
                listed.hasSha256 = true;
            }
            tree.push_back(std::move(listed));
        },
        known, recordsCurrent);
    if (known != nullptr)
        dtn::os::ReturnFreedMemory();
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

bool PrintOutputTree(const std::string& tempFolder, const TreeListing& tree)
{
    std::printf("output tree in %s:\n", tempFolder.c_str());
    unsigned long long files = 0;
    unsigned long long folders = 0;
    unsigned long long bytes = 0;
    for (const ListedEntry& entry : tree)
    {
        const std::string name = Printable(entry.name);
        const int indent = 2 * static_cast<int>(entry.depth);
        if (entry.isFolder)
        {
            ++folders;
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
        std::printf("  %10s  %*s%s\n", HumanSize(entry.size).c_str(), indent, "", name.c_str());
    }
    if (tree.empty())
        std::printf("  nothing: neither CapturonBatchs nor DiagnostronInformation exists\n");
    std::printf("  total: %llu files, %s, in %llu folders\n", files, HumanSize(bytes).c_str(),
                folders);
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

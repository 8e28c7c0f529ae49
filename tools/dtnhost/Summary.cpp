// What the demo host prints of a session: the output tree, the pop-ups, the model dumps.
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

struct Child
{
    std::string name;
    bool isFolder = false;
    bool isFile = false;
};

// One folder's entries, sorted by name. The kind comes with the listing itself: the directory
// entry keeps the type the OS gave with the name (d_type), so a file costs no lookup here and a
// folder one, to make sure it is not a link (a linked folder is listed, never entered).
std::vector<Child> SortedChildren(const fs::path& iFolder)
{
    std::vector<Child> children;
    std::error_code error;
    fs::directory_iterator it(iFolder, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error))
    {
        Child child;
        child.name = FromPath(it->path().filename());
        std::error_code kindError;
        if (it->is_directory(kindError))
            child.isFolder = !it->is_symlink(kindError) && !kindError;
        else
            child.isFile = it->is_regular_file(kindError) && !kindError;
        children.push_back(child);
    }
    std::sort(children.begin(), children.end(),
              [](const Child& a, const Child& b) { return a.name < b.name; });
    return children;
}

// Depth first: only the folders on the current path are held, one sorted listing each.
void Walk(const fs::path& iFolder, const std::string& iRelative, int iDepth,
          const std::function<void(const TreeEntry&)>& iVisit, const KnownSizes* iKnown)
{
    for (const Child& child : SortedChildren(iFolder))
    {
        TreeEntry entry;
        entry.path = iRelative + "/" + child.name;
        entry.depth = iDepth;
        entry.isFolder = child.isFolder;
        entry.isFile = child.isFile;
        const fs::path path = iFolder / ToPath(child.name);
        const auto known =
            child.isFile && iKnown ? iKnown->find(FromPath(path)) : KnownSizes::const_iterator();
        if (child.isFile && iKnown && known != iKnown->end())
            entry.size = known->second;
        else if (child.isFile)
        {
            std::error_code sizeError;
            const std::uintmax_t size = fs::file_size(path, sizeError);
            entry.size = sizeError ? 0 : size;
            std::error_code timeError;
            const fs::file_time_type modified = fs::last_write_time(path, timeError);
            if (!timeError)
                entry.modified = modified;
        }
        iVisit(entry);
        if (entry.isFolder)
            Walk(path, entry.path, iDepth + 1, iVisit, iKnown);
    }
}

} // namespace

bool WalkOutputTree(const std::string& tempFolder,
                    const std::function<void(const TreeEntry&)>& visit, const KnownSizes* known)
{
    bool any = false;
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
        Walk(folder, top, 1, visit, known);
    }
    return any;
}

std::string FormatFileTime(fs::file_time_type time)
{
    // The file clock's distance to the system clock, taken once so that equal file times
    // always give the same text.
    static const auto offset = std::chrono::system_clock::now().time_since_epoch() -
                               std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   fs::file_time_type::clock::now().time_since_epoch());
    const auto since =
        std::chrono::duration_cast<std::chrono::system_clock::duration>(time.time_since_epoch());
    return dtn::trace::FormatTime(std::chrono::system_clock::time_point(since + offset));
}

std::string HumanSize(unsigned long long bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < sizeof units / sizeof units[0])
    {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 10.0 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

bool PrintOutputTree(const std::string& tempFolder, const KnownSizes* known)
{
    std::printf("output tree in %s:\n", tempFolder.c_str());
    unsigned long long files = 0;
    unsigned long long folders = 0;
    unsigned long long bytes = 0;
    const bool any = WalkOutputTree(
        tempFolder,
        [&](const TreeEntry& entry)
        {
            const std::size_t slash = entry.path.rfind('/');
            const std::string name =
                slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
            if (entry.isFolder)
            {
                ++folders;
                std::printf("  %10s  %*s%s/\n", "", 2 * entry.depth, "", Printable(name).c_str());
                return;
            }
            if (!entry.isFile)
            {
                std::printf("  %10s  %*s%s (not a file or folder)\n", "", 2 * entry.depth, "",
                            Printable(name).c_str());
                return;
            }
            ++files;
            bytes += entry.size;
            std::printf("  %10s  %*s%s\n", HumanSize(entry.size).c_str(), 2 * entry.depth, "",
                        Printable(name).c_str());
        },
        known);
    if (!any)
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
    std::printf("model dumps: %zu\n", dumps.size());
    for (const dtn::standin::ModelDumpRecord& dump : dumps)
        std::printf("  %s, mode %u -> 0x%08X  %s\n", dump.name.c_str(), dump.mode,
                    static_cast<unsigned>(dump.result),
                    dump.file.empty() ? "(nothing written)" : Printable(dump.file).c_str());
}

} // namespace dtnhost

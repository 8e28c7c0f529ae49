// What the demo host prints of a session: the output tree, the pop-ups, the model dumps.
#include "Host.h"

#include "StandInRecords.h"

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

struct Entry
{
    std::string path; // relative to the temp folder, "/" separated
    bool isFolder = false;
    unsigned long long size = 0;
};

// The entries below the folder, without following links.
void ListTree(const fs::path& iRoot, const fs::path& iFolder, std::vector<Entry>& ioEntries)
{
    std::error_code error;
    fs::recursive_directory_iterator it(iFolder, error);
    const fs::recursive_directory_iterator end;
    while (!error && it != end)
    {
        Entry entry;
        entry.path = it->path().lexically_relative(iRoot).generic_string();
        std::error_code statusError;
        const fs::file_status status = it->symlink_status(statusError);
        entry.isFolder = fs::is_directory(status);
        if (fs::is_regular_file(status))
        {
            std::error_code sizeError;
            const std::uintmax_t size = it->file_size(sizeError);
            entry.size = sizeError ? 0 : size;
        }
        ioEntries.push_back(entry);
        it.increment(error);
    }
}

} // namespace

void PrintOutputTree(const std::string& tempFolder)
{
    const fs::path root = tempFolder;
    std::vector<Entry> entries;
    for (const char* top : {"CapturonBatchs", "DiagnostronInformation"})
    {
        std::error_code error;
        if (fs::is_directory(root / top, error))
        {
            entries.push_back({top, true, 0});
            ListTree(root, root / top, entries);
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.path < b.path; });

    std::printf("output tree in %s:\n", root.string().c_str());
    for (const Entry& entry : entries)
    {
        if (entry.isFolder)
            std::printf("  %10s  %s/\n", "", entry.path.c_str());
        else
            std::printf("  %10llu  %s\n", entry.size, entry.path.c_str());
    }
}

void PrintPopUps()
{
    const std::vector<dtn::standin::PopUpRecord> popUps = dtn::standin::PopUps();
    std::printf("pop-ups shown: %zu\n", popUps.size());
    for (const dtn::standin::PopUpRecord& popUp : popUps)
        std::printf("  %s: %s\n", popUp.title.c_str(), popUp.text.c_str());
}

void PrintDumps()
{
    const std::vector<dtn::standin::ModelDumpRecord> dumps = dtn::standin::ModelDumps();
    std::printf("model dumps: %zu\n", dumps.size());
    for (const dtn::standin::ModelDumpRecord& dump : dumps)
        std::printf("  %s, mode %u -> 0x%08X  %s\n", dump.name.c_str(), dump.mode,
                    static_cast<unsigned>(dump.result),
                    dump.file.empty() ? "(nothing written)" : dump.file.c_str());
}

} // namespace dtnhost

// dtnhost collect: collects the client environment and shows the output tree it wrote.
#include "Archive.h"
#include "Ending.h"
#include "Host.h"
#include "Manifest.h"
#include "Progress.h"
#include "Report.h"

#include "OSFiles.h"
#include "StandInRecords.h"
#include "Trace.h"
#include "ZALDTNCommonBasicServices.h"
#include "ZALDTNRichClientInformation.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace
{

// A tree of up to this many entries is printed whole; a larger one as its folders down to
// kOutlineDepth, each with the files and bytes below it, at most kOutlineFolders of them.
constexpr std::size_t kWholeTreeEntries = 200;
constexpr int kOutlineDepth = 4;
constexpr std::size_t kOutlineFolders = 100;

// The output tree on the terminal: whole when small, else its outline; the document holds every
// entry. True when it lists a file.
bool PrintTree(const std::string& folder, const std::vector<dtnhost::TreeEntry>& tree)
{
    if (tree.size() <= kWholeTreeEntries)
        return dtnhost::PrintOutputTree(folder, tree);
    struct Totals
    {
        unsigned long long files = 0;
        unsigned long long bytes = 0;
    };
    // Each folder's totals, in one pass: a file counts for every folder above it.
    std::vector<Totals> totals(tree.size());
    std::vector<std::size_t> open;
    Totals all;
    unsigned long long folders = 0;
    for (std::size_t at = 0; at < tree.size(); ++at)
    {
        const dtnhost::TreeEntry& entry = tree[at];
        while (!open.empty() && tree[open.back()].depth >= entry.depth)
            open.pop_back();
        if (entry.isFolder)
        {
            ++folders;
            open.push_back(at);
        }
        else if (entry.isFile)
        {
            ++all.files;
            all.bytes += entry.size;
            for (const std::size_t above : open)
            {
                ++totals[above].files;
                totals[above].bytes += entry.size;
            }
        }
    }
    std::printf("output tree in %s (its folders down to %d levels, with what they hold; "
                "every entry is in the document, --json and the archive):\n",
                dtnhost::Printable(folder).c_str(), kOutlineDepth + 1);
    std::size_t shown = 0;
    std::size_t left = 0;
    for (std::size_t at = 0; at < tree.size(); ++at)
    {
        const dtnhost::TreeEntry& entry = tree[at];
        if (!entry.isFolder || entry.depth > kOutlineDepth)
            continue;
        if (shown == kOutlineFolders)
        {
            ++left;
            continue;
        }
        ++shown;
        const std::size_t slash = entry.path.rfind('/');
        const std::string name =
            slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
        std::printf("  %10s  %*s%s/  (%llu %s)\n", dtnhost::HumanSize(totals[at].bytes).c_str(),
                    2 * entry.depth, "", dtnhost::Printable(name).c_str(), totals[at].files,
                    totals[at].files == 1 ? "file" : "files");
    }
    if (left > 0)
        std::printf("  ... and %zu more folders\n", left);
    std::printf("  total: %llu files, %s, in %llu folders\n", all.files,
                dtnhost::HumanSize(all.bytes).c_str(), folders);
    return all.files > 0;
}

int RunCollect(dtnhost::Context& context)
{
    // Asked to end, the collection still writes its account (a collection left running is not
    // whole).
    dtnhost::DeferEnding();
    // The tree as it was, to tell what this collection wrote from what an earlier one left.
    // The host's own query is not a row of the table: the collection makes the same one.
    VEMUnicodeString tempFolder;
    const HRESULT temp = ZALDTNCommonBasicServices::GetTempFolderPath(tempFolder);
    context.firstTraceLine = dtn::trace::Lines().size();
    dtnhost::Report report(context);
    const std::string folder =
        SUCCEEDED(temp) ? dtn::os::NativePath(tempFolder.ConvertToChar()) : std::string();
    const dtnhost::TreeSnapshot before =
        folder.empty() ? dtnhost::TreeSnapshot() : dtnhost::SnapshotTree(folder);

    // The copies' own records give the sizes, times and checksums of what they wrote, so that
    // reading the tree afterwards costs a listing of names rather than a look-up per file, and
    // the archive never reads a copied file again to checksum it. Shared with the sinks: a
    // collection left running when the host is asked to end still calls them.
    struct Copied
    {
        std::mutex lock;
        dtnhost::KnownFiles files;
        bool open = true;
    };
    const auto copied = std::make_shared<Copied>();
    dtn::standin::SetCopiedFileSink(
        [copied](const std::string& path, unsigned long long size,
                 std::chrono::system_clock::time_point modified, const std::string& sha256)
        {
            std::lock_guard<std::mutex> guard(copied->lock);
            if (copied->open && modified != std::chrono::system_clock::time_point())
                copied->files[path] = {size, modified, sha256};
        });
    // A folder the collection renames after its copy keeps its records.
    dtn::standin::SetRenamedEntrySink(
        [copied](const std::string& from, const std::string& to)
        {
            std::lock_guard<std::mutex> guard(copied->lock);
            if (copied->open)
                dtnhost::FollowRename(copied->files, from, to);
        });
    HRESULT result = S_OK;
    dtnhost::WorkEnd collection = dtnhost::WorkEnd::NotStarted;
    {
        dtnhost::Progress progress(context, folder);
        collection = dtnhost::RunUnlessEnded(
            [] { return ZALDTNRichClientInformation::GetClientEnvironmentInformation(); }, result);
    }
    const bool returned = collection == dtnhost::WorkEnd::Returned;
    if (returned)
    {
        dtn::standin::SetCopiedFileSink(nullptr);
        dtn::standin::SetRenamedEntrySink(nullptr);
        report.Result("GetClientEnvironmentInformation", result);
    }
    else if (collection == dtnhost::WorkEnd::LeftRunning)
        dtnhost::SetCollectedWhole(false);
    dtnhost::KnownFiles known;
    {
        std::lock_guard<std::mutex> guard(copied->lock);
        copied->open = false;
        known = std::move(copied->files);
    }
    const int ending = dtnhost::AccountedEnding();
    if (ending != 0)
    {
        std::printf("== asked to end (%s): the account is written\n",
                    dtnhost::SignalName(ending).c_str());
        report.Check("(interrupted)", true,
                     {"asked to end by " + dtnhost::SignalName(ending) +
                      (returned ? ": after the collection"
                       : collection == dtnhost::WorkEnd::LeftRunning
                           ? ": during the collection, left running; the output tree is not whole"
                           : ": before the collection began; nothing was collected")});
    }

    bool wroteFiles = false;
    if (SUCCEEDED(temp))
    {
        // One walk of what the collection left, for the printed tree and the document alike.
        const std::vector<dtnhost::TreeEntry> entries = dtnhost::ReadOutputTree(folder, &known);
        PrintTree(folder, entries);
        nlohmann::json earlier, totals;
        nlohmann::json tree = dtnhost::TreeJson(entries, before, earlier, totals);
        for (const nlohmann::json& entry : tree)
            wroteFiles = wroteFiles || entry.value("writtenThisSession", false);
        report.Data()["tempFolder"] = folder;
        report.Data()["outputTree"] = std::move(tree);
        report.Data()["earlierFiles"] = std::move(earlier);
        report.Data()["treeTotals"] = std::move(totals);
    }
    else
        std::printf("output tree: none, the temp folder is not available (GetTempFolderPath -> "
                    "0x%08X)\n",
                    static_cast<unsigned>(temp));
    // The driver succeeds whatever its collectors did (their rows show which failed); a
    // collection that wrote nothing is a failure of its own, also when no option asked for
    // files: there is nothing to hand to support.
    const dtn::HostProfile::Options& options = context.profile.options;
    const bool filesDue =
        options.connection_parameters || options.client_software || options.client_settings;
    if (returned && SUCCEEDED(result))
        report.Check("(output tree)", !wroteFiles,
                     {wroteFiles ? "files were written"
                      : filesDue ? "nothing was written to the output tree"
                                 : "nothing was written to the output tree: no option of the "
                                   "profile asks for files"});
    // Interrupted, the archive holds the account even of an empty tree.
    if (SUCCEEDED(temp) && (!report.Data()["outputTree"].empty() || ending != 0))
    {
        // The archive holds the collection's document, judged as the table will be; the
        // report's own document takes its rows and verdict when it ends (the archive may add
        // a row), so they are taken out again rather than the whole tree copied.
        nlohmann::json& document = report.Data();
        document["command"] = "collect";
        const std::vector<dtnhost::ServiceRun> rows = report.Rows();
        document["services"] = dtnhost::RowsJson(rows);
        dtnhost::Verdict verdict = dtnhost::Judge(rows, report.LostItems());
        dtnhost::ApplyEnding(verdict, document);
        document["verdict"] = verdict.text;
        std::string problem;
        bool archived = false;
        {
            const dtnhost::Progress progress(context, folder, "writing the session archive");
            archived = dtnhost::WriteCollectionArchive(document, folder, context.traceTarget,
                                                       !context.noArchive, problem, &known);
        }
        document.erase("services");
        document.erase("verdict");
        if (!archived)
            report.Check("(session archive)", true, {problem});
    }
    return report.Finish();
}

const bool registered = dtnhost::RegisterCommand(
    {"collect",
     "Collect the client environment into the output tree and show the tree; fails when a "
     "collector failed or nothing was written",
     nullptr, RunCollect});

} // namespace

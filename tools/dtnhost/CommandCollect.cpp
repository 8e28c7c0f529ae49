// dtnhost collect: collects the client environment and shows the output tree it wrote.
#include "Archive.h"
#include "Context.h"
#include "Document.h"
#include "Ending.h"
#include "Host.h"
#include "Manifest.h"
#include "Progress.h"
#include "Report.h"

#include "OSFiles.h"
#include "Trace.h"
#include "ZALDTNCommonBasicServices.h"
#include "ZALDTNRichClientInformation.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace
{

// A tree of up to this many entries is printed whole; a larger one as its folders down to
// kOutlineDepth, each with the files and bytes below it, at most kOutlineFolders of them.
constexpr std::size_t kWholeTreeEntries = 200;
constexpr int kOutlineDepth = 4;
constexpr std::size_t kOutlineFolders = 100;

// The output tree on the terminal: whole when small, else its outline; the document holds every
// entry. True when it lists a file.
bool PrintTree(const std::string& folder, const dtnhost::TreeListing& tree)
{
    if (tree.size() <= kWholeTreeEntries)
        return dtnhost::PrintOutputTree(folder, tree);
    struct Totals
    {
        unsigned long long files = 0;
        unsigned long long bytes = 0;
    };
    // Each folder's totals, in one pass: a file counts for every folder above it.
    std::vector<Totals> totals; // by the folder's place among the folders
    std::vector<std::size_t> open;
    std::vector<std::uint32_t> openDepth;
    Totals all;
    for (const dtnhost::ListedEntry& entry : tree)
    {
        while (!openDepth.empty() && openDepth.back() >= entry.depth)
        {
            open.pop_back();
            openDepth.pop_back();
        }
        if (entry.isFolder)
        {
            open.push_back(totals.size());
            openDepth.push_back(entry.depth);
            totals.emplace_back();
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
    std::size_t at = 0; // the folder's place among the folders
    for (const dtnhost::ListedEntry& entry : tree)
    {
        if (!entry.isFolder)
            continue;
        const Totals& total = totals[at++];
        if (entry.depth > static_cast<std::uint32_t>(kOutlineDepth))
            continue;
        if (shown == kOutlineFolders)
        {
            ++left;
            continue;
        }
        ++shown;
        std::printf("  %10s  %*s%s/  (%llu %s)\n", dtnhost::HumanSize(total.bytes).c_str(),
                    2 * static_cast<int>(entry.depth), "", dtnhost::Printable(entry.name).c_str(),
                    total.files, total.files == 1 ? "file" : "files");
    }
    if (left > 0)
        std::printf("  ... and %zu more folders\n", left);
    std::printf("  total: %llu files, %s, in %zu folders\n", all.files,
                dtnhost::HumanSize(all.bytes).c_str(), totals.size());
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
    const auto started = std::chrono::system_clock::now();
    const std::string folder =
        SUCCEEDED(temp) ? dtn::os::NativePath(tempFolder.ConvertToChar()) : std::string();
    const dtnhost::TreeSnapshot before =
        folder.empty() ? dtnhost::TreeSnapshot() : dtnhost::SnapshotTree(folder);

    // The copies' own records give the sizes, times and checksums of what they wrote.
    dtnhost::CopyRecords copied;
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
        copied.Stop();
        report.Result("GetClientEnvironmentInformation", result);
    }
    else if (collection == dtnhost::WorkEnd::LeftRunning)
        dtnhost::SetCollectedWhole(false);
    dtnhost::KnownFiles known = copied.Take();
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

    dtnhost::SessionFacts facts;
    facts.start = started;
    facts.profile = dtnhost::ProfilePathShown(context.profilePath);
    facts.tempFolder = folder;
    if (SUCCEEDED(temp))
    {
        // One walk of what the collection left, for the printed tree and the document alike.
        facts.tree = dtnhost::ReadOutputTree(folder, &known);
        known.clear();
        dtnhost::MarkWritten(facts.tree, before);
        facts.earlier = dtnhost::EarlierFiles(facts.tree, before);
        PrintTree(folder, facts.tree);
    }
    else
        std::printf("output tree: none, the temp folder is not available (GetTempFolderPath -> "
                    "0x%08X)\n",
                    static_cast<unsigned>(temp));
    // The driver succeeds whatever its collectors did (their rows show which failed); a
    // collection that wrote nothing, or not a part the options ask for, fails a row of its own,
    // also when no option asked for files: there is nothing to hand to support. A collection
    // left running is not judged by what it wrote so far.
    if (returned && SUCCEEDED(result))
        dtnhost::CheckOutputTree(report, context.profile.options, facts.tree, true);
    facts.end = std::chrono::system_clock::now();
    facts.rows = report.Rows();
    nlohmann::json document = dtnhost::BuildCollection(facts);
    // Interrupted, the archive holds the account even of an empty tree.
    if (SUCCEEDED(temp) && (!facts.tree.empty() || ending != 0))
    {
        // The archive holds the collection's document, judged as the table will be (the
        // archive may add a row to the printed one).
        document["command"] = context.command;
        document["results"] = report.Results();
        const std::vector<std::string> lost = report.LostWithTrace();
        dtnhost::Verdict verdict = dtnhost::Judge(facts.rows, lost);
        dtnhost::ApplyEnding(verdict, document);
        document["lost"] = lost;
        document["verdict"] = verdict.text;
        document["exitCode"] = verdict.exitCode;
        std::string problem;
        bool archived = false;
        {
            const dtnhost::Progress progress(context, folder, "writing the session archive");
            // Without --json nothing reads the listing after the archive.
            archived = dtnhost::WriteCollectionArchive(document, facts.tree, facts.earlier,
                                                       !context.json, folder, context.traceTarget,
                                                       !context.noArchive, problem);
        }
        if (!archived)
        {
            report.Check("(session archive)", true, {problem});
            facts.rows = report.Rows();
            document["services"] = dtnhost::RowsJson(facts.rows);
        }
    }
    const dtnhost::TreePart tree = dtnhost::TreeOf(facts, false);
    return report.Finish(facts.rows, document, "verdict", &tree);
}

const bool registered = dtnhost::RegisterCommand(
    {"collect",
     "Collect the client environment into the output tree and show the tree; fails when a "
     "collector failed or nothing was written",
     nullptr, RunCollect});

} // namespace

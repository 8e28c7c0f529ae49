// dtnhost collect: collects the client environment and shows the output tree it wrote.
#include "Archive.h"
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

namespace
{

int RunCollect(dtnhost::Context& context)
{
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
    // the archive never reads a copied file again to checksum it.
    dtnhost::KnownFiles copied;
    dtn::standin::SetCopiedFileSink(
        [&copied](const std::string& path, unsigned long long size,
                  std::chrono::system_clock::time_point modified, const std::string& sha256) {
            copied[path] = {size, modified, sha256};
        });
    // A folder the collection renames after its copy keeps its records.
    dtn::standin::SetRenamedEntrySink([&copied](const std::string& from, const std::string& to)
                                      { dtnhost::FollowRename(copied, from, to); });
    HRESULT result = S_OK;
    {
        dtnhost::Progress progress(context, folder);
        result = ZALDTNRichClientInformation::GetClientEnvironmentInformation();
    }
    dtn::standin::SetCopiedFileSink(nullptr);
    dtn::standin::SetRenamedEntrySink(nullptr);
    report.Result("GetClientEnvironmentInformation", result);

    bool wroteFiles = false;
    if (SUCCEEDED(temp))
    {
        // One walk of what the collection left, for the printed tree and the document alike.
        const std::vector<dtnhost::TreeEntry> entries = dtnhost::ReadOutputTree(folder, &copied);
        dtnhost::PrintOutputTree(folder, entries);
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
    // collection that wrote nothing while an option asked for files is a failure of its own.
    const dtn::HostProfile::Options& options = context.profile.options;
    const bool filesDue =
        options.connection_parameters || options.client_software || options.client_settings;
    if (filesDue && SUCCEEDED(result))
        report.Check(
            "(output tree)", !wroteFiles,
            {wroteFiles ? "files were written" : "nothing was written to the output tree"});
    if (SUCCEEDED(temp) && !report.Data()["outputTree"].empty())
    {
        // The archive holds the collection's document, judged as the table will be; the
        // report's own document takes its rows and verdict when it ends (the archive may add
        // a row), so they are taken out again rather than the whole tree copied.
        nlohmann::json& document = report.Data();
        document["command"] = "collect";
        const std::vector<dtnhost::ServiceRun> rows = report.Rows();
        document["services"] = dtnhost::RowsJson(rows);
        document["verdict"] = dtnhost::Judge(rows, report.LostItems()).text;
        std::string problem;
        const bool archived = dtnhost::WriteCollectionArchive(document, folder, context.traceTarget,
                                                              !context.noArchive, problem, &copied);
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

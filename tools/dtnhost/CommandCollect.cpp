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

#include <chrono>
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
    const auto started = std::chrono::system_clock::now();
    const std::string folder =
        SUCCEEDED(temp) ? dtn::os::NativePath(tempFolder.ConvertToChar()) : std::string();
    const dtnhost::TreeSnapshot before =
        folder.empty() ? dtnhost::TreeSnapshot() : dtnhost::SnapshotTree(folder);

    // The copies' own records give the sizes and times of what they wrote, so that reading the
    // tree afterwards costs a listing of names rather than a look-up per file.
    dtnhost::KnownFiles copied;
    dtn::standin::SetCopiedFileSink(
        [&copied](const std::string& path, unsigned long long size,
                  std::chrono::system_clock::time_point modified)
        {
            if (modified != std::chrono::system_clock::time_point())
                copied[path] = {size, modified};
        });
    HRESULT result = S_OK;
    {
        dtnhost::Progress progress(context, folder);
        result = ZALDTNRichClientInformation::GetClientEnvironmentInformation();
    }
    dtn::standin::SetCopiedFileSink(nullptr);
    report.Result("GetClientEnvironmentInformation", result);

    dtnhost::SessionFacts facts;
    facts.start = started;
    facts.profile = dtnhost::ProfilePathShown(context.profilePath);
    facts.tempFolder = folder;
    facts.before = before;
    if (SUCCEEDED(temp))
    {
        // One walk of what the collection left, for the printed tree and the document alike.
        facts.tree = dtnhost::ReadOutputTree(folder, &copied);
        dtnhost::PrintOutputTree(folder, facts.tree);
    }
    else
        std::printf("output tree: none, the temp folder is not available (GetTempFolderPath -> "
                    "0x%08X)\n",
                    static_cast<unsigned>(temp));
    // The driver succeeds whatever its collectors did (their rows show which failed); a
    // collection that wrote nothing, or not a part the options ask for, fails a row of its own.
    if (SUCCEEDED(result))
        dtnhost::CheckOutputTree(report, context.profile.options, facts.tree, before);
    facts.end = std::chrono::system_clock::now();
    facts.rows = report.Rows();
    nlohmann::json document = dtnhost::BuildCollection(facts);
    if (!facts.tree.empty())
    {
        // The archive holds the collection's document, judged as the table will be (the
        // archive may add a row to the printed one).
        document["command"] = context.command;
        document["results"] = report.Results();
        std::vector<std::string> lost = report.LostItems();
        if (dtn::trace::LostLines() > 0)
            lost.push_back(std::to_string(dtn::trace::LostLines()) +
                           " trace lines could not be written");
        const dtnhost::Verdict verdict = dtnhost::Judge(facts.rows, lost);
        document["lost"] = lost;
        document["verdict"] = verdict.text;
        document["exitCode"] = verdict.exitCode;
        std::string problem;
        const bool archived = dtnhost::WriteCollectionArchive(document, folder, context.traceTarget,
                                                              !context.noArchive, problem);
        if (!archived)
        {
            report.Check("(session archive)", true, {problem});
            facts.rows = report.Rows();
            document["services"] = dtnhost::RowsJson(facts.rows);
        }
    }
    return report.Finish(facts.rows, document);
}

const bool registered = dtnhost::RegisterCommand(
    {"collect",
     "Collect the client environment into the output tree and show the tree; fails when a "
     "collector failed or nothing was written",
     nullptr, RunCollect});

} // namespace

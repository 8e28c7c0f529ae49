// The recursive copy, written once for both OS twins over the primitives of FileTree.h: no OS
// calls here.
#include "FileTree.h"
#include "OSCopyPool.h"

#include <utility>

namespace dtn::os
{
namespace tree
{
namespace
{

std::string Joined(const std::string& top, const std::vector<std::string>& names)
{
    std::string path = top;
    for (const std::string& name : names)
        path += Separator() + name;
    return path;
}

bool Failed(const CopyReport& report)
{
    if (report)
        report(true, LastFailure());
    return false;
}

// The jobs of a folder handed on at once at most.
constexpr size_t kRunLength = 64;

// The folders still to visit below one folder of the way down, and that folder, source and
// target, while the walk holds it (the folders below are opened and made from it).
struct Pending
{
    std::vector<std::string> folders;
    size_t next = 0;
    Folder source;
    Folder target;
};

} // namespace

bool RunCopyJob(const CopyJob& job, const CopyReport& report, CopyRecord& oRecord)
{
    std::string why;
    switch (CopyEntry(job, oRecord, why))
    {
    case CopyOutcome::Copied:
        return true;
    case CopyOutcome::Skipped:
        if (report)
            report(false, job.from + ": " + why);
        return true;
    case CopyOutcome::Failed:
        break;
    }
    return Failed(report);
}

bool WalkCopy(const std::string& source, const std::string& target, const CopyReport& report,
              const JobSink& sink, const std::function<void()>& beforeReachingByNames)
{
    const Folder sourceRoot = OpenSourceRoot(source);
    if (!sourceRoot)
        return Failed(report);
    const Folder targetRoot = OpenTargetRoot(target);
    if (!targetRoot)
        return Failed(report);

    bool whole = true;
    std::vector<std::string> names; // the folder being visited, below the roots
    std::vector<Pending> way;       // what is left to visit at each level of the way down

    // Hands out the folder's files and notes its folders; the folders are let go on return.
    auto visit = [&](const Folder& from, const Folder& to)
    {
        Pending pending;
        std::vector<Entry> entries;
        const std::string shownFrom = Joined(source, names);
        const std::string shownTo = Joined(target, names);
        if (!ListFolder(from, shownFrom, entries))
        {
            whole = Failed(report);
            return pending;
        }
        std::vector<CopyJob> run; // handed on whole: one hand-over per folder, not per file
        std::shared_ptr<const std::vector<std::string>> folderNames;
        const auto handOn = [&]
        {
            if (!run.empty())
                sink(std::move(run));
            run.clear();
        };
        for (Entry& entry : entries)
        {
            const std::string entryFrom = shownFrom + Separator() + entry.name;
            switch (entry.kind)
            {
            case EntryKind::Folder:
                pending.folders.push_back(std::move(entry.name));
                break;
            case EntryKind::File:
            case EntryKind::Link:
            {
                CopyJob job;
                job.sourceRoot = sourceRoot;
                job.source = from;
                if (!folderNames)
                    folderNames = std::make_shared<const std::vector<std::string>>(names);
                job.sourceNames = folderNames;
                job.link = entry.kind == EntryKind::Link;
                job.target = to;
                job.from = entryFrom;
                job.to = shownTo + Separator() + entry.name;
                job.name = std::move(entry.name);
                run.push_back(std::move(job));
                // A large folder's first files need not wait for the jobs of its last.
                if (run.size() == kRunLength)
                    handOn();
                break;
            }
            case EntryKind::Other:
                handOn();
                if (report)
                    report(false, entryFrom + ": " + entry.what);
                break;
            }
        }
        handOn();
        return pending;
    };

    // A new folder takes its real name only once its last holder lets it go, so the folders
    // below it are made from its held target, and the source folders below a held source
    // folder are opened from it, one name at a time. The held levels are few: past
    // kHeldTargetLevels the oldest one is let go (its jobs end in their time, and it takes its
    // name). A level let go is reached again by its names from the roots, once every job has
    // ended: only then has each folder on its way its real name.
    size_t held = 0;
    bool letGo = false; // a level was let go since the jobs last all ended
    way.push_back(visit(sourceRoot, targetRoot));
    way.back().source = sourceRoot;
    way.back().target = targetRoot;
    while (!way.empty())
    {
        Pending& level = way.back();
        if (level.next == level.folders.size())
        {
            held -= level.target && way.size() > 1 ? 1 : 0;
            way.pop_back();
            if (!names.empty())
                names.pop_back();
            continue;
        }
        if (level.target && held == kHeldTargetLevels && way.size() > 1)
        {
            for (size_t i = 1; i < way.size(); ++i)
                if (way[i].target)
                {
                    way[i].source = nullptr;
                    way[i].target = nullptr;
                    --held;
                    letGo = true;
                    break;
                }
        }
        else if (!level.target && letGo)
        {
            if (beforeReachingByNames)
                beforeReachingByNames();
            letGo = false;
        }
        // Null for a level let go: it and those above have their names by now.
        const Folder parent = level.target;
        const Folder parentSource = level.source;
        names.push_back(std::move(level.folders[level.next++]));
        const Folder from =
            OpenSourceFolder(sourceRoot, parentSource, names, Joined(source, names));
        // The copy's own output, when the target lies inside the source, is not copied again.
        const bool own = from && SameFolder(from, targetRoot);
        const Folder to = from && !own
                              ? OpenTargetFolder(targetRoot, parent, names, Joined(target, names))
                              : Folder();
        if (!from || (!own && !to))
            whole = Failed(report);
        if (!to)
        {
            names.pop_back();
            continue;
        }
        way.push_back(visit(from, to));
        if (!way.back().folders.empty())
        {
            way.back().source = from;
            way.back().target = to;
            ++held;
        }
    }
    return whole;
}

} // namespace tree

bool CopyFolderContent(const std::string& source, const std::string& target,
                       const CopyReport& report, unsigned workers, const CopyRecordSink& record)
{
    // The walk hands each file to the pool; what the walk and the jobs tell comes out in the
    // walk's order on this thread.
    CopyPool pool(workers == 0 ? DefaultCopyWorkers() : workers, report, record);
    const CopyReport inOrder = [&pool](bool failed, const std::string& text)
    { pool.Report(failed, text); };
    const bool walked = tree::WalkCopy(
        NativePath(source), NativePath(target), inOrder,
        [&pool](std::vector<tree::CopyJob>&& run)
        {
            // Grouped by the folder the files are created in.
            const void* const group = run.front().target.get();
            std::vector<CopyPool::Job> jobs;
            jobs.reserve(run.size());
            for (tree::CopyJob& job : run)
                jobs.emplace_back(
                    [job = std::move(job)](CopyPool::Output& output)
                    {
                        tree::CopyRecord copied;
                        copied.readTime = output.KeepsRecords();
                        copied.wantSha256 = output.KeepsRecords();
                        std::string why;
                        switch (tree::CopyEntry(job, copied, why))
                        {
                        case tree::CopyOutcome::Copied:
                            output.Copied(copied.path, copied.bytes, copied.modified,
                                          std::move(copied.sha256));
                            return true;
                        case tree::CopyOutcome::Skipped:
                            output.Report(false, job.from + ": " + why);
                            return true;
                        case tree::CopyOutcome::Failed:
                            break;
                        }
                        output.Report(true, LastFailure());
                        return false;
                    });
            pool.AddRun(jobs, group);
        },
        // A folder the copy made takes its real name once its files' jobs and the walk let it
        // go; the walk reaches a folder it let go by its names once they have ended.
        [&pool] { pool.Drain(); });
    return pool.Finish() && walked;
}

} // namespace dtn::os

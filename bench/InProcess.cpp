// The in-process operations under Google Benchmark. The trees come from dtn_bench_tree, in the
// folder named by DTN_BENCH_TREES (bench/run.sh makes them); the copies are skipped without it.
#include "BenchSupport.h"

#include "OSBatch.h"
#include "OSProcesses.h"
#include "Trace.h"
#include "VEMUnicodeString.h"
#include "ZALDTNCommonFileMgtServices.h"
#include "ZALDTNRichClientSlotReadingAction.h"
#include "ZALDTNRichClientStartProcessServices.h"

#include <benchmark/benchmark.h>

namespace
{

// main fills both strings before any benchmark runs, and the benchmarks only read them.
std::string work;  // this run's scratch folder
std::string trees; // the generated trees, or empty

// Here kind is a path below the trees folder. Each iteration copies into the same target, which is
// removed with the clock stopped, so a pass writes a whole new tree and the removal stays out of
// the figure.
void CopyTree(benchmark::State& state, const char* kind)
{
    if (trees.empty())
    {
        state.SkipWithError("DTN_BENCH_TREES is not set");
        return;
    }
    const std::string source = trees + "/" + kind;
    const std::string target = work + "/copy";
    for (auto _ : state)
    {
        if (ZALDTNCommonFileMgtServices::CopyDirectory(source.c_str(), target.c_str()) != S_OK)
            state.SkipWithError("CopyDirectory failed");
        state.PauseTiming();
        dtnbench::RemoveTree(target);
        state.ResumeTiming();
    }
}

void BM_CopyDirectoryLogs(benchmark::State& state)
{
    CopyTree(state, "client/install/InstallData/log");
}
// Wall time sets the iteration count, because by default the library goes by this thread's CPU
// time, which misses work done by other threads or processes.
BENCHMARK(BM_CopyDirectoryLogs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyDirectorySettings(benchmark::State& state)
{
    CopyTree(state, "client/settings");
}
BENCHMARK(BM_CopyDirectorySettings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartParallelProcess(benchmark::State& state)
{
    for (auto _ : state)
    {
        // The clearing sits inside the timed loop, so its cost is part of the figure.
        dtn::trace::Clear();
        if (ZALDTNRichClientStartProcessServices::StartParallelProcess(VEMUnicodeString()) != S_OK)
            state.SkipWithError("StartParallelProcess failed");
    }
}
BENCHMARK(BM_StartParallelProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The anchor of the start: a spawn of a program that ends at once, waited for.
void BM_PosixSpawnAndWait(benchmark::State& state)
{
    // The empty output name makes Spawn add no redirection, so the child shares this program's
    // standard output. The name resolves through PATH, where main has put work/bin first.
    for (auto _ : state)
        if (!dtnbench::Spawn({"Diagnostron.exe"}, "").ok)
            state.SkipWithError("spawn failed");
}
BENCHMARK(BM_PosixSpawnAndWait)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FindProcessesByName(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(dtn::os::FindProcessesByName("ZALCapturonParallelProcess.exe"));
}
BENCHMARK(BM_FindProcessesByName)->Unit(benchmark::kMicrosecond);

void BM_RunBatchEnvironment(benchmark::State& state)
{
    const std::string listing = work + "/listing.txt";
    // The batch is written once, outside the timing. It appends to the listing, 26 times per run
    // for A to Z, so the listing is deleted between iterations or each run would add to a longer
    // file.
    const std::string batch = dtnbench::WriteEnvironmentBatch(work, listing);
    for (auto _ : state)
    {
        int code = 0;
        if (!dtn::os::RunBatch(batch, true, code))
            state.SkipWithError("RunBatch failed");
        state.PauseTiming();
        std::remove(listing.c_str());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RunBatchEnvironment)->Unit(benchmark::kMicrosecond);

void BM_SlotReadingActionUnknownMessage(benchmark::State& state)
{
    for (auto _ : state)
    {
        dtn::trace::Clear();
        // The message is built anew in each iteration, so its construction is timed too.
        VEMUnicodeString message("NoSuchMessage");
        ZALDTNRichClientSlotReadingAction::SlotReadingAction(message);
    }
}
BENCHMARK(BM_SlotReadingActionUnknownMessage)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR counts only when it is an absolute path; unset, empty or relative gives /tmp. mkdtemp
    // replaces the six X in place, so it needs the writable buffer.
    std::string folder = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/dtn-bench-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
        return 1;
    work = folder;
    const char* treeFolder = std::getenv("DTN_BENCH_TREES");
    trees = treeFolder ? treeFolder : "";
    // Both must come before the benchmarks: the first changes PATH for the programs they start,
    // the second sets the client profile.
    if (!dtnbench::UseQuickTool(work + "/bin") || !dtnbench::UseClient(work))
        return 1;

    // Initialize takes the library's own flags out of argv; what is left over counts as
    // unrecognized and ends the run.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    dtnbench::RemoveTree(work);
    return 0;
}

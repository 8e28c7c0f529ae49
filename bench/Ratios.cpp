// dtn_bench_ratios TREES [ROUNDS] [huge]: times each operation interleaved with its anchor, round
// after round (the order of the two swapped every round), and prints the minimum, median and
// maximum of the ratios and the peak resident memory. TREES is the folder bench/run.sh fills.
//   CopyDirectory (a process that copies once)  vs  cp -r
//   dtnhost collect on both trees               vs  the sum of the two cp -r
//   StartParallelProcess (in process)           vs  posix_spawnp + waitpid of a program that ends
//   the same, the caller holding 1 GiB touched  vs  the same anchor
//   the environment batch (RunBatch, waiting)   vs  env > file
//   the process search, SlotReadingAction on an unknown message: time alone
// dtn_bench_ratios --copy SOURCE TARGET: the copying process of the first line.
#include "BenchSupport.h"

#include "OSBatch.h"
#include "OSProcesses.h"
#include "Trace.h"
#include "VEMUnicodeString.h"
#include "ZALDTNCommonFileMgtServices.h"
#include "ZALDTNRichClientSlotReadingAction.h"
#include "ZALDTNRichClientStartProcessServices.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/mman.h>

namespace
{

using dtnbench::Now;
using dtnbench::Run;
using dtnbench::Spawn;

struct Sample
{
    double op = 0;     // seconds
    double anchor = 0; // seconds, 0 when there is none
    long opPeakKiB = 0;
    long anchorPeakKiB = 0;
};

struct Row
{
    std::string operation;
    std::string anchor;
    std::vector<Sample> samples;
    bool failed = false;
};

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Time(double seconds)
{
    char text[32];
    if (seconds >= 0.1)
        std::snprintf(text, sizeof text, "%.0f ms", seconds * 1e3);
    else if (seconds >= 1e-3)
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    else
        std::snprintf(text, sizeof text, "%.1f µs", seconds * 1e6);
    return text;
}

std::string MiB(long kib)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", kib / 1024.0);
    return text;
}

void Print(const std::vector<Row>& rows)
{
    std::printf("\n| operation | anchor | ratio min / median / max | median op / anchor | "
                "peak RSS op / anchor |\n|---|---|---|---|---|\n");
    for (const Row& row : rows)
    {
        std::vector<double> ratios, ops, anchors, opPeaks, anchorPeaks;
        for (const Sample& s : row.samples)
        {
            ops.push_back(s.op);
            anchors.push_back(s.anchor);
            if (s.anchor > 0)
                ratios.push_back(s.op / s.anchor);
            opPeaks.push_back(static_cast<double>(s.opPeakKiB));
            anchorPeaks.push_back(static_cast<double>(s.anchorPeakKiB));
        }
        std::string ratio = "—";
        if (!ratios.empty())
        {
            char text[64];
            std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f",
                          *std::min_element(ratios.begin(), ratios.end()), Median(ratios),
                          *std::max_element(ratios.begin(), ratios.end()));
            ratio = text;
        }
        std::string times = Time(Median(ops));
        if (!ratios.empty())
            times += " / " + Time(Median(anchors));
        std::string peaks = "—";
        if (Median(opPeaks) > 0)
        {
            peaks = MiB(static_cast<long>(Median(opPeaks)));
            if (Median(anchorPeaks) > 0)
                peaks += " / " + MiB(static_cast<long>(Median(anchorPeaks)));
        }
        std::printf("| %s%s | %s | %s | %s | %s |\n", row.operation.c_str(),
                    row.failed ? " (FAILED)" : "", row.anchor.c_str(), ratio.c_str(), times.c_str(),
                    peaks.c_str());
    }
    std::fflush(stdout);
}

// The mean time of one call over `count` calls.
double Mean(int count, const std::function<void()>& call)
{
    const double start = Now();
    for (int i = 0; i < count; ++i)
        call();
    return (Now() - start) / count;
}

std::string self; // this program
std::string bin;  // the folder of the project's programs
std::string work; // scratch, removed at the end

// Runs the program through the launcher, which gives its own time and peak memory.
Run Measured(std::vector<std::string> args)
{
    const std::string result = work + "/measure.txt";
    std::remove(result.c_str());
    args.insert(args.begin(), {bin + "/dtn_bench_measure", result});
    Run run;
    if (!Spawn(args).ok)
        return run;
    std::ifstream in(result);
    int code = -1;
    in >> run.seconds >> run.peakKiB >> code;
    run.ok = in && code == 0;
    return run;
}
std::string trees; // the generated trees

// A copy in a process of its own, against cp -r.
Sample CopySample(const std::string& source, bool opFirst, bool& oFailed)
{
    const std::string target = work + "/copy";
    Sample sample;
    for (int turn = 0; turn < 2; ++turn)
    {
        dtnbench::RemoveTree(target);
        if ((turn == 0) == opFirst)
        {
            const Run run = Measured({self, "--copy", source, target});
            oFailed = oFailed || !run.ok;
            sample.op = run.seconds;
            sample.opPeakKiB = run.peakKiB;
        }
        else
        {
            const Run run = Measured({"cp", "-r", source, target});
            oFailed = oFailed || !run.ok;
            sample.anchor = run.seconds;
            sample.anchorPeakKiB = run.peakKiB;
        }
    }
    dtnbench::RemoveTree(target);
    return sample;
}

// A profile for dtnhost collect on the client tree `client` (install/InstallData/log,
// settings, reference, env/BenchEnvironment.txt); its support folder is `support`.
std::string CollectProfile(const std::string& name, const std::string& client,
                           const std::string& support)
{
    const std::string path = work + "/" + name + ".toml";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "[support]\ntemp_folder = \"" << support
        << "\"\nremaining_space_on_disk = 420\n"
           "[options]\nclient_execution_traces = true\nconnection_parameters = true\n"
           "client_software = true\nclient_settings = true\n"
           "[configuration]\ninstallation_folder = \""
        << client
        << "/install\"\nenvironment_name = \"BenchEnvironment\"\n"
           "[connection]\nuser = \"jdoe\"\nsecurity_context = \"Designer\"\n"
           "server_name = \"plm-bench\"\nprotocol = \"https\"\nport = \"443\"\nuri = \"plm\"\n"
           "[level]\nversion = 5\nrelease = 421\nservice_pack = 3\nbuild_date = \"2026-10-14\"\n"
           "[environment]\nVEMUserSettingPath = \""
        << client << "/settings\"\nVEMReferenceSettingPath = \"" << client
        << "/reference\"\nVEMEnvName = \"" << client << "/env/BenchEnvironment.txt\"\n";
    return path;
}

Run Collect(const std::string& profile, const std::string& support)
{
    dtnbench::RemoveTree(support);
    const Run run = Measured({bin + "/dtnhost", "--profile", profile, "collect"});
    dtnbench::RemoveTree(support);
    return run;
}

Sample CollectSample(const std::string& profile, bool opFirst, bool& oFailed)
{
    const std::string support = work + "/collect";
    const std::string target = work + "/copy";
    Sample sample;
    for (int turn = 0; turn < 2; ++turn)
    {
        if ((turn == 0) == opFirst)
        {
            const Run run = Collect(profile, support);
            oFailed = oFailed || !run.ok;
            sample.op = run.seconds;
            sample.opPeakKiB = run.peakKiB;
            continue;
        }
        for (const char* part : {"client/install/InstallData/log", "client/settings"})
        {
            dtnbench::RemoveTree(target);
            const Run run = Measured({"cp", "-r", trees + "/" + part, target});
            oFailed = oFailed || !run.ok;
            sample.anchor += run.seconds;
            sample.anchorPeakKiB = std::max(sample.anchorPeakKiB, run.peakKiB);
        }
        dtnbench::RemoveTree(target);
    }
    return sample;
}

// The start in process against the spawn of the same quick program, waited for.
Sample StartSample(bool opFirst, bool& oFailed)
{
    constexpr int kCalls = 25;
    Sample sample;
    for (int turn = 0; turn < 2; ++turn)
    {
        if ((turn == 0) == opFirst)
            sample.op =
                Mean(kCalls,
                     [&]
                     {
                         dtn::trace::Clear();
                         oFailed =
                             oFailed || ZALDTNRichClientStartProcessServices::StartParallelProcess(
                                            VEMUnicodeString()) != S_OK;
                     });
        else
            sample.anchor =
                Mean(kCalls, [&] { oFailed = oFailed || !Spawn({"Diagnostron.exe"}, "").ok; });
    }
    return sample;
}

Sample BatchSample(bool opFirst, bool& oFailed)
{
    constexpr int kCalls = 10;
    const std::string listing = work + "/listing.txt";
    const std::string batch = dtnbench::WriteEnvironmentBatch(work, listing);
    Sample sample;
    for (int turn = 0; turn < 2; ++turn)
    {
        double total = 0;
        for (int i = 0; i < kCalls; ++i)
        {
            std::remove(listing.c_str());
            const double start = Now();
            if ((turn == 0) == opFirst)
            {
                int code = 0;
                oFailed = oFailed || !dtn::os::RunBatch(batch, true, code);
            }
            else
                oFailed = oFailed || !Spawn({"env"}, listing).ok;
            total += Now() - start;
        }
        ((turn == 0) == opFirst ? sample.op : sample.anchor) = total / kCalls;
    }
    std::remove(listing.c_str());
    return sample;
}

// Waits until every child this program started has ended and been reaped.
void WaitForNoChildren()
{
    for (int i = 0; i < 500; ++i)
    {
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return; // ECHILD: none left
        ::usleep(10 * 1000);
    }
}

size_t ProcessCount()
{
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error))
    {
        const std::string name = entry.path().filename().string();
        count += !name.empty() && std::all_of(name.begin(), name.end(), ::isdigit) ? 1 : 0;
    }
    return count;
}

// The children of the kernel's thread starter.
size_t KernelThreadCount()
{
    std::ifstream children("/proc/2/task/2/children");
    size_t count = 0;
    for (unsigned long pid; children >> pid;)
        ++count;
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--copy") == 0)
        return ZALDTNCommonFileMgtServices::CopyDirectory(argv[2], argv[3]) == S_OK ? 0 : 1;
    if (argc < 2 || argc > 4)
    {
        std::fputs("usage: dtn_bench_ratios TREES [ROUNDS] [huge]\n", stderr);
        return 2;
    }
    trees = argv[1];
    const int rounds = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 9;
    const bool huge = argc == 4 && std::strcmp(argv[3], "huge") == 0;
    std::error_code error;
    self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    bin = std::filesystem::path(self).parent_path().string();
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/dtn-ratios-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
        return 1;
    work = folder;
    if (!dtnbench::UseQuickTool(work + "/bin") || !dtnbench::UseClient(work))
        return 1;
    const std::string collectProfile =
        CollectProfile("collect", trees + "/client", work + "/collect");
    const std::string tinyProfile =
        CollectProfile("tiny", trees + "/tiny-client", work + "/collect");

    std::vector<Row> rows = {
        {"CopyDirectory logs (2,000 files, 200 MiB)", "cp -r", {}},
        {"CopyDirectory settings (20,000 files)", "cp -r", {}},
        {"dtnhost collect on both", "sum of cp -r", {}},
        {"dtnhost collect on a tiny tree", "—", {}},
        {"StartParallelProcess in process", "posix_spawnp + waitpid", {}},
        {"StartParallelProcess, caller holding 1 GiB touched", "posix_spawnp + waitpid", {}},
        {"environment batch (RunBatch, waiting)", "env > file", {}},
        {"process search (" + std::to_string(ProcessCount()) + " processes, " +
             std::to_string(KernelThreadCount()) + " of them kernel threads)",
         "—",
         {}},
        {"SlotReadingAction, unknown message", "—", {}},
    };
    if (huge)
        rows.insert(rows.begin() + 2, Row{"CopyDirectory huge (200,000 files)", "cp -r", {}});
    auto row = [&](const std::string& prefix) -> Row&
    {
        for (Row& r : rows)
            if (r.operation.rfind(prefix, 0) == 0)
                return r;
        return rows.back();
    };

    for (int round = 0; round < rounds; ++round)
    {
        std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
        const bool opFirst = round % 2 == 0;
        Row& logs = row("CopyDirectory logs");
        logs.samples.push_back(
            CopySample(trees + "/client/install/InstallData/log", opFirst, logs.failed));
        Row& settings = row("CopyDirectory settings");
        settings.samples.push_back(
            CopySample(trees + "/client/settings", opFirst, settings.failed));
        if (huge)
        {
            Row& big = row("CopyDirectory huge");
            big.samples.push_back(CopySample(trees + "/huge", opFirst, big.failed));
        }
        Row& collect = row("dtnhost collect on both");
        collect.samples.push_back(CollectSample(collectProfile, opFirst, collect.failed));
        Row& tiny = row("dtnhost collect on a tiny");
        const Run tinyRun = Collect(tinyProfile, work + "/collect");
        tiny.failed = tiny.failed || !tinyRun.ok;
        tiny.samples.push_back({tinyRun.seconds, 0, tinyRun.peakKiB, 0});

        Row& start = row("StartParallelProcess in");
        start.samples.push_back(StartSample(opFirst, start.failed));
        {
            // Touched memory, as a client's model holds it.
            const size_t size = size_t(1) << 30;
            void* memory =
                ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            Row& loaded = row("StartParallelProcess, caller");
            if (memory == MAP_FAILED)
                loaded.failed = true;
            else
            {
                std::memset(memory, 1, size);
                loaded.samples.push_back(StartSample(opFirst, loaded.failed));
                ::munmap(memory, size);
            }
        }
        Row& batch = row("environment batch");
        batch.samples.push_back(BatchSample(opFirst, batch.failed));
        row("process search")
            .samples.push_back(
                {Mean(200, [] { dtn::os::FindProcessesByName("ZALCapturonParallelProcess.exe"); }),
                 0, 0, 0});
        row("SlotReadingAction")
            .samples.push_back({Mean(1000,
                                     []
                                     {
                                         dtn::trace::Clear();
                                         VEMUnicodeString message("NoSuchMessage");
                                         ZALDTNRichClientSlotReadingAction::SlotReadingAction(
                                             message);
                                     }),
                                0, 0, 0});
        WaitForNoChildren();
    }
    Print(rows);
    // The 1 GiB start against the start without it.
    std::vector<double> plain, loaded;
    for (const Sample& s : row("StartParallelProcess in").samples)
        plain.push_back(s.op);
    for (const Sample& s : row("StartParallelProcess, caller").samples)
        loaded.push_back(s.op);
    if (!plain.empty() && !loaded.empty())
        std::printf("\nStartParallelProcess holding 1 GiB / without: %.2f (medians)\n",
                    Median(loaded) / Median(plain));
    WaitForNoChildren();
    dtnbench::RemoveTree(work);
    bool failed = false;
    for (const Row& r : rows)
        failed = failed || r.failed;
    return failed ? 1 : 0;
}

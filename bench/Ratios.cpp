// dtn_bench_ratios TREES [ROUNDS] [huge]: times each operation interleaved with its anchor, round
// after round (the order turned every round), and prints the minimum, median and maximum of the
// ratios and the peak resident memory. TREES is the folder bench/run.sh fills.
//   CopyDirectory (a process that copies once)  vs  cp -r, dtn_bench_pcopy (4 threads, one queue)
//                                                   and dtn_bench_pcopy --spread (4 threads
//                                                   spread over folders), on trees of several
//                                                   shapes, warm, and cold when drop_caches may
//                                                   be written; warm on 1 worker (vs cp -r), on
//                                                   2 and 6 (vs --spread), and pinned to two
//                                                   cores (vs cp -r on the same two)
//   CopyDirectory of one 2 GiB file (big)       vs  cp -r --reflink=never and the piecewise copy
//                                                   of --spread, warm and cold
//   dtnhost collect (with its archive)          vs  the sum of cp -r of its trees, and vs cp -r
//                                                   followed by zip -qr of the copy; at 2,000 and
//                                                   22,000 files (200,000 with huge)
//   dtnhost collect --no-archive                vs  the sum of cp -r of its trees
//   os::StartProgram (in process)               vs  posix_spawnp, not waited for, and the same
//                                                   in a new session (what StartProgram asks for)
//   the environment batch (RunBatch, waiting)   vs  env > file
//   SlotReadingAction on an unknown message: time alone
// The rows that call StartParallelProcess (which stops every process of the user named like the
// tool) run in a process namespace of their own: as root, this program runs itself again under
// `unshare -p -f --mount-proc` with --processes ROUNDS, and otherwise leaves them out.
//   StartParallelProcess with and without a client name, the caller holding 0, 1 and 4 GiB
//                                               vs  posix_spawnp, not waited for (+ one minimal
//                                                   /proc scan when a name is searched)
//   the process search                          vs  the minimal /proc scan (readdir + readlinkat)
//   dtnhost record, the default example         vs  dtnhost --no-archive record: the archive's
//                                                   share of the session is the ratio less one
// Then the process-count scan: that program starts idle processes until /proc holds 200, 2,000
// and 10,000, times the named start and the search against their anchors at each, and ends and
// reaps them all.
// DTN_BENCH_ONLY=collect keeps the rows of dtnhost collect and record alone.
// dtn_bench_ratios --copy SOURCE TARGET [WORKERS]: the copying process of the first line.
#include "BenchSupport.h"

#include "OSBatch.h"
#include "OSProcesses.h"
#include "Trace.h"
#include "VEMUnicodeString.h"
#include "ZALDTNCommonFileMgtServices.h"
#include "ZALDTNRichClientSlotReadingAction.h"
#include "ZALDTNRichClientStartProcessServices.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <functional>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>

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

bool cold = false; // the page cache is dropped before each copy

void Print(const std::deque<Row>& rows, int rounds)
{
    std::printf("\n%d rounds%s.\n", rounds,
                cold ? "; cold: the page cache dropped before each copy" : "");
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

// Runs the program through the launcher, which gives its own time and peak memory. What earlier
// runs left to write back is written first: else a run after the 2 GiB copy, or after removing a
// tree, pays for the disk catching up with its predecessor.
Run Measured(std::vector<std::string> args)
{
    ::sync();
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

void DropCaches()
{
    ::sync();
    std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
}

// A copy in a process of its own, against cp -r and the two parallel copies, in an order that
// turns every round. Gives the samples against cp -r, the plain parallel copy, the spread one,
// the copy on 1 worker against cp -r, on 2 and 6 workers against the spread copy, and the copy
// on two cores against cp -r on the same two cores (warm only). Of the 2 GiB file: against
// cp -r and the spread copy (the piecewise one) alone.
std::vector<Sample> CopySamples(const std::string& source, int round, bool big, bool& oFailed)
{
    const std::string target = work + "/copy";
    const std::vector<std::string> cp =
        big ? std::vector<std::string>{"cp", "-r", "--reflink=never", source, target}
            : std::vector<std::string>{"cp", "-r", source, target};
    std::vector<std::string> pinnedCp = {"taskset", "-c", "0,1"};
    pinnedCp.insert(pinnedCp.end(), cp.begin(), cp.end());
    const std::vector<std::vector<std::string>> commands = {
        {self, "--copy", source, target},
        cp,
        {bin + "/dtn_bench_pcopy", source, target, "4"},
        {bin + "/dtn_bench_pcopy", "--spread", source, target, "4"},
        {self, "--copy", source, target, "1"},
        {self, "--copy", source, target, "2"},
        {self, "--copy", source, target, "6"},
        {"taskset", "-c", "0,1", self, "--copy", source, target},
        pinnedCp};
    std::vector<Run> runs(commands.size());
    if (!cold)
    {
        // A cold copy before may have dropped the tree from the cache: one copy not timed
        // brings it back, so that whichever runs first is not the one that reads the disk.
        dtnbench::RemoveTree(target);
        Measured(commands[big ? 1 : 2]);
    }
    for (size_t turn = 0; turn < commands.size(); ++turn)
    {
        const size_t which = (turn + static_cast<size_t>(round)) % commands.size();
        if ((big && which == 2) || ((big || cold) && which >= 4))
            continue;
        dtnbench::RemoveTree(target);
        if (cold)
            DropCaches();
        runs[which] = Measured(commands[which]);
        oFailed = oFailed || !runs[which].ok;
    }
    dtnbench::RemoveTree(target);
    const auto pair = [&](size_t op, size_t anchor) {
        return Sample{runs[op].seconds, runs[anchor].seconds, runs[op].peakKiB,
                      runs[anchor].peakKiB};
    };
    return {pair(0, 1), pair(0, 2), pair(0, 3), pair(4, 1), pair(5, 3), pair(6, 3), pair(7, 8)};
}

// A profile for dtnhost collect on the client tree `client` (install/InstallData/log,
// reference, env/BenchEnvironment.txt) with the user settings `settings`; its support folder is
// `support`.
std::string CollectProfile(const std::string& name, const std::string& client,
                           const std::string& settings, const std::string& support)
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
        << settings << "\"\nVEMReferenceSettingPath = \"" << client
        << "/reference\"\nVEMEnvName = \"" << client << "/env/BenchEnvironment.txt\"\n";
    return path;
}

Run Collect(const std::string& profile, const std::string& support, bool archive)
{
    dtnbench::RemoveTree(support);
    std::vector<std::string> command = {bin + "/dtnhost", "--profile", profile, "collect"};
    if (!archive)
        command.insert(command.begin() + 1, "--no-archive");
    const Run run = Measured(command);
    dtnbench::RemoveTree(support);
    return run;
}

// One round of a collection: the default command (its archive included) and --no-archive,
// against cp -r of each of its trees and against those copies followed by zip -qr of them (the
// way a person would do it by hand), in an order that turns every round. Gives the samples of
// the collection against the sum of cp -r and against cp -r and zip, and of --no-archive
// against the sum of cp -r.
std::vector<Sample> CollectSamples(const std::string& profile,
                                   const std::vector<std::string>& parts, int round, bool& oFailed)
{
    const std::string support = work + "/collect";
    const std::string target = work + "/copy";
    // The cold copies before dropped the trees from the cache: one copy not timed brings them
    // back, so that whichever runs first is not the one that reads the disk.
    for (const std::string& part : parts)
    {
        dtnbench::RemoveTree(target);
        Measured({"cp", "-r", part, target});
    }
    Run collect, bare;
    double copies = 0, zipped = 0;
    long copyPeak = 0, zipPeak = 0;
    for (int turn = 0; turn < 3; ++turn)
    {
        switch ((turn + round) % 3)
        {
        case 0:
            collect = Collect(profile, support, true);
            oFailed = oFailed || !collect.ok;
            break;
        case 1:
            bare = Collect(profile, support, false);
            oFailed = oFailed || !bare.ok;
            break;
        default:
        {
            // The trees copied side by side into one folder, then zipped: the copies alone
            // are the anchor of both rows, the zip is added for the second.
            dtnbench::RemoveTree(target);
            ::mkdir(target.c_str(), 0700);
            for (size_t i = 0; i < parts.size(); ++i)
            {
                const Run run =
                    Measured({"cp", "-r", parts[i], target + "/part" + std::to_string(i)});
                oFailed = oFailed || !run.ok;
                copies += run.seconds;
                copyPeak = std::max(copyPeak, run.peakKiB);
            }
            const Run zip = Measured({"sh", "-c", "cd '" + work + "' && zip -qr copy.zip copy"});
            oFailed = oFailed || !zip.ok;
            zipped = copies + zip.seconds;
            zipPeak = std::max(copyPeak, zip.peakKiB);
            std::remove((work + "/copy.zip").c_str());
            dtnbench::RemoveTree(target);
        }
        }
    }
    return {Sample{collect.seconds, copies, collect.peakKiB, copyPeak},
            Sample{collect.seconds, zipped, collect.peakKiB, zipPeak},
            Sample{bare.seconds, copies, bare.peakKiB, copyPeak}};
}

// A bare start of the quick program, not waited for; its children are reaped by `Reap`.
std::vector<pid_t> anchorChildren;

void SpawnQuick(bool newSession = false)
{
    char name[] = "Diagnostron.exe";
    char* argv[] = {name, nullptr};
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    if (newSession)
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, name, nullptr, &attributes, argv, environ) == 0)
        anchorChildren.push_back(pid);
    ::posix_spawnattr_destroy(&attributes);
}

void ReapAnchors()
{
    for (const pid_t pid : anchorChildren)
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
    anchorChildren.clear();
}

// The scan a search cannot do with less: every numeric entry of /proc, its program link read.
size_t MinimalScan(const char* name)
{
    size_t found = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return 0;
    const int folder = ::dirfd(proc);
    char link[PATH_MAX];
    char path[sizeof(dirent::d_name) + 8];
    while (const dirent* entry = ::readdir(proc))
    {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::snprintf(path, sizeof path, "%s/exe", entry->d_name);
        const ssize_t length = ::readlinkat(folder, path, link, sizeof link - 1);
        if (length <= 0)
            continue;
        link[length] = '\0';
        const char* slash = std::strrchr(link, '/');
        found += std::strcmp(slash ? slash + 1 : link, name) == 0 ? 1 : 0;
    }
    ::closedir(proc);
    return found;
}

std::string clientName; // this program's file name: the client a named start looks for

// Two timed loops of `calls` calls in the order of the round.
Sample Interleaved(int calls, bool opFirst, const std::function<void()>& op,
                   const std::function<void()>& anchor)
{
    Sample sample;
    for (int turn = 0; turn < 2; ++turn)
    {
        if ((turn == 0) == opFirst)
            sample.op = Mean(calls, op);
        else
            sample.anchor = Mean(calls, anchor);
        ReapAnchors();
    }
    return sample;
}

// The service in process against a bare spawn and one minimal scan: the service always stops an
// earlier tool by name, and a named client is found in the same pass.
Sample ServiceSample(bool named, int calls, bool opFirst, bool& oFailed)
{
    const VEMUnicodeString client(named ? clientName.c_str() : "");
    return Interleaved(
        calls, opFirst,
        [&]
        {
            dtn::trace::Clear();
            oFailed = oFailed ||
                      ZALDTNRichClientStartProcessServices::StartParallelProcess(client) != S_OK;
        },
        [&]
        {
            SpawnQuick();
            const size_t found = MinimalScan(clientName.c_str());
            oFailed = oFailed || found == 0;
        });
}

Sample StartProgramSample(bool newSession, bool opFirst, bool& oFailed)
{
    return Interleaved(
        50, opFirst,
        [&] { oFailed = oFailed || dtn::os::StartProgram("Diagnostron.exe", {}) <= 0; },
        [newSession] { SpawnQuick(newSession); });
}

Sample SearchSample(int calls, bool opFirst)
{
    return Interleaved(
        calls, opFirst, [] { dtn::os::FindProcessesByName("ZALCapturonParallelProcess.exe"); },
        [] { MinimalScan("ZALCapturonParallelProcess.exe"); });
}

// Idle processes of this program's own making, so that /proc holds as many as a busy machine.
std::vector<pid_t> idle;

bool FillProcesses(size_t count, size_t have)
{
    const std::string program = bin + "/dtn_bench_measure";
    char pause[] = "--pause";
    char* argv[] = {const_cast<char*>(program.c_str()), pause, nullptr};
    for (; have < count; ++have)
    {
        pid_t pid = -1;
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
            return false;
        idle.push_back(pid);
    }
    return true;
}

void EndIdleProcesses()
{
    for (const pid_t pid : idle)
        ::kill(pid, SIGKILL);
    for (const pid_t pid : idle)
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
    idle.clear();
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

std::string pathWithoutQuickTool; // PATH as the bench was given it

// DTN_BENCH_ONLY=collect: the rows of the host's commands alone.
bool OnlyCommands()
{
    const char* only = std::getenv("DTN_BENCH_ONLY");
    return only != nullptr && std::strcmp(only, "collect") == 0;
}

// One whole session of the default example (make demo), its archive written or not, in a temp
// folder of its own, with the real tool the host starts.
Run RecordSession(bool archive)
{
    const std::string temp = work + "/record";
    dtnbench::RemoveTree(temp);
    ::mkdir(temp.c_str(), 0700);
    std::vector<std::string> command = {"env", "TMPDIR=" + temp, "PATH=" + pathWithoutQuickTool,
                                        bin + "/dtnhost", "record"};
    if (!archive)
        command.insert(command.begin() + 4, "--no-archive");
    const Run run = Measured(command);
    dtnbench::RemoveTree(temp);
    return run;
}

// The rows of StartParallelProcess and of the process search, with the process-count scan: in a
// process namespace of its own (see the top of this file).
void ProcessRows(std::deque<Row>& rows, int rounds)
{
    const std::string searchLabel = "process search (" + std::to_string(ProcessCount()) +
                                    " processes, " + std::to_string(KernelThreadCount()) +
                                    " of them kernel threads)";
    auto row = [&](const std::string& operation, const std::string& anchor) -> Row&
    {
        for (Row& r : rows)
            if (r.operation == operation && r.anchor == anchor)
                return r;
        rows.push_back(Row{operation, anchor, {}});
        return rows.back();
    };
    const bool services = !OnlyCommands();
    if (services)
    {
        row("StartParallelProcess, no name", "posix_spawnp + minimal /proc scan");
        for (const char* memory : {"0", "1", "4"})
            row(std::string("StartParallelProcess, client named, caller holding ") + memory +
                    " GiB",
                "posix_spawnp + minimal /proc scan");
        row(searchLabel, "minimal /proc scan");
    }
    const char* const kRecord = "dtnhost record, the default example";
    const char* const kRecordBare = "dtnhost --no-archive record";
    row(kRecord, kRecordBare);
    for (int round = 0; round < rounds; ++round)
    {
        std::fprintf(stderr, "processes: round %d of %d\n", round + 1, rounds);
        const bool opFirst = round % 2 == 0;
        if (services)
        {
            Row& plain = row("StartParallelProcess, no name", "posix_spawnp + minimal /proc scan");
            plain.samples.push_back(ServiceSample(false, 25, opFirst, plain.failed));
            for (const int gib : {0, 1, 4})
            {
                Row& named = row("StartParallelProcess, client named, caller holding " +
                                     std::to_string(gib) + " GiB",
                                 "posix_spawnp + minimal /proc scan");
                // Touched memory, as a client's model holds it.
                const size_t size = size_t(gib) << 30;
                void* memory = size == 0 ? nullptr
                                         : ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (memory == MAP_FAILED)
                {
                    named.failed = true;
                    continue;
                }
                if (memory != nullptr)
                    std::memset(memory, 1, size);
                named.samples.push_back(ServiceSample(true, 25, opFirst, named.failed));
                if (memory != nullptr)
                    ::munmap(memory, size);
            }
            row(searchLabel, "minimal /proc scan").samples.push_back(SearchSample(200, opFirst));
        }
        // The session with its archive and without, in an order that turns every round.
        Row& record = row(kRecord, kRecordBare);
        Run sessions[2];
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool archive = (turn == 0) == opFirst;
            sessions[archive ? 0 : 1] = RecordSession(archive);
        }
        record.failed = record.failed || !sessions[0].ok || !sessions[1].ok;
        record.samples.push_back(Sample{sessions[0].seconds, sessions[1].seconds,
                                        sessions[0].peakKiB, sessions[1].peakKiB});
        WaitForNoChildren();
    }
    if (!services)
        return;
    // The process-count scan: /proc filled with idle processes of this program's own.
    size_t scanned = 0;
    for (const size_t level : {size_t(200), size_t(2000), size_t(10000)})
    {
        // Where the machine runs more already, at what it runs, once.
        const size_t have = ProcessCount();
        const size_t count = std::max(level, have);
        if (count <= scanned || (have > level && scanned != 0))
            continue;
        scanned = count;
        std::fprintf(stderr, "%zu processes\n", count);
        const std::string at = " at " + std::to_string(count) + " processes";
        Row& named =
            row("StartParallelProcess, client named" + at, "posix_spawnp + minimal /proc scan");
        Row& search = row("process search" + at, "minimal /proc scan");
        if (!FillProcesses(level, have))
            named.failed = search.failed = true;
        const int calls = level >= 10000 ? 3 : level >= 2000 ? 10 : 25;
        for (int round = 0; round < rounds && !named.failed; ++round)
        {
            named.samples.push_back(ServiceSample(true, calls, round % 2 == 0, named.failed));
            search.samples.push_back(SearchSample(calls, round % 2 == 0));
        }
    }
    EndIdleProcesses();
}

// Makes the scratch folder and the client of the in-process operations; false when it cannot.
bool Prepare()
{
    std::error_code error;
    self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    bin = std::filesystem::path(self).parent_path().string();
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/dtn-ratios-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
        return false;
    work = folder;
    const char* path = std::getenv("PATH");
    pathWithoutQuickTool = path != nullptr ? path : "/usr/bin:/bin";
    clientName = std::filesystem::path(self).filename().string();
    return dtnbench::UseQuickTool(work + "/bin") && dtnbench::UseClient(work);
}

bool AnyFailed(const std::deque<Row>& rows)
{
    bool failed = false;
    for (const Row& r : rows)
        failed = failed || r.failed;
    return failed;
}

} // namespace

int main(int argc, char** argv)
{
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--copy") == 0)
    {
        // With a number of workers, a profile that sets it.
        dtn::HostProfile profile;
        std::string message;
        if (argc == 5 &&
            !dtn::LoadHostProfileText(std::string("[support]\ncopy_workers = ") + argv[4] + "\n",
                                      "copy.toml", ".", profile, message))
            return 2;
        if (argc == 5)
            dtn::standin::SetProfile(profile);
        return ZALDTNCommonFileMgtServices::CopyDirectory(argv[2], argv[3]) == S_OK ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--processes") == 0)
    {
        // Inside the namespace: the process rows alone.
        if (!Prepare())
            return 1;
        std::deque<Row> rows;
        const int rounds = std::max(1, std::atoi(argv[2]));
        ProcessRows(rows, rounds);
        std::printf("\nIn a process namespace of their own (unshare -p -f --mount-proc):");
        Print(rows, rounds);
        WaitForNoChildren();
        dtnbench::RemoveTree(work);
        return AnyFailed(rows) ? 1 : 0;
    }
    if (argc < 2 || argc > 4)
    {
        std::fputs("usage: dtn_bench_ratios TREES [ROUNDS] [huge]\n", stderr);
        return 2;
    }
    trees = argv[1];
    const int rounds = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 9;
    const bool huge = argc == 4 && std::strcmp(argv[3], "huge") == 0;
    if (!Prepare())
        return 1;
    const std::string client = trees + "/client";
    const std::string logs = client + "/install/InstallData/log";
    std::error_code error;
    std::filesystem::create_directories(work + "/no-settings", error);
    struct Collection
    {
        std::string label;
        std::string profile;
        std::vector<std::string> parts; // the trees it copies
    };
    std::vector<Collection> collections = {
        {"2,000 files",
         CollectProfile("logs", client, work + "/no-settings", work + "/collect"),
         {logs}},
        {"22,000 files",
         CollectProfile("both", client, client + "/settings", work + "/collect"),
         {logs, client + "/settings"}}};
    if (huge)
        collections.push_back({"202,000 files",
                               CollectProfile("huge", client, trees + "/huge", work + "/collect"),
                               {logs, trees + "/huge"}});
    const std::string tinyProfile = CollectProfile(
        "tiny", trees + "/tiny-client", trees + "/tiny-client/settings", work + "/collect");

    const char* coldSetting = std::getenv("DTN_BENCH_COLD");
    cold = ::access("/proc/sys/vm/drop_caches", W_OK) == 0 &&
           !(coldSetting != nullptr && std::strcmp(coldSetting, "0") == 0);
    const bool only = OnlyCommands();
    const bool big = !only && std::filesystem::exists(trees + "/big");
    // A deque: rows added later leave the references to earlier ones valid.
    std::deque<Row> rows;
    auto add = [&](const std::string& operation, const std::string& anchor) {
        rows.push_back(Row{operation, anchor, {}});
    };
    const char* const kPlain = "dtn_bench_pcopy, 4 threads";
    const char* const kSpread = "dtn_bench_pcopy --spread, 4 threads";
    const char* const kPinnedCp = "cp -r on the same 2 cores (taskset -c 0,1)";
    const char* const kPieces = "dtn_bench_pcopy --spread (in pieces)";
    const char* trees2[][2] = {
        {"logs (2,000 files, 200 MiB)", "client/install/InstallData/log"},
        {"settings (20,000 files; 25 parents of 20 folders)", "client/settings"},
        {"wide (19,500 files; 500 parents of 3 folders)", "wide"},
        {"flat (20,000 files in one folder)", "flat"},
        {"deep (20,000 files in 1,000 levels)", "deep"},
        {"huge (200,000 files)", "huge"}};
    auto present = [&](const char* tree)
    {
        return !only && std::filesystem::exists(trees + "/" + tree) &&
               (huge || std::strcmp(tree, "huge") != 0);
    };
    for (const auto& tree : trees2)
    {
        if (!present(tree[1]))
            continue;
        for (const bool dropped : {false, true})
        {
            if (dropped && !cold)
                continue;
            const std::string state = dropped ? ", cold" : ", warm";
            add(std::string("CopyDirectory ") + tree[0] + state, "cp -r");
            add(std::string("CopyDirectory ") + tree[0] + state, kPlain);
            add(std::string("CopyDirectory ") + tree[0] + state, kSpread);
            if (!dropped)
            {
                add(std::string("CopyDirectory, 1 worker, ") + tree[0] + state, "cp -r");
                add(std::string("CopyDirectory, 2 workers, ") + tree[0] + state, kSpread);
                add(std::string("CopyDirectory, 6 workers, ") + tree[0] + state, kSpread);
                add(std::string("CopyDirectory on 2 cores, ") + tree[0] + state, kPinnedCp);
            }
        }
    }
    if (big)
    {
        add("CopyDirectory of one 2 GiB file, warm", "cp -r --reflink=never");
        add("CopyDirectory of one 2 GiB file, warm", kPieces);
        if (cold)
        {
            add("CopyDirectory of one 2 GiB file, cold", "cp -r --reflink=never");
            add("CopyDirectory of one 2 GiB file, cold", kPieces);
        }
    }
    for (const Collection& collection : collections)
    {
        add("dtnhost collect, " + collection.label, "sum of cp -r");
        add("dtnhost collect, " + collection.label, "cp -r, then zip -qr");
        add("dtnhost collect --no-archive, " + collection.label, "sum of cp -r");
    }
    add("dtnhost collect on a tiny tree", "—");
    if (!only)
    {
        add("os::StartProgram", "posix_spawnp, not waited for");
        add("os::StartProgram", "posix_spawnp in a new session, not waited for");
        add("environment batch (RunBatch, waiting)", "env > file");
        add("SlotReadingAction, unknown message", "—");
    }
    auto row = [&](const std::string& operation, const std::string& anchor) -> Row&
    {
        for (Row& r : rows)
            if (r.operation == operation && r.anchor == anchor)
                return r;
        rows.push_back(Row{operation, anchor, {}});
        return rows.back();
    };

    for (int round = 0; round < rounds; ++round)
    {
        std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
        const bool opFirst = round % 2 == 0;
        for (const auto& tree : trees2)
        {
            if (!present(tree[1]))
                continue;
            for (const bool dropped : {false, true})
            {
                if (dropped && !cold)
                    continue;
                const std::string operation =
                    std::string("CopyDirectory ") + tree[0] + (dropped ? ", cold" : ", warm");
                Row& againstCp = row(operation, "cp -r");
                const bool wasCold = cold;
                cold = dropped;
                const auto samples =
                    CopySamples(trees + "/" + tree[1], round, false, againstCp.failed);
                cold = wasCold;
                againstCp.samples.push_back(samples[0]);
                for (const auto& [anchor, at] : {std::pair{kPlain, 1}, std::pair{kSpread, 2}})
                {
                    Row& other = row(operation, anchor);
                    other.failed = againstCp.failed;
                    other.samples.push_back(samples[at]);
                }
                if (!dropped)
                {
                    const std::string warm = std::string(tree[0]) + ", warm";
                    const std::pair<std::string, const char*> others[] = {
                        {"CopyDirectory, 1 worker, " + warm, "cp -r"},
                        {"CopyDirectory, 2 workers, " + warm, kSpread},
                        {"CopyDirectory, 6 workers, " + warm, kSpread},
                        {"CopyDirectory on 2 cores, " + warm, kPinnedCp}};
                    for (size_t i = 0; i < std::size(others); ++i)
                    {
                        Row& other = row(others[i].first, others[i].second);
                        other.failed = againstCp.failed;
                        other.samples.push_back(samples[3 + i]);
                    }
                }
            }
        }
        if (big)
        {
            for (const bool dropped : {false, true})
            {
                if (dropped && !cold)
                    continue;
                const std::string operation = std::string("CopyDirectory of one 2 GiB file") +
                                              (dropped ? ", cold" : ", warm");
                Row& file = row(operation, "cp -r --reflink=never");
                const bool wasCold = cold;
                cold = dropped;
                const auto samples = CopySamples(trees + "/big", round, true, file.failed);
                cold = wasCold;
                file.samples.push_back(samples[0]);
                Row& pieces = row(operation, kPieces);
                pieces.failed = file.failed;
                pieces.samples.push_back(samples[2]);
            }
        }
        for (const Collection& collection : collections)
        {
            Row& withArchive = row("dtnhost collect, " + collection.label, "sum of cp -r");
            const auto samples =
                CollectSamples(collection.profile, collection.parts, round, withArchive.failed);
            withArchive.samples.push_back(samples[0]);
            Row& againstZip = row("dtnhost collect, " + collection.label, "cp -r, then zip -qr");
            againstZip.failed = withArchive.failed;
            againstZip.samples.push_back(samples[1]);
            Row& bare = row("dtnhost collect --no-archive, " + collection.label, "sum of cp -r");
            bare.failed = withArchive.failed;
            bare.samples.push_back(samples[2]);
        }
        Row& tiny = row("dtnhost collect on a tiny tree", "—");
        const Run tinyRun = Collect(tinyProfile, work + "/collect", true);
        tiny.failed = tiny.failed || !tinyRun.ok;
        tiny.samples.push_back({tinyRun.seconds, 0, tinyRun.peakKiB, 0});
        if (only)
        {
            WaitForNoChildren();
            continue;
        }

        Row& program = row("os::StartProgram", "posix_spawnp, not waited for");
        program.samples.push_back(StartProgramSample(false, opFirst, program.failed));
        Row& session = row("os::StartProgram", "posix_spawnp in a new session, not waited for");
        session.samples.push_back(StartProgramSample(true, opFirst, session.failed));
        Row& batch = row("environment batch (RunBatch, waiting)", "env > file");
        batch.samples.push_back(BatchSample(opFirst, batch.failed));
        row("SlotReadingAction, unknown message", "—")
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
    Print(rows, rounds);
    bool failed = AnyFailed(rows);

    // StartParallelProcess stops every process of the user named like the tool: in a process
    // namespace of its own, where it sees only what this bench starts.
    std::fflush(stdout);
    if (::geteuid() != 0)
        std::printf("\nStartParallelProcess rows left out: a process namespace of their own "
                    "needs root (unshare -p -f --mount-proc).\n");
    else if (!Spawn({"unshare", "-p", "-f", "--mount-proc", self, "--processes",
                     std::to_string(rounds)},
                    "")
                  .ok)
    {
        std::printf("\nStartParallelProcess rows: unshare -p -f --mount-proc failed or a row "
                    "failed.\n");
        failed = true;
    }
    WaitForNoChildren();
    dtnbench::RemoveTree(work);
    return failed ? 1 : 0;
}

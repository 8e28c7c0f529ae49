// Processes of the stand-in platform (OSProcesses.h), checked with real programs started by the
// tests: on POSIX shells and scripts, on Windows the tool stand-in.
#include "OSEnvironment.h"
#include "OSFailures.h"
#include "OSProcesses.h"

#include "TestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#if defined(_WIN32)
#include "win32/ToolStandInTest.h"
#else
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace dtn::os;

namespace
{

// A kill that finds no process leaves its record: no identifier of a process is touched here
// (0 and negative ones would name groups; INT_MAX is no process's id on either system).
TEST(Processes, KillProcessFailsForAnIdThatIsNoProcess)
{
    for (const int processId : {0, -1, INT_MAX})
    {
        ClearLastFailure();
        EXPECT_FALSE(KillProcess(processId));
        EXPECT_EQ(LastCondition(), Condition::NoProcess) << LastFailure();
        EXPECT_EQ(LastFailure().rfind("cannot kill process " + std::to_string(processId) + ": ", 0),
                  0u)
            << LastFailure();
    }
}

// A program that cannot be started says why, in the record, at once: a file that is there but
// is no program is not executable (given by its path or found on PATH), never "not found"; a
// folder is a folder; a missing one is not found.
TEST(Processes, StartProgramFailsAtOnceSayingWhy)
{
    dtntest::TempFolder temp;
    const std::string folder = NativePath(temp.Path());
    const std::string notes = NativePath(temp.Path() + "/notes.txt");
    dtntest::WriteFile(notes, "#!/bin/sh\ntrue\n"); // not marked executable
    const std::string missing = NativePath(temp.Path() + "/dtn-no-such-program");
    const struct
    {
        std::string program;
        Condition condition;
        std::string named; // the path the record names
    } cases[] = {
        {notes, Condition::NotExecutable, notes},
        {"notes.txt", Condition::NotExecutable, notes}, // found on PATH
        {missing, Condition::NotFound, missing},
        {"dtn-no-such-program", Condition::NotFound, "dtn-no-such-program"},
        {NativePath("/nonexistent-dtn-folder/sh"), Condition::NotFound,
         NativePath("/nonexistent-dtn-folder/sh")},
        {folder, Condition::IsFolder, folder},
        {std::string(), Condition::NotFound, std::string()},
    };
    dtntest::EnvironmentGuard path("PATH");
    ASSERT_TRUE(SetVariable("PATH", folder));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.program);
        ClearLastFailure();
        EXPECT_EQ(StartProgram(c.program, {c.program}), -1);
        EXPECT_EQ(LastCondition(), c.condition) << LastFailure();
        EXPECT_EQ(
            LastFailure().rfind("cannot start " + c.named + ": " + ConditionWords(c.condition), 0),
            0u)
            << LastFailure();
    }
}

#if !defined(_WIN32)
using dtntest::WaitFor;

using dtntest::EnvironmentGuard;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text, fs::perms perms)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    std::error_code error;
    fs::permissions(path, perms, error);
    ASSERT_FALSE(error) << path;
}

class ProcessesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dtn-proc-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        _folder = pattern;
    }

    void TearDown() override
    {
        // Only the processes this test started.
        for (const int pid : _started)
            if (ProcessIsRunning(pid))
                KillProcess(pid);
        std::error_code error;
        fs::remove_all(_folder, error);
    }

    int Start(const std::string& program, const std::vector<std::string>& args)
    {
        const int pid = StartProgram(program, args);
        if (pid > 0)
            _started.push_back(pid);
        return pid;
    }

    // Runs a shell script that writes its output to a file, and returns that output. The script
    // sees the output file as $0 and `args` as $1...; it writes to "$0.part" first and renames
    // it when complete.
    std::string RunScript(const std::string& program, const std::string& argv0,
                          const std::string& script, const std::vector<std::string>& args,
                          std::vector<std::string>* oArgv = nullptr)
    {
        const std::string output = _folder + "/out-" + std::to_string(++_runs);
        std::vector<std::string> argv = {
            argv0, "-c", script + " > \"$0.part\" && mv \"$0.part\" \"$0\"", output};
        argv.insert(argv.end(), args.begin(), args.end());
        if (oArgv)
            *oArgv = argv;
        const int pid = Start(program, argv);
        EXPECT_GT(pid, 0) << program;
        if (pid <= 0)
            return std::string();
        EXPECT_TRUE(WaitFor([&] { return fs::exists(output); })) << "the script did not run";
        return ReadAll(output);
    }

    std::string _folder;
    std::vector<int> _started;
    int _runs = 0;
};

TEST_F(ProcessesTest, StartProgramPassesEveryArgumentUnchanged)
{
    const std::vector<std::string> args = {
        "",         "two words", "it's \"quoted\"", "back\\slash",
        "*",        "$HOME",     "tab\there",       "new\nline",
        "--option", "",          "ümlaut"};
    // Searched on PATH, and given as a path.
    for (const std::string program : {"sh", "/bin/sh"})
    {
        SCOPED_TRACE(program);
        std::vector<std::string> argv;
        const std::string cmdline =
            RunScript(program, "the shell", "cat /proc/$$/cmdline", args, &argv);
        std::string expected;
        for (const std::string& arg : argv)
            expected += arg + '\0';
        EXPECT_EQ(cmdline, expected);
    }
}

TEST_F(ProcessesTest, StartedProgramReadsNothingFromTheCallersInput)
{
    EXPECT_EQ(RunScript("sh", "sh", "readlink /proc/$$/fd/0", {}), "/dev/null\n");

    // A host that closes descriptors it does not own, and has the numbers go to its own files:
    // the program still reads the null device, never the host's file.
    const std::string hostFile = _folder + "/host.txt";
    WriteFile(hostFile, "the host's\n", fs::perms::owner_read | fs::perms::owner_write);
    std::vector<int> reused;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error))
    {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd > STDERR_FILENO && fs::read_symlink(entry.path(), error) == "/dev/null")
            reused.push_back(fd);
    }
    for (const int fd : reused)
    {
        const int file = ::open(hostFile.c_str(), O_RDONLY);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::dup2(file, fd), fd);
        ::close(file);
    }
    EXPECT_EQ(RunScript("sh", "sh", "readlink /proc/$$/fd/0", {}), "/dev/null\n");
    for (const int fd : reused)
        ::close(fd);
}

TEST_F(ProcessesTest, StartProgramSearchesPathLikeTheShell)
{
    const std::string first = _folder + "/first";
    const std::string second = _folder + "/second";
    ASSERT_TRUE(fs::create_directory(first));
    ASSERT_TRUE(fs::create_directory(second));
    const std::string marker = _folder + "/ran";
    // The first one on PATH cannot be executed: the search goes on to the next.
    WriteFile(first + "/dtn-tool", "#!/bin/sh\necho first > \"$1\"\n", fs::perms::owner_read);
    WriteFile(second + "/dtn-tool",
              "#!/bin/sh\necho second > \"$1.part\" && mv \"$1.part\" \"$1\"\n",
              fs::perms::owner_all);
    {
        EnvironmentGuard path("PATH");
        const char* system = std::getenv("PATH");
        ::setenv("PATH", (first + ":" + second + ":" + (system ? system : "/bin:/usr/bin")).c_str(),
                 1);
        ASSERT_GT(Start("dtn-tool", {"dtn-tool", marker}), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return fs::exists(marker); }));
    EXPECT_EQ(ReadAll(marker), "second\n");
}

// Whether an ended child of the caller is waiting to be reaped; the zombie is left as it is.
bool ZombieChildLeft()
{
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// The descriptors a process holds, each as the target of its link ("/dev/null", "socket:[..]").
std::vector<std::string> DescriptorsOf(int pid)
{
    std::vector<std::string> targets;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
        targets.push_back(entry.path().filename().string() + " " +
                          fs::read_symlink(entry.path(), error).string());
    std::sort(targets.begin(), targets.end());
    return targets;
}

TEST_F(ProcessesTest, StartProgramReturnsAtOnceWithADetachedProcess)
{
    const int pid = Start("sleep", {"sleep", "30"});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(ProcessIsRunning(pid));
    EXPECT_EQ(::getsid(pid), pid) << "the program leads a session of its own";
    EXPECT_NE(::getpgid(pid), ::getpgid(0));

    // Ended, it is reaped without the caller doing anything: no zombie stays behind.
    EXPECT_TRUE(KillProcess(pid));
    EXPECT_TRUE(WaitFor([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
    EXPECT_FALSE(ZombieChildLeft());
}

// The CPU time this process has used, in seconds.
double ProcessCpuSeconds()
{
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

TEST_F(ProcessesTest, ProgramIsReapedWhileAForkedCopyOfTheHostHoldsItsDescriptors)
{
    const int pid = Start("sleep", {"sleep", "30"});
    ASSERT_GT(pid, 0);
    // The host forks once the reaper watches the program: its copy holds every descriptor of
    // the caller, the reaper's included.
    ASSERT_TRUE(WaitFor(
        [&]
        {
            const std::vector<std::string> held = DescriptorsOf(::getpid());
            return std::any_of(held.begin(), held.end(),
                               [](const std::string& target)
                               { return target.find("pidfd") != std::string::npos; });
        }));
    const pid_t copy = ::fork();
    ASSERT_GE(copy, 0);
    if (copy == 0)
    {
        ::sleep(30);
        ::_exit(0);
    }
    EXPECT_TRUE(KillProcess(pid));
    EXPECT_TRUE(WaitFor([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
    // Reaped, the program no longer keeps the reaper busy.
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(ProcessCpuSeconds() - before, 0.1) << "the reaper spins";
    ::kill(copy, SIGKILL);
    ::waitpid(copy, nullptr, 0);
}

TEST_F(ProcessesTest, StartedProgramOutlivesItsKilledStarter)
{
    const std::string go = _folder + "/go";
    const std::string marker = _folder + "/outlived";
    const std::string script =
        "while [ ! -e '" + go + "' ]; do sleep 0.05; done; touch '" + marker + "'";
    // A keeper process of its own is the subreaper: the program comes to it when its starter
    // ends, and it reaps it. Were the test process the subreaper, every orphan of a later test
    // would become its child, and a test of its children would see them.
    const pid_t keeper = ::fork();
    ASSERT_GE(keeper, 0);
    if (keeper == 0)
    {
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
            ::_exit(10);
        // The starter kills its whole process group, as a terminal's interrupt would reach it.
        const pid_t starter = ::fork();
        if (starter < 0)
            ::_exit(11);
        if (starter == 0)
        {
            if (::setpgid(0, 0) != 0 || StartProgram("/bin/sh", {"sh", "-c", script}) <= 0)
                ::_exit(3);
            ::kill(0, SIGKILL);
            ::_exit(4);
        }
        int status = 0;
        if (::waitpid(starter, &status, 0) != starter || !WIFSIGNALED(status))
            ::_exit(12);
        const int flag = ::open(go.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (flag < 0)
            ::_exit(13);
        ::close(flag);
        // The program, this process's child now, ends once it has left its marker.
        for (int i = 0; i < 400; ++i)
        {
            if (::waitpid(-1, nullptr, WNOHANG) > 0)
                ::_exit(::access(marker.c_str(), F_OK) == 0 ? 0 : 14);
            ::usleep(50 * 1000);
        }
        ::_exit(15);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(keeper, &status, 0), keeper);
    ASSERT_TRUE(WIFEXITED(status)) << "the keeper did not end by itself";
    // 12: the starter was not killed; 14: the program ended without its marker; 15: no program
    // came to the keeper to be reaped.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(ProcessesTest, StartedProgramHoldsOnlyTheStandardStreams)
{
    // A file and a socket the caller holds, neither marked close-on-exec.
    const std::string held = _folder + "/held.txt";
    const int file = ::open(held.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);

    const int pid = Start("sleep", {"sleep", "30"});
    ::close(file);
    ::close(sockets[0]);
    ::close(sockets[1]);
    ASSERT_GT(pid, 0);
    // The program's loader opens its libraries for a moment after the exec: wait for that.
    std::vector<std::string> fds;
    WaitFor(
        [&]
        {
            fds = DescriptorsOf(pid);
            return fds.size() == 3;
        },
        5);
    ASSERT_EQ(fds.size(), 3u) << ::testing::PrintToString(fds);
    EXPECT_EQ(fds[0], "0 /dev/null");
    EXPECT_EQ(fds[1].substr(0, 2), "1 ");
    EXPECT_EQ(fds[2].substr(0, 2), "2 ");
}

TEST_F(ProcessesTest, FindAndStopProcessesByTheirExecutableName)
{
    std::string sleep = "/bin/sleep";
    if (!fs::exists(sleep))
        sleep = "/usr/bin/sleep";
    const std::string name = "dtn-sleeper-" + std::to_string(::getpid());
    const std::string copy = _folder + "/" + name;
    std::error_code error;
    ASSERT_TRUE(fs::copy_file(sleep, copy, error)) << error.message();
    fs::permissions(copy, fs::perms::owner_all, error);
    ASSERT_FALSE(error);

    // argv[0] differs from the file name: the file name counts.
    const int a = Start(copy, {"sleep", "30"});
    const int b = Start(copy, {"sleep", "30"});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    std::vector<unsigned> expected = {static_cast<unsigned>(a), static_cast<unsigned>(b)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FindProcessesByName(name), expected);
    // Exact and case-sensitive.
    EXPECT_TRUE(FindProcessesByName("dtn-sleeper").empty());
    EXPECT_TRUE(FindProcessesByName("DTN-SLEEPER-" + std::to_string(::getpid())).empty());
    const std::vector<unsigned> byArgv0 = FindProcessesByName("sleep");
    for (const unsigned pid : expected)
        EXPECT_EQ(std::count(byArgv0.begin(), byArgv0.end(), pid), 0) << pid;

    EXPECT_EQ(StopProcessesByName(name), 2);
    EXPECT_TRUE(WaitFor([&] { return !ProcessIsRunning(a) && !ProcessIsRunning(b); }));
    EXPECT_TRUE(FindProcessesByName(name).empty());
    EXPECT_EQ(StopProcessesByName(name), 0);
}

TEST_F(ProcessesTest, SearchGoesByTheUsersOwnExecutablesNotByShortNames)
{
    // A shell under a name of its own that renames itself: the short name the kernel keeps
    // (comm) is then another, the program file is still the one searched for.
    const std::string name = "dtn-renamed-shell-" + std::to_string(::getpid());
    const std::string copy = _folder + "/" + name;
    std::error_code error;
    ASSERT_TRUE(fs::copy_file("/bin/sh", copy, error)) << error.message();
    fs::permissions(copy, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                    error);
    fs::permissions(_folder, fs::perms::owner_all | fs::perms::others_exec, error);
    const std::string renamed = _folder + "/renamed";
    const int own = Start(copy, {"sh", "-c",
                                 "printf other > /proc/$$/comm && touch \"$0\"; "
                                 "while :; do sleep 0.1; done",
                                 renamed});
    ASSERT_GT(own, 0);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(renamed); }));
    EXPECT_EQ(ReadAll("/proc/" + std::to_string(own) + "/comm"), "other\n");

    std::vector<unsigned> expected = {static_cast<unsigned>(own)};
    int other = -1;
    if (::getuid() == 0)
    {
        // The same program run by another user is never found, nor stopped.
        other = Start("setpriv", {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                  copy, "-c", "while :; do sleep 0.1; done"});
        ASSERT_GT(other, 0);
        ASSERT_TRUE(WaitFor(
            [&]
            {
                struct stat info;
                return ::stat(("/proc/" + std::to_string(other)).c_str(), &info) == 0 &&
                       info.st_uid != 0 &&
                       fs::read_symlink("/proc/" + std::to_string(other) + "/exe", error) == copy;
            }));
    }
    EXPECT_EQ(FindProcessesByName(name), expected);
    EXPECT_TRUE(FindProcessesByName("other").empty());
    EXPECT_EQ(StopProcessesByName(name), 1);
    EXPECT_FALSE(ProcessIsRunning(own));
    if (other > 0)
        EXPECT_TRUE(ProcessIsRunning(other)) << "another user's process was stopped";
    else
        GTEST_SKIP() << "another user's process needs root to start";
}

TEST_F(ProcessesTest, StopEndsAProcessThatIgnoresTheRequestToEnd)
{
    std::string sleep = "/bin/sleep";
    if (!fs::exists(sleep))
        sleep = "/usr/bin/sleep";
    const std::string name = "dtn-stubborn-" + std::to_string(::getpid());
    const std::string copy = _folder + "/" + name;
    std::error_code error;
    ASSERT_TRUE(fs::copy_file(sleep, copy, error)) << error.message();
    fs::permissions(copy, fs::perms::owner_all, error);
    // An ignored SIGTERM stays ignored across exec.
    const int pid = Start("/bin/sh", {"sh", "-c", "trap '' TERM; exec \"$0\" 30", copy});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return FindProcessesByName(name).size() == 1; }));

    EXPECT_EQ(StopProcessesByName(name), 1);
    EXPECT_TRUE(FindProcessesByName(name).empty());
}

TEST_F(ProcessesTest, SearchAfterAStopSeesWhatStartedAndEndedSinceTheStop)
{
    std::string sleep = "/bin/sleep";
    if (!fs::exists(sleep))
        sleep = "/usr/bin/sleep";
    const std::string name = "dtn-client-" + std::to_string(::getpid());
    const std::string copy = _folder + "/" + name;
    std::error_code error;
    ASSERT_TRUE(fs::copy_file(sleep, copy, error)) << error.message();
    fs::permissions(copy, fs::perms::owner_all, error);
    const int before = Start(copy, {"sleep", "30"});
    const int ending = Start(copy, {"sleep", "30"});
    ASSERT_GT(before, 0);
    ASSERT_GT(ending, 0);
    ASSERT_TRUE(WaitFor([&] { return FindProcessesByName(name).size() == 2; }));

    // The search that follows a stop takes what the stop's pass read, and still sees the
    // processes that started and ended since.
    EXPECT_EQ(StopProcessesByName("dtn-no-such-tool-" + std::to_string(::getpid())), 0);
    const int after = Start(copy, {"sleep", "30"});
    ASSERT_GT(after, 0);
    ASSERT_TRUE(KillProcess(ending));
    ASSERT_TRUE(WaitFor([&] { return !ProcessIsRunning(ending); }));
    std::vector<unsigned> expected = {static_cast<unsigned>(before), static_cast<unsigned>(after)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FindProcessesByName(name), expected);

    // The stop of the client itself, then a search: nothing of the stopped ones is left.
    EXPECT_EQ(StopProcessesByName(name), 2);
    EXPECT_TRUE(FindProcessesByName(name).empty());
}

TEST_F(ProcessesTest, StartedProgramsAreReapedAndTheCallersOtherChildrenAreNot)
{
    std::vector<int> pids;
    for (int i = 0; i < 20; ++i)
        pids.push_back(Start("true", {"true"}));
    for (const int pid : pids)
        ASSERT_GT(pid, 0);
    EXPECT_TRUE(WaitFor(
        [&]
        {
            return std::none_of(pids.begin(), pids.end(),
                                [](int pid) { return fs::exists("/proc/" + std::to_string(pid)); });
        }));
    EXPECT_FALSE(ZombieChildLeft());

    // A child the caller made itself stays the caller's to wait for.
    const pid_t own = ::fork();
    ASSERT_GE(own, 0);
    if (own == 0)
        ::_exit(7);
    const int later = Start("true", {"true"});
    ASSERT_GT(later, 0);
    EXPECT_TRUE(WaitFor([&] { return !fs::exists("/proc/" + std::to_string(later)); }));
    int status = 0;
    ASSERT_EQ(::waitpid(own, &status, 0), own);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

TEST_F(ProcessesTest, ProcessIsRunningCountsAZombieAsEnded)
{
    EXPECT_TRUE(ProcessIsRunning(CurrentProcessId()));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    // Not reaped yet: the id still exists, as a zombie.
    EXPECT_TRUE(WaitFor([&] { return !ProcessIsRunning(child); }));
    EXPECT_EQ(::kill(child, 0), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(ProcessIsRunning(child));
    for (const int pid : {0, -1, INT_MAX})
        EXPECT_FALSE(ProcessIsRunning(pid)) << pid;
}

TEST(ProcessesDeathTest, KillProcessNeverSignalsAProcessGroup)
{
    // In a process group of its own, so a faulty kill of the group ends only this child.
    EXPECT_EXIT(
        {
            ::setpgid(0, 0);
            const bool signalled = KillProcess(0) || KillProcess(-::getpid());
            ::_exit(signalled ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ProcessesDeathTest, KillProcessOfTheCurrentProcessEndsItAtOnce)
{
    EXPECT_EXIT(KillProcess(CurrentProcessId()), ::testing::KilledBySignal(SIGKILL), "");
}

#else // Windows

using ::testing::ElementsAreArray;

class ProcessesTest : public dtntest::ToolStandInTest
{
};

// Every argument arrives as it was given, whatever the quoting rules make of it.
TEST_F(ProcessesTest, EveryArgumentArrivesUnchangedThroughTheCommandLine)
{
    const std::vector<std::string> args = {"Diagnostron.exe",
                                           "",
                                           " ",
                                           "two words",
                                           "say \"hi\"",
                                           "\"",
                                           "trailing\\",
                                           "C:\\with space\\",
                                           "back\\\\\"quote",
                                           "tab\there",
                                           "{\"cookies\":[{\"name\":\"SERVERID\"}]}",
                                           "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
                                           "plain"};
    const int processId = RunTool(args, "");
    ASSERT_GT(processId, 0);
    ASSERT_TRUE(Ended(processId));
    EXPECT_THAT(dtntest::ReadLines(argsFile), ElementsAreArray(args));
}

TEST_F(ProcessesTest, AProgramThatDoesNotExistIsNotStarted)
{
    EXPECT_EQ(dtn::os::StartProgram(temp.Path() + "/missing.exe", {"missing.exe"}), -1);
    EXPECT_EQ(dtn::os::StartProgram("dtn-no-such-program", {"dtn-no-such-program"}), -1);
}

TEST_F(ProcessesTest, AKilledProcessIsNoLongerRunning)
{
    const int processId = RunTool({"Diagnostron.exe"}, "sleep 300000");
    ASSERT_GT(processId, 0);
    ASSERT_TRUE(dtntest::WaitFor([&] { return dtn::os::ProcessIsRunning(processId); }, 10));
    EXPECT_TRUE(dtn::os::KillProcess(processId));
    EXPECT_FALSE(dtn::os::ProcessIsRunning(processId));
    EXPECT_FALSE(dtn::os::KillProcess(0));
}

#endif

} // namespace

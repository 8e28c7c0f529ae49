// Shared test fixtures: a host profile from TOML text, a fresh temp folder, an empty trace; and
// whole dtnhost sessions in a test's folder. The bodies are in TestSupport.cpp.
#pragma once

#include "OSBatch.h"
#include "OSEnvironment.h"
#include "OSFiles.h"
#include "OSProcesses.h"
#include "StandIn.h"
#include "Trace.h"

#include <gtest/gtest.h>
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#if defined(_WIN32)
// The POSIX environment calls the tests use, on the OS layer (the C runtime cannot hold an
// empty variable there).
inline int setenv(const char* name, const char* value, int overwrite)
{
    std::string existing;
    if (!overwrite && dtn::os::GetVariable(name, existing))
        return 0;
    return dtn::os::SetVariable(name, value) ? 0 : -1;
}
inline int unsetenv(const char* name)
{
    return dtn::os::UnsetVariable(name) ? 0 : -1;
}
#endif

namespace dtntest
{

// The path for std::filesystem: on Windows the "\\?\" form, which reaches entries deeper than
// MAX_PATH (the tests create those too).
std::filesystem::path FsPath(const std::string& path);

// Removes the tree whoever owns its entries: folders the owner cannot read or enter (left so
// by a test) are opened up first.
void RemoveTree(const std::string& text);

// A new folder, the prefix and 6 random letters or digits, in the base folder, owner-only, as
// mkdtemp makes one: a name is drawn until one is free (create_directory fails on an existing
// entry). "/" separators on every system: the path goes into TOML strings and command lines
// unescaped, and the OS layer takes it on Windows too. Empty when no folder could be made.
std::string MakeUniqueFolder(const std::filesystem::path& base, const std::string& prefix);

// The folder that holds every TempFolder of this test run, removed when the process that made
// it ends. Processes started by a test (death-test children re-run the test from its start, and
// may end by _Exit or a kill) inherit it through DTN_TEST_ROOT and make their folders inside
// it, so nothing they leave outlives the run. Anyone may pass through it (0711) but not list
// it, so that tests acting as another user reach their own folder.
class TestRoot
{
public:
    static const std::string& Path()
    {
        static TestRoot root;
        return root._path;
    }
    ~TestRoot();

private:
    TestRoot();
    std::string _path;
    bool _owned = false;
};

// A fresh folder for one test, removed with the object (and with the run's folder at the end).
class TempFolder
{
public:
    TempFolder();
    ~TempFolder() { RemoveTree(_path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return _path; }

private:
    std::string _path;
};

// The path is UTF-8 on both systems.
std::string ReadFile(const std::string& path);

std::vector<std::string> ReadLines(const std::string& path);

// Creates the folder and its missing parents owner-only, as the program makes its own: an
// existing folder that grants others anything is never used as a support folder.
void CreatePrivateFolders(const std::filesystem::path& folder);

void WriteFile(const std::string& path, const std::string& text);

// The lines of a trace file without their "YYYY-MM-DDThh:mm:ss.mmmZ tN " prefix, as
// TraceLines() gives them; a line without that prefix is kept whole.
std::vector<std::string> TraceFileLines(const std::string& path);

// The path in Windows form, as the library builds it: every "/" turned into "\\".
std::string WindowsForm(std::string path);

// Every entry below the folder: its relative path, and its content for a file read byte for
// byte ("<folder>" for a folder, "<link>" for a symbolic link, "<other>" for anything else).
// Listed directly: a name may hold a backslash.
std::map<std::string, std::string> Snapshot(const std::string& folder);

// Whether a process ended by the stand-in's kill: SIGKILL on POSIX; on Windows TerminateProcess
// with exit code 1, which a program's own failure may give too. `status` is a wait status on
// POSIX, an exit code on Windows, as GoogleTest hands a death test's predicate.
#if defined(_WIN32)
constexpr int kKillExitCode = 1;
#endif
bool EndedByTheKill(int status);

// The death-test predicate of a child that the stand-in's kill ended.
struct KilledByTheStandIn
{
    bool operator()(int status) const { return EndedByTheKill(status); }
};

// The text of a profile of tests/profiles/, "{source}" replaced by the source tree ("{temp}" is
// left for StandInTest::Use).
std::string TestProfile(const std::string& name);

#if !defined(_WIN32)
// The user nobody: a real second user of the machine, for the tests that run as root.
constexpr uid_t kNobody = 65534;

// Hands the folder and everything below it to nobody (a link itself, not what it leads to).
void GiveToNobody(const std::string& folder);

// Runs the statement as nobody in a death test's child, which exits with the statement's value
// (3 when it could not become nobody): the test expects `expected`.
void ExpectExitAsNobody(const std::function<int()>& statement, int expected);
#endif

// Restores an environment variable when the scope ends.
class EnvironmentGuard
{
public:
    explicit EnvironmentGuard(const char* name) : _name(name)
    {
        _had = dtn::os::GetVariable(name, _value);
    }
    ~EnvironmentGuard()
    {
        if (_had)
            dtn::os::SetVariable(_name, _value);
        else
            dtn::os::UnsetVariable(_name);
    }

private:
    std::string _name;
    std::string _value;
    bool _had = false;
};

// Polls until the condition holds; the timeout is only a safety net.
bool WaitFor(const std::function<bool()>& condition, int seconds = 60);

// Runs the command line through the system's shell (sh on POSIX, cmd.exe on Windows); its
// standard output, and its exit status (-1 when it did not exit).
std::string RunCommand(const std::string& command, int& oExitCode);
// The text as one word of a POSIX shell's command line: in single quotes, a quote in it closed,
// escaped and opened again.
std::string ShellQuoted(const std::string& text);

// The text with each "\n" turned into this OS's line end, as the stand-in writes text files.
std::string WithLineEnds(const std::string& text);

// Whether the command interpreter lists variables with `set PREFIX >> "FILE"`. Wine's cmd.exe
// takes the blank before ">" into the prefix and lists nothing, where Windows' strips it;
// tests of the listing's content are skipped there, the batch itself is still tested.
bool SetListsVariables();

// GoogleTest's regular expressions on Windows are its simple ones, without [], {} or |: a test
// whose checks need POSIX expressions is skipped there.
#if defined(_WIN32)
#define DTN_SKIP_WITHOUT_POSIX_REGEX()                                                             \
    GTEST_SKIP() << "GoogleTest on Windows has no POSIX regular expressions"
#else
#define DTN_SKIP_WITHOUT_POSIX_REGEX()
#endif

// A test that drives sh (pipelines, env, VAR=value before a command) is POSIX only.
#if defined(_WIN32)
#define DTN_SKIP_WITHOUT_SH() GTEST_SKIP() << "drives sh, which Windows does not have"
#else
#define DTN_SKIP_WITHOUT_SH()
#endif

#define DTN_SKIP_UNLESS_SET_LISTS()                                                                \
    if (!dtntest::SetListsVariables())                                                             \
    GTEST_SKIP() << "this command interpreter's `set PREFIX >> FILE` lists nothing"

// The trace lines as "[kind] text" (and " -> 0x..." for exits with a result).
// Runs the body in a process of its own, for what the library reads once per process: a
// death-test child, which re-runs this test alone, so that the test holds also when the whole
// program runs in one process. The test fails when a check failed there.
template <typename Body> void InOwnProcess(Body body)
{
    std::fflush(nullptr);
    EXPECT_EXIT(
        {
            body();
            std::fflush(nullptr);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

std::vector<std::string> TraceLines();

size_t CountTrace(const std::string& formattedLine);

// The fixture: Use(toml) loads a profile whose temp folder is the fixture's own.
class StandInTest : public ::testing::Test
{
protected:
    void SetUp() override { dtn::trace::Clear(); }
    void TearDown() override; // an empty profile again

    // Loads the profile text; "{temp}" stands for the fixture's temp folder.
    void Use(const std::string& toml);

    TempFolder temp;
};

#if defined(DTN_BIN_DIR)
// The fixture of whole sessions of the demo host, run as a real process: the example profile
// with its temp folder in the test's folder, and the mailslots, the default temp folder and the
// tool's settings from the environment kept inside the test (restored when it ends).
class HostSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("XDG_RUNTIME_DIR", temp.Path().c_str(), 1);
        setenv("TMPDIR", temp.Path().c_str(), 1);
        unsetenv("cPocDTNActivated");
        unsetenv("DIAGNOSTRON_SCRIPT");
        unsetenv("DIAGNOSTRON_ARGS_FILE");
    }

    // The session manifest a test leaves beside the tree passes its schema under the
    // independent validator (python3-jsonschema; not under Wine, which runs no Linux program).
    void TearDown() override
    {
#if !defined(_WIN32)
        const std::string manifest = Support() + "/DiagnostronSession.json";
        std::error_code error;
        if (!std::filesystem::is_regular_file(manifest, error))
            return;
        int exitCode = -1;
        const std::string faults = RunCommand(
            std::string(DTN_PYTHON) + " '" + DTN_SOURCE_DIR + "/tests/validate_documents.py' '" +
                DTN_SOURCE_DIR + "/tools/dtnhost' 'DiagnostronSession=" + manifest + "' 2>&1",
            exitCode);
        EXPECT_EQ(exitCode, 0) << faults;
#endif
    }

    std::string Support() const
    {
        return temp.Path() + "/support";
    }
    std::string ProfileFile() const
    {
        return temp.Path() + "/profile.toml";
    }
    std::string TraceFile() const
    {
        return temp.Path() + "/trace.txt";
    }

    // The default profile, its temp folder Support(), its user settings in `userSettings` when
    // given, plus the `extra` lines.
    void WriteProfile(const std::string& extra = "", const std::string& userSettings = "") const;

    // The command line of dtnhost on that profile, for RunCommand: the arguments (options, the
    // command, redirections) follow. TracedCommandLine writes the trace to TraceFile() too.
    std::string HostCommandLine(const std::string& arguments) const
    {
        return std::string(DTN_BIN_DIR) + "/dtnhost --profile '" + ProfileFile() + "' " + arguments;
    }
    std::string TracedCommandLine(const std::string& arguments) const
    {
        return HostCommandLine("--trace '" + TraceFile() + "' " + arguments);
    }

    // The host command line (HostCommandLine(), TracedCommandLine()) started in the background by
    // sh, reading nothing, its output to the file `output`: the host's own id (sh execs it), 0 when
    // it could not start. POSIX only.
    static int StartHost(const std::string& command, const std::string& output)
    {
        return dtn::os::StartProgram(
            "/bin/sh", {"sh", "-c", "exec " + command + " </dev/null >'" + output + "' 2>&1"});
    }

    // The parallel process's id from its report; 0 when it wrote none.
    int ToolProcessId() const;

    // The session manifest beside the output tree, parsed; null when it is not JSON.
    nlohmann::json Manifest() const;

    EnvironmentGuard tmpdir{"TMPDIR"};
    EnvironmentGuard runtime{"XDG_RUNTIME_DIR"};
    EnvironmentGuard activated{"cPocDTNActivated"};
    EnvironmentGuard script{"DIAGNOSTRON_SCRIPT"};
    EnvironmentGuard argsFile{"DIAGNOSTRON_ARGS_FILE"};
    TempFolder temp;
};
#endif

} // namespace dtntest

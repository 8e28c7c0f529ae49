// Shared test fixtures: a host profile from TOML text, a fresh temp folder, an empty trace; and
// whole dtnhost sessions in a test's folder.
#pragma once

#include "HostProfile.h"
#include "OSBatch.h"
#include "OSEnvironment.h"
#include "OSFiles.h"
#include "OSProcesses.h"
#include "StandIn.h"
#include "Trace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>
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
inline std::filesystem::path FsPath(const std::string& path)
{
#if defined(_WIN32)
    return L"\\\\?\\" + std::filesystem::u8path(path).make_preferred().wstring();
#else
    return path;
#endif
}

// Removes the tree whoever owns its entries: folders the owner cannot read or enter (left so
// by a test) are opened up first.
#if defined(_WIN32)
// Each entry of the tree removed once, deepest first. Not remove_all: a folder another handle
// holds open (the held support root) stays as a pending removal until that handle is closed,
// and remove_all of the MinGW library lists it again and again, for ever.
inline void RemoveOnce(const std::filesystem::path& path)
{
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error)))
        for (const auto& entry : std::filesystem::directory_iterator(path, error))
            RemoveOnce(entry.path());
    std::filesystem::remove(path, error);
}
#endif

inline void RemoveTree(const std::string& text)
{
    if (text.empty())
        return;
    const std::filesystem::path path = FsPath(text);
    std::error_code error;
#if defined(_WIN32)
    RemoveOnce(path);
    return;
#endif
    if (std::filesystem::remove_all(path, error) != static_cast<std::uintmax_t>(-1) && !error)
        return;
    const auto open = std::filesystem::perms::owner_all;
    std::filesystem::permissions(path, open, std::filesystem::perm_options::add, error);
    for (auto it = std::filesystem::recursive_directory_iterator(path, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    {
        std::error_code kindError;
        if (it->is_directory(kindError) && !it->is_symlink(kindError))
            std::filesystem::permissions(it->path(), open, std::filesystem::perm_options::add,
                                         kindError);
    }
    std::filesystem::remove_all(path, error);
}

// A new folder "dtn-test-N" in the base folder, owner-only, as mkdtemp makes one: a name is
// drawn until one is free (create_directory fails on an existing entry). "/" separators on
// every system: the path goes into TOML strings and command lines unescaped, and the OS layer
// takes it on Windows too. Empty when no folder could be made.
inline std::string MakeUniqueFolder(const std::filesystem::path& base)
{
    std::random_device seed;
    std::mt19937_64 random(seed() ^
                           static_cast<unsigned long long>(
                               std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::filesystem::path candidate =
            base / ("dtn-test-" + std::to_string(random() % 1000000000ULL));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error))
        {
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, error);
            return candidate.generic_u8string();
        }
    }
    return std::string();
}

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
    ~TestRoot()
    {
        if (_owned)
            RemoveTree(_path);
    }

private:
    TestRoot()
    {
        std::string inherited;
        std::error_code error;
        if (dtn::os::GetVariable("DTN_TEST_ROOT", inherited) &&
            std::filesystem::is_directory(std::filesystem::u8path(inherited), error))
        {
            _path = inherited;
            return;
        }
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error)
            base = "/tmp";
        _path = MakeUniqueFolder(base);
        if (_path.empty())
            return;
        _owned = true;
        std::filesystem::permissions(std::filesystem::u8path(_path),
                                     std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec,
                                     error);
        dtn::os::SetVariable("DTN_TEST_ROOT", _path);
    }
    std::string _path;
    bool _owned = false;
};

// A fresh folder for one test, removed with the object (and with the run's folder at the end).
class TempFolder
{
public:
    TempFolder()
    {
        const std::string& root = TestRoot::Path();
        _path = MakeUniqueFolder(root.empty() ? std::filesystem::path("/tmp")
                                              : std::filesystem::u8path(root));
    }
    ~TempFolder() { RemoveTree(_path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return _path; }

private:
    std::string _path;
};

// The path is UTF-8 on both systems.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream file(std::filesystem::u8path(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// Creates the folder and its missing parents owner-only, as the program makes its own: an
// existing folder that grants others anything is never used as a support folder.
inline void CreatePrivateFolders(const std::filesystem::path& folder)
{
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error))
        return;
    CreatePrivateFolders(folder.parent_path());
    if (std::filesystem::create_directory(folder, error))
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    CreatePrivateFolders(std::filesystem::u8path(path).parent_path());
    std::ofstream(std::filesystem::u8path(path), std::ios::binary) << text;
}

// The lines of a trace file without their "YYYY-MM-DDThh:mm:ss.mmmZ tN " prefix, as
// TraceLines() gives them; a line without that prefix is kept whole.
inline std::vector<std::string> TraceFileLines(const std::string& path)
{
    std::vector<std::string> lines = ReadLines(path);
    for (std::string& line : lines)
    {
        const size_t stamp = line.find("Z t");
        const size_t end = stamp == 23 ? line.find(' ', stamp + 3) : std::string::npos;
        if (end != std::string::npos)
            line.erase(0, end + 1);
    }
    return lines;
}

// The path in Windows form, as the library builds it: every "/" turned into "\\".
inline std::string WindowsForm(std::string path)
{
    for (char& c : path)
        c = c == '/' ? '\\' : c;
    return path;
}

// Every entry below the folder: its relative path, and its content for a file read byte for
// byte ("<folder>" for a folder, "<link>" for a symbolic link, "<other>" for anything else).
// Listed directly: a name may hold a backslash.
inline std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    std::map<std::string, std::string> entries;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    {
        const std::string relative = it->path().lexically_relative(folder).string();
        std::error_code kindError;
        if (it->is_symlink(kindError))
            entries[relative] = "<link>";
        else if (it->is_directory(kindError))
            entries[relative] = "<folder>";
        else if (it->is_regular_file(kindError))
            entries[relative] = ReadFile(it->path().string());
        else
            entries[relative] = "<other>";
    }
    return entries;
}

// Whether a process ended by the stand-in's kill: SIGKILL on POSIX; on Windows TerminateProcess
// with exit code 1, which a program's own failure may give too. `status` is a wait status on
// POSIX, an exit code on Windows, as GoogleTest hands a death test's predicate.
#if defined(_WIN32)
constexpr int kKillExitCode = 1;
#endif
inline bool EndedByTheKill(int status)
{
#if defined(_WIN32)
    return status == kKillExitCode;
#else
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
#endif
}

// The death-test predicate of a child that the stand-in's kill ended.
struct KilledByTheStandIn
{
    bool operator()(int status) const { return EndedByTheKill(status); }
};

// The text of a profile of tests/profiles/, "{source}" replaced by the source tree ("{temp}" is
// left for StandInTest::Use).
inline std::string TestProfile(const std::string& name)
{
    std::string text = ReadFile(std::string(DTN_SOURCE_DIR) + "/tests/profiles/" + name);
    for (size_t at = text.find("{source}"); at != std::string::npos; at = text.find("{source}"))
        text.replace(at, 8, DTN_SOURCE_DIR);
    return text;
}

#if !defined(_WIN32)
// The user nobody: a real second user of the machine, for the tests that run as root.
constexpr uid_t kNobody = 65534;

// Hands the folder and everything below it to nobody (a link itself, not what it leads to).
inline void GiveToNobody(const std::string& folder)
{
    ASSERT_EQ(::lchown(folder.c_str(), kNobody, kNobody), 0) << folder;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
}

// Runs the statement as nobody in a death test's child, which exits with the statement's value
// (3 when it could not become nobody): the test expects `expected`.
inline void ExpectExitAsNobody(const std::function<int()>& statement, int expected)
{
    EXPECT_EXIT(
        {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                std::_Exit(3);
            std::_Exit(statement());
        },
        ::testing::ExitedWithCode(expected), "");
}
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
inline bool WaitFor(const std::function<bool()>& condition, int seconds = 60)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs the command line through the system's shell (sh on POSIX, cmd.exe on Windows); its
// standard output, and its exit status (-1 when it did not exit).
inline std::string RunCommand(const std::string& command, int& oExitCode)
{
    std::string output;
    oExitCode = -1;
#if defined(_WIN32)
    // The tests write sh command lines: their quotes, null device and program path are turned
    // into cmd.exe's, which takes the whole line in quotes and removes only the outer ones.
    std::string line = command;
    for (char& c : line)
        c = c == '\'' ? '"' : c;
    for (size_t at = line.find("/dev/null"); at != std::string::npos; at = line.find("/dev/null"))
        line.replace(at, 9, "NUL");
    const size_t programEnd = line.find(' ', line[0] == '"' ? line.find('"', 1) : 0);
    for (size_t i = 0; i < programEnd && i < line.size(); ++i)
        line[i] = line[i] == '/' ? '\\' : line[i];
    FILE* pipe = _popen(("\"" + line + "\"").c_str(), "rb");
#else
    FILE* pipe = popen(command.c_str(), "r");
#endif
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
#if defined(_WIN32)
    oExitCode = _pclose(pipe);
    // The programs' text output ends its lines with "\r\n" there.
    for (size_t at = output.find("\r\n"); at != std::string::npos; at = output.find("\r\n", at))
        output.erase(at, 1);
#else
    const int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status))
        oExitCode = WEXITSTATUS(status);
#endif
    return output;
}

// The text with each "\n" turned into this OS's line end, as the stand-in writes text files.
inline std::string WithLineEnds(const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        if (c == '\n')
            out += dtn::os::LineEnd();
        else
            out += c;
    }
    return out;
}

// Whether the command interpreter lists variables with `set PREFIX >> "FILE"`. Wine's cmd.exe
// takes the blank before ">" into the prefix and lists nothing, where Windows' strips it;
// tests of the listing's content are skipped there, the batch itself is still tested.
inline bool SetListsVariables()
{
    static const bool lists = []
    {
        TempFolder folder;
        const std::string batch = folder.Path() + "/probe.bat";
        const std::string listing = folder.Path() + "/listing.txt";
        WriteFile(batch, "@echo off\r\nset DTNPROBE_SETLISTS >> \"" + dtn::os::NativePath(listing) +
                             "\" 2>&1\r\n");
        dtn::os::SetVariable("DTNPROBE_SETLISTS", "1");
        int exitCode = 0;
        const bool ran = dtn::os::RunBatch(batch, true, exitCode);
        dtn::os::UnsetVariable("DTNPROBE_SETLISTS");
        return ran && ReadFile(listing).find("DTNPROBE_SETLISTS=1") != std::string::npos;
    }();
    return lists;
}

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

inline std::vector<std::string> TraceLines()
{
    std::vector<std::string> lines;
    for (const dtn::trace::Line& line : dtn::trace::Lines())
        lines.push_back(line.Format());
    return lines;
}

inline size_t CountTrace(const std::string& formattedLine)
{
    size_t count = 0;
    for (const std::string& line : TraceLines())
        count += line == formattedLine ? 1 : 0;
    return count;
}

// The fixture: Use(toml) loads a profile whose temp folder is the fixture's own.
class StandInTest : public ::testing::Test
{
protected:
    void SetUp() override { dtn::trace::Clear(); }
    void TearDown() override { dtn::standin::SetProfile(dtn::HostProfile()); }

    // Loads the profile text; "{temp}" stands for the fixture's temp folder.
    void Use(const std::string& toml)
    {
        std::string text = toml;
        for (size_t at = text.find("{temp}"); at != std::string::npos; at = text.find("{temp}"))
            text.replace(at, 6, temp.Path());
        dtn::HostProfile profile;
        std::string error;
        ASSERT_TRUE(dtn::LoadHostProfileText(text, "test.toml", temp.Path(), profile, error))
            << error;
        dtn::standin::SetProfile(profile);
        dtn::trace::Clear();
    }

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

    std::string Support() const { return temp.Path() + "/support"; }
    std::string ProfileFile() const { return temp.Path() + "/profile.toml"; }
    std::string TraceFile() const { return temp.Path() + "/trace.txt"; }

    // The default profile, its temp folder Support(), its user settings in `userSettings` when
    // given, plus the `extra` lines.
    void WriteProfile(const std::string& extra = "", const std::string& userSettings = "") const
    {
        std::string text = ReadFile(std::string(DTN_SOURCE_DIR) + "/examples/default.toml");
        text.replace(text.find("[support]\n"), 10,
                     "[support]\ntemp_folder = \"" + Support() + "\"\n");
        const std::string examples = std::string(DTN_SOURCE_DIR) + "/examples";
        text = std::regex_replace(text, std::regex("\"client/"), "\"" + examples + "/client/");
        if (!userSettings.empty())
            text = std::regex_replace(text, std::regex("\"\\{profile\\}/client/settings/user\""),
                                      "\"" + userSettings + "\"");
        text = std::regex_replace(text, std::regex("\\{profile\\}"), examples);
        WriteFile(ProfileFile(), text + "\n" + extra);
    }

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
    int ToolProcessId() const
    {
        for (const std::string& line : ReadLines(Support() + "/DiagnostronReport.txt"))
            if (line.rfind("pid ", 0) == 0)
                return std::atoi(line.c_str() + 4);
        return 0;
    }

    // The session manifest beside the output tree, parsed; null when it is not JSON.
    nlohmann::json Manifest() const
    {
        return nlohmann::json::parse(ReadFile(Support() + "/DiagnostronSession.json"), nullptr,
                                     false);
    }

    EnvironmentGuard tmpdir{"TMPDIR"};
    EnvironmentGuard runtime{"XDG_RUNTIME_DIR"};
    EnvironmentGuard activated{"cPocDTNActivated"};
    EnvironmentGuard script{"DIAGNOSTRON_SCRIPT"};
    EnvironmentGuard argsFile{"DIAGNOSTRON_ARGS_FILE"};
    TempFolder temp;
};
#endif

} // namespace dtntest

// Session control: the local-save and exit commands, the kill of the client's own process and
// the relaunch batch. A successful close ends the calling process, so those cases run in child
// processes that the tests start themselves: the demo host, a forked child or a death test.
#include "ZALDTNRichClientSessionServices.h"

#include "HostProfile.h"
#include "OSBatch.h"
#include "OSMailslots.h"
#include "OSProcesses.h"
#include "StandInCommands.h"
#include "TestSupport.h"
#include "VEMApplicationFrame.h"
#include "ZALDTNCommonBasicServices.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <thread>
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace
{

using dtntest::WaitFor;

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const char* const kRelaunch = "ZALDTNRichClientSessionServices::RelaunchSession";
const char* const kClose = "ZALDTNRichClientSessionServices::CloseATLANTIXSession";
const char* const kExit = "ZALDTNRichClientSessionServices::LaunchExit";
const char* const kSave = "ZALDTNRichClientSessionServices::LaunchLocalSave";
const char* const kFileExitLine = "FileExit: the client is closing its windows";

std::string In(const char* service)
{
    return std::string("[in] ") + service;
}

std::string Out(const char* service, HRESULT result)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
    return std::string("[out] ") + service + " -> " + code;
}

bool Exists(const std::string& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

// Waits for a file whose writer ends it with a line end, and gives its text.
std::string WaitForText(const std::string& path)
{
    std::string text;
    WaitFor(
        [&]
        {
            text = dtntest::ReadFile(path);
            return !text.empty() && text.back() == '\n';
        });
    return text;
}

// How a child process ended.
struct Ending
{
    bool killed = false; // by SIGKILL; on Windows, terminated with the stand-in's kill code
    int signal = 0;
    int exitCode = -1;
};

using dtntest::KilledByTheStandIn;
#if defined(_WIN32)
// The kill's exit code may also be a program's own failure: the tests also check what a
// process that lived on would have printed.
using dtntest::kKillExitCode;
#else
Ending EndingOf(int status)
{
    Ending ending;
    if (WIFSIGNALED(status))
    {
        ending.signal = WTERMSIG(status);
        ending.killed = dtntest::EndedByTheKill(status);
    }
    else if (WIFEXITED(status))
    {
        ending.exitCode = WEXITSTATUS(status);
    }
    return ending;
}
#endif

// Batch lines that run the same under cmd.exe and the stand-in's POSIX interpreter.
// Writes the word and a line end into the file.
std::string EchoLine(const std::string& word, const std::string& file)
{
    return "echo " + word + "> \"" + dtn::os::NativePath(file) + "\"";
}

// The text EchoLine writes: cmd.exe ends the line with CRLF, echo(1) with LF.
std::string EchoText(const std::string& word)
{
#if defined(_WIN32)
    return word + "\r\n";
#else
    return word + "\n";
#endif
}

// Lines that wait (at most about 30 s) until the file `go` exists, then write the word into
// the file as EchoLine does; nothing when `go` never came.
std::vector<std::string> WaitThenEchoLines(const std::string& go, const std::string& word,
                                           const std::string& file)
{
#if defined(_WIN32)
    return {"set /a dtnwait=0",
            ":wait",
            "if exist \"" + dtn::os::NativePath(go) + "\" goto go",
            "set /a dtnwait+=1",
            "if %dtnwait% geq 3000 exit /b 1",
            "ping -n 1 -w 10 127.0.0.1 > nul",
            "goto wait",
            ":go",
            EchoLine(word, file)};
#else
    return {"/bin/sh -c \"i=0; while [ ! -e '" + go + "' ] && [ $i -lt 600 ]; do sleep 0.05; " +
            "i=$((i+1)); done; [ -e '" + go + "' ] && echo " + word + " > '" + file + "'\""};
#endif
}

// The folder a death test's statement works in. On Windows the child runs the test again from
// its start, with a fixture and a temp folder of its own: it takes the parent's folder, named
// in the environment by the parent's run of the same line.
const char* const kParentFolder = "DTN_TEST_PARENT_FOLDER";

std::string ParentsFolder(const std::string& own)
{
    std::string folder;
    if (!dtn::os::GetVariable(kParentFolder, folder))
    {
        dtn::os::SetVariable(kParentFolder, own);
        folder = own;
    }
    return folder;
}

// The fixture: the host's two commands registered, each recording that it ran.
class SessionControlTest : public dtntest::StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        support = temp.Path() + "/support";
        ASSERT_TRUE(
            dtn::standin::RegisterHostCommand("FileExit", [this] { ran.push_back("exit"); }));
        ASSERT_TRUE(dtn::standin::RegisterHostCommand("VEMBusTempoSave",
                                                      [this] { ran.push_back("save"); }));
    }

    void TearDown() override
    {
        dtn::standin::UnregisterHostCommand("FileExit");
        dtn::standin::UnregisterHostCommand("VEMBusTempoSave");
        StandInTest::TearDown();
    }

    // A profile whose support temp folder is `support`; "{temp}" is the fixture's folder.
    static std::string Profile(const std::string& configuration, const std::string& rest = "")
    {
        return "[support]\ntemp_folder = \"{temp}/support\"\n[configuration]\n" + configuration +
               rest;
    }

    // A batch in the support folder: the lines, each ended by CRLF as Windows writes them.
    void WriteBatch(const std::string& name, const std::vector<std::string>& lines)
    {
        std::string text = "@echo off\r\n";
        for (const std::string& line : lines)
            text += line + "\r\n";
        dtntest::WriteFile(support + "/" + name, text);
    }

    // Runs build/bin/dtnhost with the profile text and the command, standard output to a file,
    // the trace to another; waits for it to end.
    Ending RunHost(const std::string& profileText, const char* command)
    {
        std::string text = profileText;
        for (size_t at = text.find("{temp}"); at != std::string::npos; at = text.find("{temp}"))
            text.replace(at, 6, temp.Path());
        const std::string profile = temp.Path() + "/host.toml";
        dtntest::WriteFile(profile, text);
        hostOut = temp.Path() + "/host-out.txt";
        hostTrace = temp.Path() + "/host-trace.txt";

#if defined(_WIN32)
        const std::string program = std::string(DTN_BIN_DIR) + "/dtnhost.exe";
        // The paths hold neither quotes nor a trailing backslash: quotes around each suffice.
        std::wstring commandLine;
        for (const std::string& arg : {program, std::string("--profile"), profile,
                                       std::string("--trace"), hostTrace, std::string(command)})
            commandLine += L"\"" + std::filesystem::u8path(arg).wstring() + L"\" ";
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE out = ::CreateFileW(std::filesystem::u8path(hostOut).wstring().c_str(),
                                   GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(out, INVALID_HANDLE_VALUE) << hostOut;
        if (out == INVALID_HANDLE_VALUE)
            return Ending();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION started{};
        const BOOL ok = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                         nullptr, nullptr, &startup, &started);
        ::CloseHandle(out);
        EXPECT_TRUE(ok) << program;
        if (!ok)
            return Ending();
        ::CloseHandle(started.hThread);
        DWORD exitCode = 0;
        const bool ended = ::WaitForSingleObject(started.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                           ::GetExitCodeProcess(started.hProcess, &exitCode);
        ::CloseHandle(started.hProcess);
        Ending ending;
        if (ended)
        {
            ending.exitCode = static_cast<int>(exitCode);
            ending.killed = ending.exitCode == kKillExitCode;
        }
        return ending;
#else
        const std::string program = std::string(DTN_BIN_DIR) + "/dtnhost";
        std::vector<std::string> args = {program,   "--profile", profile,
                                         "--trace", hostTrace,   command};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, hostOut.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        const int spawned =
            posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0) << program;
        if (spawned != 0)
            return Ending();
        int status = 0;
        while (waitpid(pid, &status, 0) < 0)
            if (errno != EINTR)
                return Ending();
        return EndingOf(status);
#endif
    }

#if !defined(_WIN32)
    // Runs the statement in a forked child, which exits with 0 if the statement returns.
    static Ending RunInChild(const std::function<void()>& statement)
    {
        const pid_t child = fork();
        if (child < 0)
            return Ending();
        if (child == 0)
        {
            statement();
            _exit(0);
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0)
            if (errno != EINTR)
                return Ending();
        return EndingOf(status);
    }
#endif

    std::string support;
    std::vector<std::string> ran; // the commands that ran, in order
    std::string hostOut, hostTrace;
};

// ---- the command registry of the stand-in

struct RegistryCase
{
    const char* commands; // the [commands] table's content, null for no table
    bool exitFound;
    bool exitStarts;
};

TEST_F(SessionControlTest, TheRegistryShowsTheHostsCommandsThatTheProfileListsAndStarts)
{
    const RegistryCase cases[] = {
        {nullptr, true, true},
        {"registered = [\"FileExit\"]\n", true, true},
        {"registered = [\"VEMBusTempoSave\"]\n", false, false},
        {"registered = []\n", false, false},
        {"not_starting = [\"FileExit\"]\n", true, false},
        {"registered = [\"FileExit\"]\nnot_starting = [\"VEMBusTempoSave\"]\n", true, true},
    };
    for (const RegistryCase& c : cases)
    {
        Use(c.commands ? std::string("[commands]\n") + c.commands : std::string());
        ran.clear();
        VEMCommandHeader* header = VEMCommandHeader::GetHeaderFromList("FileExit", 1);
        EXPECT_EQ(header != nullptr, c.exitFound) << (c.commands ? c.commands : "no table");
        if (header == nullptr)
            continue;
        EXPECT_TRUE(header->GetName() == "FileExit");
        EXPECT_EQ(header->LaunchCommand() != nullptr, c.exitStarts);
        // A command that does not start does not run.
        EXPECT_EQ(ran,
                  c.exitStarts ? std::vector<std::string>{"exit"} : std::vector<std::string>{});
    }
}

TEST_F(SessionControlTest, TheRegistryHasOnlyWhatTheHostRegistered)
{
    // Listed in the profile but never registered by the host: there is no such command.
    Use("[commands]\nregistered = [\"FileExit\", \"FileOpen\"]\n");
    EXPECT_EQ(VEMCommandHeader::GetHeaderFromList("FileOpen", 1), nullptr);

    // A header handed out before the host removed its command stays valid but no longer starts.
    VEMCommandHeader* header = VEMCommandHeader::GetHeaderFromList("FileExit", 1);
    ASSERT_NE(header, nullptr);
    dtn::standin::UnregisterHostCommand("FileExit");
    EXPECT_EQ(VEMCommandHeader::GetHeaderFromList("FileExit", 1), nullptr);
    EXPECT_EQ(header->LaunchCommand(), nullptr);
    EXPECT_THAT(ran, IsEmpty());

    // An action that fails has not started its command; nothing escapes the registry.
    ASSERT_TRUE(dtn::standin::RegisterHostCommand(
        "FileExit", [] { throw std::runtime_error("the frame is gone"); }));
    header = VEMCommandHeader::GetHeaderFromList("FileExit", 1);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->LaunchCommand(), nullptr);
    EXPECT_FALSE(dtn::standin::RegisterHostCommand("", [] {}));
    EXPECT_FALSE(dtn::standin::RegisterHostCommand("FileNew", nullptr));
    EXPECT_EQ(dtn::standin::HostCommands(),
              (std::vector<std::string>{"FileExit", "VEMBusTempoSave"}));
}

TEST_F(SessionControlTest, ForcedFailuresHideOrStopTheCommand)
{
    Use("");
    dtn::standin::ForceResult("LaunchCommand", E_FAIL);
    VEMCommandHeader* header = VEMCommandHeader::GetHeaderFromList("FileExit", 1);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->LaunchCommand(), nullptr);
    EXPECT_THAT(ran, IsEmpty());
    dtn::standin::ForceResult("GetHeaderFromList", E_FAIL);
    EXPECT_EQ(VEMCommandHeader::GetHeaderFromList("FileExit", 1), nullptr);
}

// ---- KillProcessFromID

TEST(SessionControlKill, KillProcessFromIDEndsAChildAtOnceAndFailsForNoProcess)
{
#if defined(_WIN32)
    // A command interpreter that only a kill ends: it loops until its marker file appears.
    dtntest::TempFolder folder;
    const std::string batch = folder.Path() + "/loop.bat";
    const std::string never = dtn::os::NativePath(folder.Path() + "/never");
    dtntest::WriteFile(batch, "@echo off\r\n:loop\r\nif not exist \"" + never +
                                  "\" goto loop\r\necho polite> \"" + never + ".end\"\r\n");
    std::string interpreter = "cmd.exe";
    dtn::os::GetVariable("ComSpec", interpreter);
    const int child =
        dtn::os::StartProgram(interpreter, {"cmd.exe", "/d", "/c", dtn::os::NativePath(batch)});
    ASSERT_GT(child, 0);
    ASSERT_TRUE(dtn::os::ProcessIsRunning(child));
    const HRESULT killed = ZALDTNCommonBasicServices::KillProcessFromID(child);
    EXPECT_EQ(killed, S_OK);
    if (FAILED(killed))
        dtn::os::KillProcess(child);
    EXPECT_FALSE(dtn::os::ProcessIsRunning(child));
#else
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Would end with code 0 on a polite request; only a kill ends it otherwise.
        signal(SIGTERM, [](int) { _exit(0); });
        for (;;)
            pause();
    }
    const HRESULT killed = ZALDTNCommonBasicServices::KillProcessFromID(child);
    EXPECT_EQ(killed, S_OK);
    if (FAILED(killed))
        kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(EndingOf(status).killed);
#endif

    // Beyond any process id the system hands out.
    EXPECT_TRUE(FAILED(ZALDTNCommonBasicServices::KillProcessFromID(INT_MAX)));
}

// ---- CloseATLANTIXSession

TEST_F(SessionControlTest, DtnhostCloseIsKilledAfterTheExitCommandRan)
{
    const Ending ending = RunHost(Profile(""), "close");
    EXPECT_TRUE(ending.killed) << "signal " << ending.signal << ", exit code " << ending.exitCode;
    const std::vector<std::string> out = dtntest::ReadLines(hostOut);
    ASSERT_EQ(out.size(), 2u) << dtntest::ReadFile(hostOut);
    EXPECT_THAT(out[0], HasSubstr("CloseATLANTIXSession"));
    EXPECT_EQ(out[1], kFileExitLine);
    // The kill came inside the service: no exit trace of the close, no result printed.
    EXPECT_THAT(dtntest::TraceFileLines(hostTrace),
                ElementsAre(In(kClose), In(kExit), Out(kExit, S_OK)));
}

// Without the fixture: the death test's child runs the test again and is killed before any
// clean-up, so it must not make a temp folder. The default profile lists every host command.
TEST(SessionControlDeathTest, CloseInProcessIsKilledByItsOwnKill)
{
    dtn::standin::SetProfile(dtn::HostProfile());
    EXPECT_EXIT(
        {
            dtn::standin::RegisterHostCommand("FileExit",
                                              [] { std::fprintf(stderr, "exit command ran\n"); });
            ZALDTNRichClientSessionServices::CloseATLANTIXSession();
            std::fprintf(stderr, "still running\n");
            _exit(0);
        },
        KilledByTheStandIn(), "exit command ran");
}

TEST_F(SessionControlTest, DtnhostCloseWithoutAnExitCommandLivesOn)
{
    for (const char* commands :
         {"registered = [\"VEMBusTempoSave\"]\n", "not_starting = [\"FileExit\"]\n"})
    {
        const Ending ending = RunHost(Profile("", std::string("[commands]\n") + commands), "close");
#if !defined(_WIN32)
        // On Windows the kill's exit code is the failure's: the printed result shows the host
        // lived on.
        EXPECT_FALSE(ending.killed) << commands;
#endif
        EXPECT_EQ(ending.exitCode, 1) << commands;
        std::string out = dtntest::ReadFile(hostOut);
        // The host's standard output is in text mode: CRLF on Windows.
        out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
        EXPECT_THAT(out, HasSubstr("CloseATLANTIXSession -> 0x80004005\n")) << commands;
        EXPECT_THAT(out, Not(HasSubstr("FileExit:"))) << commands;
    }
}

TEST_F(SessionControlTest, CloseWithoutAnExitCommandFailsAndKillsNothing)
{
    const char* const cases[] = {
        "[commands]\nregistered = [\"VEMBusTempoSave\"]\n",
        "[commands]\nnot_starting = [\"FileExit\"]\n",
        "", // the host has no exit command at all
    };
    for (const char* commands : cases)
    {
        Use(Profile("", commands));
        if (*commands == '\0')
            dtn::standin::UnregisterHostCommand("FileExit");
        EXPECT_EQ(ZALDTNRichClientSessionServices::CloseATLANTIXSession(), E_FAIL) << commands;
        EXPECT_THAT(ran, IsEmpty());
        EXPECT_THAT(dtntest::TraceLines(),
                    ElementsAre(In(kClose), In(kExit), Out(kExit, E_FAIL), Out(kClose, E_FAIL)));
    }
}

// ---- RelaunchSession, with the exit command not starting so that the caller lives on

const char* const kExitDoesNotStart = "[commands]\nnot_starting = [\"FileExit\"]\n";

struct SaveCase
{
    const char* commands;
    bool saved;
};

TEST_F(SessionControlTest, LocalSaveWorksIsTracedOnlyWhenTheSaveStarted)
{
    const SaveCase cases[] = {
        {"[commands]\nnot_starting = [\"FileExit\"]\n", true},
        {"[commands]\nregistered = [\"FileExit\"]\nnot_starting = [\"FileExit\"]\n", false},
        {"[commands]\nnot_starting = [\"FileExit\", \"VEMBusTempoSave\"]\n", false},
    };
    for (const SaveCase& c : cases)
    {
        Use(Profile("environment_name = \"Site_Env\"\n", c.commands));
        ran.clear();
        // A failed save stops nothing: the close is still attempted, the result is the name's.
        EXPECT_EQ(ZALDTNRichClientSessionServices::RelaunchSession(), S_OK) << c.commands;
        EXPECT_EQ(ran, c.saved ? std::vector<std::string>{"save"} : std::vector<std::string>{});
        std::vector<std::string> expected = {In(kRelaunch), In(kSave)};
        if (c.saved)
            expected.push_back("[info]    LocalSave works");
        for (const std::string& line :
             {Out(kSave, c.saved ? S_OK : E_FAIL), In(kClose), In(kExit), Out(kExit, E_FAIL),
              Out(kClose, E_FAIL), Out(kRelaunch, S_OK)})
            expected.push_back(line);
        EXPECT_EQ(dtntest::TraceLines(), expected) << c.commands;
    }
}

struct BatchNameCase
{
    const char* environment;
    const char* batchName; // the name in the batch file's name
};

TEST_F(SessionControlTest, RelaunchStartsTheBatchNamedForTheEnvironment)
{
    const BatchNameCase cases[] = {
        {"HarboDefaultEnvironment", "DiagnostronEnv"},
        {"Site_Env", "Site_Env"},
        // Only the exact name is replaced.
        {"harbodefaultenvironment", "harbodefaultenvironment"},
        {"HarboDefaultEnvironment_V2", "HarboDefaultEnvironment_V2"},
    };
    // A batch for every name the library might choose, each leaving its own marker.
    const std::vector<std::string> names = {"DiagnostronEnv",
                                            "Site_Env",
                                            "HarboDefaultEnvironment",
                                            "harbodefaultenvironment",
                                            "HarboDefaultEnvironment_V2",
                                            "DiagnostronEnv_V2"};
    for (const BatchNameCase& c : cases)
    {
        std::error_code error;
        fs::remove_all(support, error);
        for (const std::string& name : names)
            WriteBatch("LaunchTroubleshootingSession_" + name + ".bat",
                       {EchoLine(name, support + "/ran-" + name)});
        Use(Profile(std::string("environment_name = \"") + c.environment + "\"\n",
                    kExitDoesNotStart));
        EXPECT_EQ(ZALDTNRichClientSessionServices::RelaunchSession(), S_OK) << c.environment;
        // Only one batch is started: the one whose marker appears.
        EXPECT_EQ(WaitForText(support + "/ran-" + c.batchName), EchoText(c.batchName))
            << c.environment;
    }
}

TEST_F(SessionControlTest, RelaunchWithoutTheEnvironmentNameReturnsItsFailure)
{
    const std::pair<const char*, HRESULT> cases[] = {
        {"", E_FAIL}, // no environment name configured
        {"environment_name = \"Site_Env\"\n[results]\nGetEnvironmentFileName = 0x80070002\n",
         static_cast<HRESULT>(0x80070002u)},
    };
    for (const auto& [configuration, failure] : cases)
    {
        Use(Profile(configuration, std::string(kExitDoesNotStart)));
        ran.clear();
        EXPECT_EQ(ZALDTNRichClientSessionServices::RelaunchSession(), failure) << configuration;
        // The save ran, the close was attempted.
        EXPECT_EQ(ran, std::vector<std::string>{"save"});
        EXPECT_THAT(dtntest::TraceLines(),
                    ElementsAre(In(kRelaunch), In(kSave), "[info]    LocalSave works",
                                Out(kSave, S_OK), In(kClose), In(kExit), Out(kExit, E_FAIL),
                                Out(kClose, E_FAIL), Out(kRelaunch, failure)));
    }
}

TEST_F(SessionControlTest, RelaunchWithoutTheTempFolderDoesNothing)
{
    for (const HRESULT failure : {E_UNEXPECTED, static_cast<HRESULT>(0x80070005u)})
    {
        Use(Profile("environment_name = \"Site_Env\"\n", kExitDoesNotStart));
        dtn::standin::ForceResult("GetTempFolderPath", failure);
        ran.clear();
        EXPECT_EQ(ZALDTNRichClientSessionServices::RelaunchSession(), failure);
        EXPECT_THAT(ran, IsEmpty());
        // Nothing after the failed temp folder but the exit, which carries its code.
        EXPECT_THAT(dtntest::TraceLines(), ElementsAre(In(kRelaunch), Out(kRelaunch, failure)));
    }
}

TEST_F(SessionControlTest, RelaunchWithATempFolderThatSucceedsEmptyDoesNothing)
{
    // An empty path would name a batch at the root of the disk.
    Use(Profile("environment_name = \"Site_Env\"\n", kExitDoesNotStart));
    dtn::HostProfile profile = dtn::standin::Profile();
    profile.support.temp_folder_unknown = true;
    dtn::standin::SetProfile(profile);
    ran.clear();
    EXPECT_EQ(ZALDTNRichClientSessionServices::RelaunchSession(), E_FAIL);
    EXPECT_THAT(ran, IsEmpty());
    EXPECT_THAT(dtntest::TraceLines(),
                ElementsAre(In(kRelaunch),
                            "[error] " + std::string(kRelaunch) +
                                " >>> The temp folder is unknown: no relaunch",
                            Out(kRelaunch, E_FAIL)));
}

// ---- RelaunchSession to its end: the caller is killed

TEST_F(SessionControlTest, RelaunchSavesThenStartsTheBatchThenExits)
{
    dtntest::EnvironmentGuard parent(kParentFolder);
    const std::string folder = ParentsFolder(support);
    Use("[support]\ntemp_folder = \"" + folder +
        "\"\n[configuration]\nenvironment_name = \"HarboDefaultEnvironment\"\n");
    const std::string batch = folder + "/LaunchTroubleshootingSession_DiagnostronEnv.bat";
    const std::string order = folder + "/order.txt";
#if defined(_WIN32)
    // cmd.exe reads the batch file while it runs, so a file replaced after the start changes
    // what runs: the batch is left as it is, and the exit command records the interpreters
    // running, which must include the one the relaunch started after the save. The batch waits
    // for the test, so it still runs when the exit command looks.
    const std::string go = folder + "/go";
    const std::string before = folder + "/interpreters-before";
    const std::string atExit = folder + "/interpreters-at-exit";
    auto writeInterpreters = [](const std::string& file)
    {
        std::string text;
        for (const unsigned pid : dtn::os::FindProcessesByName("cmd.exe"))
            text += std::to_string(pid) + "\n";
        dtntest::WriteFile(file + ".part", text + "end\n");
        std::error_code error;
        fs::rename(dtntest::FsPath(file + ".part"), dtntest::FsPath(file), error);
    };
    EXPECT_EXIT(
        {
            dtn::standin::RegisterHostCommand("VEMBusTempoSave",
                                              [&]
                                              {
                                                  writeInterpreters(before);
                                                  std::string text = "@echo off\r\n";
                                                  for (const std::string& line :
                                                       WaitThenEchoLines(go, "between", order))
                                                      text += line + "\r\n";
                                                  dtntest::WriteFile(batch, text);
                                              });
            dtn::standin::RegisterHostCommand("FileExit", [&] { writeInterpreters(atExit); });
            ZALDTNRichClientSessionServices::RelaunchSession();
            _exit(0);
        },
        KilledByTheStandIn(), "");
    std::vector<std::string> started = dtntest::ReadLines(atExit);
    for (const std::string& pid : dtntest::ReadLines(before))
        started.erase(std::remove(started.begin(), started.end(), pid), started.end());
    EXPECT_EQ(started.size(), 1u) << "no new command interpreter ran when the exit command ran";
    dtntest::WriteFile(go, "");
#else
    // The batch exists only once the save ran, and the exit command replaces it by another one:
    // the batch that runs tells whether it was started between the two.
    auto batchText = [&](const char* when)
    { return "@echo off\r\n" + EchoLine(when, order) + "\r\n"; };
    EXPECT_EXIT(
        {
            dtn::standin::RegisterHostCommand("VEMBusTempoSave", [&]
                                              { dtntest::WriteFile(batch, batchText("between")); });
            dtn::standin::RegisterHostCommand(
                "FileExit",
                [&]
                {
                    dtntest::WriteFile(batch + ".new", batchText("after-exit"));
                    std::rename((batch + ".new").c_str(), batch.c_str());
                });
            ZALDTNRichClientSessionServices::RelaunchSession();
            _exit(0);
        },
        KilledByTheStandIn(), "");
#endif
    EXPECT_EQ(WaitForText(order), EchoText("between"));
}

TEST_F(SessionControlTest, DtnhostRelaunchBatchRunsToItsEndAfterTheHostWasKilled)
{
    // The batch's program waits until the test has seen the host die, then leaves its marker.
    const std::string go = temp.Path() + "/go";
    const std::string started = support + "/batch-started";
    const std::string relaunched = support + "/relaunched.txt";
    std::vector<std::string> lines = {EchoLine("started", started)};
    for (const std::string& line : WaitThenEchoLines(go, "relaunched", relaunched))
        lines.push_back(line);
    WriteBatch("LaunchTroubleshootingSession_DiagnostronEnv.bat", lines);

    const Ending ending =
        RunHost(Profile("environment_name = \"HarboDefaultEnvironment\"\n"), "relaunch");
    EXPECT_TRUE(ending.killed) << "signal " << ending.signal << ", exit code " << ending.exitCode;
    const std::vector<std::string> out = dtntest::ReadLines(hostOut);
    ASSERT_EQ(out.size(), 3u) << dtntest::ReadFile(hostOut);
    EXPECT_THAT(out[0], HasSubstr("RelaunchSession"));
    EXPECT_THAT(out[1], HasSubstr("VEMBusTempoSave"));
    EXPECT_EQ(out[2], kFileExitLine);
    EXPECT_THAT(dtntest::ReadFile(support + "/LocalSave.txt"), HasSubstr("time: "));

    ASSERT_TRUE(WaitFor([&] { return Exists(started); }));
    dtntest::WriteFile(go, "");
    EXPECT_EQ(WaitForText(relaunched), EchoText("relaunched"));
}

#if !defined(_WIN32)
// The POSIX mailslot folder, the batch runner's name and its parent: POSIX only. On Windows the
// batch inherits no handle, so it holds no mailslot by construction.
TEST_F(SessionControlTest, TheRelaunchedClientGetsItsMailslotWhileTheRelaunchBatchRuns)
{
    // A mailslot folder of this test's own, so that the client's mailslot name is free.
    dtntest::EnvironmentGuard runtime("XDG_RUNTIME_DIR");
    const std::string run = temp.Path() + "/run";
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    const char* const kClientSlot = "ZALDTNRichClientMailSlot";

    // The batch tells who runs it, then waits, as a relaunch batch waits for the new client.
    const std::string runner = support + "/runner";
    const std::string go = temp.Path() + "/go";
    const std::string relaunched = support + "/relaunched";
    WriteBatch("LaunchTroubleshootingSession_DiagnostronEnv.bat",
               {"/bin/sh -c \"echo $PPID > '" + runner + ".part' && mv '" + runner + ".part' '" +
                    runner + "'; i=0; while [ ! -e '" + go +
                    "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\"",
                "touch \"" + relaunched + "\""});
    Use(Profile("environment_name = \"HarboDefaultEnvironment\"\n"));

    // The client owns its mailslot when it relaunches itself, and is killed by the relaunch.
    const Ending ending = RunInChild(
        [&]
        {
            dtn::os::MailslotReader slot;
            if (!slot.Create(kClientSlot))
                _exit(3);
            ZALDTNRichClientSessionServices::RelaunchSession();
        });
    ASSERT_TRUE(ending.killed) << "signal " << ending.signal << ", exit code " << ending.exitCode;
    ASSERT_TRUE(WaitFor([&] { return Exists(runner); }));
    const unsigned batchProcess =
        static_cast<unsigned>(std::atoi(dtntest::ReadFile(runner).c_str()));
    ASSERT_TRUE(dtn::os::ProcessIsRunning(static_cast<int>(batchProcess)));

    // The new client: its mailslot can be made, and a search for its name finds no batch.
    dtn::os::MailslotReader newClient;
    EXPECT_TRUE(newClient.Create(kClientSlot)) << "the batch still holds the old client's mailslot";
    std::error_code error;
    const std::string clientName = fs::read_symlink("/proc/self/exe", error).filename().string();
    for (const unsigned pid : dtn::os::FindProcessesByName(clientName))
        EXPECT_NE(pid, batchProcess) << "the batch answers to the client's name";

    dtntest::WriteFile(go, "");
    EXPECT_TRUE(WaitFor([&] { return Exists(relaunched); }));
}

#endif

TEST_F(SessionControlTest, DtnhostRelaunchWithoutTheEnvironmentNameSavesAndClosesOnly)
{
    // Batches the relaunch must not start: one for an empty name, one for the default.
    const std::string batchRan = support + "/batch-ran";
    for (const char* name :
         {"LaunchTroubleshootingSession_.bat", "LaunchTroubleshootingSession_DiagnostronEnv.bat"})
        WriteBatch(name, {EchoLine("ran", batchRan)});

    const Ending ending = RunHost(Profile(""), "relaunch");
    EXPECT_TRUE(ending.killed) << "signal " << ending.signal << ", exit code " << ending.exitCode;
    EXPECT_TRUE(Exists(support + "/LocalSave.txt"));
    const std::vector<std::string> out = dtntest::ReadLines(hostOut);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), kFileExitLine);

    // A batch started by the host would have run before one that the test starts only now.
    const std::string control = temp.Path() + "/control.bat";
    const std::string controlRan = temp.Path() + "/control-ran";
    dtntest::WriteFile(control, EchoLine("ran", controlRan) + "\r\n");
    int code = -1;
    ASSERT_TRUE(dtn::os::RunBatch(control, false, code));
    ASSERT_TRUE(WaitFor([&] { return Exists(controlRan); }));
    EXPECT_FALSE(Exists(batchRan));
}

} // namespace

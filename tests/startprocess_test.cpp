// The start of the parallel process, seen where a user sees it: the arguments the stand-in tool
// received (it is started for real), InitialData.txt on disk, and the trace.
#include "ZALDTNRichClientStartProcessServices.h"

#include "HostProfile.h"
#include "OSEnvironment.h"
#include "OSProcesses.h"
#include "StandInCookies.h"
#include "StandInRecords.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#if !defined(_WIN32)
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare environ. RunHost passes it on so that the demo host
// sees the variables set by the test.
extern char** environ;
#endif

namespace
{

using dtntest::WaitFor;

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Set at compile time: the folder with the tool and the demo host. SetUp puts it at the front of
// PATH.
const std::string kBin = DTN_BIN_DIR;
// The name in the service's own entry and exit lines. OwnLines and CalledServices use it to tell
// these lines from those of the services it calls.
const std::string kService = "ZALDTNRichClientStartProcessServices::StartParallelProcess";
// Must equal the jar text in complete-client.toml, as kTicket must equal its ticket. The trace
// test also searches for the middle part of each, so a value cut short is found too.
const char* const kJar = "Jar-Qv7Rk2-secret";
const char* const kTicket = "Ticket-Wm4Lp9-secret";

// A complete client; the cookie jar text and the ticket are the profile's, distinctive so that a
// leak shows.
const std::string kClient = dtntest::TestProfile("complete-client.toml");

// Removed before and after each test, so neither the caller's environment nor an earlier test can
// turn on trial mode. PATH is not listed because it has to be restored, not removed.
const char* const kVariables[] = {"cPocDTNActivated",      "cPocDTNStartExe",
                                  "cPocDTNDirenv",         "cPocDTNEnvFile",
                                  "DIAGNOSTRON_ARGS_FILE", "DIAGNOSTRON_SCRIPT"};

using Adjust = void (*)(dtn::HostProfile&);

// These double quotes are part of the argument the tool receives, not shell quoting. The cookie,
// the security context and trial mode's packed text are passed this way.
std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// A test calls UseClient, then UseTrialMode if wanted, then Start, and reads what the tool
// recorded through ToolArguments. The tool is a process of its own and may still be writing when
// Start returns.
class StartProcessTest : public dtntest::StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        const char* path = std::getenv("PATH");
        // The fallback is used when PATH is not set, so that TearDown has something usable to
        // restore.
        savedPath = path != nullptr ? path : "/usr/bin:/bin";
        for (const char* name : kVariables)
            unsetenv(name);
        // The stand-in tool is found on PATH, records its arguments and ends at once.
        setenv("PATH", (kBin + dtn::os::PathListSeparator() + savedPath).c_str(), 1);
        argsFile = temp.Path() + "/args.txt";
        setenv("DIAGNOSTRON_ARGS_FILE", argsFile.c_str(), 1);
        setenv("DIAGNOSTRON_SCRIPT", "", 1);
        dtn::standin::ClearCookieReads();
    }

    void TearDown() override
    {
        // Only the processes this test started, and only while they still are those.
        for (const auto& [pid, name] : sleepers)
        {
            // The system may have given a finished sleeper's id to another process. The id is
            // killed only if it is still found under the sleeper's name.
            const std::vector<unsigned> running = dtn::os::FindProcessesByName(name);
            if (std::find(running.begin(), running.end(), static_cast<unsigned>(pid)) !=
                running.end())
                dtn::os::KillProcess(pid);
        }
        for (const char* name : kVariables)
            unsetenv(name);
        setenv("PATH", savedPath.c_str(), 1);
        StandInTest::TearDown();
    }

    // Loads the complete client, lets adjust change a copy of the profile and sets it back. The
    // recorded cookie reads are cleared last, so a test counts only those caused by its own Start.
    void UseClient(Adjust adjust = nullptr)
    {
        Use(kClient);
        if (adjust != nullptr)
        {
            dtn::HostProfile profile = dtn::standin::Profile();
            adjust(profile);
            dtn::standin::SetProfile(profile);
        }
        dtn::standin::ClearCookieReads();
    }

    // Being set is what turns trial mode on, even with an empty value; the launch test uses "1" to
    // the same effect. cPocDTNEnvFile is left out, which is why an empty argument follows "-env"
    // in the expected lists.
    void UseTrialMode()
    {
        setenv("cPocDTNActivated", "", 1);
        setenv("cPocDTNStartExe", StartExe().c_str(), 1);
        setenv("cPocDTNDirenv", "D:\\Env\\Dir", 1);
    }

    static std::string StartExe() { return kBin + "/Diagnostron.exe"; }

    // With the default empty name the service passes the id of the calling process. Otherwise it
    // looks for a running process of that name and passes its id.
    static HRESULT Start(const char* name = "")
    {
        return ZALDTNRichClientStartProcessServices::StartParallelProcess(name);
    }

    // The arguments the tool recorded, once it has written `count` lines.
    std::vector<std::string> ToolArguments(size_t count)
    {
        // Counts line ends rather than lines, so an unfinished last line does not count. When the
        // time is up the failure is noted and the lines so far are returned; callers therefore
        // check the size before using an index.
        const bool recorded = WaitFor(
            [&]()
            {
                const std::string text = dtntest::ReadFile(argsFile);
                return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= count;
            });
        EXPECT_TRUE(recorded) << "the tool did not record its arguments in " << argsFile;
        return dtntest::ReadLines(argsFile);
    }

    // Starts a copy of sleep under that name; it is ended at the end of the test if still there.
    // Windows has no sleep program: there the tool stand-in plays one, recording nothing.
    int StartSleeper(const std::string& name)
    {
        const std::string program = temp.Path() + "/" + name;
        std::error_code error;
        // A second sleeper of the same name uses the copy already there, since copy_file reports
        // an error when the target exists.
        const bool copied = fs::exists(program, error);
#if defined(_WIN32)
        if (!copied)
            fs::copy_file(kBin + "/Diagnostron.exe", program, error);
        dtntest::EnvironmentGuard args("DIAGNOSTRON_ARGS_FILE");
        dtntest::EnvironmentGuard script("DIAGNOSTRON_SCRIPT");
        unsetenv("DIAGNOSTRON_ARGS_FILE");
        setenv("DIAGNOSTRON_SCRIPT", "sleep 300000", 1);
#else
        if (!copied)
            fs::copy_file("/bin/sleep", program, error);
#endif
        EXPECT_FALSE(error) << program;
        // The first word is the program's own name and 300 the seconds to sleep, far longer than
        // the test needs. TearDown ends the process.
        const int pid = dtn::os::StartProgram(program, {name, "300"});
        EXPECT_GT(pid, 0);
        // A failed start is not kept, so TearDown never looks for or kills an id that belongs to
        // no sleeper.
        if (pid > 0)
            sleepers.emplace_back(pid, name);
        return pid;
    }

    std::string InitialDataPath() const
    {
        return temp.Path() + "/support/DiagnostronInformation/InitialData.txt";
    }

    std::string argsFile;
    std::string savedPath;
    // The name is kept with the id so that TearDown can check that the id still belongs to this
    // sleeper.
    std::vector<std::pair<int, std::string>> sleepers;
};

// The service's own trace lines: those of the services it calls, from entry to exit, left out.
std::vector<std::string> OwnLines()
{
    // Follows the nesting with a counter. For [in] service, [in] X, a line of X, [out] X, a line
    // of the service, the depth goes 0, 1, 1, 0, 0 and only the first and last lines are kept.
    std::vector<std::string> own;
    int depth = 0;
    for (const std::string& line : dtntest::TraceLines())
    {
        // The service's own entry and exit must not change the depth, or everything between them
        // would count as nested. The exit is compared only as far as the blank after the name,
        // because a result code follows.
        const bool self =
            line == "[in] " + kService || line.rfind("[out] " + kService + " ", 0) == 0;
        if (!self && line.rfind("[in] ", 0) == 0)
            ++depth;
        else if (!self && line.rfind("[out] ", 0) == 0)
            --depth;
        else if (depth == 0)
            own.push_back(line);
    }
    return own;
}

// The services it called, in order.
std::vector<std::string> CalledServices()
{
    // Nesting is not looked at, so calls made by the called services are listed too. The 5 is the
    // length of "[in] ".
    std::vector<std::string> called;
    for (const std::string& line : dtntest::TraceLines())
        if (line.rfind("[in] ", 0) == 0 && line != "[in] " + kService)
            called.push_back(line.substr(5));
    return called;
}

std::string OwnPid()
{
    return std::to_string(dtn::os::CurrentProcessId());
}

TEST_F(StartProcessTest, NormalModePassesTheThirteenEntriesAndTracesEachStep)
{
    UseClient();
    EXPECT_EQ(Start(), S_OK);
    EXPECT_THAT(ToolArguments(13),
                ElementsAre("Diagnostron.exe", OwnPid(), "https", "plm-eu1-space", "443", "plm",
                            Quoted(kJar), "jdoe", kTicket, "\"Designer.Quarrydale.Default\"", "0",
                            "1", ""));
    EXPECT_THAT(
        OwnLines(),
        ElementsAre("[in] " + kService, "[info]    -> sCurrentProcessIdAsString " + OwnPid(),
                    "[info]    -> sServerProtocolAsString https",
                    "[info]    -> sServerNameAsString plm-eu1-space",
                    "[info]    -> sServerPortAsString 443", "[info]    -> sServerURIAsString plm",
                    "[info]    --> Service from which to retrieve a transient ticket   "
                    "https://plm-eu1-space:443/plm",
                    "[info]    -> oUrlToValidateTransientCASTGC ", "[info]    -> sCookieAsString ",
                    "[info]    -> sSecurityContext \"Designer.Quarrydale.Default\"",
                    "[info]    -> sIsServerInCloud 1", "[info]    args : Diagnostron.exe",
                    "[info]    args : " + OwnPid(), "[info]    args : https",
                    "[info]    args : plm-eu1-space", "[info]    args : 443",
                    "[info]    args : plm", "[info]    args : ", "[info]    args : jdoe",
                    "[info]    args : ", "[info]    args : \"Designer.Quarrydale.Default\"",
                    "[info]    args : 0", "[info]    args : 1",
                    "[info]    args : ", "[info]    --> Parallel process started",
                    "[out] " + kService + " -> 0x00000000"));
    EXPECT_THAT(CalledServices(),
                ElementsAre("ZALDTNRichClientSessionServices::GetConnectionParameters",
                            "ZALDTNRichClientStartProcessServices::GetConnectionCookie",
                            "ZALDTNRichClientSessionServices::GetConnectionParameters",
                            "ZALDTNRichClientStartProcessServices::GetPLMUserName",
                            "ZALDTNRichClientStartProcessServices::GetSecurityContext",
                            "ZALDTNRichClientSessionServices::IsServerInCloud"));
    // Normal mode writes no credentials file.
    EXPECT_FALSE(fs::exists(InitialDataPath()));
}

TEST_F(StartProcessTest, TrialModePacksTheValuesAndWritesInitialDataForTheOwnerOnly)
{
    UseClient();
    UseTrialMode();
    EXPECT_EQ(Start(), S_OK);
    EXPECT_THAT(ToolArguments(10),
                ElementsAre(StartExe(), "-run", "Diagnostron.exe", "-object",
                            Quoted(OwnPid() + " https plm-eu1-space 443 plm Dummy jdoe " + kTicket +
                                   " Dummy 0 1 "),
                            "-direnv", "D:\\Env\\Dir", "-env", "", "-nowindow"));

    EXPECT_THAT(dtntest::ReadLines(InitialDataPath()),
                ElementsAre("SecurityContext", "Designer.Quarrydale.Default", "Cookie", kJar));
#if !defined(_WIN32) // Windows: a current-user DACL, tested with the OS layer
    struct stat info;
    ASSERT_EQ(::stat(InitialDataPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif

    const std::string args = "[info]  " + kService + "  args : ";
    EXPECT_THAT(OwnLines(),
                ElementsAre("[in] " + kService, "[info] POC DTN Activated",
                            "[info]    --> Service from which to retrieve a transient ticket   "
                            "https://plm-eu1-space:443/plm",
                            "[info]    --> Transient ticket correctly retrieved ",
                            "[info] POC DTN Activated", "[info] --- sVEMStartExe " + StartExe(),
                            "[info] --- sDirEnvValue D:\\Env\\Dir", "[info] --- sEnvValue ",
                            args + StartExe(), args + "-run", args + "Diagnostron.exe",
                            args + "-object", args, args + "-direnv", args + "D:\\Env\\Dir",
                            args + "-env", args, args + "-nowindow",
                            "[info]    --> Parallel process started",
                            "[out] " + kService + " -> 0x00000000"));
    EXPECT_THAT(CalledServices(),
                ElementsAre("ZALDTNRichClientSessionServices::GetConnectionParameters",
                            "ZALDTNRichClientStartProcessServices::GetConnectionCookie",
                            "ZALDTNRichClientSessionServices::GetConnectionParameters",
                            "ZALDTNRichClientStartProcessServices::GetPLMUserName",
                            "ZALDTNRichClientStartProcessServices::GetSecurityContext",
                            "ZALDTNRichClientSessionServices::IsServerInCloud"));
}

TEST_F(StartProcessTest, WithoutATempFolderTrialModeWritesNoCredentialsFile)
{
    // The path would otherwise name a folder at the root of the disk.
    const std::string stray = "/DiagnostronInformation";
    std::error_code error;
    // If the folder is already there, the test could not tell who made it, and the removal below
    // would delete something that is not its own.
    if (fs::exists(stray, error))
        GTEST_SKIP() << stray << " exists already";
    UseClient([](dtn::HostProfile& p) { p.results["GetTempFolderPath"] = E_FAIL; });
    UseTrialMode();
    EXPECT_EQ(Start(), S_OK);
    // The missing temp folder costs only the file: the tool is still started with all ten
    // arguments.
    EXPECT_EQ(ToolArguments(10).size(), 10u);
    // Noted before the folder is removed, so a stray folder is cleaned up and still reported as a
    // failure.
    const bool written = fs::exists(stray, error);
    if (written)
        fs::remove_all(stray, error); // made by this test
    EXPECT_FALSE(written);
}

TEST_F(StartProcessTest, ATempFolderThatSucceedsEmptyWritesNoCredentialsFileAndSaysSo)
{
    const std::string stray = "/DiagnostronInformation";
    std::error_code error;
    if (fs::exists(stray, error))
        GTEST_SKIP() << stray << " exists already";
    UseClient([](dtn::HostProfile& p) { p.support.temp_folder_unknown = true; });
    UseTrialMode();
    EXPECT_EQ(Start(), S_OK);
    EXPECT_EQ(ToolArguments(10).size(), 10u);
    EXPECT_THAT(dtntest::TraceLines(),
                Contains("[error]    --> ERROR: The temp folder is unknown: InitialData.txt is "
                         "not written"));
    const bool written = fs::exists(stray, error);
    if (written)
        fs::remove_all(stray, error); // made by this test
    EXPECT_FALSE(written);
}

TEST_F(StartProcessTest, TrialModeReportsFailedReadsAsInformationAndLeavesInitialDataEmpty)
{
    // Forces the three reads to fail together. The forced connection failure reaches the cookie as
    // well, so four lines are expected further down.
    UseClient(
        [](dtn::HostProfile& p)
        {
            p.results["GetParameterValue"] = E_FAIL;
            p.results["GetCurrentUserId"] = E_FAIL;
            p.results["GetCurrentSecurityContext"] = E_FAIL;
        });
    UseTrialMode();
    EXPECT_EQ(Start(), S_OK);
    // Each of the four connection values and the user falls back to "?", while the ticket, which
    // has its own source, is still there. The second 0 is the cloud flag, which was 1 with the
    // connection read.
    EXPECT_EQ(ToolArguments(10).at(4),
              Quoted(OwnPid() + " ? ? ? ? Dummy ? " + kTicket + " Dummy 0 0 "));
    // Both labels stay, each with an empty line below it; the "?" used in the arguments does not
    // get into the file.
    EXPECT_THAT(dtntest::ReadLines(InitialDataPath()),
                ElementsAre("SecurityContext", "", "Cookie", ""));
    const auto own = OwnLines();
    for (const char* line : {"[info]    --> ERROR: Unable to get the connection parameters",
                             "[info]    --> ERROR: Unable to get the connection cookie",
                             "[info]    --> ERROR: Unable to get the PLM User name",
                             "[info]    --> ERROR: Unable to get the Security Context"})
        EXPECT_THAT(own, Contains(line));
    // Normal mode traces the same failures as errors, as the next test shows. In trial mode they
    // must all be information lines.
    EXPECT_THAT(dtntest::TraceLines(), Not(Contains(StartsWith("[error]"))));
}

TEST_F(StartProcessTest, AFailedReadKeepsItsDefaultCostsItsLineAndTheResultStaysASuccess)
{
    // Each row spoils one read and names the entry it changes, the value expected there and the
    // line traced. A read that fails is an error, but a user or security context that is read and
    // found empty is only information.
    const struct
    {
        Adjust adjust;
        size_t entry;
        // A failed security context stays a bare ?, while an empty one becomes two quotes with
        // nothing between, because only a context that was read is put in quotes.
        std::string value;
        std::string line;
    } cases[] = {
        {[](dtn::HostProfile& p) { p.logon.ticket.reset(); }, 8, "DummyTransientTicket",
         "[error]    --> ERROR : Transient ticket cannot be retrieved "},
        {[](dtn::HostProfile& p) { p.results["GetTransientCASTGC"] = E_UNEXPECTED; }, 8,
         "DummyTransientTicket", "[error]    --> ERROR : Transient ticket cannot be retrieved "},
        {[](dtn::HostProfile& p) { p.results["GetParameterValue"] = E_FAIL; }, 2, "?",
         "[error]    --> Unable to get the connection parameters"},
        {[](dtn::HostProfile& p) { p.results["GetCurrentUserId"] = E_FAIL; }, 7, "?",
         "[error]    --> ERROR: Unable to get the PLM User name"},
        {[](dtn::HostProfile& p) { p.connection->user = ""; }, 7, "",
         "[info]    --> ERROR: Cannot find the PLM User Name"},
        {[](dtn::HostProfile& p) { p.results["GetCurrentSecurityContext"] = E_FAIL; }, 9, "?",
         "[error]    --> ERROR: Unable to get the Security Context"},
        {[](dtn::HostProfile& p) { p.connection->security_context = ""; }, 9, "\"\"",
         "[info]    --> ERROR: Cannot find the Security Context"},
    };
    for (const auto& c : cases)
    {
        UseClient(c.adjust);
        // The tool's report from the previous row must go first, or ToolArguments would find its
        // thirteen lines at once and return them. ENOENT is accepted because the first row has no
        // report yet.
        ASSERT_EQ(unlink(argsFile.c_str()) == 0 || errno == ENOENT, true);
        EXPECT_EQ(Start(), S_OK) << c.line;
        const auto args = ToolArguments(13);
        ASSERT_EQ(args.size(), 13u) << c.line;
        // at the index given by the row; the size check above makes every index up to 12 valid.
        EXPECT_EQ(args[c.entry], c.value) << c.line;
        EXPECT_THAT(dtntest::TraceLines(), Contains(c.line));
        EXPECT_EQ(dtntest::TraceLines().back(), "[out] " + kService + " -> 0x00000000");
    }
}

// The flag at entry 10 follows batch mode alone. The file at entry 12 needs both: batch mode
// without a file and a file without batch mode each leave it empty.
TEST_F(StartProcessTest, BatchModePassesItsFlagAndOnlyThenTheConfigurationFile)
{
    const struct
    {
        bool batch;
        bool configured;
        const char* flag;
        bool passesFile;
    } cases[] = {{true, false, "1", false}, {true, true, "1", true}, {false, true, "0", false}};
    for (const auto& c : cases)
    {
        // Loads the profile directly because the changes depend on the row, and a plain function
        // pointer such as Adjust cannot take a lambda that captures c.
        Use(kClient);
        dtn::HostProfile profile = dtn::standin::Profile();
        profile.support.batch_mode = c.batch;
        // The complete client already names a configuration file, so it has to be removed for the
        // row without one.
        if (!c.configured)
            profile.configuration.custom_configuration_file.reset();
        dtn::standin::SetProfile(profile);
        ASSERT_EQ(unlink(argsFile.c_str()) == 0 || errno == ENOENT, true);

        EXPECT_EQ(Start(), S_OK);
        const auto args = ToolArguments(13);
        ASSERT_EQ(args.size(), 13u);
        EXPECT_EQ(args[10], c.flag);
        EXPECT_EQ(args[12], c.passesFile ? temp.Path() + "/conf/custom.cfg" : "");
    }
}

// The gate closes when stopping an earlier parallel process fails, or when no process with the
// given name runs. The start still succeeds, but with an empty id and "?" for the protocol,
// server, port and URI.
TEST_F(StartProcessTest, AClosedGateLeavesTheIdentifierEmptyAndTheConnectionUnknown)
{
    const struct
    {
        const char* name;
        Adjust adjust;
    } cases[] = {
        {"", [](dtn::HostProfile& p) { p.results["BRHSysProcessStopByName"] = E_FAIL; }},
        {"NoSuchClient.exe", nullptr},
    };
    for (const auto& c : cases)
    {
        UseClient(c.adjust);
        ASSERT_EQ(unlink(argsFile.c_str()) == 0 || errno == ENOENT, true);
        EXPECT_EQ(Start(c.name), S_OK) << c.name;
        const auto args = ToolArguments(13);
        ASSERT_EQ(args.size(), 13u);
        // The end of the range is not included, so these are entries 1 to 5.
        EXPECT_THAT(std::vector<std::string>(args.begin() + 1, args.begin() + 6),
                    ElementsAre("", "?", "?", "?", "?"));
        EXPECT_THAT(OwnLines(), Contains("[info]    --> Service from which to retrieve a "
                                         "transient ticket   ?://?:?/?"));
        // The gate holds back only the identifier and the connection read.
        const auto called = CalledServices();
        // One call instead of the two of an ordinary start: the service's own read is left out and
        // the one within the cookie read remains. That is why the cookie below is still complete.
        EXPECT_EQ(std::count(called.begin(), called.end(),
                             "ZALDTNRichClientSessionServices::GetConnectionParameters"),
                  1);
        EXPECT_EQ(args[6], Quoted(kJar));
    }
}

TEST_F(StartProcessTest, ANamedClientPassesTheIdentifierOfItsRunningProcess)
{
    // Built from the name of the test's own temp folder, so that no process of another test
    // running at the same time answers to it.
    const std::string name = "DtnClient-" + fs::path(temp.Path()).filename().string() + ".exe";
    const int pid = StartSleeper(name);
    UseClient();
    EXPECT_EQ(Start(name.c_str()), S_OK);
    EXPECT_EQ(ToolArguments(13).at(1), std::to_string(pid));
}

// The running process carries the name the service stops before it starts the tool. The test
// checks both that this process ends and that the successful stop lets the id and the connection
// through.
TEST_F(StartProcessTest, ARunningParallelProcessIsStoppedFirst)
{
    // Tests running beside this one stop every process of this name when they start the tool:
    // a sleeper stopped before this test's own start is started again.
    int pid = 0;
    // The first pass depends on id 0 counting as not running. A sleeper stopped by a neighbouring
    // test is replaced, at most twenty times, and the check below then gives up.
    for (int attempt = 0; attempt < 20 && !dtn::os::ProcessIsRunning(pid); ++attempt)
        pid = StartSleeper("ZALCapturonParallelProcess.exe");
    ASSERT_TRUE(dtn::os::ProcessIsRunning(pid));
    UseClient();
    EXPECT_EQ(Start(), S_OK);
    // Waits, because the process may take a moment to disappear after it was told to end.
    EXPECT_TRUE(WaitFor([&]() { return !dtn::os::ProcessIsRunning(pid); }));
    // The stop found something to stop and succeeded: the gate stayed open.
    EXPECT_EQ(ToolArguments(13).at(1), OwnPid());
}

// Whatever prevents the launch, the caller gets E_FAIL and the last two lines are the launch error
// and the exit. The reason itself is not passed on in the result.
TEST_F(StartProcessTest, ALaunchThatFailsReturnsEFailAfterItsLine)
{
    // A result of 1 is not a failure in the sense of FAILED, yet the service must treat it as a
    // refused start: any result other than S_OK counts.
    const struct
    {
        const char* what;
        bool trial;
        bool binOnPath;
        Adjust adjust;
    } cases[] = {
        {"tool not on PATH", false, false, nullptr},
        {"start refused", false, true,
         [](dtn::HostProfile& p) { p.results["VEMStartProcess"] = E_FAIL; }},
        {"start refused with a status", false, true,
         [](dtn::HostProfile& p) { p.results["VEMStartProcess"] = 1; }},
        {"trial mode without a start executable", true, true, nullptr},
    };
    for (const auto& c : cases)
    {
        UseClient(c.adjust);
        setenv("PATH", c.binOnPath ? (kBin + ":" + savedPath).c_str() : "/usr/bin:/bin", 1);
        // Only the activation is set here, not cPocDTNStartExe, so trial mode has no program to
        // start. UseTrialMode would have set both.
        if (c.trial)
            setenv("cPocDTNActivated", "1", 1);
        else
            unsetenv("cPocDTNActivated");

        EXPECT_EQ(Start(), E_FAIL) << c.what;
        const auto lines = dtntest::TraceLines();
        // Fatal because size() is unsigned: with fewer than two lines, size() - 2 would wrap round
        // to a huge index.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2],
                  "[info]    --> ERROR: Unable to launch the parallel process")
            << c.what;
        EXPECT_EQ(lines.back(), "[out] " + kService + " -> 0x80004005") << c.what;
        // VEMStartProcess reports a start it could not make at once: nothing ran.
        EXPECT_FALSE(fs::exists(argsFile)) << c.what;
    }
}

// A cookie of 40,000 characters: POSIX passes it whole; Windows cannot take such a command line,
// and the start fails with its reason rather than start the tool with part of its arguments.
TEST_F(StartProcessTest, ALongCookieReachesTheToolWholeOrTheStartFailsWithItsReason)
{
    UseClient([](dtn::HostProfile& p) { p.cookies.jar = std::string(40000, 'k'); });
#if defined(_WIN32)
    EXPECT_EQ(Start(), E_FAIL);
    const auto lines = dtntest::TraceLines();
    const auto reason = std::find_if(lines.begin(), lines.end(),
                                     [](const std::string& line)
                                     { return line.rfind("[error] VEMStartProcess: ", 0) == 0; });
    ASSERT_NE(reason, lines.end());
    EXPECT_THAT(*reason, HasSubstr("cannot start Diagnostron.exe: its command line is over the "
                                   "system's limit (40"));
    EXPECT_THAT(*reason, HasSubstr(" characters of at most 32766)"));
    EXPECT_THAT(*reason, Not(HasSubstr("kkkk")));
    EXPECT_EQ(lines.back(), "[out] " + kService + " -> 0x80004005");
    EXPECT_FALSE(fs::exists(argsFile));
#else
    EXPECT_EQ(Start(), S_OK);
    const auto args = ToolArguments(13);
    ASSERT_EQ(args.size(), 13u);
    EXPECT_EQ(args[6].size(), 40002u);
    EXPECT_EQ(args[12], "");
#endif
}

// The cookie takes two reads of the store, the session cookie first and the jar second. The number
// of reads shows how far it got: 0 without a connection, 1 when the session cookie cannot be had,
// 2 when the jar was asked for.
TEST_F(StartProcessTest, TheCookieReachesTheToolOnlyWhenEveryReadWorked)
{
    const struct
    {
        const char* what;
        Adjust adjust;
        // A quoted ? means that the step failed and the default was kept. Empty quotes mean that
        // the step ended without a usable text: a session cookie without one, no jar, or a jar
        // that cannot be converted.
        std::string cookie; // entry 6
        // Null for "no jar", which is an ordinary outcome and leaves no line. In the UTF-8 row the
        // byte C3 announces a continuation byte between 80 and BF, and 28 is not one, so the
        // conversion fails.
        const char* line;   // the line of the failed step, or null
        size_t reads;       // of the cookie store
    } cases[] = {
        {"no connection", [](dtn::HostProfile& p) { p.connection.reset(); }, "\"?\"",
         "[info]    --> ERROR: Unable to get the connection information", 0},
        {"no session cookie", [](dtn::HostProfile& p) { p.cookies.session = false; }, "\"?\"",
         "[info]    --> ERROR: Unable to get the cookie information", 1},
        {"session cookie read without a text",
         [](dtn::HostProfile& p) { p.cookies.session_without_text = true; }, "\"\"",
         "[info]    --> ERROR: Unable to get the cookie information", 1},
        {"cookie store fails",
         [](dtn::HostProfile& p) { p.results["VEMSysGetCookie"] = E_UNEXPECTED; }, "\"?\"",
         "[info]    --> ERROR: Unable to get the cookie information", 1},
        {"no jar", [](dtn::HostProfile& p) { p.cookies.jar.reset(); }, "\"\"", nullptr, 2},
        {"jar not UTF-8",
         [](dtn::HostProfile& p) { p.cookies.jar = std::string(kJar) + "\xC3\x28"; }, "\"\"",
         "[info]    --> ERROR: Unable to build the cookie information", 2},
    };
    for (const auto& c : cases)
    {
        UseClient(c.adjust);
        ASSERT_EQ(unlink(argsFile.c_str()) == 0 || errno == ENOENT, true);
        EXPECT_EQ(Start(), S_OK) << c.what;
        const auto args = ToolArguments(13);
        ASSERT_EQ(args.size(), 13u) << c.what;
        EXPECT_EQ(args[6], c.cookie) << c.what;
        EXPECT_EQ(dtn::standin::CookieReads().size(), c.reads) << c.what;
        const auto lines = dtntest::TraceLines();
        if (c.line != nullptr)
        {
            EXPECT_THAT(lines, Contains(c.line)) << c.what;
        }
        // Only a failed cookie step costs the caller's error line.
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "[error]    --> ERROR: Unable to get the connection cookie"),
                  c.cookie == "\"?\"" ? 1 : 0)
            << c.what;
    }
}

// The first read asks for one cookie by name on the server URL. The second adds the jar path to
// the same URL and gives no name. The order matters, as the jar is read only once the session
// cookie was found.
TEST_F(StartProcessTest, TheCookieStoreIsAskedOnTheServerUrlThenOnItsJarUrl)
{
    // A URI that begins with "/" gives two slashes: nothing is inserted or removed.
    UseClient([](dtn::HostProfile& p) { p.connection->uri = "/plm"; });
    EXPECT_EQ(Start(), S_OK);
    const auto reads = dtn::standin::CookieReads();
    ASSERT_EQ(reads.size(), 2u);
    // The URL is put together as protocol, server, port, one slash and the URI. With the URI
    // "/plm" this gives "443" + "/" + "/plm".
    EXPECT_EQ(reads[0].url, "https://plm-eu1-space:443//plm");
    EXPECT_EQ(reads[0].name, std::optional<std::string>("JSESSIONID"));
    EXPECT_EQ(reads[0].mode, 1u);
    EXPECT_EQ(reads[1].url, "https://plm-eu1-space:443//plm/resources/support/level/jar/json");
    EXPECT_EQ(reads[1].name, std::nullopt);
    EXPECT_EQ(reads[1].mode, 3u);
}

TEST_F(StartProcessTest, TheRecordOfCookieReadsIsClearedWithTheRecordsAndStaysBounded)
{
    UseClient();
    EXPECT_EQ(Start(), S_OK);
    ASSERT_EQ(dtn::standin::CookieReads().size(), 2u);
    dtn::standin::ClearRecords();
    EXPECT_TRUE(dtn::standin::CookieReads().empty());
    // A host that runs for long keeps the first reads only, not one more for every read.
    for (int i = 0; i < 10000; ++i)
        dtn::standin::RecordCookieRead("https://plm-eu1-space:443/plm", "JSESSIONID", 1);
    const auto reads = dtn::standin::CookieReads();
    EXPECT_EQ(reads.size(), 4096u);
    dtn::standin::ClearRecords();
    EXPECT_TRUE(dtn::standin::CookieReads().empty());
}

// Covers both modes, each with an ordinary start and a refused launch, then a closed gate and a
// jar that cannot be converted. Error paths have trace lines of their own, so checking the
// ordinary start alone would not be enough.
TEST_F(StartProcessTest, NoTraceLineCarriesTheTicketOrTheCookieOnAnyPath)
{
    const struct
    {
        const char* what;
        bool trial;
        Adjust adjust;
    } runs[] = {
        {"normal", false, nullptr},
        {"trial", true, nullptr},
        {"normal, launch refused", false,
         [](dtn::HostProfile& p) { p.results["VEMStartProcess"] = E_FAIL; }},
        {"trial, launch refused", true,
         [](dtn::HostProfile& p) { p.results["VEMStartProcess"] = E_FAIL; }},
        {"normal, gate closed", false,
         [](dtn::HostProfile& p) { p.results["BRHSysProcessStopByName"] = E_FAIL; }},
        {"trial, jar not UTF-8", true,
         [](dtn::HostProfile& p) { p.cookies.jar = std::string(kJar) + "\xFF"; }},
    };
    for (const auto& run : runs)
    {
        UseClient(run.adjust);
        // The variable stays set between runs, so a normal run after a trial one has to remove it.
        if (run.trial)
            UseTrialMode();
        else
            unsetenv("cPocDTNActivated");
        // The result is left aside because the runs with a refused launch are meant to fail; only
        // the trace matters here.
        Start();
        const auto lines = dtntest::TraceLines();
        // With an empty trace the four checks below would pass without having looked at anything.
        ASSERT_FALSE(lines.empty());
        EXPECT_THAT(lines, Not(Contains(HasSubstr(kJar)))) << run.what;
        EXPECT_THAT(lines, Not(Contains(HasSubstr(kTicket)))) << run.what;
        // A part from the middle of the value, so that a line holding only a piece of the cookie
        // is found as well.
        EXPECT_THAT(lines, Not(Contains(HasSubstr("Qv7Rk2")))) << run.what;
        EXPECT_THAT(lines, Not(Contains(HasSubstr("Wm4Lp9")))) << run.what;
    }
}

#if !defined(_WIN32) // the host's process id through posix_spawn
// Runs the demo host with standard output into a file; its exit code, and its process id.
int RunHost(const std::vector<std::string>& arguments, const std::string& output, pid_t& oPid)
{
    // Started without a shell, so the arguments need no quoting and the id is that of the host
    // itself and not of a shell around it.
    std::vector<std::string> words = {kBin + "/dtnhost"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into words, so all words must be in place first: adding one later could
    // move the strings. The final null pointer marks the end of the list for posix_spawn.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened in the child, in place of its standard output. O_TRUNC empties the file, so each
    // run's output replaces that of the run before.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    oPid = 0;
    const int spawned = posix_spawn(&oPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so anything but 0 means that no process was
    // started and there is none to wait for.
    if (spawned != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait before the host ends; only then is it repeated.
    while (waitpid(oPid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // A host ended by a signal has no exit code and is reported as -1, which differs from each
    // code the test expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Three runs of the real program: for itself with the default profile, for a client that does not
// run, and with a profile that refuses the launch. The first two exit with 0, the last with 1.
TEST_F(StartProcessTest, TheDemoHostStartsTheToolForItselfOrForANamedClient)
{
    // The default profile's temp folder, and the tool's report in it, stay in the test's folder.
    const dtntest::EnvironmentGuard tmp("TMPDIR");
    setenv("TMPDIR", temp.Path().c_str(), 1);
    const std::string trace = temp.Path() + "/trace.txt";
    const std::string output = temp.Path() + "/out.txt";

    // The default profile: a complete client.
    pid_t host = 0;
    EXPECT_EQ(RunHost({"--trace", trace, "start"}, output, host), 0);
    EXPECT_THAT(dtntest::ReadFile(output),
                StartsWith("StartParallelProcess -> 0x00000000\nparallel process verdict: ok\n"));
    const auto args = ToolArguments(13);
    ASSERT_EQ(args.size(), 13u);
    EXPECT_EQ(args[0], "Diagnostron.exe");
    // With no client named, the id passed is the host's own, not the test's. This is what RunHost
    // returns the id for.
    EXPECT_EQ(args[1], std::to_string(host));
    const auto lines = dtntest::TraceFileLines(trace);
    // One line for each entry passed to the tool, including those traced as empty.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line)
                            { return line.rfind("[info]    args : ", 0) == 0; }),
              13);
    // The default profile's ticket and cookie jar value.
    EXPECT_THAT(lines, Not(Contains(HasSubstr("TGT-demo-ticket-51c2"))));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("demo-cookie-7f3a"))));

    // Must succeed, since the first run has just written the report. Leaving it would let the next
    // ToolArguments return the old entries.
    ASSERT_EQ(unlink(argsFile.c_str()), 0);
    EXPECT_EQ(RunHost({"start", "NoSuchClient.exe"}, output, host), 0);
    const auto unknown = ToolArguments(13);
    ASSERT_EQ(unknown.size(), 13u);
    EXPECT_THAT(std::vector<std::string>(unknown.begin() + 1, unknown.begin() + 6),
                ElementsAre("", "?", "?", "?", "?"));

    const std::string profile = temp.Path() + "/refusing.toml";
    // Holds nothing but the forced result, which is enough to make the host's start fail.
    dtntest::WriteFile(profile, "[results]\nVEMStartProcess = \"E_FAIL\"\n");
    EXPECT_EQ(RunHost({"--profile", profile, "start"}, output, host), 1);
    EXPECT_THAT(dtntest::ReadFile(output), StartsWith("StartParallelProcess -> 0x80004005\n"));
    EXPECT_THAT(dtntest::ReadFile(output), HasSubstr("FAILED  0x80004005      "
                                                     "ZALDTNRichClientStartProcessServices::"
                                                     "StartParallelProcess\n"));
}
#endif

} // namespace

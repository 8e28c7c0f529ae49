// The single-fault matrix: every exported service, run with one platform operation forced to a
// failure or to a success code that is not S_OK. The operations come from the stand-in's own
// list, so a new forcible operation joins the matrix by itself. Each case checks what a user of
// the library relies on: no crash, every entry trace closed by its exit trace, the service's
// result as the operation's contract says, no component left alive, and nothing written outside
// the support temp folder.
#include "ZALDTNRichClientDumpModelServices.h"
#include "ZALDTNRichClientInformation.h"
#include "ZALDTNRichClientSessionServices.h"
#include "ZALDTNRichClientSlotReadingAction.h"
#include "ZALDTNRichClientStartProcessServices.h"

#include "OSProcesses.h"
#include "StandInCommands.h"
#include "StandInRecords.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace
{

namespace fs = std::filesystem;

const std::string kSource = DTN_SOURCE_DIR;
const std::string kBin = DTN_BIN_DIR;
#if defined(_WIN32)
const char* const kPathSeparator = ";";
#else
const char* const kPathSeparator = ":";
#endif
constexpr HRESULT kSFalse = 1;
// A failure code no service makes of its own: a result that carries it was passed on.
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005);

// How the forced operation bears on the service's result.
enum class Bearing
{
    Ignored,    // the result is the one of the run without a forced result
    Propagated, // the result is the forced code itself
    Failed,     // the result is a failure (the forced code or one the service maps it to)
    Unchecked   // the forced value has no success meaning beyond 0
};

// The operations that return a status rather than an HRESULT (0 for success): for them a
// forced positive value is not a success code, so the success column checks all but the result.
bool StatusOperation(const std::string& iOperation)
{
    static const std::set<std::string> status = {"VEMSysGetCookie",
                                                 "VEMStartProcess",
                                                 "BRHSysProcessStopByName",
                                                 "VEMGetVEMARLevelInfo",
                                                 "VEMOpenDirectory",
                                                 "VEMCloseDirectory",
                                                 "VEMRename",
                                                 "GetHeaderFromList",
                                                 "LaunchCommand"};
    return status.count(iOperation) != 0;
}

struct ServiceCase
{
    const char* name;
    const char* traced; // the qualified name of its entry and exit traces; null: none
    std::function<HRESULT()> run;
    bool endsProcess; // the service ends the caller's process by a kill when all goes well
    // The operations whose forced failure shows in the result; every other one is ignored.
    std::map<std::string, Bearing> onFailure;
    // The operations whose forced success code shows in the result.
    std::set<std::string> successPropagated;
};

HRESULT Message(const char* text)
{
    VEMUnicodeString message(text);
    ZALDTNRichClientSlotReadingAction::SlotReadingAction(message);
    return S_OK;
}

const Bearing P = Bearing::Propagated;
const Bearing F = Bearing::Failed;

const std::vector<ServiceCase>& Cases()
{
    // What the contract of each service says of a forced result: propagated unchanged, mapped
    // to a failure of its own, or ignored (every operation not listed).
    const std::map<std::string, Bearing> connection = {{"GetConnectionService", P},
                                                       {"GetConnectionInstance", P},
                                                       {"GetParameters", P},
                                                       {"GetParameterValue", P}};
    std::map<std::string, Bearing> cloud = connection;
    cloud["GetCurrentServerName"] = P;
    static const std::vector<ServiceCase> cases = {
        {"GetConnectionParameters",
         "ZALDTNRichClientSessionServices::GetConnectionParameters",
         []
         {
             VEMUnicodeString protocol, server, port, uri;
             return ZALDTNRichClientSessionServices::GetConnectionParameters(protocol, server, port,
                                                                             uri);
         },
         false,
         connection,
         {"GetParameters", "GetParameterValue"}},
        {"IsServerInCloud",
         "ZALDTNRichClientSessionServices::IsServerInCloud",
         []
         {
             VEMBoolean cloud = 0;
             return ZALDTNRichClientSessionServices::IsServerInCloud(cloud);
         },
         false,
         {},
         {}},
        {"GetCloudEnvironmentConnectionParameters",
         "ZALDTNRichClientSessionServices::GetCloudEnvironmentConnectionParameters",
         []
         {
             VEMUnicodeString protocol, server, port, uri, tenant, address;
             return ZALDTNRichClientSessionServices::GetCloudEnvironmentConnectionParameters(
                 protocol, server, port, uri, tenant, address);
         },
         false,
         cloud,
         {"GetParameterValue"}},
        {"GetClientEnvironmentInformation",
         "ZALDTNRichClientInformation::GetClientEnvironmentInformation",
         [] { return ZALDTNRichClientInformation::GetClientEnvironmentInformation(); },
         false,
         {{"GetTempFolderPath", P}},
         {"GetTempFolderPath"}},
        {"StartParallelProcess",
         "ZALDTNRichClientStartProcessServices::StartParallelProcess",
         [] { return ZALDTNRichClientStartProcessServices::StartParallelProcess(""); },
         false,
         {{"VEMStartProcess", F}},
         {"GetTransientCASTGC"}},
        {"StartParallelProcessNamed",
         "ZALDTNRichClientStartProcessServices::StartParallelProcess",
         [] { return ZALDTNRichClientStartProcessServices::StartParallelProcess("dtn_tests"); },
         false,
         {{"VEMStartProcess", F}},
         {"GetTransientCASTGC"}},
        {"DumpCurrentSessionModel",
         "ZALDTNRichClientDumpModelServices::DumpCurrentSessionModel",
         []
         {
             VEMUnicodeString name("_Before");
             return ZALDTNRichClientDumpModelServices::DumpCurrentSessionModel(name);
         },
         false,
         {{"GetTempFolderPath", P}},
         {}},
        {"MessageDumpCurrentModelBefore",
         nullptr,
         [] { return Message("DumpCurrentModelBefore"); },
         false,
         {},
         {}},
        {"MessageDumpCurrentModelAfter",
         nullptr,
         [] { return Message("DumpCurrentModelAfter"); },
         false,
         {},
         {}},
        {"MessageMaxPeriodReached",
         nullptr,
         [] { return Message("MaxPeriodReached"); },
         false,
         {},
         {}},
        {"MessageRemainingSpaceTooLowWarning",
         nullptr,
         [] { return Message("RemainingSpaceTooLowWarning"); },
         false,
         {},
         {}},
        {"MessageRemainingSpaceTooLowStop",
         nullptr,
         [] { return Message("RemainingSpaceTooLowStop"); },
         false,
         {},
         {}},
        {"CloseATLANTIXSession",
         "ZALDTNRichClientSessionServices::CloseATLANTIXSession",
         [] { return ZALDTNRichClientSessionServices::CloseATLANTIXSession(); },
         true,
         {{"KillProcessFromID", P}, {"GetHeaderFromList", F}, {"LaunchCommand", F}},
         {}},
        {"RelaunchSession",
         "ZALDTNRichClientSessionServices::RelaunchSession",
         [] { return ZALDTNRichClientSessionServices::RelaunchSession(); },
         true,
         {{"GetTempFolderPath", P}},
         {}},
    };
    return cases;
}

// A complete client: every option on, every value present.
std::string ClientProfile(const std::string& operation, HRESULT code)
{
    char forced[16];
    std::snprintf(forced, sizeof forced, "%u", static_cast<unsigned>(code));
    return "[support]\n"
           "temp_folder = \"{temp}/support\"\n"
           "remaining_space_on_disk = 420\n"
           "[options]\n"
           "client_execution_traces = true\n"
           "connection_parameters = true\n"
           "client_software = true\n"
           "client_settings = true\n"
           "[configuration]\n"
           "installation_folder = \"" +
           kSource +
           "/examples/client/install\"\n"
           "environment_name = \"HarboDefaultEnvironment\"\n"
           "limit_space_on_disk_before_stop = 300\n"
           "dump_model = true\n"
           "dump_model_with_attributes = true\n"
           "[connection]\n"
           "user = \"jdoe\"\n"
           "security_context = \"Designer.Northwind.Default\"\n"
           "server_name = \"plm-eu1-space\"\n"
           "protocol = \"https\"\n"
           "port = \"443\"\n"
           "uri = \"plm\"\n"
           "tenant = \"R1132100734\"\n"
           "type = \"Cloud\"\n"
           "[cookies]\n"
           "session = true\n"
           "jar = \"jar-text\"\n"
           "[logon]\n"
           "ticket = \"ticket-text\"\n"
           "[level]\n"
           "version = 5\n"
           "release = 421\n"
           "service_pack = 3\n"
           "build_date = \"2026-10-14\"\n"
           "[frame]\n"
           "main_window = true\n"
           "[dialogs]\n"
           "answer = \"auto\"\n"
           "[model]\n"
           "root = \"Bracket_Assembly\"\n"
           "objects = [\"Bracket.1\", \"Bolt.1\"]\n" +
           (operation.empty() ? std::string() : "[results]\n" + operation + " = " + forced + "\n");
}

// What a run left: its result, its trace, the components still alive.
struct Outcome
{
    bool returned = false; // the service returned (else the process was ended by a kill)
    bool killed = false;   // a child run ended by the stand-in's kill
    int status = 0;        // how a child run ended: its wait status, on Windows its exit code
    HRESULT result = S_OK;
    long live = 0;
    std::vector<std::string> trace;
};

// Every entry below the folder, "/" separated, relative to it.
std::set<std::string> Entries(const std::string& folder)
{
    std::set<std::string> entries;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error))
        entries.insert(it->path().lexically_relative(folder).generic_string());
    return entries;
}

// Waits for the processes this test started (the stand-in tool, a batch) to end, so that none
// writes into the temp folder after it is gone.
void ReapChildren()
{
    dtntest::WaitFor(
        []
        {
#if defined(_WIN32)
            // Windows has no children to reap: the programs the stand-in starts there (the
            // tool, cmd.exe for a batch) are waited for by name; the tests take turns.
            return dtn::os::FindProcessesByName("Diagnostron.exe").empty() &&
                   dtn::os::FindProcessesByName("cmd.exe").empty();
#else
            int status = 0;
            while (waitpid(-1, &status, WNOHANG) > 0)
            {
            }
            return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
#endif
        },
        20);
}

// The folder a run in a death test's child works in. The child runs the test again from its
// start (GoogleTest re-runs the program for the "threadsafe" style and on Windows), with a
// fixture and a temp folder of its own: it takes the parent's folder, named in the
// environment by the parent's run of the same line.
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

using Param = std::tuple<int, std::string, HRESULT>;

class FaultMatrixTest : public dtntest::StandInTest, public ::testing::WithParamInterface<Param>
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        // A death test's child keeps the parent's folder, which the parent removes.
        parentGuard.emplace_back(kParentFolder);
        folder = ParentsFolder(temp.Path());
        for (const char* name : kVariables)
            guards.emplace_back(name);
        std::string path;
        const bool hadPath = dtn::os::GetVariable("PATH", path);
        for (const char* name : kVariables)
            unsetenv(name);
        setenv("PATH", (kBin + kPathSeparator + (hadPath ? path : "/usr/bin:/bin")).c_str(), 1);
        // The mailslots and anything else kept under the system temp stay in the test's folder.
        fs::create_directories(folder + "/tmp");
        setenv("TMPDIR", (folder + "/tmp").c_str(), 1);
        setenv("DIAGNOSTRON_SCRIPT", "", 1);
        setenv("DIAGNOSTRON_CONNECT_TIMEOUT_MS", "100", 1);
        setenv("VEMUserSettingPath", (kSource + "/examples/client/settings/user").c_str(), 1);
        setenv("VEMReferenceSettingPath",
               (kSource + "/examples/client/settings/site;" + kSource +
                "/examples/client/settings/reference")
                   .c_str(),
               1);
        setenv("VEMEnvName", (kSource + "/examples/client/env/HarboDefaultEnvironment.txt").c_str(),
               1);
        // A path that names nothing would be created relative to this folder.
        fs::create_directories(folder + "/cwd");
        std::error_code error;
        savedFolder = fs::current_path(error);
        fs::current_path(dtntest::FsPath(folder + "/cwd"), error);
        ASSERT_FALSE(error) << error.message();
        rootBefore = RootEntries();

        ASSERT_TRUE(dtn::standin::RegisterHostCommand("FileExit", [] {}));
        ASSERT_TRUE(dtn::standin::RegisterHostCommand("VEMBusTempoSave", [] {}));
        // The relaunch batch, so that a relaunch runs one.
        dtntest::WriteFile(folder + "/support/LaunchTroubleshootingSession_DiagnostronEnv.bat",
                           "@echo off\r\nexit 0\r\n");
    }

    void TearDown() override
    {
        ReapChildren();
        if (!savedFolder.empty())
        {
            std::error_code error;
            fs::current_path(savedFolder, error);
            EXPECT_FALSE(error) << error.message();
        }
        dtn::standin::UnregisterHostCommand("FileExit");
        dtn::standin::UnregisterHostCommand("VEMBusTempoSave");
        guards.clear();
        parentGuard.clear();
        StandInTest::TearDown();
    }

    // Loads the client profile with its temp folder in `folder`.
    void UseClient(const std::string& operation, HRESULT code)
    {
        std::string text = ClientProfile(operation, code);
        for (size_t at = text.find("{temp}"); at != std::string::npos; at = text.find("{temp}"))
            text.replace(at, 6, folder);
        Use(text);
    }

    static std::set<std::string> RootEntries()
    {
        std::set<std::string> entries;
        std::error_code error;
        for (fs::directory_iterator it("/", error); !error && it != fs::directory_iterator();
             it.increment(error))
            entries.insert(it->path().filename().string());
        return entries;
    }

    // Runs the service; one that may end the process runs in a forked child that writes its
    // trace to a file as it goes.
    Outcome Run(const ServiceCase& service)
    {
        Outcome outcome;
        if (!service.endsProcess)
        {
            outcome.result = service.run();
            outcome.returned = true;
            // What the dialog library and the frame release later, in the host's event loop.
            dtn::standin::FlushDialogs();
            dtn::standin::CloseFrame();
            outcome.live = dtn::standin::LiveComponents();
            outcome.trace = dtntest::TraceLines();
            return outcome;
        }
        const std::string traceFile = folder + "/child-trace.txt";
        const std::string resultFile = folder + "/child-result.txt";
        std::fflush(nullptr);
        int status = -1;
        EXPECT_EXIT(
            {
                dtn::trace::WriteTo(traceFile);
                const HRESULT result = service.run();
                dtn::trace::WriteTo("");
                dtn::standin::FlushDialogs();
                dtn::standin::CloseFrame();
                if (FILE* file = std::fopen(resultFile.c_str(), "w"))
                {
                    std::fprintf(file, "%d %ld\n", static_cast<int>(result),
                                 dtn::standin::LiveComponents());
                    std::fclose(file);
                }
                _exit(0);
            },
            [&status](int ended)
            {
                status = ended;
                return true;
            },
            "");
        outcome.status = status;
#if defined(_WIN32)
        // The stand-in's kill is TerminateProcess with exit code 1.
        outcome.killed = status == 1;
#else
        outcome.killed = status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
#endif
        // The file's lines carry a time and a thread before the "[kind] text" of the line.
        for (const std::string& line : dtntest::ReadLines(traceFile))
            outcome.trace.push_back(line.substr(std::min(line.find('['), line.size())));
        if (FILE* file = std::fopen(resultFile.c_str(), "r"))
        {
            int result = 0;
            outcome.returned = std::fscanf(file, "%d %ld", &result, &outcome.live) == 2;
            outcome.result = result;
            std::fclose(file);
        }
        std::error_code error;
        fs::remove(traceFile, error);
        fs::remove(resultFile, error);
        return outcome;
    }

    static constexpr const char* kVariables[] = {"TMPDIR",
                                                 "XDG_RUNTIME_DIR",
                                                 "PATH",
                                                 "cPocDTNActivated",
                                                 "cPocDTNStartExe",
                                                 "cPocDTNDirenv",
                                                 "cPocDTNEnvFile",
                                                 "ZALTraces",
                                                 "DIAGNOSTRON_SCRIPT",
                                                 "DIAGNOSTRON_CONNECT_TIMEOUT_MS",
                                                 "VEMUserSettingPath",
                                                 "VEMReferenceSettingPath",
                                                 "VEMEnvName",
                                                 "DIAGNOSTRON_ARGS_FILE",
                                                 "DIAGNOSTRON_REPORT_FILE"};
    std::vector<dtntest::EnvironmentGuard> guards;
    std::vector<dtntest::EnvironmentGuard> parentGuard;
    std::string folder; // the temp folder, the parent's in a death test's child
    fs::path savedFolder;
    std::set<std::string> rootBefore;
};

// The entry traces closed by their exit traces, innermost first; the names left open.
std::vector<std::string> UnclosedEntries(const std::vector<std::string>& trace,
                                         std::vector<std::string>& oMismatches)
{
    std::vector<std::string> open;
    for (const std::string& line : trace)
    {
        if (line.rfind("[in] ", 0) == 0)
            open.push_back(line.substr(5));
        else if (line.rfind("[out] ", 0) == 0)
        {
            std::string name = line.substr(6);
            const size_t arrow = name.find(" -> ");
            if (arrow != std::string::npos)
                name.erase(arrow);
            if (open.empty() || open.back() != name)
                oMismatches.push_back(line);
            else
                open.pop_back();
        }
    }
    return open;
}

std::string Hex(HRESULT code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

TEST_P(FaultMatrixTest, OneForcedOperation)
{
    const auto& [index, operation, code] = GetParam();
    const ServiceCase& service = Cases()[static_cast<size_t>(index)];

    // The result of the same run without a forced result.
    UseClient("", S_OK);
    const Outcome baseline = Run(service);
    dtn::trace::Clear();
    ReapChildren();
    std::error_code error;
    fs::remove_all(dtntest::FsPath(folder + "/support/DiagnostronInformation"), error);
    fs::remove_all(dtntest::FsPath(folder + "/support/CapturonBatchs"), error);

    UseClient(operation, code);
    const Outcome outcome = Run(service);
    ReapChildren();
    std::string trace;
    for (const std::string& line : outcome.trace)
        trace += line + "\n";
    SCOPED_TRACE(trace);
    // A result that differs from the baseline's may come from the baseline run: its trace too.
    std::string baselineTrace = "the run without a forced result:\n";
    for (const std::string& line : baseline.trace)
        baselineTrace += line + "\n";
    SCOPED_TRACE(baselineTrace);

    // No crash: the run returned, or ended by the kill of a service that ends the process.
    if (service.endsProcess)
    {
        EXPECT_TRUE(outcome.returned || outcome.killed) << "ended with status " << outcome.status;
    }
    if (!outcome.returned)
    {
        EXPECT_FALSE(baseline.returned);
    }

    // Balanced traces; a run ended by its own kill leaves the services it was in open.
    std::vector<std::string> mismatches;
    const std::vector<std::string> open = UnclosedEntries(outcome.trace, mismatches);
    EXPECT_THAT(mismatches, ::testing::IsEmpty());
    if (outcome.returned)
    {
        EXPECT_THAT(open, ::testing::IsEmpty());
    }
    if (service.traced == nullptr)
    {
        EXPECT_THAT(outcome.trace, ::testing::Not(::testing::Contains(
                                       ::testing::HasSubstr("SlotReadingAction::SlotReadingAction"
                                                            " -> "))));
    }
    else if (!outcome.trace.empty())
    {
        EXPECT_EQ(outcome.trace.front(), std::string("[in] ") + service.traced);
    }

    if (outcome.returned)
    {
        EXPECT_EQ(outcome.live, 0);
        Bearing bearing = Bearing::Ignored;
        if (FAILED(code))
        {
            const auto found = service.onFailure.find(operation);
            if (found != service.onFailure.end())
                bearing = found->second;
        }
        else if (service.successPropagated.count(operation) != 0)
            bearing = Bearing::Propagated;
        else if (StatusOperation(operation))
            bearing = Bearing::Unchecked;
        SCOPED_TRACE("result " + Hex(outcome.result) + ", without the forced result " +
                     Hex(baseline.result));
        switch (bearing)
        {
        case Bearing::Ignored:
            EXPECT_EQ(Hex(outcome.result), Hex(baseline.result));
            break;
        case Bearing::Propagated:
            EXPECT_EQ(Hex(outcome.result), Hex(code));
            break;
        case Bearing::Failed:
            EXPECT_TRUE(FAILED(outcome.result)) << Hex(outcome.result);
            break;
        case Bearing::Unchecked:
            break;
        }
    }

    // Nothing written outside the support temp folder and the system temp of the test.
    std::set<std::string> outside;
    for (const std::string& entry : Entries(folder))
        if (entry.rfind("support", 0) != 0 && entry.rfind("tmp", 0) != 0)
            outside.insert(entry);
    EXPECT_THAT(outside, ::testing::ElementsAre("cwd"));
    EXPECT_EQ(RootEntries(), rootBefore);
}

std::string CaseName(const ::testing::TestParamInfo<Param>& info)
{
    const auto& [index, operation, code] = info.param;
    return std::string(Cases()[static_cast<size_t>(index)].name) + "_" + operation + "_" +
           (code == E_FAIL          ? "E_FAIL"
            : code == kAccessDenied ? "E_ACCESSDENIED"
            : code == kSFalse       ? "S_FALSE"
                                    : Hex(code));
}

INSTANTIATE_TEST_SUITE_P(EveryServiceEveryOperation, FaultMatrixTest,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(Cases().size())),
                                            ::testing::ValuesIn(dtn::ForcibleOperations()),
                                            ::testing::Values(E_FAIL, kAccessDenied, kSFalse)),
                         CaseName);

} // namespace

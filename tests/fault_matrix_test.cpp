// The single-fault matrix: every exported service, run once per call it makes of a platform
// operation, with that call alone forced to a failure or to a success code that is not S_OK. The
// operations come from the stand-in's own list, so a new forcible operation joins the matrix by
// itself. A second part makes each entry of the OS layer's system-call table fail (every call,
// with the system's I/O error) while a service runs, spelled the same way, by a name and a
// result; a new entry of the table joins it by itself too. Each run checks what a user of the
// library relies on: no crash, every entry trace closed by its exit trace, the service's result
// (or the kill that ends it) as the contract says, the answer sent to the tool and the pop-up
// shown, no component left alive, and nothing written outside the support temp folder.
#include "ZALDTNRichClientDumpModelServices.h"
#include "ZALDTNRichClientInformation.h"
#include "ZALDTNRichClientSessionServices.h"
#include "ZALDTNRichClientSlotReadingAction.h"
#include "ZALDTNRichClientStartProcessServices.h"

#include "HostProfile.h"
#include "OSMailslots.h"
#include "OSProcesses.h"
#include "OSSystemCalls.h"
#include "StandInCommands.h"
#include "StandInRecords.h"
#include "TestSupport.h"
#include "VEMApplicationFrame.h"
#include "VEMMsgCatalog.h"
#include "ZALDTNCommonBasicServices.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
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

// How the forced call bears on the service's result.
enum class Bearing
{
    Ignored,    // the result, or the kill, is the one of the run without a forced result
    Propagated, // the service returns the forced code itself
    Failed,     // the service returns a failure (the forced code or one it maps it to)
    Survives,   // the service returns S_OK rather than end the process
    Unchecked   // the forced value has no success meaning beyond 0: the result is not checked
};

// The operations that return a status rather than an HRESULT (0 for success): for them a
// forced positive value is not a success code, so the success column checks all but the result.
bool StatusOperation(const std::string& iOperation)
{
    static const std::set<std::string> status = {
        "VEMSysGetCookie",   "VEMStartProcess",  "BRHSysProcessStopByName", "VEMGetVEMARLevelInfo",
        "VEMOpenDirectory",  "VEMReadDirectory", "VEMCloseDirectory",       "VEMRename",
        "GetHeaderFromList", "LaunchCommand"};
    return status.count(iOperation) != 0;
}

// What a message to the tool's mailslot and the pop-ups are expected to be.
enum class Answer
{
    NotRead, // the tool's mailslot is not read (the tool stand-in, when started, owns it)
    None,    // no message is sent
    Done     // "DumpCurrentModelDone" is sent, once
};

struct ServiceCase
{
    const char* name;
    const char* traced; // the qualified name of its entry and exit traces; null: none
    std::function<HRESULT()> run;
    bool endsProcess; // the service ends the caller's process by a kill when all goes well
    // The operations whose forced failure shows in the result; every other one is ignored. A key
    // "Name#N" is the Nth call alone and comes before "Name".
    std::map<std::string, Bearing> onFailure;
    // The operations whose forced success code shows in the result ("Name#N": that call's).
    std::set<std::string> successPropagated;
    Answer answer = Answer::None;
    // The catalog keys of the one pop-up shown, in the order of its text; empty: none.
    std::vector<const char*> popUp = {};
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
         {"GetParameters", "GetParameterValue#3"}},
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
         {"GetParameterValue#4"}},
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
         {"GetTransientCASTGC"},
         Answer::NotRead},
        {"StartParallelProcessNamed",
         "ZALDTNRichClientStartProcessServices::StartParallelProcess",
         [] { return ZALDTNRichClientStartProcessServices::StartParallelProcess("dtn_tests"); },
         false,
         {{"VEMStartProcess", F}},
         {"GetTransientCASTGC"},
         Answer::NotRead},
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
         {},
         Answer::Done},
        {"MessageDumpCurrentModelAfter",
         nullptr,
         [] { return Message("DumpCurrentModelAfter"); },
         false,
         {},
         {},
         Answer::Done},
        {"MessageMaxPeriodReached",
         nullptr,
         [] { return Message("MaxPeriodReached"); },
         false,
         {},
         {},
         Answer::None,
         {"MaxRecordingTime.Message"}},
        {"MessageRemainingSpaceTooLowWarning",
         nullptr,
         [] { return Message("RemainingSpaceTooLowWarning"); },
         false,
         {},
         {},
         Answer::None,
         {"RemainingSpaceChecking.Warning.Part1", "RemainingSpaceChecking.Warning.Part2",
          "RemainingSpaceChecking.Warning.Part3"}},
        {"MessageRemainingSpaceTooLowStop",
         nullptr,
         [] { return Message("RemainingSpaceTooLowStop"); },
         false,
         {},
         {},
         Answer::None,
         {"RemainingSpaceChecking.Stop.Part1", "RemainingSpaceChecking.Stop.Part2",
          "RemainingSpaceChecking.Stop.Part3"}},
        {"CloseATLANTIXSession",
         "ZALDTNRichClientSessionServices::CloseATLANTIXSession",
         [] { return ZALDTNRichClientSessionServices::CloseATLANTIXSession(); },
         true,
         {{"KillProcessFromID", P}, {"GetHeaderFromList", F}, {"LaunchCommand", F}},
         {},
         Answer::NotRead},
        // The local save first, then the exit command: a close that does not kill returns.
        {"RelaunchSession",
         "ZALDTNRichClientSessionServices::RelaunchSession",
         [] { return ZALDTNRichClientSessionServices::RelaunchSession(); },
         true,
         {{"GetTempFolderPath", P},
          {"GetHeaderFromList#2", Bearing::Survives},
          {"LaunchCommand#2", Bearing::Survives},
          {"KillProcessFromID", Bearing::Survives}},
         {},
         Answer::NotRead},
    };
    return cases;
}

// A complete client, with the call forced, if any.
std::string ClientProfile(const std::string& operation, HRESULT code)
{
    std::string text = dtntest::TestProfile("complete-client.toml");
    if (!operation.empty())
    {
        char forced[16];
        std::snprintf(forced, sizeof forced, "%u", static_cast<unsigned>(code));
        text += "\n[results]\n\"" + operation + "\" = " + forced + "\n";
    }
    return text;
}

// What a run left: its result, its trace, the components still alive, the calls it made, the
// answers the tool's mailslot received and the pop-ups shown.
struct Outcome
{
    bool returned = false; // the service returned (else the process was ended by a kill)
    bool killed = false;   // a child run ended by the stand-in's kill
    int status = 0;        // how a child run ended: its wait status, on Windows its exit code
    HRESULT result = S_OK;
    long live = 0;
    std::vector<std::string> trace;
    std::map<std::string, std::size_t> calls; // of each forcible operation
    std::vector<std::string> answers;
    std::vector<dtn::standin::PopUpRecord> popUps;
};

// The entries below the folder, "/" separated, relative to it, at most `depth` levels down (0:
// all); an entry `skip` names is left out with what it holds.
std::set<std::string> Listing(const std::string& folder, int depth,
                              const std::function<bool(const std::string&)>& skip = nullptr)
{
    std::set<std::string> entries;
    const fs::path base = dtntest::FsPath(folder);
    std::error_code error;
    fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error))
    {
        const std::string entry = it->path().lexically_relative(base).generic_u8string();
        if (skip && skip(entry))
        {
            it.disable_recursion_pending();
            continue;
        }
        entries.insert(entry);
        if (depth != 0 && it.depth() + 1 >= depth)
            it.disable_recursion_pending();
    }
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

// What a run in a death test's child takes from its parent. The child runs the test again from
// its start (GoogleTest re-runs the program for the "threadsafe" style and on Windows), with a
// fixture and a temp folder of its own, and skips the death tests before its own (the run
// without a forced result among them): it takes the parent's folder and the parent's count of
// calls, named in the environment by the parent's run of the same line.
const char* const kParentFolder = "DTN_TEST_PARENT_FOLDER";
const char* const kParentCalls = "DTN_TEST_PARENT_CALLS";

std::string FromParent(const char* variable, const std::string& own)
{
    std::string value;
    if (!dtn::os::GetVariable(variable, value))
    {
        dtn::os::SetVariable(variable, own);
        value = own;
    }
    return value;
}

// The folders a service might write into instead of the temp folder, other than the test's own:
// their top level listed before and after (a write there makes an entry at their top).
struct Place
{
    std::string path;
    std::function<bool(const std::string&)> counts; // whether a new entry counts; null: all do
    std::set<std::string> before;
};

using Param = std::tuple<int, std::string, HRESULT>;

class FaultMatrixTest : public dtntest::StandInTest, public ::testing::WithParamInterface<Param>
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        // A death test's child keeps the parent's folder, which the parent removes.
        parentGuard.emplace_back(kParentFolder);
        parentGuard.emplace_back(kParentCalls);
        folder = FromParent(kParentFolder, temp.Path());
        for (const char* name : kVariables)
            guards.emplace_back(name);
        std::string path, home;
        const bool hadPath = dtn::os::GetVariable("PATH", path);
        dtn::os::GetVariable(kHome, home);
        std::error_code error;
        std::string systemTemp = fs::temp_directory_path(error).generic_u8string();
        if (error)
            systemTemp = "/tmp";
        for (const char* name : kVariables)
            unsetenv(name);
        setenv("PATH", (kBin + kPathSeparator + (hadPath ? path : "/usr/bin:/bin")).c_str(), 1);
        // The mailslots and anything else kept under the system temp, and the home folder, are
        // the test's own: a service that writes there is seen in the test's folder.
        fs::create_directories(dtntest::FsPath(folder + "/tmp"));
        fs::create_directories(dtntest::FsPath(folder + "/home"));
        for (const char* name : {"TMPDIR", "TMP", "TEMP"})
            setenv(name, (folder + "/tmp").c_str(), 1);
        setenv(kHome, (folder + "/home").c_str(), 1);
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
        fs::create_directories(dtntest::FsPath(folder + "/cwd"));
        savedFolder = fs::current_path(error);
        fs::current_path(dtntest::FsPath(folder + "/cwd"), error);
        ASSERT_FALSE(error) << error.message();

        ASSERT_TRUE(dtn::standin::RegisterHostCommand("FileExit", [] {}));
        ASSERT_TRUE(dtn::standin::RegisterHostCommand("VEMBusTempoSave", [] {}));
        // The relaunch batch, so that a relaunch runs one.
        dtntest::WriteFile(folder + "/support/LaunchTroubleshootingSession_DiagnostronEnv.bat",
                           "@echo off\r\nexit 0\r\n");

        // The root and the user's own home folder, their top level. In the system temp, other
        // programs make and remove entries of their own all the time, test runs' folders among
        // them (this one's too): only the names a service writes in the temp folder count.
        places.push_back({"/", nullptr, {}});
        if (!home.empty())
            places.push_back({home, nullptr, {}});
        places.push_back({systemTemp,
                          [this](const std::string& entry)
                          { return writtenNames.count(entry) != 0; },
                          {}});
        for (Place& place : places)
            place.before = Listing(place.path, 1);
        // The test's folder whole, but for the temp folder and the mailslots' sockets.
        ownBefore = Listing(folder, 0, OwnSkip());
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
        dtn::standin::SetCallObserver(nullptr);
        dtn::standin::ClearRecords();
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

    // Runs the service; one that may end the process runs in a child (a death test) that writes
    // its trace and its calls to files as it goes.
    // `fault`, when given, is called with true just before the service runs and with false just
    // after it (the harness's own reads and writes stay outside it).
    Outcome Run(const ServiceCase& service, const std::function<void(bool)>& fault = nullptr)
    {
        Outcome outcome;
        if (!service.endsProcess)
        {
            dtn::standin::ClearRecords();
            dtn::standin::SetCallObserver([&outcome](const std::string& operation, std::size_t)
                                          { ++outcome.calls[operation]; });
            dtn::os::MailslotReader reader;
            const bool reading = service.answer != Answer::NotRead;
            if (reading)
            {
                EXPECT_TRUE(reader.Create("ZALCapturonParallelProcessMailSlot"));
            }
            if (fault)
                fault(true);
            outcome.result = service.run();
            if (fault)
                fault(false);
            outcome.returned = true;
            dtn::standin::SetCallObserver(nullptr);
            // What the dialog library and the frame release later, in the host's event loop.
            dtn::standin::FlushDialogs();
            dtn::standin::CloseFrame();
            outcome.live = dtn::standin::LiveComponents();
            outcome.trace = dtntest::TraceLines();
            outcome.popUps = dtn::standin::PopUps();
            for (std::u16string answer; reading && reader.Receive(answer, 0);)
                outcome.answers.push_back(VEMUnicodeString::FromUTF16(answer).ConvertToChar());
            return outcome;
        }
        const std::string traceFile = folder + "/child-trace.txt";
        const std::string resultFile = folder + "/child-result.txt";
        const std::string callsFile = folder + "/child-calls.txt";
        std::fflush(nullptr);
        int status = -1;
        EXPECT_EXIT(
            {
                dtn::trace::WriteTo(traceFile);
                // Each call on its line at once: a kill ends the child at any point.
                dtn::standin::SetCallObserver(
                    [&callsFile](const std::string& operation, std::size_t)
                    {
                        if (FILE* file = std::fopen(callsFile.c_str(), "a"))
                        {
                            std::fprintf(file, "%s\n", operation.c_str());
                            std::fclose(file);
                        }
                    });
                if (fault)
                    fault(true);
                const HRESULT result = service.run();
                if (fault)
                    fault(false);
                dtn::standin::SetCallObserver(nullptr);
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
        outcome.killed = dtntest::EndedByTheKill(status);
        // The file's lines carry a time and a thread before the "[kind] text" of the line.
        for (const std::string& line : dtntest::ReadLines(traceFile))
            outcome.trace.push_back(line.substr(std::min(line.find('['), line.size())));
        for (const std::string& line : dtntest::ReadLines(callsFile))
            ++outcome.calls[line];
        if (FILE* file = std::fopen(resultFile.c_str(), "r"))
        {
            int result = 0;
            outcome.returned = std::fscanf(file, "%d %ld", &result, &outcome.live) == 2;
            outcome.result = result;
            std::fclose(file);
        }
        std::error_code error;
        for (const std::string& file : {traceFile, resultFile, callsFile})
            fs::remove(dtntest::FsPath(file), error);
        return outcome;
    }

    // Removes what a run wrote into the output tree, so that the next starts from the same state.
    void ClearOutput()
    {
        dtn::trace::Clear();
        ReapChildren();
        for (const std::string& entry : Listing(folder + "/support", 0))
            writtenNames.insert(fs::path(entry).filename().u8string());
        std::error_code error;
        fs::remove_all(dtntest::FsPath(folder + "/support/DiagnostronInformation"), error);
        fs::remove_all(dtntest::FsPath(folder + "/support/CapturonBatchs"), error);
    }

    void Check(const ServiceCase& service, const std::string& operation, std::size_t call,
               HRESULT code, const Outcome& baseline, const Outcome& outcome);
    void CheckNothingWrittenOutside();

#if defined(_WIN32)
    static constexpr const char* kHome = "USERPROFILE";
#else
    static constexpr const char* kHome = "HOME";
#endif
    static constexpr const char* kVariables[] = {"TMPDIR",
                                                 "TMP",
                                                 "TEMP",
                                                 kHome,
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
    // What the listing of the test's own folder leaves out: the temp folder, the mailslots.
    static std::function<bool(const std::string&)> OwnSkip()
    {
        return [](const std::string& entry)
        { return entry == "support" || entry.rfind("tmp/dtn-mailslots", 0) == 0; };
    }

    std::vector<Place> places;
    std::set<std::string> ownBefore;
    std::set<std::string>
        writtenNames;       // the names of the entries the runs wrote in the temp folder
    std::string tempFolder; // the temp folder as the stand-in gives it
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

std::string Catalog(const char* key)
{
    return VEMMsgCatalog::BuildMessage("ZALDTNRichClientMessages", key, nullptr, 0,
                                       VEMUnicodeString(), nullptr)
        .ConvertToChar();
}

// The bearing of the forced call: its own entry ("Name#N") first, then the operation's.
Bearing BearingOf(const ServiceCase& service, const std::string& operation, std::size_t call,
                  HRESULT code)
{
    if (FAILED(code))
    {
        for (const std::string& key : {operation + "#" + std::to_string(call), operation})
        {
            const auto found = service.onFailure.find(key);
            if (found != service.onFailure.end())
                return found->second;
        }
        return Bearing::Ignored;
    }
    // A success code shows only where no later step's result takes the result's place.
    if (service.successPropagated.count(operation) != 0 ||
        service.successPropagated.count(operation + "#" + std::to_string(call)) != 0)
        return Bearing::Propagated;
    return StatusOperation(operation) ? Bearing::Unchecked : Bearing::Ignored;
}

void FaultMatrixTest::Check(const ServiceCase& service, const std::string& operation,
                            std::size_t call, HRESULT code, const Outcome& baseline,
                            const Outcome& outcome)
{
    std::string trace;
    for (const std::string& line : outcome.trace)
        trace += line + "\n";
    SCOPED_TRACE(trace);
    // A result that differs from the baseline's may come from the baseline run: its trace too.
    std::string baselineTrace = "the run without a forced result:\n";
    for (const std::string& line : baseline.trace)
        baselineTrace += line + "\n";
    SCOPED_TRACE(baselineTrace);
    const Bearing bearing = BearingOf(service, operation, call, code);

    // No crash: the run returned, or ended by the kill of a service that ends the process. It
    // ends so exactly when the unforced run did and the forced call does not show in the result.
    if (service.endsProcess)
    {
        EXPECT_TRUE(outcome.returned || outcome.killed) << "ended with status " << outcome.status;
    }
    const bool shows = bearing == Bearing::Propagated || bearing == Bearing::Failed ||
                       bearing == Bearing::Survives;
    EXPECT_EQ(outcome.returned, shows || baseline.returned)
        << (outcome.returned ? "returned" : "ended by the kill") << ", the unforced run "
        << (baseline.returned ? "returned" : "ended by the kill");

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
        case Bearing::Survives:
            EXPECT_EQ(Hex(outcome.result), Hex(S_OK));
            break;
        case Bearing::Unchecked:
            break;
        }
    }

    // The answer follows every dump request, whatever became of the dump; a failed write of it
    // is the only way it does not arrive. Nothing else is ever sent.
    if (service.answer != Answer::NotRead)
    {
        const bool writeFailed = operation == "WriteSlotMessage" && FAILED(code);
        std::vector<std::string> expected;
        if (service.answer == Answer::Done && !writeFailed)
            expected.push_back("DumpCurrentModelDone");
        EXPECT_EQ(outcome.answers, expected);
    }

    // The pop-up of the message, shown once over the main window whatever failed, with the
    // free space and the limit as read (0 when not read), and for the stop the temp folder.
    if (outcome.returned)
    {
        ASSERT_EQ(outcome.popUps.size(), service.popUp.empty() ? 0u : 1u);
    }
    if (!service.popUp.empty() && outcome.popUps.size() == 1)
    {
        const dtn::standin::PopUpRecord& shown = outcome.popUps[0];
        const bool failed = FAILED(code);
        std::string text = Catalog(service.popUp[0]);
        if (service.popUp.size() == 3)
        {
            text += (failed && operation == "GetRemainingSpaceOnDisk" ? "0" : "420") +
                    Catalog(service.popUp[1]) +
                    (failed && operation == "GetLimitSpaceOnDiskBeforeStopValue" ? "0" : "300") +
                    Catalog(service.popUp[2]);
        }
        if (service.popUp[0] == std::string("RemainingSpaceChecking.Stop.Part1"))
            text += (failed && operation == "GetTempFolderPath" ? "" : tempFolder) +
                    "\\DiagnostronFolder";
        EXPECT_EQ(shown.text, text);
        EXPECT_EQ(shown.title, "Message");
        EXPECT_EQ(shown.name, "PopUp");
        EXPECT_EQ(shown.style, 0x100000ULL);
        EXPECT_FALSE(shown.parentName.empty());
        EXPECT_TRUE(shown.destroyed);
        EXPECT_EQ(shown.visibilityAtDestruction, 4u);
    }
}

// Nothing written outside the support temp folder: the test's folder (its working folder, home
// folder and system temp among them) as it was, and no new entry in the other places.
void FaultMatrixTest::CheckNothingWrittenOutside()
{
    EXPECT_EQ(Listing(folder, 0, OwnSkip()), ownBefore);
    for (const Place& place : places)
    {
        std::set<std::string> added;
        for (const std::string& entry : Listing(place.path, 1))
            if (place.before.count(entry) == 0 && (!place.counts || place.counts(entry)))
                added.insert(entry);
        EXPECT_THAT(added, ::testing::IsEmpty()) << "in " << place.path;
    }
}

TEST_P(FaultMatrixTest, EachCallForcedAlone)
{
    const auto& [index, operation, code] = GetParam();
    const ServiceCase& service = Cases()[static_cast<size_t>(index)];

    UseClient("", S_OK);
    VEMUnicodeString temp;
    ASSERT_EQ(ZALDTNCommonBasicServices::GetTempFolderPath(temp), S_OK);
    tempFolder = temp.ConvertToChar();

    // The run without a forced result, and the calls it makes of the operation. A death test's
    // child skips that run and takes the count from its parent.
    UseClient("", S_OK);
    const Outcome baseline = Run(service);
    ClearOutput();
    const auto found = baseline.calls.find(operation);
    const std::size_t calls = std::stoul(FromParent(
        kParentCalls, std::to_string(found == baseline.calls.end() ? 0 : found->second)));

    if (calls == 0)
    {
        // Not called: the unforced run is the only one, checked as one that forces nothing.
        Check(service, "", 1, S_OK, baseline, baseline);
    }
    for (std::size_t call = 1; call <= calls; ++call)
    {
        const std::string forced = operation + "#" + std::to_string(call);
        SCOPED_TRACE(forced);
        UseClient(forced, code);
        const Outcome outcome = Run(service);
        ClearOutput();
        Check(service, operation, call, code, baseline, outcome);
    }
    CheckNothingWrittenOutside();
}

// ---- the same services with one entry of the OS layer's system-call table failing

// The error every entry of the table fails with: the system's I/O error, which no call of the
// OS layer takes for an ordinary answer.
#if defined(_WIN32)
constexpr HRESULT kSystemError = ERROR_IO_DEVICE;
#else
constexpr HRESULT kSystemError = EIO;
#endif

// Each entry of the table made to fail at every call ("name"), and at its first call of the run
// alone ("name#1"), where a retry or a fallback then takes the next.
std::vector<std::string> SystemCallFaults()
{
    std::vector<std::string> faults;
    for (const std::string& name : dtn::os::SystemCallNames())
    {
        faults.push_back(name);
        faults.push_back(name + "#1");
    }
    return faults;
}

class SystemCallMatrixTest : public FaultMatrixTest
{
};

// The entry fails while the service runs: whatever it could not do, it returns
// (or ends by the kill where its contract has it) with its traces balanced, its usual result or
// a failure, nothing left alive, the answer and the pop-up of the run without a fault, and
// nothing written outside the temp folder.
TEST_P(SystemCallMatrixTest, TheEntryFails)
{
    const auto& [index, call, error] = GetParam();
    const ServiceCase& service = Cases()[static_cast<size_t>(index)];

    UseClient("", S_OK);
    const Outcome baseline = Run(service);
    ClearOutput();

    UseClient("", S_OK);
    // Forced as a host-level operation is, by its name and a result (here the system's error),
    // but only while the service runs: the harness makes the same calls.
    const Outcome outcome = Run(service, [&, name = call, code = error](bool on)
                                { dtn::standin::ForceResult(name, on ? code : 0); });
    ClearOutput();

    std::string trace;
    for (const std::string& line : outcome.trace)
        trace += line + "\n";
    SCOPED_TRACE(trace);
    if (service.endsProcess)
    {
        EXPECT_TRUE(outcome.returned || outcome.killed) << "ended with status " << outcome.status;
    }
    else
    {
        EXPECT_TRUE(outcome.returned);
    }
    std::vector<std::string> mismatches;
    const std::vector<std::string> open = UnclosedEntries(outcome.trace, mismatches);
    EXPECT_THAT(mismatches, ::testing::IsEmpty());
    if (outcome.returned)
    {
        EXPECT_THAT(open, ::testing::IsEmpty());
        EXPECT_EQ(outcome.live, 0);
        EXPECT_TRUE(outcome.result == baseline.result || FAILED(outcome.result))
            << Hex(outcome.result) << ", without the fault " << Hex(baseline.result);
        EXPECT_EQ(outcome.popUps.size(), baseline.popUps.size());
    }
    if (service.traced != nullptr && !outcome.trace.empty())
    {
        EXPECT_EQ(outcome.trace.front(), std::string("[in] ") + service.traced);
    }
    // The answer arrives as without the fault, unless its own write failed, which its exit
    // trace then says.
    if (service.answer != Answer::NotRead && outcome.answers != baseline.answers)
    {
        const std::string send =
            "[out] ZALDTNRichClientSlotReadingAction::SendDumpCurrentModelNotification -> ";
        const auto sent =
            std::find_if(outcome.trace.begin(), outcome.trace.end(),
                         [&](const std::string& line) { return line.rfind(send, 0) == 0; });
        ASSERT_NE(sent, outcome.trace.end()) << "the answer was not sent";
        EXPECT_NE(*sent, send + "0x00000000") << "the answer was lost although its write worked";
        EXPECT_TRUE(outcome.answers.empty());
    }
    CheckNothingWrittenOutside();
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

INSTANTIATE_TEST_SUITE_P(EveryServiceEveryCall, FaultMatrixTest,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(Cases().size())),
                                            ::testing::ValuesIn(dtn::ForcibleOperations()),
                                            ::testing::Values(E_FAIL, kAccessDenied, kSFalse)),
                         CaseName);

INSTANTIATE_TEST_SUITE_P(
    EveryServiceEverySystemCall, SystemCallMatrixTest,
    ::testing::Combine(::testing::Range(0, static_cast<int>(Cases().size())),
                       ::testing::ValuesIn(SystemCallFaults()), ::testing::Values(kSystemError)),
    [](const ::testing::TestParamInfo<Param>& info)
    {
        std::string fault = std::get<1>(info.param);
        const size_t mark = fault.find('#');
        if (mark != std::string::npos)
            fault.replace(mark, 1, "_call");
        return std::string(Cases()[static_cast<size_t>(std::get<0>(info.param))].name) + "_" +
               fault;
    });

} // namespace

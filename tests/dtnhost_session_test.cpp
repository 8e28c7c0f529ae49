// Whole sessions of the demo host as a support engineer lives them: datagrams that are not the
// tool's, a host killed at any moment, a second session in the same temp folder, file names
// that hold control characters, progress on a terminal, and the manifest against its schema.
#include "SchemaCheck.h"
#include "TestSupport.h"

#include "OSMailslots.h"
#include "OSProcesses.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

using ::testing::HasSubstr;
using ::testing::Not;

class SessionTest : public dtntest::HostSessionTest
{
protected:
    void SetUp() override
    {
        HostSessionTest::SetUp();
        WriteProfile();
    }

    int Record(std::string& oOutput, const std::string& options = "")
    {
        int exitCode = -1;
        oOutput =
            dtntest::RunCommand(HostCommandLine(options + "record 20 </dev/null 2>&1"), exitCode);
        return exitCode;
    }

    // dtnhost record started in the background, its output to `output`; the host's id.
    int StartRecord(const std::string& output)
    {
        return StartHost(HostCommandLine("record 20"), output);
    }

    static std::vector<std::string> Faults(const nlohmann::json& manifest)
    {
        return dtntest::SchemaFaults("DiagnostronSession", manifest);
    }
};

// Datagrams that are not the tool's reach the client's mailslot while the tool waits to send:
// every message of the tool is still served and matched, the strays are listed as not from the
// tool (or dropped when the queue was full, and counted), and the session ends as soon as the
// tool has ended and its messages are served, not at its time limit.
TEST_F(SessionTest, StrayDatagramsNeitherCountAsTheToolsNorDelayTheEnd)
{
    for (const int strays : {1, 10000})
    {
        SCOPED_TRACE(std::to_string(strays) + " stray datagrams");
        std::filesystem::remove_all(Support());
        // The tool waits, so that the strays arrive first; a stray with the text of one of the
        // tool's messages comes too, which only order can tell from the tool's.
        // The tool speaks once the strays are all sent (their queue is bounded, and what comes
        // while it is full is dropped, the tool's messages too; a slow build serves slowly).
        setenv("DIAGNOSTRON_SCRIPT",
               ("sleep " + std::to_string(strays > 1 ? 5000 : 1000) +
                ";DumpCurrentModelBefore;MaxPeriodReached;DumpCurrentModelAfter")
                   .c_str(),
               1);
        const std::string output = temp.Path() + "/record.txt";
        const int host = StartRecord(output);
        ASSERT_GT(host, 0);
        // Once the tool runs (it sleeps before its first message), the strays come.
        ASSERT_TRUE(dtntest::WaitFor([&] { return ToolProcessId() > 0; }, 30));
        int sent = 0;
        EXPECT_TRUE(dtn::os::WriteMailslot("ZALDTNRichClientMailSlot", u"MaxPeriodReached"));
        for (int i = 1; i < strays; ++i)
            sent += dtn::os::WriteMailslot("ZALDTNRichClientMailSlot",
                                           u"Stray " + std::u16string(1, u'0' + i % 10));
        ASSERT_TRUE(dtntest::WaitFor(
            [&] { return dtntest::ReadFile(output).find("session verdict") != std::string::npos; },
            60));
        ASSERT_TRUE(dtntest::WaitFor([&] { return !dtn::os::ProcessIsRunning(host); }, 30));

        const nlohmann::json manifest = Manifest();
        ASSERT_TRUE(manifest.is_object()) << dtntest::ReadFile(output);
        EXPECT_TRUE(manifest["unservedMessages"].empty()) << dtntest::ReadFile(output);
        std::vector<std::string> fromTool;
        for (const nlohmann::json& message : manifest["messages"])
            if (message["fromTool"].get<bool>())
                fromTool.push_back(message["text"]);
        EXPECT_THAT(fromTool, ::testing::ElementsAre("DumpCurrentModelBefore", "MaxPeriodReached",
                                                     "DumpCurrentModelAfter"));
        // A stray is served and listed apart, or dropped and counted, or still queued when the
        // session ends (on a slow machine): the session does not wait for strays.
        EXPECT_LE(manifest["notFromTheTool"].size() + manifest["droppedMessages"].get<size_t>(),
                  static_cast<size_t>(1 + sent));
        ASSERT_FALSE(manifest["notFromTheTool"].empty());
        EXPECT_EQ(manifest["notFromTheTool"][0], "MaxPeriodReached");
        EXPECT_EQ(manifest["parallelProcess"]["verdict"], "ok");
        EXPECT_THAT(dtntest::ReadFile(output),
                    HasSubstr("MaxPeriodReached -> pop-up: The maximum recording time has been "
                              "reached. The recording of your scenario has stopped.  (not from "
                              "the tool)"));
        // The session ended soon after the tool's last report line, far from its time limit of
        // 20 s (how soon is the benchmark's to say; a sanitizer build is slow).
        const auto toolEnd = std::filesystem::last_write_time(Support() + "/DiagnostronReport.txt");
        const auto manifestTime =
            std::filesystem::last_write_time(Support() + "/DiagnostronSession.json");
        EXPECT_LT(manifestTime - toolEnd, std::chrono::seconds(10));
    }
}

// A host killed (SIGKILL, which it cannot catch) at a random moment of its session leaves its
// tool behind; the next session, started once the host is gone or as soon as its leader has
// ended, stops that tool and is ok. A host asked to end (SIGTERM) stops
// its tool itself. DTN_KILL_ROUNDS sets the rounds (default 20).
TEST_F(SessionTest, AfterAKilledSessionTheNextOneIsOk)
{
    const char* setting = std::getenv("DTN_KILL_ROUNDS");
    const int rounds = setting != nullptr ? std::max(1, std::atoi(setting)) : 20;
    // A tool that takes its time, so that a kill finds it at any step.
    setenv("DIAGNOSTRON_SCRIPT",
           "sleep 100;DumpCurrentModelBefore;sleep 200;MaxPeriodReached;DumpCurrentModelAfter", 1);
    std::random_device seed;
    const unsigned seedValue = seed();
    std::mt19937 random(seedValue);
    SCOPED_TRACE("random seed " + std::to_string(seedValue));
    const std::string output = temp.Path() + "/killed.txt";
    for (int round = 0; round < rounds; ++round)
    {
        const int delayMs = static_cast<int>(random() % 700);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed after " +
                     std::to_string(delayMs) + " ms");
        const int host = StartRecord(output);
        ASSERT_GT(host, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        dtn::os::KillProcess(host);
        // Every other round, the next session starts as soon as the killed host's leader has
        // ended: its other threads may still hold the client's mailslot a moment, which the next
        // session waits for itself. The others wait for the whole process, every thread of it:
        // reaped, its /proc entry is gone.
        if (round % 2 == 0)
        {
            ASSERT_TRUE(dtntest::WaitFor([&] { return !dtn::os::ProcessIsRunning(host); }, 30));
        }
        else
        {
            ASSERT_TRUE(dtntest::WaitFor(
                [&] { return !std::filesystem::exists("/proc/" + std::to_string(host)); }, 30));
        }

        // The killed session's tool, when it had started: the next session stops it.
        const int leftover = ToolProcessId();
        std::string next;
        EXPECT_EQ(Record(next), 0) << next;
        EXPECT_THAT(next, HasSubstr("\nsession verdict: ok\n"));
        EXPECT_FALSE(leftover > 0 && dtn::os::ProcessIsRunning(leftover))
            << "the killed session's tool " << leftover << " is left running";
        // The session's own tool is not left running either.
        EXPECT_FALSE(dtn::os::ProcessIsRunning(ToolProcessId()));
    }

    const int host = StartRecord(output);
    ASSERT_TRUE(dtntest::WaitFor([&] { return ToolProcessId() > 0; }, 30));
    const int tool = ToolProcessId();
    ::kill(host, SIGTERM);
    EXPECT_TRUE(dtntest::WaitFor([&] { return !dtn::os::ProcessIsRunning(host); }, 30));
    EXPECT_TRUE(dtntest::WaitFor([&] { return !dtn::os::ProcessIsRunning(tool); }, 5));
}

// The tool's record of a killed session names a process and its program: the next session stops
// that process only when it runs the tool's program file. A record naming another program (a
// process id reused, or a record written by someone else) stops nothing.
TEST_F(SessionTest, ALeftoverRecordStopsOnlyTheTool)
{
    const int other = dtn::os::StartProgram("/bin/sleep", {"sleep", "30"});
    ASSERT_GT(other, 0);
    ASSERT_TRUE(dtntest::WaitFor([&] { return !dtn::os::ProcessProgramPath(other).empty(); }));
    const std::string program = dtn::os::ProcessProgramPath(other);
    // The record lies in the user's private mailslot folder, as the host decides it here.
    const std::string folder = dtn::os::PrivateFolder();
    ASSERT_FALSE(folder.empty());
    dtntest::WriteFile(folder + "/dtnhost-tool.pid", std::to_string(other) + "\n" + program + "\n");
    std::string output;
    EXPECT_EQ(Record(output), 0) << output;
    EXPECT_TRUE(dtn::os::ProcessIsRunning(other)) << "a program that is not the tool was stopped";
    EXPECT_THAT(output, Not(HasSubstr("left by an earlier session was stopped")));
    dtn::os::KillProcess(other);
}

// Two sessions in a row in the same temp folder: the second one's manifest marks every file
// of the first as earlier and lists them apart; both manifests follow the schema; --json prints
// the manifest itself.
TEST_F(SessionTest, ASecondSessionToldFromTheFirst)
{
    std::string output;
    ASSERT_EQ(Record(output), 0) << output;
    const nlohmann::json first = Manifest();
    EXPECT_THAT(Faults(first), ::testing::IsEmpty());
    EXPECT_TRUE(first["earlierFiles"].empty());
    std::vector<std::string> firstFiles;
    for (const nlohmann::json& entry : first["outputTree"])
        if (entry.contains("size"))
        {
            firstFiles.push_back(entry["path"]);
            EXPECT_TRUE(entry["writtenThisSession"].get<bool>()) << entry.dump();
        }
    ASSERT_FALSE(firstFiles.empty());
    for (const nlohmann::json& message : first["messages"])
        EXPECT_LE(message["arrived"].get<std::string>(), message["answered"].get<std::string>());

    // The second session dumps nothing: what the first dumped is left, and marked so.
    setenv("DIAGNOSTRON_SCRIPT", "MaxPeriodReached", 1);
    int exitCode = -1;
    const std::string document =
        dtntest::RunCommand(HostCommandLine("--json record 20 </dev/null 2>/dev/null"), exitCode);
    EXPECT_EQ(exitCode, 0) << document;
    const nlohmann::json second = Manifest();
    EXPECT_EQ(nlohmann::json::parse(document, nullptr, false), second);
    EXPECT_THAT(Faults(second), ::testing::IsEmpty());

    std::vector<std::string> earlier;
    for (const nlohmann::json& file : second["earlierFiles"])
        earlier.push_back(file["path"]);
    EXPECT_THAT(earlier, ::testing::UnorderedElementsAreArray(firstFiles));
    const std::string dump = "DiagnostronInformation/Scenario/Traces/Client/Model_Description/"
                             "Model_Before.txt";
    bool listed = false;
    for (const nlohmann::json& entry : second["outputTree"])
        if (entry["path"] == dump)
        {
            listed = true;
            EXPECT_TRUE(entry["earlier"].get<bool>());
            EXPECT_FALSE(entry["writtenThisSession"].get<bool>());
        }
    EXPECT_TRUE(listed);
    EXPECT_TRUE(second["modelDumps"].empty());
    // The totals of the model folder count the dumps, none of them written now.
    bool counted = false;
    for (const nlohmann::json& part : second["treeTotals"])
        if (part["path"] == "DiagnostronInformation/Scenario")
        {
            counted = true;
            EXPECT_EQ(part["files"], 2);
            EXPECT_EQ(part["filesWrittenThisSession"], 0);
        }
    EXPECT_TRUE(counted);

    // A manifest with a field the schema does not document, or of the wrong type, is refused.
    nlohmann::json changed = second;
    changed["undocumented"] = 1;
    changed["messages"][0]["arrived"] = 5;
    EXPECT_EQ(Faults(changed).size(), 2u);
}

// A copied file whose name holds a line break and a forged status line: every printed name
// shows the control characters escaped, so no line of the output is forged; the manifest
// keeps the real name.
TEST_F(SessionTest, PrintedNamesShowControlCharactersEscaped)
{
    const std::string settings = temp.Path() + "/settings";
    const std::string hostile = "evil\n  FAILED  0x80004005      Forged\t.txt";
    dtntest::WriteFile(settings + "/" + hostile, "x\n");
    WriteProfile("", settings);
    for (const char* command : {"collect", "record 20"})
    {
        SCOPED_TRACE(command);
        int exitCode = -1;
        const std::string output = dtntest::RunCommand(
            HostCommandLine(std::string(command) + " </dev/null 2>&1"), exitCode);
        EXPECT_EQ(exitCode, 0) << output;
        EXPECT_THAT(output, HasSubstr("evil\\n  FAILED  0x80004005      Forged\\t.txt"));
        EXPECT_THAT(output, Not(HasSubstr("\n  FAILED  0x80004005      Forged")));
    }
    bool kept = false;
    const nlohmann::json manifest = Manifest();
    for (const nlohmann::json& entry : manifest["outputTree"])
        kept = kept || entry["path"].get<std::string>().find(hostile) != std::string::npos;
    EXPECT_TRUE(kept);
}

// Progress shows on a terminal (script gives the host one), with the collector running and the
// files and bytes so far, and the line is cleared at the end; never on a pipe or with --quiet.
TEST_F(SessionTest, ProgressOnATerminalOnly)
{
    if (std::system("script --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no script(1) to give the host a terminal";
    // Enough settings files that the copy takes a few updates, copied on one thread: on several
    // they are copied between two updates.
    const std::string settings = temp.Path() + "/settings";
    for (int i = 0; i < 6000; ++i)
        dtntest::WriteFile(settings + "/f" + std::to_string(i / 100) + "/s" + std::to_string(i),
                           std::string(64, 'x'));
    WriteProfile("", settings);
    std::string profile = dtntest::ReadFile(ProfileFile());
    profile.replace(profile.find("[support]\n"), 10, "[support]\ncopy_workers = 1\n");
    dtntest::WriteFile(ProfileFile(), profile);
    struct Case
    {
        const char* options;
        bool terminal;
        bool shown;
    };
    for (const Case& c :
         {Case{"", true, true}, Case{"--quiet ", true, false}, Case{"", false, false}})
    {
        SCOPED_TRACE(std::string(c.options) + (c.terminal ? "on a terminal" : "on a pipe"));
        std::filesystem::remove_all(Support());
        const std::string host = HostCommandLine(std::string(c.options) + "collect </dev/null");
        int exitCode = -1;
        const std::string output =
            c.terminal
                ? dtntest::RunCommand("script -qec \"" + host + "\" /dev/null 2>&1", exitCode)
                : dtntest::RunCommand(host + " 2>&1", exitCode);
        // The tree is long: the failures show where the progress would be.
        const std::string head = output.substr(0, 600);
        EXPECT_EQ(exitCode, 0) << head;
        // The archive's step shows too: its name and the time it has taken.
        const bool archiveShown =
            output.find("  writing the session archive: ") != std::string::npos;
        EXPECT_EQ(archiveShown, c.shown);
        if (!c.shown)
        {
            EXPECT_THAT(head, Not(HasSubstr("\r  "))) << head;
            continue;
        }
        EXPECT_THAT(output,
                    ::testing::ContainsRegex("  writing the session archive: [0-9]+\\.[0-9] s\r"));
        // Which collector an update finds running depends on the machine's speed; every line
        // names one.
        EXPECT_THAT(head, ::testing::ContainsRegex(
                              "\r  Get[A-Za-z]+: [0-9]+ files, [0-9.]+ [KM]iB in the output tree"))
            << head;
        EXPECT_THAT(head, Not(HasSubstr("\r  : "))) << head;
        // Cleared before the first line of the result.
        EXPECT_THAT(head, ::testing::ContainsRegex("\r +\rGetClientEnvironmentInformation -> "))
            << head;
    }
}

// The tool runs after the copies and may change what they wrote: every file of the document
// has the checksum of what it holds when the session ends, also one rewritten at its own size
// (only its time tells), not the one its copy took.
TEST_F(SessionTest, AFileChangedWhileTheToolRunsHasTheChecksumOfWhatItHoldsNow)
{
    setenv("DIAGNOSTRON_SCRIPT", "sleep 1500", 1);
    const std::string output = temp.Path() + "/record.txt";
    const int host = StartRecord(output);
    ASSERT_GT(host, 0);
    // The tool starts once the collection is written.
    ASSERT_TRUE(dtntest::WaitFor([&] { return ToolProcessId() > 0; }, 30));
    int changed = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(Support() + "/DiagnostronInformation"))
    {
        if (!entry.is_regular_file() || entry.file_size() == 0)
            continue;
        std::string content = dtntest::ReadFile(entry.path().string());
        const auto modified = entry.last_write_time();
        content[0] = content[0] == 'x' ? 'y' : 'x';
        dtntest::WriteFile(entry.path().string(), content);
        std::filesystem::last_write_time(entry.path(), modified + std::chrono::seconds(2));
        ++changed;
    }
    ASSERT_GT(changed, 0);
    ASSERT_TRUE(dtntest::WaitFor(
        [&] { return dtntest::ReadFile(output).find("session verdict") != std::string::npos; },
        60));
    ASSERT_TRUE(dtntest::WaitFor([&] { return !dtn::os::ProcessIsRunning(host); }, 30));

    const nlohmann::json manifest = Manifest();
    ASSERT_TRUE(manifest.is_object()) << dtntest::ReadFile(output);
    int checked = 0;
    for (const nlohmann::json& entry : manifest["outputTree"])
    {
        if (!entry.contains("sha256") || entry.value("masked", false))
            continue;
        const std::string path = entry["path"].get<std::string>();
        int exitCode = -1;
        EXPECT_EQ(entry["sha256"],
                  dtntest::RunCommand("sha256sum < '" + Support() + "/" + path + "'", exitCode)
                      .substr(0, 64))
            << path;
        ++checked;
    }
    EXPECT_GE(checked, changed - 2);
}

} // namespace

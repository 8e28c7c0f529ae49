// A whole troubleshooting session, end to end: the demo host and the parallel-process stand-in
// as real processes, talking over real mailslots, in a temporary folder of their own.
#include "OSProcesses.h"

#include "TestSupport.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class RecordTest : public dtntest::HostSessionTest
{
protected:
    void SetUp() override
    {
        HostSessionTest::SetUp();
        setenv("DIAGNOSTRON_ARGS_FILE", ArgsFile().c_str(), 1);
    }

    std::string ArgsFile() const { return temp.Path() + "/args.txt"; }
    std::string Output(const std::string& relative) const
    {
        return Support() + "/DiagnostronInformation/" + relative;
    }

    // Runs dtnhost record; its standard output and exit status. `input` feeds its standard
    // input (the pop-ups' answers).
    int Record(std::string& oOutput, const char* seconds = "20",
               const std::string& input = "</dev/null")
    {
        const std::string host = TracedCommandLine(std::string("record ") + seconds + " 2>&1");
        // A redirection goes after the command; a pipeline's source before it.
        const std::string command =
            input.rfind("<", 0) == 0 ? host + " " + input : input + host + ")";
        int exitCode = -1;
        oOutput = dtntest::RunCommand(command, exitCode);
        return exitCode;
    }
};

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

TEST_F(RecordTest, ACompleteSessionInNormalMode)
{
    WriteProfile();
    std::string output;
    ASSERT_EQ(Record(output), 0) << output;

    // The tool was started with the normal command line: 13 entries, the host's identity.
    const std::vector<std::string> args = dtntest::ReadLines(ArgsFile());
    ASSERT_EQ(args.size(), 13u) << output;
    EXPECT_EQ(args[0], "Diagnostron.exe");
    // The client's process id: digits only.
    EXPECT_FALSE(args[1].empty());
    EXPECT_EQ(args[1].find_first_not_of("0123456789"), std::string::npos) << args[1];
    EXPECT_EQ(args[2], "https");
    EXPECT_EQ(args[3], "plm-eu1-space");
    EXPECT_EQ(args[6],
              "\"{\"cookies\":[{\"name\":\"SERVERID\",\"value\":\"demo-cookie-7f3a\"}]}\"");
    EXPECT_EQ(args[8], "TGT-demo-ticket-51c2");
    EXPECT_EQ(args[9], "\"Designer.Northwind.Default\"");

    // Both dumps, with attributes, in the model description folder.
    const std::string dumps = "Scenario/Traces/Client/Model_Description/";
    EXPECT_THAT(dtntest::ReadFile(Output(dumps + "Model_Before.txt")), HasSubstr("Bolt.1"));
    EXPECT_THAT(dtntest::ReadFile(Output(dumps + "Model_After.txt")), HasSubstr("Material"));
    // The collection ran, and normal mode writes no initial data file.
    EXPECT_EQ(dtntest::ReadLines(Output("User/ConnectionParameters.txt")).size(), 8u);
    EXPECT_FALSE(std::filesystem::exists(Output("InitialData.txt")));

    // The tool received both answers, and the user saw the three pop-ups with their numbers.
    EXPECT_THAT(dtntest::ReadLines(Support() + "/DiagnostronReport.txt"),
                ::testing::Contains("verdict ok"));
    EXPECT_EQ(Count(dtntest::ReadFile(Support() + "/DiagnostronReport.txt"),
                    "received DumpCurrentModelDone"),
              2u);
    EXPECT_EQ(Count(output, "--- Message ---"), 3u);
    // The default profile's disk fills up: the warning is above the limit, the stop below it.
    EXPECT_THAT(output, HasSubstr("running low: 340 MB left. The recording will stop when less "
                                  "than 300 MB are left."));
    EXPECT_THAT(output, HasSubstr("too low: 280 MB left, below the limit of 300 MB."));
    EXPECT_THAT(output, HasSubstr("answers sent: 2 DumpCurrentModelDone written, 0 failed"));
    EXPECT_THAT(output, HasSubstr("parallel process verdict: ok"));

    // No secret reached the trace.
    const std::string trace = dtntest::ReadFile(TraceFile());
    EXPECT_THAT(trace, HasSubstr("SendDumpCurrentModelNotification"));
    EXPECT_THAT(trace, ::testing::Not(HasSubstr("demo-cookie-7f3a")));
    EXPECT_THAT(trace, ::testing::Not(HasSubstr("TGT-demo-ticket-51c2")));
}

// A system temp folder whose path is too long for a socket address: the mailslots still work.
TEST_F(RecordTest, ALongTempFolderStillServesBothDumps)
{
    // Longer than a socket address can hold, and longer than the test's own folder.
    std::string deep = temp.Path() + "/";
    const std::size_t length = std::max<std::size_t>(120, deep.size() + 30);
    while (deep.size() < length)
        deep += "a-rather-long-temp-folder-";
    deep.resize(length);
    ASSERT_TRUE(std::filesystem::create_directories(deep));
    setenv("TMPDIR", deep.c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    WriteProfile();
    std::string output;
    EXPECT_EQ(Record(output), 0) << output;
    const std::string report = dtntest::ReadFile(Support() + "/DiagnostronReport.txt");
    EXPECT_EQ(Count(report, "received DumpCurrentModelDone"), 2u) << report;
    EXPECT_THAT(report, HasSubstr("verdict ok"));
    EXPECT_THAT(output, HasSubstr("answers sent: 2 DumpCurrentModelDone written, 0 failed"));
}

TEST_F(RecordTest, ACompleteSessionInTrialMode)
{
    WriteProfile("cPocDTNActivated = \"\"\ncPocDTNStartExe = \"Diagnostron.exe\"\n"
                 "cPocDTNDirenv = \"/opt/env\"\ncPocDTNEnvFile = \"trial.env\"\n");
    // The extra keys belong to the [environment] table, which ends the default profile.
    std::string output;
    ASSERT_EQ(Record(output), 0) << output;

    const std::vector<std::string> args = dtntest::ReadLines(ArgsFile());
    ASSERT_EQ(args.size(), 10u) << output;
    EXPECT_EQ(args[1], "-run");
    EXPECT_EQ(args[2], "Diagnostron.exe");
    EXPECT_THAT(args[4], HasSubstr(" Dummy jdoe TGT-demo-ticket-51c2 Dummy 0 1 "));
    EXPECT_EQ(args[6], "/opt/env");
    EXPECT_EQ(args[8], "trial.env");
    EXPECT_EQ(args[9], "-nowindow");
    EXPECT_THAT(
        dtntest::ReadLines(Output("InitialData.txt")),
        ElementsAre("SecurityContext", "Designer.Northwind.Default", "Cookie",
                    "{\"cookies\":[{\"name\":\"SERVERID\",\"value\":\"demo-cookie-7f3a\"}]}"));
    EXPECT_THAT(output, HasSubstr("parallel process verdict: ok"));
    EXPECT_EQ(Count(output, "--- Message ---"), 3u);
}

TEST_F(RecordTest, AParallelProcessThatNeverAnswersEndsAtTheTimeLimit)
{
    WriteProfile();
    setenv("DIAGNOSTRON_SCRIPT", "sleep 600000", 1);
    std::string output;
    EXPECT_EQ(Record(output, "2"), 1);
    EXPECT_THAT(output, HasSubstr("time limit: the parallel process did not end within 2 s; it "
                                  "was stopped"));
    EXPECT_THAT(output, HasSubstr("parallel process verdict: stopped at the time limit"));
    const int tool = ToolProcessId();
    ASSERT_GT(tool, 0);
    // Killed, not left behind.
    for (int i = 0; i < 100 && dtn::os::ProcessIsRunning(tool); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(dtn::os::ProcessIsRunning(tool));
}

TEST_F(RecordTest, AClientThatNeverAnswersFailsTheToolsVerdict)
{
    WriteProfile("[results]\nWriteSlotMessage = \"E_FAIL\"\n");
    setenv("DIAGNOSTRON_ANSWER_TIMEOUT_MS", "300", 1);
    std::string output;
    EXPECT_EQ(Record(output), 1);
    EXPECT_THAT(output, HasSubstr("answers sent: 0 DumpCurrentModelDone written, 1 failed"));
    EXPECT_THAT(output, HasSubstr("parallel process verdict: failed: no DumpCurrentModelDone "
                                  "after DumpCurrentModelBefore"));
    const int tool = ToolProcessId();
    ASSERT_GT(tool, 0);
    EXPECT_FALSE(dtn::os::ProcessIsRunning(tool));
}

TEST_F(RecordTest, TwoSessionsInARowAppendASecondListing)
{
    WriteProfile();
    setenv("DTN_RECORD_TEST_MARKER", "second-listing-check", 1);
    std::string output;
    ASSERT_EQ(Record(output), 0) << output;
    ASSERT_EQ(Record(output), 0) << output;
    const std::string listing =
        dtntest::ReadFile(Output("Environment/Client/Settings/EnvironmentVariables/"
                                 "AllEnvironmentVariableList.txt"));
    EXPECT_EQ(Count(dtntest::ReadFile(Support() + "/DiagnostronReport.txt"), "verdict ok"), 1u);
    DTN_SKIP_UNLESS_SET_LISTS();
    EXPECT_EQ(Count(listing, "DTN_RECORD_TEST_MARKER=second-listing-check"), 2u);
}

// The manifest holds what the summary shows: every message served with its answer, the
// services with their results, the files with their sizes, the pop-ups and the verdict.
TEST_F(RecordTest, TheSessionManifestRecordsTheWholeSession)
{
    WriteProfile();
    std::string output;
    ASSERT_EQ(Record(output), 0) << output;
    const nlohmann::json manifest = Manifest();
    ASSERT_TRUE(manifest.is_object()) << dtntest::ReadFile(Support() + "/DiagnostronSession.json");
    EXPECT_EQ(manifest["verdict"], "ok");
    EXPECT_EQ(manifest["parallelProcess"]["verdict"], "ok");
    EXPECT_EQ(manifest["profile"], dtn::os::NativePath(ProfileFile()));
    EXPECT_LE(manifest["start"].get<std::string>(), manifest["end"].get<std::string>());

    std::vector<std::string> messages;
    for (const auto& message : manifest["messages"])
    {
        messages.push_back(message["text"].get<std::string>() + " -> " +
                           message["answer"].get<std::string>());
        EXPECT_TRUE(message["served"].get<bool>());
    }
    using ::testing::StartsWith;
    EXPECT_THAT(messages,
                ElementsAre("DumpCurrentModelBefore -> DumpCurrentModelDone written -> 0x00000000",
                            "DumpCurrentModelAfter -> DumpCurrentModelDone written -> 0x00000000",
                            StartsWith("MaxPeriodReached -> pop-up: The maximum recording time"),
                            StartsWith("RemainingSpaceTooLowWarning -> pop-up: The free disk"),
                            StartsWith("RemainingSpaceTooLowStop -> pop-up: The free disk")));
    EXPECT_TRUE(manifest["unservedMessages"].empty());
    EXPECT_EQ(manifest["popUps"].size(), 3u);

    // Each file with its size on disk; the manifest is beside the tree, not in it.
    const std::string connection = "DiagnostronInformation/User/ConnectionParameters.txt";
    bool listed = false;
    for (const auto& entry : manifest["outputTree"])
    {
        EXPECT_NE(entry["path"], "DiagnostronSession.json");
        if (entry["path"] == connection)
        {
            listed = true;
            EXPECT_EQ(entry["size"].get<unsigned long long>(),
                      std::filesystem::file_size(Support() + "/" + connection));
        }
    }
    EXPECT_TRUE(listed);

    // The services, with their results and durations, in the order they began.
    std::vector<std::string> services;
    for (const auto& run : manifest["services"])
    {
        if (run["depth"] == 0)
            services.push_back(run["name"].get<std::string>() + " " +
                               run["result"].get<std::string>());
        EXPECT_GE(run["durationMs"].get<double>(), 0.0);
    }
    EXPECT_EQ(services.front(),
              "ZALDTNRichClientInformation::GetClientEnvironmentInformation 0x00000000");
    EXPECT_THAT(services,
                ::testing::Contains("ZALDTNRichClientStartProcessServices::StartParallelProcess "
                                    "0x00000000"));
    EXPECT_THAT(output, HasSubstr("session verdict: ok\n"));
    EXPECT_THAT(output, HasSubstr("messages sent by the parallel process but not served: 0\n"));
}

// The time limit passes while a pop-up waits for the user: the messages the tool sent after it
// are listed as not served, and the session is not "ok" although the tool's own verdict is.
TEST_F(RecordTest, MessagesNotServedAtTheTimeLimitAreListed)
{
    DTN_SKIP_WITHOUT_SH();
    WriteProfile();
    std::string text = dtntest::ReadFile(ProfileFile());
    text.replace(text.find("answer = \"auto\""), 15, "answer = \"prompt\"");
    dtntest::WriteFile(ProfileFile(), text);
    std::string output;
    // The user closes the first pop-up only after the time limit.
    EXPECT_EQ(Record(output, "2", "(sleep 4; echo; echo; echo) | ("), 1) << output;
    const nlohmann::json manifest = Manifest();
    ASSERT_TRUE(manifest.is_object());
    EXPECT_EQ(manifest["parallelProcess"]["verdict"], "ok");
    EXPECT_EQ(manifest["unservedMessages"],
              nlohmann::json({"RemainingSpaceTooLowWarning", "RemainingSpaceTooLowStop"}));
    EXPECT_EQ(manifest["messages"].size(), 3u);
    EXPECT_EQ(manifest["verdict"], "failed: 2 message(s) sent by the parallel process not served "
                                   "(RemainingSpaceTooLowWarning, RemainingSpaceTooLowStop)");
    EXPECT_EQ(manifest["exitCode"], 1);
    EXPECT_THAT(output, HasSubstr("messages sent by the parallel process but not served: 2\n"
                                  "  RemainingSpaceTooLowWarning\n  RemainingSpaceTooLowStop\n"));
    EXPECT_THAT(output, HasSubstr("session verdict: failed: 2 message(s)"));
    // Nothing of the table failed: the verdict is the messages lost alone.
    EXPECT_THAT(output, Not(HasSubstr("FAILED")));
}

// A second session on a temp folder that a running session uses refuses to start and leaves
// the running session's files alone.
TEST_F(RecordTest, ASecondSessionTouchesNothingOfTheRunningOne)
{
    DTN_SKIP_WITHOUT_SH(); // the first session runs in the background through sh
    WriteProfile();
    setenv("DIAGNOSTRON_SCRIPT", "sleep 600000", 1);
    const std::string first = temp.Path() + "/first.txt";
    ASSERT_GT(StartHost(HostCommandLine("record 4"), first), 0);
    const std::string report = Support() + "/DiagnostronReport.txt";
    ASSERT_TRUE(dtntest::WaitFor([&] { return ToolProcessId() > 0; }, 30));
    const std::string before = dtntest::ReadFile(report);

    std::string output;
    EXPECT_EQ(Record(output), 1);
    EXPECT_THAT(output, HasSubstr("cannot be created"));
    EXPECT_EQ(dtntest::ReadFile(report), before);

    // The first session ends at its own time limit, with its report intact.
    EXPECT_TRUE(dtntest::WaitFor(
        [&] { return dtntest::ReadFile(first).find("session verdict") != std::string::npos; }, 60));
    EXPECT_THAT(dtntest::ReadFile(first), HasSubstr("it was stopped"));
}

// dtnhost start serves the tool's messages while it waits, as a client's slot reader does, and
// reports the tool's own outcome: ok on the default profile; a failure when the client cannot
// answer the tool's dump request.
TEST_F(RecordTest, StartServesTheToolAndReportsItsVerdict)
{
    WriteProfile();
    int exitCode = -1;
    const std::string start = HostCommandLine("start </dev/null");
    std::string output = dtntest::RunCommand(start, exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_THAT(output, HasSubstr("parallel process verdict: ok\n"));
    EXPECT_THAT(output, HasSubstr("verdict: ok\n"));
    EXPECT_EQ(Count(output, "--- Message ---"), 3u);

    WriteProfile("[results]\nWriteSlotMessage = \"E_FAIL\"\n");
    setenv("DIAGNOSTRON_ANSWER_TIMEOUT_MS", "300", 1);
    output = dtntest::RunCommand(start, exitCode);
    unsetenv("DIAGNOSTRON_ANSWER_TIMEOUT_MS");
    EXPECT_EQ(exitCode, 1) << output;
    EXPECT_THAT(output, HasSubstr("parallel process verdict: failed: no DumpCurrentModelDone "
                                  "after DumpCurrentModelBefore\n"));
    EXPECT_THAT(output, HasSubstr("\n  FAILED  check           (parallel process)\n"));
    const std::size_t verdict = output.rfind("\nverdict: failed: ");
    ASSERT_NE(verdict, std::string::npos) << output;
    EXPECT_THAT(output.substr(verdict, output.find('\n', verdict + 1) - verdict),
                HasSubstr("(parallel process)"));
}

} // namespace

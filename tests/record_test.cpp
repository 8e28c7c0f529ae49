// A whole troubleshooting session, end to end: the demo host and the parallel-process stand-in
// as real processes, talking over real mailslots, in a temporary folder of their own.
#include "OSProcesses.h"

#include "TestSupport.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sys/wait.h>
#include <thread>

namespace
{

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class RecordTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Mailslots, the default temp folder and the tool's files stay inside this test.
        setenv("XDG_RUNTIME_DIR", temp.Path().c_str(), 1);
        setenv("TMPDIR", temp.Path().c_str(), 1);
        setenv("DIAGNOSTRON_ARGS_FILE", ArgsFile().c_str(), 1);
        unsetenv("cPocDTNActivated");
        unsetenv("DIAGNOSTRON_SCRIPT");
    }

    std::string Support() const { return temp.Path() + "/support"; }
    std::string ArgsFile() const { return temp.Path() + "/args.txt"; }
    std::string Output(const std::string& relative) const
    {
        return Support() + "/DiagnostronInformation/" + relative;
    }

    // The default profile, with its temp folder in the test's folder, plus `extra` lines.
    void WriteProfile(const std::string& extra = "")
    {
        std::string text =
            dtntest::ReadFile(std::string(DTN_SOURCE_DIR) + "/examples/default.toml");
        text.replace(text.find("[support]\n"), 10,
                     "[support]\ntemp_folder = \"" + Support() + "\"\n");
        const std::string examples = std::string(DTN_SOURCE_DIR) + "/examples";
        text = std::regex_replace(text, std::regex("\"client/"), "\"" + examples + "/client/");
        text = std::regex_replace(text, std::regex("\\{profile\\}"), examples);
        dtntest::WriteFile(temp.Path() + "/profile.toml", text + "\n" + extra);
    }

    // Runs dtnhost record; its standard output and exit status.
    int Record(std::string& oOutput, const char* seconds = "20")
    {
        const std::string command = std::string(DTN_BIN_DIR) + "/dtnhost --profile '" +
                                    temp.Path() + "/profile.toml' --trace '" + temp.Path() +
                                    "/trace.txt' record " + seconds + " 2>&1";
        int exitCode = -1;
        oOutput = dtntest::RunCommand(command, exitCode);
        return exitCode;
    }

    // The parallel process's id from its report; 0 when it wrote none.
    int ToolProcessId() const
    {
        for (const std::string& line : dtntest::ReadLines(Support() + "/DiagnostronReport.txt"))
            if (line.rfind("pid ", 0) == 0)
                return std::atoi(line.c_str() + 4);
        return 0;
    }

    // Restored when the test ends: the folders set above go with the test.
    dtntest::EnvironmentGuard tmpdir{"TMPDIR"};
    dtntest::EnvironmentGuard runtime{"XDG_RUNTIME_DIR"};
    dtntest::TempFolder temp;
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
    EXPECT_THAT(args[1], ::testing::MatchesRegex("[0-9]+"));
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
    EXPECT_THAT(output, HasSubstr("420 MB left"));
    EXPECT_THAT(output, HasSubstr("limit of 300 MB"));
    EXPECT_THAT(output, HasSubstr("answers sent: 2 DumpCurrentModelDone written, 0 failed"));
    EXPECT_THAT(output, HasSubstr("parallel process verdict: ok"));

    // No secret reached the trace.
    const std::string trace = dtntest::ReadFile(temp.Path() + "/trace.txt");
    EXPECT_THAT(trace, HasSubstr("SendDumpCurrentModelNotification"));
    EXPECT_THAT(trace, ::testing::Not(HasSubstr("demo-cookie-7f3a")));
    EXPECT_THAT(trace, ::testing::Not(HasSubstr("TGT-demo-ticket-51c2")));
}

// A system temp folder whose path is too long for a socket address: the mailslots still work.
TEST_F(RecordTest, ALongTempFolderStillServesBothDumps)
{
    std::string deep = temp.Path() + "/";
    while (deep.size() < 120)
        deep += "a-rather-long-temp-folder-";
    deep.resize(120);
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
    EXPECT_EQ(Count(listing, "DTN_RECORD_TEST_MARKER=second-listing-check"), 2u);
    EXPECT_EQ(Count(dtntest::ReadFile(Support() + "/DiagnostronReport.txt"), "verdict ok"), 1u);
}

} // namespace

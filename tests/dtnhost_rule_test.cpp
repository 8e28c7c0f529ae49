// The demo host's one rule, on every command: the exit code, the verdict and the status table
// agree. Each command runs over profiles with forced results; on every run the exit code is 0
// exactly when no row is FAILED and nothing was lost, the verdict counts the failed rows and
// names the first ones in one line, and the --json document says the same as the text and
// passes its schema under the independent validator.
#include "Report.h"
#include "SchemaCheck.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using ::testing::HasSubstr;

struct CommandCase
{
    const char* name;      // the test's name
    const char* arguments; // after dtnhost's own options
    const char* schema;    // the schema of its --json document
};

// The forced results: none, then one operation each, across the families of services.
const char* const kForced[] = {
    "",
    "GetConnectionService = \"E_FAIL\"",
    "GetParameterValue = \"E_FAIL\"",
    "GetTempFolderPath = \"E_FAIL\"",
    "WriteInFile = \"E_FAIL\"",
    "CopyDirectory = \"E_FAIL\"",
    "LaunchBatch = \"E_FAIL\"",
    "VEMStartProcess = 1",
    "WriteSlotMessage = \"E_FAIL\"",
    "GetRemainingSpaceOnDisk = \"E_FAIL\"",
    "DumpRegisters = \"E_FAIL\"",
    "LaunchCommand = \"E_FAIL\"",
};

// What a run printed, read back.
struct Printed
{
    int exitCode = -1;
    std::vector<std::string> failedRows; // the names of the FAILED rows
    std::string verdict;                 // after "verdict: "
    std::string verdictLine;             // the whole line
    bool anyLost = false;
};

std::string ShortName(const std::string& name)
{
    const std::size_t colons = name.rfind("::");
    return colons == std::string::npos ? name : name.substr(colons + 2);
}

Printed ReadText(const std::string& output, int exitCode)
{
    Printed run;
    run.exitCode = exitCode;
    std::istringstream lines(output);
    bool inTable = false;
    static const std::regex row("^  (FAILED|ok    )  (.{14})  +(.*)$");
    for (std::string line; std::getline(lines, line);)
    {
        if (line == "status of the services:")
        {
            inTable = true;
            run.failedRows.clear();
            continue;
        }
        std::smatch match;
        if (inTable && std::regex_match(line, match, row) && match[1] == "FAILED")
            run.failedRows.push_back(ShortName(match[3]));
        for (const char* label : {"verdict: ", "session verdict: "})
            if (line.rfind(label, 0) == 0)
            {
                run.verdict = line.substr(std::string(label).size());
                run.verdictLine = line;
                inTable = false;
            }
    }
    run.anyLost = run.verdict.find("not served") != std::string::npos ||
                  run.verdict.find("dropped") != std::string::npos;
    return run;
}

// The rule, on one run; empty when it holds, else what disagrees.
std::string CheckRule(const Printed& run)
{
    const bool clean = run.failedRows.empty() && !run.anyLost;
    if (run.exitCode != (clean ? 0 : 1))
        return "exit code " + std::to_string(run.exitCode) + " with " +
               std::to_string(run.failedRows.size()) + " FAILED rows";
    if (clean != (run.verdict == "ok"))
        return "verdict '" + run.verdict + "'";
    if (clean)
        return std::string();
    if (run.verdict.rfind("failed:", 0) != 0)
        return "verdict '" + run.verdict + "'";
    // One line of a terminal, whatever failed.
    if (run.verdictLine.size() > 100)
        return "verdict line of " + std::to_string(run.verdictLine.size()) + " characters";
    if (!run.failedRows.empty())
    {
        // The count, then the first rows in the table's order, then a count of the others.
        const std::string count = "failed: " + std::to_string(run.failedRows.size()) +
                                  (run.failedRows.size() == 1 ? " row FAILED" : " rows FAILED");
        if (run.verdict.rfind(count, 0) != 0)
            return "verdict '" + run.verdict + "' does not begin with " + count;
        std::size_t named = 0;
        std::string expected = count;
        for (; named < run.failedRows.size(); ++named)
        {
            const std::string next = expected + (named == 0 ? ": " : ", ") + run.failedRows[named];
            if (run.verdict.rfind(next, 0) != 0)
                break;
            expected = next;
        }
        if (named < run.failedRows.size() && named > 0 &&
            run.verdict.rfind(
                expected + " and " + std::to_string(run.failedRows.size() - named) + " more", 0) !=
                0)
            return "verdict '" + run.verdict + "' does not count the rows it leaves out";
        if (named == 0 && run.verdict.size() > count.size() && run.verdict[count.size()] != ';')
            return "verdict '" + run.verdict + "' names no failed row in order";
    }
    return std::string();
}

class ExitRuleTest : public ::testing::TestWithParam<CommandCase>
{
protected:
    void SetUp() override
    {
        setenv("XDG_RUNTIME_DIR", temp.Path().c_str(), 1);
        setenv("TMPDIR", temp.Path().c_str(), 1);
        // A tool waiting for an answer that the forced failure keeps from coming gives up soon.
        setenv("DIAGNOSTRON_ANSWER_TIMEOUT_MS", "300", 1);
        setenv("DIAGNOSTRON_CONNECT_TIMEOUT_MS", "300", 1);
        unsetenv("DIAGNOSTRON_SCRIPT");
        unsetenv("cPocDTNActivated");
    }

    // The default profile with its temp folder in the test's folder, and `forced`.
    std::string WriteProfile(const std::string& forced, int index)
    {
        std::string text =
            dtntest::ReadFile(std::string(DTN_SOURCE_DIR) + "/examples/default.toml");
        const std::string support = temp.Path() + "/support-" + std::to_string(index);
        text.replace(text.find("[support]\n"), 10,
                     "[support]\ntemp_folder = \"" + support + "\"\n");
        const std::string examples = std::string(DTN_SOURCE_DIR) + "/examples";
        text = std::regex_replace(text, std::regex("\"client/"), "\"" + examples + "/client/");
        text = std::regex_replace(text, std::regex("\\{profile\\}"), examples);
        if (!forced.empty())
            text += "\n[results]\n" + forced + "\n";
        const std::string path = temp.Path() + "/profile-" + std::to_string(index) + ".toml";
        dtntest::WriteFile(path, text);
        return path;
    }

    std::string Host(const std::string& profile, const char* options) const
    {
        return std::string(DTN_BIN_DIR) + "/dtnhost --profile '" + profile + "' " + options +
               GetParam().arguments + " </dev/null";
    }

    dtntest::EnvironmentGuard tmpdir{"TMPDIR"};
    dtntest::EnvironmentGuard runtime{"XDG_RUNTIME_DIR"};
    dtntest::EnvironmentGuard answer{"DIAGNOSTRON_ANSWER_TIMEOUT_MS"};
    dtntest::EnvironmentGuard connect{"DIAGNOSTRON_CONNECT_TIMEOUT_MS"};
    dtntest::TempFolder temp;
};

TEST_P(ExitRuleTest, ExitCodeVerdictAndTableAgreeOnEveryRun)
{
    int index = 0;
    int failedRuns = 0;
    dtntest::SchemaCheck documents;
    for (const char* forced : kForced)
    {
        SCOPED_TRACE(std::string(GetParam().arguments) + " with [results] " + forced);
        const std::string profile = WriteProfile(forced, index++);
        int exitCode = -1;
        const std::string output =
            dtntest::RunCommand(Host(profile, "") + " 2>/dev/null", exitCode);
        const Printed run = ReadText(output, exitCode);
        EXPECT_EQ(CheckRule(run), "") << output;
        failedRuns += exitCode == 1 ? 1 : 0;

        // The same run as a JSON document: standard output holds nothing else, and it agrees.
        const std::string document =
            dtntest::RunCommand(Host(profile, "--json ") + " 2>/dev/null", exitCode);
        const nlohmann::json json = nlohmann::json::parse(document, nullptr, false);
        ASSERT_TRUE(json.is_object()) << document;
        EXPECT_EQ(json["exitCode"], exitCode);
        std::size_t failed = 0;
        for (const nlohmann::json& row : json["services"])
            failed += row["failed"].get<bool>() ? 1 : 0;
        EXPECT_EQ(exitCode == 0, failed == 0 && json["lost"].empty()) << document;
        EXPECT_EQ(json["verdict"] == "ok", exitCode == 0) << document;
        EXPECT_EQ(json["command"],
                  GetParam().arguments == std::string("record 20")
                      ? "record"
                      : std::string(GetParam().arguments)
                            .substr(0, std::string(GetParam().arguments).find(' ')));
        EXPECT_TRUE(json["results"].is_array()) << document;
        documents.Add(GetParam().schema, document);
    }
    // Every document, ok and failing, against its schema.
    EXPECT_THAT(documents.Faults(), ::testing::IsEmpty());
    // The forced results reach the command: some of its runs fail.
    EXPECT_GT(failedRuns, 0);

    // A profile the loader refuses: exit 2, one line on standard error, no table.
    const std::string bad = temp.Path() + "/bad.toml";
    dtntest::WriteFile(bad, "[results]\nNoSuchOperation = \"E_FAIL\"\n");
    int exitCode = -1;
    const std::string output = dtntest::RunCommand(Host(bad, "") + " 2>&1", exitCode);
    EXPECT_EQ(exitCode, 2) << output;
    EXPECT_THAT(output, ::testing::Not(HasSubstr("status of the services")));
}

// close and relaunch end the host by a kill when they succeed: the forced results make most of
// their runs fail, which the rule covers; a success shows as the kill's status, not checked.
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, ExitRuleTest,
    ::testing::Values(
        CommandCase{"connection", "connection", "DtnhostConnection"},
        CommandCase{"collect", "collect", "DiagnostronCollection"},
        CommandCase{"start", "start --wait 10", "DtnhostStart"},
        CommandCase{"messageDump", "message DumpCurrentModelBefore", "DtnhostMessage"},
        CommandCase{"messagePopUp", "message RemainingSpaceTooLowStop", "DtnhostMessage"},
        CommandCase{"messageUnknown", "message Bogus", "DtnhostMessage"},
        CommandCase{"record", "record 20", "DiagnostronSession"}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

// `message Bogus` shows the unknown message as a FAILED row and fails, by the same rule.
TEST(ExitRule, AnUnknownMessageFails)
{
    dtntest::EnvironmentGuard runtime{"XDG_RUNTIME_DIR"};
    dtntest::TempFolder temp;
    setenv("XDG_RUNTIME_DIR", temp.Path().c_str(), 1);
    const std::string profile = temp.Path() + "/p.toml";
    dtntest::WriteFile(profile, "[support]\ntemp_folder = \"support\"\n");
    int exitCode = -1;
    const std::string output = dtntest::RunCommand(
        std::string(DTN_BIN_DIR) + "/dtnhost --profile '" + profile + "' message Bogus", exitCode);
    EXPECT_EQ(exitCode, 1) << output;
    EXPECT_THAT(output, HasSubstr("  FAILED  no result       (outside any service)\n"));
    EXPECT_THAT(output, HasSubstr("\nverdict: failed: 1 row FAILED: (outside any service)\n"));
}

// A service that returns success by contract while a step failed: the result line shows the
// code returned and says so, the table shows the failed step and says the same.
TEST(ExitRule, SuccessByContractIsSaidOnBothSides)
{
    dtntest::TempFolder temp;
    const std::string profile = temp.Path() + "/p.toml";
    dtntest::WriteFile(profile, "[connection]\nserver_name = \"alpha-beta-space\"\n"
                                "protocol = \"https\"\nport = \"443\"\nuri = \"plm\"\n"
                                "[results]\nGetConnectionService = \"E_FAIL\"\n");
    int exitCode = -1;
    const std::string output = dtntest::RunCommand(
        std::string(DTN_BIN_DIR) + "/dtnhost --profile '" + profile + "' connection", exitCode);
    EXPECT_EQ(exitCode, 1) << output;
    EXPECT_THAT(output, HasSubstr("IsServerInCloud -> 0x00000000 (the code returned: success, as "
                                  "the service's contract has it, although a step failed; the "
                                  "status table shows the failed step)\n"));
    EXPECT_THAT(output, HasSubstr("  FAILED  0x80004005      "
                                  "ZALDTNRichClientSessionServices::IsServerInCloud\n"
                                  "                          note: returned 0x00000000 to the "
                                  "caller: success, as its contract has it, although it traced "
                                  "a failure\n"));
    // The verdict counts the three failed services and names those that fit one line.
    EXPECT_THAT(output, HasSubstr("verdict: failed: 3 rows FAILED: GetConnectionParameters, "
                                  "IsServerInCloud and 1 more\n"));
}

} // namespace

namespace
{

std::vector<dtnhost::ServiceRun> FailedRows(const std::vector<std::string>& names)
{
    std::vector<dtnhost::ServiceRun> rows;
    for (const std::string& name : names)
        rows.push_back(dtnhost::CheckRow(name, true, {}));
    return rows;
}

// The verdict fits one line of a terminal whatever failed or was lost: the count of failed
// rows, the first names that fit, and each loss once.
TEST(ExitRule, TheVerdictFitsOneLineAndCountsEachLossOnce)
{
    std::vector<std::string> many;
    for (int i = 0; i < 135; ++i)
        many.push_back(i % 2 == 0 ? "DumpCurrentModelBefore" : "RemainingSpaceTooLowWarning");
    const std::string hostile = "Bogus\n" + std::string(1000, 'x');
    struct Case
    {
        const char* name;
        std::vector<std::string> rows;
        std::vector<std::string> lost;
        std::string expected; // the whole verdict
    };
    const Case cases[] = {
        {"nothing", {}, {}, "ok"},
        {"one row", {"Ns::GetTempFolderPath"}, {}, "failed: 1 row FAILED: GetTempFolderPath"},
        {"rows beyond the line",
         {"A::GetConnectionParameters", "A::IsServerInCloud",
          "A::GetCloudEnvironmentConnectionParameters", "A::StartParallelProcess"},
         {},
         "failed: 4 rows FAILED: GetConnectionParameters, IsServerInCloud and 2 more"},
        // 135 of the tool's messages dropped by the full queue: one loss, not two.
        {"the tool's messages dropped",
         {"(parallel process)"},
         {dtnhost::LostMessages(many, 135)},
         "failed: 1 row FAILED; 135 tool messages not served (135 dropped, queue full)"},
        {"the tool's messages unserved",
         {},
         {dtnhost::LostMessages({many.begin(), many.begin() + 3}, 0)},
         "failed: 3 tool messages not served: DumpCurrentModelBefore and 2 more"},
        {"strays dropped",
         {},
         {dtnhost::LostMessages({}, 12)},
         "failed: 12 messages dropped, the queue being full (none of the tool's)"},
        {"a name from the machine",
         {},
         {dtnhost::LostMessages({hostile}, 0)},
         "failed: 1 tool message not served: Bogus\\nxxxxxxxxxxxxxxxxxx..."},
        {"losses beyond the line",
         {"(output tree)"},
         {"4 trace lines could not be written", dtnhost::LostMessages(many, 0),
          dtnhost::LostMessages({}, 3)},
         "failed: 1 row FAILED; 4 trace lines could not be written; 2 more lost"},
    };
    for (const Case& c : cases)
    {
        const dtnhost::Verdict verdict = dtnhost::Judge(FailedRows(c.rows), c.lost);
        EXPECT_EQ(verdict.text, c.expected) << c.name;
        EXPECT_LE(verdict.text.size(), dtnhost::kVerdictWidth) << c.name;
        EXPECT_EQ(verdict.exitCode, c.expected == "ok" ? 0 : 1) << c.name;
    }
    EXPECT_EQ(dtnhost::LostMessages({}, 0), "");
}

// close and relaunch whose exit command does not start: no kill, exit 1, and their --json
// documents pass their schemas.
TEST(ExitRule, CloseAndRelaunchThatFailGiveTheirDocuments)
{
    dtntest::EnvironmentGuard runtime{"XDG_RUNTIME_DIR"};
    dtntest::TempFolder temp;
    setenv("XDG_RUNTIME_DIR", temp.Path().c_str(), 1);
    const std::string profile = temp.Path() + "/p.toml";
    dtntest::WriteFile(profile, "[support]\ntemp_folder = \"support\"\n[commands]\n"
                                "registered = [\"FileExit\"]\n[frame]\nmain_window = true\n"
                                "[results]\nLaunchCommand = \"E_FAIL\"\n");
    dtntest::SchemaCheck documents;
    for (const char* command : {"close", "relaunch"})
    {
        int exitCode = -1;
        const std::string document =
            dtntest::RunCommand(std::string(DTN_BIN_DIR) + "/dtnhost --json --profile '" + profile +
                                    "' " + command + " </dev/null 2>/dev/null",
                                exitCode);
        EXPECT_EQ(exitCode, 1) << command << "\n" << document;
        documents.Add(std::string("Dtnhost") + (command[0] == 'c' ? "Close" : "Relaunch"),
                      document);
    }
    EXPECT_THAT(documents.Faults(), ::testing::IsEmpty());
}

} // namespace

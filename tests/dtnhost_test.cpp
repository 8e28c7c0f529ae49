// The demo host's command line: what a person running it sees.
#include "Host.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

namespace
{

using ::testing::HasSubstr;

// Longer than the 80 bytes the error message quotes, so the case that uses it sees the cut and the
// UTF-8 ellipsis (E2 80 A6) put before the closing quote.
const std::string kLongWord(300, 'w');

// One run of the real program. The profile text goes to a file in the case's own temp folder, and
// "{temp}" in the expected output stands for that folder, whose path is known only at run time.
struct HostCase
{
    const char* profile;   // null: no --profile at all (the default profile)
    std::string arguments; // after the profile and the trace
    int exitCode;
    const char* output; // expected in standard output and error
    const char* trace;  // expected in the trace file, or null
};

// Runs the built dtnhost through the shell and compares what it prints, its exit code and its
// trace. Exit 0 is a command that worked, 1 one that ran and failed, 2 a command line or profile
// refused before the command ran.
TEST(Dtnhost, CommandLinesProfilesAndTheirOutcome)
{
    // The number after the profile's path is the line of the offending key: "batch = true" follows
    // "[support]" and two blank lines, hence ":4:". The first two cases differ in the server name:
    // "alpha-beta-space" gives the address "beta-apps", while "nodash" has no parts to build one
    // from and ends in 0x80004005.
    const HostCase cases[] = {
        {"[connection]\nserver_name = \"alpha-beta-space\"\nprotocol = \"https\"\nport = \"1\"\n"
         "uri = \"u\"\ntenant = \"T\"\n",
         "connection", 0, "app address:       beta-apps",
         "[info]    oServerAppAddress : beta-apps"},
        {"[connection]\nserver_name = \"nodash\"\nprotocol = \"https\"\nport = \"1\"\n"
         "uri = \"u\"\ntenant = \"T\"\n",
         "connection", 1, "GetCloudEnvironmentConnectionParameters -> 0x80004005",
         "[info]    oServerName       : nodash"},
        {"[connection]\nserver_name = \"s\"\n[results]\nGetConnectionService = \"E_FAIL\"\n",
         "connection", 1, "IsServerInCloud -> 0x00000000",
         "[warning] >>> pConnectionService is NULL"},
        {"[support]\nbatch_mode = 1\n", "connection", 2,
         "dtnhost: {temp}/p.toml:2: support.batch_mode: must be a boolean\n", nullptr},
        {"[support]\n\n\nbatch = true\n", "connection", 2,
         "dtnhost: {temp}/p.toml:4: support.batch: unknown key\n", nullptr},
        {"", "nosuchcommand", 2, "dtnhost: unknown command 'nosuchcommand' (see dtnhost --help)\n",
         nullptr},
        {"", "connection extra", 2, "dtnhost: too many arguments for 'connection'\n", nullptr},
        // A long word is quoted by its first 80 bytes.
        {"", kLongWord, 2,
         "dtnhost: unknown command "
         "'wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"
         "\xE2\x80\xA6' (see dtnhost --help)\n",
         nullptr},
        // Nothing to collect: no option asks for a file, and the collection fails.
        {"[support]\ntemp_folder = \"support\"\n", "collect", 1,
         "FAILED  check           (output tree)\n"
         "                          note: nothing was written to the output tree: no option of "
         "the profile asks for files",
         nullptr},
    };
    for (const HostCase& c : cases)
    {
        // Made anew inside the loop, so a trace written by an earlier case cannot satisfy the
        // check of a later one.
        dtntest::TempFolder temp;
        const std::string profile = temp.Path() + "/p.toml";
        dtntest::WriteFile(profile, c.profile);
        const std::string traceFile = temp.Path() + "/trace.txt";
        // The arguments are left unquoted for the shell to split: "connection extra" arrives as
        // two words. Standard error is merged into the captured text because the cases look for
        // errors and normal output alike.
        const std::string command = std::string(DTN_BIN_DIR) + "/dtnhost --profile " + profile +
                                    " --trace " + traceFile + " " + c.arguments + " 2>&1";
        // No case expects -1, so an exit code that was never set fails the comparison.
        int exitCode = -1;
        const std::string output = dtntest::RunCommand(command, exitCode);
        std::string expected = c.output;
        // Each search starts again at the beginning, so the loop ends only because the folder's
        // path does not itself contain "{temp}". The 6 is the length of that mark and must change
        // with it.
        for (size_t at = expected.find("{temp}"); at != std::string::npos;
             at = expected.find("{temp}"))
            expected.replace(at, 6, temp.Path());
        EXPECT_EQ(exitCode, c.exitCode) << c.arguments << "\n" << output;
        // A refused run must print its one message and nothing more, so the whole text is
        // compared. Other runs print more than the case names, so a part is enough.
        if (c.exitCode == 2)
        {
            EXPECT_EQ(output, expected); // one line, nothing else
        }
        else
        {
            EXPECT_THAT(output, HasSubstr(expected));
        }
        if (c.trace != nullptr)
        {
            EXPECT_THAT(dtntest::ReadFile(traceFile), HasSubstr(c.trace));
        }
    }
}

// The sizes the summary shows: bytes below one KiB, then binary units, one decimal below ten.
TEST(Dtnhost, SizesAreShownInBinaryUnits)
{
    // The values sit on both sides of the changes in format: 1023 is still bytes, 1536 / 1024
    // gives 1.5, and 10 * 1024 drops the decimal. 5 << 50 is 5 * 1024 TiB and is shown as 5120
    // TiB, as TiB is the largest unit. The ULL suffixes keep the shifts from overflowing an int.
    const struct
    {
        unsigned long long bytes;
        const char* shown;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {10 * 1024, "10 KiB"},
        {1024 * 1024, "1.0 MiB"},
        {3ULL << 30, "3.0 GiB"},
        {5ULL << 50, "5120 TiB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dtnhost::HumanSize(c.bytes), c.shown) << c.bytes;
}

TEST(Dtnhost, AMissingProfileIsNamed)
{
    int exitCode = -1;
    const std::string output = dtntest::RunCommand(
        std::string(DTN_BIN_DIR) + "/dtnhost --profile /nonexistent/p.toml connection 2>&1",
        exitCode);
    EXPECT_EQ(exitCode, 2);
    // The condition's words, then the system's own code ("errno 2", "Windows error 3").
    EXPECT_THAT(output, ::testing::MatchesRegex("dtnhost: /nonexistent/p.toml:0: cannot read the "
                                                "profile file: it does not exist \\(.*\\)\n"));
}

} // namespace

namespace
{

// Adds neither --profile nor --trace, so a test that passes none runs with the default profile.
std::string Host(const std::string& arguments, int& oExitCode)
{
    return dtntest::RunCommand(std::string(DTN_BIN_DIR) + "/dtnhost " + arguments + " 2>&1",
                               oExitCode);
}

// What a person sees first: no argument, --version, the help of the host and of a command.
TEST(Dtnhost, TheUsageTheVersionAndTheHelp)
{
    // The patterns below use character classes, which GoogleTest's own simple regex engine, used
    // where POSIX regex is absent, does not support.
    DTN_SKIP_WITHOUT_POSIX_REGEX();
    int exitCode = -1;
    // Running without a command is an error and exits 2, although it prints usage; help that was
    // asked for exits 0.
    std::string output = Host("", exitCode);
    EXPECT_EQ(exitCode, 2);
    EXPECT_THAT(output, HasSubstr("usage: dtnhost [--profile FILE] [--trace FILE|-] COMMAND"));
    EXPECT_THAT(output, HasSubstr("Run 'dtnhost --help'"));

    output = Host("--version", exitCode);
    EXPECT_EQ(exitCode, 0);
    // MatchesRegex must match the entire output, so any extra line beside the version fails.
    EXPECT_THAT(output, ::testing::MatchesRegex("dtnhost [0-9]+\\.[0-9]+\\.[0-9]+\n"));

    output = Host("--help", exitCode);
    EXPECT_EQ(exitCode, 0);
    // The spaces around the command names tie the match to the command column rather than to a
    // word in some description. The codes above 128 follow the shell's 128 + signal rule: 129 is
    // SIGHUP (1), 130 SIGINT (2), 137 SIGKILL (9), 143 SIGTERM (15).
    for (const char* line :
         {"  --profile FILE", "  --trace FILE|-", "  close ", "  collect ", "  connection ",
          "  message ", "  record ", "  relaunch ", "  start ", "Exit codes:\n  0    ",
          "  2    a bad command line or profile", "  129  record, collect: asked to end by SIGHUP",
          "  130  record, collect: asked to end by SIGINT",
          "  143  record, collect: asked to end by SIGTERM", "  137  close, relaunch"})
        EXPECT_THAT(output, HasSubstr(line));
    // The two commands that end the host say so.
    EXPECT_THAT(output, ::testing::ContainsRegex("close +Run the exit command, then end this "
                                                 "host by a kill"));
    EXPECT_THAT(output, ::testing::ContainsRegex("relaunch +Save locally, start the relaunch "
                                                 "batch, then end this host by a kill"));

    output = Host("record --help", exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_THAT(output, HasSubstr("Usage: dtnhost record [OPTIONS] [SECONDS]"));
    // The text after "=" is the default, 30 seconds; the bounds are the ones the "record 0" case
    // below runs into.
    EXPECT_THAT(output, HasSubstr("SECONDS INT:INT in [1 - 3600]=30"));
}

// Bad command lines and files: one line naming the problem, exit 2.
TEST(Dtnhost, BadArgumentsAndFilesAreNamedInOneLine)
{
    dtntest::TempFolder temp;
    // Holds strings, not pointers, because some rows are built from the temp folder's path and a
    // pointer into such a temporary would dangle.
    struct Case
    {
        std::string arguments;
        std::string output; // the whole output
    };
    // A word that is no number gets the same range message as a number outside it ("soon" and 0).
    // In "--wait -1" the -1 is taken as the option's value, not as another option. Errno 20 is
    // ENOTDIR, raised because /etc/passwd is a regular file.
    const Case cases[] = {
        {"record 0", "dtnhost: SECONDS: Value 0 not in range 1 to 3600\n"},
        {"record soon", "dtnhost: SECONDS: Value soon not in range 1 to 3600\n"},
        {"start --wait -1", "dtnhost: --wait: Value -1 not in range 0 to 3600\n"},
        {"message", "dtnhost: TEXT is required\n"},
        {"--bogus connection", "dtnhost: unknown option '--bogus' (see dtnhost --help)\n"},
        {"--profile " + temp.Path() + " connection",
         "dtnhost: " + temp.Path() + ":0: cannot read the profile file: it is a folder\n"},
#if !defined(_WIN32) // a file used as a folder, on POSIX's own files
        {"--profile /etc/passwd/p.toml connection",
         "dtnhost: /etc/passwd/p.toml:0: cannot read the profile file: it or a folder of its "
         "path is not a folder (errno 20)\n"},
        {"--trace /etc/passwd/trace.txt connection",
         "dtnhost: cannot create the trace folder /etc/passwd: it is a file\n"},
#endif
    };
    for (const Case& c : cases)
    {
        int exitCode = -1;
        const std::string output = Host(c.arguments, exitCode);
        EXPECT_EQ(exitCode, 2) << c.arguments;
        EXPECT_EQ(output, c.output) << c.arguments;
    }
}

// --trace into a folder that does not exist yet creates it; each line carries its time and
// thread before the text.
TEST(Dtnhost, TheTraceFolderIsCreatedAndEachLineIsStamped)
{
    DTN_SKIP_WITHOUT_POSIX_REGEX();
    dtntest::TempFolder temp;
    // Two levels are missing, so creating just the last folder would not be enough.
    const std::string trace = temp.Path() + "/new/deeper/trace.txt";
    int exitCode = -1;
    Host("--trace " + trace + " connection", exitCode);
    EXPECT_EQ(exitCode, 0);
    const std::vector<std::string> lines = dtntest::ReadLines(trace);
    // Stops the test here: the loop would pass without checking anything, and front() on an empty
    // list is undefined.
    ASSERT_FALSE(lines.empty());
    // The twelve characters after the T fit a time with milliseconds, such as 12:34:56.789 (8 + 1
    // + 3).
    for (const std::string& line : lines)
        EXPECT_THAT(line, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}Z t1 "
                                                  "\\[(in|out|info|warning|error)\\] .*"));
    EXPECT_EQ(dtntest::TraceFileLines(trace).front(),
              "[in] ZALDTNRichClientSessionServices::GetConnectionParameters");
}

// The tool stand-in explains its settings and refuses one that is not a number.
TEST(Diagnostron, HelpAndSettingsThatAreNotNumbers)
{
    DTN_SKIP_WITHOUT_SH();
    int exitCode = -1;
    const std::string tool = std::string(DTN_BIN_DIR) + "/Diagnostron.exe";
    std::string output = dtntest::RunCommand(tool + " --help", exitCode);
    EXPECT_EQ(exitCode, 0);
    // The space after DIAGNOSTRON_SCRIPT keeps DIAGNOSTRON_SCRIPT_FILE from satisfying that entry.
    for (const char* setting :
         {"DIAGNOSTRON_ARGS_FILE", "DIAGNOSTRON_REPORT_FILE", "DIAGNOSTRON_SCRIPT ",
          "DIAGNOSTRON_SCRIPT_FILE", "DIAGNOSTRON_CLIENT_MAILSLOT", "DIAGNOSTRON_ANSWER_TIMEOUT_MS",
          "DIAGNOSTRON_CONNECT_TIMEOUT_MS", "sleep MS"})
        EXPECT_THAT(output, HasSubstr(setting));

    dtntest::TempFolder temp;
    const std::string report = temp.Path() + "/report.txt";
    // "10s" shows that a leading number is not enough, "-5" falls below the range, and the quotes
    // around 'sleep soon' keep both words in one variable.
    const struct
    {
        const char* settings;
        const char* error;
    } cases[] = {
        {"DIAGNOSTRON_ANSWER_TIMEOUT_MS=10s", "DIAGNOSTRON_ANSWER_TIMEOUT_MS is not a number of "
                                              "milliseconds from 0 to 3600000: '10s'"},
        {"DIAGNOSTRON_CONNECT_TIMEOUT_MS=-5", "DIAGNOSTRON_CONNECT_TIMEOUT_MS is not a number of "
                                              "milliseconds from 0 to 3600000: '-5'"},
        {"DIAGNOSTRON_SCRIPT='sleep soon'", "the step 'sleep soon' does not pause 0 to 3600000 ms"},
    };
    for (const auto& c : cases)
    {
        // Makes sure the verdict read below was written by this run. The result is ignored, as
        // there is no report before the first case.
        std::remove(report.c_str());
        // Passing the settings through env limits them to the tool, so the test's own environment
        // needs no restoring.
        output = dtntest::RunCommand("env DIAGNOSTRON_REPORT_FILE=" + report + " " + c.settings +
                                         " " + tool + " 1 https 2>&1",
                                     exitCode);
        EXPECT_EQ(exitCode, 2) << c.settings;
        EXPECT_EQ(output, std::string("Diagnostron.exe: ") + c.error + "\n");
        EXPECT_THAT(dtntest::ReadLines(report),
                    ::testing::Contains(std::string("verdict failed: ") + c.error));
    }
}

} // namespace

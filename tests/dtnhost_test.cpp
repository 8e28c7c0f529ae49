// The demo host's command line: what a person running it sees.
#include "TestSupport.h"

#include <gmock/gmock.h>

namespace
{

using ::testing::HasSubstr;

struct HostCase
{
    const char* profile;   // null: no --profile at all (the default profile)
    const char* arguments; // after the profile and the trace
    int exitCode;
    const char* output; // expected in standard output and error
    const char* trace;  // expected in the trace file, or null
};

TEST(Dtnhost, CommandLinesProfilesAndTheirOutcome)
{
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
        {"", "nosuchcommand", 2, "dtnhost: unknown command 'nosuchcommand'\n", nullptr},
        {"", "connection extra", 2, "dtnhost: too many arguments for 'connection'\n", nullptr},
    };
    for (const HostCase& c : cases)
    {
        dtntest::TempFolder temp;
        const std::string profile = temp.Path() + "/p.toml";
        dtntest::WriteFile(profile, c.profile);
        const std::string traceFile = temp.Path() + "/trace.txt";
        const std::string command = std::string(DTN_BIN_DIR) + "/dtnhost --profile " + profile +
                                    " --trace " + traceFile + " " + c.arguments + " 2>&1";
        int exitCode = -1;
        const std::string output = dtntest::RunCommand(command, exitCode);
        std::string expected = c.output;
        for (size_t at = expected.find("{temp}"); at != std::string::npos;
             at = expected.find("{temp}"))
            expected.replace(at, 6, temp.Path());
        EXPECT_EQ(exitCode, c.exitCode) << c.arguments << "\n" << output;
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

TEST(Dtnhost, AMissingProfileIsNamed)
{
    int exitCode = -1;
    const std::string output = dtntest::RunCommand(
        std::string(DTN_BIN_DIR) + "/dtnhost --profile /nonexistent/p.toml connection 2>&1",
        exitCode);
    EXPECT_EQ(exitCode, 2);
    EXPECT_EQ(output, "dtnhost: /nonexistent/p.toml:0: cannot read the profile file\n");
}

} // namespace

// The demo host on Windows, seen from outside: the relaunch batch outliving the host it ends,
// the close by the kill, and profiles, folders and files whose names are outside the ANSI code
// page (arguments and paths go through UTF-16).
#include "HostProfile.h"
#include "OSFiles.h"
#include "OSProcesses.h"
#include "TestSupport.h"
#include "ZALDTNCommonBasicServices.h"
#include "win32/ToolStandInTest.h"

#include <gmock/gmock.h>

#include <windows.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace
{

using ::testing::HasSubstr;
using ::testing::Not;

class WindowsHostTest : public dtntest::ToolStandInTest
{
};

// The relaunch batch is started detached, then the host is ended: the batch still runs.
TEST_F(WindowsHostTest, TheRelaunchBatchOutlivesTheHostItEnds)
{
    const std::string support = temp.Path() + "/support";
    const std::string marker = dtn::os::NativePath(support + "/relaunched.txt");
    dtntest::WriteFile(support + "/LaunchTroubleshootingSession_DiagnostronEnv.bat",
                       "@echo off\r\nping -n 2 127.0.0.1 >NUL\r\necho relaunched> \"" + marker +
                           "\"\r\n");
    dtntest::WriteFile(temp.Path() + "/host.toml",
                       "[support]\ntemp_folder = \"" + support +
                           "\"\n[configuration]\nenvironment_name = \"HarboDefaultEnvironment\"\n");
    int exitCode = -1;
    const std::string output =
        dtntest::RunCommand(std::string(DTN_BIN_DIR) + "/dtnhost --profile '" + temp.Path() +
                                "/host.toml' relaunch </dev/null",
                            exitCode);
    EXPECT_NE(exitCode, 0) << output; // ended by the kill, not by a return
    EXPECT_TRUE(dtntest::WaitFor([&] { return dtntest::ReadFile(marker) == "relaunched\r\n"; }, 30))
        << output;
}

// The client ends inside the service, by the kill: the result line is never printed.
TEST_F(WindowsHostTest, CloseEndsTheHostByTheKillAfterTheExitCommand)
{
    dtntest::WriteFile(temp.Path() + "/host.toml",
                       "[support]\ntemp_folder = \"" + temp.Path() + "/support\"\n");
    int exitCode = -1;
    const std::string output =
        dtntest::RunCommand(std::string(DTN_BIN_DIR) + "/dtnhost --profile '" + temp.Path() +
                                "/host.toml' close </dev/null",
                            exitCode);
    EXPECT_NE(exitCode, 0) << output;
    EXPECT_THAT(output, HasSubstr("FileExit: the client is closing its windows"));
    EXPECT_THAT(output, ::testing::Not(HasSubstr("CloseATLANTIXSession ->")));
}

// A drive path in the profile is absolute: it is not joined to the profile's folder.
TEST_F(WindowsHostTest, ADrivePathInTheProfileIsAbsolute)
{
    dtn::HostProfile profile;
    std::string error;
    ASSERT_TRUE(dtn::LoadHostProfileText("[support]\ntemp_folder = 'C:\\dtn-absolute\\'\n",
                                         "p.toml", "D:\\profiles", profile, error))
        << error;
    dtn::standin::SetProfile(profile);
    VEMUnicodeString folder;
    EXPECT_EQ(ZALDTNCommonBasicServices::GetTempFolderPath(folder), S_OK);
    EXPECT_STREQ(folder.ConvertToChar(), "C:\\dtn-absolute");
    dtn::standin::SetProfile(dtn::HostProfile());
}

// Arguments and paths go through UTF-16: a profile in a folder whose name is not in the ANSI
// code page is found and read.
TEST_F(WindowsHostTest, AProfileInANonAsciiFolderIsReadThroughUtf16)
{
    const std::string folder = temp.Path() + "/pr"
                                             "\xC3\xB3"
                                             "f"
                                             "\xC3\xAD"
                                             "l "
                                             "\xE2\x82\xAC"
                                             " "
                                             "\xE6\x97\xA5";
    ASSERT_TRUE(dtn::os::CreateFolders(folder));
    ASSERT_TRUE(dtn::os::WriteTextLines(folder + "/host.toml",
                                        {"[connection]", "server_name = \"alpha-beta-space\"",
                                         "protocol = \"https\"", "port = \"1\"", "uri = \"u\"",
                                         "tenant = \"T\""}));
    const std::string trace = temp.Path() + "/trace.txt";
    const int processId = dtn::os::StartProgram(
        std::string(DTN_BIN_DIR) + "/dtnhost.exe",
        {"dtnhost", "--profile", folder + "/host.toml", "--trace", trace, "connection"});
    ASSERT_GT(processId, 0);
    ASSERT_TRUE(Ended(processId));
    EXPECT_THAT(dtntest::ReadFile(trace), HasSubstr("oServerAppAddress : beta-apps"));
}

// The demo host on a machine whose folders and files have names outside the ANSI code page:
// collect and record find, size and list every file, the manifest names the profile as it
// is, and the trace goes into such a folder. The programs run through cmd.exe, whose command
// line is UTF-16, with their JSON document on standard output.
class NonAsciiHostTest : public WindowsHostTest
{
protected:
    // "T accent été 日本"
    const std::string folder = temp.Path() + "/T accent \xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";
    const std::string accented = "\xC3\xA9t\xC3\xA9.log";        // été.log
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC.log"; // 日本.log

    void SetUp() override
    {
        ASSERT_TRUE(dtn::os::CreateFolders(folder + "/settings"));
        ASSERT_TRUE(dtn::os::WriteTextLines(folder + "/settings/" + accented, {"accent"}));
        ASSERT_TRUE(dtn::os::WriteTextLines(folder + "/settings/" + japanese, {"kanji", "two"}));
        std::string text =
            dtntest::ReadFile(std::string(DTN_SOURCE_DIR) + "/examples/default.toml");
        text.replace(text.find("[support]\n"), 10,
                     "[support]\ntemp_folder = \"" + folder + "/support\"\n");
        const std::string examples = std::string(DTN_SOURCE_DIR) + "/examples";
        text = std::regex_replace(text, std::regex("\"\\{profile\\}/client/settings/user\""),
                                  "\"" + folder + "/settings\"");
        text = std::regex_replace(text, std::regex("\"client/"), "\"" + examples + "/client/");
        text = std::regex_replace(text, std::regex("\\{profile\\}"), examples);
        dtntest::WriteFile(folder + "/profile.toml", text);
    }

    // dtnhost --json ARGUMENTS (UTF-8, quoted for the command line), its document parsed: run
    // through CreateProcessW with standard output into a file, standard error to the null
    // device.
    nlohmann::json Run(const std::string& arguments, DWORD& oExitCode)
    {
        const std::string out = temp.Path() + "/out.json";
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const HANDLE output =
            ::CreateFileW(std::filesystem::u8path(out).wstring().c_str(), GENERIC_WRITE, 0,
                          &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        const HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, 0, &inherit,
                                          OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = null;
        startup.hStdOutput = output;
        startup.hStdError = null;
        std::wstring line =
            std::filesystem::u8path("\"" +
                                    dtn::os::NativePath(std::string(DTN_BIN_DIR) + "/dtnhost.exe") +
                                    "\" --json --profile \"" + dtn::os::NativePath(folder) +
                                    "\\profile.toml\" " + arguments)
                .wstring();
        PROCESS_INFORMATION process{};
        oExitCode = 0xFFFFFFFF;
        if (::CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &process))
        {
            ::WaitForSingleObject(process.hProcess, 120000);
            ::GetExitCodeProcess(process.hProcess, &oExitCode);
            ::CloseHandle(process.hThread);
            ::CloseHandle(process.hProcess);
        }
        ::CloseHandle(output);
        ::CloseHandle(null);
        return nlohmann::json::parse(dtntest::ReadFile(out), nullptr, false);
    }

    // The sizes of the output tree's files whose names end with `name`.
    static std::vector<unsigned long long> Sizes(const nlohmann::json& document,
                                                 const std::string& name)
    {
        std::vector<unsigned long long> sizes;
        for (const nlohmann::json& entry : document["outputTree"])
        {
            const std::string path = entry["path"];
            if (entry.contains("size") && path.size() >= name.size() &&
                path.compare(path.size() - name.size(), name.size(), name) == 0)
                sizes.push_back(entry["size"]);
        }
        return sizes;
    }
};

TEST_F(NonAsciiHostTest, CollectRecordAndTraceInAFolderOutsideTheCodePage)
{
    DWORD exitCode = 0;
    const nlohmann::json collect = Run(
        "--trace \"" + dtn::os::NativePath(folder) + "\\trace\\collect.txt\" collect", exitCode);
    ASSERT_TRUE(collect.is_object()) << "exit code " << exitCode;
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(collect["exitCode"], 0) << collect.dump(2);
    EXPECT_EQ(collect["tempFolder"], dtn::os::NativePath(folder + "/support"));
    EXPECT_THAT(Sizes(collect, "/" + accented), ::testing::ElementsAre(8u));
    EXPECT_THAT(Sizes(collect, "/" + japanese), ::testing::ElementsAre(12u));
    EXPECT_THAT(dtntest::ReadFile(folder + "/trace/collect.txt"),
                HasSubstr("[in] ZALDTNRichClientInformation::GetClientEnvironmentInformation"));

    const nlohmann::json record = Run("record 30", exitCode);
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(record["verdict"], "ok") << record.dump(2);
    EXPECT_EQ(record["profile"], dtn::os::NativePath(folder + "/profile.toml"));
    EXPECT_THAT(Sizes(record, "/" + accented), ::testing::ElementsAre(8u));
    EXPECT_THAT(Sizes(record, "/" + japanese), ::testing::ElementsAre(12u));
    // The record's own manifest, read back through the same conversion.
    EXPECT_EQ(nlohmann::json::parse(dtntest::ReadFile(folder + "/support/DiagnostronSession.json"),
                                    nullptr, false),
              record);
}

// A temp folder the console code page cannot spell: the environment batch still reaches it (its
// short name stands in the batch), the listing is written, and cmd's own complaints go into the
// listing, never to the host's console.
TEST_F(WindowsHostTest, TheEnvironmentListingReachesAFolderTheConsoleCannotSpell)
{
    const std::string support = temp.Path() + "/T cjk"
                                              "\xE6\x97\xA5\xE6\x9C\xAC";
    const std::string profile = temp.Path() + "/cjk.toml";
    dtntest::WriteFile(profile, "[support]\ntemp_folder = \"" + support +
                                    "\"\n[options]\nclient_settings = true\n");
    int exitCode = -1;
    const std::string output = dtntest::RunCommand(
        std::string(DTN_BIN_DIR) + "/dtnhost.exe --profile " + profile + " collect 2>&1", exitCode);
    EXPECT_THAT(output, HasSubstr("  ok      0x00000000        GetEnvironmentVariables\n"));
    EXPECT_THAT(output, HasSubstr("AllEnvironmentVariableList.txt\n")) << "the printed tree";
    for (const char* text : {"not defined", "Invalid name", "cannot find", "syntax"})
        EXPECT_THAT(output, Not(HasSubstr(text))) << output;
    const std::string listing = support + "/DiagnostronInformation/Environment/Client/Settings/"
                                          "EnvironmentVariables/AllEnvironmentVariableList.txt";
    EXPECT_GT(dtntest::ReadFile(listing).size(), 0u) << output;
    const std::string batch =
        dtntest::ReadFile(support + "/CapturonBatchs/GetEnvironmentVariables.bat");
    EXPECT_THAT(batch, Not(HasSubstr("?"))) << batch;
}

} // namespace

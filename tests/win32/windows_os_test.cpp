// The Windows side of the OS layer, seen from outside: the arguments a started program
// receives through CreateProcessW, a mailslot answer crossing two processes, owner-only files
// and folders, batches run by cmd.exe, and the relaunch batch outliving the host it ends.
#include "OSBatch.h"
#include "OSEnvironment.h"
#include "OSFiles.h"
#include "OSMailslots.h"
#include "OSProcesses.h"
#include "OSSystemCalls.h"
#include "TestSupport.h"
#include "ZALDTNCommonBasicServices.h"

#include <gmock/gmock.h>

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace
{

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kTool = std::string(DTN_BIN_DIR) + "/Diagnostron.exe";

class WindowsOsTest : public ::testing::Test
{
protected:
    // Starts the tool stand-in with the arguments and its settings, and waits for its end.
    int RunTool(const std::vector<std::string>& args, const std::string& script,
                const std::string& clientMailslot = "ZALDTNRichClientMailSlot")
    {
        dtn::os::SetVariable("DIAGNOSTRON_ARGS_FILE", argsFile);
        dtn::os::SetVariable("DIAGNOSTRON_REPORT_FILE", reportFile);
        dtn::os::SetVariable("DIAGNOSTRON_SCRIPT", script);
        dtn::os::SetVariable("DIAGNOSTRON_CLIENT_MAILSLOT", clientMailslot);
        return dtn::os::StartProgram(kTool, args);
    }

    static bool Ended(int processId)
    {
        return dtntest::WaitFor([&] { return !dtn::os::ProcessIsRunning(processId); }, 30);
    }

    dtntest::TempFolder temp;
    const std::string argsFile = temp.Path() + "/args.txt";
    const std::string reportFile = temp.Path() + "/report.txt";
    dtntest::EnvironmentGuard argsGuard{"DIAGNOSTRON_ARGS_FILE"};
    dtntest::EnvironmentGuard reportGuard{"DIAGNOSTRON_REPORT_FILE"};
    dtntest::EnvironmentGuard scriptGuard{"DIAGNOSTRON_SCRIPT"};
    dtntest::EnvironmentGuard slotGuard{"DIAGNOSTRON_CLIENT_MAILSLOT"};
};

// Every argument arrives as it was given, whatever the quoting rules make of it.
TEST_F(WindowsOsTest, EveryArgumentArrivesUnchangedThroughTheCommandLine)
{
    const std::vector<std::string> args = {"Diagnostron.exe",
                                           "",
                                           " ",
                                           "two words",
                                           "say \"hi\"",
                                           "\"",
                                           "trailing\\",
                                           "C:\\with space\\",
                                           "back\\\\\"quote",
                                           "tab\there",
                                           "{\"cookies\":[{\"name\":\"SERVERID\"}]}",
                                           "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
                                           "plain"};
    const int processId = RunTool(args, "");
    ASSERT_GT(processId, 0);
    ASSERT_TRUE(Ended(processId));
    EXPECT_THAT(dtntest::ReadLines(argsFile), ElementsAreArray(args));
}

TEST_F(WindowsOsTest, AProgramThatDoesNotExistIsNotStarted)
{
    EXPECT_EQ(dtn::os::StartProgram(temp.Path() + "/missing.exe", {"missing.exe"}), -1);
    EXPECT_EQ(dtn::os::StartProgram("dtn-no-such-program", {"dtn-no-such-program"}), -1);
}

// The tool asks over the client's mailslot and waits on its own for the answer.
TEST_F(WindowsOsTest, AMailslotAnswerCrossesTwoProcesses)
{
    const std::string clientSlot = "DtnTestClient" + std::to_string(dtn::os::CurrentProcessId());
    dtn::os::MailslotReader client;
    ASSERT_TRUE(client.Create(clientSlot));
    dtn::os::MailslotReader second;
    EXPECT_FALSE(second.Create("\\\\.\\mailslot\\" + clientSlot)) << "one reader per name";

    const int processId = RunTool({"Diagnostron.exe"}, "DumpCurrentModelBefore", clientSlot);
    ASSERT_GT(processId, 0);
    std::u16string message;
    ASSERT_TRUE(client.Receive(message, 20000));
    EXPECT_EQ(message, u"DumpCurrentModelBefore");
    // The tool's own mailslot takes the answer once the tool has created it.
    ASSERT_TRUE(dtntest::WaitFor(
        []
        {
            return dtn::os::WriteMailslot("ZALCapturonParallelProcessMailSlot",
                                          u"DumpCurrentModelDone") == 0;
        },
        20));
    ASSERT_TRUE(Ended(processId));
    EXPECT_THAT(dtntest::ReadLines(reportFile),
                ElementsAreArray({"pid " + std::to_string(processId), std::string("arguments 0"),
                                  std::string("sent DumpCurrentModelBefore"),
                                  std::string("received DumpCurrentModelDone"),
                                  std::string("verdict ok")}));
}

TEST_F(WindowsOsTest, AMailslotNobodyReadsRefusesTheMessageAndAReadTimesOut)
{
    const std::string name = "DtnTestNobody" + std::to_string(dtn::os::CurrentProcessId());
    EXPECT_EQ(dtn::os::WriteMailslot(name, u"hello"), ERROR_FILE_NOT_FOUND);
    dtn::os::MailslotReader reader;
    ASSERT_TRUE(reader.Create(name));
    std::u16string message;
    EXPECT_FALSE(reader.Receive(message, 50));
    EXPECT_EQ(dtn::os::WriteMailslot(name, u"hello"), 0);
    ASSERT_TRUE(reader.Receive(message, 5000));
    EXPECT_EQ(message, u"hello");
    reader.Close();
    EXPECT_EQ(dtn::os::WriteMailslot(name, u"hello"), ERROR_FILE_NOT_FOUND);
}

// The SIDs of the DACL's entries, for a failure message.
std::string AceSids(PACL dacl)
{
    std::string sids;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i)
    {
        void* ace = nullptr;
        char* text = nullptr;
        if (::GetAce(dacl, i, &ace) &&
            ::ConvertSidToStringSidA(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text))
        {
            sids += std::string(text) + " ";
            ::LocalFree(text);
        }
    }
    return sids;
}

// The DACL of the entry grants the current user and nobody else: no group, no Everyone. The
// system account may stand beside the user (Wine derives a DACL from the file's Unix mode and
// lists it; Windows keeps the one-entry DACL the stand-in sets).
void ExpectOwnerOnly(const std::string& path)
{
    const std::wstring wide = std::filesystem::u8path(path).make_preferred().wstring();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, &dacl, nullptr, &descriptor),
              ERROR_SUCCESS)
        << path;
    ASSERT_NE(dacl, nullptr) << path << ": a null DACL grants everyone";
    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), size, &size));
    ::CloseHandle(token);
    PSID self = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    PSID system = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidA("S-1-5-18", &system));
    bool grantsUser = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i)
    {
        void* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, &ace));
        if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        grantsUser = grantsUser || ::EqualSid(sid, self);
        EXPECT_TRUE(::EqualSid(sid, self) || ::EqualSid(sid, system))
            << path << " grants another account: " << AceSids(dacl);
    }
    EXPECT_TRUE(grantsUser) << path << ": " << AceSids(dacl);
    ::LocalFree(system);
    ::LocalFree(descriptor);
}

TEST_F(WindowsOsTest, OwnerOnlyFilesAndCreatedFoldersGrantTheUserAlone)
{
    const std::string file = temp.Path() + "/made/InitialData.txt";
    ASSERT_TRUE(
        dtn::os::WriteTextLines(file, {"Cookie", "secret"}, dtn::os::FileAccess::OwnerOnly));
    ExpectOwnerOnly(file);
    ExpectOwnerOnly(temp.Path() + "/made");
    EXPECT_EQ(dtntest::ReadFile(file), "Cookie\r\nsecret\r\n");
    // Written again: still the user's alone, with the new content only.
    ASSERT_TRUE(dtn::os::WriteTextLines(file, {"again"}, dtn::os::FileAccess::OwnerOnly));
    ExpectOwnerOnly(file);
    EXPECT_EQ(dtntest::ReadFile(file), "again\r\n");
}

TEST_F(WindowsOsTest, AFolderInPlaceOfTheFileIsNeverReplaced)
{
    const std::string target = temp.Path() + "/taken";
    ASSERT_TRUE(dtn::os::CreateFolders(target + "/inside"));
    EXPECT_FALSE(dtn::os::WriteTextLines(target, {"text"}));
    EXPECT_EQ(dtn::os::LastCondition(), dtn::os::Condition::IsFolder) << dtn::os::LastFailure();
    EXPECT_TRUE(dtn::os::FolderExists(target + "/inside"));
    // Nothing is left beside it either.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp.Path()))
        names.push_back(entry.path().filename().u8string());
    EXPECT_THAT(names, ElementsAreArray({std::string("taken")}));
}

TEST_F(WindowsOsTest, RenameNeverReplacesAndCopyFollowsNoPathOutside)
{
    dtntest::WriteFile(temp.Path() + "/a.txt", "a");
    dtntest::WriteFile(temp.Path() + "/b.txt", "b");
    EXPECT_EQ(dtn::os::RenameNoReplace(temp.Path() + "/a.txt", temp.Path() + "/b.txt"), -1);
    EXPECT_EQ(dtntest::ReadFile(temp.Path() + "/b.txt"), "b");
    EXPECT_EQ(dtn::os::RenameNoReplace(temp.Path() + "/a.txt", temp.Path() + "/c.txt"), 0);
    EXPECT_EQ(dtntest::ReadFile(temp.Path() + "/c.txt"), "a");
    EXPECT_TRUE(dtn::os::CopyOneFile(temp.Path() + "/c.txt", temp.Path() + "/copy/deep/c.txt"));
    EXPECT_EQ(dtntest::ReadFile(temp.Path() + "/copy/deep/c.txt"), "a");
    EXPECT_FALSE(dtn::os::CopyOneFile(temp.Path() + "/c.txt", "relative\\c.txt"));
}

// The one recursive copy on Windows: folders at any depth, an earlier copy replaced whole, the
// copy's own output inside its source left alone, and no temporary name left behind.
TEST_F(WindowsOsTest, AFolderIsCopiedWholeOverAnEarlierCopy)
{
    const std::string source = temp.Path() + "/source";
    dtntest::WriteFile(source + "/top.txt", "top");
    dtntest::WriteFile(source + "/a/b/c/deep.txt", "deep");
    ASSERT_TRUE(dtn::os::CreateFolders(source + "/empty"));
    const std::string target = temp.Path() + "/target";
    dtntest::WriteFile(target + "/top.txt", "the earlier, longer copy");
    std::vector<std::string> reports;
    EXPECT_TRUE(dtn::os::CopyFolderContent(
        source, target, [&](bool, const std::string& text) { reports.push_back(text); }));
    EXPECT_THAT(reports, ::testing::IsEmpty());
    EXPECT_EQ(dtntest::ReadFile(target + "/top.txt"), "top");
    EXPECT_EQ(dtntest::ReadFile(target + "/a/b/c/deep.txt"), "deep");
    EXPECT_TRUE(dtn::os::FolderExists(target + "/empty"));
    // Into a folder of the source itself: that folder is not copied into itself.
    EXPECT_TRUE(dtn::os::CopyFolderContent(source, source + "/a/inner"));
    EXPECT_EQ(dtntest::ReadFile(source + "/a/inner/a/b/c/deep.txt"), "deep");
    EXPECT_FALSE(dtn::os::FolderExists(source + "/a/inner/a/inner"));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.Path()))
        EXPECT_EQ(entry.path().filename().u8string().find(".dtn-"), std::string::npos)
            << entry.path().u8string();
}

// The support folder is held open for the session without FILE_SHARE_DELETE: nobody renames
// it or removes it (to put another folder at its name) while it is held, and its content is
// written as before. Holding another root lets the first one go.
TEST_F(WindowsOsTest, TheHeldSupportFolderCannotBeRenamedOrRemoved)
{
    const std::string first = dtn::os::NativePath(temp.Path() + "/support");
    const std::string second = dtn::os::NativePath(temp.Path() + "/other");
    const std::wstring moved = std::filesystem::u8path(temp.Path() + "/moved").wstring();
    ASSERT_TRUE(dtn::os::HoldSupportRoot(first, dtn::os::FolderRule::Require))
        << dtn::os::LastFailure();
    const std::wstring wide = std::filesystem::u8path(first).wstring();
    // Wine does not keep a folder held without FILE_SHARE_DELETE from being renamed or removed:
    // there only the rest is shown.
    const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
    if (!wine)
    {
        EXPECT_FALSE(::MoveFileExW(wide.c_str(), moved.c_str(), 0));
        EXPECT_FALSE(::RemoveDirectoryW(wide.c_str()));
    }
    EXPECT_TRUE(dtn::os::WriteTextLines(first + "\\inside.txt", {"kept"}))
        << dtn::os::LastFailure();
    EXPECT_EQ(dtntest::ReadFile(first + "/inside.txt"), "kept\r\n");
    ASSERT_TRUE(dtn::os::HoldSupportRoot(second, dtn::os::FolderRule::Require))
        << dtn::os::LastFailure();
    EXPECT_TRUE(::MoveFileExW(wide.c_str(), moved.c_str(), 0)) << ::GetLastError();
}

// Links (reparse points) follow one rule in every copy: a link of the user's own is followed
// when it leads to a regular file, by CopyOneFile and inside a folder copy, where it must also
// stay inside the source tree. Wine makes no reparse points on its drives: the case is skipped
// there.
TEST_F(WindowsOsTest, ALinkOfTheUsersOwnIsFollowedByOneRuleInEveryCopy)
{
    const std::string source = temp.Path() + "/source";
    dtntest::WriteFile(source + "/real.txt", "inside");
    dtntest::WriteFile(temp.Path() + "/outside.txt", "outside");
    const auto link = [](const std::string& at, const std::string& to)
    {
        constexpr DWORD kUnprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
        return ::CreateSymbolicLinkW(std::filesystem::u8path(dtn::os::NativePath(at)).c_str(),
                                     std::filesystem::u8path(dtn::os::NativePath(to)).c_str(),
                                     kUnprivileged) != 0;
    };
    const auto isLink = [](const std::string& at)
    {
        const DWORD attributes =
            ::GetFileAttributesW(std::filesystem::u8path(dtn::os::NativePath(at)).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    };
    // Wine's CreateSymbolicLinkW makes nothing (and says it did).
    if (!link(source + "/in.txt", source + "/real.txt") || !isLink(source + "/in.txt"))
        GTEST_SKIP() << "this system makes no symbolic links here (Wine)";
    ASSERT_TRUE(link(source + "/out.txt", temp.Path() + "/outside.txt"));
    EXPECT_TRUE(dtn::os::CopyOneFile(source + "/in.txt", temp.Path() + "/one/in.txt"))
        << dtn::os::LastFailure();
    EXPECT_EQ(dtntest::ReadFile(temp.Path() + "/one/in.txt"), "inside");
    std::vector<std::string> reports;
    dtn::os::CopyFolderContent(source, temp.Path() + "/tree",
                               [&](bool, const std::string& text) { reports.push_back(text); });
    EXPECT_EQ(dtntest::ReadFile(temp.Path() + "/tree/in.txt"), "inside");
    EXPECT_FALSE(dtn::os::FileExists(temp.Path() + "/tree/out.txt"));
    EXPECT_THAT(reports, ElementsAreArray({HasSubstr("out.txt")}));
}

// A rename into place that fails, below the file calls: the earlier file stays whole, for a
// write and for a copy, and no temporary file is left.
TEST_F(WindowsOsTest, AFailedMoveIntoPlaceKeepsTheEarlierFile)
{
    const std::string target = temp.Path() + "/target.txt";
    const std::string source = temp.Path() + "/source.txt";
    dtntest::WriteFile(source, "new");
    for (const bool copy : {false, true})
    {
        dtntest::WriteFile(target, "the earlier, whole text");
        ASSERT_TRUE(dtn::os::FailSystemCall("MoveFileExW", ERROR_DISK_FULL));
        const bool done =
            copy ? dtn::os::CopyOneFile(source, target) : dtn::os::WriteTextLines(target, {"new"});
        dtn::os::ClearSystemCallFailures();
        EXPECT_FALSE(done) << copy;
        EXPECT_EQ(dtn::os::LastCondition(), dtn::os::Condition::NoSpace) << copy;
        EXPECT_THAT(dtn::os::LastFailure(), HasSubstr(": the disk is full (Windows error 112)"));
        EXPECT_EQ(dtntest::ReadFile(target), "the earlier, whole text") << copy;
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp.Path()))
        names.push_back(entry.path().filename().u8string());
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAreArray({std::string("source.txt"), std::string("target.txt")}));
}

// A batch runs in cmd.exe: its exit code comes back when it is waited for.
TEST_F(WindowsOsTest, ABatchRunsInTheCommandInterpreterWithItsExitCode)
{
    const std::string batch = temp.Path() + "/run me.bat";
    const std::string marker = dtn::os::NativePath(temp.Path() + "/ran.txt");
    dtntest::WriteFile(batch, "@echo off\r\necho ran> \"" + marker + "\"\r\nexit 7\r\n");
    int exitCode = -1;
    ASSERT_TRUE(dtn::os::RunBatch(batch, true, exitCode));
    EXPECT_EQ(exitCode, 7);
    EXPECT_EQ(dtntest::ReadFile(marker), "ran\r\n");
    EXPECT_FALSE(dtn::os::RunBatch(temp.Path() + "/missing.bat", true, exitCode));
}

TEST_F(WindowsOsTest, ABatchPathCmdWouldExpandIsRefused)
{
    for (const char* name : {"/%COMSPEC%.bat", "/q\".bat"})
    {
        const std::string batch = temp.Path() + name;
        int exitCode = -1;
        EXPECT_FALSE(dtn::os::RunBatch(batch, true, exitCode)) << name;
    }
}

TEST_F(WindowsOsTest, ADetachedBatchRunsWhileTheCallerGoesOn)
{
    const std::string go = dtn::os::NativePath(temp.Path() + "/go.txt");
    const std::string marker = dtn::os::NativePath(temp.Path() + "/ran.txt");
    const std::string batch = temp.Path() + "/detached.bat";
    // It waits for the caller's signal file, which is written only after RunBatch returned.
    dtntest::WriteFile(batch, "@echo off\r\n:wait\r\nif not exist \"" + go +
                                  "\" goto wait\r\necho detached> \"" + marker + "\"\r\n");
    int exitCode = -1;
    ASSERT_TRUE(dtn::os::RunBatch(batch, false, exitCode));
    dtntest::WriteFile(go, "go");
    EXPECT_TRUE(dtntest::WaitFor([&] { return dtntest::ReadFile(marker) == "detached\r\n"; }, 30));
}

// The relaunch batch is started detached, then the host is ended: the batch still runs.
TEST_F(WindowsOsTest, TheRelaunchBatchOutlivesTheHostItEnds)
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

TEST_F(WindowsOsTest, AnEmptyVariableIsDefinedAndReachesStartedPrograms)
{
    dtntest::EnvironmentGuard guard("DTN_EMPTY_PROBE");
    ASSERT_TRUE(dtn::os::SetVariable("DTN_EMPTY_PROBE", ""));
    std::string value = "x";
    EXPECT_TRUE(dtn::os::GetVariable("DTN_EMPTY_PROBE", value));
    EXPECT_EQ(value, "");
    ASSERT_TRUE(dtn::os::UnsetVariable("DTN_EMPTY_PROBE"));
    EXPECT_FALSE(dtn::os::GetVariable("DTN_EMPTY_PROBE", value));
}

TEST_F(WindowsOsTest, WindowsPathRules)
{
    EXPECT_TRUE(dtn::os::IsAbsolutePath("C:\\a"));
    EXPECT_TRUE(dtn::os::IsAbsolutePath("c:/a"));
    EXPECT_TRUE(dtn::os::IsAbsolutePath("\\\\server\\share\\a"));
    EXPECT_FALSE(dtn::os::IsAbsolutePath("C:a"));
    EXPECT_FALSE(dtn::os::IsAbsolutePath("a\\b"));
    EXPECT_EQ(dtn::os::ParentFolder("C:\\a\\b.txt"), "C:\\a");
    EXPECT_EQ(dtn::os::ParentFolder("C:\\a"), "C:\\");
    EXPECT_EQ(dtn::os::ParentFolder("a"), "");
    EXPECT_EQ(dtn::os::NativePath("C:/a/b"), "C:\\a\\b");
}

// The client ends inside the service, by the kill: the result line is never printed.
TEST_F(WindowsOsTest, CloseEndsTheHostByTheKillAfterTheExitCommand)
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

TEST_F(WindowsOsTest, AKilledProcessIsNoLongerRunning)
{
    const int processId = RunTool({"Diagnostron.exe"}, "sleep 300000");
    ASSERT_GT(processId, 0);
    ASSERT_TRUE(dtntest::WaitFor([&] { return dtn::os::ProcessIsRunning(processId); }, 10));
    EXPECT_TRUE(dtn::os::KillProcess(processId));
    EXPECT_FALSE(dtn::os::ProcessIsRunning(processId));
    EXPECT_FALSE(dtn::os::KillProcess(0));
}

// A drive path in the profile is absolute: it is not joined to the profile's folder.
TEST_F(WindowsOsTest, ADrivePathInTheProfileIsAbsolute)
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
TEST_F(WindowsOsTest, AProfileInANonAsciiFolderIsReadThroughUtf16)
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

// A batch written by the OS layer reaches cmd.exe in its code page: a folder name with an
// accent in it is found.
TEST_F(WindowsOsTest, ABatchNamesANonAsciiFolderAsCmdReadsIt)
{
    const std::string folder = dtn::os::NativePath(temp.Path() + "/caf"
                                                                 "\xC3\xA9");
    ASSERT_TRUE(dtn::os::CreateFolders(folder));
    const std::string batch = temp.Path() + "/accent.bat";
    ASSERT_TRUE(dtn::os::WriteTextLines(
        batch, {"@echo off", "echo found> \"" + folder + "\\marker.txt\""}));
    int exitCode = -1;
    ASSERT_TRUE(dtn::os::RunBatch(batch, true, exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(folder + "\\marker.txt")));
}

// The demo host on a machine whose folders and files have names outside the ANSI code page:
// collect and record find, size and list every file, the manifest names the profile as it
// is, and the trace goes into such a folder. The programs run through cmd.exe, whose command
// line is UTF-16, with their JSON document on standard output.
class NonAsciiHostTest : public WindowsOsTest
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
TEST_F(WindowsOsTest, TheEnvironmentListingReachesAFolderTheConsoleCannotSpell)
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

// A batch line the console code page cannot spell and no short name can stand for is not
// written: the write fails and says why, rather than put "?" where the characters were.
TEST_F(WindowsOsTest, ABatchLineWithoutAShortFormIsRefusedWithItsReason)
{
    const std::string batch = temp.Path() + "/refused.bat";
    const std::string missing = dtn::os::NativePath(temp.Path()) +
                                "\\\xE6\x96\xB0\\listing.txt"; // a folder that does not exist
    const struct
    {
        std::string line;
        const char* reason;
    } cases[] = {
        {"echo \xE6\x97\xA5\xE6\x9C\xAC", "which is no quoted path"},
        {"set A >> \"" + missing + "\" 2>&1", "which has no short name"},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> lines;
        dtn::os::ClearLastFailure();
        EXPECT_FALSE(dtn::os::SpellForBatch(batch, {"@echo off", c.line}, lines)) << c.line;
        EXPECT_THAT(dtn::os::LastFailure(), HasSubstr("cannot write the batch "));
        EXPECT_THAT(dtn::os::LastFailure(), HasSubstr(c.reason));
    }
    // Another file than a batch is written in UTF-8 as it is.
    std::vector<std::string> lines;
    EXPECT_TRUE(dtn::os::SpellForBatch(temp.Path() + "/notes.txt", {cases[0].line}, lines));
    EXPECT_EQ(lines, std::vector<std::string>{cases[0].line});
}

} // namespace

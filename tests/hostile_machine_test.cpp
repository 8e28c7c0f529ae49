// The support folder and the output tree on a machine where another local user may have been
// first: what the services do and trace, seen on the real file system, with a real second user
// (nobody) where the case needs one. Each test runs in its own process.
#include "OSBatch.h"
#include "OSFiles.h"
#include "ZALDTNCommonBasicServices.h"
#include "ZALDTNCommonFileMgtServices.h"
#include "ZALDTNRichClientInformation.h"
#include "ZALDTNRichClientSessionServices.h"
#include "ZALDTNRichClientSlotReadingAction.h"

#include "TestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;

using dtntest::kNobody;

// Uses lstat, so a symbolic link is measured itself and not its target. The mask 07777 keeps the
// permission bits with setuid, setgid and sticky. A path that cannot be read gives 0, which
// matches none of the modes the tests expect.
mode_t ModeOf(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// An unreadable path gives the largest uid value, so a comparison with a real owner fails instead
// of passing by accident.
uid_t OwnerOf(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

// The text as the inside of a TOML basic string.
std::string TomlText(const std::string& text)
{
    std::string quoted;
    for (const char c : text)
    {
        // Where char is signed, a byte such as 0xe9 would be negative and count as below 0x20. As
        // unsigned it passes through unescaped, and only real control characters are caught.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            quoted += std::string("\\") + c;
        else if (u < 0x20 || u == 0x7f)
        {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            quoted += escape;
        }
        else
            quoted += c;
    }
    return quoted;
}

// Runs the shell command as the user nobody: a real second user of the machine.
int RunAsNobody(const std::string& command)
{
    int exitCode = -1;
    // The command is put between single quotes, so it must not hold one itself; double quotes, &&
    // and > reach the inner shell untouched. Changing the user needs root, which the calling test
    // checks first.
    dtntest::RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" + command +
                            "' 2>&1",
                        exitCode);
    return exitCode;
}

// Fails the test, rather than hang it, when a call blocks (on a planted pipe, say).
class BlockingGuard
{
public:
    // The unhandled SIGALRM ends the process after 20 seconds, and since each test has its own
    // process, only the blocked test is lost. The destructor's alarm(0) cancels the timer once the
    // guarded calls have returned.
    BlockingGuard() { ::alarm(20); }
    ~BlockingGuard() { ::alarm(0); }
};

class HostileMachineTest : public dtntest::StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        // Values inherited from the shell that started the tests would steer the services, so they
        // are removed here. A test that needs one sets it itself, behind its own guard.
        for (const char* name :
             {"VEMUserSettingPath", "VEMReferenceSettingPath", "VEMEnvName", "ZALTraces"})
            ::unsetenv(name);
        // The system temp of these tests: shared by every user, as /tmp is.
        system = temp.Path() + "/systemp";
        // The modes are set with chmod because the umask would cut down those given at creation.
        // 01777 lets every user create entries but remove only their own. 0711 on the parent lets
        // another user pass through to the system temp without listing what lies beside it.
        fs::create_directories(system);
        ::chmod(system.c_str(), 01777);
        ::chmod(temp.Path().c_str(), 0711);
        ::setenv("TMPDIR", system.c_str(), 1);
        // The fallback folder is looked for below HOME, so HOME must point into the test's own
        // tree. With XDG_RUNTIME_DIR unset, the expected place is .cache under this home.
        home = temp.Path() + "/home";
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        // The folder the service should pick when the profile names none: TMPDIR, then
        // dtn-support- and the effective user id, for example dtn-support-0 for root.
        defaultFolder = system + "/dtn-support-" + std::to_string(::geteuid());
    }

    // Copies the path out whatever the result was, so a test can also check that a refusal hands
    // back an empty path.
    HRESULT TempFolder(std::string& oPath)
    {
        VEMUnicodeString path;
        const HRESULT hr = ZALDTNCommonBasicServices::GetTempFolderPath(path);
        oPath = path.ConvertToChar();
        return hr;
    }

    // Builds the complete trace line of a refusal. The tests compare it whole, so a change of
    // wording in the service has to be made here too.
    static std::string Refused(const std::string& folder, const std::string& reason)
    {
        return "[error] GetTempFolderPath: cannot use the folder " + folder + ": " + reason;
    }

    // Members are built before SetUp runs, so the guards are in place before SetUp changes their
    // variables.
    dtntest::EnvironmentGuard tmpdir{"TMPDIR"};
    dtntest::EnvironmentGuard homeVariable{"HOME"};
    dtntest::EnvironmentGuard runtime{"XDG_RUNTIME_DIR"};
    std::string system, defaultFolder, home;
};

TEST_F(HostileMachineTest, TheDefaultSupportFolderIsMadeForTheUserAlone)
{
    // With no temp_folder in the profile, the service has to derive the folder from TMPDIR.
    Use("");
    // A umask that takes the owner's own rights does not make the folder unusable.
    const mode_t previous = ::umask(0277);
    std::string path;
    EXPECT_EQ(TempFolder(path), S_OK);
    ::umask(previous);
    EXPECT_EQ(path, defaultFolder);
    // Under the umask 0277 a plain mkdir with mode 0700 would leave 0500, and the owner could not
    // write. Seeing 0700 shows that the umask did not decide the final mode.
    EXPECT_EQ(ModeOf(defaultFolder), 0700u);

    EXPECT_THAT(dtntest::TraceLines(), ::testing::IsEmpty());

    // One open to others' eyes is refused in one line and left as it is: the program never
    // changes a folder it did not make.
    ASSERT_EQ(::chmod(defaultFolder.c_str(), 0755), 0);
    // The folder still belongs to this user and was accepted a moment ago: the mode alone now
    // causes the refusal. A folder is therefore checked again on a later call.
    EXPECT_EQ(TempFolder(path), E_FAIL);
    EXPECT_EQ(ModeOf(defaultFolder), 0755u);
    EXPECT_EQ(dtntest::TraceLines(),
              std::vector<std::string>{
                  Refused(defaultFolder, "other users can enter it (mode 755, left as it is)")});
}

TEST_F(HostileMachineTest, ASupportFolderAnotherUserMadeFirstIsSteppedRoundAndNothingPlantedRuns)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // The other user prepares the folder, a relaunch batch and a link into the user's files.
    const std::string victim = temp.Path() + "/victim.txt";
    dtntest::WriteFile(victim, "the user's own file\n");
    const std::string ran = system + "/planted-batch-ran";
    // Everything is chained with &&, so the exit code 0 vouches for all the steps. The batch
    // carries the environment name Site that the profile below configures, and would leave a
    // marker file if it ran. The link sits where InitialData.txt is written, so a write through it
    // would change the victim file.
    ASSERT_EQ(RunAsNobody("mkdir -m 0777 " + defaultFolder + " && cd " + defaultFolder +
                          " && echo \"/bin/touch " + ran +
                          "\" > LaunchTroubleshootingSession_Site.bat && mkdir -m 0777 "
                          "DiagnostronInformation && ln -s " +
                          victim + " DiagnostronInformation/InitialData.txt"),
              0);
    // Three entries are expected: the batch, the subfolder and the link in it. The count makes
    // sure the trap is really set, and the snapshot is compared again at the end.
    const std::map<std::string, std::string> planted = dtntest::Snapshot(defaultFolder);
    ASSERT_EQ(planted.size(), 3u);

    // The user's own private folder serves instead, said once on the trace, and the feature
    // goes on there.
    const std::string own = home + "/.cache/dtn-support-" + std::to_string(::geteuid());
    Use("[options]\nconnection_parameters = true\nclient_software = true\n"
        "client_settings = true\n[configuration]\nenvironment_name = \"Site\"\n");
    std::string path;
    EXPECT_EQ(TempFolder(path), S_OK);
    EXPECT_EQ(path, own);
    // A default folder that belongs to someone else gives a warning and S_OK, because the private
    // folder under HOME can replace it. A folder the profile names has no such replacement and
    // ends in E_FAIL, as the configured folder test shows.
    EXPECT_EQ(dtntest::TraceLines(),
              std::vector<std::string>{
                  "[warning] GetTempFolderPath: cannot use the folder " + defaultFolder +
                  ": it belongs to another user (uid 65534); using " + own + " instead"});
    EXPECT_EQ(ModeOf(own), 0700u);
    EXPECT_EQ(ZALDTNRichClientInformation::GetClientEnvironmentInformation(), S_OK);
    // The collection has to land in the fallback folder; the checks after it show that the planted
    // folder was neither run from, written through nor altered.
    EXPECT_TRUE(fs::exists(own + "/DiagnostronInformation/User/ConnectionParameters.txt"));
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_EQ(dtntest::ReadFile(victim), "the user's own file\n");
    // Equal snapshots mean that nothing was added, removed or rewritten in the other user's
    // folder. Owner and mode are checked separately below.
    EXPECT_EQ(dtntest::Snapshot(defaultFolder), planted);
    EXPECT_EQ(OwnerOf(defaultFolder), kNobody);
    EXPECT_EQ(ModeOf(defaultFolder), 0777u);
}

TEST_F(HostileMachineTest, AConfiguredSupportFolderIsMadeOrCheckedAndMadePrivate)
{
    const std::string mine = temp.Path() + "/mine";
    fs::create_directories(mine);
    ::chmod(mine.c_str(), 0700);
    const std::string readable = temp.Path() + "/readable";
    fs::create_directories(readable);
    ::chmod(readable.c_str(), 0755);
    const std::string shared = temp.Path() + "/group-writable";
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 0775);
    const std::string link = temp.Path() + "/link";
    fs::create_symlink(mine, link);
    const std::string file = temp.Path() + "/file";
    dtntest::WriteFile(file, "x");
    const std::string missing = temp.Path() + "/missing/support";

    // The cases run in this order on the same folders, so the second one meets the folder the
    // first has already used. Each refusal text is the part of the trace line after the folder's
    // path.
    const struct
    {
        std::string folder;
        const char* refusal; // null: accepted
    } cases[] = {
        {mine, nullptr},
        {mine + "/", nullptr},
        {missing, nullptr},
        {readable, "other users can enter it (mode 755, left as it is)"},
        {shared, "other users can write to it (mode 775, left as it is)"},
        {link, "it is a symbolic link"},
        {file, "it is a file"},
    };
    for (const auto& c : cases)
    {
        Use("[support]\ntemp_folder = \"" + c.folder + "\"\n");
        std::string path;
        const HRESULT hr = TempFolder(path);
        if (c.refusal == nullptr)
        {
            EXPECT_EQ(hr, S_OK) << c.folder;
            // A trailing slash is dropped from the returned path. For the case ending in mine/ the
            // service answers with mine, and the check adds the slash back before comparing.
            EXPECT_EQ(path + (c.folder.back() == '/' ? "/" : ""), c.folder);
            EXPECT_TRUE(dtntest::TraceLines().empty()) << c.folder;
        }
        else
        {
            EXPECT_EQ(hr, E_FAIL) << c.folder;
            // A refusal must not hand back a path that a caller could go on to use.
            EXPECT_EQ(path, "") << c.folder;
            EXPECT_EQ(dtntest::TraceLines(),
                      std::vector<std::string>{Refused(c.folder, c.refusal)});
        }
    }
    // A private one is used; a missing one is made, owner-only, with its parents; one others
    // can enter or write to is left as it is.
    EXPECT_EQ(ModeOf(mine), 0700u);
    EXPECT_EQ(ModeOf(readable), 0755u);
    EXPECT_EQ(ModeOf(missing), 0700u);
    // The parent made on the way is as private as the support folder itself; otherwise others
    // could reach or replace what lies below it.
    EXPECT_EQ(ModeOf(temp.Path() + "/missing"), 0700u);
    EXPECT_EQ(ModeOf(shared), 0775u);

    // The whole way is checked: a folder on it that others can write to (not sticky), and one of
    // another user, are refused by their own path; nothing is made below them.
    Use("[support]\ntemp_folder = \"" + shared + "/inside/support\"\n");
    std::string path;
    EXPECT_EQ(TempFolder(path), E_FAIL);
    // The line names the group-writable parent and not the folder asked for, so the reader knows
    // which one to mend. For a folder on the way the reason comes without the mode.
    EXPECT_EQ(dtntest::TraceLines(),
              std::vector<std::string>{Refused(shared, "other users can write to it")});
    EXPECT_FALSE(fs::exists(shared + "/inside"));
    if (::geteuid() == 0)
    {
        const std::string theirs = temp.Path() + "/theirs";
        fs::create_directories(theirs);
        // Only root can give a folder away, hence the check of the effective user around this
        // block.
        ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
        Use("[support]\ntemp_folder = \"" + theirs + "/support\"\n");
        EXPECT_EQ(TempFolder(path), E_FAIL);
        EXPECT_EQ(dtntest::TraceLines(), std::vector<std::string>{Refused(
                                             theirs, "it belongs to another user (uid 65534)")});
        EXPECT_FALSE(fs::exists(theirs + "/support"));
    }

    if (::geteuid() == 0)
    {
        // This comes last because it makes the folder unusable for the cases above. Its mode is
        // still 0700, so the owner alone is the reason for the refusal.
        ASSERT_EQ(::chown(mine.c_str(), kNobody, kNobody), 0);
        Use("[support]\ntemp_folder = \"" + mine + "\"\n");
        std::string path;
        EXPECT_EQ(TempFolder(path), E_FAIL);
        EXPECT_THAT(dtntest::TraceLines(),
                    Contains(Refused(mine, "it belongs to another user (uid 65534)")));
    }
}

// The temp folder's path goes into batch lines between quotes: a quote or a control character
// in it is refused before anything is made, and shown escaped on the one trace line.
TEST_F(HostileMachineTest, ATempFolderNameWithAQuoteOrAControlCharacterIsRefused)
{
    // The name is what goes on the disk, shown is how the trace must print it. A quote appears as
    // it is, a newline as \n and the other control characters as \x with two hex digits, so the
    // message stays on one line.
    const struct
    {
        std::string name;
        std::string shown;
    } cases[] = {
        {"a\"&touch x&\"", "a\"&touch x&\""},
        {"line\nbreak", "line\\nbreak"},
        {"bell\x07", "bell\\x07"},
        {"del\x7f", "del\\x7f"},
    };
    for (const auto& c : cases)
    {
        const std::string folder = temp.Path() + "/" + c.name;
        // The name must be escaped for the profile: a bare quote would end the TOML string and a
        // bare newline is not allowed in one. The service then receives the raw characters again.
        Use("[support]\ntemp_folder = \"" + TomlText(folder) + "\"\n");
        std::string path;
        EXPECT_EQ(TempFolder(path), E_FAIL) << c.shown;
        EXPECT_EQ(path, "");
        EXPECT_EQ(dtntest::TraceLines(),
                  std::vector<std::string>{"[error] GetTempFolderPath: cannot use the folder " +
                                           temp.Path() + "/" + c.shown +
                                           ": its name holds a quote or a control character"});
        EXPECT_FALSE(fs::exists(folder)) << c.shown;
    }
}

TEST_F(HostileMachineTest, ARelativeTmpdirIsMadeAbsoluteOnce)
{
    Use("");
    const fs::path previous = fs::current_path();
    // The relative TMPDIR is resolved against the current folder, so the test first moves to a
    // place it owns and goes back at the end.
    ASSERT_EQ(::chdir(temp.Path().c_str()), 0);
    ::setenv("TMPDIR", "relative/tmp", 1);
    fs::create_directories("relative/tmp");
    std::string first;
    const HRESULT hr = TempFolder(first);
    // Moving away between the two calls is the point of the test. If the path were resolved afresh
    // each time, the second answer would lie under /relative/tmp instead of the test's folder.
    ASSERT_EQ(::chdir("/"), 0);
    std::string second;
    EXPECT_EQ(TempFolder(second), S_OK);
    ASSERT_EQ(::chdir(previous.c_str()), 0);

    EXPECT_EQ(hr, S_OK);
    const std::string expected =
        temp.Path() + "/relative/tmp/dtn-support-" + std::to_string(::geteuid());
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
    EXPECT_EQ(ModeOf(expected), 0700u);
}

TEST_F(HostileMachineTest, ALinkPlantedAtTheSecretsFileOrTheListingIsNeverFollowed)
{
    const std::string support = temp.Path() + "/support";
    const std::string output = support + "/DiagnostronInformation";
    const std::string listing =
        output + "/Environment/Client/Settings/EnvironmentVariables/AllEnvironmentVariableList.txt";
    const std::string victim = temp.Path() + "/victim.txt";
    dtntest::WriteFile(victim, "the user's own file\n");
    // The real folders are made private beforehand, so the two links are the only thing in the
    // tree the services can object to.
    dtntest::CreatePrivateFolders(fs::path(listing).parent_path());
    fs::create_symlink(victim, output + "/InitialData.txt");
    fs::create_symlink(victim, listing);
    Use("[support]\ntemp_folder = \"{temp}/support\"\n[options]\nclient_settings = true\n");

    VEMListValVEMUnicodeString lines;
    lines.Append("-cookie");
    lines.Append("SERVERID=secret-cookie-value");
    // The path mixes slashes and Windows separators, while the expected trace line has slashes
    // throughout: the service converts the path before it opens or reports it.
    EXPECT_EQ(ZALDTNCommonBasicServices::WriteInFile(
                  (support + "\\DiagnostronInformation\\InitialData.txt").c_str(), lines),
              E_FAIL);
    EXPECT_EQ(dtntest::TraceLines(),
              std::vector<std::string>{"[error] WriteInFile: cannot write " + output +
                                       "/InitialData.txt: it is "
                                       "a symbolic link"});

    dtntest::EnvironmentGuard traces("ZALTraces");
    // The whole collection still returns S_OK although one collector fails; the failure shows only
    // in the trace, where 0x80004005 is E_FAIL.
    EXPECT_EQ(ZALDTNRichClientInformation::GetClientEnvironmentInformation(), S_OK);
    // Other trace lines may appear besides these two. The literal is wrapped in std::string
    // because the elements of the braced list must share one type, and the first is already a
    // string.
    EXPECT_THAT(
        dtntest::TraceLines(),
        IsSupersetOf({"[error] LaunchBatch: cannot write " + listing + ": it is a symbolic link",
                      std::string("[out] ZALDTNRichClientInformation::GetEnvironmentVariables -> "
                                  "0x80004005")}));
    EXPECT_EQ(dtntest::ReadFile(victim), "the user's own file\n");
    // The link is left in place and not replaced by a file of the program's own.
    EXPECT_TRUE(fs::is_symlink(listing));
}

// One output file, and what makes the library write it.
struct OutputCase
{
    const char* name;
    const char* file;   // below the output root
    const char* flags;  // the [options] table's lines
    bool message;       // written by a model dump request rather than the collection
    const char* writer; // the operation whose error line names the file
};

TEST_F(HostileMachineTest, APipeAtAnyOutputFileEndsTheServiceAtOnceWithAnErrorLine)
{
    // The settings collector needs something to copy: without Options.xml in the user folder,
    // nothing would be written to the pipe of that case.
    const std::string settingsFolder = temp.Path() + "/settings";
    dtntest::WriteFile(settingsFolder + "/user/Options.xml", "<options/>\n");
    dtntest::WriteFile(settingsFolder + "/site/Site.xml", "<site/>\n");
    dtntest::EnvironmentGuard user("VEMUserSettingPath");
    dtntest::EnvironmentGuard site("VEMReferenceSettingPath");
    ::setenv("VEMUserSettingPath", (settingsFolder + "/user").c_str(), 1);
    ::setenv("VEMReferenceSettingPath", (settingsFolder + "/site").c_str(), 1);

    // The cases cover different ways of writing: lines written directly, a copied file, the output
    // of a batch and the model dump. Each has to recognise a pipe by itself, which is why the
    // expected writer differs.
    const OutputCase cases[] = {
        {"connection parameters", "User/ConnectionParameters.txt", "connection_parameters = true",
         false, "WriteInFile"},
        {"software level", "Environment/Client/Software/Brenholt/VEMARLevel.txt",
         "client_software = true", false, "WriteInFile"},
        {"a settings file", "Environment/Client/Settings/VEMSetting/Options.xml",
         "client_settings = true", false, "CopyDirectory"},
        {"the listing",
         "Environment/Client/Settings/EnvironmentVariables/AllEnvironmentVariableList.txt",
         "client_settings = true", false, "LaunchBatch"},
        {"the model dump", "Scenario/Traces/Client/Model_Description/Model_Before.txt",
         "client_execution_traces = true", true, "DumpRegisters"},
    };
    for (const OutputCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The pointer difference is the index of the case, giving support-0 to support-4. With a
        // folder of its own, no case meets the pipe or output of another.
        const std::string support = temp.Path() + "/support-" + std::to_string(&c - cases);
        const std::string pipe = support + "/DiagnostronInformation/" + c.file;
        dtntest::CreatePrivateFolders(fs::path(pipe).parent_path());
        // Opening a pipe for writing blocks until someone opens it for reading, and nobody does
        // here. A service that simply opened its output file would hang.
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        Use("[support]\ntemp_folder = \"" + support + "\"\n[options]\n" + c.flags +
            "\n[configuration]\ninstallation_folder = \"{temp}/install\"\ndump_model = true\n"
            "[level]\nversion = 5\nrelease = 421\nservice_pack = 3\n");
        {
            // The inner braces end the guard before the checks, so the time limit covers only the
            // call to the library.
            const BlockingGuard guard;
            // The model dump is not part of the collection: it is asked for by message, and
            // dump_model in the profile above switches it on.
            if (c.message)
            {
                VEMUnicodeString message("DumpCurrentModelBefore");
                ZALDTNRichClientSlotReadingAction::SlotReadingAction(message);
            }
            else
                ZALDTNRichClientInformation::GetClientEnvironmentInformation();
        }
        // rfind with position 0 tests whether the line starts with the text, so any detail after
        // the reason is allowed. Two wordings are accepted, since writers say "cannot write" and
        // copiers "cannot copy to".
        bool named = false;
        for (const std::string& line : dtntest::TraceLines())
            named = named ||
                    line.rfind(std::string("[error] ") + c.writer + ": cannot write " + pipe +
                                   ": it is a pipe",
                               0) == 0 ||
                    line.rfind(std::string("[error] ") + c.writer + ": cannot copy to " + pipe +
                                   ": it is a pipe",
                               0) == 0;
        EXPECT_TRUE(named) << ::testing::PrintToString(dtntest::TraceLines());
        // The pipe must still be there: the service reports it and does not replace it with a
        // file.
        EXPECT_TRUE(fs::is_fifo(pipe));
    }
}

TEST_F(HostileMachineTest, AFreshOutputTreeIsOwnerOnly)
{
    // With the common umask 022, files made without care would be 0644 and folders 0755. The
    // stricter modes found below must therefore come from the program itself.
    const mode_t previous = ::umask(022);
    const std::string profile = std::string(DTN_SOURCE_DIR) + "/examples/default.toml";
    const std::string host =
        "TMPDIR=" + system + " " + DTN_BIN_DIR + "/dtnhost --profile " + profile + " ";
    int collected = -1;
    const std::string output = dtntest::RunCommand(host + "collect 2>&1", collected);
    // The dump runs as a second process on the same tree, and its success is judged by
    // Model_Before.txt in the snapshot below.
    int dumped = -1;
    dtntest::RunCommand(host + "message DumpCurrentModelBefore 2>&1", dumped);
    ::umask(previous);
    EXPECT_EQ(collected, 0) << output;

    const std::map<std::string, std::string> tree = dtntest::Snapshot(defaultFolder);
    // The loop below would pass on an almost empty tree, so a minimum size is asked for first.
    EXPECT_GT(tree.size(), 15u);
    EXPECT_EQ(tree.count("DiagnostronInformation/Scenario/Traces/Client/Model_Description/"
                         "Model_Before.txt"),
              1u);
    EXPECT_EQ(ModeOf(defaultFolder), 0700u);
    for (const auto& entry : tree)
    {
        // The snapshot maps each relative path to its content, with the marker <folder> for a
        // folder. Folders need the execute bit to be entered, hence 0700 against 0600 for files.
        const mode_t expected = entry.second == "<folder>" ? 0700 : 0600;
        EXPECT_EQ(ModeOf(defaultFolder + "/" + entry.first), expected) << entry.first;
    }
}

TEST_F(HostileMachineTest, TheListingOfEarlierRunsSurvivesARunThatCanListNeitherFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the collector as another user";
    const std::string support = temp.Path() + "/support";
    const std::string settings = support + "/DiagnostronInformation/Environment/Client/Settings";
    const std::string listing = settings + "/EnvironmentVariables/AllEnvironmentVariableList.txt";
    Use("[support]\ntemp_folder = \"{temp}/support\"\n[options]\nclient_settings = true\n");
    // A variable with a known value leaves one recognisable line in the listing for each run, so
    // the runs can be counted.
    dtntest::EnvironmentGuard probe("DTNPROBE_SURVIVES");
    ::setenv("DTNPROBE_SURVIVES", "kept", 1);
    auto listings = [&]
    {
        const std::vector<std::string> lines = dtntest::ReadLines(listing);
        return std::count(lines.begin(), lines.end(), "DTNPROBE_SURVIVES=kept");
    };
    ASSERT_EQ(ZALDTNRichClientInformation::GetClientEnvironmentInformation(), S_OK);
    ASSERT_EQ(ZALDTNRichClientInformation::GetClientEnvironmentInformation(), S_OK);
    // Two runs, two lines: the listing is appended to. This is the state that the third run must
    // not lose.
    ASSERT_EQ(listings(), 2);

    // The tree is handed to nobody, who can enter and write both folders but list neither.
    dtntest::GiveToNobody(temp.Path());
    // Write and execute without read, mode 0300: files can be opened and created by name, but the
    // folder's entries cannot be read. Code that takes an unreadable folder for an empty one would
    // start the listing afresh.
    fs::permissions(settings, fs::perms::owner_write | fs::perms::owner_exec);
    fs::permissions(settings + "/EnvironmentVariables",
                    fs::perms::owner_write | fs::perms::owner_exec);
    dtntest::ExpectExitAsNobody(
        [&]
        {
            // The exit code carries the count: 13 is 10 plus the two earlier lines and the new
            // one. 12 would mean that the run added nothing, 11 that only one line was left, and 4
            // that the collection failed.
            const HRESULT hr = ZALDTNRichClientInformation::GetClientEnvironmentInformation();
            return hr != S_OK ? 4 : static_cast<int>(10 + listings());
        },
        13);
}

TEST_F(HostileMachineTest, AFullDiskFailsTheCollectorsThatCouldNotWriteAndLeavesNoEmptyFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    const std::string disk = temp.Path() + "/disk";
    fs::create_directories(disk);
    // Root alone is not enough, since a container may forbid mounting; the test is then skipped
    // and not failed.
    if (::system(("mount -t tmpfs -o size=128k tmpfs " + disk + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Unmounts when the test body is left, also early through a failed check, and before the
    // fixture's temp folder goes away. The lazy option -l detaches the disk even if something
    // still uses it.
    struct Unmount
    {
        std::string path;
        ~Unmount() { (void)::system(("umount -l " + path).c_str()); }
    } unmount{disk};
    // The log and the environment file give the two copying collectors something to copy; without
    // them only the direct writes would meet the full disk.
    dtntest::WriteFile(temp.Path() + "/install/InstallData/log/setup.log", "setup\n");
    dtntest::WriteFile(temp.Path() + "/env/Env.txt", "env\n");
    dtntest::EnvironmentGuard environment("VEMEnvName");
    ::setenv("VEMEnvName", (temp.Path() + "/env/Env.txt").c_str(), 1);
    // Everything but the room a folder takes is used up.
    int filled = -1;
    // dd writes until the disk is full and then ends with an error. That is the aim, so its exit
    // code is not checked.
    dtntest::RunCommand("dd if=/dev/zero of=" + disk + "/filler bs=4k 2>/dev/null", filled);

    Use("[support]\ntemp_folder = \"" + disk +
        "/support\"\n[options]\n"
        "connection_parameters = true\nclient_software = true\nclient_settings = true\n"
        "[configuration]\ninstallation_folder = \"{temp}/install\"\n"
        "[level]\nversion = 5\nrelease = 421\nservice_pack = 3\n");
    EXPECT_EQ(ZALDTNRichClientInformation::GetClientEnvironmentInformation(), S_OK);
    const std::string output = disk + "/support/DiagnostronInformation";
    // Each way of writing must name its own file and the reason. The two [out] lines show that the
    // failure also reaches the collector's result, even though the collection as a whole returned
    // S_OK.
    EXPECT_THAT(
        dtntest::TraceLines(),
        IsSupersetOf({"[error] WriteInFile: cannot write " + output +
                          "/User/ConnectionParameters.txt: the disk is full (errno 28)",
                      "[error] WriteInFile: cannot write " + output +
                          "/Environment/Client/Software/Brenholt/VEMARLevel.txt: the disk is full "
                          "(errno 28)",
                      std::string("[out] ZALDTNRichClientInformation::GetVEMARLevel -> 0x80004005"),
                      "[error] CopyDirectory: cannot copy to " + output +
                          "/Environment/Client/Software/Brenholt/InstalledMedia/setup.log: the "
                          "disk is full (errno 28)",
                      "[error] CopyFileW: cannot copy to " + output +
                          "/Environment/Client/Settings/EnvironmentVariables/Env.txt: the disk "
                          "is full (errno 28)",
                      std::string("[out] ZALDTNRichClientInformation::GetEnvironmentVariables -> "
                                  "0x80004005")}));
    // Only folders: no empty file that would pass for collected data.
    for (const auto& entry : dtntest::Snapshot(disk + "/support"))
        EXPECT_EQ(entry.second, "<folder>") << entry.first;
}

TEST_F(HostileMachineTest, LogNamesThatAreNotUtf8AreCopiedAndMended)
{
    const std::string log = temp.Path() + "/install/InstallData/log";
    fs::create_directories(log);
    // Left is the name in the install log, right the name expected after the copy. Mending turns
    // +, ;, [ and ] into underscores one for one, so ;[1] becomes __1_, while the bytes 0xff and
    // 0xe9, which are not valid UTF-8 here, stay as they are.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"\xff+x", "\xff_x"},
        {"caf\xe9;[1].log", "caf\xe9__1_.log"},
        {"plain.log", "plain.log"},
        // A backslash is no separator on this file system: the entry is copied as it is, but
        // the mending, which builds a Windows path from the name, cannot reach it.
        {"back\\slash+1", "back\\slash+1"},
    };
    // The content repeats the original name, so the comparison below also proves which source each
    // mended file came from.
    for (const auto& name : names)
        dtntest::WriteFile(log + "/" + name.first, "content of " + name.first);
    Use("[support]\ntemp_folder = \"{temp}/support\"\n[options]\nclient_software = true\n"
        "[configuration]\ninstallation_folder = \"{temp}/install\"\n");
    EXPECT_EQ(ZALDTNRichClientInformation::GetClientEnvironmentInformation(), S_OK);

    std::map<std::string, std::string> expected;
    for (const auto& name : names)
        expected[name.second] = "content of " + name.first;
    // The maps must be equal, so an unmended copy left beside a mended one would fail the test
    // too.
    EXPECT_EQ(
        dtntest::Snapshot(temp.Path() +
                          "/support/DiagnostronInformation/Environment/Client/Software/Brenholt/"
                          "InstalledMedia"),
        expected);
}

TEST_F(HostileMachineTest, ACopySaysOnTheTraceWhatItLeftOut)
{
    const std::string source = temp.Path() + "/source";
    dtntest::WriteFile(source + "/kept.txt", "kept");
    dtntest::WriteFile(temp.Path() + "/private.txt", "private");
    // The link's target lies beside the source folder and not in it. Copying it would bring a file
    // into the output that the folder does not contain.
    fs::create_symlink(temp.Path() + "/private.txt", source + "/outside");
    ASSERT_EQ(::mkfifo((source + "/pipe").c_str(), 0600), 0);
    const std::string target = temp.Path() + "/target";
    const auto windows = dtntest::WindowsForm;

    // Skipped entries do not make the copy fail: it returns S_OK and gives one warning for each.
    EXPECT_EQ(ZALDTNCommonFileMgtServices::CopyDirectory(windows(source).c_str(),
                                                         windows(target).c_str()),
              S_OK);
    EXPECT_EQ(dtntest::Snapshot(target),
              (std::map<std::string, std::string>{{"kept.txt", "kept"}}));
    std::vector<std::string> lines = dtntest::TraceLines();
    // The order in which a folder's entries are read is not fixed, so the lines are sorted before
    // the comparison.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[warning] CopyDirectory: skipped " + source +
                             "/outside: it is a link that leads out of the copied folder",
                         "[warning] CopyDirectory: skipped " + source + "/pipe: it is a pipe",
                     }));

    // Asked for directly, the pipe is an error and not a skipped entry, as nothing else would be
    // copied. Opening it to read would block as well, since no one writes to it.
    EXPECT_EQ(ZALDTNCommonFileMgtServices::CopyFileW((source + "/pipe").c_str(),
                                                     (target + "/pipe").c_str()),
              E_FAIL);
    EXPECT_THAT(dtntest::TraceLines(),
                Contains("[error] CopyFileW: cannot read " + source + "/pipe: it is a pipe"));
    EXPECT_FALSE(fs::exists(target + "/pipe"));
}

TEST_F(HostileMachineTest, AListingThatDoesNotFitIsTakenBackWholeAndReported)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    const std::string disk = temp.Path() + "/disk";
    fs::create_directories(disk);
    if (::system(("mount -t tmpfs -o size=64k tmpfs " + disk + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount
    {
        std::string path;
        ~Unmount() { (void)::system(("umount -l " + path).c_str()); }
    } unmount{disk};
    const std::string listing = disk + "/All.txt";
    // Written before the disk is filled, so the listing already owns a block. With 4096-byte
    // blocks its 27 bytes leave 4069 free, while the new line needs 10008: seven for the name and
    // equals sign, 10000 for the value and one for the newline.
    dtntest::WriteFile(listing, "DTNBIG=from an earlier run\n");
    int filled = -1;
    dtntest::RunCommand("dd if=/dev/zero of=" + disk + "/filler bs=4k 2>/dev/null", filled);
    // Longer than what is left of the listing's last block: the write stops part-way.
    dtntest::EnvironmentGuard big("DTNBIG");
    ::setenv("DTNBIG", std::string(10000, 'v').c_str(), 1);
    const std::string batch = temp.Path() + "/listing.bat";
    // The redirections stand in the middle and at the end of the command. The failure text below
    // quotes it without them, as set DTNBIG.
    dtntest::WriteFile(batch, "set 2>&1 DTNBIG >> \"" + listing + "\"\nexit 0\n");

    int code = -1;
    // The batch itself ends with exit 0, so code is 0; the lost output is reported through the
    // return value and LastFailure. A caller that looked at the code alone would take the listing
    // as complete.
    EXPECT_FALSE(dtn::os::RunBatch(batch, true, code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(dtn::os::LastFailure(),
              "cannot write the output of \"set DTNBIG\": the disk is full (errno 28)");
    // The part that did fit has been cut off again, so the earlier run's line stands exactly as
    // before and no half value follows it.
    EXPECT_EQ(dtntest::ReadFile(listing), "DTNBIG=from an earlier run\n");
}

} // namespace

// The collection of the client environment, seen through the output tree it writes and the
// trace. Each test runs in its own process: the library reads "ZALTraces" once per process.
#include "ZALDTNRichClientInformation.h"

#include "HostProfile.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace
{

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;

const char* const kConnection = "[connection]\n"
                                "user = \"jdoe\"\n"
                                "security_context = \"Designer.Quarrydale.Default\"\n"
                                "server_name = \"plm-eu1-space\"\n"
                                "protocol = \"https\"\n"
                                "port = \"443\"\n"
                                "uri = \"plm\"\n"
                                "type = \"Cloud\"\n";

// Several tests rest on these numbers: release 421 with service pack 3 must give "VEMAR Level is:
// ATLANTIX RJuniper HF3". The version 5 does not show in that line.
const char* const kLevel = "[level]\n"
                           "version = 5\n"
                           "release = 421\n"
                           "service_pack = 3\n"
                           "build_date = \"2026-10-14\"\n";

// The batch writes this path with backslashes behind a support folder that has forward slashes.
// The tests read the same file through the "/" spelling, so both spellings must name one file.
const char* const kSettingsWin = "\\DiagnostronInformation\\Environment\\Client\\Settings\\"
                                 "EnvironmentVariables\\AllEnvironmentVariableList.txt";

// The relative paths ("/" separated) of every entry below the folder, sorted.
std::vector<std::string> Tree(const std::string& folder)
{
    std::vector<std::string> entries;
    std::error_code error;
    // With an error code the iterator does not throw: a folder that is missing or cannot be opened
    // gives the end iterator, hence an empty list. An empty result therefore does not prove that
    // the folder exists; a test that cares checks that separately.
    fs::recursive_directory_iterator it(folder, error);
    // The increment reports through the same error code, so a failure in mid-walk ends the loop
    // and the entries found so far are returned. Linked folders are listed but not entered, which
    // is the iterator's default.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error))
        entries.push_back(it->path().lexically_relative(folder).generic_string());
    // A folder walk has no defined order. Sorting by byte value lets tests compare whole lists:
    // "=" comes before "_", and upper case before lower case.
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool Exists(const std::string& path)
{
    std::error_code error;
    // A path that cannot be examined counts as absent, since the call returns false when it sets
    // the error.
    return fs::exists(path, error);
}

// Lines are compared whole, so a wanted text that is only part of a longer line does not count.
size_t CountLines(const std::vector<std::string>& lines, const std::string& wanted)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), wanted));
}

// The shared fixture gives each test a profile, a clean set of variables and the expected output
// paths. Since the driver succeeds even when collectors fail, tests judge a collector by its exit
// line in the trace and by the files under these paths.
class InformationTest : public dtntest::StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        // Several tests depend on these variables being undefined, which is a different case from
        // empty. Values inherited from the shell that started the tests would change which folders
        // are copied and whether the batch starts with "@echo off".
        for (const char* name :
             {"VEMUserSettingPath", "VEMReferenceSettingPath", "VEMEnvName", "ZALTraces"})
            unsetenv(name);
        // This must stay the folder that UseFlags writes as "{temp}/support". The four paths are
        // only text here; tests rely on the support folder not existing before the first
        // collection.
        support = temp.Path() + "/support";
        output = support + "/DiagnostronInformation";
        brenholt = output + "/Environment/Client/Software/Brenholt";
        settings = output + "/Environment/Client/Settings";
    }

    void TearDown() override
    {
        // Every component obtained is released on every path.
        EXPECT_EQ(dtn::standin::LiveComponents(), 0);
        StandInTest::TearDown();
    }

    // A profile with the support temp folder in the fixture's temp folder and the three
    // collection flags, followed by the extra tables.
    void UseFlags(bool connection, bool software, bool settingsFlag, const std::string& extra = "")
    {
        // The results go into the profile as bare TOML booleans, without quotes.
        auto flag = [](bool on) { return on ? "true" : "false"; };
        // The installation folder comes last, inside [configuration], so the extra text must begin
        // with a table header: a bare key there would land in [configuration]. Starting from a
        // std::string makes each following + a string concatenation.
        Use(std::string("[support]\ntemp_folder = \"{temp}/support\"\n") +
            "[options]\nconnection_parameters = " + flag(connection) +
            "\nclient_software = " + flag(software) + "\nclient_settings = " + flag(settingsFlag) +
            "\n[configuration]\ninstallation_folder = \"{temp}/install\"\n" + extra);
    }

    // Every in-process test enters through this one call. It returns the driver's status, which
    // says nothing about a single collector.
    HRESULT Collect() { return ZALDTNRichClientInformation::GetClientEnvironmentInformation(); }

    // The trace line of a collector's exit.
    static std::string Out(const std::string& collector, const char* result)
    {
        // The result is the status as the trace prints it, eight hexadecimal digits after 0x:
        // 0x80004005 is E_FAIL and 0x8000FFFF is E_UNEXPECTED.
        return "[out] ZALDTNRichClientInformation::" + collector + " -> " + result;
    }

    // The 26 listing lines of the environment batch for this temp folder.
    std::vector<std::string> SetLines() const
    {
        // "set D" lists the variables whose names begin with D, so one line for each letter covers
        // the names that start with a letter. The ">>" matters: with ">" each letter would wipe
        // the listing of the one before. "2>&1" sends the complaint about a letter without
        // variables to the same file.
        std::vector<std::string> lines;
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            lines.push_back(std::string("set ") + letter + " >> \"" + support + kSettingsWin +
                            "\" 2>&1");
        return lines;
    }

    std::string support, output, brenholt, settings;
};

// ---- user information

TEST_F(InformationTest, ConnectionParametersHoldTheEightLabelledLines)
{
    UseFlags(true, false, false, kConnection);
    EXPECT_EQ(Collect(), S_OK);
    EXPECT_THAT(dtntest::ReadLines(output + "/User/ConnectionParameters.txt"),
                ElementsAre("Name: jdoe", "Company: Quarrydale", "Server Protocol: https",
                            "Server Name: plm-eu1-space", "Server Port: 443", "Server URI: plm",
                            "Security Context: Designer.Quarrydale.Default",
                            "Connection Type: Cloud"));
}

TEST_F(InformationTest, WithoutAConnectionEachLabelStandsAlone)
{
    UseFlags(true, false, false);
    EXPECT_EQ(Collect(), S_OK);
    // The file is compared as one text, because the blank after each colon and the end of the last
    // line are part of what is checked.
    EXPECT_EQ(
        dtntest::ReadFile(output + "/User/ConnectionParameters.txt"),
        dtntest::WithLineEnds("Name: \nCompany: \nServer Protocol: \nServer Name: \nServer Port: \n"
                              "Server URI: \nSecurity Context: \nConnection Type: \n"));
    // Missing connection values are not a failure: the collector still exits with success.
    EXPECT_EQ(dtntest::CountTrace(Out("GetUserInformation", "0x00000000")), 1u);
}

TEST_F(InformationTest, TheCompanyIsTheTextBetweenTheFirstAndTheLastDot)
{
    const struct
    {
        const char* context;
        const char* company;
    } cases[] = {
        {"Designer.Quarrydale.Default", "Quarrydale"},
        {"Role.Acme.Europe.Scope", "Acme.Europe"},
        {"Role..Scope", ""},
        {"NoDotAtAll", ""},
        {"One.Dot", ""},
        {".", ""},
        {"Trailing.", ""},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        UseFlags(true, false, false,
                 std::string("[connection]\nsecurity_context = \"") + c.context + "\"\n");
        Collect();
        const std::vector<std::string> lines =
            dtntest::ReadLines(output + "/User/ConnectionParameters.txt");
        ASSERT_EQ(lines.size(), 8u) << c.context;
        EXPECT_EQ(lines[1], std::string("Company: ") + c.company) << c.context;
        EXPECT_EQ(lines[6], std::string("Security Context: ") + c.context);
    }
}

// ---- software configuration

TEST_F(InformationTest, TheLevelLineFollowsTheRelease)
{
    const struct
    {
        int version, release, servicePack;
        const char* line;
    } cases[] = {
        {9, 213, 3, "VEMAR Level is: V9R???? T3"},
        {5, 214, 2, "VEMAR Level is: V5RAlder T2"},
        {5, 215, 1, "VEMAR Level is: ATLANTIX RBirch HF1"},
        {5, 216, 0, "VEMAR Level is: ATLANTIX RCedar HF0"},
        {6, 417, 4, "VEMAR Level is: ATLANTIX RDogwood HF4"},
        {6, 424, 12, "VEMAR Level is: ATLANTIX ROak HF12"},
        {6, 300, 0, "VEMAR Level is: ATLANTIX R???? HF0"},
        {7, 425, 0, "VEMAR Level is: ATLANTIX R???? HF0"},
    };
    for (const auto& c : cases)
    {
        // The build date carries extra words to show that it is passed on as free text and not
        // parsed as a date.
        UseFlags(false, true, false,
                 "[level]\nversion = " + std::to_string(c.version) +
                     "\nrelease = " + std::to_string(c.release) + "\nservice_pack = " +
                     std::to_string(c.servicePack) + "\nbuild_date = \"2026-10-14 build 7\"\n");
        Collect();
        EXPECT_THAT(dtntest::ReadLines(brenholt + "/VEMARLevel.txt"),
                    ElementsAre(c.line, "BuildDate for VEMAR is: 2026-10-14 build 7"))
            << c.release;
        // The count stays at one in each round although the rounds share a process, so it relies
        // on the trace starting afresh with each profile.
        EXPECT_EQ(dtntest::CountTrace(Out("GetVEMARLevel", "0x00000000")), 1u);
    }
}

TEST_F(InformationTest, WithoutALevelRecordTheFileHoldsTheErrorLine)
{
    UseFlags(false, true, false);
    EXPECT_EQ(Collect(), S_OK);
    // The missing record shows only in the file: one error line, without a build date line, while
    // the collector's status stays a success.
    EXPECT_THAT(dtntest::ReadLines(brenholt + "/VEMARLevel.txt"),
                ElementsAre("Error while getting VEMARLevelInfo"));
    EXPECT_EQ(dtntest::CountTrace(Out("GetVEMARLevel", "0x00000000")), 1u);
}

// The fixture adds an installation log folder whose names hold characters that the collector
// replaces in its copy. The cases are a plain rename, a rename whose new name is taken, a folder
// with a file inside, and a name that needs no change.
class InstalledMediaTest : public InformationTest
{
protected:
    void SetUp() override
    {
        InformationTest::SetUp();
        log = temp.Path() + "/install/InstallData/log";
        // Each of "+", ";", "[" and "]" becomes one underscore, so this name turns into
        // "a_b_c_1_". Nothing is dropped or merged.
        dtntest::WriteFile(log + "/a+b;c[1]", "first setup pass\n");
        // This name would become "x_y", which the next file already holds. The contents differ so
        // that a test can tell which file survived under which name.
        dtntest::WriteFile(log + "/x=y", "from x=y\n");
        dtntest::WriteFile(log + "/x_y", "distinctive x_y content\n");
        // The folder's name is mended to "p_q_r", but the file inside keeps its "+" and brackets:
        // the renaming covers the top level of the copy only.
        dtntest::WriteFile(log + "/p,q=r/in+side[2].log", "inner\n");
        dtntest::WriteFile(log + "/plain.log", "plain\n");
        // The source is recorded before any collection, to show later that it was left alone.
        sourceTree = Tree(log);
    }

    std::string log;
    std::vector<std::string> sourceTree;
};

TEST_F(InstalledMediaTest, TheCopyHasItsEntriesMendedUnlessTheNameIsTaken)
{
    UseFlags(false, true, false, kLevel);
    EXPECT_EQ(Collect(), S_OK);

    const std::string media = brenholt + "/InstalledMedia";
    EXPECT_THAT(Tree(media), ElementsAre("a_b_c_1_", "p_q_r", "p_q_r/in+side[2].log", "plain.log",
                                         "x=y", "x_y"));
    EXPECT_EQ(dtntest::ReadFile(media + "/a_b_c_1_"), "first setup pass\n");
    // x=y cannot take the name x_y, which keeps its own content.
    EXPECT_EQ(dtntest::ReadFile(media + "/x=y"), "from x=y\n");
    // On POSIX a rename onto an existing name silently replaces it. The content shows that this
    // did not happen; a list of names alone would not tell whose text is left.
    EXPECT_EQ(dtntest::ReadFile(media + "/x_y"), "distinctive x_y content\n");
    EXPECT_EQ(dtntest::ReadFile(media + "/p_q_r/in+side[2].log"), "inner\n");
    // Only the copy is renamed.
    EXPECT_EQ(Tree(log), sourceTree);

    const std::string install = temp.Path() + "/install";
    // The trace shows the joined paths with backslashes after the host's own folder, whatever the
    // platform. The matcher allows other lines and ignores the order, so these lines are checked
    // for presence only.
    EXPECT_THAT(
        dtntest::TraceLines(),
        IsSupersetOf({"[info] Installation data source path :" + install + "\\InstallData\\log",
                      "[info] Installation data target path :" + support +
                          "\\DiagnostronInformation\\Environment\\Client\\Software\\"
                          "Brenholt\\InstalledMedia",
                      Out("RenameInvalidFolders", "0x00000000"),
                      Out("GetClientBrenholtSoftwareConfiguration", "0x00000000")}));
}

TEST_F(InstalledMediaTest, WithoutAnInstallationFolderNothingIsCopiedNorRenamed)
{
    // UseFlags cannot serve here, as it always writes an installation folder. The flags left out
    // of this profile belong to collectors that the test does not look at.
    Use("[support]\ntemp_folder = \"{temp}/support\"\n[options]\nclient_software = true\n");
    EXPECT_EQ(Collect(), S_OK);
    EXPECT_FALSE(Exists(brenholt + "/InstalledMedia"));
    // Without an installation folder the collector itself fails, although the driver returned S_OK
    // above. Compare the case of a folder that is named but lacks the logs, where the collector
    // succeeds.
    EXPECT_EQ(dtntest::CountTrace(Out("GetClientBrenholtSoftwareConfiguration", "0x80004005")), 1u);
    // The entry line is counted, not the exit, so this shows that the step was never entered and
    // not merely that it failed.
    EXPECT_EQ(dtntest::CountTrace("[in] ZALDTNRichClientInformation::RenameInvalidFolders"), 0u);
    // The level file is written all the same.
    EXPECT_TRUE(Exists(brenholt + "/VEMARLevel.txt"));
}

TEST_F(InformationTest, AnEmptyLogFolderIsCopiedAndItsListingEndsAtOnce)
{
    // This test uses the plain fixture because the other one would already have put files into the
    // log folder.
    fs::create_directories(temp.Path() + "/install/InstallData/log");
    UseFlags(false, true, false, kLevel);
    EXPECT_EQ(Collect(), S_OK);
    // This check is needed before the next one, since Tree gives an empty list for a missing
    // folder too.
    EXPECT_TRUE(fs::is_directory(brenholt + "/InstalledMedia"));
    EXPECT_THAT(Tree(brenholt + "/InstalledMedia"), IsEmpty());
    EXPECT_EQ(dtntest::CountTrace(Out("RenameInvalidFolders", "0x00000000")), 1u);
}

TEST_F(InstalledMediaTest, AMissingLogFolderFailsOnlyTheRenameStep)
{
    // The path is valid text, but the folder is never created. The collector thus gets an
    // installation folder and goes on, and only the later steps find nothing there.
    Use("[support]\ntemp_folder = \"{temp}/support\"\n[options]\nclient_software = true\n"
        "[configuration]\ninstallation_folder = \"{temp}/elsewhere\"\n");
    EXPECT_EQ(Collect(), S_OK);
    EXPECT_FALSE(Exists(brenholt + "/InstalledMedia"));
    // The rename step is still entered after the copy found no source, and it fails because its
    // target folder was not made.
    EXPECT_EQ(dtntest::CountTrace(Out("RenameInvalidFolders", "0x80004005")), 1u);
    // The failure of the rename is not passed up: the collector that called it reports success.
    EXPECT_EQ(dtntest::CountTrace(Out("GetClientBrenholtSoftwareConfiguration", "0x00000000")), 1u);
}

// ---- settings

class SettingsTest : public InformationTest
{
protected:
    // Four small folders stand for the places the setting variables can name. Each has a file that
    // no other folder has, so the resulting list shows which folders were copied.
    void SetUp() override
    {
        InformationTest::SetUp();
        user = temp.Path() + "/settings/user";
        site = temp.Path() + "/settings/site";
        other = temp.Path() + "/settings/other";
        reference = temp.Path() + "/settings/reference";
        dtntest::WriteFile(user + "/u.txt", "user only\n");
        // The same name exists in the reference folder with other text. Whichever text ends up in
        // the copy tells which folder was copied last.
        dtntest::WriteFile(user + "/common.txt", "from user\n");
        dtntest::WriteFile(user + "/sub/deep.txt", "deep\n");
        dtntest::WriteFile(site + "/s.txt", "site\n");
        dtntest::WriteFile(other + "/o.txt", "other\n");
        dtntest::WriteFile(reference + "/r.txt", "reference only\n");
        dtntest::WriteFile(reference + "/common.txt", "from reference\n");
        UseFlags(false, false, true);
    }

    std::string user, site, other, reference;
};

TEST_F(SettingsTest, TheUserFolderIsCopiedFirstAndTheLastReferenceFolderMergedIntoIt)
{
    setenv("VEMUserSettingPath", user.c_str(), 1);
    // Only the part after the last ";" is used, so the folder expected in the copy has to stand at
    // the end. The first two exist and hold files, so they are left out by choice and not because
    // they are missing.
    const std::string folders = site + ";" + other + ";" + reference;
    setenv("VEMReferenceSettingPath", folders.c_str(), 1);
    EXPECT_EQ(Collect(), S_OK);

    const std::string copy = settings + "/VEMSetting";
    // Files from both folders are present, so the second copy merges into the target and does not
    // clear it first. "s.txt" and "o.txt" must not appear.
    EXPECT_THAT(Tree(copy), ElementsAre("common.txt", "r.txt", "sub", "sub/deep.txt", "u.txt"));
    // Where both folders have a file of the same name, the reference copy overwrites the user's.
    EXPECT_EQ(dtntest::ReadFile(copy + "/common.txt"), "from reference\n");
    EXPECT_THAT(dtntest::TraceLines(),
                IsSupersetOf({"[info] User Setting Folder Path : " + user,
                              "[info] VEMReferenceSettingPath : " + folders,
                              "[info] Reference Setting Folder Path : " + reference,
                              Out("GetSettingFiles", "0x00000000")}));
}

TEST_F(SettingsTest, TheSettingVariablesDecideWhatIsCopied)
{
    const char* const undefined = nullptr;
    // The variables differ in how they are read. The reference value is cut after its last ";", so
    // "SITE;OTHER;" leaves an empty path and fails. The user value is taken whole, so two joined
    // folders name one that does not exist: its copy brings nothing, yet the reference files
    // arrive and the result is a success. Undefined gives 0x8000FFFF, empty gives 0x80004005.
    const struct
    {
        const char* name;
        std::string userValue;
        // REF, SITE and OTHER are placeholders that the loop replaces with the fixture's folders.
        // A pointer is used because an empty value and an undefined variable are separate cases.
        const char* referenceValue; // null: not defined
        const char* result;
        std::vector<std::string> copied;
    } cases[] = {
        {"reference without ';' used whole",
         user,
         "REF",
         "0x00000000",
         {"common.txt", "r.txt", "sub", "sub/deep.txt", "u.txt"}},
        {"reference ending in ';'", user, "SITE;OTHER;", "0x80004005", {}},
        {"reference empty", user, "", "0x80004005", {}},
        {"reference undefined", user, undefined, "0x8000FFFF", {}},
        {"user with ';' used whole",
         user + ";" + site,
         "REF",
         "0x00000000",
         {"common.txt", "r.txt"}},
    };
    for (const auto& c : cases)
    {
        std::error_code error;
        // A copy left from the round before would make a failing case look as if it had copied
        // something.
        fs::remove_all(support, error);
        // The profile is not set again in this loop, so the trace has to be emptied by hand for
        // the count of one to hold.
        dtn::trace::Clear();
        setenv("VEMUserSettingPath", c.userValue.c_str(), 1);
        if (c.referenceValue == nullptr)
            unsetenv("VEMReferenceSettingPath");
        else
        {
            std::string value = c.referenceValue;
            const std::vector<std::pair<std::string, std::string>> words = {
                {"REF", reference}, {"SITE", site}, {"OTHER", other}};
            // Each word is replaced once, at its first place: "SITE;OTHER;" becomes the site
            // folder, a ";", the other folder and the final ";".
            for (const auto& [word, path] : words)
                if (const size_t at = value.find(word); at != std::string::npos)
                    value.replace(at, word.size(), path);
            setenv("VEMReferenceSettingPath", value.c_str(), 1);
        }
        Collect();
        EXPECT_EQ(dtntest::CountTrace(Out("GetSettingFiles", c.result)), 1u) << c.name;
        // Failing cases expect an empty list even though the user folder is valid: both paths are
        // settled before anything is copied.
        EXPECT_EQ(Tree(settings + "/VEMSetting"), c.copied) << c.name;
    }
}

TEST_F(SettingsTest, WithoutTheUserVariableTheReferenceIsNotQueried)
{
    // The reference is valid, so nothing but the missing user variable can keep it from being
    // used.
    setenv("VEMReferenceSettingPath", reference.c_str(), 1);
    EXPECT_EQ(Collect(), S_OK);
    EXPECT_FALSE(Exists(settings + "/VEMSetting"));
    // The path line is traced even though the query failed, with nothing after the colon. The
    // explicit std::string gives all items one type, which the braced list needs.
    EXPECT_THAT(dtntest::TraceLines(),
                IsSupersetOf({std::string("[info] User Setting Folder Path : "),
                              Out("GetUserSettingFolderPath", "0x8000FFFF"),
                              Out("GetSettingFiles", "0x8000FFFF")}));
    EXPECT_EQ(
        dtntest::CountTrace("[in] ZALDTNRichClientInformation::GetReferenceSettingFolderPath"), 0u);
}

// ---- environment file and variables

TEST_F(InformationTest, TheEnvironmentFileIsCopiedUnderItsName)
{
    UseFlags(false, false, true);
    // The name has two dots, to show that all the text after the last separator is kept and not
    // only the part up to the first dot.
    const std::string file = temp.Path() + "/env/Client.Env.txt";
    dtntest::WriteFile(file, "VEMSomething=1\nVEMOther=two words\n");
    setenv("VEMEnvName", file.c_str(), 1);
    EXPECT_EQ(Collect(), S_OK);

    EXPECT_EQ(dtntest::ReadFile(settings + "/EnvironmentVariables/Client.Env.txt"),
              "VEMSomething=1\nVEMOther=two words\n");
    EXPECT_THAT(dtntest::TraceLines(),
                IsSupersetOf({std::string("[info] Environment file name :Client.Env.txt"),
                              "[info] Main env file path target :" + support +
                                  "\\DiagnostronInformation\\Environment\\Client\\Settings\\"
                                  "EnvironmentVariables\\Client.Env.txt",
                              Out("GetEnvironmentFile", "0x00000000")}));
}

TEST_F(InformationTest, AnEmptyEnvironmentFileNameFailsAndCopiesNothing)
{
    UseFlags(false, false, true);
    // Defined but empty passes the lookup of the variable and fails later for want of a file name,
    // hence 0x80004005 below.
    setenv("VEMEnvName", "", 1);
    EXPECT_EQ(Collect(), S_OK);
    EXPECT_EQ(dtntest::CountTrace(Out("GetEnvironmentFile", "0x80004005")), 1u);
    // The listing is still there, since a failed copy of the environment file does not stop the
    // collector that runs after it.
    EXPECT_THAT(Tree(settings + "/EnvironmentVariables"),
                ElementsAre("AllEnvironmentVariableList.txt"));
}

TEST_F(InformationTest, TheBatchHasTwentyEightLinesAndALaterZALTracesChangesNothing)
{
    UseFlags(false, false, true);
    // One echo line, 26 lines from SetLines and the exit line make 28. The line count elsewhere
    // drops to 27 when "ZALTraces" is defined, as only the echo line depends on it.
    std::vector<std::string> expected = {"@echo off"};
    for (const std::string& line : SetLines())
        expected.push_back(line);
    expected.push_back("exit 0");
    ASSERT_EQ(expected.size(), 28u);

    EXPECT_EQ(Collect(), S_OK);
    EXPECT_THAT(dtntest::ReadLines(support + "/CapturonBatchs/GetEnvironmentVariables.bat"),
                ElementsAreArray(expected));
    EXPECT_EQ(dtntest::CountTrace(Out("GetEnvironmentVariables", "0x00000000")), 1u);

    // The first collection has already read the variable, as undefined, and that answer is kept.
    // The second run must write the same 28 lines; it also shows that the batch file is replaced,
    // not appended to.
    setenv("ZALTraces", "1", 1);
    EXPECT_EQ(Collect(), S_OK);
    EXPECT_THAT(dtntest::ReadLines(support + "/CapturonBatchs/GetEnvironmentVariables.bat"),
                ElementsAreArray(expected));
}

// The library reads ZALTraces once per process: the test runs in a process of its own.
TEST_F(InformationTest, ZALTracesDefinedEvenEmptyDropsTheEchoLineForTheProcess)
{
    dtntest::InOwnProcess(
        [this]
        {
            UseFlags(false, false, true);
            // This must come before the first collection in the process, which fixes the answer
            // for good. An empty value is enough: being defined is what counts.
            setenv("ZALTraces", "", 1);
            std::vector<std::string> expected = SetLines();
            expected.push_back("exit 0");

            EXPECT_EQ(Collect(), S_OK);
            EXPECT_THAT(dtntest::ReadLines(support + "/CapturonBatchs/GetEnvironmentVariables.bat"),
                        ElementsAreArray(expected));

            // Removing the variable does not bring the echo line back: 26 letters and the exit
            // line stay 27, where a fresh reading would give 28.
            unsetenv("ZALTraces");
            EXPECT_EQ(Collect(), S_OK);
            EXPECT_EQ(
                dtntest::ReadLines(support + "/CapturonBatchs/GetEnvironmentVariables.bat").size(),
                27u);
        });
}

TEST_F(InformationTest, TheListingHoldsTheHostVariablesAlsoWithoutAnEnvironmentFile)
{
    DTN_SKIP_UNLESS_SET_LISTS();
    UseFlags(false, false, true);
    setenv("DTNPROBE_COLLECT", "probe value 91", 1);
    const std::string listing = settings + "/EnvironmentVariables/AllEnvironmentVariableList.txt";

    // "VEMEnvName" is not defined: no copy creates the listing's folder.
    EXPECT_EQ(Collect(), S_OK);
    std::vector<std::string> lines = dtntest::ReadLines(listing);
    EXPECT_EQ(CountLines(lines, "DTNPROBE_COLLECT=probe value 91"), 1u);
    const std::string path = std::string("PATH=") + std::getenv("PATH");
    EXPECT_EQ(CountLines(lines, path), 1u);
    EXPECT_THAT(Tree(settings + "/EnvironmentVariables"),
                ElementsAre("AllEnvironmentVariableList.txt"));

    // A second run appends a second listing.
    EXPECT_EQ(Collect(), S_OK);
    lines = dtntest::ReadLines(listing);
    EXPECT_EQ(CountLines(lines, "DTNPROBE_COLLECT=probe value 91"), 2u);
    EXPECT_EQ(CountLines(lines, path), 2u);
}

TEST_F(InformationTest, AFailedFolderReadKeepsTheEarlierListings)
{
    DTN_SKIP_UNLESS_SET_LISTS();
    setenv("DTNPROBE_READ", "kept", 1);
    const std::string listing = settings + "/EnvironmentVariables/AllEnvironmentVariableList.txt";
    UseFlags(false, false, true);
    ASSERT_EQ(Collect(), S_OK);
    ASSERT_EQ(CountLines(dtntest::ReadLines(listing), "DTNPROBE_READ=kept"), 1u);

    // The listings open, but a read fails: the first read of the first folder on the way, or
    // every read. The listing may be there; it is appended to, never replaced.
    for (const char* forced : {"\"VEMReadDirectory#1\"", "VEMReadDirectory"})
    {
        SCOPED_TRACE(forced);
        const size_t before = CountLines(dtntest::ReadLines(listing), "DTNPROBE_READ=kept");
        UseFlags(false, false, true, std::string("[results]\n") + forced + " = \"E_FAIL\"\n");
        EXPECT_EQ(Collect(), S_OK);
        EXPECT_EQ(CountLines(dtntest::ReadLines(listing), "DTNPROBE_READ=kept"), before + 1);
    }
}

#if !defined(_WIN32) // another user through setuid: POSIX only
TEST_F(InformationTest, AListingFolderThatCannotBeListedKeepsItsEarlierListings)
{
    // Only root can hand the tree to another user, whose permissions then apply.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the collector as another user";
    UseFlags(false, false, true);
    setenv("DTNPROBE_UNLISTABLE", "kept", 1);
    const std::string listingFolder = settings + "/EnvironmentVariables";
    const std::string listing = listingFolder + "/AllEnvironmentVariableList.txt";
    // Folders that can be entered and written, not listed: the listing's own, and the one above
    // it too. Either way the listing may be there, and an empty one must not replace it.
    const std::vector<std::vector<std::string>> cases = {{listingFolder},
                                                         {listingFolder, settings}};
    for (const std::vector<std::string>& unlistable : cases)
    {
        SCOPED_TRACE(unlistable.back());
        // The user's own again: a folder of another user on the way to the support folder is
        // refused.
        ASSERT_EQ(::chown(temp.Path().c_str(), 0, 0), 0);
        dtntest::RemoveTree(support);
        ASSERT_EQ(Collect(), S_OK);
        ASSERT_EQ(CountLines(dtntest::ReadLines(listing), "DTNPROBE_UNLISTABLE=kept"), 1u);

        dtntest::GiveToNobody(temp.Path());
        for (const std::string& folder : unlistable)
            fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec);

        dtntest::ExpectExitAsNobody(
            [&]
            {
                Collect();
                const size_t listings =
                    CountLines(dtntest::ReadLines(listing), "DTNPROBE_UNLISTABLE=kept");
                return listings == 2 ? 0 : 10 + static_cast<int>(listings);
            },
            0);
        for (const std::string& folder : unlistable)
            fs::permissions(folder, fs::perms::owner_all);
        // The tree back to this user: a support folder on a way another user owns is refused.
        for (const auto& entry : fs::recursive_directory_iterator(temp.Path()))
            ASSERT_EQ(::chown(entry.path().c_str(), 0, 0), 0);
        ASSERT_EQ(::chown(temp.Path().c_str(), 0, 0), 0);
    }
}
#endif

TEST_F(InformationTest, TheListingLiesBesideTheEnvironmentFileCopy)
{
    UseFlags(false, false, true);
    const std::string file = temp.Path() + "/env/Main.txt";
    dtntest::WriteFile(file, "main\n");
    setenv("VEMEnvName", file.c_str(), 1);
    setenv("DTNPROBE_COLLECT", "beside", 1);
    EXPECT_EQ(Collect(), S_OK);
    // This check comes before the skip on purpose: the two files must lie side by side on every
    // host, and only the content of the listing depends on what "set" prints.
    EXPECT_THAT(Tree(settings + "/EnvironmentVariables"),
                ElementsAre("AllEnvironmentVariableList.txt", "Main.txt"));
    DTN_SKIP_UNLESS_SET_LISTS();
    EXPECT_EQ(CountLines(dtntest::ReadLines(settings +
                                            "/EnvironmentVariables/AllEnvironmentVariableList.txt"),
                         "DTNPROBE_COLLECT=beside"),
              1u);
}

// ---- the driver

TEST_F(InformationTest, WithTheFlagsOffEachCollectorOnlyTracesAndTouchesNothing)
{
    // The profile and the variables below give every collector usable input, so the flags are the
    // only reason for them to do nothing.
    UseFlags(false, false, false, kConnection + std::string(kLevel));
    setenv("VEMUserSettingPath", temp.Path().c_str(), 1);
    setenv("VEMReferenceSettingPath", temp.Path().c_str(), 1);
    setenv("VEMEnvName", (temp.Path() + "/test.toml").c_str(), 1);
    // Taken after the profile is in place, so that files belonging to the setup are not counted as
    // output.
    const std::vector<std::string> before = Tree(temp.Path());

    EXPECT_EQ(Collect(), S_OK);
    std::vector<std::string> expected = {
        "[in] ZALDTNRichClientInformation::GetClientEnvironmentInformation"};
    // The order is that in which the driver runs the collectors. With the outer pair this makes 14
    // lines, and the exact match also rules out any helper step, such as the rename or the folder
    // queries.
    for (const char* collector :
         {"GetUserInformation", "GetClientBrenholtSoftwareConfiguration", "GetVEMARLevel",
          "GetSettingFiles", "GetEnvironmentFile", "GetEnvironmentVariables"})
    {
        expected.push_back(std::string("[in] ZALDTNRichClientInformation::") + collector);
        expected.push_back(Out(collector, "0x00000000"));
    }
    expected.push_back(Out("GetClientEnvironmentInformation", "0x00000000"));
    EXPECT_THAT(dtntest::TraceLines(), ElementsAreArray(expected));
    // Resolving the temp folder makes it, empty: nothing else is touched.
    std::vector<std::string> after = before;
    // Only the folder's own name is added, so a single file or folder inside it would make the
    // comparison fail.
    after.push_back("support");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(Tree(temp.Path()), after);
}

// In a process of its own, as the flag is read once per process.
TEST_F(InformationTest, AStopAtTheSettingsFlagLeavesZALTracesUnread)
{
    dtntest::InOwnProcess(
        [this]
        {
            // This first run ends at the flag while "ZALTraces" is still undefined. If it read the
            // variable all the same, that answer would be kept and the batch below would have 28
            // lines.
            UseFlags(false, false, false);
            EXPECT_EQ(Collect(), S_OK);
            setenv("ZALTraces", "on", 1);
            UseFlags(false, false, true);
            EXPECT_EQ(Collect(), S_OK);
            // 27 lines mean that the variable was read in the second run, after it had been set.
            EXPECT_EQ(
                dtntest::ReadLines(support + "/CapturonBatchs/GetEnvironmentVariables.bat").size(),
                27u);
        });
}

TEST_F(InformationTest, WithoutATempFolderNoCollectorRuns)
{
    UseFlags(true, true, true,
             std::string(kConnection) + kLevel + "[results]\nGetTempFolderPath = \"E_FAIL\"\n");
    // This failure does reach the caller, unlike that of a collector: without the folder there is
    // no place to write to.
    EXPECT_EQ(Collect(), E_FAIL);
    // Only the driver's entry and exit: the exit carries the failure.
    EXPECT_THAT(dtntest::TraceLines(),
                ElementsAre("[in] ZALDTNRichClientInformation::GetClientEnvironmentInformation",
                            Out("GetClientEnvironmentInformation", "0x80004005")));
    EXPECT_FALSE(Exists(support));
}

TEST_F(InformationTest, AnEmptyTempFolderIsNoTempFolder)
{
    UseFlags(true, true, true, std::string(kConnection) + kLevel);
    // UseFlags always writes a temp folder, so the set profile is taken back, changed and set
    // again.
    dtn::HostProfile profile = dtn::standin::Profile();
    profile.support.temp_folder = "";
    dtn::standin::SetProfile(profile);
    // The stand-in refuses it with its reason; the driver adds nothing to its entry and exit.
    EXPECT_EQ(Collect(), E_FAIL);
    EXPECT_THAT(dtntest::TraceLines(),
                ElementsAre("[in] ZALDTNRichClientInformation::GetClientEnvironmentInformation",
                            ::testing::StartsWith("[error] GetTempFolderPath: "),
                            Out("GetClientEnvironmentInformation", "0x80004005")));
    // An empty folder joined with the output path would start at the root of the file system. This
    // checks that nothing was written there.
    EXPECT_FALSE(Exists("/DiagnostronInformation/User"));
    EXPECT_FALSE(Exists(support));
}

TEST_F(InformationTest, ATempFolderThatSucceedsEmptyCollectsNothing)
{
    UseFlags(true, true, true, std::string(kConnection) + kLevel);
    dtn::HostProfile profile = dtn::standin::Profile();
    profile.support.temp_folder_unknown = true;
    dtn::standin::SetProfile(profile);
    // No output tree at the root of the disk: the driver says why and fails.
    std::error_code error;
    const bool rootTreeBefore = fs::exists("/DiagnostronInformation", error);
    EXPECT_EQ(Collect(), E_FAIL);
    EXPECT_THAT(dtntest::TraceLines(),
                ElementsAre("[in] ZALDTNRichClientInformation::GetClientEnvironmentInformation",
                            "[error] ZALDTNRichClientInformation::GetClientEnvironmentInformation"
                            " >>> The temp folder is unknown: nothing is collected",
                            Out("GetClientEnvironmentInformation", "0x80004005")));
    EXPECT_EQ(fs::exists("/DiagnostronInformation", error), rootTreeBefore);
    EXPECT_FALSE(Exists(support));
}

TEST_F(InformationTest, FailingCollectorsLeaveTheDriverSucceeding)
{
    // The forced results hit different collectors: the failing write stops the level file and the
    // batch, and the installation query passes its own E_UNEXPECTED on. The settings collector
    // fails earlier, because SetUp removed the user variable.
    UseFlags(true, true, true,
             std::string(kConnection) + kLevel +
                 "[results]\nWriteInFile = \"E_FAIL\"\nCopyDirectory = \"E_FAIL\"\n"
                 "CopyFileW = \"E_FAIL\"\nGetVEMARInstallationFolderPath = \"E_UNEXPECTED\"\n");
    // An empty name gives the environment file collector its own reason to fail, whatever the copy
    // service would return.
    setenv("VEMEnvName", "", 1);
    EXPECT_EQ(Collect(), S_OK);
    EXPECT_THAT(
        dtntest::TraceLines(),
        IsSupersetOf({Out("GetClientBrenholtSoftwareConfiguration", "0x8000FFFF"),
                      Out("GetVEMARLevel", "0x80004005"), Out("GetSettingFiles", "0x8000FFFF"),
                      Out("GetEnvironmentFile", "0x80004005"),
                      Out("GetEnvironmentVariables", "0x80004005"),
                      Out("GetClientEnvironmentInformation", "0x00000000")}));
    // The batch could not be written, so it was not started.
    EXPECT_FALSE(Exists(support + "/CapturonBatchs/GetEnvironmentVariables.bat"));
}

// A temp folder whose joined paths do not fit the 260-byte buffers: the steps that need such a
// path are skipped; nothing is written to a cut path, nor to the current folder.
TEST_F(InformationTest, ALongTempFolderWritesNothingToACutPath)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the test's own std::filesystem walk stops at MAX_PATH on Windows";
#endif
    const std::string base = temp.Path();
    // This keeps the subtraction below from wrapping round, as the sizes are unsigned.
    ASSERT_LT(base.size(), 200u);
    // The 2 stands for the two separators. With a base of 31 characters the padding is 197, split
    // into 98 and 99, and 31 + 1 + 98 + 1 + 99 gives 230.
    const size_t padding = 230 - base.size() - 2;
    const std::string longTemp =
        base + "/" + std::string(padding / 2, 'a') + "/" + std::string(padding - padding / 2, 'b');
    ASSERT_EQ(longTemp.size(), 230u);

    // Each collector gets real input, so a missing output can only come from the length of its
    // target path.
    dtntest::WriteFile(base + "/install/InstallData/log/a+b", "log\n");
    dtntest::WriteFile(base + "/settings/user/u.txt", "user\n");
    dtntest::WriteFile(base + "/env/Short.txt", "env\n");
    setenv("VEMUserSettingPath", (base + "/settings/user").c_str(), 1);
    setenv("VEMReferenceSettingPath", (base + "/settings/user").c_str(), 1);
    setenv("VEMEnvName", (base + "/env/Short.txt").c_str(), 1);
    Use("[support]\ntemp_folder = \"" + longTemp +
        "\"\n[options]\nconnection_parameters = true\nclient_software = true\n"
        "client_settings = true\n[configuration]\ninstallation_folder = \"{temp}/install\"\n" +
        kConnection + kLevel);
    // The list is taken before the run, to show later that nothing was added beside the long
    // folder.
    const std::vector<std::string> inputs = Tree(base);

    // A path cut down to a relative one would write into the current folder. Running inside an
    // empty folder makes such a file visible.
    dtntest::TempFolder current;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(current.Path().c_str()), 0);
    // The status is kept in a variable so that the old current folder is restored before any check
    // on it.
    const HRESULT result = Collect();
    ASSERT_EQ(chdir(previous), 0);

    EXPECT_EQ(result, S_OK);
    EXPECT_THAT(Tree(current.Path()), IsEmpty());
    // What was written lies at its whole path, built by plain concatenation.
    std::vector<std::string> written;
    for (const std::string& entry : Tree(longTemp))
        written.push_back(entry);
    // The batch path has 230 + 43 = 273 characters, more than the buffers hold, and is written all
    // the same, so length alone does not decide. Absent are the connection file, the installed
    // media, the setting files and the copy of the environment file.
    EXPECT_THAT(written, ElementsAre("CapturonBatchs", "CapturonBatchs/GetEnvironmentVariables.bat",
                                     "DiagnostronInformation", "DiagnostronInformation/Environment",
                                     "DiagnostronInformation/Environment/Client",
                                     "DiagnostronInformation/Environment/Client/Settings",
                                     "DiagnostronInformation/Environment/Client/Settings/"
                                     "EnvironmentVariables",
                                     "DiagnostronInformation/Environment/Client/Settings/"
                                     "EnvironmentVariables/AllEnvironmentVariableList.txt",
                                     "DiagnostronInformation/Environment/Client/Software",
                                     "DiagnostronInformation/Environment/Client/Software/Brenholt",
                                     "DiagnostronInformation/Environment/Client/Software/Brenholt/"
                                     "VEMARLevel.txt"));
    // Outside the long folder, only the inputs remain.
    std::vector<std::string> outside;
    // The first part of the relative path is the folder of "a" letters; everything in the long
    // tree starts with it.
    const std::string longTop = fs::path(longTemp).lexically_relative(base).begin()->string();
    // Searching backwards from position 0 can match only at the start, so this keeps the entries
    // that do not begin with the long folder's name.
    for (const std::string& entry : Tree(base))
        if (entry.rfind(longTop, 0) != 0)
            outside.push_back(entry);
    // The inputs are filtered in the same way, so the comparison holds whether or not the long
    // folder existed when they were listed.
    std::vector<std::string> inputsOutside;
    for (const std::string& entry : inputs)
        if (entry.rfind(longTop, 0) != 0)
            inputsOutside.push_back(entry);
    EXPECT_EQ(outside, inputsOutside);
    EXPECT_THAT(
        dtntest::ReadLines(longTemp + "/DiagnostronInformation/Environment/Client/"
                                      "Software/Brenholt/VEMARLevel.txt"),
        ElementsAre("VEMAR Level is: ATLANTIX RJuniper HF3", "BuildDate for VEMAR is: 2026-10-14"));
    // A skipped step does not pass silently: it leaves an error line in the trace.
    EXPECT_THAT(dtntest::TraceLines(), Contains(HasSubstr("[error] Cannot build the path from")));
}

// ---- the default profile's client

TEST_F(InformationTest, TheDefaultProfileExercisesEveryCollector)
{
    dtn::HostProfile profile;
    std::string error;
    ASSERT_TRUE(dtn::LoadHostProfile(std::string(DTN_SOURCE_DIR) + "/examples/default.toml",
                                     profile, error))
        << error;
    profile.support.temp_folder = support;
    for (const auto& [name, value] : profile.environment)
    {
        std::string text = value;
        for (size_t at = text.find("{profile}"); at != std::string::npos;
             at = text.find("{profile}", at + profile.folder.size()))
            text.replace(at, 9, profile.folder);
        setenv(name.c_str(), text.c_str(), 1);
    }
    dtn::standin::SetProfile(profile);
    setenv("DTNPROBE_COLLECT", "default profile", 1);
    const std::string log = profile.folder + "/client/install/InstallData/log";
    const std::vector<std::string> logBefore = Tree(log);

    EXPECT_EQ(Collect(), S_OK);

    EXPECT_THAT(dtntest::ReadLines(output + "/User/ConnectionParameters.txt"),
                ElementsAre("Name: jdoe", "Company: Quarrydale", "Server Protocol: https",
                            "Server Name: plm-eu1-space", "Server Port: 443", "Server URI: plm",
                            "Security Context: Designer.Quarrydale.Default",
                            "Connection Type: Cloud"));
    EXPECT_THAT(
        dtntest::ReadLines(brenholt + "/VEMARLevel.txt"),
        ElementsAre("VEMAR Level is: ATLANTIX RJuniper HF3", "BuildDate for VEMAR is: 2026-10-14"));

    const std::string media = brenholt + "/InstalledMedia";
    EXPECT_THAT(Tree(media), ElementsAre("InstallSummary.log", "a_b_c_1_", "p_q_r",
                                         "p_q_r/patch[2].log", "x=y", "x_y"));
    EXPECT_EQ(dtntest::ReadFile(media + "/x_y"), dtntest::ReadFile(log + "/x_y"));
    EXPECT_EQ(dtntest::ReadFile(media + "/x=y"), dtntest::ReadFile(log + "/x=y"));
    EXPECT_EQ(Tree(log), logBefore);

    EXPECT_THAT(Tree(settings + "/VEMSetting"),
                ElementsAre("Layouts", "Layouts/Main.layout", "Preferences.txt",
                            "ReferencePreferences.txt", "Standards.txt"));
    EXPECT_EQ(dtntest::ReadFile(settings + "/EnvironmentVariables/HarboDefaultEnvironment.txt"),
              dtntest::ReadFile(profile.folder + "/client/env/HarboDefaultEnvironment.txt"));
    EXPECT_EQ(dtntest::ReadLines(support + "/CapturonBatchs/GetEnvironmentVariables.bat").size(),
              28u);
    DTN_SKIP_UNLESS_SET_LISTS();
    EXPECT_EQ(CountLines(dtntest::ReadLines(settings +
                                            "/EnvironmentVariables/AllEnvironmentVariableList.txt"),
                         "DTNPROBE_COLLECT=default profile"),
              1u);
}

// dtnhost collect prints the driver's result, the output tree (indented, each folder's entries
// sorted, sizes in human units, a total) and the status of every collector; a collector that
// failed fails the command.
TEST_F(InformationTest, DtnhostCollectPrintsTheOutputTreeAndTheFailedCollector)
{
    // Where `set` lists nothing, its complaints join the host's output.
    DTN_SKIP_UNLESS_SET_LISTS();
    const std::string examples = std::string(DTN_SOURCE_DIR) + "/examples/client";
    const std::string profile = temp.Path() + "/collect.toml";
    // No user setting folder: the settings collector fails.
    dtntest::WriteFile(profile, "[support]\ntemp_folder = \"support\"\n"
                                "[options]\nconnection_parameters = true\nclient_software = true\n"
                                "client_settings = true\n"
                                "[configuration]\ninstallation_folder = \"" +
                                    examples + "/install\"\n" + kConnection + kLevel +
                                    "[environment]\nVEMEnvName = \"" + examples +
                                    "/env/HarboDefaultEnvironment.txt\"\n");
    const std::string command =
        std::string(DTN_BIN_DIR) + "/dtnhost --profile " + profile + " collect 2>&1 </dev/null";
    int exitCode = -1;
    std::istringstream output(dtntest::RunCommand(command, exitCode));
    EXPECT_EQ(exitCode, 1);
    std::vector<std::string> lines;
    for (std::string line; std::getline(output, line);)
        lines.push_back(line);

    ASSERT_GE(lines.size(), 2u);
    // The driver's success is its contract; its line says a step failed all the same.
    EXPECT_EQ(lines[0], "GetClientEnvironmentInformation -> 0x00000000 (the code returned: "
                        "success, as the service's contract has it, although a step failed; the "
                        "status table shows the failed step)");
    EXPECT_EQ(lines[1], "output tree in " + support + ":");
    const std::string level = dtntest::ReadFile(brenholt + "/VEMARLevel.txt");
    using ::testing::MatchesRegex;
    // The tree as printed, in order, from the output root down to the InstalledMedia entries.
    const std::vector<::testing::Matcher<std::string>> tree = {
        ::testing::Eq("              CapturonBatchs/"),
        MatchesRegex(" +[0-9.]+ KiB    GetEnvironmentVariables\\.bat"),
        ::testing::Eq("              DiagnostronInformation/"),
        ::testing::Eq("                Environment/"),
        ::testing::Eq("                  Client/"),
        ::testing::Eq("                    Settings/"),
        ::testing::Eq("                      EnvironmentVariables/"),
        MatchesRegex(" +[0-9.]+ (B|KiB)            AllEnvironmentVariableList\\.txt"),
        ::testing::Eq("       176 B            HarboDefaultEnvironment.txt"),
        ::testing::Eq("                    Software/"),
        ::testing::Eq("                      Brenholt/"),
        ::testing::Eq("                        InstalledMedia/"),
        MatchesRegex(" +[0-9]+ B              InstallSummary\\.log"),
        MatchesRegex(" +[0-9]+ B              a_b_c_1_"),
        ::testing::Eq("                          p_q_r/"),
        MatchesRegex(" +[0-9]+ B                patch\\[2\\]\\.log"),
        MatchesRegex(" +[0-9]+ B              x=y"),
        MatchesRegex(" +[0-9]+ B              x_y"),
        MatchesRegex(" +" + std::to_string(level.size()) + " B            VEMARLevel\\.txt"),
        ::testing::Eq("                User/"),
        MatchesRegex(" +[0-9]+ B      ConnectionParameters\\.txt"),
        MatchesRegex("  total: 10 files, [0-9.]+ KiB, in 11 folders")};
    ASSERT_GE(lines.size(), 2 + tree.size());
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 2, lines.begin() + 2 + tree.size()),
                ::testing::ElementsAreArray(tree));
    // The status table names the failed collector and its failed step.
    EXPECT_THAT(lines, ::testing::Contains("  FAILED  0x8000FFFF        GetSettingFiles"));
    EXPECT_THAT(lines,
                ::testing::Contains("  FAILED  0x8000FFFF          GetUserSettingFolderPath"));
    EXPECT_THAT(lines, ::testing::Contains("  ok      0x00000000        GetVEMARLevel"));
    EXPECT_THAT(lines, ::testing::Contains("                          note: returned 0x00000000 to "
                                           "the caller: success, as its contract has it, "
                                           "although a step below failed"));
    // The settings the options ask for are missing from the tree: a row of its own.
    EXPECT_THAT(lines, ::testing::Contains("                          note: missing "
                                           "DiagnostronInformation/Environment/Client/Settings/"
                                           "VEMSetting: asked for by [options] client_settings"));
    EXPECT_EQ(lines.back(), "verdict: failed: 3 rows FAILED: GetSettingFiles, "
                            "GetUserSettingFolderPath, (output tree)");
}

#if !defined(_WIN32) // TMPDIR=/dev/null, another user through setpriv, a symbolic link
// A temp folder that cannot be made: the status table shows the failed driver and its error
// line, and the command fails.
TEST_F(InformationTest, DtnhostCollectIntoAnUnusableTempFolderFails)
{
    const std::string command =
        "TMPDIR=/dev/null " + std::string(DTN_BIN_DIR) + "/dtnhost collect 2>&1 </dev/null";
    int exitCode = -1;
    const std::string output = dtntest::RunCommand(command, exitCode);
    EXPECT_EQ(exitCode, 1) << output;
    EXPECT_THAT(output, HasSubstr("GetClientEnvironmentInformation -> 0x80004005\n"));
    EXPECT_THAT(output, HasSubstr("output tree: none, the temp folder is not available "
                                  "(GetTempFolderPath -> 0x80004005)\n"));
    EXPECT_THAT(output, HasSubstr("status of the services:\n"
                                  "  FAILED  0x80004005      "
                                  "ZALDTNRichClientInformation::GetClientEnvironmentInformation\n"
                                  "                          error: GetTempFolderPath: cannot "
                                  "use the folder /dev/null: it is a device"));
}

// A copy of the demo host and the libraries beside it (bin/, lib/) in the folder, which any
// user can run: the build's own may lie in a folder only its owner can enter (a clone under a
// private folder). The relative run path finds the copied libraries.
std::string CopyOfTheHostForAnyUser(const std::string& folder)
{
    const fs::path build = fs::path(DTN_BIN_DIR).parent_path();
    const fs::path bin = fs::path(folder) / "bin";
    // The library folder keeps its place relative to the build folder, because the copied program
    // looks for it by the same relative path from bin.
    const fs::path lib = fs::path(folder) / fs::path(DTN_LIB_DIR).lexically_relative(build);
    fs::create_directories(bin);
    fs::create_directories(lib);
    fs::copy_file(fs::path(DTN_BIN_DIR) / "dtnhost", bin / "dtnhost");
    std::error_code error;
    // Matching ".so" anywhere in the name also takes files with a version behind it. Links are
    // copied as links, so a relative one points at the copy beside it. If the folder cannot be
    // opened the loop does nothing.
    for (const auto& entry : fs::directory_iterator(DTN_LIB_DIR, error))
        if (entry.path().filename().string().find(".so") != std::string::npos)
            fs::copy(entry.path(), lib / entry.path().filename(), fs::copy_options::copy_symlinks);
    // The rights are set outright, read and enter for everyone, because a strict umask could have
    // left the new folders closed to other users.
    for (const fs::path& path : {fs::path(folder), bin, lib})
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    return (bin / "dtnhost").string();
}

// A support folder where nothing can be written: the driver succeeds, the collectors that
// failed are shown, and the command fails.
TEST_F(InformationTest, DtnhostCollectIntoAnUnwritableSupportFolderFails)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the host as another user";
    // The default profile, run by nobody, on a support folder nobody owns but cannot write.
    const std::string folder = temp.Path() + "/readonly";
    ASSERT_EQ(::mkdir(folder.c_str(), 0500), 0);
    ASSERT_EQ(::chown(folder.c_str(), dtntest::kNobody, dtntest::kNobody), 0);
    ASSERT_EQ(::chown(temp.Path().c_str(), dtntest::kNobody, dtntest::kNobody), 0);
    const std::string profile = temp.Path() + "/p.toml";
    dtntest::WriteFile(profile, "[support]\ntemp_folder = \"" + folder +
                                    "\"\n[options]\nconnection_parameters = true\n"
                                    "client_settings = true\n[connection]\nserver_name = \"s\"\n"
                                    "protocol = \"https\"\nport = \"1\"\nuri = \"u\"\n");
    ASSERT_EQ(::chmod(profile.c_str(), 0644), 0);
    const std::string host = CopyOfTheHostForAnyUser(temp.Path() + "/programs");
    int exitCode = -1;
    const std::string output =
        dtntest::RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " + host +
                                " --profile " + profile + " collect 2>&1 </dev/null",
                            exitCode);
    EXPECT_EQ(exitCode, 1) << output;
    EXPECT_THAT(output, HasSubstr("GetClientEnvironmentInformation -> 0x00000000 (the code "
                                  "returned: success"));
    EXPECT_THAT(output, ::testing::ContainsRegex("FAILED  0x[0-9A-F]{8}        "
                                                 "GetEnvironmentVariables\n"));
    // A collector whose result is a success but whose write failed shows its error line.
    EXPECT_THAT(output, ::testing::ContainsRegex("FAILED  0x00000000        GetUserInformation\n"
                                                 " +error: .*access is denied \\(.*\\)\n"));
    EXPECT_THAT(output, HasSubstr("  FAILED  check           (output tree)\n"
                                  "                          note: nothing was written to the "
                                  "output tree\n"));
    EXPECT_THAT(output, ::testing::ContainsRegex("verdict: failed: 5 rows FAILED: "
                                                 "GetUserInformation, .* and [0-9] more\n$"));
}

// The tree printer lists a linked folder without entering it (here a loop back to the root).
TEST_F(InformationTest, DtnhostCollectListsALinkedFolderWithoutEnteringIt)
{
    const std::string profile = temp.Path() + "/links.toml";
    // Without an [options] table no collection is asked for, so the tree shows only what the test
    // puts there.
    dtntest::WriteFile(profile, "[support]\ntemp_folder = \"support\"\n");
    const std::string root = support + "/DiagnostronInformation";
    dtntest::WriteFile(root + "/b/kept.txt", "kept\n");
    // The link points back to the root that holds it, so a printer that followed it would go round
    // without end.
    ASSERT_EQ(::symlink(root.c_str(), (root + "/a-loop").c_str()), 0);
    int exitCode = -1;
    const std::string output = dtntest::RunCommand(
        std::string(DTN_BIN_DIR) + "/dtnhost --profile " + profile + " collect 2>&1 </dev/null",
        exitCode);
    // The link has neither size nor slash and is left out of the total: one file of 5 bytes,
    // "kept" with its line end, in the root folder and "b".
    EXPECT_THAT(output, HasSubstr("              DiagnostronInformation/\n"
                                  "                a-loop (not a file or folder)\n"
                                  "                b/\n"
                                  "         5 B      kept.txt\n"
                                  "  total: 1 files, 5 B, in 2 folders\n"));
}
#endif

} // namespace

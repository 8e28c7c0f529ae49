// No secret of the client goes out with a session: every member of the archive, the page and
// the manifest are searched byte for byte for the profile's cookie, ticket and security
// context, in normal and in trial mode, for record and collect; the tool's report is the
// user's alone.
#include "Secrets.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class SecretsTest : public dtntest::HostSessionTest
{
protected:
    std::string Archive() const
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(Support(), error))
            if (entry.path().extension() == ".zip")
                return entry.path().string();
        return std::string();
    }

    static std::string Run(const std::string& command, int& oExitCode)
    {
        return dtntest::RunCommand(command, oExitCode);
    }

    // The archive's files unpacked into `folder`: their paths in the archive and their content.
    static std::vector<std::pair<std::string, std::string>> Members(const std::string& archive,
                                                                    const std::string& folder)
    {
        int exitCode = -1;
        std::filesystem::remove_all(folder);
        Run("unzip -q -d '" + folder + "' '" + archive + "'", exitCode);
        std::vector<std::pair<std::string, std::string>> members;
        if (exitCode != 0)
            return members;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                members.emplace_back(
                    std::filesystem::relative(entry.path(), folder).generic_string(),
                    dtntest::ReadFile(entry.path().string()));
        return members;
    }

    static std::string Sha256(const std::string& file)
    {
        int exitCode = -1;
        return Run("sha256sum < '" + file + "'", exitCode).substr(0, 64);
    }
};

// The secrets of examples/default.toml, which the tests' profile copies.
const char* const kSecrets[] = {"demo-cookie-7f3a", "TGT-demo-ticket-51c2",
                                "Designer.Quarrydale.Default"};

std::vector<std::string> Holding(const std::string& text)
{
    std::vector<std::string> found;
    for (const char* secret : kSecrets)
        if (text.find(secret) != std::string::npos)
            found.push_back(secret);
    return found;
}

// A secret that lies inside another (a ticket that is a part of a cookie's value, a value of
// the jar that is a part of the jar): the longer is masked whole, no piece of it is left
// around the mask of the shorter; the shortest secret masked is four bytes, anything shorter
// is too common a text to be one.
class SecretMaskTest : public dtntest::StandInTest
{
};

TEST_F(SecretMaskTest, ASecretInsideAnotherLeavesNoPieceOfEither)
{
    Use("[connection]\nsecurity_context = \"ctx-TKT9-tail\"\n[logon]\nticket = \"TKT9\"\n"
        "[cookies]\njar = '{\"cookies\":[{\"name\":\"S\",\"value\":\"v-TKT9-v\"}]}'\n");
    const std::vector<std::string> secrets = dtnhost::SecretValues();
    const std::string mask = dtnhost::kMask;
    const struct
    {
        std::string text;
        std::string masked;
    } cases[] = {
        {"context ctx-TKT9-tail end", "context " + mask + " end"},
        {"cookie v-TKT9-v, ticket TKT9", "cookie " + mask + ", ticket " + mask},
        {"the jar {\"cookies\":[{\"name\":\"S\",\"value\":\"v-TKT9-v\"}]}", "the jar " + mask},
    };
    for (const auto& c : cases)
    {
        bool masked = false;
        EXPECT_EQ(dtnhost::MaskSecrets(c.text, secrets, masked), c.masked) << c.text;
        EXPECT_TRUE(masked);
    }
    // Four bytes are a secret, three are not.
    Use("[logon]\nticket = \"ab1\"\n[connection]\nsecurity_context = \"cd2e\"\n");
    bool masked = false;
    EXPECT_EQ(dtnhost::MaskSecrets("ab1 cd2e", dtnhost::SecretValues(), masked), "ab1 " + mask);
}

TEST_F(SecretsTest, NoArchiveMemberPageOrManifestHoldsASecret)
{
    const struct
    {
        const char* mode;
        const char* extra;
        const char* command;
    } cases[] = {
        {"normal", "", "record 20"},
        {"trial", "cPocDTNActivated = \"\"\ncPocDTNStartExe = \"Diagnostron.exe\"\n", "record 20"},
        {"normal", "", "collect"},
        {"trial", "cPocDTNActivated = \"\"\n", "collect"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.mode) + " mode, " + c.command);
        std::filesystem::remove_all(Support());
        std::filesystem::remove(TraceFile());
        WriteProfile(c.extra);
        int exitCode = -1;
        const std::string output =
            Run(TracedCommandLine(std::string(c.command) + " </dev/null 2>&1"), exitCode);
        ASSERT_EQ(exitCode, 0) << output;
        // The trace of a session holds the security context, as the library's contract has it:
        // the check below would see a member copied as it is.
        if (std::string(c.command) != "collect")
        {
            ASSERT_THAT(Holding(dtntest::ReadFile(TraceFile())), Not(IsEmpty()));
        }

        const std::string archive = Archive();
        ASSERT_FALSE(archive.empty()) << output;
        const std::string unpacked = temp.Path() + "/unpacked";
        const auto members = Members(archive, unpacked);
        ASSERT_GT(members.size(), 5u);
        bool sawTrace = false;
        nlohmann::json document;
        for (const auto& [name, content] : members)
        {
            SCOPED_TRACE(name);
            EXPECT_THAT(Holding(content), IsEmpty());
            sawTrace = sawTrace || name.find("/DiagnostronTrace.txt") != std::string::npos;
            if (name.find("/DiagnostronSession.json") != std::string::npos ||
                name.find("/DiagnostronCollection.json") != std::string::npos)
                document = nlohmann::json::parse(content, nullptr, false);
        }
        EXPECT_TRUE(sawTrace);
        if (std::string(c.command) != "collect")
        {
            // The tool's report names the session's messages: owner-only.
            EXPECT_EQ(std::filesystem::status(Support() + "/DiagnostronReport.txt").permissions() &
                          std::filesystem::perms::all,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            EXPECT_THAT(Holding(dtntest::ReadFile(Support() + "/DiagnostronSession.json")),
                        IsEmpty());
            EXPECT_THAT(Holding(dtntest::ReadFile(Support() + "/DiagnostronSession.html")),
                        IsEmpty());
        }

        // The masked files are named in the document, with the checksum of what the archive
        // holds; in trial mode InitialData.txt is one of them.
        ASSERT_TRUE(document.is_object());
        const std::string top = std::filesystem::path(archive).stem().string() + "/";
        std::vector<std::string> masked;
        for (const nlohmann::json& entry : document["outputTree"])
            if (entry.value("masked", false))
            {
                const std::string path = entry["path"].get<std::string>();
                masked.push_back(path);
                EXPECT_EQ(entry.value("sha256", ""), Sha256(unpacked + "/" + top + path)) << path;
            }
        EXPECT_THAT(masked,
                    ::testing::Contains("DiagnostronInformation/User/ConnectionParameters.txt"));
        if (std::string(c.mode) == "trial" && std::string(c.command) != "collect")
        {
            EXPECT_THAT(masked, ::testing::Contains("DiagnostronInformation/InitialData.txt"));
        }
        // The files on the disk are the library's, whole.
        EXPECT_THAT(
            dtntest::ReadFile(Support() + "/DiagnostronInformation/User/ConnectionParameters.txt"),
            HasSubstr("Designer.Quarrydale.Default"));
    }
}

} // namespace

// The host profile loader: what it accepts and how it names what it refuses.
#include "HostProfile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

struct RefusedCase
{
    const char* toml;
    const char* expected; // the whole message after the file name
};

TEST(HostProfile, RefusesWithFileLineAndKey)
{
    const RefusedCase cases[] = {
        {"[support]\nbatch_mode = true\ntemp_foldr = \"/x\"\n",
         "test.toml:3: support.temp_foldr: unknown key"},
        {"[options]\n\nclient_software = \"yes\"\n",
         "test.toml:3: options.client_software: must be a boolean"},
        {"[configuration]\nlimit_space_on_disk_before_stop = 1.5\n",
         "test.toml:2: configuration.limit_space_on_disk_before_stop: must be a 32-bit integer"},
        {"[configuration]\nlimit_space_on_disk_before_stop = 4294967296\n",
         "test.toml:2: configuration.limit_space_on_disk_before_stop: must be a 32-bit integer"},
        {"[connection]\nport = 443\n", "test.toml:2: connection.port: must be a string"},
        {"[results]\nGetConnectionService = \"E_BOGUS\"\n",
         "test.toml:2: results.GetConnectionService: bad result code (\"E_FAIL\", "
         "\"E_UNEXPECTED\" or a number)"},
        {"[results]\nNoSuchOperation = \"E_FAIL\"\n",
         "test.toml:2: results.NoSuchOperation: unknown operation"},
        {"[server]\nname = \"x\"\n", "test.toml:1: server: unknown table"},
        {"[dialogs]\nanswer = \"never\"\n",
         "test.toml:2: dialogs.answer: must be \"auto\" or \"prompt\""},
        {"[commands]\nregistered = [\"FileExit\", 3]\n",
         "test.toml:2: commands.registered: must be an array of strings"},
        {"[support]\nremaining_space_on_disk = []\n",
         "test.toml:2: support.remaining_space_on_disk: must be a 32-bit integer or a non-empty "
         "array of them"},
        {"[support]\nremaining_space_on_disk = [340, \"280\"]\n",
         "test.toml:2: support.remaining_space_on_disk: must be a 32-bit integer or a non-empty "
         "array of them"},
    };
    for (const RefusedCase& c : cases)
    {
        dtn::HostProfile profile;
        std::string error;
        EXPECT_FALSE(dtn::LoadHostProfileText(c.toml, "test.toml", "/p", profile, error));
        EXPECT_EQ(error, c.expected);
    }
}

TEST(HostProfile, ReportsTomlSyntaxErrorsWithTheirLine)
{
    dtn::HostProfile profile;
    std::string error;
    EXPECT_FALSE(
        dtn::LoadHostProfileText("[support]\nbatch_mode = \n", "x.toml", "/p", profile, error));
    EXPECT_EQ(error.rfind("x.toml:2: ", 0), 0u) << error;
}

TEST(HostProfile, MissingFileIsNamed)
{
    dtn::HostProfile profile;
    std::string error;
    EXPECT_FALSE(dtn::LoadHostProfile("/nonexistent/dir/p.toml", profile, error));
    EXPECT_NE(error.find("/nonexistent/dir/p.toml"), std::string::npos);
}

TEST(HostProfile, ReadsResultCodesInEveryForm)
{
    dtn::HostProfile profile;
    std::string error;
    ASSERT_TRUE(dtn::LoadHostProfileText("[results]\n"
                                         "GetConnectionService = \"E_FAIL\"\n"
                                         "GetParameters = \"E_UNEXPECTED\"\n"
                                         "GetCurrentUserId = 0x80070005\n"
                                         "GetTransientCASTGC = -2147467259\n"
                                         "WriteInFile = \"0x8000FFFF\"\n",
                                         "test.toml", "/p", profile, error))
        << error;
    EXPECT_EQ(profile.results["GetConnectionService"], E_FAIL);
    EXPECT_EQ(profile.results["GetParameters"], E_UNEXPECTED);
    EXPECT_EQ(profile.results["GetCurrentUserId"], static_cast<HRESULT>(0x80070005u));
    EXPECT_EQ(profile.results["GetTransientCASTGC"], E_FAIL);
    EXPECT_EQ(profile.results["WriteInFile"], E_UNEXPECTED);
}

TEST(HostProfile, AbsentTablesMeanNotAvailable)
{
    dtn::HostProfile profile;
    std::string error;
    ASSERT_TRUE(dtn::LoadHostProfileText("", "empty.toml", "/p", profile, error)) << error;
    EXPECT_FALSE(profile.connection.has_value());
    EXPECT_FALSE(profile.level.has_value());
    EXPECT_FALSE(profile.frame.has_value());
    EXPECT_FALSE(profile.commands.registered.has_value());
    ASSERT_TRUE(
        dtn::LoadHostProfileText("[connection]\n[frame]\n", "t.toml", "/p", profile, error));
    ASSERT_TRUE(profile.connection.has_value());
    EXPECT_FALSE(profile.connection->tenant.has_value());
    ASSERT_TRUE(profile.frame.has_value());
    EXPECT_TRUE(profile.frame->main_window);
}

TEST(HostProfile, ExamplesLoad)
{
    for (const char* name : {"default.toml"})
    {
        dtn::HostProfile profile;
        std::string error;
        EXPECT_TRUE(
            dtn::LoadHostProfile(std::string(DTN_SOURCE_DIR) + "/examples/" + name, profile, error))
            << error;
        EXPECT_EQ(profile.folder, std::string(DTN_SOURCE_DIR) + "/examples");
    }
}

} // namespace

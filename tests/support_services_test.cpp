// The stand-in's support services where they measure or create things on the machine.
#include "VEMMsgCatalog.h"
#include "ZALDTNCommonBasicServices.h"
#include "ZALDTNDebugTool.h"

#include "TestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace
{

class SupportServicesTest : public dtntest::StandInTest
{
};

TEST_F(SupportServicesTest, FreeSpaceIsMeasuredOnTheNearestExistingFolder)
{
    // Temp folders that do not exist yet, absolute and relative (TMPDIR may be relative).
    dtntest::EnvironmentGuard tmpdir("TMPDIR");
    for (const char* systemTemp : {"/nonexistent-dtn/a/b", "dtn-no-such-folder/sub", ""})
    {
        SCOPED_TRACE(systemTemp);
        setenv("TMPDIR", systemTemp, 1);
        Use("");
        int space = -1;
        EXPECT_EQ(ZALDTNCommonBasicServices::GetRemainingSpaceOnDisk(space), S_OK);
        EXPECT_GT(space, 0);
    }
}

TEST_F(SupportServicesTest, ConfiguredFreeSpaceAndForcedFailure)
{
    Use("[support]\nremaining_space_on_disk = -12\n");
    int space = 0;
    EXPECT_EQ(ZALDTNCommonBasicServices::GetRemainingSpaceOnDisk(space), S_OK);
    EXPECT_EQ(space, -12);
    // An array: one reading per query, the last one repeating.
    Use("[support]\nremaining_space_on_disk = [340, 280, -3]\n");
    std::vector<int> readings;
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(ZALDTNCommonBasicServices::GetRemainingSpaceOnDisk(space), S_OK);
        readings.push_back(space);
    }
    EXPECT_EQ(readings, (std::vector<int>{340, 280, -3, -3, -3}));
    // A new profile starts its readings again.
    Use("[support]\nremaining_space_on_disk = [340, 280]\n");
    EXPECT_EQ(ZALDTNCommonBasicServices::GetRemainingSpaceOnDisk(space), S_OK);
    EXPECT_EQ(space, 340);
    Use("[results]\nGetRemainingSpaceOnDisk = \"E_UNEXPECTED\"\n");
    space = 7;
    EXPECT_EQ(ZALDTNCommonBasicServices::GetRemainingSpaceOnDisk(space), E_UNEXPECTED);
    EXPECT_EQ(space, 7);
}

TEST(TraceFacility, AnOutsideTextCannotForgeLines)
{
    DTN_SKIP_WITHOUT_POSIX_REGEX();
    dtn::trace::Clear();
    const dtntest::TempFolder temp;
    const std::string file = temp.Path() + "/trace.txt";
    ASSERT_TRUE(dtn::trace::WriteTo(file));
    ZALDbgDumpError("unknown message Hello\n[info] forged\r\x01");
    dtn::trace::WriteTo("");
    // One line: the time, the thread, then the escaped text.
    const std::string text = dtntest::ReadFile(file);
    EXPECT_THAT(text,
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                        "\\.[0-9]{3}Z t[0-9]+ .*"));
    EXPECT_EQ(dtntest::TraceFileLines(file),
              std::vector<std::string>{"[error] unknown message Hello\\n[info] forged\\r\\x01"});
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

} // namespace

namespace
{

// DTN_CATALOG_DIR names the catalog folder; a catalog that cannot be read is named in an
// error line and the caller's default text comes back.
TEST(MessageCatalog, TheSettingNamesTheFolderAndAMissingCatalogIsNamed)
{
    const dtntest::TempFolder temp;
    const dtntest::EnvironmentGuard guard("DTN_CATALOG_DIR");
    dtntest::WriteFile(temp.Path() + "/ZALDTNRichClientMessages.msgcat",
                       "MaxRecordingTime.Message = \"Time is up.\";\n");
    setenv("DTN_CATALOG_DIR", temp.Path().c_str(), 1);
    dtn::trace::Clear();
    const VEMUnicodeString fallback("fallback");
    EXPECT_STREQ(VEMMsgCatalog::BuildMessage("ZALDTNRichClientMessages", "MaxRecordingTime.Message",
                                             nullptr, 0, fallback, nullptr)
                     .ConvertToChar(),
                 "Time is up.");
    EXPECT_TRUE(dtntest::TraceLines().empty());

    const std::string missing = temp.Path() + "/nowhere";
    setenv("DTN_CATALOG_DIR", missing.c_str(), 1);
    EXPECT_STREQ(VEMMsgCatalog::BuildMessage("ZALDTNRichClientMessages", "MaxRecordingTime.Message",
                                             nullptr, 0, fallback, nullptr)
                     .ConvertToChar(),
                 "fallback");
    EXPECT_EQ(dtntest::TraceLines(),
              std::vector<std::string>{
                  "[error]  VEMMsgCatalog::BuildMessage >>> catalog ZALDTNRichClientMessages not "
                  "found: looked for " +
                  missing +
                  "/ZALDTNRichClientMessages.msgcat (from DTN_CATALOG_DIR); DTN_CATALOG_DIR "
                  "names the folder"});

    // Unset: the catalog installed beside the stand-in library.
    unsetenv("DTN_CATALOG_DIR");
    EXPECT_STREQ(VEMMsgCatalog::BuildMessage("ZALDTNRichClientMessages", "MaxRecordingTime.Message",
                                             nullptr, 0, fallback, nullptr)
                     .ConvertToChar(),
                 "The maximum recording time has been reached. The recording of your scenario "
                 "has stopped.");
}

} // namespace

// The stand-in's support services where they measure or create things on the machine.
#include "ZALDTNCommonBasicServices.h"
#include "ZALDTNDebugTool.h"

#include "TestSupport.h"
#include "ZALDTNRichClientSlotReadingAction.h"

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
    Use("[results]\nGetRemainingSpaceOnDisk = \"E_UNEXPECTED\"\n");
    space = 7;
    EXPECT_EQ(ZALDTNCommonBasicServices::GetRemainingSpaceOnDisk(space), E_UNEXPECTED);
    EXPECT_EQ(space, 7);
}

TEST(TraceFacility, AnOutsideTextCannotForgeLines)
{
    dtn::trace::Clear();
    const dtntest::TempFolder temp;
    const std::string file = temp.Path() + "/trace.txt";
    ASSERT_TRUE(dtn::trace::WriteTo(file));
    ZALDbgDumpError("unknown message Hello\n[info] forged\r\x01");
    dtn::trace::WriteTo("");
    EXPECT_EQ(dtntest::ReadFile(file), "[error] unknown message Hello\\n[info] forged\\r\\x01\n");
}

TEST(TraceFacility, ANulInsideAMessageHidesNothingAfterIt)
{
    dtn::trace::Clear();
    const dtntest::TempFolder temp;
    const std::string file = temp.Path() + "/trace.txt";
    ASSERT_TRUE(dtn::trace::WriteTo(file));
    // As the slot reader hands over a datagram of the parallel process.
    VEMUnicodeString message =
        VEMUnicodeString::FromUTF16(std::u16string(u"Max\0PeriodReached\0", 18));
    ZALDTNRichClientSlotReadingAction::SlotReadingAction(message);
    dtn::trace::WriteTo("");
    EXPECT_EQ(dtntest::ReadFile(file),
              "[error] ZALDTNRichClientSlotReadingAction::SlotReadingAction --> An unknown message "
              "has been received Max\\x00PeriodReached\\x00\n");
}

} // namespace

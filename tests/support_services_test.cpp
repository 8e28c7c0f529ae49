// The stand-in's support services where they measure or create things on the machine.
#include "VEMLevel.h"
#include "VEMMsgCatalog.h"
#include "VEMPLMIsUnderODT.h"
#include "VEMPath.h"
#include "VEMProcess.h"
#include "VEMRename.h"
#include "WebLogonPanel.h"
#include "ZALDTNCommonBasicServices.h"
#include "ZALDTNCommonConfigurationServices.h"
#include "ZALDTNCommonFileMgtServices.h"
#include "ZALDTNDebugTool.h"

#include "OSFailures.h"
#include "OSProcesses.h"
#include "TestSupport.h"
#include "ZALDTNRichClientSlotReadingAction.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace
{

// Drives the support services through small profiles: a test passes profile text to Use, calls an
// operation, then checks both its return code and what it left in an argument, a file or a trace
// line. Entries under [results] force what an operation returns, for every call or for one call
// number, and a new profile starts the readings and call counts again. The trace and catalog tests
// further down take no profile: they clear the trace themselves and steer the code through
// DTN_CATALOG_DIR. Environment variables and the trace outlive a single test, hence the guards and
// the Clear calls that come before the checks.
class SupportServicesTest : public dtntest::StandInTest
{
};

TEST_F(SupportServicesTest, FreeSpaceIsMeasuredOnTheNearestExistingFolder)
{
    // Temp folders that do not exist yet, absolute and relative (TMPDIR may be relative). A
    // relative one is taken against the working folder: the test's own, so that what the
    // stand-in makes there stays in it.
    dtntest::EnvironmentGuard tmpdir("TMPDIR");
    std::error_code error;
    const std::filesystem::path working = std::filesystem::current_path(error);
    std::filesystem::current_path(std::filesystem::u8path(temp.Path()), error);
    ASSERT_FALSE(error) << error.message();
    for (const char* systemTemp : {"/nonexistent-dtn/a/b", "dtn-no-such-folder/sub", ""})
    {
        SCOPED_TRACE(systemTemp);
        setenv("TMPDIR", systemTemp, 1);
        // An empty TMPDIR is the system's temp folder: the support folder made there by this
        // test is removed again (one that was there before stays).
        const std::string support =
            dtn::os::SystemTempFolder() + "/dtn-support-" + dtn::os::CurrentUserTag();
        const bool existed = std::filesystem::exists(std::filesystem::u8path(support), error);
        Use("");
        int space = -1;
        EXPECT_EQ(ZALDTNCommonBasicServices::GetRemainingSpaceOnDisk(space), S_OK);
        EXPECT_GT(space, 0);
        Use("");
        if (!existed)
            dtntest::RemoveTree(support);
    }
    std::filesystem::current_path(working, error);
    EXPECT_FALSE(error) << error.message();
}

// The free space is in MiB (1,048,576 bytes), as the file system's own count gives it: checked
// against the standard library's measure of the same disk, within a margin far below the 4.9%
// a decimal megabyte would make (the disk is shared, so its free space may move meanwhile).
TEST_F(SupportServicesTest, FreeSpaceIsCountedInMebibytes)
{
    Use("[support]\ntemp_folder = \"{temp}/support\"\n");
    std::error_code error;
    const std::filesystem::space_info before =
        std::filesystem::space(std::filesystem::u8path(temp.Path()), error);
    ASSERT_FALSE(error) << error.message();
    int space = -1;
    ASSERT_EQ(ZALDTNCommonBasicServices::GetRemainingSpaceOnDisk(space), S_OK);
    const std::filesystem::space_info after =
        std::filesystem::space(std::filesystem::u8path(temp.Path()), error);
    ASSERT_FALSE(error) << error.message();
    const double lowest = static_cast<double>(std::min(before.available, after.available));
    const double highest = static_cast<double>(std::max(before.available, after.available));
    if (highest / 1048576.0 > 2147483647.0)
        GTEST_SKIP() << "more free space than the result can hold";
    if (highest < 100.0 * 1048576.0)
        GTEST_SKIP() << "too little free space to tell the units apart";
    EXPECT_GE(space, static_cast<int>(lowest / 1048576.0 * 0.99) - 1);
    EXPECT_LE(space, static_cast<int>(highest / 1048576.0 * 1.01) + 1);
}

#if !defined(_WIN32)
// On a file system of a known size, the exact count: a fresh 64 MiB tmpfs has 64 MiB free.
// Mounting it needs root; elsewhere the test skips.
TEST_F(SupportServicesTest, FreeSpaceOfAKnownSizeFileSystemIsExact)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string mount = temp.Path() + "/disk";
    std::filesystem::create_directory(mount);
    int code = -1;
    const std::string output = dtntest::RunCommand(
        "mount -t tmpfs -o size=64m,mode=0700 dtn-test-disk '" + mount + "' 2>&1", code);
    if (code != 0)
        GTEST_SKIP() << "no tmpfs could be mounted here: " << output;
    // A temp folder that does not exist yet: measured on the tmpfs, its nearest folder.
    Use("[support]\ntemp_folder = \"" + mount + "/support\"\n");
    int space = -1;
    const HRESULT result = ZALDTNCommonBasicServices::GetRemainingSpaceOnDisk(space);
    // Lazily: the stand-in holds the support folder open until the next profile.
    dtntest::RunCommand("umount -l '" + mount + "' 2>&1", code);
    EXPECT_EQ(code, 0) << "the tmpfs stays mounted at " << mount;
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(space, 64);
}
#endif

TEST_F(SupportServicesTest, ConfiguredFreeSpaceAndForcedFailure)
{
    // A plain number, unlike the array below, is a single fixed reading.
    Use("[support]\nremaining_space_on_disk = 12\n");
    int space = 0;
    EXPECT_EQ(ZALDTNCommonBasicServices::GetRemainingSpaceOnDisk(space), S_OK);
    EXPECT_EQ(space, 12);
    // An array: one reading per query, the last one repeating.
    Use("[support]\nremaining_space_on_disk = [340, 280, 3]\n");
    std::vector<int> readings;
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(ZALDTNCommonBasicServices::GetRemainingSpaceOnDisk(space), S_OK);
        readings.push_back(space);
    }
    // Three readings serve five queries: 340, 280 and 3 are used in turn, then calls four and five
    // get 3 again.
    EXPECT_EQ(readings, (std::vector<int>{340, 280, 3, 3, 3}));
    // A new profile starts its readings again.
    Use("[support]\nremaining_space_on_disk = [340, 280]\n");
    // The previous list had been used up to its last entry, so 340 here shows that neither the old
    // position nor the old value 3 is carried over.
    EXPECT_EQ(ZALDTNCommonBasicServices::GetRemainingSpaceOnDisk(space), S_OK);
    EXPECT_EQ(space, 340);
    Use("[results]\nGetRemainingSpaceOnDisk = \"E_UNEXPECTED\"\n");
    // 7 appears in no profile of this test, so finding it afterwards proves that a forced failure
    // leaves the caller's variable untouched.
    space = 7;
    EXPECT_EQ(ZALDTNCommonBasicServices::GetRemainingSpaceOnDisk(space), E_UNEXPECTED);
    EXPECT_EQ(space, 7);
}

// A failed mailslot write is handed up as a Windows write reports it: the Windows error code of
// its condition as an HRESULT, the same on both systems.
TEST_F(SupportServicesTest, AFailedSlotWriteGivesTheWindowsCodeOfItsCondition)
{
    const std::string nobody = "DtnTestNobody" + std::to_string(dtn::os::CurrentProcessId());
    const struct
    {
        const char* what;
        std::string mailslot;
        std::string message;
        unsigned long code;
    } cases[] = {
        {"nobody reads it", nobody, "x", 0x80070002ul}, // ERROR_FILE_NOT_FOUND
        {"too long", nobody, std::string(32 * 1024 + 1, 'x'),
         0x80070057ul},                                 // ERROR_INVALID_PARAMETER
        {"no mailslot name", "a/b", "x", 0x8007007Bul}, // ERROR_INVALID_NAME
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            ZALDTNCommonBasicServices::WriteSlotMessage(c.mailslot.c_str(), c.message.c_str()),
            static_cast<HRESULT>(c.code))
            << c.what << ": " << dtn::os::LastFailure();
}

// A forced success code (S_FALSE, 2) is what the operation returns, after doing its work as
// usual: callers meet "success, but not S_OK" with the work done.
TEST_F(SupportServicesTest, AForcedSuccessCodeIsReturnedAfterTheWork)
{
    // One row per operation. The return code alone cannot show that the work was done, so workDone
    // looks at the effect separately. The lambdas capture the locals below by reference: what call
    // stores in text, number or flag is what workDone of the same row reads.
    struct Case
    {
        const char* operation;
        std::function<HRESULT()> call;
        std::function<bool()> workDone;
    };
    VEMUnicodeString text;
    int number = 0;
    VEMBoolean flag = 0;
    // Must stay the same folder as temp_folder in the profile below, where it is spelled with the
    // {temp} placeholder.
    const std::string support = temp.Path() + "/support";
    const std::string source = temp.Path() + "/source.txt";
    dtntest::WriteFile(source, "copied\n");
    // The operation text is also written as the key under [results], so it has to be spelled
    // exactly as the service looks it up.
    const Case cases[] = {
        {"GetTempFolderPath", [&] { return ZALDTNCommonBasicServices::GetTempFolderPath(text); },
         [&] { return std::string(text.ConvertToChar()) == support; }},
        {"WriteInFile",
         [&]
         {
             VEMListValVEMString lines;
             lines.Append(VEMString("one line"));
             return ZALDTNCommonBasicServices::WriteInFile(support.c_str(), "written.txt", lines);
         },
         [&] {
             // The expected text goes through WithLineEnds because this operation writes lines.
             // The CopyFileW row compares the plain text instead, since a copy must keep the
             // content as it is.
             return dtntest::ReadFile(support + "/written.txt") ==
                    dtntest::WithLineEnds("one line\n");
         }},
        {"GetRemainingSpaceOnDisk",
         [&] { return ZALDTNCommonBasicServices::GetRemainingSpaceOnDisk(number); },
         [&] { return number == 77; }},
        {"GetLimitSpaceOnDiskBeforeStopValue",
         [&]
         { return ZALDTNCommonConfigurationServices::GetLimitSpaceOnDiskBeforeStopValue(number); },
         [&] { return number == 12; }},
        {"GetDumpModelMode",
         [&] { return ZALDTNCommonConfigurationServices::GetDumpModelMode(flag); },
         [&] { return flag == 1; }},
        {"GetEnvironmentFileName",
         [&] { return ZALDTNCommonConfigurationServices::GetEnvironmentFileName(text); },
         [&] { return std::string(text.ConvertToChar()) == "Env"; }},
        {"CopyFileW",
         [&]
         {
             // The copy lands beside the support folder, not in it, so the loop below has to
             // remove it separately.
             return ZALDTNCommonFileMgtServices::CopyFileW(source.c_str(),
                                                           (temp.Path() + "/copy.txt").c_str());
         },
         [&] { return dtntest::ReadFile(temp.Path() + "/copy.txt") == "copied\n"; }},
        {"GetTransientCASTGC",
         [&]
         {
             WebLogonPanel panel(true);
             return panel.GetTransientCASTGC("https://plm", text, VEMUnicodeString());
         },
         [&] { return std::string(text.ConvertToChar()) == "ticket-text"; }},
        {"DumpRegisters",
         [&] { return VEMPLMIsUnderODT::DumpRegisters("_Before", 1, support.c_str()); },
         [&] { return !dtntest::ReadFile(support + "/Model_Before.txt").empty(); }},
    };
    // An HRESULT signals failure by its sign bit, so both values count as success. Using two of
    // them shows that the configured number itself comes back, not a fixed S_FALSE.
    for (const HRESULT code : {static_cast<HRESULT>(1), static_cast<HRESULT>(2)})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.operation) + " forced to " + std::to_string(code));
            std::error_code error;
            // Files left by the round for code 1 would satisfy workDone in the round for code 2
            // even if nothing were written. The error_code overloads keep a missing file or folder
            // from throwing.
            std::filesystem::remove_all(support, error);
            std::filesystem::remove(temp.Path() + "/copy.txt", error);
            // One profile serves all rows, with distinct values (77 and 12) so that an operation
            // reading the wrong setting is caught. The [results] table has to stay last, because
            // the row's own entry is appended to it.
            Use("[support]\ntemp_folder = \"{temp}/support\"\nremaining_space_on_disk = 77\n"
                "[configuration]\nlimit_space_on_disk_before_stop = 12\ndump_model = true\n"
                "environment_name = \"Env\"\n[logon]\nticket = \"ticket-text\"\n[results]\n" +
                std::string(c.operation) + " = " + std::to_string(code) + "\n");
            // The rows share these outputs. A flag still at 1 from the first round, for example,
            // would let GetDumpModelMode pass in the second without being written.
            text = "";
            number = 0;
            flag = 0;
            EXPECT_EQ(c.call(), code);
            EXPECT_TRUE(c.workDone());
        }
}

// A result forced for one call number hits that call alone, ahead of one forced for every call;
// the calls are counted from each new profile.
TEST_F(SupportServicesTest, ACallNumberForcesThatCallAlone)
{
    // The second round repeats the same profile. If the counting went on, its second limit query
    // would be call 6 and would no longer meet the forced failure.
    for (int round = 0; round < 2; ++round)
    {
        // Two spellings of a call number are covered: a table keyed by the number, and a name with
        // #3 added. The second must be quoted, as a bare # starts a comment in TOML.
        Use("[configuration]\nlimit_space_on_disk_before_stop = 300\n[results]\n"
            "GetLimitSpaceOnDiskBeforeStopValue = { 2 = \"E_UNEXPECTED\" }\n"
            "GetDumpModelMode = \"E_FAIL\"\n"
            "\"GetDumpModelMode#3\" = 1\n");
        std::vector<std::string> results;
        for (int i = 0; i < 4; ++i)
        {
            int limit = 0;
            VEMBoolean dump = 0;
            const HRESULT limitRead =
                ZALDTNCommonConfigurationServices::GetLimitSpaceOnDiskBeforeStopValue(limit);
            const HRESULT dumpRead = ZALDTNCommonConfigurationServices::GetDumpModelMode(dump);
            char text[64];
            std::snprintf(text, sizeof text, "0x%08X 0x%08X", static_cast<unsigned>(limitRead),
                          static_cast<unsigned>(dumpRead));
            results.push_back(text);
        }
        // Read down the columns: the limit query fails at call 2 alone, while the dump query gives
        // E_FAIL at calls 1, 2 and 4 and the forced 1 at call 3.
        EXPECT_THAT(results,
                    ::testing::ElementsAre("0x00000000 0x80004005", "0x8000FFFF 0x80004005",
                                           "0x00000000 0x00000001", "0x00000000 0x80004005"));
        // Calls that were answered by a forced failure are counted too, and an operation that was
        // not called reports zero.
        EXPECT_EQ(dtn::standin::CallCount("GetDumpModelMode"), 4u);
        EXPECT_EQ(dtn::standin::CallCount("WriteInFile"), 0u);
    }
}

TEST_F(SupportServicesTest, AForcedStatusIsWhatAStatusOperationReturns)
{
    // The started program creates this file, so its presence tells whether a process really ran.
    const std::string marker = temp.Path() + "/started";
    const std::string from = temp.Path() + "/from";
    dtntest::WriteFile(from, "x");
#if defined(_WIN32)
    // Windows has no sh: the tool stand-in leaves the marker, as the file of its arguments.
    dtntest::EnvironmentGuard argsGuard("DIAGNOSTRON_ARGS_FILE");
    dtntest::EnvironmentGuard scriptGuard("DIAGNOSTRON_SCRIPT");
    // Set in this process because a started program takes its settings from the inherited
    // environment.
    setenv("DIAGNOSTRON_ARGS_FILE", marker.c_str(), 1);
    setenv("DIAGNOSTRON_SCRIPT", "", 1);
    const std::string program = std::string(DTN_BIN_DIR) + "/Diagnostron.exe";
    const char* const argv[] = {"Diagnostron.exe", nullptr};
#else
    const std::string program = "/bin/sh";
    // The single quotes keep a path with spaces together as one word for the shell. The string
    // must outlive argv, which holds a pointer into it.
    const std::string script = "touch '" + marker + "'";
    const char* const argv[] = {"sh", "-c", script.c_str(), nullptr};
#endif
    // Each operation with the value it returns when it fails on its own: 0 means the forced
    // value itself is returned.
    const struct
    {
        const char* operation;
        int ownFailure;
        std::function<int()> call;
    } cases[] = {
        {"VEMStartProcess", 0,
         [&]
         {
             int id = 0, code = 0;
             return VEMStartProcess(program.c_str(), argv, 0, &id, &code);
         }},
        {"VEMGetVEMARLevelInfo", 0,
         []
         {
             VEMARLevelInfo info;
             return VEMGetVEMARLevelInfo(&info);
         }},
        {"VEMOpenDirectory", -1,
         [&]
         {
             _VEMDirectory directory;
             // The directory is closed only after an open that succeeded. The status is kept
             // first, so that closing cannot change what the row returns.
             const int status = VEMOpenDirectory(temp.Path().c_str(), &directory);
             if (status == 0)
                 VEMCloseDirectory(&directory);
             return status;
         }},
        {"VEMRename", -1, [&] { return VEMRename(from.c_str(), (temp.Path() + "/to").c_str()); }},
    };
    for (const auto& c : cases)
        for (const char* forced : {"1", "-1", "\"E_FAIL\"", "7"})
        {
            SCOPED_TRACE(std::string(c.operation) + " = " + forced);
            Use(std::string("[level]\nversion = 5\n[results]\n") + c.operation + " = " + forced +
                "\n");
            // The quotes belong to the TOML string, and atoi would turn that text into 0, so the
            // named code is mapped by hand.
            const int value =
                std::string(forced) == "\"E_FAIL\"" ? static_cast<int>(E_FAIL) : std::atoi(forced);
            // With 7 forced, VEMStartProcess returns 7 but VEMRename returns its own -1.
            EXPECT_EQ(c.call(), c.ownFailure != 0 ? c.ownFailure : value);
        }
    // Nothing was started or renamed by a forced failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A program started by mistake would create the marker a little later, after the call had
    // returned, hence the short sleep before this check.
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(std::filesystem::exists(from));

    // A forced success runs the operation.
    Use("[results]\nVEMStartProcess = \"S_OK\"\n");
    int id = 0, code = 0;
    EXPECT_EQ(VEMStartProcess(program.c_str(), argv, 0, &id, &code), 0);
    // The marker is polled for, since a successful start does not mean that the program has
    // already done its work.
    EXPECT_TRUE(dtntest::WaitFor([&] { return std::filesystem::exists(marker); }));
}

TEST(TraceFacility, AnOutsideTextCannotForgeLines)
{
    // The pattern below uses brackets and repeat counts, which GoogleTest's simple regex engine
    // does not support.
    DTN_SKIP_WITHOUT_POSIX_REGEX();
    dtn::trace::Clear();
    const dtntest::TempFolder temp;
    const std::string file = temp.Path() + "/trace.txt";
    ASSERT_TRUE(dtn::trace::WriteTo(file));
    // The text holds a line feed followed by something shaped like a trace entry, then a carriage
    // return and a control byte.
    ZALDbgDumpError("unknown message Hello\n[info] forged\r\x01");
    dtn::trace::WriteTo("");
    // One line: the time, the thread, then the escaped text.
    const std::string text = dtntest::ReadFile(file);
    EXPECT_THAT(text,
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                        "\\.[0-9]{3}Z t[0-9]+ .*"));
    EXPECT_EQ(dtntest::TraceFileLines(file),
              std::vector<std::string>{"[error] unknown message Hello\\n[info] forged\\r\\x01"});
    // Counted separately because `.*` in a POSIX pattern also matches a line break, so the match
    // above would accept a second line.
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
    // A successful lookup adds no trace line. Nothing clears the trace afterwards, so the later
    // comparison can expect the error line as the whole list.
    EXPECT_TRUE(dtntest::TraceLines().empty());

    const std::string missing = temp.Path() + "/nowhere";
    // This catalog was read successfully a moment ago, so getting the fallback now shows that a
    // changed setting takes effect on the next lookup.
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
    // The expected text differs from the "Time is up." of the temporary catalog, which tells the
    // two sources apart.
    EXPECT_STREQ(VEMMsgCatalog::BuildMessage("ZALDTNRichClientMessages", "MaxRecordingTime.Message",
                                             nullptr, 0, fallback, nullptr)
                     .ConvertToChar(),
                 "The maximum recording time has been reached. The recording of your scenario "
                 "has stopped.");
}

// The length 18 is given explicitly: 3 characters, a NUL, 13 characters and a final NUL. Without
// it the string would end at the first NUL and hold just "Max", and the test would prove nothing.
TEST(TraceFacility, ANulInsideAMessageHidesNothingAfterIt)
{
    dtn::trace::Clear();
    // As the slot reader hands over a datagram of the parallel process.
    VEMUnicodeString message =
        VEMUnicodeString::FromUTF16(std::u16string(u"Max\0PeriodReached\0", 18));
    ZALDTNRichClientSlotReadingAction::SlotReadingAction(message);
    // Both NULs must appear as \x00, the closing one included, with the text between them intact.
    EXPECT_EQ(dtntest::TraceLines(),
              std::vector<std::string>{
                  "[error] ZALDTNRichClientSlotReadingAction::SlotReadingAction --> An unknown "
                  "message has been received Max\\x00PeriodReached\\x00"});
}

} // namespace

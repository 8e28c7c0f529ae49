// The answers to the parallel process's messages: model dumps on disk, the mailslot answer
// received by a real reader, the pop-ups shown and their destruction, and the trace.
#include "ZALDTNRichClientDumpModelServices.h"
#include "ZALDTNRichClientSlotReadingAction.h"

#include "HostProfile.h"
#include "OSMailslots.h"
#include "StandInRecords.h"
#include "TestSupport.h"
#include "VEMApplicationFrame.h"
#include "VEMMsgCatalog.h"
#include "VEMPLMIsUnderODT.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace
{

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;

// Tests that expect or rule out an answer create their reader under this name, so it must equal
// the one the library writes to. The demo host tests spell the same name out in the output they
// look for.
const char* const kAnswerMailslot = "ZALCapturonParallelProcessMailSlot";
// Has no "[out] " in front because it is compared with the text field of a structured trace entry,
// which keeps the kind of line apart. The other expectations in this file are whole formatted
// lines.
const char* const kSendStep = "ZALDTNRichClientSlotReadingAction::SendDumpCurrentModelNotification";
// The answer comes before the call returns; the timeout is only a safety net.
const int kAnswerTimeoutMs = 10000;

// The simulated client of one case.
struct Client
{
    // Switching off either this or dump is enough to prevent the dump, but the request is still
    // traced and answered; the cases "option off" and "dump mode off" show each alone.
    bool traces = true;
    bool dump = true;
    bool attributes = true;
    // Unset leaves the key out of the profile. A negative value is left out of the text too, and
    // UseClient sets it afterwards. The default 120 is the number the pop-up tests expect to see.
    std::optional<int> freeSpace = 120;
    // After reset() the profile has no limit at all. The notifications then trace an error line
    // and put 0 into their text.
    std::optional<int> limit = 100;
    // Inserted as it stands, so it must bring its own table header. An empty text gives a client
    // without a frame.
    std::string frame = "[frame]\nmain_window = true\n";
    std::string results; // a [results] table, when any
};

// TOML takes only the bare words true and false as booleans; std::to_string would give 1 or 0.
const char* Bool(bool value)
{
    return value ? "true" : "false";
}

// Builds the client's profile as TOML. A key belongs to the last table header above it, so the
// order of the lines matters. The {temp} marker is left in the text: RunHost below replaces it
// itself before it writes the file.
std::string ProfileText(const Client& client)
{
    std::string text = "[support]\ntemp_folder = \"{temp}\"\n";
    // For 120 or 0 the line is written, for -5 it is not. The missing line is made up for in
    // UseClient, which sets the value on the loaded profile.
    if (client.freeSpace && *client.freeSpace >= 0)
        text += "remaining_space_on_disk = " + std::to_string(*client.freeSpace) + "\n";
    // The first literal is made a std::string because two plain character pointers cannot be
    // added.
    text += std::string("[options]\nclient_execution_traces = ") + Bool(client.traces) + "\n";
    text += std::string("[configuration]\ndump_model = ") + Bool(client.dump) + "\n";
    text += std::string("dump_model_with_attributes = ") + Bool(client.attributes) + "\n";
    // Still a key of [configuration], so it has to come before client.frame, which may open a
    // table of its own.
    if (client.limit)
        text += "limit_space_on_disk_before_stop = " + std::to_string(*client.limit) + "\n";
    text += client.frame;
    text += "[dialogs]\nanswer = \"auto\"\n";
    // The dump test looks for these names in the written file: Gearbox, Gear.1 and, with
    // attributes on, Material = Steel. Change them there as well.
    text += "[model]\nroot = \"Gearbox\"\nobjects = [\"Shaft.1\", \"Gear.1\"]\n"
            "attributes = { Material = \"Steel\" }\n";
    // Brings its own header like the frame, so at the end it cannot take in keys meant for another
    // table.
    text += client.results;
    return text;
}

// Takes the expected wording from the message catalog, so a reworded text does not break the
// pop-up tests. The fallback passed is empty: a missing key gives an empty string, which the
// catalog test near the end refuses for the seven keys in use.
std::string Catalog(const char* key)
{
    // The temporary message lives until the end of the return statement, long enough for its
    // characters to reach the returned std::string.
    return VEMMsgCatalog::BuildMessage("ZALDTNRichClientMessages", key, nullptr, 0,
                                       VEMUnicodeString(), nullptr)
        .ConvertToChar();
}

// Takes one message from the reader, waiting at most timeoutMs. A failed read gives "(nothing)"
// rather than an empty string, so it cannot be confused with an empty message. With a timeout of 0
// it tells whether something is already there.
std::string Received(dtn::os::MailslotReader& reader, int timeoutMs)
{
    std::u16string message;
    if (!reader.Receive(message, timeoutMs))
        return "(nothing)";
    return VEMUnicodeString::FromUTF16(message).ConvertToChar();
}

// Five entries, the first made of two joined literals. They are the same whether the dump was
// made, switched off or refused by the dump service, so the exit code stays 0x00000000 in all
// these cases. The test without a temp folder reuses entries 0, 3 and 4 by index, so keep the
// order.
const std::vector<std::string> kDumpRequestTrace = {
    "[info] ZALDTNRichClientSlotReadingAction::SlotReadingAction --> A 'DumpCurrentModel' "
    "message has been received",
    "[in] ZALDTNRichClientDumpModelServices::DumpCurrentSessionModel",
    "[out] ZALDTNRichClientDumpModelServices::DumpCurrentSessionModel -> 0x00000000",
    "[in] ZALDTNRichClientSlotReadingAction::SendDumpCurrentModelNotification",
    "[out] ZALDTNRichClientSlotReadingAction::SendDumpCurrentModelNotification -> 0x00000000"};

// Gives each test its own mailslot folder and empty records. A test calls UseClient, creates a
// reader if it cares about the answer, calls Send, and then compares trace, dumps, pop-ups and
// mailslot with what it expects.
class SlotReadingTest : public dtntest::StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        // A mailslot folder of the test's own: no other test can read or own its mailslots.
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
            _runtime = runtime;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with
        // the shared mailslot folder.
        ASSERT_EQ(setenv("XDG_RUNTIME_DIR", temp.Path().c_str(), 1), 0);
        dtn::standin::ClearRecords();
    }

    void TearDown() override
    {
        // The order matters: pop-ups and the main window both count as live components, so the
        // pending pop-ups are destroyed and the frame closed before the count is taken. Counting
        // earlier would report components that are still in proper use.
        dtn::standin::FlushDialogs();
        dtn::standin::CloseFrame();
        // Checked after each test, so a pop-up that is never destroyed is noticed even in a test
        // that does not look at pop-ups.
        EXPECT_EQ(dtn::standin::LiveComponents(), 0);
        dtn::standin::ClearRecords();
        if (_runtime)
            setenv("XDG_RUNTIME_DIR", _runtime->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        StandInTest::TearDown();
    }

    // Loads the client's profile and then empties the records, so that only the effects of the
    // next Send are seen. Loops call it for each case; their exact counts, such as one pop-up per
    // case, depend on this.
    void UseClient(const Client& client)
    {
        Use(ProfileText(client));
        // A profile refuses a negative size, which a host may still report.
        if (client.freeSpace && *client.freeSpace < 0)
        {
            // The loaded profile is copied, changed and set back whole. This is how -5 gets past
            // the profile text and into the pop-up as "-5".
            dtn::HostProfile profile = dtn::standin::Profile();
            profile.support.remaining_space_on_disk = client.freeSpace;
            dtn::standin::SetProfile(profile);
        }
        dtn::standin::ClearRecords();
    }

    // Passes the text straight to the library's dispatcher in this process. Only the answer goes
    // through a mailslot, so a test needs a reader for the answer but no writer for the request.
    static void Send(const std::string& message)
    {
        VEMUnicodeString text(message.c_str());
        ZALDTNRichClientSlotReadingAction::SlotReadingAction(text);
    }

    // Forward slashes, for the checks on disk. ModelFolderArgument names the same folder with
    // backslashes, for comparison with the recorded argument; the two must be changed together.
    std::string ModelFolder() const
    {
        return temp.Path() + "/DiagnostronInformation/Scenario/Traces/Client/Model_Description";
    }

    // The folder as the library names it to the dump service.
    std::string ModelFolderArgument() const
    {
        return temp.Path() +
               "\\DiagnostronInformation\\Scenario\\Traces\\Client\\Model_Description";
    }

private:
    // Empty when the variable was not set before the test. TearDown then removes it instead of
    // leaving it behind as an empty text.
    std::optional<std::string> _runtime;
};

// ---- model dumps and the answer

struct DumpCase
{
    const char* label;
    const char* message;
    Client client;
    bool dumped;         // DumpRegisters is called
    const char* name;    // with this name
    // Follows the attributes option in the cases below: 17 with attributes on, 1 with them off. It
    // is compared only when a dump is expected, so the other rows hold 0.
    unsigned int mode;   // and this mode
    bool written;        // a file lands in the model description folder
    bool withAttributes; // the file lists the attributes
};

TEST_F(SlotReadingTest, WithoutATempFolderNothingIsDumpedAndTheAnswerIsStillSent)
{
    struct Case
    {
        const char* label;
        const char* results;  // forces the temp folder's failure
        bool emptyTempFolder; // the configured temp folder is an empty text (refused)
        bool unknown;         // the temp folder succeeds with an empty path
        HRESULT result;       // the dump's result
    };
    const Case cases[] = {
        {"E_FAIL", "[results]\nGetTempFolderPath = \"E_FAIL\"\n", false, false, E_FAIL},
        {"access denied", "[results]\nGetTempFolderPath = 0x80070005\n", false, false,
         static_cast<HRESULT>(0x80070005u)},
        {"empty", "", true, false, E_FAIL},
        {"unknown", "", false, true, E_FAIL},
    };
    const std::string dump = "ZALDTNRichClientDumpModelServices::DumpCurrentSessionModel";
    std::error_code error;
    const bool rootTreeBefore = fs::exists("/DiagnostronInformation", error);

    dtn::os::MailslotReader reader;
    ASSERT_TRUE(reader.Create(kAnswerMailslot));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        Client client;
        client.results = c.results;
        UseClient(client);
        if (c.emptyTempFolder)
        {
            dtn::HostProfile profile = dtn::standin::Profile();
            profile.support.temp_folder = "";
            dtn::standin::SetProfile(profile);
        }
        if (c.unknown)
        {
            dtn::HostProfile profile = dtn::standin::Profile();
            profile.support.temp_folder_unknown = true;
            dtn::standin::SetProfile(profile);
        }

        Send("DumpCurrentModelBefore");

        EXPECT_THAT(dtn::standin::ModelDumps(), IsEmpty());
        EXPECT_EQ(Received(reader, kAnswerTimeoutMs), "DumpCurrentModelDone");
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(c.result));
        // The library's lines (the stand-in may add its own reason for the refused folder).
        // The temp folder's failure shows in the exit trace's code alone (an empty configured
        // one fails in the stand-in).
        std::vector<std::string> trace;
        for (const std::string& line : dtntest::TraceLines())
            if (line.rfind("[error] GetTempFolderPath:", 0) != 0)
                trace.push_back(line);
        std::vector<std::string> expected = {kDumpRequestTrace[0], "[in] " + dump,
                                             "[out] " + dump + " -> " + code, kDumpRequestTrace[3],
                                             kDumpRequestTrace[4]};
        // An empty path from a successful call costs a line of its own.
        if (c.unknown)
            expected.insert(expected.begin() + 2,
                            "[error] " + dump + " >>> The temp folder is unknown: no model dump");
        EXPECT_THAT(trace, ElementsAreArray(expected));
        EXPECT_FALSE(fs::exists(temp.Path() + "/DiagnostronInformation", error));
        EXPECT_EQ(fs::exists("/DiagnostronInformation", error), rootTreeBefore);
    }
}

// Each row names the client, whether the dump service is called and with what, and what must then
// be on disk. The single reader must be empty again after each row, or the next row would read an
// old answer.
TEST_F(SlotReadingTest, ADumpRequestDumpsAsConfiguredAndIsAlwaysAnswered)
{
    Client attributesOff;
    attributesOff.attributes = false;
    Client tracesOff;
    tracesOff.traces = false;
    Client dumpOff;
    dumpOff.dump = false;
    Client dumpFails;
    dumpFails.results = "[results]\nDumpRegisters = \"E_FAIL\"\n";
    // In "dump fails" dumped is true but written is false: the call to the dump service is
    // recorded although it fails, and no folder may be left behind.
    const DumpCase cases[] = {
        {"all on", "DumpCurrentModelBefore", Client(), true, "_Before", 17, true, true},
        {"attributes off", "DumpCurrentModelAfter", attributesOff, true, "_After", 1, true, false},
        {"option off", "DumpCurrentModelBefore", tracesOff, false, "", 0, false, false},
        {"dump mode off", "DumpCurrentModelAfter", dumpOff, false, "", 0, false, false},
        {"dump fails", "DumpCurrentModelBefore", dumpFails, true, "_Before", 17, false, false},
    };

    dtn::os::MailslotReader reader;
    ASSERT_TRUE(reader.Create(kAnswerMailslot));
    for (const DumpCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        UseClient(c.client);
        std::error_code error;
        // "all on" and "dump fails" use the same file name, Model_Before.txt. Without this removal
        // the file of the first would still be there when the last expects none.
        fs::remove_all(temp.Path() + "/DiagnostronInformation", error);

        Send(c.message);

        const auto dumps = dtn::standin::ModelDumps();
        // Fatal on purpose: dumps[0] is read just below and would not exist if the count were
        // wrong.
        ASSERT_EQ(dumps.size(), c.dumped ? 1u : 0u);
        if (c.dumped)
        {
            EXPECT_EQ(dumps[0].name, c.name);
            EXPECT_EQ(dumps[0].mode, c.mode);
            EXPECT_EQ(dumps[0].folder, ModelFolderArgument());
        }
        // For "_Before" this is Model_Before.txt. Rows without a dump have an empty name and look
        // for Model.txt, while the check of the whole tree below covers files under other names.
        const std::string file = ModelFolder() + "/Model" + c.name + ".txt";
        EXPECT_EQ(fs::exists(file, error), c.written);
        EXPECT_EQ(fs::exists(temp.Path() + "/DiagnostronInformation", error), c.written);
        if (c.written)
        {
            const std::string content = dtntest::ReadFile(file);
            EXPECT_THAT(content, HasSubstr("Root: Gearbox"));
            EXPECT_THAT(content, HasSubstr("Object: Gear.1"));
            // The negative check looks for the attribute's name alone, so it also fails if the
            // name is listed without its value.
            if (c.withAttributes)
                EXPECT_THAT(content, HasSubstr("Attribute: Material = Steel"));
            else
                EXPECT_THAT(content, Not(HasSubstr("Material")));
        }

        // Exactly one answer, also when nothing was dumped.
        EXPECT_EQ(Received(reader, kAnswerTimeoutMs), "DumpCurrentModelDone");
        // No wait is needed to rule out a second answer, since an answer is in the mailslot before
        // Send returns.
        EXPECT_EQ(Received(reader, 0), "(nothing)");
        EXPECT_THAT(dtntest::TraceLines(), ElementsAreArray(kDumpRequestTrace));
    }
}

// The answer belongs to the dispatcher, not to the dump service. A direct call writes the file and
// traces its own two lines, and nothing reaches the mailslot.
TEST_F(SlotReadingTest, DumpCurrentSessionModelCalledDirectlySendsNoAnswer)
{
    UseClient(Client());
    // The reader is there to catch an answer sent by mistake; without one, finding nothing would
    // prove nothing.
    dtn::os::MailslotReader reader;
    ASSERT_TRUE(reader.Create(kAnswerMailslot));

    VEMUnicodeString name("_Manual");
    EXPECT_EQ(ZALDTNRichClientDumpModelServices::DumpCurrentSessionModel(name), S_OK);

    std::error_code error;
    EXPECT_TRUE(fs::exists(ModelFolder() + "/Model_Manual.txt", error));
    EXPECT_EQ(Received(reader, 0), "(nothing)");
    EXPECT_THAT(
        dtntest::TraceLines(),
        ElementsAreArray({"[in] ZALDTNRichClientDumpModelServices::DumpCurrentSessionModel",
                          "[out] ZALDTNRichClientDumpModelServices::DumpCurrentSessionModel -> "
                          "0x00000000"}));
}

// No reader exists at first, so writing the answer fails. The dump comes before the answer and its
// file must still be there, and the failure shows only in the result of the last exit line.
TEST_F(SlotReadingTest, AnAnswerNobodyReadsFailsInTheExitTraceAndTheDispatchGoesOn)
{
    UseClient(Client());
    Send("DumpCurrentModelAfter");

    // Structured entries are used instead of text because the exact failure code is not laid down;
    // it only has to satisfy FAILED.
    const auto lines = dtn::trace::Lines();
    // The same number of lines as for an answered request: the failure adds no line. It also makes
    // lines.back() valid below.
    ASSERT_EQ(lines.size(), kDumpRequestTrace.size());
    EXPECT_EQ(lines.back().kind, dtn::trace::Kind::Out);
    EXPECT_EQ(lines.back().text, kSendStep);
    EXPECT_TRUE(lines.back().hasResult);
    EXPECT_TRUE(FAILED(lines.back().result));
    std::error_code error;
    EXPECT_TRUE(fs::exists(ModelFolder() + "/Model_After.txt", error));

    // Nothing is left in a bad state: the next request, with a reader, is answered.
    dtn::os::MailslotReader reader;
    ASSERT_TRUE(reader.Create(kAnswerMailslot));
    // Otherwise the lines of both requests, ten in all, would be compared with the five of one.
    dtn::trace::Clear();
    Send("DumpCurrentModelBefore");
    EXPECT_EQ(Received(reader, kAnswerTimeoutMs), "DumpCurrentModelDone");
    EXPECT_THAT(dtntest::TraceLines(), ElementsAreArray(kDumpRequestTrace));
}

// The comparison with the known messages is exact: other case or one trailing blank makes a
// message unknown. Such a message is traced once and has no other effect, and an empty one is not
// even traced.
TEST_F(SlotReadingTest, UnknownMessagesCostOneErrorLineAndTheEmptyOneNothing)
{
    const std::string fixed =
        "[error] ZALDTNRichClientSlotReadingAction::SlotReadingAction --> An unknown message "
        "has been received ";
    // In the last row the line break must come out as a backslash and an n. The message then stays
    // on its one error line and cannot add a line that looks like the library's own.
    const struct
    {
        std::string message;
        std::vector<std::string> trace;
    } cases[] = {
        {"Hello", {fixed + "Hello"}},
        {"", {}},
        {"dumpcurrentmodelbefore", {fixed + "dumpcurrentmodelbefore"}},
        {"DumpCurrentModelBefore ", {fixed + "DumpCurrentModelBefore "}},
        {"MaxPeriodReached\n[info] forged", {fixed + "MaxPeriodReached\\n[info] forged"}},
    };

    dtn::os::MailslotReader reader;
    ASSERT_TRUE(reader.Create(kAnswerMailslot));
    for (const auto& c : cases)
    {
        // The quotes make the empty message and the trailing blank visible when a case fails.
        SCOPED_TRACE("message '" + c.message + "'");
        UseClient(Client());
        Send(c.message);
        EXPECT_THAT(dtntest::TraceLines(), ElementsAreArray(c.trace));
        EXPECT_THAT(dtn::standin::ModelDumps(), IsEmpty());
        EXPECT_THAT(dtn::standin::PopUps(), IsEmpty());
        EXPECT_EQ(Received(reader, 0), "(nothing)");
    }
}

// ---- notifications

const std::string kMaxIn = "[in] ZALDTNRichClientSlotReadingAction::DisplayMaxPeriodNotification";
// The exit lines of the three notifications carry no result code, unlike those of the dump and the
// answer, so they are compared as they stand.
const std::string kMaxOut = "[out] ZALDTNRichClientSlotReadingAction::DisplayMaxPeriodNotification";
const std::string kWarningIn =
    "[in] ZALDTNRichClientSlotReadingAction::DisplayRemainingSpaceTooLowWarningNotification";
const std::string kWarningOut =
    "[out] ZALDTNRichClientSlotReadingAction::DisplayRemainingSpaceTooLowWarningNotification";
const std::string kStopIn =
    "[in] ZALDTNRichClientSlotReadingAction::DisplayRemainingSpaceTooLowStopNotification";
const std::string kStopOut =
    "[out] ZALDTNRichClientSlotReadingAction::DisplayRemainingSpaceTooLowStopNotification";

std::string ReceivedLine(const char* message)
{
    return std::string("[info] ZALDTNRichClientSlotReadingAction::SlotReadingAction --> A '") +
           message + "' message has been received";
}
const std::string kMaxReceived = ReceivedLine("MaxPeriodReached");
const std::string kWarningReceived = ReceivedLine("RemainingSpaceTooLowWarning");
// The stop message's line has two blanks before the arrow.
const std::string kStopReceived =
    "[info] ZALDTNRichClientSlotReadingAction::SlotReadingAction  --> A "
    "'RemainingSpaceTooLowStop' message has been received";

// The two blanks after "[error]" are part of the traced text, as in SpaceError, and the lines are
// compared exactly. Only the name of the step differs between the warning and the stop.
std::string LimitError(const char* step)
{
    return std::string("[error]  ZALDTNRichClientSlotReadingAction::") + step +
           " >>> LimitSpaceOnDiskBeforeStop not defined -> STOP";
}

std::string SpaceError(const char* step)
{
    return std::string("[error]  ZALDTNRichClientSlotReadingAction::") + step +
           " >>> Issue with GetRemainingSpaceDisk";
}

// Method names without their class, because LimitError and SpaceError put the class in front.
const char* const kWarningStep = "DisplayRemainingSpaceTooLowWarningNotification";
const char* const kStopStep = "DisplayRemainingSpaceTooLowStopNotification";

// Pop-up texts are the catalog parts with the free space after Part1 and the limit after Part2,
// nothing added between them. A number that cannot be read costs an error line and appears as 0,
// but the pop-up is still shown.
TEST_F(SlotReadingTest, EachNotificationShowsItsCatalogTextWithTheNumbersJoinedAsIs)
{
    const std::string w1 = Catalog("RemainingSpaceChecking.Warning.Part1");
    const std::string w2 = Catalog("RemainingSpaceChecking.Warning.Part2");
    const std::string w3 = Catalog("RemainingSpaceChecking.Warning.Part3");
    const std::string s1 = Catalog("RemainingSpaceChecking.Stop.Part1");
    const std::string s2 = Catalog("RemainingSpaceChecking.Stop.Part2");
    const std::string s3 = Catalog("RemainingSpaceChecking.Stop.Part3");
    // Ends the stop text only; the warning has no folder reference. It is expected with a
    // backslash, as the library writes it.
    const std::string reference = temp.Path() + "\\DiagnostronFolder";

    Client negative;
    negative.freeSpace = -5;
    Client noLimit;
    noLimit.limit.reset();
    // The profile still says 120 here, so the 0 in the expected text can come only from the failed
    // read.
    Client noSpace;
    noSpace.results = "[results]\nGetRemainingSpaceOnDisk = \"E_FAIL\"\n";
    // Starts from the client without a limit and takes over the failing space read, so both reads
    // go wrong. Its row fixes the order of the lines: the limit error first, then the space error.
    Client neither = noLimit;
    neither.results = noSpace.results;

    const struct
    {
        const char* message;
        Client client;
        std::string text;
        std::vector<std::string> trace;
    } cases[] = {
        {"MaxPeriodReached",
         Client(),
         Catalog("MaxRecordingTime.Message"),
         {kMaxReceived, kMaxIn, kMaxOut}},
        {"RemainingSpaceTooLowWarning",
         Client(),
         w1 + "120" + w2 + "100" + w3,
         {kWarningReceived, kWarningIn, kWarningOut}},
        {"RemainingSpaceTooLowWarning",
         negative,
         w1 + "-5" + w2 + "100" + w3,
         {kWarningReceived, kWarningIn, kWarningOut}},
        {"RemainingSpaceTooLowWarning",
         noLimit,
         w1 + "120" + w2 + "0" + w3,
         {kWarningReceived, kWarningIn, LimitError(kWarningStep), kWarningOut}},
        {"RemainingSpaceTooLowWarning",
         noSpace,
         w1 + "0" + w2 + "100" + w3,
         {kWarningReceived, kWarningIn, SpaceError(kWarningStep), kWarningOut}},
        {"RemainingSpaceTooLowStop",
         Client(),
         s1 + "120" + s2 + "100" + s3 + reference,
         {kStopReceived, kStopIn, kStopOut}},
        {"RemainingSpaceTooLowStop",
         neither,
         s1 + "0" + s2 + "0" + s3 + reference,
         {kStopReceived, kStopIn, LimitError(kStopStep), SpaceError(kStopStep), kStopOut}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        UseClient(c.client);
        Send(c.message);

        EXPECT_THAT(dtntest::TraceLines(), ElementsAreArray(c.trace));
        const auto popUps = dtn::standin::PopUps();
        ASSERT_EQ(popUps.size(), 1u);
        EXPECT_EQ(popUps[0].text, c.text);
        EXPECT_EQ(popUps[0].title, "Message");
        EXPECT_EQ(popUps[0].name, "PopUp");
        EXPECT_EQ(popUps[0].style, 0x100000ULL);
        // Asked for after Send, to compare the pop-up's parent with the main window of the frame
        // in force. The null check is fatal because the next line uses the frame.
        VEMApplicationFrame* frame = VEMApplicationFrame::GetFrame();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(popUps[0].parent, frame->GetMainWindow());
        EXPECT_THAT(dtn::standin::ModelDumps(), IsEmpty());
    }
}

// A missing frame and a frame without a main window must behave alike. The limit is removed so
// that its error line proves the values are still read when no pop-up can be shown.
TEST_F(SlotReadingTest, WithoutFrameOrMainWindowNothingIsShownButTheLinesAreTraced)
{
    const char* const frames[] = {"", "[frame]\nmain_window = false\n"};
    const struct
    {
        const char* message;
        std::vector<std::string> trace;
    } cases[] = {
        {"MaxPeriodReached", {kMaxReceived, kMaxIn, kMaxOut}},
        {"RemainingSpaceTooLowWarning",
         {kWarningReceived, kWarningIn, LimitError(kWarningStep), kWarningOut}},
        {"RemainingSpaceTooLowStop", {kStopReceived, kStopIn, LimitError(kStopStep), kStopOut}},
    };
    for (const char* frame : frames)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.message) + " with frame '" + frame + "'");
            Client client;
            client.frame = frame;
            client.limit.reset();
            UseClient(client);
            Send(c.message);
            EXPECT_THAT(dtntest::TraceLines(), ElementsAreArray(c.trace));
            EXPECT_THAT(dtn::standin::PopUps(), IsEmpty());
            EXPECT_EQ(dtn::standin::LiveComponents(), 0); // no pop-up was made
        }
    }
}

// Traces the live components through two pop-ups: 2 with the first, still 2 when the second
// replaces it, 1 after the flush, 0 once the frame is closed. Requesting a pop-up's destruction
// does not destroy it at once; the next dialog operation or a flush does.
TEST_F(SlotReadingTest, APopUpIsHiddenAndDestroyedOnlyAfterItsDestructionIsRequested)
{
    UseClient(Client());
    Send("MaxPeriodReached");
    // A copy of the records, so it has to be fetched again after each step to see the changed
    // flags.
    auto popUps = dtn::standin::PopUps();
    ASSERT_EQ(popUps.size(), 1u);
    EXPECT_FALSE(popUps[0].destroyed);
    EXPECT_EQ(dtn::standin::LiveComponents(), 2); // the main window and the pop-up

    // The next dialog operation destroys the first pop-up, hidden with the visibility 4.
    Send("RemainingSpaceTooLowStop");
    popUps = dtn::standin::PopUps();
    ASSERT_EQ(popUps.size(), 2u);
    EXPECT_TRUE(popUps[0].destroyed);
    EXPECT_EQ(popUps[0].visibilityAtDestruction, 4u);
    EXPECT_FALSE(popUps[1].destroyed);
    EXPECT_EQ(dtn::standin::LiveComponents(), 2);

    // Returns how many pop-ups it destroyed: 1 for the pending one here, 0 when called again
    // below.
    EXPECT_EQ(dtn::standin::FlushDialogs(), 1u);
    popUps = dtn::standin::PopUps();
    EXPECT_TRUE(popUps[1].destroyed);
    EXPECT_EQ(popUps[1].visibilityAtDestruction, 4u);
    EXPECT_EQ(dtn::standin::LiveComponents(), 1); // the frame's main window
    EXPECT_EQ(dtn::standin::FlushDialogs(), 0u);

    // TearDown closes the frame once more, so closing must also work when no frame is left.
    dtn::standin::CloseFrame();
    EXPECT_EQ(dtn::standin::LiveComponents(), 0);
}

// ---- the stand-in's catalog and dump service

TEST_F(SlotReadingTest, TheCatalogHoldsTheSevenTextsReadyToBeJoinedWithNumbers)
{
    for (const char* key :
         {"MaxRecordingTime.Message", "RemainingSpaceChecking.Warning.Part1",
          "RemainingSpaceChecking.Warning.Part2", "RemainingSpaceChecking.Warning.Part3",
          "RemainingSpaceChecking.Stop.Part1", "RemainingSpaceChecking.Stop.Part2",
          "RemainingSpaceChecking.Stop.Part3"})
        EXPECT_THAT(Catalog(key), Not(IsEmpty())) << key;
    // A number never runs into a word, nor the folder reference into the stop text.
    for (const char* part : {"Warning", "Stop"})
    {
        const std::string prefix = std::string("RemainingSpaceChecking.") + part;
        EXPECT_EQ(Catalog((prefix + ".Part1").c_str()).back(), ' ') << part;
        EXPECT_EQ(Catalog((prefix + ".Part2").c_str()).front(), ' ') << part;
        EXPECT_EQ(Catalog((prefix + ".Part3").c_str()).front(), ' ') << part;
    }
    EXPECT_EQ(Catalog("RemainingSpaceChecking.Stop.Part3").back(), ' ');

    // Passed as the default text, so a result equal to it shows that the lookup found nothing.
    const VEMUnicodeString fallback("fallback");
    // Four lookups that must miss: an unknown key, an empty key, an unknown catalog and a catalog
    // name with a path in it. The last points towards the real catalog and must still not be
    // followed.
    const struct
    {
        const char* catalog;
        const char* key;
    } missing[] = {{"ZALDTNRichClientMessages", "NoSuch.Key"},
                   {"ZALDTNRichClientMessages", ""},
                   {"NoSuchCatalog", "MaxRecordingTime.Message"},
                   {"../catalog/ZALDTNRichClientMessages", "MaxRecordingTime.Message"}};
    for (const auto& m : missing)
        EXPECT_TRUE(VEMMsgCatalog::BuildMessage(m.catalog, m.key, nullptr, 0, fallback, nullptr) ==
                    fallback)
            << m.catalog << " " << m.key;
}

TEST_F(SlotReadingTest, TheDumpServiceKeepsItsFileInsideTheFolder)
{
    UseClient(Client());
    // The backslashes must be taken as folder separators, and both missing folders created: the
    // file is expected under /dumps/deep.
    const VEMUnicodeString folder((temp.Path() + "\\dumps\\deep").c_str());
    EXPECT_EQ(VEMPLMIsUnderODT::DumpRegisters("_X", 1, folder), S_OK);
    std::error_code error;
    EXPECT_TRUE(fs::exists(temp.Path() + "/dumps/deep/Model_X.txt", error));

    // The name is put directly after "Model", so "a/b" would mean a file b.txt in a folder Modela.
    // That is why the checks below look for Modela as well.
    for (const char* name : {"/../../escaped", "\\..\\escaped", "a/b"})
    {
        EXPECT_EQ(VEMPLMIsUnderODT::DumpRegisters(name, 1, folder), E_FAIL) << name;
    }
    EXPECT_EQ(VEMPLMIsUnderODT::DumpRegisters(nullptr, 1, folder), E_FAIL);
    EXPECT_EQ(VEMPLMIsUnderODT::DumpRegisters("_X", 1, VEMUnicodeString()), E_FAIL);
    EXPECT_FALSE(fs::exists(temp.Path() + "/escaped.txt", error));
    EXPECT_FALSE(fs::exists(temp.Path() + "/dumps/deep/Modela", error));

    const auto dumps = dtn::standin::ModelDumps();
    // One dump that worked, three refused names, a null name and an empty folder make six. Refused
    // calls are recorded too, with an empty file.
    ASSERT_EQ(dumps.size(), 6u);
    EXPECT_EQ(dumps[0].file, dtn::os::NativePath(temp.Path() + "/dumps/deep/Model_X.txt"));
    for (size_t i = 1; i < dumps.size(); ++i)
        EXPECT_THAT(dumps[i].file, IsEmpty());
}

// ---- the demo host

class DtnhostMessageTest : public SlotReadingTest
{
protected:
    // Runs `dtnhost message TEXT` on the client's profile; its standard output and exit code.
    std::string RunHost(const Client& client, const std::string& message, int& oExitCode)
    {
        std::string profile = ProfileText(client);
        for (size_t at = profile.find("{temp}"); at != std::string::npos;
             at = profile.find("{temp}"))
            profile.replace(at, 6, temp.Path());
        const std::string profileFile = temp.Path() + "/host.toml";
        dtntest::WriteFile(profileFile, profile);

        const std::string command = dtntest::ShellQuoted(std::string(DTN_BIN_DIR) + "/dtnhost") +
                                    " --profile " + dtntest::ShellQuoted(profileFile) +
                                    " message " + dtntest::ShellQuoted(message) + " </dev/null";
        return dtntest::RunCommand(command, oExitCode);
    }
};

TEST_F(DtnhostMessageTest, ShowsTheDumpAndTheAnswerItReceived)
{
    // Starts at -1 so that a run which never sets it cannot pass as exit code 0.
    int exitCode = -1;
    const std::string output = RunHost(Client(), "DumpCurrentModelBefore", exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_THAT(output, HasSubstr("model dumps: 1\n  _Before, mode 17 -> 0x00000000  " +
                                  dtn::os::NativePath(ModelFolder() + "/Model_Before.txt") + "\n"));
    EXPECT_THAT(output, HasSubstr("answer: DumpCurrentModelDone written -> 0x00000000\n"));
    EXPECT_THAT(output,
                HasSubstr("received on ZALCapturonParallelProcessMailSlot: DumpCurrentModelDone"));
    std::error_code error;
    EXPECT_TRUE(fs::exists(ModelFolder() + "/Model_Before.txt", error));
}

// A mailslot has one owner. With the test holding it, the host cannot create its reader and says
// so, yet it still exits with 0 and the answer is still written.
TEST_F(DtnhostMessageTest, SaysSoWhenAnotherReaderOwnsTheMailslot)
{
    dtn::os::MailslotReader reader;
    ASSERT_TRUE(reader.Create(kAnswerMailslot));
    int exitCode = -1;
    const std::string output = RunHost(Client(), "DumpCurrentModelAfter", exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_THAT(output, HasSubstr("mailslot ZALCapturonParallelProcessMailSlot: cannot be read"));
    EXPECT_THAT(output, Not(HasSubstr("received on")));
    // The answer went to the reader that owns the mailslot.
    EXPECT_EQ(Received(reader, kAnswerTimeoutMs), "DumpCurrentModelDone");
}

TEST_F(DtnhostMessageTest, ShowsThePopUpsWithTheirText)
{
    Client client;
    // Differs from the default 120, so the number in the output must have come from this profile.
    client.freeSpace = 42;
    const struct
    {
        const char* message;
        std::string text;
    } cases[] = {
        {"MaxPeriodReached", Catalog("MaxRecordingTime.Message")},
        {"RemainingSpaceTooLowWarning", Catalog("RemainingSpaceChecking.Warning.Part1") + "42" +
                                            Catalog("RemainingSpaceChecking.Warning.Part2") +
                                            "100" +
                                            Catalog("RemainingSpaceChecking.Warning.Part3")},
    };
    for (const auto& c : cases)
    {
        int exitCode = -1;
        const std::string output = RunHost(client, c.message, exitCode);
        EXPECT_EQ(exitCode, 0) << output;
        // The text is checked twice: in the dialog as the host prints it, and below in the summary
        // of the pop-ups shown.
        EXPECT_THAT(output, HasSubstr("--- Message ---\n" + c.text + "\n--- closed ---\n"));
        EXPECT_THAT(output, HasSubstr("pop-ups shown: 1\n  Message: " + c.text + "\n"));
        EXPECT_THAT(output, HasSubstr("answer: none"));
    }
}

} // namespace

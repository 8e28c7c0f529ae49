// The demo host's slot reader, with real mailslots: what it refuses, the order it serves in, the
// bound of its queue, and that an answer nobody reads does not hold it up.
#include "SlotReader.h"

#include "OSFailures.h"
#include "OSMailslots.h"
#include "OSProcesses.h"
#include "OSSystemCalls.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace
{

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

const char* const kSlot = "ZALDTNRichClientMailSlot";
const char* const kAnswerSlot = "ZALCapturonParallelProcessMailSlot";
const char* const kSendExit =
    "[out] ZALDTNRichClientSlotReadingAction::SendDumpCurrentModelNotification -> ";

class SlotReaderTest : public dtntest::StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        // Mailslots of the test's own.
        setenv("XDG_RUNTIME_DIR", temp.Path().c_str(), 1);
        unsetenv(dtn::os::kMailslotFolderVariable);
        Use("[support]\ntemp_folder = \"{temp}/support\"\n"
            "[options]\nclient_execution_traces = true\n"
            "[configuration]\ndump_model = true\n");
    }

    // Sends the bytes as one datagram to the reader's mailslot; whether the system took it.
    static bool SendRaw(const std::vector<unsigned char>& bytes)
    {
        const std::string path = dtn::os::MailslotSocketPath(kSlot);
#if defined(_WIN32)
        const HANDLE slot =
            ::CreateFileW(std::filesystem::u8path(path).wstring().c_str(), GENERIC_WRITE,
                          FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(slot, INVALID_HANDLE_VALUE) << path;
        if (slot == INVALID_HANDLE_VALUE)
            return false;
        DWORD written = 0;
        const bool sent =
            ::WriteFile(slot, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
        ::CloseHandle(slot);
        return sent;
#else
        // Through an open descriptor of the folder: a socket address holds 107 bytes, a temp
        // folder's path may be longer.
        const size_t slash = path.find_last_of('/');
        const int folder = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(folder, 0) << path;
        const std::string through = "/proc/self/fd/" + std::to_string(folder) + path.substr(slash);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        through.copy(address.sun_path, sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(fd, 0);
        if (fd < 0)
            return false;
        int room = 1 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        const bool sent =
            ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                     sizeof address) == static_cast<ssize_t>(bytes.size());
        ::close(fd);
        ::close(folder);
        return sent;
#endif
    }

    static size_t CountStarting(const std::string& prefix)
    {
        size_t count = 0;
        for (const std::string& line : dtntest::TraceLines())
            count += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }

    dtntest::EnvironmentGuard runtime{"XDG_RUNTIME_DIR"};
    // A reader hands its folder on to the programs the process starts: kept to the test.
    dtntest::EnvironmentGuard handed{dtn::os::kMailslotFolderVariable};
    dtntest::EnvironmentGuard script{"DIAGNOSTRON_SCRIPT"};
    dtntest::EnvironmentGuard report{"DIAGNOSTRON_REPORT_FILE"};
    dtntest::EnvironmentGuard client{"DIAGNOSTRON_CLIENT_MAILSLOT"};
};

TEST_F(SlotReaderTest, ADatagramThatIsNoMessageIsRefusedTracedAndNeverDispatched)
{
    dtnhost::SlotReader reader;
    ASSERT_TRUE(reader.Start(kSlot));
    // A socket hands a long datagram over whole; a Windows mailslot refuses it at the writer, or
    // (Wine) cuts it to the mailslot's size, which is still over the limit.
    const bool longSent = SendRaw(std::vector<unsigned char>(100 * 1024, 'A'));
#if !defined(_WIN32)
    EXPECT_TRUE(longSent);
#endif
    EXPECT_TRUE(SendRaw({'H', 0, 'i', 0, '!'}));
    ASSERT_TRUE(dtn::os::WriteMailslot(kSlot, u"Hello"));
    ASSERT_TRUE(dtntest::WaitFor([&] { return reader.Messages().size() == 1; }));
    reader.Stop();

    EXPECT_EQ(reader.Messages(), std::vector<std::string>{"Hello"});
    EXPECT_EQ(reader.Refused(), longSent ? 2u : 1u);
    const std::vector<std::string> trace = dtntest::TraceLines();
    if (longSent)
    {
#if defined(_WIN32)
        EXPECT_THAT(trace, Contains(MatchesRegex("\\[error\\] SlotReader: refused a datagram of "
                                                 "\\d+ bytes is over the limit of 65536")));
#else
        EXPECT_THAT(trace, Contains("[error] SlotReader: refused a datagram of 102400 bytes is "
                                    "over the limit of 65536"));
#endif
    }
    EXPECT_THAT(trace, Contains("[error] SlotReader: refused a datagram of 5 bytes is not whole "
                                "UTF-16 units"));
    // Only the real message reached the slot reading action.
    size_t dispatched = 0;
    for (const std::string& line : trace)
        dispatched += line.find("An unknown message has been received") != std::string::npos;
    EXPECT_EQ(dispatched, 1u);
    EXPECT_THAT(trace, Contains(HasSubstr("has been received Hello")));
}

// The tool's mailslot exists but nobody reads it: each answer fails after a short wait, and the
// reader goes on serving.
TEST_F(SlotReaderTest, AToolThatStopsReadingDoesNotStallTheReader)
{
    dtn::os::MailslotReader deafTool;
    ASSERT_TRUE(deafTool.Create(kAnswerSlot));
    dtnhost::SlotReader reader;
    ASSERT_TRUE(reader.Start(kSlot));

    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(dtn::os::WriteMailslot(kSlot, u"DumpCurrentModelBefore")) << i;
    ASSERT_TRUE(dtntest::WaitFor([&] { return CountStarting(kSendExit) == 25; }, 30));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    reader.Stop();

    EXPECT_LT(elapsed, std::chrono::seconds(5));
    EXPECT_EQ(reader.Messages().size(), 25u);
    EXPECT_EQ(reader.Dropped(), 0u);
#if !defined(_WIN32)
    // The answers that found no room failed, and say so. A Windows mailslot has no bound: every
    // answer is queued for the tool. Their result is the Windows code of a wait that timed out,
    // never an errno value dressed as one.
    EXPECT_GT(CountStarting(std::string(kSendExit) + "0x800705B4"), 0u);
    EXPECT_EQ(CountStarting(std::string(kSendExit) + "0x8007000B"), 0u);
#endif
}

// A flood while a message is being served: what fits the queue is served in arrival order, the
// rest is dropped and counted, and a message after the flood is served again.
TEST_F(SlotReaderTest, AFloodIsServedInOrderUpToTheQueuesBoundAndTheRestIsCounted)
{
#if defined(_WIN32)
    GTEST_SKIP() << "a Windows mailslot never fills: no answer waits, the server is never busy";
#endif
    // Each dump answer waits for room in a tool that does not read: the server is busy.
    dtn::os::MailslotReader deafTool;
    ASSERT_TRUE(deafTool.Create(kAnswerSlot));
    dtnhost::SlotReader reader;
    ASSERT_TRUE(reader.Start(kSlot));

    const size_t flood = 4 * dtnhost::SlotReader::kQueueLimit;
    for (size_t i = 0; i < 20; ++i)
        ASSERT_TRUE(dtn::os::WriteMailslot(kSlot, u"DumpCurrentModelBefore"));
    for (size_t i = 0; i < flood; ++i)
    {
        const std::string text = "m" + std::to_string(i);
        ASSERT_TRUE(dtn::os::WriteMailslot(kSlot, std::u16string(text.begin(), text.end())));
    }
    ASSERT_TRUE(dtntest::WaitFor(
        [&] { return reader.Messages().size() + reader.Dropped() == 20 + flood; }, 30));
    ASSERT_TRUE(dtn::os::WriteMailslot(kSlot, u"after the flood"));
    ASSERT_TRUE(dtntest::WaitFor(
        [&] { return reader.Messages().size() + reader.Dropped() == 21 + flood; }));
    reader.Stop();

    const std::vector<std::string> served = reader.Messages();
    EXPECT_GT(reader.Dropped(), 0u);
    EXPECT_LE(served.size(), 21 + dtnhost::SlotReader::kQueueLimit);
    EXPECT_EQ(served.back(), "after the flood");
    // Arrival order: the numbered ones ascend.
    int last = -1;
    for (const std::string& message : served)
        if (message[0] == 'm')
        {
            const int number = std::stoi(message.substr(1));
            EXPECT_GT(number, last);
            last = number;
        }
    EXPECT_THAT(dtntest::TraceLines(),
                Contains("[warning] SlotReader: the queue is full, messages are dropped"));
    EXPECT_THAT(dtntest::TraceLines(),
                Contains("[warning] SlotReader: " + std::to_string(reader.Dropped()) +
                         " messages were dropped because the queue was full"));
}

#if !defined(_WIN32)
// The tool speaks while strays of every kind flood the client's mailslot (unknown messages,
// pop-ups, dump requests, datagrams that are no message): every message of the tool's process
// is served, in its order, as the tool's; every stray is counted, none is taken for the tool's.
// DTN_STRAY_FLOOD sets the strays of each kind (default 10,000).
TEST_F(SlotReaderTest, AFloodOfStraysNeverTakesThePlaceOfTheToolsMessages)
{
    const char* setting = std::getenv("DTN_STRAY_FLOOD");
    const int flood = setting != nullptr && std::atoi(setting) > 0 ? std::atoi(setting) : 10000;
    dtnhost::SlotReader reader;
    ASSERT_TRUE(reader.Start(kSlot));
    const std::vector<std::string> toolSays = {
        "DumpCurrentModelBefore",      "MaxPeriodReached",      "ToolSaysHello",
        "RemainingSpaceTooLowWarning", "DumpCurrentModelAfter", "ToolSaysBye"};
    std::string script = "sleep 50";
    for (const std::string& message : toolSays)
        script += ";" + message + ";sleep 20";
    setenv("DIAGNOSTRON_SCRIPT", script.c_str(), 1);
    setenv("DIAGNOSTRON_CLIENT_MAILSLOT", kSlot, 1);
    setenv("DIAGNOSTRON_REPORT_FILE", (temp.Path() + "/tool-report.txt").c_str(), 1);
    const int tool =
        dtn::os::StartProgram(std::string(DTN_BIN_DIR) + "/Diagnostron.exe", {"Diagnostron.exe"});
    ASSERT_GT(tool, 0);
    dtnhost::SlotReader::ToolStarted(tool);

    // The strays, round the kinds, until each kind has its count and the tool has ended.
    const std::u16string kinds[] = {u"Stray unknown", u"MaxPeriodReached",
                                    u"DumpCurrentModelBefore"};
    std::size_t strays = 0;
    for (int i = 0; i < flood || dtn::os::ProcessIsRunning(tool); ++i)
    {
        for (const std::u16string& kind : kinds)
            strays += dtn::os::WriteMailslot(kSlot, kind) ? 1 : 0;
        strays += SendRaw({'x', 0, 'y'}) ? 1 : 0; // an odd number of bytes
        ASSERT_LT(i, 100 * flood) << "the tool did not end";
    }
    ASSERT_TRUE(dtntest::WaitFor([&] { return reader.Strays() == strays; }, 60))
        << reader.Strays() << " of " << strays;
    ASSERT_TRUE(dtntest::WaitFor(
        [&]
        {
            std::size_t fromTool = 0;
            for (const dtnhost::ServedMessage& message : reader.Served())
                fromTool += message.fromTool ? 1 : 0;
            return fromTool == toolSays.size();
        },
        60));
    reader.Stop();

    std::vector<std::string> fromTool;
    for (const dtnhost::ServedMessage& message : reader.Served())
        if (message.fromTool)
        {
            fromTool.push_back(message.text);
            EXPECT_EQ(message.sender, tool);
        }
        else
            EXPECT_NE(message.sender, tool);
    EXPECT_EQ(fromTool, toolSays);
    EXPECT_EQ(reader.DroppedFromTool(), 0u);
    EXPECT_EQ(reader.Strays(), strays);
    EXPECT_GE(strays, 4u * static_cast<std::size_t>(flood));
    // The strays did flood: more came than the queue holds.
    EXPECT_GT(reader.Dropped(), 0u);
    EXPECT_THAT(dtntest::TraceLines(),
                Contains(HasSubstr("SlotReader: " + std::to_string(strays) +
                                   " datagrams came from processes other than the tool's")));
    dtnhost::SlotReader::ToolStarted(0);
}
#endif

// A mailslot that cannot be created says why, from its error: the folder's own condition or
// another client reading it, never one text for every case.
TEST_F(SlotReaderTest, AFailedStartSaysWhy)
{
    dtnhost::SlotReader first;
    ASSERT_TRUE(first.Start(kSlot));
    dtnhost::SlotReader second;
    EXPECT_FALSE(second.Start(kSlot));
    EXPECT_THAT(second.Failure(), HasSubstr("another client reads it"));
    first.Stop();
#if !defined(_WIN32)
    // A folder that cannot be made on a read-only file system.
    unsetenv(dtn::os::kMailslotFolderVariable);
    setenv("XDG_RUNTIME_DIR", (temp.Path() + "/other").c_str(), 1);
    std::filesystem::create_directories(temp.Path() + "/other");
    ASSERT_TRUE(dtn::os::FailSystemCall("mkdirat", EROFS));
    dtnhost::SlotReader third;
    const bool started = third.Start(kSlot);
    dtn::os::ClearSystemCallFailures();
    EXPECT_FALSE(started);
    EXPECT_THAT(third.Failure(), HasSubstr("the file system is read-only"));
#endif
}

} // namespace

// The demo host's slot reader, with real mailslots: what it refuses, the order it serves in, the
// bound of its queue, and that an answer nobody reads does not hold it up.
#include "SlotReader.h"

#include "OSMailslots.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <chrono>
#include <string>
#include <vector>
#if defined(_WIN32)
#include <windows.h>
#else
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
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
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
    ASSERT_EQ(dtn::os::WriteMailslot(kSlot, u"Hello"), 0);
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
        ASSERT_EQ(dtn::os::WriteMailslot(kSlot, u"DumpCurrentModelBefore"), 0) << i;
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
        ASSERT_EQ(dtn::os::WriteMailslot(kSlot, u"DumpCurrentModelBefore"), 0);
    for (size_t i = 0; i < flood; ++i)
    {
        const std::string text = "m" + std::to_string(i);
        ASSERT_EQ(dtn::os::WriteMailslot(kSlot, std::u16string(text.begin(), text.end())), 0);
    }
    ASSERT_TRUE(dtntest::WaitFor(
        [&] { return reader.Messages().size() + reader.Dropped() == 20 + flood; }, 30));
    ASSERT_EQ(dtn::os::WriteMailslot(kSlot, u"after the flood"), 0);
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

} // namespace

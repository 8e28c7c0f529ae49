// Mailslots of the stand-in platform, checked with real sockets in a temporary folder.
#include "OSFiles.h"
#include "OSMailslots.h"
#include "OSProcesses.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace dtn::os;

namespace
{

using dtntest::EnvironmentGuard;

const std::string kWindowsPrefix = "\\\\.\\mailslot\\";

// The system's codes for a message too long and a name that is no mailslot's.
#if defined(_WIN32)
constexpr int kTooLong = 87;      // ERROR_INVALID_PARAMETER
constexpr int kInvalidName = 123; // ERROR_INVALID_NAME
#else
constexpr int kTooLong = EMSGSIZE;
constexpr int kInvalidName = EINVAL;
#endif
// No reader: ENOENT, and ERROR_FILE_NOT_FOUND on Windows, are both 2.
constexpr int kNoReader = 2;

#if !defined(_WIN32)
sockaddr_un AddressOf(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

// A datagram socket bound to the path, as another reader would hold it.
int BindRaw(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = AddressOf(path);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}
#endif

// The sockets live below a temporary folder of the test (as the system temp), never in the
// user's real runtime folder.
class MailslotsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#if defined(_WIN32)
        _root = _folder.Path();
        ASSERT_FALSE(_root.empty());
#else
        // A short folder: the raw sockets of the tests bind to paths below it, which must fit a
        // socket address.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dtn-ms-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        _root = pattern;
#endif
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", _root.c_str(), 1);
        // Windows' mailslot names are global to the machine: the process id keeps them apart.
        _name = "t" + std::to_string(CurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    void TearDown() override
    {
#if !defined(_WIN32)
        std::error_code error;
        fs::remove_all(_root, error);
#endif
    }

#if !defined(_WIN32)
    std::string UserFolder() const
    {
        return _root + "/dtn-mailslots-" + std::to_string(::getuid());
    }
#endif

#if defined(_WIN32)
    dtntest::TempFolder _folder;
#endif
    EnvironmentGuard _tmpdir{"TMPDIR"};
    EnvironmentGuard _runtime{"XDG_RUNTIME_DIR"};
    std::string _root;
    std::string _name;
};

TEST_F(MailslotsTest, WritingWithoutAReaderFails)
{
    EXPECT_EQ(WriteMailslot(_name, u"nobody listens"), kNoReader);
}

// A failed write says why in words, and its result stands for the Windows code of the same
// condition on both systems (what the host's write hands up as its HRESULT).
TEST_F(MailslotsTest, AFailedWriteSaysWhyAndMapsToTheWindowsCode)
{
    MailslotReader reader;
    const struct
    {
        const char* what;
        std::string name;
        std::u16string message;
        unsigned windowsCode;
        const char* words; // in LastFailure(), after the mailslot's name
    } cases[] = {
        {"nobody reads it", _name, u"x", 2, ": nobody reads it"},
        {"too long", _name + "-read", std::u16string(32 * 1024 + 1, u'x'), 87, ": "},
        {"no mailslot name", "a/b", u"x", 123, ": "},
    };
    ASSERT_TRUE(reader.Create(_name + "-read"));
    for (const auto& c : cases)
    {
        ClearLastFailure();
        const int result = WriteMailslot(c.name, c.message);
        EXPECT_NE(result, 0) << c.what;
        EXPECT_EQ(MailslotWindowsError(result), c.windowsCode) << c.what;
        const std::string failure = LastFailure();
        EXPECT_EQ(failure.rfind("cannot write to the mailslot ", 0), 0u) << failure;
        EXPECT_NE(failure.find(c.words), std::string::npos) << failure;
        // Words, not a bare number: the text after the last ": " begins with a letter.
        const std::string reason =
            failure.substr(std::min(failure.rfind(": ") + 2, failure.size()));
        EXPECT_TRUE(!reason.empty() && std::isalpha(static_cast<unsigned char>(reason[0])) &&
                    reason.rfind("Windows error", 0) != 0)
            << failure;
    }
    EXPECT_EQ(MailslotWindowsError(0), 0u);
}

TEST_F(MailslotsTest, AReaderReceivesEveryMessageExactlyAndInOrder)
{
    MailslotReader reader;
    ASSERT_TRUE(reader.Create(_name));
    std::vector<std::u16string> messages = {
        u"plain",
        u"Gr\u00fc\u00dfe \u2013 \u65e5\u672c \u20ac \U0001F600",
        u"",
        std::u16string(u"nul\0inside", 10),
        std::u16string(32 * 1024, u'\u00df'), // the largest message
    };
    // Wine queues no message for a write of no bytes (the write succeeds).
#if defined(_WIN32)
    messages.erase(std::find(messages.begin(), messages.end(), std::u16string()));
#endif
    for (const std::u16string& message : messages)
        ASSERT_EQ(WriteMailslot(_name, message), 0);
    // Larger ones would arrive cut short: they are refused.
    EXPECT_EQ(WriteMailslot(_name, std::u16string(32 * 1024 + 1, u'x')), kTooLong);
    for (const std::u16string& message : messages)
    {
        std::u16string received = u"stale";
        ASSERT_TRUE(reader.Receive(received, 10000));
        EXPECT_TRUE(received == message) << "message of " << message.size() << " code units";
    }
}

#if !defined(_WIN32)
// The socket's bytes, its path's length and a socket that fills: POSIX only.
TEST_F(MailslotsTest, MessagesAreUtf16LittleEndianBytes)
{
    const std::string path = MailslotSocketPath(_name);
    ASSERT_FALSE(path.empty());

    // Written: exactly the code units, low byte first, no terminator.
    const int raw = BindRaw(path);
    ASSERT_GE(raw, 0);
    ASSERT_EQ(WriteMailslot(_name, u"A\u20ac\U0001F600"), 0);
    unsigned char bytes[64];
    const ssize_t got = ::recv(raw, bytes, sizeof bytes, 0);
    ::close(raw);
    ::unlink(path.c_str());
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + std::max<ssize_t>(got, 0)),
              (std::vector<unsigned char>{0x41, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}));
}

// Datagrams that are no message: refused with their reason, never handed on, and the reader
// goes on with the next one.
TEST_F(MailslotsTest, ADatagramThatIsNoMessageIsRefusedNotCut)
{
    MailslotReader reader;
    ASSERT_TRUE(reader.Create(_name));
    const std::string path = MailslotSocketPath(_name);
    const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sender, 0);
    int room = 1 << 20;
    ::setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    const sockaddr_un address = AddressOf(path);
    struct Case
    {
        const char* label;
        std::vector<unsigned char> bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"odd", {0x41, 0x00, 0xAC, 0x20, 0x7F}, "a datagram of 5 bytes is not whole UTF-16 units"},
        {"100 KB", std::vector<unsigned char>(100 * 1024, 0x41),
         "a datagram of 102400 bytes is over the limit of 65536"},
        {"one byte over", std::vector<unsigned char>(64 * 1024 + 2, 0x41),
         "a datagram of 65538 bytes is over the limit of 65536"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(::sendto(sender, c.bytes.data(), c.bytes.size(), 0,
                           reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  static_cast<ssize_t>(c.bytes.size()));
        ASSERT_EQ(WriteMailslot(_name, u"next"), 0);
        std::u16string received = u"stale";
        std::string refusal;
        EXPECT_FALSE(reader.Receive(received, 10000, &refusal));
        EXPECT_EQ(refusal, c.reason);
        ASSERT_TRUE(reader.Receive(received, 10000, &refusal));
        EXPECT_TRUE(received == u"next");
        EXPECT_EQ(refusal, "");
    }
    // Without a place for the reason, a refused datagram is skipped.
    const unsigned char odd[] = {0x41};
    ::sendto(sender, odd, sizeof odd, 0, reinterpret_cast<const sockaddr*>(&address),
             sizeof address);
    ASSERT_EQ(WriteMailslot(_name, u"after"), 0);
    std::u16string received;
    ASSERT_TRUE(reader.Receive(received, 10000));
    EXPECT_TRUE(received == u"after");
    ::close(sender);
}

// However long the system temp's path, the sockets are reached (through the open folder).
TEST_F(MailslotsTest, ALongTempFolderStillCarriesMessages)
{
    std::string deep = _root + "/";
    while (deep.size() < 120)
        deep += "long-temp-folder-";
    deep.resize(120);
    ASSERT_TRUE(fs::create_directories(deep));
    ::setenv("TMPDIR", deep.c_str(), 1);

    const std::string path = MailslotSocketPath(_name);
    ASSERT_GT(path.size(), sizeof(sockaddr_un::sun_path));
    EXPECT_EQ(path, deep + "/dtn-mailslots-" + std::to_string(::getuid()) + "/" + _name + ".slot");
    {
        MailslotReader reader;
        ASSERT_TRUE(reader.Create(_name));
        EXPECT_TRUE(fs::exists(path));
        MailslotReader second;
        EXPECT_FALSE(second.Create(_name)) << "the live reader owns it";
        ASSERT_EQ(WriteMailslot(_name, u"through a long path"), 0);
        std::u16string received;
        ASSERT_TRUE(reader.Receive(received, 10000));
        EXPECT_TRUE(received == u"through a long path");
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(WriteMailslot(_name, u"x"), ENOENT);

    // The folder is checked there too.
    ASSERT_EQ(::chmod((deep + "/dtn-mailslots-" + std::to_string(::getuid())).c_str(), 0755), 0);
    EXPECT_EQ(MailslotSocketPath(_name), "");
}

// A reader that stops reading makes a write fail after a short wait, not hang.
TEST_F(MailslotsTest, AWriteToAReaderThatStoppedReadingFailsSoon)
{
    MailslotReader reader;
    ASSERT_TRUE(reader.Create(_name));
    int result = 0;
    int written = 0;
    while (written < 10000 && (result = WriteMailslot(_name, u"DumpCurrentModelDone")) == 0)
        ++written;
    EXPECT_EQ(result, EAGAIN);
    EXPECT_GT(written, 0);
    std::u16string received;
    ASSERT_TRUE(reader.Receive(received, 10000));
    EXPECT_TRUE(received == u"DumpCurrentModelDone");
}

#endif

// Writers in several threads at once: none refuses another (Windows: the slot is opened shared
// for writing), and each writer's messages arrive whole and in its order.
TEST_F(MailslotsTest, ConcurrentWritersAllDeliverInTheirOrder)
{
    constexpr int kWriters = 12;
    constexpr int kEach = 300;
    MailslotReader reader;
    ASSERT_TRUE(reader.Create(_name));
    std::atomic<bool> go{false};
    std::vector<int> failures(kWriters, 0);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back(
            [&, w]
            {
                while (!go)
                    std::this_thread::yield();
                for (int n = 0; n < kEach; ++n)
                {
                    const std::string text = std::to_string(w) + " " + std::to_string(n);
                    const std::u16string message(text.begin(), text.end());
                    int result = WriteMailslot(_name, message);
#if !defined(_WIN32)
                    // A full socket queue is POSIX's own bound, not a refusal between writers.
                    for (int retry = 0; result == EAGAIN && retry < 100; ++retry)
                        result = WriteMailslot(_name, message);
#endif
                    failures[w] += result != 0;
                }
            });
    go = true;
    std::vector<int> next(kWriters, 0);
    int received = 0;
    int outOfOrder = 0;
    std::u16string message;
    while (received < kWriters * kEach && reader.Receive(message, 10000))
    {
        const std::string text(message.begin(), message.end());
        const size_t blank = text.find(' ');
        const int w = std::stoi(text.substr(0, blank));
        const int n = std::stoi(text.substr(blank + 1));
        outOfOrder += n != next[w];
        next[w] = n + 1;
        ++received;
    }
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(received, kWriters * kEach);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(std::accumulate(failures.begin(), failures.end(), 0), 0);
}

TEST_F(MailslotsTest, TheWindowsFormAndTheBareNameAreTheSameMailslot)
{
    const std::string path = MailslotSocketPath(_name);
#if defined(_WIN32)
    EXPECT_EQ(path, kWindowsPrefix + _name);
#else
    EXPECT_EQ(path, UserFolder() + "/" + _name + ".slot");
#endif
    EXPECT_EQ(MailslotSocketPath(kWindowsPrefix + _name), path);
    EXPECT_EQ(MailslotSocketPath("\\\\.\\MailSlot\\" + _name), path);

    MailslotReader reader;
    ASSERT_TRUE(reader.Create(kWindowsPrefix + _name));
    ASSERT_EQ(WriteMailslot(_name, u"bare"), 0);
    std::u16string received;
    ASSERT_TRUE(reader.Receive(received, 10000));
    EXPECT_TRUE(received == u"bare");
}

TEST_F(MailslotsTest, NamesThatCannotBeASocketFileAreRejected)
{
    for (const std::string& name : {
             std::string(), kWindowsPrefix, std::string("a/b"), std::string("a\\b"),
                 std::string("a\0b", 3),
                 kWindowsPrefix + "x/../y"
#if !defined(_WIN32)
                 // Too long for a socket address.
                 ,
                 std::string(200, 'n')
#endif
         })
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(MailslotSocketPath(name), "");
        EXPECT_EQ(WriteMailslot(name, u"x"), kInvalidName);
        MailslotReader reader;
        EXPECT_FALSE(reader.Create(name));
    }
}

#if !defined(_WIN32)
// The socket folder and the runtime folder: POSIX only; Windows' owner-only mailslot is tested
// in win32/.
TEST_F(MailslotsTest, TheFolderIsMadeForTheUserAlone)
{
    // Even a umask that takes bits from the owner does not change the folder's mode.
    const mode_t umask = ::umask(0222);
    const std::string path = MailslotSocketPath(_name);
    ::umask(umask);
    ASSERT_EQ(path, UserFolder() + "/" + _name + ".slot");
    struct stat info;
    ASSERT_EQ(::lstat(UserFolder().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
}

TEST_F(MailslotsTest, AnUnsafeFolderIsNeverUsed)
{
    ASSERT_EQ(::mkdir(UserFolder().c_str(), 0700), 0);
    ASSERT_EQ(::chmod(UserFolder().c_str(), 0755), 0);
    EXPECT_EQ(MailslotSocketPath(_name), "") << "a folder others can enter";
    MailslotReader reader;
    EXPECT_FALSE(reader.Create(_name));

    // A symbolic link, even to a private folder.
    ASSERT_EQ(::rmdir(UserFolder().c_str()), 0);
    const std::string elsewhere = _root + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), UserFolder().c_str()), 0);
    EXPECT_EQ(MailslotSocketPath(_name), "") << "a symbolic link";
    EXPECT_EQ(WriteMailslot(_name, u"x"), EINVAL);
}

TEST_F(MailslotsTest, TheRuntimeFolderIsUsedWhenItIsTheUsersAndAbsolute)
{
    const std::string runtime = _root + "/run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(MailslotSocketPath(_name), runtime + "/dtn-mailslots/" + _name + ".slot");

    ::setenv("XDG_RUNTIME_DIR", "relative/run", 1);
    EXPECT_EQ(MailslotSocketPath(_name), UserFolder() + "/" + _name + ".slot");
}

#endif

TEST_F(MailslotsTest, ReceiveTimesOutWithoutAMessage)
{
    std::u16string received;
    MailslotReader unopened;
    EXPECT_FALSE(unopened.Receive(received, 10));
    MailslotReader reader;
    ASSERT_TRUE(reader.Create(_name));
    EXPECT_FALSE(reader.Receive(received, 100));
}

TEST_F(MailslotsTest, OneLiveReaderOwnsTheMailslot)
{
    const std::string path = MailslotSocketPath(_name);
    ASSERT_FALSE(path.empty());
    {
        MailslotReader first;
        ASSERT_TRUE(first.Create(_name));
        MailslotReader second;
        EXPECT_FALSE(second.Create(kWindowsPrefix + _name));
        // The failed attempt took nothing from the first reader.
        ASSERT_EQ(WriteMailslot(_name, u"to the first"), 0);
        std::u16string received;
        ASSERT_TRUE(first.Receive(received, 10000));
        EXPECT_TRUE(received == u"to the first");

        first.Close();
#if !defined(_WIN32)
        EXPECT_FALSE(fs::exists(path));
#endif
        EXPECT_EQ(WriteMailslot(_name, u"x"), kNoReader);
        EXPECT_TRUE(second.Create(_name)) << "free again once the first reader closed";
    }
#if !defined(_WIN32)
    EXPECT_FALSE(fs::exists(path)) << "the destructor removes the socket file";
#endif
}

#if !defined(_WIN32)
TEST_F(MailslotsTest, AStaleSocketFileDoesNotBlockANewReader)
{
    const std::string path = MailslotSocketPath(_name);
    // A reader that ended without removing its socket file.
    const int gone = BindRaw(path);
    ASSERT_GE(gone, 0);
    ::close(gone);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(WriteMailslot(_name, u"x"), ECONNREFUSED);

    MailslotReader reader;
    ASSERT_TRUE(reader.Create(_name));
    ASSERT_EQ(WriteMailslot(_name, u"after the takeover"), 0);
    std::u16string received;
    ASSERT_TRUE(reader.Receive(received, 10000));
    EXPECT_TRUE(received == u"after the takeover");
}

// Sessions that start together over a stale socket file: exactly one of them owns the mailslot,
// every round. DTN_MAILSLOT_ROUNDS sets the number of rounds (default 500).
TEST_F(MailslotsTest, SessionsStartedTogetherOverAStaleSocketHaveOneOwner)
{
    constexpr int kSessions = 8;
    const char* setting = std::getenv("DTN_MAILSLOT_ROUNDS");
    const int rounds = setting != nullptr && std::atoi(setting) > 0 ? std::atoi(setting) : 500;
    const std::string path = MailslotSocketPath(_name);
    ASSERT_FALSE(path.empty());
    std::vector<int> owners(rounds, 0);
    for (int round = 0; round < rounds; ++round)
    {
        const int gone = BindRaw(path);
        ASSERT_GE(gone, 0) << "round " << round;
        ::close(gone);
        std::vector<MailslotReader> readers(kSessions);
        std::vector<char> created(kSessions, 0);
        std::atomic<int> ready{0};
        std::vector<std::thread> sessions;
        for (int i = 0; i < kSessions; ++i)
            sessions.emplace_back(
                [&, i]
                {
                    ++ready;
                    while (ready < kSessions)
                        std::this_thread::yield();
                    created[i] = readers[i].Create(_name);
                });
        for (std::thread& session : sessions)
            session.join();
        owners[round] = static_cast<int>(std::count(created.begin(), created.end(), 1));
        // The owner receives what is written.
        if (owners[round] == 1)
        {
            ASSERT_EQ(WriteMailslot(_name, u"to the owner"), 0) << "round " << round;
            const auto owner = std::find(created.begin(), created.end(), 1) - created.begin();
            std::u16string received;
            ASSERT_TRUE(readers[owner].Receive(received, 10000)) << "round " << round;
        }
        for (MailslotReader& reader : readers)
            reader.Close();
    }
    EXPECT_EQ(std::count(owners.begin(), owners.end(), 1), rounds)
        << "rounds with no owner: " << std::count(owners.begin(), owners.end(), 0)
        << ", with several: "
        << rounds - std::count(owners.begin(), owners.end(), 1) -
               std::count(owners.begin(), owners.end(), 0);
}

#endif

} // namespace

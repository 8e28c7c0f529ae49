// Mailslots of the stand-in platform, checked with real sockets in a temporary folder.
#include "OSEnvironment.h"
#include "OSFiles.h"
#include "OSMailslots.h"
#include "OSProcesses.h"
#include "OSSystemCalls.h"

#include "TestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#if defined(_WIN32)
#include "win32/ToolStandInTest.h"
#else
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace dtn::os;

namespace
{

using dtntest::EnvironmentGuard;

const std::string kWindowsPrefix = "\\\\.\\mailslot\\";

// The condition a write of the message records: None when it was written.
Condition WriteFailure(const std::string& name, const std::u16string& message)
{
    ClearLastFailure();
    return WriteMailslot(name, message) ? Condition::None : LastCondition();
}

#if !defined(_WIN32)
// A socket address for a socket file at any path, however long: the file named through an open
// descriptor of its folder (/proc/self/fd/N/NAME), held while the address is in use, as another
// process would reach it.
class RawAddress
{
public:
    explicit RawAddress(const std::string& path)
    {
        const size_t slash = path.find_last_of('/');
        _folder = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const std::string through = "/proc/self/fd/" + std::to_string(_folder) + path.substr(slash);
        address.sun_family = AF_UNIX;
        through.copy(address.sun_path, sizeof address.sun_path - 1);
    }
    ~RawAddress()
    {
        if (_folder >= 0)
            ::close(_folder);
    }
    RawAddress(const RawAddress&) = delete;
    RawAddress& operator=(const RawAddress&) = delete;

    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&address); }

    sockaddr_un address{};

private:
    int _folder = -1;
};

// A datagram socket bound to the path, as another reader would hold it.
int BindRaw(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const RawAddress address(path);
    if (fd >= 0 && ::bind(fd, address.Get(), sizeof address.address) != 0)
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
        _base = _root;
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv(kMailslotFolderVariable);
        setenv("TMPDIR", _root.c_str(), 1);
        // Windows' mailslot names are global to the machine: the process id keeps them apart.
        _name = "t" + std::to_string(CurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    void TearDown() override
    {
#if !defined(_WIN32)
        std::error_code error;
        fs::remove_all(_base, error);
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
    EnvironmentGuard _handed{kMailslotFolderVariable};
    EnvironmentGuard _home{"HOME"};
    std::string _root;
    std::string _base; // the test's folder, removed at its end
    std::string _name;
};

TEST_F(MailslotsTest, WritingWithoutAReaderFails)
{
    EXPECT_EQ(WriteFailure(_name, u"nobody listens"), Condition::NoReader) << LastFailure();
}

// A failed write names its condition, the same on both systems, in the condition's words.
TEST_F(MailslotsTest, AFailedWriteNamesItsCondition)
{
    MailslotReader reader;
    const struct
    {
        const char* what;
        std::string name;
        std::u16string message;
        Condition condition;
    } cases[] = {
        {"nobody reads it", _name, u"x", Condition::NoReader},
        {"too long", _name + "-read", std::u16string(32 * 1024 + 1, u'x'), Condition::TooLarge},
        {"no mailslot name", "a/b", u"x", Condition::BadName},
    };
    ASSERT_TRUE(reader.Create(_name + "-read"));
    for (const auto& c : cases)
    {
        EXPECT_EQ(WriteFailure(c.name, c.message), c.condition) << c.what;
        const std::string failure = LastFailure();
        EXPECT_EQ(failure.rfind("cannot write to the mailslot ", 0), 0u) << failure;
        EXPECT_EQ(LastReason().rfind(ConditionWords(c.condition), 0), 0u) << failure;
    }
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
        ASSERT_TRUE(WriteMailslot(_name, message));
    // Larger ones would arrive cut short: they are refused.
    EXPECT_EQ(WriteFailure(_name, std::u16string(32 * 1024 + 1, u'x')), Condition::TooLarge);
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
    ASSERT_TRUE(WriteMailslot(_name, u"A\u20ac\U0001F600"));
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
    const RawAddress address(path);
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
        ASSERT_EQ(::sendto(sender, c.bytes.data(), c.bytes.size(), 0, address.Get(),
                           sizeof address.address),
                  static_cast<ssize_t>(c.bytes.size()));
        ASSERT_TRUE(WriteMailslot(_name, u"next"));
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
    ::sendto(sender, odd, sizeof odd, 0, address.Get(), sizeof address.address);
    ASSERT_TRUE(WriteMailslot(_name, u"after"));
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
        ASSERT_TRUE(WriteMailslot(_name, u"through a long path"));
        std::u16string received;
        ASSERT_TRUE(reader.Receive(received, 10000));
        EXPECT_TRUE(received == u"through a long path");
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(WriteFailure(_name, u"x"), Condition::NoReader);

    // The folder is checked there too, whenever it is decided (a later change of the mode on
    // disk leaves the decision made; a new environment decides again).
    ASSERT_EQ(::chmod((deep + "/dtn-mailslots-" + std::to_string(::getuid())).c_str(), 0755), 0);
    EXPECT_EQ(MailslotSocketPath(_name), path);
    ::setenv("TMPDIR", _root.c_str(), 1);
    EXPECT_NE(MailslotSocketPath(_name), "");
    ::setenv("TMPDIR", deep.c_str(), 1);
    EXPECT_EQ(MailslotSocketPath(_name), "");
    EXPECT_EQ(LastCondition(), Condition::OpenToOthers) << LastFailure();
}

// A reader that stops reading makes a write fail after a short wait, not hang.
TEST_F(MailslotsTest, AWriteToAReaderThatStoppedReadingFailsSoon)
{
    MailslotReader reader;
    ASSERT_TRUE(reader.Create(_name));
    Condition result = Condition::None;
    int written = 0;
    while (written < 10000 &&
           (result = WriteFailure(_name, u"DumpCurrentModelDone")) == Condition::None)
        ++written;
    EXPECT_EQ(result, Condition::QueueFull) << LastFailure();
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
                    Condition result = WriteFailure(_name, message);
#if !defined(_WIN32)
                    // A full socket queue is POSIX's own bound, not a refusal between writers.
                    for (int retry = 0; result == Condition::QueueFull && retry < 100; ++retry)
                        result = WriteFailure(_name, message);
#endif
                    failures[w] += result != Condition::None;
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
    ASSERT_TRUE(WriteMailslot(_name, u"bare"));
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
        // A name too long for a socket address is a mailslot's name all the same.
        EXPECT_EQ(WriteFailure(name, u"x"),
                  name.size() == 200 ? Condition::TooLong : Condition::BadName)
            << LastFailure();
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
    EXPECT_EQ(WriteFailure(_name, u"x"), Condition::IsLink) << LastFailure();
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

// Files and mailslots follow one temp-folder rule: a relative TMPDIR, one written with "\" or
// with trailing slashes names the same folder for both.
TEST_F(MailslotsTest, MailslotsLieInTheTempFolderTheFilesUse)
{
    char* current = ::getcwd(nullptr, 0);
    ASSERT_NE(current, nullptr);
    const std::string earlier = current;
    std::free(current);
    ASSERT_EQ(::chdir(_root.c_str()), 0);
    // A relative text is resolved once per process: a name of this test's own.
    const std::string relative = "relative-" + _name;
    ASSERT_EQ(::mkdir((_root + "/" + relative).c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((_root + "/back").c_str(), 0700), 0);
    const std::string uid = std::to_string(::getuid());
    const struct
    {
        std::string tmpdir;
        std::string folder; // the temp folder both use
    } cases[] = {
        {relative, _root + "/" + relative},
        {_root + "\\back", _root + "/back"},
        {_root + "/back//", _root + "/back"},
        {"", "/tmp"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("TMPDIR=" + c.tmpdir);
        ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
        EXPECT_EQ(SystemTempFolder(), c.folder);
        if (c.tmpdir.empty())
            continue; // the real /tmp: not written here
        EXPECT_EQ(MailslotSocketPath(_name),
                  c.folder + "/dtn-mailslots-" + uid + "/" + _name + ".slot");
    }
    ASSERT_EQ(::chdir(earlier.c_str()), 0);
}

// The folder a starting session hands on is used exactly, checked private, and never replaced
// by another: a program started with it reaches the session's mailslots wherever its own rule
// would lead.
TEST_F(MailslotsTest, AHandedFolderIsUsedExactly)
{
    MailslotReader session;
    ASSERT_TRUE(session.Create(_name));
    ASSERT_TRUE(HandOnMailslotFolder());
    std::string handed;
    ASSERT_TRUE(GetVariable(kMailslotFolderVariable, handed));
    EXPECT_EQ(handed, UserFolder());

    // Another rule would lead elsewhere now: the handed folder still wins.
    const std::string runtime = _root + "/run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(MailslotSocketPath(_name), UserFolder() + "/" + _name + ".slot");
    ASSERT_TRUE(WriteMailslot(_name, u"handed"));
    std::u16string received;
    ASSERT_TRUE(session.Receive(received, 10000));
    EXPECT_TRUE(received == u"handed");

    // A handed folder that is not private is refused, never stepped round.
    const std::string open = _root + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    ::setenv(kMailslotFolderVariable, open.c_str(), 1);
    MailslotReader refused;
    EXPECT_FALSE(refused.Create(_name + "-open"));
    EXPECT_EQ(LastCondition(), Condition::OpenToOthers) << LastFailure();
    EXPECT_EQ(WriteFailure(_name, u"x"), Condition::OpenToOthers) << LastFailure();
    ::setenv(kMailslotFolderVariable, "relative/folder", 1);
    EXPECT_EQ(MailslotSocketPath(_name), "");
    EXPECT_EQ(LastCondition(), Condition::NotAbsolute) << LastFailure();
}

// Another local user (nobody) holds the default folder's name in a shared temp folder: squats it
// for good, takes it and lets it go again and again, or lets it go once the session decided.
// Every session still works: the session decides its folder once, a private one when the default
// is taken, and the tool it starts uses exactly that folder; no datagram reaches the other
// user's folder. Needs root, to act as nobody. DTN_RACE_ROUNDS sets the rounds of each case
// (default 200).
TEST_F(MailslotsTest, ASquattedTogglingOrReleasedDefaultFolderNeverFailsASession)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as the second user nobody";
    constexpr uid_t kNobody = 65534;
    const char* setting = std::getenv("DTN_RACE_ROUNDS");
    const int rounds = setting != nullptr && std::atoi(setting) > 0 ? std::atoi(setting) : 200;
    // nobody passes through the test's folder to the shared temp folders, sticky as /tmp is.
    ASSERT_EQ(::chmod(_root.c_str(), 0711), 0);
    const std::string home = _root + "/home";
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ::setenv("HOME", home.c_str(), 1);
    const EnvironmentGuard script{"DIAGNOSTRON_SCRIPT"};
    const EnvironmentGuard clientSetting{"DIAGNOSTRON_CLIENT_MAILSLOT"};
    const EnvironmentGuard reportSetting{"DIAGNOSTRON_REPORT_FILE"};
    const std::string client = "Client" + _name;
    const std::string toolSlot = "ZALCapturonParallelProcessMailSlot";
    enum class Attack
    {
        Squatted,
        Toggled,
        Released
    };
    const struct
    {
        const char* what;
        Attack attack;
    } cases[] = {{"squatted", Attack::Squatted},
                 {"toggled", Attack::Toggled},
                 {"released", Attack::Released}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        int failed = 0;
        size_t reachedNobody = 0;
        for (int round = 0; round < rounds; ++round)
        {
            const std::string shared = _root + "/" + c.what + std::to_string(round);
            ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
            const std::string name = shared + "/dtn-mailslots-0";
            // A new session: its own environment, nothing handed to it.
            ::unsetenv(kMailslotFolderVariable);
            ::setenv("TMPDIR", shared.c_str(), 1);
            std::vector<int> decoys;
            pid_t toggler = -1;
            if (c.attack == Attack::Toggled)
            {
                toggler = ::fork();
                ASSERT_GE(toggler, 0);
                if (toggler == 0)
                {
                    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) ||
                        ::setresuid(kNobody, kNobody, kNobody))
                        ::_exit(3);
                    for (;;)
                    {
                        ::mkdir(name.c_str(), 0777);
                        ::rmdir(name.c_str());
                    }
                }
            }
            else
            {
                // nobody's folder at the name, open to all, with sockets of its own where the
                // session's and the tool's would be.
                ASSERT_EQ(::mkdir(name.c_str(), 0777), 0);
                ASSERT_EQ(::chmod(name.c_str(), 0777), 0);
                ASSERT_EQ(::chown(name.c_str(), kNobody, kNobody), 0);
                for (const std::string& slot : {client, toolSlot})
                {
                    decoys.push_back(BindRaw(name + "/" + slot + ".slot"));
                    ASSERT_GE(decoys.back(), 0);
                }
            }
            {
                MailslotReader session;
                const bool created = session.Create(client);
                EXPECT_TRUE(created) << LastFailure();
                EXPECT_TRUE(HandOnMailslotFolder());
                if (c.attack == Attack::Released)
                {
                    // Let go once the session decided: the tool would find the name free.
                    for (const int decoy : decoys)
                    {
                        size_t got = 0;
                        char byte;
                        while (::recv(decoy, &byte, 1, MSG_DONTWAIT) >= 0)
                            ++got;
                        reachedNobody += got;
                        ::close(decoy);
                    }
                    decoys.clear();
                    fs::remove_all(name);
                }
                const std::string report = shared + "/report.txt";
                ::setenv("DIAGNOSTRON_SCRIPT", "MaxPeriodReached", 1);
                ::setenv("DIAGNOSTRON_CLIENT_MAILSLOT", client.c_str(), 1);
                ::setenv("DIAGNOSTRON_REPORT_FILE", report.c_str(), 1);
                const int tool = StartProgram(std::string(DTN_BIN_DIR) + "/Diagnostron.exe",
                                              {"Diagnostron.exe"});
                std::u16string received;
                const bool served = created && tool > 0 && session.Receive(received, 10000) &&
                                    received == u"MaxPeriodReached";
                const bool ended = dtntest::WaitFor([&] { return !ProcessIsRunning(tool); }, 30);
                const bool ok = dtntest::ReadFile(report).find("verdict ok") != std::string::npos;
                if (!served || !ended || !ok)
                {
                    ++failed;
                    ADD_FAILURE() << "round " << round << ": " << dtntest::ReadFile(report);
                }
            }
            if (toggler > 0)
            {
                ::kill(toggler, SIGKILL);
                ::waitpid(toggler, nullptr, 0);
            }
            for (const int decoy : decoys)
            {
                char byte;
                while (::recv(decoy, &byte, 1, MSG_DONTWAIT) >= 0)
                    ++reachedNobody;
                ::close(decoy);
            }
            if (failed > 3)
                break;
        }
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(reachedNobody, 0u);
    }
}

// A failed mailslot says why, from its error: the folder's own condition, or the mailslot taken.
TEST_F(MailslotsTest, AFailedMailslotSaysWhy)
{
    MailslotReader owner;
    const struct
    {
        const char* what;
        int mkdirError; // the folder cannot be made, with this errno; 0: it can
        std::function<void()> arrange;
        Condition condition;
        const char* words;
    } cases[] = {
        {"read-only file system", EROFS, [] {}, Condition::ReadOnly,
         "the file system is read-only"},
        {"full disk", ENOSPC, [] {}, Condition::NoSpace, "the disk is full"},
        {"not private", 0,
         [&]
         {
             ASSERT_EQ(::mkdir(UserFolder().c_str(), 0700), 0);
             ASSERT_EQ(::chmod(UserFolder().c_str(), 0755), 0);
         },
         Condition::OpenToOthers, "other users can enter it"},
        {"taken", 0,
         [&]
         {
             ::chmod(UserFolder().c_str(), 0700);
             ASSERT_TRUE(owner.Create(_name));
         },
         Condition::Busy, "another client reads it"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new temp folder each time: a new decision.
        const std::string folder = _root + "/" + std::to_string(&c - cases);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ::setenv("TMPDIR", folder.c_str(), 1);
        _root = folder;
        c.arrange();
        if (c.mkdirError != 0)
        {
            ASSERT_TRUE(FailSystemCall("mkdirat", c.mkdirError));
        }
        ClearLastFailure();
        MailslotReader reader;
        const bool created = reader.Create(_name);
        ClearSystemCallFailures();
        EXPECT_FALSE(created);
        EXPECT_EQ(LastCondition(), c.condition) << LastFailure();
        EXPECT_NE(LastFailure().find(c.words), std::string::npos) << LastFailure();
    }
}

// A reader whose process has ended while another process still holds its lock (a host killed
// outright, its other threads still ending) is waited for, a bounded time; a live owner is not.
TEST_F(MailslotsTest, TheLockOfAnEndingOwnerIsWaitedForALiveOneIsNot)
{
    const std::string path = MailslotSocketPath(_name);
    ASSERT_FALSE(path.empty());
    const std::string lockPath = path.substr(0, path.size() - 5) + ".lock";
    const struct
    {
        const char* what;
        bool ownerEnds;
        bool created;
    } cases[] = {{"an ending owner", true, true}, {"a live owner", false, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        // The owner takes the lock and writes its id; when it "ends", a process of its own still
        // holds the lock for a second (the kernel's threads of a killed process).
        const pid_t owner = ::fork();
        ASSERT_GE(owner, 0);
        if (owner == 0)
        {
            const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
            if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
                ::_exit(1);
            char id[16];
            const int length = std::snprintf(id, sizeof id, "%d\n", static_cast<int>(::getpid()));
            if (::ftruncate(lock, 0) != 0 || ::pwrite(lock, id, length, 0) != length)
                ::_exit(1);
            if (c.ownerEnds && ::fork() == 0)
            {
                ::sleep(1);
                ::_exit(0);
            }
            if (::write(ready[1], "x", 1) != 1)
                ::_exit(1);
            if (!c.ownerEnds)
                ::sleep(3);
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        // The owner is left a zombie (not reaped yet) while its child holds the lock.
        if (c.ownerEnds)
        {
            ASSERT_TRUE(dtntest::WaitFor([&] { return !ProcessIsRunning(owner); }, 10));
        }
        const auto start = std::chrono::steady_clock::now();
        MailslotReader reader;
        EXPECT_EQ(reader.Create(_name), c.created) << LastFailure();
        const auto waited = std::chrono::steady_clock::now() - start;
        if (c.created)
            EXPECT_GE(waited, std::chrono::milliseconds(300));
        else
        {
            EXPECT_LT(waited, std::chrono::seconds(1));
            EXPECT_EQ(LastCondition(), Condition::Busy);
        }
        ::kill(owner, SIGKILL);
        ::waitpid(owner, nullptr, 0);
    }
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
        ASSERT_TRUE(WriteMailslot(_name, u"to the first"));
        std::u16string received;
        ASSERT_TRUE(first.Receive(received, 10000));
        EXPECT_TRUE(received == u"to the first");

        first.Close();
#if !defined(_WIN32)
        EXPECT_FALSE(fs::exists(path));
#endif
        EXPECT_EQ(WriteFailure(_name, u"x"), Condition::NoReader) << LastFailure();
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
    EXPECT_EQ(WriteFailure(_name, u"x"), Condition::NoReader) << LastFailure();

    MailslotReader reader;
    ASSERT_TRUE(reader.Create(_name));
    ASSERT_TRUE(WriteMailslot(_name, u"after the takeover"));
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
            ASSERT_TRUE(WriteMailslot(_name, u"to the owner")) << "round " << round;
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

#if defined(_WIN32)

// ---- across processes: the tool stand-in asks and waits for the answer

using ::testing::ElementsAreArray;

class MailslotsAcrossProcessesTest : public dtntest::ToolStandInTest
{
};

// The tool asks over the client's mailslot and waits on its own for the answer.
TEST_F(MailslotsAcrossProcessesTest, AMailslotAnswerCrossesTwoProcesses)
{
    const std::string clientSlot = "DtnTestClient" + std::to_string(dtn::os::CurrentProcessId());
    dtn::os::MailslotReader client;
    ASSERT_TRUE(client.Create(clientSlot));
    dtn::os::MailslotReader second;
    EXPECT_FALSE(second.Create("\\\\.\\mailslot\\" + clientSlot)) << "one reader per name";

    const int processId = RunTool({"Diagnostron.exe"}, "DumpCurrentModelBefore", clientSlot);
    ASSERT_GT(processId, 0);
    std::u16string message;
    ASSERT_TRUE(client.Receive(message, 20000));
    EXPECT_EQ(message, u"DumpCurrentModelBefore");
    // The tool's own mailslot takes the answer once the tool has created it.
    ASSERT_TRUE(dtntest::WaitFor(
        [] {
            return dtn::os::WriteMailslot("ZALCapturonParallelProcessMailSlot",
                                          u"DumpCurrentModelDone");
        },
        20));
    ASSERT_TRUE(Ended(processId));
    EXPECT_THAT(dtntest::ReadLines(reportFile),
                ElementsAreArray({"pid " + std::to_string(processId), std::string("arguments 0"),
                                  std::string("sent DumpCurrentModelBefore"),
                                  std::string("received DumpCurrentModelDone"),
                                  std::string("verdict ok")}));
}

#endif

} // namespace

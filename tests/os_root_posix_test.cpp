// The support root and the copies against a second user who races them, and a kill at any
// moment: each as a bounded loop on the real file system. The races need root (to act as nobody, or
// to hand nobody a folder); they skip otherwise. DTN_RACE_ROUNDS sets the rounds of each race
// (default 2000) and DTN_KILL_ROUNDS the kills of the collect test (default 30);
// tests/kill-collect.sh runs the latter with 200 or more.
#include "OSBatch.h"
#include "OSEnvironment.h"
#include "OSFiles.h"
#include "OSFolderEntries.h"
#include "OSSystemCalls.h"

#include "HostProfile.h"
#include "StandIn.h"
#include "TestSupport.h"
#include "ZALDTNCommonBasicServices.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <map>
#include <random>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using namespace dtn::os;

constexpr uid_t kNobody = 65534;

int Setting(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    const int value = text == nullptr ? 0 : std::atoi(text);
    return value > 0 ? value : fallback;
}

int RaceRounds()
{
    return Setting("DTN_RACE_ROUNDS", 2000);
}

struct stat Lstat(const std::string& path)
{
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) != 0)
        info.st_ino = 0;
    return info;
}

// A process of the user nobody running the loop until it is killed: the other user of the
// machine. It runs no program, so it needs to reach none.
class Attacker
{
public:
    template <typename Loop> explicit Attacker(Loop loop)
    {
        _pid = ::fork();
        if (_pid == 0)
        {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                ::setresuid(kNobody, kNobody, kNobody) != 0)
                ::_exit(3);
            for (;;)
                loop();
        }
    }
    ~Attacker()
    {
        if (_pid > 0)
        {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
    }
    Attacker(const Attacker&) = delete;
    Attacker& operator=(const Attacker&) = delete;

private:
    pid_t _pid = -1;
};

// A thread that keeps exchanging two entries (renameat2 RENAME_EXCHANGE) until it is stopped:
// a folder on the way that moves between any check and any use.
class Swapper
{
public:
    Swapper(std::string a, std::string b) : _a(std::move(a)), _b(std::move(b))
    {
        _thread = std::thread(
            [this]
            {
                while (!_stop)
                    ::renameat2(AT_FDCWD, _a.c_str(), AT_FDCWD, _b.c_str(), RENAME_EXCHANGE);
            });
    }
    ~Swapper()
    {
        _stop = true;
        _thread.join();
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;

private:
    std::string _a, _b;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

class RootRaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as the second user nobody";
        // The shared temp folder of these tests, sticky as /tmp is; nobody may pass through
        // the test's folder to reach it.
        system = temp.Path() + "/systemp";
        fs::create_directories(system);
        ASSERT_EQ(::chmod(system.c_str(), 01777), 0);
        ASSERT_EQ(::chmod(temp.Path().c_str(), 0711), 0);
    }

    dtntest::TempFolder temp;
    std::string system;
};

// A configured folder that is missing when the session starts: nobody keeps creating it in
// the shared temp folder. Either the session made it first and writes there, or it refuses
// nobody's folder and writes nothing: never a file of the user in a folder of nobody's.
TEST_F(RootRaceTest, AMissingConfiguredFolderMadeByAnotherUserNeverReceivesOutput)
{
    auto* round = static_cast<std::atomic<int>*>(::mmap(nullptr, sizeof(std::atomic<int>),
                                                        PROT_READ | PROT_WRITE,
                                                        MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(round, MAP_FAILED);
    new (round) std::atomic<int>(0);
    const std::string base = system + "/support-";
    const int rounds = RaceRounds();
    int escapes = 0;
    int refused = 0;
    {
        const Attacker attacker(
            [&]
            {
                const int now = round->load();
                for (int i = now; i <= now + 1; ++i)
                    ::mkdir((base + std::to_string(i)).c_str(), 0777);
            });
        for (int i = 0; i < rounds; ++i)
        {
            round->store(i);
            const std::string folder = base + std::to_string(i);
            const bool held = HoldSupportRoot(folder, FolderRule::Accept);
            const bool written = held && WriteTextLines(folder + "/out/data.txt", {"private"});
            refused += held ? 0 : 1;
            const struct stat at = Lstat(folder);
            const struct stat file = Lstat(folder + "/out/data.txt");
            if ((written && at.st_uid != 0) || (file.st_ino != 0 && at.st_uid != 0))
                ++escapes;
        }
    }
    ::munmap(round, sizeof(std::atomic<int>));
    EXPECT_EQ(escapes, 0);
    // The race was run: nobody won some rounds. Which side wins the others depends on the
    // machine's load, so the user's side is shown without an attacker: a folder nobody made
    // first is taken and written.
    EXPECT_GT(refused, 0);
    const std::string alone = base + "alone";
    ASSERT_TRUE(HoldSupportRoot(alone, FolderRule::Accept));
    EXPECT_TRUE(WriteTextLines(alone + "/out/data.txt", {"private"}));
}

// Beneath the held support root the output tree is the user's alone: a folder of another user
// there (a tree first written by another account) is neither listed nor read from, however it
// is reached, and the user's own folder beside it is.
TEST_F(RootRaceTest, AnotherUsersFolderBeneathTheSupportRootIsNeitherListedNorRead)
{
    const std::string support = temp.Path() + "/support";
    ASSERT_TRUE(HoldSupportRoot(support, FolderRule::Accept));
    for (const char* name : {"mine", "theirs"})
        dtntest::WriteFile(support + "/out/" + name + "/data.txt", "data");
    ASSERT_EQ(::chown((support + "/out/theirs").c_str(), kNobody, kNobody), 0);

    const OpenFolder out = OpenFolder::AtPath(support + "/out");
    ASSERT_TRUE(out.IsOpen()) << LastFailure();
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(out.Folder("mine").ReadFile("data.txt", 0, 4, bytes)) << LastFailure();
    EXPECT_FALSE(out.Folder("theirs").IsOpen());
    EXPECT_EQ(LastCondition(), Condition::OtherOwner) << LastFailure();
    std::vector<FolderEntry> entries;
    EXPECT_FALSE(ListFolderEntries(support + "/out/theirs", entries));
    EXPECT_EQ(LastCondition(), Condition::OtherOwner) << LastFailure();
}

// The support folder, and the batch folder inside it, exchanged with folders of nobody's that
// hold a planted batch, while the session checks, writes its batch and runs it: the planted
// batch never runs and nothing of the user's lands in nobody's folders.
TEST_F(RootRaceTest, SwappingTheSupportOrBatchFolderNeverRunsAnotherUsersBatch)
{
    const std::string support = system + "/support";
    const std::string decoy = system + "/decoy";
    const std::string decoyBatchs = system + "/decoy-batchs";
    const std::string marker = temp.Path() + "/planted-batch-ran";
    ASSERT_TRUE(HoldSupportRoot(support, FolderRule::Narrow));
    ASSERT_TRUE(
        WriteTextLines(support + "/CapturonBatchs/GetEnvironmentVariables.bat", {"exit 0"}));
    const ino_t ours = Lstat(support).st_ino;
    for (const std::string& folder : {decoy + "/CapturonBatchs", decoyBatchs})
    {
        fs::create_directories(folder);
        dtntest::WriteFile(folder + "/GetEnvironmentVariables.bat", "/bin/touch " + marker + "\n");
    }
    for (const std::string& entry :
         {decoy, decoy + "/CapturonBatchs", decoy + "/CapturonBatchs/GetEnvironmentVariables.bat",
          decoyBatchs, decoyBatchs + "/GetEnvironmentVariables.bat"})
    {
        ASSERT_EQ(::chown(entry.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(entry.c_str(), fs::is_directory(entry) ? 0777 : 0666), 0);
    }

    const int rounds = RaceRounds();
    const std::string batch = support + "/CapturonBatchs/GetEnvironmentVariables.bat";
    {
        const Swapper outer(support, decoy);
        const Swapper inner(support + "/CapturonBatchs", decoyBatchs);
        for (int i = 0; i < rounds; ++i)
        {
            if (!HoldSupportRoot(support, FolderRule::Narrow))
                continue;
            int exitCode = -1;
            if (WriteTextLines(batch, {"exit 0"}))
                RunBatch(batch, true, exitCode);
        }
    }
    EXPECT_FALSE(fs::exists(marker));
    // Whatever the names hold now, no folder of nobody's holds a file of the user's (the
    // swappers move whole folders only: a file of the user's there would have been written
    // there), and the planted batches are as they were.
    std::error_code error;
    for (fs::recursive_directory_iterator it(system, error), end; !error && it != end;
         it.increment(error))
    {
        const std::string path = it->path().string();
        const struct stat info = Lstat(path);
        if (S_ISREG(info.st_mode) && info.st_uid == 0 &&
            Lstat(it->path().parent_path().string()).st_uid == kNobody)
            ADD_FAILURE() << "a file of the user in a folder of another user: " << path;
        if (S_ISREG(info.st_mode) && info.st_uid == kNobody)
        {
            EXPECT_EQ(dtntest::ReadFile(path), "/bin/touch " + marker + "\n");
        }
    }
    EXPECT_EQ(Lstat(support).st_ino == ours || Lstat(decoy).st_ino == ours, true);

    // Which side wins the rounds depends on the machine's load (a busy machine may lose them
    // all), so the user's side is shown without an attacker: in a folder nobody swaps, the batch
    // is written and runs.
    const std::string alone = system + "/support-alone";
    const std::string aloneBatch = alone + "/CapturonBatchs/GetEnvironmentVariables.bat";
    ASSERT_TRUE(HoldSupportRoot(alone, FolderRule::Narrow));
    int exitCode = -1;
    ASSERT_TRUE(WriteTextLines(aloneBatch, {"exit 0"}));
    EXPECT_TRUE(RunBatch(aloneBatch, true, exitCode)) << LastFailure();
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(fs::exists(marker));
}

// A folder of the copied tree exchanged with a link to a private folder outside it, while the
// tree is copied again and again: nothing from outside ever reaches a copy.
TEST_F(RootRaceTest, ASwappedSourceFolderNeverBringsAFileFromOutsideTheTree)
{
    const std::string source = temp.Path() + "/source";
    const std::string secret = temp.Path() + "/private";
    fs::create_directories(source + "/sub");
    fs::create_directories(secret);
    for (const char* name : {"a.txt", "b.txt"})
    {
        dtntest::WriteFile(source + "/sub/" + name, "inside\n");
        dtntest::WriteFile(secret + "/" + name, "SECRET\n");
    }
    ASSERT_EQ(::symlink(secret.c_str(), (source + "/swap").c_str()), 0);
    ASSERT_EQ(::lchown((source + "/swap").c_str(), kNobody, kNobody), 0);

    const int rounds = RaceRounds();
    int escapes = 0;
    {
        const Swapper swapper(source + "/sub", source + "/swap");
        for (int i = 0; i < rounds; ++i)
        {
            const std::string target = temp.Path() + "/copy";
            CopyFolderContent(source, target, [](bool, const std::string&) {});
            std::error_code error;
            for (fs::recursive_directory_iterator it(target, error), end; !error && it != end;
                 it.increment(error))
                if (it->is_regular_file() &&
                    dtntest::ReadFile(it->path().string()).find("SECRET") != std::string::npos)
                    ++escapes;
            fs::remove_all(target, error);
        }
    }
    EXPECT_EQ(escapes, 0);
}

// A link is followed only when the user or the system made it: one of nobody's, even to a
// file inside the copied tree, is refused (one file) or skipped (a folder's copy) with why.
TEST_F(RootRaceTest, ALinkOfAnotherUserIsNeverFollowedByACopy)
{
    const std::string source = temp.Path() + "/source";
    fs::create_directories(source);
    dtntest::WriteFile(source + "/data.txt", "data\n");
    struct
    {
        const char* name;
        uid_t owner;
        bool followed;
    } cases[] = {{"mine", 0, true}, {"theirs", kNobody, false}};
    for (const auto& c : cases)
    {
        const std::string link = source + "/" + c.name;
        ASSERT_EQ(::symlink("data.txt", link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), c.owner, c.owner), 0);
        ClearLastFailure();
        const std::string one = temp.Path() + "/one-" + c.name;
        EXPECT_EQ(CopyOneFile(link, one), c.followed) << c.name;
        EXPECT_EQ(fs::exists(one), c.followed) << c.name;
        if (!c.followed)
        {
            EXPECT_EQ(LastCondition(), Condition::OtherOwner) << LastFailure();
            EXPECT_EQ(LastFailure().rfind("cannot read " + link + ": ", 0), 0u) << LastFailure();
        }
    }
    std::vector<std::string> notes;
    EXPECT_TRUE(CopyFolderContent(source, temp.Path() + "/copy",
                                  [&](bool failed, const std::string& text) {
                                      notes.push_back((failed ? "failed: " : "skipped: ") + text);
                                  }));
    EXPECT_EQ(notes, std::vector<std::string>{"skipped: " + source +
                                              "/theirs: it is a link of another user"});
    EXPECT_EQ(dtntest::ReadFile(temp.Path() + "/copy/mine"), "data\n");
    EXPECT_FALSE(fs::exists(temp.Path() + "/copy/theirs"));
}

// ---- kills

// Every regular file below the folder, by its path below it, with its content.
std::map<std::string, std::string> Files(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file(error))
            files[it->path().lexically_relative(folder).string()] =
                dtntest::ReadFile(it->path().string());
    return files;
}

// Whether the path lies in or is a file or folder written under a temporary name.
bool IsTemporary(const std::string& relative)
{
    for (const fs::path& part : fs::path(relative))
        if (part.string().rfind(".dtn-write-", 0) == 0)
            return true;
    return false;
}

// ---- one way to open a path: attacks by a second user, as a table

// The user's private files, a second user's links to them planted in the shared temp folder, and
// the user's own earlier output: each attack below must be refused, leave the private files
// and the earlier output whole, leak nothing into what the user writes and leave no temporary.
class OpenPathAttackTest : public RootRaceTest
{
protected:
    void SetUp() override
    {
        RootRaceTest::SetUp();
        if (IsSkipped())
            return;
        secret = temp.Path() + "/private";
        dtntest::WriteFile(secret + "/a.txt", "SECRET\n");
        dtntest::WriteFile(secret + "/InstallData/log/setup.log", "SECRET\n");
        dtntest::WriteFile(secret + "/sub/b.txt", "SECRET\n");
        out = temp.Path() + "/out";
        dtntest::WriteFile(out + "/earlier.txt", "earlier\n");
        // nobody's links in the shared temp folder, to the private folder and into it.
        for (const char* name : {"theirs", "theirs-install"})
            Plant(system + "/" + name, secret);
        privateBefore = Files(secret);
    }

    static void Plant(const std::string& link, const std::string& to)
    {
        ASSERT_EQ(::symlink(to.c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
    }

    // What must hold after any attack: nothing leaked into the output, the earlier file whole,
    // no temporary left, the private folder as it was.
    void ExpectNothingLeaked(const std::string& what) const
    {
        for (const auto& [path, content] : Files(out))
        {
            EXPECT_EQ(content.find("SECRET"), std::string::npos) << what << ": " << path;
            EXPECT_FALSE(IsTemporary(path)) << what << ": " << path;
        }
        EXPECT_EQ(dtntest::ReadFile(out + "/earlier.txt"), "earlier\n") << what;
        EXPECT_EQ(Files(secret), privateBefore) << what;
    }

    std::string secret, out;
    std::map<std::string, std::string> privateBefore;
};

TEST_F(OpenPathAttackTest, ALinkOfAnotherUserOnTheWayIsNeverFollowed)
{
    const std::string theirs = system + "/theirs";
    const struct
    {
        const char* attack;
        std::function<bool()> run;
    } cases[] = {
        {"a copied folder through the link",
         [&] { return CopyFolderContent(theirs, out + "/copy"); }},
        {"a folder below the link",
         [&] { return CopyFolderContent(theirs + "/sub", out + "/sub"); }},
        {"one file through the link",
         [&] { return CopyOneFile(theirs + "/a.txt", out + "/a.txt"); }},
        {"one file over the earlier one",
         [&] { return CopyOneFile(theirs + "/a.txt", out + "/earlier.txt"); }},
        {"a whole file read through the link",
         [&]
         {
             std::string text;
             return ReadRegularFile(theirs + "/a.txt", 1 << 20, text);
         }},
        {"a listing through the link",
         [&]
         {
             FolderListing listing;
             return listing.Open(theirs);
         }},
        {"a trace file through the link",
         [&]
         {
             std::FILE* const file = OpenFileForAppend(theirs + "/a.txt");
             if (file != nullptr)
                 std::fclose(file);
             return file != nullptr;
         }},
        {"a write through the link", [&] { return WriteTextLines(theirs + "/new.txt", {"x"}); }},
        {"folders made through the link", [&] { return CreateFolders(theirs + "/made/deeper"); }},
        {"a rename's source through the link",
         [&] { return RenameNoReplace(theirs + "/a.txt", out + "/moved.txt"); }},
        {"a rename's target through the link",
         [&] { return RenameNoReplace(out + "/earlier.txt", theirs + "/taken.txt"); }},
        {"a file's existence through the link", [&] { return FileExists(theirs + "/a.txt"); }},
        {"a folder's existence through the link", [&] { return FolderExists(theirs + "/sub"); }},
        {"the free space through the link",
         [&]
         {
             long long megabytes = 0;
             return FreeSpaceMB(theirs + "/sub", megabytes);
         }},
    };
    for (const auto& c : cases)
    {
        ClearLastFailure();
        EXPECT_FALSE(c.run()) << c.attack;
        EXPECT_EQ(LastCondition(), Condition::OtherOwner) << c.attack << ": " << LastFailure();
        EXPECT_NE(LastFailure().find(theirs +
                                     ": it belongs to another user (a symbolic link of uid " +
                                     std::to_string(kNobody) + ")"),
                  std::string::npos)
            << c.attack << ": " << LastFailure();
        ExpectNothingLeaked(c.attack);
    }
}

// The demo host's sessions, as the user starts them: both collectors' sources (the reference
// settings named by the environment, the installation log of the profile) and the trace file
// reached through nobody's links, and a trace file that is a hard link to another file of the
// user's. Each is refused in its own words; nothing private reaches the output tree.
TEST_F(OpenPathAttackTest, TheDemoHostNeverCopiesOrTracesThroughAnotherUsersEntry)
{
    const std::string support = temp.Path() + "/support";
    const std::string profile = temp.Path() + "/client.toml";
    dtntest::WriteFile(profile, "[support]\ntemp_folder = \"" + support +
                                    "\"\n[options]\nclient_software = true\n"
                                    "client_settings = true\n[configuration]\n"
                                    "installation_folder = \"" +
                                    system + "/theirs-install\"\n");
    dtntest::WriteFile(temp.Path() + "/settings/u.txt", "user\n");
    const std::string victim = out + "/earlier.txt";
    const std::string hardLink = temp.Path() + "/linked-trace.txt";
    ASSERT_EQ(::link(victim.c_str(), hardLink.c_str()), 0);
    const std::string host = "VEMUserSettingPath=" + temp.Path() +
                             "/settings VEMReferenceSettingPath=" + system + "/theirs " +
                             std::string(DTN_BIN_DIR) + "/dtnhost --profile " + profile;
    const struct
    {
        const char* attack;
        std::string arguments;
        const char* says; // in the output
    } cases[] = {
        {"both collectors' sources through nobody's links", " collect", "belongs to another user"},
        {"the trace file through nobody's link",
         " --trace " + system + "/theirs/trace.txt connection", "it belongs to another user"},
        {"trace folders made through nobody's link",
         " --trace " + system + "/theirs/made/trace.txt connection",
         "cannot create the trace folder"},
        {"the trace file over a planted hard link", " --trace " + hardLink + " connection",
         "other names link to it (2 names)"},
    };
    for (const auto& c : cases)
    {
        int exitCode = -1;
        const std::string output = dtntest::RunCommand(host + c.arguments + " 2>&1", exitCode);
        EXPECT_NE(exitCode, 0) << c.attack << "\n" << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.attack << "\n" << output;
        for (const auto& [path, content] : Files(support))
            EXPECT_EQ(content.find("SECRET"), std::string::npos) << c.attack << ": " << path;
        EXPECT_FALSE(fs::exists(secret + "/trace.txt")) << c.attack;
        EXPECT_FALSE(fs::exists(secret + "/made")) << c.attack;
        ExpectNothingLeaked(c.attack);
    }
    // The user's own settings were still copied: the refusal was of nobody's links alone.
    bool ownCopied = false;
    for (const auto& [path, content] : Files(support))
        ownCopied = ownCopied || content == "user\n";
    EXPECT_TRUE(ownCopied);
}

// A link of the user's own, exchanged again and again with one of nobody's that leads to the
// private files, while it is copied: what is checked is what is followed, so a copy either
// brings the user's file or is refused; never the private one.
TEST_F(OpenPathAttackTest, ATrustedLinkSwappedForAnotherNeverBringsAPrivateFile)
{
    const std::string place = temp.Path() + "/links";
    dtntest::WriteFile(place + "/data/a.txt", "data\n");
    ASSERT_EQ(::symlink("data/a.txt", (place + "/mine").c_str()), 0);
    ASSERT_EQ(::symlink("data", (place + "/mine-folder").c_str()), 0);
    Plant(place + "/theirs", secret + "/a.txt");
    Plant(place + "/theirs-folder", secret);
    const struct
    {
        const char* attack;
        std::string mine, theirs;
        std::function<bool()> run;
    } cases[] = {
        {"a file link", place + "/mine", place + "/theirs",
         [&] { return CopyOneFile(place + "/mine", out + "/copy.txt"); }},
        {"a folder link on the way", place + "/mine-folder", place + "/theirs-folder",
         [&] { return CopyOneFile(place + "/mine-folder/a.txt", out + "/copy.txt"); }},
        {"a folder link as the copied folder", place + "/mine-folder", place + "/theirs-folder",
         [&] { return CopyFolderContent(place + "/mine-folder", out + "/tree"); }},
    };
    const int rounds = RaceRounds();
    for (const auto& c : cases)
    {
        int copied = 0;
        {
            const Swapper swapper(c.mine, c.theirs);
            for (int i = 0; i < rounds; ++i)
                copied += c.run() ? 1 : 0;
        }
        // The swapper may stop with the names exchanged: the next case starts as this one did.
        if (Lstat(c.mine).st_uid != ::geteuid())
        {
            ASSERT_EQ(
                ::renameat2(AT_FDCWD, c.mine.c_str(), AT_FDCWD, c.theirs.c_str(), RENAME_EXCHANGE),
                0);
        }
        ExpectNothingLeaked(c.attack);
        // The race was run: the user's own link won some rounds.
        EXPECT_GT(copied, 0) << c.attack << ": " << LastFailure();
    }
}

// A folder the user did not make is never changed: a profile naming a fresh folder of the
// system's (0755, as /etc is) as its temp folder is refused in one line, the folder keeps its
// mode and nothing is written in it.
TEST_F(OpenPathAttackTest, ASystemFolderNamedAsTheTempFolderIsNeitherChangedNorWritten)
{
    const std::string systemFolder = temp.Path() + "/etc-like";
    ASSERT_EQ(::mkdir(systemFolder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(systemFolder.c_str(), 0755), 0);
    const std::string profile = temp.Path() + "/etc.toml";
    dtntest::WriteFile(profile, "[support]\ntemp_folder = \"" + systemFolder +
                                    "\"\n[options]\nconnection_parameters = true\n");
    int exitCode = -1;
    const std::string output = dtntest::RunCommand(
        std::string(DTN_BIN_DIR) + "/dtnhost --profile " + profile + " collect 2>&1", exitCode);
    EXPECT_NE(exitCode, 0) << output;
    EXPECT_NE(output.find("GetTempFolderPath: cannot use the folder " + systemFolder +
                          ": other users can enter it (mode 755, left as it is)"),
              std::string::npos)
        << output;
    EXPECT_EQ(Lstat(systemFolder).st_mode & 07777, 0755u);
    EXPECT_TRUE(fs::is_empty(systemFolder));
}

// The support folder is decided once per process: with the default name squatted by nobody the
// session takes its private fallback, and keeps it while nobody releases and takes the default
// again; the tool started with the folder handed on reports into that same folder.
TEST_F(OpenPathAttackTest, TheSupportFolderDecidedOnceHoldsWhileTheDefaultIsToggled)
{
    const std::string runtime = temp.Path() + "/runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    dtntest::InOwnProcess(
        [&]
        {
            ASSERT_EQ(::setenv("TMPDIR", system.c_str(), 1), 0);
            ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1), 0);
            const std::string squatted = system + "/dtn-support-" + dtn::os::CurrentUserTag();
            ASSERT_EQ(::mkdir(squatted.c_str(), 0777), 0);
            ASSERT_EQ(::chown(squatted.c_str(), kNobody, kNobody), 0);
            dtn::standin::SetProfile(dtn::HostProfile());
            VEMUnicodeString first;
            ASSERT_EQ(ZALDTNCommonBasicServices::GetTempFolderPath(first), S_OK);
            const std::string decided = first.ConvertToChar();
            EXPECT_EQ(decided.rfind(runtime + "/", 0), 0u) << decided;
            int changed = 0;
            {
                const Attacker attacker(
                    [&]
                    {
                        ::rmdir(squatted.c_str());
                        ::mkdir(squatted.c_str(), 0777);
                    });
                for (int i = 0; i < RaceRounds() / 10; ++i)
                {
                    VEMUnicodeString again;
                    if (ZALDTNCommonBasicServices::GetTempFolderPath(again) != S_OK ||
                        decided != again.ConvertToChar())
                        ++changed;
                }
            }
            EXPECT_EQ(changed, 0);
            ::rmdir(squatted.c_str());
            VEMUnicodeString released;
            ASSERT_EQ(ZALDTNCommonBasicServices::GetTempFolderPath(released), S_OK);
            EXPECT_EQ(decided, released.ConvertToChar());

            // The tool, started as a session starts it, with the folder handed on and no report
            // file named: its report lands in the session's folder.
            ASSERT_EQ(::unsetenv("DIAGNOSTRON_REPORT_FILE"), 0);
            ASSERT_EQ(::setenv(dtn::os::kSupportFolderVariable, decided.c_str(), 1), 0);
            int exitCode = -1;
            dtntest::RunCommand("DIAGNOSTRON_SCRIPT= DIAGNOSTRON_CONNECT_TIMEOUT_MS=0 " +
                                    std::string(DTN_BIN_DIR) + "/Diagnostron.exe 2>&1",
                                exitCode);
            EXPECT_NE(dtntest::ReadFile(decided + "/DiagnostronStartReport.txt").find("verdict"),
                      std::string::npos);
            EXPECT_FALSE(fs::exists(squatted + "/DiagnostronStartReport.txt"));
        });
}

// Temporaries: an entry planted at a temporary's old-style name is never written into, and the
// temporary of a killed writer that is still a zombie (not reaped yet) is removed by the next
// write in its folder.
TEST_F(OpenPathAttackTest, APlantedOrDeadWritersTemporaryIsNeverWrittenInto)
{
    const std::string folder = out;
    const std::string victim = temp.Path() + "/victim.txt";
    dtntest::WriteFile(victim, "victim\n");
    // The names a writer of this process would have used before they were random.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(::symlink(victim.c_str(), (folder + "/.dtn-write-" + std::to_string(::getpid()) +
                                             "-" + std::to_string(i))
                                                .c_str()),
                  0);
    // A writer killed mid-write, left a zombie.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    if (writer == 0)
    {
        dtntest::WriteFile(folder + "/.dtn-write-" + std::to_string(::getpid()) + "-cut", "cu");
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::kill(writer, SIGKILL);
    siginfo_t state{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(writer), &state, WEXITED | WNOWAIT), 0);

    EXPECT_TRUE(WriteTextLines(folder + "/earlier.txt", {"later"}));
    EXPECT_EQ(dtntest::ReadFile(folder + "/earlier.txt"), "later\n");
    EXPECT_EQ(dtntest::ReadFile(victim), "victim\n");
    EXPECT_FALSE(fs::exists(folder + "/.dtn-write-" + std::to_string(writer) + "-cut"));
    ::waitpid(writer, nullptr, 0);
}

// A name planted as a hard link to another file of the user's is never appended to: the lines
// would land in that other file.
TEST_F(OpenPathAttackTest, AHardLinkIsNeverAppendedTo)
{
    const std::string victim = out + "/earlier.txt";
    const std::string linked = out + "/linked.txt";
    ASSERT_EQ(::link(victim.c_str(), linked.c_str()), 0);
    const std::string batch = temp.Path() + "/append.bat";
    ASSERT_TRUE(WriteTextLines(batch, {"echo appended >> \"" + linked + "\"", "exit 0"}));
    const struct
    {
        const char* attack;
        std::function<bool()> run;
    } cases[] = {
        {"a trace file",
         [&]
         {
             std::FILE* const file = OpenFileForAppend(linked);
             if (file != nullptr)
                 std::fclose(file);
             return file != nullptr;
         }},
        {"a batch's \">>\"",
         [&]
         {
             int exitCode = -1;
             return RunBatch(batch, true, exitCode);
         }},
    };
    for (const auto& c : cases)
    {
        ClearLastFailure();
        EXPECT_FALSE(c.run()) << c.attack;
        EXPECT_EQ(LastCondition(), Condition::OtherLinks) << c.attack << ": " << LastFailure();
        EXPECT_NE(LastFailure().find(linked + ": other names link to it (2 names)"),
                  std::string::npos)
            << c.attack << ": " << LastFailure();
        ExpectNothingLeaked(c.attack);
    }
}

class KillCollectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string log = temp.Path() + "/install/InstallData/log";
        fs::create_directories(log);
        // One large log, as a client has, and many small files of settings.
        std::string large(16 << 20, '\0');
        for (size_t i = 0; i < large.size(); ++i)
            large[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
        dtntest::WriteFile(log + "/client.log", large);
        for (int i = 0; i < 20; ++i)
            dtntest::WriteFile(log + "/setup-" + std::to_string(i) + ".log",
                               std::string(4096 + i, 'l'));
        settings = temp.Path() + "/settings";
        for (int folder = 0; folder < 10; ++folder)
            for (int i = 0; i < 30; ++i)
            {
                const std::string path = settings + "/group" + std::to_string(folder) + "/setting" +
                                         std::to_string(i) + ".xml";
                fs::create_directories(fs::path(path).parent_path());
                dtntest::WriteFile(path, "<setting n=\"" + std::to_string(i) + "\"/>\n" +
                                             std::string(static_cast<size_t>(i) * 100, 's'));
            }
        profile = temp.Path() + "/client.toml";
        dtntest::WriteFile(profile, "[support]\ntemp_folder = \"" + temp.Path() +
                                        "/support\"\n[options]\nclient_software = true\n"
                                        "client_settings = true\n[configuration]\n"
                                        "installation_folder = \"" +
                                        temp.Path() + "/install\"\n");
        output = temp.Path() + "/support/DiagnostronInformation";
    }

    // Starts dtnhost collect on the client; its process id.
    pid_t Start() const
    {
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::setenv("VEMUserSettingPath", settings.c_str(), 1);
            ::unsetenv("VEMReferenceSettingPath");
            ::unsetenv("ZALTraces");
            const std::string program = std::string(DTN_BIN_DIR) + "/dtnhost";
            ::execl(program.c_str(), program.c_str(), "--profile", profile.c_str(), "collect",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }

    void RunWhole() const
    {
        const pid_t pid = Start();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    }

    dtntest::TempFolder temp;
    std::string settings, profile, output;
};

// dtnhost collect killed at random moments, again and again, over the output of a whole
// earlier run: every file under its real name stays the earlier whole copy (the environment
// listing, which each run appends to, keeps the earlier listing whole at its start); the
// temporary files a kill leaves are removed by the next run that writes in their folder.
TEST_F(KillCollectTest, AKillAtAnyMomentLeavesTheEarlierCopyWhole)
{
    const std::string listing =
        "Environment/Client/Settings/EnvironmentVariables/AllEnvironmentVariableList.txt";
    const auto started = std::chrono::steady_clock::now();
    RunWhole();
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    std::map<std::string, std::string> earlier = Files(output);
    ASSERT_TRUE(earlier.count("Environment/Client/Software/Brenholt/InstalledMedia/client.log"))
        << ::testing::PrintToString(earlier.size());
    const std::string earlierListing = earlier[listing];
    earlier.erase(listing);

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> moment(0, whole.count() + whole.count() / 5);
    const int rounds = Setting("DTN_KILL_ROUNDS", 30);
    int temporaries = 0;
    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(round));
        const pid_t pid = Start();
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
        std::map<std::string, std::string> now = Files(output);
        for (auto it = now.begin(); it != now.end();)
        {
            if (IsTemporary(it->first))
            {
                ++temporaries;
                it = now.erase(it);
            }
            else
                ++it;
        }
        ASSERT_EQ(now[listing].compare(0, earlierListing.size(), earlierListing), 0);
        now.erase(listing);
        ASSERT_EQ(now.size(), earlier.size());
        for (const auto& [path, content] : earlier)
            ASSERT_TRUE(now[path] == content) << path << " is cut or empty";
    }
    RunWhole();
    for (const auto& [path, content] : Files(output))
        EXPECT_FALSE(IsTemporary(path)) << path << " was left by a killed run";
    // The kills did land while files were being written.
    RecordProperty("temporaries", temporaries);
}

} // namespace

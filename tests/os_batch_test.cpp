// Batches of the stand-in platform (OSBatch.h): on POSIX the stand-in's own runner of the
// client's batch lines, on Windows cmd.exe.
#include "OSBatch.h"
#include "OSFailures.h"
#include "OSFiles.h"
#include "TestSupport.h"

#if !defined(_WIN32)
#include "OSProcesses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. The array ends with a null pointer, which stops
// the walk in the dump test.
extern char** environ;

namespace
{

void WriteFile(const std::string& path, const std::string& text)
{
    // Binary mode keeps the line ends as given, so a test chooses between CRLF and LF. The stream
    // closes on return, so the batch runner finds the whole text.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A missing file reads as an empty string, just like an empty one; where the difference matters, a
// test has to check with Exists too.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path)
{
    std::error_code ec;
    // The overload with an error code does not throw: a path that cannot be examined counts as
    // absent.
    return std::filesystem::exists(path, ec);
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    // The search resumes one character after a hit, so overlapping hits count: "aa" is found twice
    // in "aaa", at 0 and at 1.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Polls for the file; the timeout is only a safety net.
bool WaitForFile(const std::string& path)
{
    // The steady clock does not jump when the system time is set, so the wait keeps its length.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until)
    {
        if (Exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last look, for a file that appeared during the final sleep.
    return Exists(path);
}

class OsBatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / "dtnbatch.XXXXXX");
        // mkdtemp replaces the six X in place, so the string holds the folder's real name only
        // after this call. A failed assertion in SetUp keeps the test body from running.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        _dir = pattern;
        _win = dtntest::WindowsForm(_dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(_dir, ec);
    }

    // Writes the batch into the temp folder; returns its path in Windows form.
    std::string Batch(const std::string& text, const std::string& name = "run.bat")
    {
        // The default name is the same for each call, so a test that loops over cases replaces its
        // previous batch.
        WriteFile(_dir + "/" + name, text);
        return _win + "\\" + name;
    }

    std::string _dir; // the temp folder
    std::string _win; // the same in Windows form
};

// The client's form of an environment dump: every letter, both streams into one file.
std::string EnvironmentDump(const std::string& outFile)
{
    std::string text = "@echo off\r\n";
    // For 'A' this gives the line: set A >> "file" 2>&1. Appending is needed because 26 lines
    // share one file.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        text += std::string("set ") + letter + " >> \"" + outFile + "\" 2>&1\r\n";
    return text + "exit 0\r\n";
}

// The expected order ignores case: after the common name, "=" sorts before "_A" and "_A" before
// "_b". A plain byte order would put the lower-case name last, behind "_b".
TEST_F(OsBatchTest, EnvironmentDumpListsVariablesSortedAndReportsMissingLetters)
{
    // The process id keeps the names apart from those of another run at the same time.
    const std::string id = std::to_string(getpid());
    ASSERT_EQ(setenv(("DTNBATCHTEST_" + id + "_b").c_str(), "second", 1), 0);
    ASSERT_EQ(setenv(("dtnbatchtest_" + id + "_A").c_str(), "lower case", 1), 0);
    ASSERT_EQ(setenv(("DTNBATCHTEST_" + id).c_str(), "a value", 1), 0);
    std::vector<std::string> qNames;
    for (char** e = environ; *e != nullptr; ++e)
        if ((*e)[0] == 'Q' || (*e)[0] == 'q')
            qNames.push_back(std::string(*e).substr(0, std::string(*e).find('=')));
    // Removed in a second pass, because unsetenv changes the very array the loop above walks. With
    // no name left under Q, that letter must give the "not defined" message.
    for (const std::string& name : qNames)
        unsetenv(name.c_str());
    struct stat outBefore, errBefore;
    ASSERT_EQ(fstat(1, &outBefore), 0);
    ASSERT_EQ(fstat(2, &errBefore), 0);

    ASSERT_TRUE(std::filesystem::create_directory(_dir + "/out"));
    const std::string path = Batch(EnvironmentDump(_win + "\\out\\All.txt"));
    // Starts at a value no case expects, so a code that was not filled in cannot pass for 0.
    int code = -1;
    ASSERT_TRUE(dtn::os::RunBatch(path, true, code));
    EXPECT_EQ(code, 0);

    const std::string dump = ReadFile(_dir + "/out/All.txt");
    const size_t first = dump.find("DTNBATCHTEST_" + id + "=a value\n");
    const size_t second = dump.find("dtnbatchtest_" + id + "_A=lower case\n");
    const size_t third = dump.find("DTNBATCHTEST_" + id + "_b=second\n");
    ASSERT_NE(first, std::string::npos) << dump;
    ASSERT_NE(second, std::string::npos) << dump;
    ASSERT_NE(third, std::string::npos) << dump;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_EQ(Count(dump, "Environment variable Q not defined\n"), 1u) << dump;
    EXPECT_LT(third, dump.find("Environment variable Q")); // letter by letter

    // The caller's own standard output and error are left as they were.
    struct stat outAfter, errAfter;
    ASSERT_EQ(fstat(1, &outAfter), 0);
    ASSERT_EQ(fstat(2, &errAfter), 0);
    // The same inode means the descriptor still refers to the same open file or terminal, so a
    // redirection inside the batch did not stick to the caller.
    EXPECT_EQ(outAfter.st_ino, outBefore.st_ino);
    EXPECT_EQ(errAfter.st_ino, errBefore.st_ino);

    // A second run appends to the file. The environment has not changed in between, so the text
    // must be the first dump twice over.
    ASSERT_TRUE(dtn::os::RunBatch(path, true, code));
    EXPECT_EQ(code, 0);
    const std::string twice = ReadFile(_dir + "/out/All.txt");
    EXPECT_EQ(twice, dump + dump);

    unsetenv(("DTNBATCHTEST_" + id + "_b").c_str());
    unsetenv(("dtnbatchtest_" + id + "_A").c_str());
    unsetenv(("DTNBATCHTEST_" + id).c_str());
}

TEST_F(OsBatchTest, MissingOutputFolderLosesTheOutputButTheBatchGoesOn)
{
    std::string text = EnvironmentDump(_win + "\\out\\All.txt");
    // Code 7 shows that the last line was reached; 0 would also come from a batch that ends
    // without an exit line.
    text.replace(text.find("exit 0"), 6, "exit 7");
    int code = -1;
    ASSERT_TRUE(dtn::os::RunBatch(Batch(text), true, code));
    EXPECT_EQ(code, 7);
    EXPECT_FALSE(Exists(_dir + "/out"));
}

struct ExitCase
{
    const char* batch;
    int code;
};

TEST_F(OsBatchTest, ExitCodes)
{
    // The rules behind the cases: exit without a number, or with a word, gives 0; the first exit
    // ends the batch; rem and :: lines and blank ones are passed over; case, leading blanks and a
    // leading @ do not matter. A program's own failure is not the batch's code: the shell that
    // exits with 3 still leaves 0, and an unknown program does not stop the lines after it.
    const ExitCase cases[] = {
        {"exit 5\n", 5},
        {"@echo off\r\nexit /b 9\r\n", 9},
        {"  @EXIT 4", 4},
        {"exit\n", 0},
        {"exit abc\n", 0},
        {"exit 3\nexit 4\n", 3},
        {"rem exit 3\n@rem exit 3\n:: exit 3\n\n   \nexit 2\n", 2},
        {"echo off\n", 0},
        {"/bin/false\nexit 6\n", 6},
        {"/bin/sh -c \"exit 3\"\n", 0},
        {"no-such-program-dtn > /dev/null 2>&1\nexit 8\n", 8},
    };
    for (const ExitCase& c : cases)
    {
        int code = -1;
        EXPECT_TRUE(dtn::os::RunBatch(Batch(c.batch), true, code)) << c.batch;
        EXPECT_EQ(code, c.code) << c.batch;
    }
}

TEST_F(OsBatchTest, UnreadableBatchFails)
{
    ASSERT_TRUE(std::filesystem::create_directory(_dir + "/folder"));
    // Both a missing file and a folder must be reported to the caller with code 1, also when the
    // caller does not wait for the batch.
    for (const std::string& path : {_win + "\\missing.bat", _win + "\\folder"})
        for (bool wait : {true, false})
        {
            int code = -1;
            EXPECT_FALSE(dtn::os::RunBatch(path, wait, code)) << path;
            EXPECT_EQ(code, 1) << path;
        }
}

TEST_F(OsBatchTest, ProgramGetsQuotedArgumentsWhole)
{
    // A program given by a quoted Windows path with a blank.
    ASSERT_TRUE(std::filesystem::create_directory(_dir + "/my tools"));
    // printf repeats its format for each argument, so the brackets show where one argument ends
    // and the next begins.
    WriteFile(_dir + "/my tools/args.sh", "#!/bin/sh\nprintf '[%s]' \"$@\"\n");
    ASSERT_EQ(chmod((_dir + "/my tools/args.sh").c_str(), 0755), 0);
    // Two blanks separate like one, "" is an empty argument, and quotes inside a word join it: d"e
    // f"g becomes "de fg". The > straight after the g ends that argument and starts the
    // redirection.
    const std::string path =
        Batch("\"" + _win + "\\my tools\\args.sh\" \"a b\"  c \"\" d\"e f\"g>\"" + _win +
              "\\args.txt\"\n");
    int code = -1;
    ASSERT_TRUE(dtn::os::RunBatch(path, true, code));
    EXPECT_EQ(ReadFile(_dir + "/args.txt"), "[a b][c][][de fg]");
}

struct RedirectionCase
{
    const char* redirections; // OUT and ERR stand for the files, in Windows form
    const char* out;          // expected content of out.txt
    const char* err;          // expected content of err.txt
};

TEST_F(OsBatchTest, RedirectionsOfAProgram)
{
    // The order of redirections on a line does not matter here. With 2>&1 in front of >> OUT both
    // streams land in OUT, whereas a POSIX shell would send the errors to the earlier standard
    // output.
    const RedirectionCase cases[] = {
        {"> OUT 2> ERR", "out\n", "err\n"},
        {"1>OUT 2>>ERR", "out\n", "old\nerr\n"},
        {">>\"OUT\" 2>\"ERR\"", "old\nout\n", "err\n"},
        {">> OUT 2>&1", "old\nout\nerr\n", "old\n"},
        {"2>&1 >> \"OUT\"", "old\nout\nerr\n", "old\n"},
        {"2>ERR>OUT", "out\n", "err\n"},
        {"2>ERR 1>&2", "old\n", "out\nerr\n"},
    };
    for (const RedirectionCase& c : cases)
    {
        // Old content tells the two operators apart: > must drop it, >> must keep it, and a file
        // the line does not name must still hold it.
        WriteFile(_dir + "/out.txt", "old\n");
        WriteFile(_dir + "/err.txt", "old\n");
        // The 1>&2 stands inside quotes, so it belongs to the shell that is started and is not a
        // redirection of the batch line.
        std::string line = std::string("/bin/sh -c \"echo out; echo err 1>&2\" ") + c.redirections;
        for (const auto& [name, file] : {std::pair<std::string, std::string>{"OUT", "out.txt"},
                                         std::pair<std::string, std::string>{"ERR", "err.txt"}})
            for (size_t at = line.find(name); at != std::string::npos; at = line.find(name))
                line.replace(at, name.size(), _win + "\\" + file);
        int code = -1;
        ASSERT_TRUE(dtn::os::RunBatch(Batch(line + "\r\n"), true, code)) << line;
        EXPECT_EQ(ReadFile(_dir + "/out.txt"), c.out) << c.redirections;
        EXPECT_EQ(ReadFile(_dir + "/err.txt"), c.err) << c.redirections;
    }
}

TEST_F(OsBatchTest, LineWithUnopenableTargetIsSkipped)
{
    // The shell itself would write ran.txt, by its POSIX path, so that file tells whether the
    // program was started at all. The outer target lies in a missing folder and must stop the line
    // before that.
    const std::string path =
        Batch("/bin/sh -c \"echo lost > '" + _dir + "/ran.txt'\" > \"" + _win +
              "\\missing\\out.txt\"\n" + "/bin/sh -c \"echo next\" > " + _win + "\\next.txt\n");
    int code = -1;
    ASSERT_TRUE(dtn::os::RunBatch(path, true, code));
    EXPECT_FALSE(Exists(_dir + "/ran.txt"));
    EXPECT_EQ(ReadFile(_dir + "/next.txt"), "next\n");
}

TEST_F(OsBatchTest, AssignmentsReachLaterLinesButNotTheCaller)
{
    const std::string name = "DTNBATCHSET_" + std::to_string(getpid());
    const std::string out = _win + "\\out.txt";
    // The second line shows the value inside the batch, blanks kept; printenv shows that started
    // programs get it too. An empty assignment removes the variable, so the last line writes its
    // message to standard error.
    const std::string path = Batch("set " + name + "=a  b\n" +                //
                                   "set " + name + " >> " + out + "\n" +      //
                                   "printenv " + name + " >> " + out + "\n" + //
                                   "set " + name + "=\n" +                    //
                                   "set " + name + " 2>> " + out + "\n");
    int code = -1;
    ASSERT_TRUE(dtn::os::RunBatch(path, true, code));
    EXPECT_EQ(ReadFile(_dir + "/out.txt"),
              name + "=a  b\na  b\nEnvironment variable " + name + " not defined\n");
    EXPECT_EQ(getenv(name.c_str()), nullptr);
}

// Whether an ended child of the caller is waiting to be reaped; the zombie is left as it is.
bool ZombieChildLeft()
{
    // Zeroed first, because with WNOHANG waitid also returns 0 when no child has ended; si_pid
    // then stays 0. With no children at all it fails, which counts as no zombie.
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

std::string BaseNameOfLink(const std::string& link)
{
    std::error_code ec;
    return std::filesystem::read_symlink(link, ec).filename().string();
}

TEST_F(OsBatchTest, DetachedBatchRunsInACleanProcessOfItsOwn)
{
    // The caller holds a file and a socket that it does not close on exec.
    const int held = open((_dir + "/held.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sockets), 0);

    // The batch's program tells who runs the batch (its parent), then waits for the test.
    const std::string runner = _dir + "/runner";
    const std::string go = _dir + "/go";
    const std::string marker = _dir + "/marker";
    // The id is written aside and then renamed, so the test cannot read half a number. The loop
    // gives up after 600 rounds of 0.05 s, about 30 seconds, so the batch ends even if the test
    // fails before it makes the go file.
    const std::string path = Batch(
        "@echo off\r\n/bin/sh -c \"echo $PPID > '" + runner + ".part' && mv '" + runner +
        ".part' '" + runner + "'; i=0; while [ ! -e '" + go +
        "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\"\r\ntouch \"" + marker + "\"\r\n");
    int code = -1;
    ASSERT_TRUE(dtn::os::RunBatch(path, false, code));
    EXPECT_EQ(code, 0);
    // Closed only now, so that the file and the sockets were open while the batch was being
    // started.
    close(held);
    close(sockets[0]);
    close(sockets[1]);
    ASSERT_TRUE(WaitForFile(runner));
    const int pid = std::atoi(ReadFile(runner).c_str());
    ASSERT_GT(pid, 0);
    const std::string proc = "/proc/" + std::to_string(pid);

    // The batch is run by a program of its own and not by a forked copy of the caller, which a
    // search by process name would find as well.
    EXPECT_EQ(BaseNameOfLink(proc + "/exe"), "dtnbatch");
    const std::string self = BaseNameOfLink("/proc/self/exe");
    const std::vector<unsigned> sameName = dtn::os::FindProcessesByName(self);
    EXPECT_EQ(std::count(sameName.begin(), sameName.end(), static_cast<unsigned>(pid)), 0)
        << "a search for the caller's name finds the batch";
    EXPECT_EQ(getsid(pid), pid) << "the batch leads a session of its own";
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/0"), "/dev/null");
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec))
    {
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        EXPECT_NE(target, _dir + "/held.txt") << "descriptor " << fd.path().filename();
        // Links of sockets read "socket:[number]". rfind with position 0 looks at the start only,
        // so a result of 0 would mean a socket was inherited.
        EXPECT_NE(target.rfind("socket:", 0), 0u) << "descriptor " << fd.path().filename();
    }
    // The first program still waits for the go file, so the checks above looked at a running batch
    // and RunBatch did return before its end.
    EXPECT_FALSE(Exists(marker));

    // Once it has ended, nothing of it is left behind.
    WriteFile(go, "");
    ASSERT_TRUE(WaitForFile(marker));
    // The marker comes from the batch's last line, a moment before its process ends. A zombie
    // keeps its /proc entry, so the entry goes away only once the process has been reaped.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Exists(proc) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Exists(proc));
    EXPECT_FALSE(ZombieChildLeft());
}

TEST_F(OsBatchTest, TheBatchRunnerExitsWithTheBatchsCode)
{
    const std::string runner = std::string(DTN_BIN_DIR) + "/dtnbatch";
    const std::string batch = Batch("@echo off\r\nexit 5\r\n");
    const std::string nativeBatch = _dir + "/run.bat";
    // Code 5 comes from the batch itself, 1 stands for a batch that cannot be read and 2 for a
    // wrong number of arguments. The single quotes keep the shell from changing the backslashes.
    const struct
    {
        std::string arguments;
        int code;
    } cases[] = {
        {"'" + batch + "'", 5},            // a Windows path
        {"'" + nativeBatch + "'", 5},      // the same in POSIX form
        {"- < '" + nativeBatch + "'", 5},  // read from standard input
        {"'" + _dir + "/missing.bat'", 1}, // cannot be read
        {"", 2},                           // a wrong command line
        {"'" + batch + "' extra", 2},
    };
    for (const auto& c : cases)
    {
        int code = -1;
        dtntest::RunCommand(runner + " " + c.arguments + " 2>/dev/null", code);
        EXPECT_EQ(code, c.code) << c.arguments;
    }
}

TEST_F(OsBatchTest, DetachedBatchSurvivesItsStarterBeingKilled)
{
    const std::string marker = _dir + "/marker";
    const std::string input = _dir + "/stdin.txt";
    const std::string path =
        Batch("sleep 1\n/bin/sh -c \"cat > '" + input + "'\"\ntouch \"" + marker + "\"\n");
    const pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0)
    {
        // The starter's standard input holds data that the batch must not see.
        int fds[2];
        // The child leaves with _exit so that the test framework's exit work is not done twice.
        // The codes 2, 3 and 4 tell which step went wrong and appear in the parent's message.
        if (pipe(fds) != 0 || write(fds[1], "leak\n", 5) != 5 || dup2(fds[0], 0) < 0)
            _exit(2);
        close(fds[0]);
        close(fds[1]);
        int code = -1;
        if (!dtn::os::RunBatch(path, false, code))
            _exit(3);
        // SIGKILL cannot be caught, so the starter gets no chance to tidy up or to hand anything
        // over.
        kill(getpid(), SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(starter, &status, 0), starter);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    ASSERT_TRUE(WaitForFile(marker));
    EXPECT_EQ(ReadFile(input), "");
}

} // namespace

// The batch runner as a person calls it: a relative path from the current folder, --help, and
// an option that is no file name.
TEST(BatchRunner, TakesARelativePathAndHelp)
{
    dtntest::TempFolder temp;
    dtntest::WriteFile(temp.Path() + "/sub/three.bat", "@echo off\necho ran\nexit 3\n");
    const std::string runner = std::string(DTN_BIN_DIR) + "/dtnbatch";
    const struct
    {
        std::string arguments;
        int exitCode;
        const char* output;
    } cases[] = {
        {"sub/three.bat", 3, "ran\n"},
        {"./sub/three.bat", 3, "ran\n"},
        {"--help", 0, "dtnbatch: runs a batch file"},
        {"--bogus", 2, "usage: dtnbatch FILE | dtnbatch - [NAME]\n"},
        {"missing.bat", 1, "dtnbatch: missing.bat: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.arguments);
        int exitCode = -1;
        const std::string output = dtntest::RunCommand(
            "cd '" + temp.Path() + "' && '" + runner + "' " + c.arguments + " 2>&1", exitCode);
        EXPECT_EQ(exitCode, c.exitCode) << output;
        EXPECT_EQ(output.rfind(c.output, 0), 0u) << output;
    }
}

#else // Windows: the batches run in cmd.exe

#include <gmock/gmock.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

using ::testing::HasSubstr;

class OsBatchTest : public ::testing::Test
{
protected:
    dtntest::TempFolder temp;
};

// A batch runs in cmd.exe: its exit code comes back when it is waited for.
TEST_F(OsBatchTest, ABatchRunsInTheCommandInterpreterWithItsExitCode)
{
    const std::string batch = temp.Path() + "/run me.bat";
    const std::string marker = dtn::os::NativePath(temp.Path() + "/ran.txt");
    dtntest::WriteFile(batch, "@echo off\r\necho ran> \"" + marker + "\"\r\nexit 7\r\n");
    int exitCode = -1;
    ASSERT_TRUE(dtn::os::RunBatch(batch, true, exitCode));
    EXPECT_EQ(exitCode, 7);
    EXPECT_EQ(dtntest::ReadFile(marker), "ran\r\n");
    EXPECT_FALSE(dtn::os::RunBatch(temp.Path() + "/missing.bat", true, exitCode));
}

TEST_F(OsBatchTest, ABatchPathCmdWouldExpandIsRefused)
{
    for (const char* name : {"/%COMSPEC%.bat", "/q\".bat"})
    {
        const std::string batch = temp.Path() + name;
        int exitCode = -1;
        EXPECT_FALSE(dtn::os::RunBatch(batch, true, exitCode)) << name;
    }
}

TEST_F(OsBatchTest, ADetachedBatchRunsWhileTheCallerGoesOn)
{
    const std::string go = dtn::os::NativePath(temp.Path() + "/go.txt");
    const std::string marker = dtn::os::NativePath(temp.Path() + "/ran.txt");
    const std::string batch = temp.Path() + "/detached.bat";
    // It waits for the caller's signal file, which is written only after RunBatch returned.
    dtntest::WriteFile(batch, "@echo off\r\n:wait\r\nif not exist \"" + go +
                                  "\" goto wait\r\necho detached> \"" + marker + "\"\r\n");
    int exitCode = -1;
    ASSERT_TRUE(dtn::os::RunBatch(batch, false, exitCode));
    dtntest::WriteFile(go, "go");
    EXPECT_TRUE(dtntest::WaitFor([&] { return dtntest::ReadFile(marker) == "detached\r\n"; }, 30));
}

// A batch written by the OS layer reaches cmd.exe in its code page: a folder name with an
// accent in it is found.
TEST_F(OsBatchTest, ABatchNamesANonAsciiFolderAsCmdReadsIt)
{
    const std::string folder = dtn::os::NativePath(temp.Path() + "/caf"
                                                                 "\xC3\xA9");
    ASSERT_TRUE(dtn::os::CreateFolders(folder));
    const std::string batch = temp.Path() + "/accent.bat";
    ASSERT_TRUE(dtn::os::WriteTextLines(
        batch, {"@echo off", "echo found> \"" + folder + "\\marker.txt\""}));
    int exitCode = -1;
    ASSERT_TRUE(dtn::os::RunBatch(batch, true, exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(folder + "\\marker.txt")));
}

// A batch line the console code page cannot spell and no short name can stand for is not
// written: the write fails and says why, rather than put "?" where the characters were.
TEST_F(OsBatchTest, ABatchLineWithoutAShortFormIsRefusedWithItsReason)
{
    const std::string batch = temp.Path() + "/refused.bat";
    const std::string missing = dtn::os::NativePath(temp.Path()) +
                                "\\\xE6\x96\xB0\\listing.txt"; // a folder that does not exist
    const struct
    {
        std::string line;
        const char* reason;
    } cases[] = {
        {"echo \xE6\x97\xA5\xE6\x9C\xAC", "which is no quoted path"},
        {"set A >> \"" + missing + "\" 2>&1", "which has no short name"},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> lines;
        dtn::os::ClearLastFailure();
        EXPECT_FALSE(dtn::os::SpellForBatch(batch, {"@echo off", c.line}, lines)) << c.line;
        EXPECT_THAT(dtn::os::LastFailure(), HasSubstr("cannot write the batch "));
        EXPECT_THAT(dtn::os::LastFailure(), HasSubstr(c.reason));
    }
    // Another file than a batch is written in UTF-8 as it is.
    std::vector<std::string> lines;
    EXPECT_TRUE(dtn::os::SpellForBatch(temp.Path() + "/notes.txt", {cases[0].line}, lines));
    EXPECT_EQ(lines, std::vector<std::string>{cases[0].line});
}

} // namespace

#endif

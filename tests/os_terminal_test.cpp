// The process's terminal (OSTerminal.h). POSIX: each case runs in a child whose standard streams
// it sets (a pseudo-terminal, the null device, a file, a pipe), so that the test's own streams
// stay as they are.
#include "OSTerminal.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{

#if !defined(_WIN32)

// Runs the body in a child; its exit status (-1 when it could not be started or did not exit).
template <typename Body> int InChild(Body body)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0)
        ::_exit(body());
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A descriptor open on a new pseudo-terminal's terminal side, or -1.
int OpenTerminal()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return -1;
    const char* name = ::ptsname(master);
    return name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY);
}

TEST(TerminalTest, AStandardStreamIsATerminalOnlyWhenItIsOne)
{
    const dtntest::TempFolder temp;
    const std::string file = temp.Path() + "/stream.txt";
    const struct
    {
        const char* label;
        bool terminal;
    } cases[] = {{"terminal", true}, {"null device", false}, {"file", false}, {"pipe", false}};
    for (const auto& c : cases)
    {
        const std::string label = c.label;
        const int status = InChild(
            [&]
            {
                int fd = -1;
                int pipeEnds[2] = {-1, -1};
                if (label == "terminal")
                    fd = OpenTerminal();
                else if (label == "null device")
                    fd = ::open("/dev/null", O_RDWR);
                else if (label == "file")
                    fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
                else if (::pipe(pipeEnds) == 0)
                    fd = pipeEnds[0];
                if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0)
                    return 9;
                return (dtn::os::StandardInputIsTerminal() ? 1 : 0) |
                       (dtn::os::StandardErrorIsTerminal() ? 2 : 0);
            });
        EXPECT_EQ(status, c.terminal ? 3 : 0) << c.label;
    }
}

// What is written to standard output afterwards, by the process and by the programs it starts,
// goes to standard error; the stream returned writes where standard output went.
TEST(TerminalTest, StandardOutputSetAsideGoesToStandardErrorAndTheStreamToTheFormerOutput)
{
    const dtntest::TempFolder temp;
    const std::string out = temp.Path() + "/out.txt";
    const std::string err = temp.Path() + "/err.txt";
    const int status = InChild(
        [&]
        {
            const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (outFd < 0 || errFd < 0 || ::dup2(outFd, STDOUT_FILENO) < 0 ||
                ::dup2(errFd, STDERR_FILENO) < 0)
                return 9;
            std::printf("before\n");
            std::FILE* const document = dtn::os::SetStandardOutputAside();
            if (document == nullptr)
                return 8;
            std::printf("after\n");
            std::fflush(stdout);
            if (std::system("echo started") != 0)
                return 7;
            std::fprintf(document, "document\n");
            return std::fclose(document) == 0 ? 0 : 6;
        });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(dtntest::ReadFile(out), "before\ndocument\n");
    EXPECT_EQ(dtntest::ReadFile(err), "after\nstarted\n");
}

#endif

} // namespace

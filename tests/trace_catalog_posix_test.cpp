// The trace file and the message catalog, each opened by one safe open: a FIFO, a link, a
// device or another user's file is refused at once with one line and nothing is followed; a
// trace line that could not be written makes the demo host fail.
#include "VEMMsgCatalog.h"

#include "TestSupport.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{

using ::testing::HasSubstr;

constexpr uid_t kNobody = 65534;

// Fails the test, rather than hang it, when an open waits (on a FIFO, say).
class BlockingGuard
{
public:
    BlockingGuard() { ::alarm(20); }
    ~BlockingGuard() { ::alarm(0); }
};

enum class Plant
{
    Fifo,
    LinkToFile,
    LinkToZero,
    Zero,
    Full,
    OtherUsersFile
};

struct PlantCase
{
    const char* what;
    Plant plant;
    const char* reason;
};

const PlantCase kPlants[] = {
    {"a FIFO", Plant::Fifo, "it is not a regular file"},
    {"a link to a file", Plant::LinkToFile, "it is a symbolic link"},
    {"a link to /dev/zero", Plant::LinkToZero, "it is a symbolic link"},
    {"a device like /dev/zero", Plant::Zero, "it is not a regular file"},
    {"a device like /dev/full", Plant::Full, "it is not a regular file"},
    {"another user's file", Plant::OtherUsersFile, "it belongs to another user"},
};

// Plants the entry at the path; a link leads to `target`, a file of the user's own. False when
// that takes root and this is not root (a device node, another user's file).
bool PlantAt(Plant plant, const std::string& path, const std::string& target)
{
    dtntest::WriteFile(target, "kept\n");
    switch (plant)
    {
    case Plant::Fifo:
        return ::mkfifo(path.c_str(), 0600) == 0;
    case Plant::LinkToFile:
        return ::symlink(target.c_str(), path.c_str()) == 0;
    case Plant::LinkToZero:
        return ::symlink("/dev/zero", path.c_str()) == 0;
    case Plant::Zero:
        return ::geteuid() == 0 && ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0;
    case Plant::Full:
        return ::geteuid() == 0 && ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) == 0;
    case Plant::OtherUsersFile:
        dtntest::WriteFile(path, "theirs\n");
        return ::geteuid() == 0 && ::chown(path.c_str(), kNobody, kNobody) == 0;
    }
    return false;
}

std::string Host(const std::string& arguments, int& oExitCode)
{
    return dtntest::RunCommand("timeout 20 " + std::string(DTN_BIN_DIR) + "/dtnhost " + arguments,
                               oExitCode);
}

TEST(TraceFile, WhatIsNotTheUsersRegularFileIsRefusedAtOnceAndNothingFollowed)
{
    for (const PlantCase& c : kPlants)
    {
        dtntest::TempFolder temp;
        const std::string trace = temp.Path() + "/trace.txt";
        const std::string target = temp.Path() + "/target.txt";
        if (!PlantAt(c.plant, trace, target))
            continue; // needs root
        int exitCode = -1;
        const std::string output = Host("--trace " + trace + " connection 2>&1", exitCode);
        EXPECT_EQ(exitCode, 2) << c.what;
        EXPECT_EQ(output, "dtnhost: cannot write the trace to " + trace + ": " + c.reason + "\n")
            << c.what;
        EXPECT_EQ(dtntest::ReadFile(target), "kept\n") << c.what;
        if (c.plant == Plant::OtherUsersFile)
        {
            EXPECT_EQ(dtntest::ReadFile(trace), "theirs\n");
        }
    }
    // The devices by their own names.
    for (const char* device : {"/dev/zero", "/dev/full", "/dev/null"})
    {
        int exitCode = -1;
        const std::string output =
            Host(std::string("--trace ") + device + " connection 2>&1", exitCode);
        EXPECT_EQ(exitCode, 2) << device;
        EXPECT_EQ(output, std::string("dtnhost: cannot write the trace to ") + device +
                              ": it is not a regular file\n");
    }
}

TEST(TraceFile, ANewTraceFileIsTheUsersAlone)
{
    dtntest::TempFolder temp;
    const std::string trace = temp.Path() + "/trace.txt";
    const mode_t previous = ::umask(0);
    int exitCode = -1;
    Host("--trace " + trace + " connection >/dev/null 2>&1", exitCode);
    ::umask(previous);
    EXPECT_EQ(exitCode, 0);
    struct stat info;
    ASSERT_EQ(::stat(trace.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_FALSE(dtntest::TraceFileLines(trace).empty());
}

// A line that does not reach the trace (a file over its size limit, a full standard error) is
// counted: the host says how many were lost and fails, even where the command succeeded.
TEST(TraceFile, LinesThatCouldNotBeWrittenAreCountedAndTheHostFails)
{
    dtntest::TempFolder temp;
    const std::string trace = temp.Path() + "/trace.txt";
    int exitCode = -1;
    // 512 bytes at most (ulimit -f counts 512-byte blocks); past it each write fails (EFBIG).
    std::string output =
        dtntest::RunCommand("sh -c \"trap '' XFSZ; ulimit -f 1; exec " + std::string(DTN_BIN_DIR) +
                                "/dtnhost --trace " + trace + " connection\" 2>&1 >/dev/null",
                            exitCode);
    EXPECT_EQ(exitCode, 1);
    EXPECT_THAT(output, ::testing::MatchesRegex("dtnhost: [1-9][0-9]* trace lines could not be "
                                                "written to " +
                                                trace + "\n"));
    EXPECT_LE(dtntest::ReadFile(trace).size(), 512u);

    output = Host("--trace - connection 2>/dev/full", exitCode);
    EXPECT_EQ(exitCode, 1);
    EXPECT_THAT(output, HasSubstr("GetConnectionParameters -> 0x00000000"));

    // Without a lost line the command's own outcome stands.
    Host("--trace - connection >/dev/null 2>&1", exitCode);
    EXPECT_EQ(exitCode, 0);
}

class MessageCatalogFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("DTN_CATALOG_DIR", temp.Path().c_str(), 1);
        dtn::trace::Clear();
    }
    std::string Message()
    {
        BlockingGuard guard;
        return VEMMsgCatalog::BuildMessage("ZALDTNRichClientMessages", "MaxRecordingTime.Message",
                                           nullptr, 0, VEMUnicodeString("fallback"), nullptr)
            .ConvertToChar();
    }
    dtntest::TempFolder temp;
    const std::string catalog = temp.Path() + "/ZALDTNRichClientMessages.msgcat";
    dtntest::EnvironmentGuard guard{"DTN_CATALOG_DIR"};
};

TEST_F(MessageCatalogFile, WhatIsNotARegularFileOfTheUserOrRootIsRefusedAtOnceWithOneLine)
{
    for (const PlantCase& c : kPlants)
    {
        std::filesystem::remove(catalog);
        if (!PlantAt(c.plant, catalog, temp.Path() + "/target.msgcat"))
            continue; // needs root
        dtntest::WriteFile(temp.Path() + "/target.msgcat",
                           "MaxRecordingTime.Message = \"followed\";\n");
        dtn::trace::Clear();
        EXPECT_EQ(Message(), "fallback") << c.what;
        EXPECT_EQ(dtntest::TraceLines(),
                  std::vector<std::string>{"[error]  VEMMsgCatalog::BuildMessage >>> catalog "
                                           "ZALDTNRichClientMessages refused: " +
                                           catalog + " (from DTN_CATALOG_DIR): " + c.reason})
            << c.what;
    }
}

TEST_F(MessageCatalogFile, ALargeCatalogIsRefusedAndControlCharactersAreShownEscaped)
{
    dtntest::WriteFile(catalog, std::string(1024 * 1024 + 1, '/'));
    EXPECT_EQ(Message(), "fallback");
    EXPECT_THAT(dtntest::TraceLines(),
                ::testing::ElementsAre(HasSubstr("refused: " + catalog +
                                                 " (from DTN_CATALOG_DIR): it is too large "
                                                 "(more than 1048576 bytes)")));

    // A terminal escape and a bell in the text; the catalog's own "\n" stays a line break.
    dtntest::WriteFile(catalog,
                       "MaxRecordingTime.Message = \"Time\x1B[2J is\tup\x07.\\nStopped.\";\n");
    dtn::trace::Clear();
    EXPECT_EQ(Message(), "Time\\x1B[2J is\tup\\x07.\nStopped.");
    EXPECT_TRUE(dtntest::TraceLines().empty());
}

} // namespace

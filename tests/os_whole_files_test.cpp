// The OS layer's whole files (OSWholeFiles.h), on both systems: a file takes its name only when
// whole, never replaces what it must not, and leaves nothing behind when dropped.
#include "OSFailures.h"
#include "OSWholeFiles.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

using dtn::os::Condition;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The names in the folder, whatever they are.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dtntest::FsPath(folder), error))
        names.push_back(entry.path().filename().u8string());
    return names;
}

class WholeFilesTest : public ::testing::Test
{
protected:
    dtntest::TempFolder temp;
    const std::string folder = temp.Path();
};

TEST_F(WholeFilesTest, AWholeFileReplacesTheOldOneWithTheBytesAsGivenAndLeavesNoTemporary)
{
    dtntest::WriteFile(folder + "/page.html", "the earlier page");
    const std::string bytes = std::string("line one\nline two\r\n\0binary", 27);
    ASSERT_TRUE(dtn::os::WriteWholeFile(folder, "page.html", bytes)) << dtn::os::LastFailure();
    EXPECT_EQ(dtntest::ReadFile(folder + "/page.html"), bytes);
    EXPECT_THAT(Names(folder), ElementsAre("page.html"));
#if !defined(_WIN32)
    EXPECT_EQ(std::filesystem::status(folder + "/page.html").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

TEST_F(WholeFilesTest, AFileThatIsNotNamedLeavesNothingAndTheOldFileWhole)
{
    dtntest::WriteFile(folder + "/archive.zip", "the earlier archive");
    {
        dtn::os::NewWholeFile file;
        ASSERT_TRUE(file.Create(folder, "archive.zip")) << dtn::os::LastFailure();
        ASSERT_TRUE(file.Write("half", 4));
    }
    EXPECT_THAT(Names(folder), ElementsAre("archive.zip"));
    EXPECT_EQ(dtntest::ReadFile(folder + "/archive.zip"), "the earlier archive");
}

TEST_F(WholeFilesTest, PublishNeverReplacesAnEntryAndTheFileMayTakeAnotherName)
{
    dtntest::WriteFile(folder + "/session.zip", "another session's archive");
    dtn::os::NewWholeFile file;
    ASSERT_TRUE(file.Create(folder, "session.zip")) << dtn::os::LastFailure();
    ASSERT_TRUE(file.Write("Hello", 5));
    // A writer that goes back, as a zip's directory does.
    EXPECT_EQ(file.Tell(), 5);
    ASSERT_TRUE(file.Seek(0, SEEK_SET));
    ASSERT_TRUE(file.Write("J", 1));
    ASSERT_TRUE(file.Seek(0, SEEK_END));
    ASSERT_TRUE(file.Write("!", 1));
    ASSERT_TRUE(file.Sync());
    EXPECT_FALSE(file.Publish("session.zip"));
    EXPECT_EQ(dtn::os::LastCondition(), Condition::AlreadyExists) << dtn::os::LastFailure();
    ASSERT_TRUE(file.Publish("session-2.zip")) << dtn::os::LastFailure();
    EXPECT_EQ(dtntest::ReadFile(folder + "/session.zip"), "another session's archive");
    EXPECT_EQ(dtntest::ReadFile(folder + "/session-2.zip"), "Jello!");
    EXPECT_THAT(Names(folder), UnorderedElementsAre("session.zip", "session-2.zip"));
}

TEST_F(WholeFilesTest, WhatCannotBeWrittenIsRefusedWithItsCondition)
{
    std::filesystem::create_directory(dtntest::FsPath(folder + "/taken"));
    const struct
    {
        const char* what;
        std::string folder;
        std::string name;
        Condition condition;
    } cases[] = {
        {"a folder at the name", folder, "taken", Condition::IsFolder},
        {"a missing folder", folder + "/missing", "page.html", Condition::NotFound},
        // POSIX's walk says "it is a file", Windows "not a folder".
        {"a file as the folder", folder + "/file.txt", "page.html", Condition::IsFile},
    };
    dtntest::WriteFile(folder + "/file.txt", "a file");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(dtn::os::WriteWholeFile(c.folder, c.name, "data"));
        const Condition condition = dtn::os::LastCondition();
        EXPECT_TRUE(condition == c.condition ||
                    (c.condition == Condition::IsFile && condition == Condition::NotFolder))
            << dtn::os::LastFailure();
    }
    EXPECT_TRUE(std::filesystem::is_directory(dtntest::FsPath(folder + "/taken")));
    EXPECT_THAT(Names(folder), UnorderedElementsAre("taken", "file.txt"));
}

} // namespace

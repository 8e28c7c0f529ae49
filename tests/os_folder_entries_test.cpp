// The OS layer's folder entries (OSFolderEntries.h), on both systems: a listing tells files,
// folders and links apart, with the files' sizes; an open folder reads its files and opens its
// folders by their names, never through a link.
#include "OSFailures.h"
#include "OSFolderEntries.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

using dtn::os::Condition;

class FolderEntriesTest : public ::testing::Test
{
protected:
    dtntest::TempFolder temp;
    const std::string folder = temp.Path();
};

TEST_F(FolderEntriesTest, AListingTellsFilesFoldersAndLinksApartWithTheFilesSizes)
{
    dtntest::WriteFile(folder + "/five.txt", "12345");
    dtntest::WriteFile(folder + "/known.txt", "1");
    std::filesystem::create_directory(dtntest::FsPath(folder + "/sub"));
    std::error_code error;
    std::filesystem::create_directory_symlink(dtntest::FsPath(folder + "/sub"),
                                              dtntest::FsPath(folder + "/link"), error);
    const bool link = !error;
    // The folder's records, sorted by name. A record with a time stands for a look-up; one
    // without (the clock's epoch) does not.
    const dtn::os::KnownFolder known = {{"five.txt", 99, {}},
                                        {"known.txt", 77, std::chrono::system_clock::now()}};
    std::vector<dtn::os::FolderEntry> entries;
    ASSERT_TRUE(dtn::os::ListFolderEntries(folder, entries, &known)) << dtn::os::LastFailure();
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    std::vector<std::string> seen;
    for (const auto& entry : entries)
        seen.push_back(entry.name + (entry.isFile     ? " file " + std::to_string(entry.size)
                                     : entry.isFolder ? " folder"
                                                      : " other"));
    std::vector<std::string> expected = {"five.txt file 5", "known.txt file 1", "sub folder"};
#if !defined(_WIN32)
    expected[1] = "known.txt file 77"; // the copies' record stands for a look-up on POSIX
#endif
    if (link)
        expected.insert(expected.begin() + 2, "link other");
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(dtn::os::ListFolderEntries(folder + "/five.txt", entries));
    EXPECT_TRUE(entries.empty());
    if (link)
    {
        EXPECT_FALSE(dtn::os::ListFolderEntries(folder + "/link", entries));
        EXPECT_EQ(dtn::os::LastCondition(), Condition::IsLink) << dtn::os::LastFailure();
    }
}

// What an open folder reads: any range of its regular files, and the same from its folders
// opened from it; a name that is a folder, missing or shorter than the range is refused and
// recorded, and a link at a name is never followed (a file or a folder).
TEST_F(FolderEntriesTest, AnOpenFolderReadsRangesOfItsFilesAndOpensItsFoldersByName)
{
    dtntest::WriteFile(folder + "/top.txt", "0123456789");
    std::filesystem::create_directories(dtntest::FsPath(folder + "/sub/deeper"));
    dtntest::WriteFile(folder + "/sub/deeper/low.txt", "abcdef");
    std::error_code error;
    std::filesystem::create_symlink(dtntest::FsPath(folder + "/top.txt"),
                                    dtntest::FsPath(folder + "/file-link"), error);
    std::filesystem::create_directory_symlink(dtntest::FsPath(folder + "/sub"),
                                              dtntest::FsPath(folder + "/folder-link"), error);
    const bool links = !error;

    const dtn::os::OpenFolder top = dtn::os::OpenFolder::AtPath(folder);
    ASSERT_TRUE(top.IsOpen()) << dtn::os::LastFailure();
    const dtn::os::OpenFolder deeper = top.Folder("sub").Folder("deeper");
    ASSERT_TRUE(deeper.IsOpen()) << dtn::os::LastFailure();
    struct Case
    {
        const dtn::os::OpenFolder* in;
        const char* name;
        unsigned long long offset;
        std::size_t length;
        const char* bytes; // null: refused
    };
    const Case cases[] = {
        {&top, "top.txt", 0, 10, "0123456789"},
        {&top, "top.txt", 7, 3, "789"},
        {&top, "top.txt", 4, 0, ""},
        {&deeper, "low.txt", 2, 2, "cd"},
        {&top, "top.txt", 8, 3, nullptr},
        {&top, "missing.txt", 0, 1, nullptr},
        {&top, "sub", 0, 1, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.offset));
        std::vector<unsigned char> bytes;
        const bool read = c.in->ReadFile(c.name, c.offset, c.length, bytes);
        EXPECT_EQ(read, c.bytes != nullptr) << dtn::os::LastFailure();
        if (read)
        {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
        }
        else
        {
            EXPECT_THAT(dtn::os::LastFailure(), ::testing::HasSubstr(c.name));
        }
    }
    EXPECT_FALSE(top.Folder("top.txt").IsOpen());
    EXPECT_FALSE(top.Folder("missing").IsOpen());
    std::vector<dtn::os::FolderEntry> entries;
    ASSERT_TRUE(top.Folder("sub").List(entries)) << dtn::os::LastFailure();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "deeper");
    EXPECT_TRUE(entries[0].isFolder);
    if (links)
    {
        std::vector<unsigned char> bytes;
        EXPECT_FALSE(top.ReadFile("file-link", 0, 1, bytes));
        EXPECT_EQ(dtn::os::LastCondition(), Condition::IsLink) << dtn::os::LastFailure();
        EXPECT_FALSE(top.Folder("folder-link").IsOpen());
        EXPECT_EQ(dtn::os::LastCondition(), Condition::IsLink) << dtn::os::LastFailure();
    }
}

#if !defined(_WIN32)
// The folder is held, not its path: one renamed while it is open is still read and listed
// where it went, and a folder put at its old name is not read in its place.
TEST_F(FolderEntriesTest, AFolderRenamedWhileOpenIsStillTheOneRead)
{
    std::filesystem::create_directories(folder + "/held");
    dtntest::WriteFile(folder + "/held/a.txt", "mine");
    const dtn::os::OpenFolder held = dtn::os::OpenFolder::AtPath(folder + "/held");
    ASSERT_TRUE(held.IsOpen()) << dtn::os::LastFailure();
    std::filesystem::rename(folder + "/held", folder + "/moved");
    std::filesystem::create_directories(folder + "/held");
    dtntest::WriteFile(folder + "/held/a.txt", "planted");
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(held.ReadFile("a.txt", 0, 4, bytes)) << dtn::os::LastFailure();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "mine");
}
#endif

} // namespace

// The OS layer's folder entries (OSFolderEntries.h), on both systems: a listing tells files,
// folders and links apart, with the files' sizes.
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

} // namespace

// The stand-in's rename: Windows paths, and never a replaced entry.
#include "VEMRename.h"

#include "TestSupport.h"

#include <filesystem>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

// Each name is used in two forms: the Windows form goes to VEMRename, while the native form sets
// up the disk and checks it afterwards. A path converted wrongly therefore shows up as an entry
// missing from the temp folder.
class VEMRenameTest : public dtntest::StandInTest
{
protected:
    // The path in Windows form, as the library builds it.
    std::string Windows(const std::string& name) const
    {
        return dtntest::WindowsForm(temp.Path() + "/" + name);
    }
    std::string Native(const std::string& name) const { return temp.Path() + "/" + name; }
};

TEST_F(VEMRenameTest, RenamesFilesAndFoldersGivenInWindowsForm)
{
    dtntest::WriteFile(Native("a+b;c[1]"), "file\n");
    // The folder "p,q" is made only by this write. Renaming it must carry its content along, and
    // "inner=1" keeps its own name because only the folder is renamed.
    dtntest::WriteFile(Native("p,q/inner=1"), "inner\n");

    EXPECT_EQ(VEMRename(Windows("a+b;c[1]").c_str(), Windows("a_b_c_1_").c_str()), 0);
    EXPECT_EQ(VEMRename(Windows("p,q").c_str(), Windows("p_q").c_str()), 0);

    EXPECT_FALSE(fs::exists(Native("a+b;c[1]")));
    EXPECT_EQ(dtntest::ReadFile(Native("a_b_c_1_")), "file\n");
    EXPECT_FALSE(fs::exists(Native("p,q")));
    EXPECT_EQ(dtntest::ReadFile(Native("p_q/inner=1")), "inner\n");
    // Renaming an entry to its own name changes nothing and succeeds.
    EXPECT_EQ(VEMRename(Windows("a_b_c_1_").c_str(), Windows("a_b_c_1_").c_str()), 0);
    EXPECT_EQ(dtntest::ReadFile(Native("a_b_c_1_")), "file\n");
}

TEST_F(VEMRenameTest, NeverReplacesAnExistingEntry)
{
    const struct
    {
        const char* from;
        const char* to;
    } cases[] = {
        {"file=1", "file_1"},   // file onto file
        {"file=1", "emptydir"}, // file onto folder
        {"dir=1", "emptydir"},  // folder onto an empty folder, which POSIX rename replaces
        {"dir=1", "file_1"},    // folder onto file
        {"emptydir", "dir=1"},  // empty folder onto a folder with content
    };
    dtntest::WriteFile(Native("file=1"), "old name\n");
    dtntest::WriteFile(Native("file_1"), "distinctive\n");
    dtntest::WriteFile(Native("dir=1/kept.txt"), "kept\n");
    fs::create_directory(Native("emptydir"));

    // All cases share one tree that is built once, so each refused rename must leave the four
    // entries intact for the next case. The file texts differ, so "file_1" overwritten by "file=1"
    // would read "old name" and fail.
    for (const auto& c : cases)
    {
        EXPECT_NE(VEMRename(Windows(c.from).c_str(), Windows(c.to).c_str()), 0)
            << c.from << " -> " << c.to;
        EXPECT_EQ(dtntest::ReadFile(Native("file=1")), "old name\n");
        EXPECT_EQ(dtntest::ReadFile(Native("file_1")), "distinctive\n");
        EXPECT_EQ(dtntest::ReadFile(Native("dir=1/kept.txt")), "kept\n");
        EXPECT_TRUE(fs::is_directory(Native("emptydir")));
    }
}

TEST_F(VEMRenameTest, RefusesRelativeAndMissingPathsAndForcedFailures)
{
    dtntest::WriteFile(Native("here"), "here\n");
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(temp.Path().c_str()), 0);
    // Either path relative: each would name an entry of the current folder.
    const int relative = VEMRename("here", "there");
    const int relativeSource = VEMRename("here", Windows("there").c_str());
    const int relativeTarget = VEMRename(Windows("here").c_str(), "there");
    const int empty = VEMRename("", Windows("there").c_str());
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_NE(relative, 0);
    EXPECT_NE(relativeSource, 0);
    EXPECT_NE(relativeTarget, 0);
    EXPECT_NE(empty, 0);
    EXPECT_NE(VEMRename(nullptr, Windows("there").c_str()), 0);
    EXPECT_NE(VEMRename(Windows("missing").c_str(), Windows("there").c_str()), 0);

    dtn::standin::ForceResult("VEMRename", E_FAIL);
    EXPECT_NE(VEMRename(Windows("here").c_str(), Windows("there").c_str()), 0);
    EXPECT_TRUE(fs::exists(Native("here")));
    EXPECT_FALSE(fs::exists(Native("there")));
}

} // namespace

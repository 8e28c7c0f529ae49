// The path rules of both systems, each tested on both through the style argument; then the
// running system's own rules as the OS API applies them.
#include "OSFiles.h"
#include "OSPaths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using dtn::os::PathStyle;

// Each row holds one path and the three answers expected for it. The checks don't stop at a failed
// row, so one run shows every row that differs.
TEST(PathRulesTest, RootParentAndAbsolutenessOfEachForm)
{
    const struct
    {
        PathStyle style;
        const char* path;
        // Ends in a separator even where the path leaves it out: "\\\\server\\share" gives
        // "\\\\server\\share\\". The path's own letter case stays, as in "c:\\" and "unc". Empty
        // where the style sees no root.
        const char* root;
        // A root is its own parent, and a single relative name has an empty one. Trailing and
        // doubled separators don't count as a level: "C:\\x\\y\\" and "C:\\x\\\\y" both give
        // "C:\\x".
        const char* parent;
        // Having a root is not enough on Windows: "\\x" has the root "\\" but still depends on the
        // current drive, so it is not absolute.
        bool absolute;
    } cases[] = {
        {PathStyle::Windows, "C:\\", "C:\\", "C:\\", true},
        {PathStyle::Windows, "C:\\x", "C:\\", "C:\\", true},
        {PathStyle::Windows, "c:\\x\\y.txt", "c:\\", "c:\\x", true},
        {PathStyle::Windows, "C:\\x\\y\\", "C:\\", "C:\\x", true},
        {PathStyle::Windows, "C:\\x\\\\y", "C:\\", "C:\\x", true},
        {PathStyle::Windows, "C:a", "", "", false},
        {PathStyle::Windows, "\\x", "\\", "\\", false},
        {PathStyle::Windows, "\\a\\b", "\\", "\\a", false},
        {PathStyle::Windows, "\\\\?\\C:\\x", "\\\\?\\C:\\", "\\\\?\\C:\\", true},
        {PathStyle::Windows, "\\\\?\\C:\\", "\\\\?\\C:\\", "\\\\?\\C:\\", true},
        {PathStyle::Windows, "\\\\?\\C:", "\\\\?\\C:\\", "\\\\?\\C:\\", true},
        {PathStyle::Windows, "\\\\?\\C:\\x\\y", "\\\\?\\C:\\", "\\\\?\\C:\\x", true},
        {PathStyle::Windows, "\\\\.\\C:\\x", "\\\\.\\C:\\", "\\\\.\\C:\\", true},
        {PathStyle::Windows, "\\\\?\\UNC\\server\\share\\", "\\\\?\\UNC\\server\\share\\",
         "\\\\?\\UNC\\server\\share\\", true},
        {PathStyle::Windows, "\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share\\",
         "\\\\?\\UNC\\server\\share\\", true},
        {PathStyle::Windows, "\\\\?\\unc\\server\\share\\x\\y", "\\\\?\\unc\\server\\share\\",
         "\\\\?\\unc\\server\\share\\x", true},
        {PathStyle::Windows, "\\\\server\\share\\", "\\\\server\\share\\", "\\\\server\\share\\",
         true},
        {PathStyle::Windows, "\\\\server\\share", "\\\\server\\share\\", "\\\\server\\share\\",
         true},
        {PathStyle::Windows, "\\\\server\\share\\x", "\\\\server\\share\\", "\\\\server\\share\\",
         true},
        {PathStyle::Windows, "\\\\server\\share\\x\\y", "\\\\server\\share\\",
         "\\\\server\\share\\x", true},
        {PathStyle::Windows, "a\\b", "", "a", false},
        {PathStyle::Windows, "a", "", "", false},
        {PathStyle::Windows, "", "", "", false},
        {PathStyle::Windows, "/tmp/x", "", "", false},
        {PathStyle::Posix, "/", "/", "/", true},
        {PathStyle::Posix, "/a", "/", "/", true},
        {PathStyle::Posix, "/a/b/", "/", "/a", true},
        {PathStyle::Posix, "//a", "/", "/", true},
        {PathStyle::Posix, "a/b", "", "a", false},
        {PathStyle::Posix, "a", "", "", false},
        {PathStyle::Posix, "C:\\x", "", "", false},
    };
    for (const auto& c : cases)
    {
        // The message names the style because the same text can stand under both: "C:\\x" is
        // absolute for Windows and a plain relative name for POSIX.
        const char* style = c.style == PathStyle::Windows ? "windows " : "posix ";
        EXPECT_EQ(dtn::os::RootOf(c.path, c.style), c.root) << style << c.path;
        EXPECT_EQ(dtn::os::ParentIn(c.path, c.style), c.parent) << style << c.path;
        EXPECT_EQ(dtn::os::IsAbsoluteIn(c.path, c.style), c.absolute) << style << c.path;
    }
}

// Walking up by ParentIn ends at the root in a few steps, for every form: a loop that creates
// the missing folders from the top stops there.
TEST(PathRulesTest, WalkingUpEndsAtTheRoot)
{
    const struct
    {
        PathStyle style;
        const char* path;
        const char* root;
    } cases[] = {
        {PathStyle::Windows, "\\\\?\\C:\\a\\b\\c", "\\\\?\\C:\\"},
        {PathStyle::Windows, "\\\\?\\UNC\\s\\sh\\a\\b", "\\\\?\\UNC\\s\\sh\\"},
        {PathStyle::Windows, "\\\\s\\sh\\a\\b\\", "\\\\s\\sh\\"},
        {PathStyle::Windows, "C:\\a\\b", "C:\\"},
        {PathStyle::Windows, "\\a\\b", "\\"},
        {PathStyle::Posix, "/a/b/c/", "/"},
    };
    for (const auto& c : cases)
    {
        std::string path = c.path;
        // The longest rows need three steps, so the limit of 10 only matters when the walk never
        // settles; the test then fails instead of hanging.
        int steps = 0;
        // Stops when a path is its own parent. "C:\\a\\b" goes to "C:\\a", then "C:\\", which
        // returns itself: two steps.
        for (std::string up = dtn::os::ParentIn(path, c.style); up != path && steps < 10;
             up = dtn::os::ParentIn(path, c.style))
        {
            path = up;
            ++steps;
        }
        // Stopping alone proves little, since an empty path is its own parent too; the walk must
        // stop at the root.
        EXPECT_EQ(path, c.root) << c.path;
        EXPECT_LT(steps, 10) << c.path;
    }
}

// The OS API applies the running system's rules, and CreateFolders walks a long-path form
// ("\\?\" on Windows) up to its root.
TEST(PathRulesTest, TheSystemsOwnRulesAndCreateFoldersOnTheLongForm)
{
    const PathStyle style = dtn::os::NativePathStyle();
    dtntest::TempFolder temp;
    // The native form matters below: Windows takes a path behind "\\\\?\\" literally and does not
    // turn forward slashes into backslashes.
    const std::string native = dtn::os::NativePath(temp.Path());
    EXPECT_TRUE(dtn::os::IsAbsolutePath(native));
    EXPECT_EQ(dtn::os::ParentFolder(native + (style == PathStyle::Windows ? "\\x" : "/x")), native);
    // This prefix suits a drive path; a network share would need "\\\\?\\UNC\\" instead. POSIX has
    // no such form, so the path stays as it is.
    const std::string longForm = style == PathStyle::Windows ? "\\\\?\\" + native : native;
    // Two levels, so that "b" can only be made once "a" exists.
    const std::string folder = longForm + (style == PathStyle::Windows ? "\\a\\b" : "/a/b");
    ASSERT_TRUE(dtn::os::CreateFolders(folder)) << dtn::os::LastFailure();
    EXPECT_TRUE(dtn::os::FolderExists(folder));
}

} // namespace

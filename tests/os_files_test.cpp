// Files and folders of the stand-in platform (OSFiles.h), checked on the real file system of
// both systems; then the POSIX cases (modes, links, pipes, another user, a small disk) and the
// Windows ones (DACLs, reparse points, the held support folder).
#include "OSFiles.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#if defined(_WIN32)
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>
#else
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace dtn::os;

namespace
{

using dtntest::Snapshot;
using dtntest::WindowsForm;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Reads in binary, so a "\r\n" comes back as written and line ends can be compared exactly. A file
// that cannot be opened gives "", the same as an empty file, so tests that expect an empty file
// check FileExists as well.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(dtntest::FsPath(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Prepares test files with the standard library instead of the functions under test, so a fault in
// those cannot hide in the setup. It makes no parent folders and reports no failure: the folder
// has to exist before the call.
void WriteRaw(const std::string& path, const std::string& data)
{
    std::ofstream out(dtntest::FsPath(path), std::ios::binary | std::ios::trunc);
    out << data;
}

// The text WriteTextLines makes of the lines: each ended by the system's line end.
std::string Lines(std::initializer_list<const char*> lines)
{
    std::string text;
    // An empty string still adds a line end: Lines({"first", ""}) is "first\n\n" where LineEnd()
    // is "\n", and "first\r\n\r\n" on Windows.
    for (const char* line : lines)
        text += std::string(line) + LineEnd();
    return text;
}

// Makes the folder the process's current one.
bool ChangeFolder(const fs::path& folder)
{
    std::error_code error;
    // The error_code form returns the failure instead of throwing, so callers can put the call in
    // ASSERT_TRUE.
    fs::current_path(folder, error);
    return !error;
}

// Runs a whole Open, Next, Close pass over one folder level and returns the names sorted. A folder
// that cannot be opened gives the same empty list as an empty folder.
std::vector<std::string> ListNames(const std::string& folder)
{
    std::vector<std::string> names;
    FolderListing listing;
    if (!listing.Open(folder))
        return names;
    std::string name;
    while (listing.Next(name))
        names.push_back(name);
    listing.Close();
    // Folders are listed in whatever order the file system keeps, so the names are sorted to
    // compare with a fixed list. The order is by bytes: ".hidden" comes before "a".
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test a temporary folder of its own: GoogleTest builds a new fixture object per test,
// so entries made by one test are not seen by another.
class OSFilesTest : public ::testing::Test
{
protected:
    // Joins with "/" on both systems, and does not touch backslashes in the argument. At("") is
    // the root with a slash at its end, which one test uses as a prefix to search for in messages.
    std::string At(const std::string& relative) const { return _root + "/" + relative; }

    // Must stay declared before _root: members are initialised in order of declaration, and _root
    // takes its value from temp.Path().
    dtntest::TempFolder temp;
    std::string _root = temp.Path();
};

// Paths go in through WindowsForm and the results are looked up by their slash form. If a function
// took the backslashes as part of a name, the entry would stand under another name and the lookup
// would fail.
TEST_F(OSFilesTest, WindowsFormPathsReachTheSameEntries)
{
    const std::string file = At("win/sub/file.txt");
    ASSERT_TRUE(WriteTextLines(WindowsForm(file), {"hello"}));
    EXPECT_EQ(ReadAll(file), std::string("hello") + LineEnd());
    EXPECT_TRUE(FileExists(WindowsForm(file)));
    EXPECT_TRUE(FolderExists(WindowsForm(At("win/sub"))));

    ASSERT_TRUE(CreateFolders(WindowsForm(At("made\\by\\backslashes"))));
    EXPECT_TRUE(fs::is_directory(At("made/by/backslashes")));

    ASSERT_TRUE(CopyOneFile(WindowsForm(file), WindowsForm(At("copy/one.txt"))));
    EXPECT_EQ(ReadAll(At("copy/one.txt")), std::string("hello") + LineEnd());
    // What is copied is the content of "win", not the folder itself, so the file arrives at
    // tree/sub/file.txt and not at tree/win/sub/file.txt.
    ASSERT_TRUE(CopyFolderContent(WindowsForm(At("win")), WindowsForm(At("tree"))));
    EXPECT_EQ(ReadAll(At("tree/sub/file.txt")), std::string("hello") + LineEnd());

    ASSERT_TRUE(RenameNoReplace(WindowsForm(At("copy/one.txt")), WindowsForm(At("copy/two.txt"))));
    EXPECT_TRUE(fs::exists(At("copy/two.txt")));
    EXPECT_FALSE(fs::exists(At("copy/one.txt")));

    EXPECT_EQ(ListNames(WindowsForm(At("copy"))), std::vector<std::string>{"two.txt"});
    long long megabytes = -1;
    // Only the success of the call matters here; the number itself is checked in
    // FreeSpaceIsReportedForTheTempFolder.
    EXPECT_TRUE(FreeSpaceMB(WindowsForm(_root), megabytes));
}

TEST_F(OSFilesTest, ExistsTellsFilesFromFolders)
{
    WriteRaw(At("file"), "x");
    ASSERT_TRUE(fs::create_directory(At("folder")));
    // Both answers are checked for each path, so a function that says true for anything that
    // exists fails on the first two rows. "file/below" leads through a plain file and "" names
    // nothing: both must give a plain false.
    const struct
    {
        std::string path;
        bool file;
        bool folder;
    } cases[] = {
        {At("file"), true, false},
        {At("folder"), false, true},
        {At("missing"), false, false},
        {At("file/below"), false, false},
        {"", false, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(FileExists(c.path), c.file) << c.path;
        EXPECT_EQ(FolderExists(c.path), c.folder) << c.path;
    }
}

TEST_F(OSFilesTest, CreateFoldersMakesMissingParentsAndFailsOnAFile)
{
    EXPECT_TRUE(CreateFolders(At("a/b/c")));
    EXPECT_TRUE(fs::is_directory(At("a/b/c")));
    // A folder that is already there counts as success, so callers can ask for it without checking
    // first. The next call adds a trailing slash, which must not be taken for one more, nameless
    // folder.
    EXPECT_TRUE(CreateFolders(At("a/b/c")));
    EXPECT_TRUE(CreateFolders(At("a/b/d/")));
    EXPECT_TRUE(fs::is_directory(At("a/b/d")));

    WriteRaw(At("plain"), "x");
    // Existing is not enough for success: the entry has to be a folder. The call after it fails
    // one level higher, because a parent in the path is a plain file.
    EXPECT_FALSE(CreateFolders(At("plain")));
    EXPECT_FALSE(CreateFolders(At("plain/below")));
    EXPECT_FALSE(CreateFolders(""));
}

TEST_F(OSFilesTest, WriteCreatesFoldersEndsEveryLineAndReplacesTheFile)
{
    const std::string file = At("new/folders/lines.txt");
    ASSERT_TRUE(WriteTextLines(file, {"first", "", "third line"}));
    EXPECT_EQ(ReadAll(file), Lines({"first", "", "third line"}));

    // A shorter content leaves nothing of the longer one behind.
    ASSERT_TRUE(WriteTextLines(file, {"x"}));
    EXPECT_EQ(ReadAll(file), Lines({"x"}));

    // No lines leave the file with no lines.
    ASSERT_TRUE(WriteTextLines(file, {}));
    // Checked apart from the content, because ReadAll gives "" for a missing file too. Without
    // this line, a write that removed the file would pass.
    EXPECT_TRUE(FileExists(file));
    EXPECT_EQ(ReadAll(file), "");
    const std::string empty = At("other/empty.txt");
    ASSERT_TRUE(WriteTextLines(empty, {}));
    EXPECT_TRUE(FileExists(empty));
    EXPECT_EQ(ReadAll(empty), "");
}

TEST_F(OSFilesTest, RelativeOrEmptyTargetsFailAndWriteNothing)
{
    const std::string source = At("source.txt");
    WriteRaw(source, "data");
    ASSERT_TRUE(CreateFolders(At("tree")));
    WriteRaw(At("tree/inner.txt"), "inner");

    // Run from inside the test folder, where a relative path would land.
    const fs::path previous = fs::current_path();
    ASSERT_TRUE(ChangeFolder(_root));

    // "sub\\relative.txt" is relative in either spelling, so turning its backslash into a slash
    // must not let it through. The checks in the loop are EXPECT and not ASSERT, so that the test
    // goes on to the line that restores the current folder.
    for (const std::string target : {"", "relative.txt", "sub\\relative.txt", "./dot.txt"})
    {
        EXPECT_FALSE(WriteTextLines(target, {"line"})) << target;
        EXPECT_FALSE(CopyOneFile(source, target)) << target;
        EXPECT_FALSE(CopyFolderContent(At("tree"), target)) << target;
    }
    // Goes back before the fixture removes the temporary folder, since Windows does not delete a
    // folder that is some process's current one. Later tests in the same process depend on the
    // current folder too.
    ASSERT_TRUE(ChangeFolder(previous));
    // The full list is compared, so a file or folder that one of the refused calls made under the
    // current folder would show up as an extra name.
    EXPECT_EQ(ListNames(_root), (std::vector<std::string>{"source.txt", "tree"}));
    EXPECT_EQ(ListNames(At("tree")), std::vector<std::string>{"inner.txt"});
}

TEST_F(OSFilesTest, CopyOneFileReplacesTheTargetAndMakesItsFolders)
{
    const std::string source = At("source.txt");
    WriteRaw(source, "new");
    const std::string target = At("deep/er/target.txt");
    ASSERT_TRUE(CopyOneFile(source, target));
    EXPECT_EQ(ReadAll(target), "new");

    // The old content is longer than the new one on purpose: a copy that overwrote the start
    // without cutting the rest would leave "newolder and ..." style remains.
    WriteRaw(target, "an older and much longer content");
    ASSERT_TRUE(CopyOneFile(source, target));
    EXPECT_EQ(ReadAll(target), "new");
}

// A copy that opened its target for writing first would empty the file before reading it. The call
// must therefore notice that both paths are one file, and report failure with the data untouched.
TEST_F(OSFilesTest, CopyOneFileOntoItselfKeepsTheData)
{
    const std::string file = At("self.txt");
    WriteRaw(file, "precious");
    EXPECT_FALSE(CopyOneFile(file, file));
    // The same file under another spelling: comparing the two path strings would not find that
    // they are equal.
    EXPECT_FALSE(CopyOneFile(file, At("./self.txt")));
    EXPECT_EQ(ReadAll(file), "precious");
}

TEST_F(OSFilesTest, CopyFolderContentMergesIntoAnExistingTarget)
{
    // Not a multiple of the copy buffer, so that the last read is a short one.
    std::string big(5 * 1024 * 1024 + 123, '\0');
    // A fixed seed makes the same bytes on every run, so a failure can be repeated. Random bytes
    // make a block that was swapped, dropped or written twice visible, which a file of zeros would
    // not.
    std::mt19937 random(42);
    for (char& c : big)
        c = static_cast<char>(random());

    ASSERT_TRUE(CreateFolders(At("src/sub/deeper")));
    ASSERT_TRUE(CreateFolders(At("src/empty")));
    WriteRaw(At("src/same.txt"), "from source");
    WriteRaw(At("src/sub/b.txt"), "b");
    WriteRaw(At("src/sub/deeper/c.txt"), "c");
    WriteRaw(At("src/big.bin"), big);

    ASSERT_TRUE(CreateFolders(At("dst/sub")));
    // Longer than "from source", so that the check below also shows that the old content was
    // replaced and not just overwritten at its start.
    WriteRaw(At("dst/same.txt"), "from the target, longer than the source's");
    WriteRaw(At("dst/keep.txt"), "kept");
    WriteRaw(At("dst/sub/keep_too.txt"), "kept too");

    ASSERT_TRUE(CopyFolderContent(At("src"), At("dst")));
    EXPECT_EQ(ReadAll(At("dst/same.txt")), "from source");
    EXPECT_EQ(ReadAll(At("dst/keep.txt")), "kept");
    EXPECT_EQ(ReadAll(At("dst/sub/keep_too.txt")), "kept too");
    EXPECT_EQ(ReadAll(At("dst/sub/b.txt")), "b");
    EXPECT_EQ(ReadAll(At("dst/sub/deeper/c.txt")), "c");
    EXPECT_TRUE(fs::is_directory(At("dst/empty")));
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both strings of more than 5 MB
    // when they differ.
    EXPECT_TRUE(ReadAll(At("dst/big.bin")) == big) << "big file differs";
    // The source is left as it was.
    EXPECT_EQ(ListNames(At("src")),
              (std::vector<std::string>{"big.bin", "empty", "same.txt", "sub"}));
}

// A file of more than two pieces of 64 MiB (and a short last one) is copied in pieces, on the
// idle workers too: each block carries its number, so that a piece written at the wrong place,
// or left out, shows. Into a new folder and over an earlier file, on one worker and on four.
TEST_F(OSFilesTest, CopyFolderContentCopiesALargeFileInPiecesWhole)
{
    // 128 MiB + 123 bytes is 134217851 bytes: two full pieces of 67108864 and a last one of 123.
    std::string large((size_t(128) << 20) + 123, '\0');
    // The blocks run from 0 to 32768. The last one starts at 32768 * 4096 = 134217728, exactly
    // where the third piece begins, and has just 123 bytes.
    for (size_t block = 0; block * 4096 < large.size(); ++block)
    {
        const std::string mark = std::to_string(block) + ";";
        // As many bytes are taken out as the mark puts in, so the size does not change. The min
        // keeps the count inside the string; the last mark, "32768;", needs 6 of the 123 bytes
        // that are left, so it fits whole.
        large.replace(block * 4096, std::min(mark.size(), large.size() - block * 4096), mark);
    }
    ASSERT_TRUE(CreateFolders(At("src/sub")));
    WriteRaw(At("src/large.bin"), large);
    WriteRaw(At("src/sub/large.bin"), large);
    for (const unsigned workers : {1u, 4u})
    {
        SCOPED_TRACE(workers);
        // Each worker count gets a target of its own, dst1 and dst4. With a shared one, the second
        // run would find the right bytes of the first already there and could pass without
        // copying.
        const std::string target = "dst" + std::to_string(workers);
        ASSERT_TRUE(CreateFolders(At(target)));
        WriteRaw(At(target + "/large.bin"), "an earlier file");
        ASSERT_TRUE(CopyFolderContent(At("src"), At(target), nullptr, workers));
        EXPECT_TRUE(ReadAll(At(target + "/large.bin")) == large) << "the file over the earlier one";
        EXPECT_TRUE(ReadAll(At(target + "/sub/large.bin")) == large) << "the file in a new folder";
        // The exact lists also show that no piece or temporary file stays beside the finished
        // ones.
        EXPECT_EQ(ListNames(At(target)), (std::vector<std::string>{"large.bin", "sub"}));
        EXPECT_EQ(ListNames(At(target + "/sub")), (std::vector<std::string>{"large.bin"}));
    }
}

TEST_F(OSFilesTest, CopyFolderContentCreatesAMissingTarget)
{
    ASSERT_TRUE(CreateFolders(At("src/sub")));
    WriteRaw(At("src/sub/a.txt"), "a");
    // Neither "new" nor "new/target" exists, so the copy has to make the target's parent as well
    // as the target.
    ASSERT_TRUE(CopyFolderContent(At("src"), At("new/target")));
    EXPECT_EQ(ReadAll(At("new/target/sub/a.txt")), "a");
}

// The target lies inside the source, so the walk over the source meets the folder it is filling.
// If it went into that folder, it would copy its own output again and again, one level deeper each
// time.
TEST_F(OSFilesTest, CopyFolderContentIntoItsOwnSubfolderEnds)
{
    ASSERT_TRUE(CreateFolders(At("src/sub")));
    WriteRaw(At("src/a.txt"), "a");
    ASSERT_TRUE(CopyFolderContent(At("src"), At("src/sub/copy")));
    EXPECT_EQ(ReadAll(At("src/sub/copy/a.txt")), "a");
    // The folder that holds the target is still copied; only the target itself is left out. So
    // copy/sub is there and copy/sub/copy is not.
    EXPECT_TRUE(fs::is_directory(At("src/sub/copy/sub")));
    EXPECT_FALSE(fs::exists(At("src/sub/copy/sub/copy")));
}

TEST_F(OSFilesTest, CopyFolderContentGoesOnAfterAFailedEntry)
{
    ASSERT_TRUE(CreateFolders(At("src/blocked")));
    WriteRaw(At("src/blocked/x.txt"), "x");
    WriteRaw(At("src/a.txt"), "a");
    WriteRaw(At("src/z.txt"), "z");
    ASSERT_TRUE(CreateFolders(At("dst")));
    // A file where the source has a folder: that folder cannot be made.
    WriteRaw(At("dst/blocked"), "a file");

    // One entry that fails makes the whole result false, but does not stop the walk: the files
    // beside it are copied, and the file that stands in the way keeps its content.
    EXPECT_FALSE(CopyFolderContent(At("src"), At("dst")));
    EXPECT_EQ(ReadAll(At("dst/a.txt")), "a");
    EXPECT_EQ(ReadAll(At("dst/z.txt")), "z");
    EXPECT_EQ(ReadAll(At("dst/blocked")), "a file");
}

TEST_F(OSFilesTest, CopyFolderContentNeedsAFolderAsSource)
{
    WriteRaw(At("file.txt"), "x");
    EXPECT_FALSE(CopyFolderContent(At("file.txt"), At("dst")));
    EXPECT_FALSE(CopyFolderContent(At("missing"), At("dst")));
    EXPECT_FALSE(CopyFolderContent("", At("dst")));
    // The source is checked before anything is made: a refused copy does not even leave an empty
    // target folder.
    EXPECT_FALSE(fs::exists(At("dst")));
}

TEST_F(OSFilesTest, RenameNeverReplacesAnExistingEntry)
{
    // Makes a file with the given content, or a folder whose file "inner" holds it, so both kinds
    // carry a mark that tells old from new. The lambda returns void because ASSERT_TRUE can only
    // be used in such a function.
    const auto make = [this](const std::string& name, bool folder, const std::string& content)
    {
        if (!folder)
            return WriteRaw(At(name), content);
        ASSERT_TRUE(CreateFolders(At(name)));
        WriteRaw(At(name + "/inner"), content);
    };
    const auto contentOf = [this](const std::string& name)
    { return fs::is_directory(At(name)) ? ReadAll(At(name + "/inner")) : ReadAll(At(name)); };
    // All four pairs of file and folder are tried, as system calls treat them differently: POSIX
    // rename() silently replaces a file by a file, so there the first row would lose "new" if the
    // target were not protected.
    const struct
    {
        const char* label;
        bool oldIsFolder;
        bool newIsFolder;
    } cases[] = {
        {"file_onto_file", false, false},
        {"file_onto_folder", false, true},
        {"folder_onto_file", true, false},
        {"folder_onto_folder", true, true},
    };
    for (const auto& c : cases)
    {
        const std::string oldName = std::string(c.label) + "_old";
        const std::string newName = std::string(c.label) + "_new";
        make(oldName, c.oldIsFolder, "old");
        make(newName, c.newIsFolder, "new");
        EXPECT_FALSE(RenameNoReplace(At(oldName), At(newName))) << c.label;
        // Both sides are checked: a refused rename must leave the old entry in place as well as
        // the new one.
        EXPECT_EQ(contentOf(oldName), "old") << c.label;
        EXPECT_EQ(contentOf(newName), "new") << c.label;
    }
}

TEST_F(OSFilesTest, RenameMovesFilesAndFolders)
{
    WriteRaw(At("file"), "file");
    ASSERT_TRUE(CreateFolders(At("folder")));
    WriteRaw(At("folder/inner"), "inner");
    ASSERT_TRUE(CreateFolders(At("elsewhere")));

    // The file changes folder and name in one call, while the folder below only changes its name
    // and has to bring its content along.
    EXPECT_TRUE(RenameNoReplace(At("file"), At("elsewhere/file2")));
    EXPECT_TRUE(RenameNoReplace(At("folder"), At("folder2")));
    EXPECT_EQ(ReadAll(At("elsewhere/file2")), "file");
    EXPECT_EQ(ReadAll(At("folder2/inner")), "inner");
    // The full list shows that the old names are gone, so the entries were moved and not copied.
    EXPECT_EQ(ListNames(_root), (std::vector<std::string>{"elsewhere", "folder2"}));

    EXPECT_FALSE(RenameNoReplace(At("missing"), At("any")));
    EXPECT_FALSE(fs::exists(At("any")));
}

TEST_F(OSFilesTest, RenameToTheSameNameChangesNothing)
{
    WriteRaw(At("file"), "file");
    ASSERT_TRUE(CreateFolders(At("folder")));
    WriteRaw(At("folder/inner"), "inner");

    EXPECT_TRUE(RenameNoReplace(At("file"), At("file")));
    // The same folder in another spelling. It has to be recognised as the same entry, or the rule
    // against replacing an existing one would refuse the call.
    EXPECT_TRUE(RenameNoReplace(At("folder"), WindowsForm(At("folder"))));
    EXPECT_EQ(ReadAll(At("file")), "file");
    EXPECT_EQ(ReadAll(At("folder/inner")), "inner");
    EXPECT_EQ(ListNames(_root), (std::vector<std::string>{"file", "folder"}));
    // Equal names are no success by themselves: the entry still has to exist.
    EXPECT_FALSE(RenameNoReplace(At("missing"), At("missing")));
}

TEST_F(OSFilesTest, ListingReturnsTheEntriesOnly)
{
    WriteRaw(At("a"), "");
    WriteRaw(At(".hidden"), "");
    ASSERT_TRUE(CreateFolders(At("sub/nested")));
    // "." and ".." are left out, a name that starts with a dot is not, and "nested" is missing
    // because the listing stays on one level.
    EXPECT_EQ(ListNames(_root), (std::vector<std::string>{".hidden", "a", "sub"}));

    FolderListing listing;
    std::string name = "unchanged";
    ASSERT_TRUE(listing.Open(At("sub/nested")));
    // At the end of the listing, Next returns false and leaves the string as it was. Callers have
    // to go by the result, not by an empty name.
    EXPECT_FALSE(listing.Next(name));
    EXPECT_EQ(name, "unchanged");
    // Opening again starts over, on another folder.
    ASSERT_TRUE(listing.Open(At("sub")));
    ASSERT_TRUE(listing.Next(name));
    EXPECT_EQ(name, "nested");
    EXPECT_FALSE(listing.Next(name));
    EXPECT_TRUE(listing.Close());
    // After Close the object behaves like a listing at its end, so a late call to Next gets false.
    EXPECT_FALSE(listing.Next(name));

    // Left open: the destructor closes it.
    FolderListing leftOpen;
    EXPECT_TRUE(leftOpen.Open(_root));
}

TEST_F(OSFilesTest, ListingAMissingFolderOrAFileFails)
{
    WriteRaw(At("file"), "x");
    for (const std::string& path : {At("missing"), At("file"), std::string()})
    {
        FolderListing listing;
        std::string name;
        EXPECT_FALSE(listing.Open(path)) << path;
        // Next may be called even when Open failed; it returns false, so a loop over it simply
        // does not run.
        EXPECT_FALSE(listing.Next(name)) << path;
    }
}

TEST_F(OSFilesTest, FreeSpaceIsReportedForTheTempFolder)
{
    long long megabytes = -1;
    ASSERT_TRUE(FreeSpaceMB(_root, megabytes));
    // Needs a temporary folder with at least one whole megabyte free. The start value of -1 makes
    // sure that the number comes from the call.
    EXPECT_GT(megabytes, 0);

    EXPECT_FALSE(FreeSpaceMB(At("missing/folder"), megabytes));
}

TEST_F(OSFilesTest, AFolderInPlaceOfTheFileIsNeverReplaced)
{
    const std::string target = temp.Path() + "/taken";
    // The folder in the way is not empty, so its content can show below that it was neither
    // removed nor replaced.
    ASSERT_TRUE(dtn::os::CreateFolders(target + "/inside"));
    EXPECT_FALSE(dtn::os::WriteTextLines(target, {"text"}));
    EXPECT_EQ(dtn::os::LastCondition(), dtn::os::Condition::IsFolder) << dtn::os::LastFailure();
    EXPECT_TRUE(dtn::os::FolderExists(target + "/inside"));
    // Nothing is left beside it either.
    std::vector<std::string> names;
    // Lists with the standard library, independent of FolderListing. u8string() gives a
    // std::string up to C++17 only; from C++20 on it is another type and this line would no longer
    // compile.
    for (const auto& entry : std::filesystem::directory_iterator(temp.Path()))
        names.push_back(entry.path().filename().u8string());
    EXPECT_THAT(names, ElementsAreArray({std::string("taken")}));
}

// The one recursive copy on Windows: folders at any depth, an earlier copy replaced whole, the
// copy's own output inside its source left alone, and no temporary name left behind.
TEST_F(OSFilesTest, AFolderIsCopiedWholeOverAnEarlierCopy)
{
    const std::string source = temp.Path() + "/source";
    dtntest::WriteFile(source + "/top.txt", "top");
    dtntest::WriteFile(source + "/a/b/c/deep.txt", "deep");
    ASSERT_TRUE(dtn::os::CreateFolders(source + "/empty"));
    const std::string target = temp.Path() + "/target";
    dtntest::WriteFile(target + "/top.txt", "the earlier, longer copy");
    std::vector<std::string> reports;
    EXPECT_TRUE(dtn::os::CopyFolderContent(
        source, target, [&](bool, const std::string& text) { reports.push_back(text); }));
    // The callback stores skips as well as failures, so an empty list means that the copy had
    // nothing at all to say.
    EXPECT_THAT(reports, ::testing::IsEmpty());
    EXPECT_EQ(dtntest::ReadFile(target + "/top.txt"), "top");
    EXPECT_EQ(dtntest::ReadFile(target + "/a/b/c/deep.txt"), "deep");
    EXPECT_TRUE(dtn::os::FolderExists(target + "/empty"));
    // Into a folder of the source itself: that folder is not copied into itself.
    EXPECT_TRUE(dtn::os::CopyFolderContent(source, source + "/a/inner"));
    EXPECT_EQ(dtntest::ReadFile(source + "/a/inner/a/b/c/deep.txt"), "deep");
    // The copy reaches a/b/c through "a" but must leave out a/inner, the folder it writes to.
    EXPECT_FALSE(dtn::os::FolderExists(source + "/a/inner/a/inner"));
    // Walks the whole temporary folder, the source included, since the second copy wrote inside
    // the source.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.Path()))
        EXPECT_EQ(entry.path().filename().u8string().find(".dtn-"), std::string::npos)
            << entry.path().u8string();
}

// The catalog's read and the report's append reach their files through the walk on both
// systems: a file of the user's is read whole, appended to (created when missing); anything
// else is refused, its condition recorded.
TEST_F(OSFilesTest, OwnFilesAreReadAndAppendedToThroughTheWalk)
{
    dtntest::WriteFile(At("own.txt"), "catalog");
    fs::create_directories(dtntest::FsPath(At("folder")));
    std::string text;
    EXPECT_TRUE(ReadOwnRegularFile(At("own.txt"), 100, text)) << LastFailure();
    EXPECT_EQ(text, "catalog");
    // "own.txt" holds 7 bytes, so a limit of 3 refuses it instead of returning a cut text.
    // "missing/own.txt" fails at its folder, "missing.txt" at the file itself; both count as
    // NotFound.
    const struct
    {
        const char* name;
        size_t maxBytes;
        Condition condition;
    } refused[] = {
        {"missing.txt", 100, Condition::NotFound},
        {"folder", 100, Condition::IsFolder},
        {"own.txt", 3, Condition::TooLarge},
        {"missing/own.txt", 100, Condition::NotFound},
    };
    for (const auto& c : refused)
    {
        EXPECT_FALSE(ReadOwnRegularFile(At(c.name), c.maxBytes, text)) << c.name;
        EXPECT_EQ(LastCondition(), c.condition) << LastFailure();
    }

    // The first round has to create the file and the second to add to it. Opening with truncation
    // would leave "second\n" alone.
    for (const char* line : {"first\n", "second\n"})
    {
        std::FILE* const file = OpenFileForAppend(At("report.txt"));
        ASSERT_NE(file, nullptr) << LastFailure();
        std::fputs(line, file);
        // The caller owns the FILE and closes it. This also flushes its buffer, without which the
        // text might not be in the file when it is read back.
        std::fclose(file);
    }
    EXPECT_EQ(ReadAll(At("report.txt")), "first\nsecond\n");
    EXPECT_EQ(OpenFileForAppend(At("missing/report.txt")), nullptr);
    EXPECT_EQ(LastCondition(), Condition::NotFound) << LastFailure();
    // The call before left NotFound behind. Without clearing it, the check below for any condition
    // other than None would pass even if the next call recorded nothing.
    ClearLastFailure();
    EXPECT_EQ(OpenFileForAppend(At("folder")), nullptr);
    EXPECT_NE(LastCondition(), Condition::None);
    // Opening for append makes a missing file but not a missing folder.
    EXPECT_FALSE(fs::exists(dtntest::FsPath(At("missing"))));
}

#if !defined(_WIN32)

// ---- modes, links and pipes; another user on the machine, a full disk

mode_t ModeOf(const std::string& path)
{
    struct stat info;
    // A failure gives 0, which equals none of the modes the tests expect, so it shows up as a
    // difference. stat follows links: the mode is that of the target.
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100600
    // becomes 0600.
    return info.st_mode & 07777;
}

// Sets the process's umask for the scope of a test.
class UmaskScope
{
public:
    // umask returns the mask it replaces, which the destructor puts back even when an ASSERT
    // leaves the test early. The mask belongs to the whole process, other threads included.
    explicit UmaskScope(mode_t mask) : _previous(::umask(mask)) {}
    ~UmaskScope() { ::umask(_previous); }

private:
    mode_t _previous;
};

// Fails the test, rather than hang it, when a call blocks (on a planted pipe, say).
class BlockingGuard
{
public:
    // After 20 seconds SIGALRM ends the whole process, as no handler is set here; alarm(0) cancels
    // it when the scope ends in time. A process has one alarm, so a second guard inside the first
    // would replace it, and cancel it when leaving.
    BlockingGuard() { ::alarm(20); }
    ~BlockingGuard() { ::alarm(0); }
};

using dtntest::kNobody;

// A small file system of its own, mounted for the scope (root only).
class SmallDisk
{
public:
    // The size is a mount option such as "size=256k". A failed mount does not throw: it is kept in
    // _mounted, and the test asks Mounted() and skips itself.
    explicit SmallDisk(const std::string& path, const char* size) : _path(path)
    {
        fs::create_directories(path);
        _mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, size) == 0;
    }
    ~SmallDisk()
    {
        // MNT_DETACH takes the disk away even while something still has it open. A local SmallDisk
        // is destroyed before the fixture, so the mount is gone when the temporary folder is
        // removed.
        if (_mounted)
            ::umount2(_path.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return _mounted; }
    // Remounts the same tmpfs, so the files on it stay and only writing stops.
    bool MakeReadOnly()
    {
        return ::mount("tmpfs", _path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string _path;
    bool _mounted = false;
};

TEST(OSFilesPathTest, NativePathTurnsEveryBackslashIntoSlash)
{
    // Characters are replaced one for one: a doubled backslash at the start of a server path
    // becomes "//" and is not merged, and a trailing one stays as a trailing slash.
    const struct
    {
        const char* given;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"/already/native", "/already/native"},
        {"C:\\Users\\me\\file.txt", "C:/Users/me/file.txt"},
        {"\\\\server\\share\\", "//server/share/"},
        {"\\mixed/form\\path", "/mixed/form/path"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NativePath(c.given), c.expected) << c.given;
    EXPECT_STREQ(LineEnd(), "\n");
}

TEST(OSFilesPathTest, SystemTempFolderFollowsTmpdir)
{
    const char* saved = std::getenv("TMPDIR");
    // Copied into a string, because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::string previous = saved != nullptr ? saved : "";

    ::setenv("TMPDIR", "/var/tmp/elsewhere", 1);
    EXPECT_EQ(SystemTempFolder(), "/var/tmp/elsewhere");
    ::setenv("TMPDIR", "", 1);
    // A TMPDIR that is set but empty counts as not set; otherwise paths built on it would start at
    // the root folder.
    EXPECT_EQ(SystemTempFolder(), "/tmp");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(SystemTempFolder(), "/tmp");

    // If the variable was not set at the start, the unsetenv above has already brought that state
    // back.
    if (saved != nullptr)
        ::setenv("TMPDIR", previous.c_str(), 1);
}

TEST_F(OSFilesTest, WrittenFilesAreOwnerOnlyWhateverWasThere)
{
    // With this mask a plainly created file would get 0666 & ~022 = 0644, so a mode of 0600 below
    // can only come from the write itself.
    const UmaskScope mask(022);
    const struct
    {
        const char* name;
        int existingMode; // -1: no file before
    } cases[] = {{"new", -1}, {"was_0644", 0644}, {"was_0666", 0666}};
    for (const auto& c : cases)
    {
        const std::string file = At(c.name);
        if (c.existingMode >= 0)
        {
            WriteRaw(file, "old content that is longer");
            // Set by chmod after the file is made, because the umask above would turn a requested
            // 0666 into 0644.
            ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.existingMode)), 0);
        }
        ASSERT_TRUE(WriteTextLines(file, {"secret"})) << c.name;
        // The mode of the earlier file is not carried over to the one that replaces it.
        EXPECT_EQ(ModeOf(file), 0600u) << c.name;
        EXPECT_EQ(ReadAll(file), "secret\n") << c.name;
    }
    // Nothing is left beside the files: each was written aside and renamed into place.
    EXPECT_EQ(ListNames(_root), (std::vector<std::string>{"new", "was_0644", "was_0666"}));
}

TEST_F(OSFilesTest, CopyOneFileRefusesWhatIsNotARegularFile)
{
    const std::string target = At("target.txt");
    ASSERT_TRUE(CreateFolders(At("folder")));
    ASSERT_EQ(::mkfifo(At("pipe").c_str(), 0600), 0);
    // Opening the pipe for reading would wait for a writer forever.
    for (const std::string& source : {At("folder"), At("pipe"), At("missing"), std::string()})
    {
        EXPECT_FALSE(CopyOneFile(source, target)) << source;
        // The refusal comes before the target is made: no empty file stands there afterwards.
        EXPECT_FALSE(fs::exists(target)) << source;
    }
}

TEST_F(OSFilesTest, CopyFolderContentCopiesLinkedFilesOnly)
{
    ASSERT_TRUE(CreateFolders(At("src/sub")));
    WriteRaw(At("src/file.txt"), "file");
    WriteRaw(At("src/sub/in_sub.txt"), "in sub");
    // The text of a link is resolved from the folder the link is in: "file.txt" here is
    // src/file.txt, and ".." in src/sub below is src itself, which would send a walk that follows
    // it round in circles.
    ASSERT_EQ(::symlink("file.txt", At("src/link_to_file").c_str()), 0);
    ASSERT_EQ(::symlink("sub", At("src/link_to_folder").c_str()), 0);
    ASSERT_EQ(::symlink("..", At("src/sub/loop").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", At("src/broken").c_str()), 0);
    ASSERT_EQ(::mkfifo(At("src/pipe").c_str(), 0600), 0);

    // Links to folders, broken links and pipes are left out without making the result false; only
    // entries that fail do that.
    ASSERT_TRUE(CopyFolderContent(At("src"), At("dst")));
    EXPECT_EQ(ListNames(At("dst")), (std::vector<std::string>{"file.txt", "link_to_file", "sub"}));
    EXPECT_EQ(ListNames(At("dst/sub")), std::vector<std::string>{"in_sub.txt"});
    // The target gets a regular file with the linked file's content, not a link.
    EXPECT_FALSE(fs::is_symlink(At("dst/link_to_file")));
    EXPECT_EQ(ReadAll(At("dst/link_to_file")), "file");
}

TEST_F(OSFilesTest, CopyRecordsCarryTheChecksumOfTheBytesWritten)
{
    // Sizes around the copy buffer's 128 KiB and the hash's 64-byte blocks, and a file of
    // several buffers whose bytes differ from buffer to buffer (a buffer hashed twice or left
    // out changes the digest).
    const std::vector<std::size_t> sizes = {
        0, 1, 64, 65, 128 * 1024 - 1, 128 * 1024, 128 * 1024 + 1, 3 * 128 * 1024 + 17};
    ASSERT_TRUE(CreateFolders(At("src/deep/er")));
    for (std::size_t i = 0; i < sizes.size(); ++i)
    {
        std::string data(sizes[i], '\0');
        // Adding at / 4096 shifts the pattern from block to block, and 251 does not divide the
        // buffer size. In the first file, byte 0 is 0 while byte 131072, the start of the second
        // buffer, is (131072 * 131 + 32) % 251 = 56. Adding i makes the files differ from each
        // other.
        for (std::size_t at = 0; at < data.size(); ++at)
            data[at] = static_cast<char>((at * 131 + at / 4096 + i) % 251);
        // Odd numbers go to src/deep and even ones to src/deep/er, so records come from more than
        // one folder level.
        WriteRaw(At((i % 2 ? "src/deep/" : "src/deep/er/") + std::to_string(i) + ".bin"), data);
    }
    for (const unsigned workers : {1u, 4u})
    {
        SCOPED_TRACE(workers);
        const std::string target = "dst" + std::to_string(workers);
        std::map<std::string, std::string> digests;
        ASSERT_TRUE(
            CopyFolderContent(At("src"), At(target), nullptr, workers,
                              [&](const std::string& copied, unsigned long long,
                                  std::chrono::system_clock::time_point, const std::string& sha256)
                              { digests[copied] = sha256; }));
        // The empty file has a record too. The map is keyed by path, so two records for one file
        // would count once.
        ASSERT_EQ(digests.size(), sizes.size());
        for (const auto& [copied, sha256] : digests)
        {
            int code = -1;
            // Compares with a separate implementation, the sha256sum tool. Reading through "<"
            // keeps the file name out of its output, and the first 64 characters are the digest:
            // 32 bytes as hex.
            EXPECT_EQ(sha256,
                      dtntest::RunCommand("sha256sum < '" + copied + "'", code).substr(0, 64))
                << copied;
        }
    }
}

TEST_F(OSFilesTest, CopyFolderContentOnWorkersKeepsEveryFileAndTheReportsInOrder)
{
    // Folders of files, some of which cannot be copied (a folder stands at their target), a
    // pipe and a link out of the tree, which are skipped.
    ASSERT_TRUE(CreateFolders(At("dst")));
    for (int folder = 0; folder < 4; ++folder)
    {
        const std::string name = "src/f" + std::to_string(folder);
        ASSERT_TRUE(CreateFolders(At(name)));
        // Sizes run from 1 byte for file 0 to 39 * 97 + 1 = 3784 for file 39, so the copies take
        // different times and the workers do not finish in the order they started.
        for (int file = 0; file < 40; ++file)
            WriteRaw(At(name + "/" + std::to_string(file) + ".log"),
                     std::string(static_cast<size_t>(file) * 97 + 1, char('a' + folder)));
        // A folder stands at the name of one file in each target folder: 3.log in f0, 12.log in
        // f1, 21.log in f2 and 30.log in f3. These are the four failures counted below.
        ASSERT_TRUE(CreateFolders(
            At("dst/f" + std::to_string(folder) + "/" + std::to_string(folder * 9 + 3) + ".log")));
    }
    ASSERT_EQ(::mkfifo(At("src/f1/pipe").c_str(), 0600), 0);
    fs::create_symlink(At("outside.txt"), At("src/f2/out.lnk"));
    WriteRaw(At("outside.txt"), "private");

    std::vector<std::string> inOrder;
    for (const unsigned workers : {1u, 2u, 4u, 16u})
    {
        SCOPED_TRACE(workers);
        const std::string target = "dst" + std::to_string(workers);
        // Each run starts from its own copy of the blocking folders, so that no run sees the files
        // of another.
        fs::copy(At("dst"), At(target), fs::copy_options::recursive);
        std::vector<std::string> reports;
        std::vector<std::string> records;
        const std::thread::id caller = std::this_thread::get_id();
        bool onCaller = true;
        EXPECT_FALSE(CopyFolderContent(
            At("src"), At(target),
            [&](bool failed, const std::string& text)
            {
                // Once false, it stays false, so one call from another thread is enough to fail
                // the check after the copy.
                onCaller = onCaller && std::this_thread::get_id() == caller;
                // Takes the target folder out of the message, as its name differs between runs:
                // "cannot copy to ROOT/dst4/f0/3.log: ..." becomes "failed cannot copy to 3.log:
                // ...". This needs the root's path in the text, as substr throws when find returns
                // npos.
                reports.push_back((failed ? "failed " : "skipped ") +
                                  text.substr(0, text.find(At(""))) +
                                  fs::path(text.substr(text.find(At("")))).filename().string());
            },
            workers,
            [&](const std::string& copied, unsigned long long size,
                std::chrono::system_clock::time_point modified, const std::string& sha256)
            {
                onCaller = onCaller && std::this_thread::get_id() == caller;
                // The record holds what the file system keeps for the target.
                struct stat info;
                // lstat does not follow links, so a link left at the target would be seen as such
                // and not as the file behind it.
                ASSERT_EQ(::lstat(copied.c_str(), &info), 0) << copied;
                EXPECT_EQ(size, static_cast<unsigned long long>(info.st_size)) << copied;
                // Compared to the nanosecond: a time rounded to seconds, or taken from the clock
                // instead of the file, would differ.
                EXPECT_EQ(modified.time_since_epoch(),
                          std::chrono::seconds(info.st_mtim.tv_sec) +
                              std::chrono::nanoseconds(info.st_mtim.tv_nsec))
                    << copied;
                // The checksum is the one of the bytes the target holds.
                int code = -1;
                EXPECT_EQ(sha256,
                          dtntest::RunCommand("sha256sum < '" + copied + "'", code).substr(0, 64))
                    << copied;
                // Cuts off the target folder, leaving "/f0/0.log" and the like, so that records of
                // different runs can be compared.
                records.push_back(copied.substr(At(target).size()));
            }));
        EXPECT_TRUE(onCaller) << "reports and records come on the caller's thread";
        // 4 folders of 40 files make 160, less the 4 blocked ones: 156. Failed and skipped entries
        // get no record.
        EXPECT_EQ(records.size(), 4u * 40 - 4) << "one record a copied file";
        // Every other file is whole.
        for (int folder = 0; folder < 4; ++folder)
            for (int file = 0; file < 40; ++file)
            {
                if (file == folder * 9 + 3)
                    continue;
                const std::string name =
                    "/f" + std::to_string(folder) + "/" + std::to_string(file) + ".log";
                EXPECT_EQ(ReadAll(At(target + name)), ReadAll(At("src" + name))) << name;
            }
        EXPECT_FALSE(fs::exists(At(target + "/f2/out.lnk")));
        EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                                [](const std::string& r) { return r.rfind("failed ", 0) == 0; }),
                  4);
        // Four failures, plus two skipped entries: the pipe in f1 and the link in f2.
        EXPECT_EQ(reports.size(), 6u);
        // Joins the records to the reports, so that one comparison covers the order of both lists.
        // The order between a report and a record is not checked.
        reports.insert(reports.end(), records.begin(), records.end());
        // The run on one worker comes first and sets the order that the others have to match.
        if (inOrder.empty())
            inOrder = reports;
        EXPECT_EQ(reports, inOrder) << "the same reports and records, in the same order, as on "
                                       "one thread";
    }
}

TEST_F(OSFilesTest, AWriteOrCopyRefusesAnythingButARegularFileAtOnce)
{
    const BlockingGuard guard;
    WriteRaw(At("victim.txt"), "victim");
    WriteRaw(At("source.txt"), "source");
    ASSERT_TRUE(CreateFolders(At("tree/folder.txt")));
    // The links belong to the user who runs the test, and are refused all the same: the last part
    // of a target path is not followed, whoever owns the link.
    ASSERT_EQ(::symlink(At("victim.txt").c_str(), At("tree/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", At("tree/dangling.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo(At("tree/pipe.txt").c_str(), 0600), 0);
    const struct
    {
        const char* name;
        Condition condition;
    } cases[] = {
        {"link.txt", Condition::IsLink},
        {"dangling.txt", Condition::IsLink},
        {"pipe.txt", Condition::IsPipe},
        {"folder.txt", Condition::IsFolder},
    };
    for (const auto& c : cases)
    {
        const std::string target = At("tree/") + c.name;
        EXPECT_FALSE(WriteTextLines(target, {"secret"})) << c.name;
        EXPECT_EQ(LastFailure(), "cannot write " + target + ": " + ConditionWords(c.condition));
        // A write without lines has nothing to put into the file, but must not skip the check, or
        // it could empty the file behind the link.
        EXPECT_FALSE(WriteTextLines(target, {})) << c.name;
        EXPECT_FALSE(CopyOneFile(At("source.txt"), target)) << c.name;
        EXPECT_EQ(LastCondition(), c.condition) << LastFailure();
        EXPECT_EQ(LastFailure().rfind("cannot copy to " + target + ": ", 0), 0u) << LastFailure();
    }
    EXPECT_EQ(ReadAll(At("victim.txt")), "victim");
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(At("tree/nowhere")));
    EXPECT_TRUE(fs::is_fifo(At("tree/pipe.txt")));
    EXPECT_EQ(ListNames(At("tree")),
              (std::vector<std::string>{"dangling.txt", "folder.txt", "link.txt", "pipe.txt"}));
    EXPECT_TRUE(ListNames(At("tree/folder.txt")).empty());
}

TEST_F(OSFilesTest, AFolderLinkPlantedByAnotherUserIsNeverFollowed)
{
    // Only root may give a link to another user, and the owner is what this test is about.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a link that belongs to another user";
    WriteRaw(At("source.txt"), "source");
    ASSERT_TRUE(CreateFolders(At("src")));
    WriteRaw(At("src/a.txt"), "a");
    ASSERT_TRUE(CreateFolders(At("elsewhere")));
    ASSERT_TRUE(CreateFolders(At("tree")));
    ASSERT_EQ(::symlink(At("elsewhere").c_str(), At("tree/sub").c_str()), 0);
    // lchown changes the owner of the link itself; chown would change the folder it points to.
    ASSERT_EQ(::lchown(At("tree/sub").c_str(), kNobody, kNobody), 0);

    EXPECT_FALSE(WriteTextLines(At("tree/sub/file.txt"), {"secret"}));
    EXPECT_EQ(LastFailure(), "cannot open the folder " + At("tree/sub") +
                                 ": it belongs to another user (a symbolic link of uid 65534)");
    // The same folder in the backslash form and one level deeper, so the link is in the middle of
    // the path and not right above the file.
    EXPECT_FALSE(WriteTextLines(At("tree\\sub\\deeper\\file.txt"), {"secret"}));
    EXPECT_FALSE(CopyOneFile(At("source.txt"), At("tree/sub/copy.txt")));
    EXPECT_FALSE(CopyFolderContent(At("src"), At("tree/sub/copy")));
    EXPECT_FALSE(CreateFolders(At("tree/sub/made")));
    EXPECT_TRUE(ListNames(At("elsewhere")).empty());

    // A link of the user's own is the user's choice, and is followed.
    ASSERT_EQ(::lchown(At("tree/sub").c_str(), 0, 0), 0);
    // The test runs as uid 0, so after the lchown above the link is its own. This half shows that
    // the refusals came from the owner and not from the link as such.
    EXPECT_TRUE(WriteTextLines(At("tree/sub/file.txt"), {"mine"}));
    EXPECT_EQ(ReadAll(At("elsewhere/file.txt")), "mine\n");
}

TEST_F(OSFilesTest, EverythingCreatedIsForTheOwnerOnly)
{
    // With an empty mask the system takes no bits away, so the modes below are exactly those the
    // code asked for.
    const UmaskScope mask(0);
    ASSERT_TRUE(CreateFolders(At("src/sub")));
    WriteRaw(At("src/open.txt"), "open");
    WriteRaw(At("src/sub/tool.sh"), "#!/bin/sh\n");
    ASSERT_EQ(::chmod(At("src/open.txt").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(At("src/sub/tool.sh").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(At("src/sub").c_str(), 0777), 0);

    ASSERT_TRUE(CreateFolders(At("out/made")));
    ASSERT_TRUE(WriteTextLines(At("out/written/lines.txt"), {"x"}));
    ASSERT_TRUE(WriteTextLines(At("out/written/empty.txt"), {}));
    ASSERT_TRUE(CopyOneFile(At("src/open.txt"), At("out/one/open.txt")));
    ASSERT_TRUE(CopyFolderContent(At("src"), At("out/tree")));

    // A copy keeps the owner's bits of its source and drops those of group and others: 0666
    // becomes 0600, and 0755 becomes 0700, so a script can still be run.
    const std::map<std::string, mode_t> expected = {
        {"made", 0700},
        {"written", 0700},
        {"written/lines.txt", 0600},
        {"written/empty.txt", 0600},
        {"one", 0700},
        {"one/open.txt", 0600},
        {"tree", 0700},
        {"tree/open.txt", 0600},
        {"tree/sub", 0700},
        {"tree/sub/tool.sh", 0700},
    };
    std::map<std::string, mode_t> modes;
    for (const auto& entry : Snapshot(At("out")))
        modes[entry.first] = ModeOf(At("out/") + entry.first);
    // Comparing the whole maps also catches an entry that is missing or one that nobody expected.
    EXPECT_EQ(modes, expected);
}

TEST_F(OSFilesTest, ACopyNeverWritesThroughALinkOrPipeOfTheTarget)
{
    const BlockingGuard guard;
    ASSERT_TRUE(CreateFolders(At("src/sub")));
    WriteRaw(At("src/a.txt"), "a");
    WriteRaw(At("src/pipe.txt"), "p");
    WriteRaw(At("src/z.txt"), "z");
    WriteRaw(At("src/sub/b.txt"), "b");
    WriteRaw(At("victim.txt"), "victim");
    ASSERT_TRUE(CreateFolders(At("outside")));
    ASSERT_TRUE(CreateFolders(At("dst")));
    ASSERT_EQ(::symlink(At("victim.txt").c_str(), At("dst/a.txt").c_str()), 0);
    // This link is the user's own. On the way to a target such a link is followed, but at the
    // place of a folder inside the copied tree it is refused, or the copy would spread to wherever
    // it leads.
    ASSERT_EQ(::symlink(At("outside").c_str(), At("dst/sub").c_str()), 0);
    ASSERT_EQ(::mkfifo(At("dst/pipe.txt").c_str(), 0600), 0);

    std::vector<std::string> failures;
    const CopyReport report = [&](bool failed, const std::string& text)
    { failures.push_back((failed ? "failed: " : "skipped: ") + text); };
    EXPECT_FALSE(CopyFolderContent(At("src"), At("dst"), report));
    EXPECT_EQ(ReadAll(At("victim.txt")), "victim");
    EXPECT_TRUE(ListNames(At("outside")).empty());
    EXPECT_TRUE(fs::is_fifo(At("dst/pipe.txt")));
    EXPECT_EQ(ReadAll(At("dst/z.txt")), "z");
    // The reports follow the order in which the folder lists its entries, which the file system
    // decides.
    std::sort(failures.begin(), failures.end());
    EXPECT_EQ(failures, (std::vector<std::string>{
                            "failed: cannot copy into the folder " + At("dst/sub") +
                                ": it is a symbolic link",
                            "failed: cannot copy to " + At("dst/a.txt") + ": it is a symbolic link",
                            "failed: cannot copy to " + At("dst/pipe.txt") + ": it is a pipe",
                        }));
}

TEST_F(OSFilesTest, ACopyLeavesOutLinksThatLeadOutOfTheSourceAndSaysSo)
{
    ASSERT_TRUE(CreateFolders(At("src/sub")));
    WriteRaw(At("src/file.txt"), "file");
    WriteRaw(At("secret.txt"), "secret");
    ASSERT_EQ(::symlink(At("secret.txt").c_str(), At("src/out_absolute").c_str()), 0);
    // Resolved from src/sub, this is secret.txt beside "src", one level above the copied folder.
    // The next link, "../file.txt", stays inside as src/file.txt.
    ASSERT_EQ(::symlink("../../secret.txt", At("src/sub/out_relative").c_str()), 0);
    ASSERT_EQ(::symlink("../file.txt", At("src/sub/in_tree").c_str()), 0);
    ASSERT_EQ(::symlink("..", At("src/sub/loop").c_str()), 0);

    std::vector<std::string> notes;
    const CopyReport report = [&](bool failed, const std::string& text)
    { notes.push_back((failed ? "failed: " : "skipped: ") + text); };
    // Entries that are left out are reported as skipped, and the copy still counts as a success.
    ASSERT_TRUE(CopyFolderContent(At("src"), At("dst"), report));
    EXPECT_EQ(ListNames(At("dst")), (std::vector<std::string>{"file.txt", "sub"}));
    EXPECT_EQ(ListNames(At("dst/sub")), std::vector<std::string>{"in_tree"});
    EXPECT_EQ(ReadAll(At("dst/sub/in_tree")), "file");
    std::sort(notes.begin(), notes.end());
    // "loop" leads to src itself, which is inside, so its reason is another one: it is no regular
    // file.
    const std::string out = ": it is a link that leads out of the copied folder";
    EXPECT_EQ(notes, (std::vector<std::string>{"skipped: " + At("src/out_absolute") + out,
                                               "skipped: " + At("src/sub/loop") +
                                                   ": it is a link to something that is not a "
                                                   "regular file",
                                               "skipped: " + At("src/sub/out_relative") + out}));
}

TEST_F(OSFilesTest, EntryNamesAreCopiedByteForByte)
{
    // Names the file system allows but that are no Windows path and no UTF-8.
    const std::vector<std::string> names = {
        "back\\slash.txt", "semi;colon", "plus+sign", "a+b;c[1]",  "latin1-\xe9t\xe9",
        "\xff\xfe",        "\x80\\\x80", "sp ace",    "new\nline",
    };
    // Made directly: the OS layer would read the backslashes of this path as separators.
    fs::create_directories(At("src/dir\\with\\backslashes"));
    for (const std::string& name : names)
    {
        WriteRaw(At("src/") + name, "top " + name);
        WriteRaw(At("src/dir\\with\\backslashes/") + name, "inner " + name);
    }
    ASSERT_TRUE(CreateFolders(At("src/\xc3\x28-folder")));
    WriteRaw(At("src/\xc3\x28-folder/x"), "x");

    // The two root paths are given in the Windows form and have to be translated, but names found
    // while walking must not be: "back\\slash.txt" is one file here, not a file in a folder
    // "back".
    ASSERT_TRUE(CopyFolderContent(WindowsForm(At("src")), WindowsForm(At("dst"))));
    EXPECT_EQ(Snapshot(At("dst")), Snapshot(At("src")));
    // 9 names in two folders make 18, and the two folders made here and the file "x" make 21. The
    // count makes sure that the comparison above was not between two snapshots that both lack
    // entries.
    EXPECT_EQ(Snapshot(At("dst")).size(), 2 * names.size() + 3);
}

TEST_F(OSFilesTest, AFullOrReadOnlyDiskFailsAndLeavesNoCutFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    SmallDisk disk(At("disk"), "size=256k");
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string big(600 * 1024, 'b');
    WriteRaw(At("big.bin"), big);
    ASSERT_TRUE(CreateFolders(At("src/sub")));
    WriteRaw(At("src/small.txt"), "small");
    WriteRaw(At("src/sub/big.bin"), big);
    WriteRaw(At("src/sub/zz.txt"), "zz");
    ASSERT_TRUE(WriteTextLines(At("disk/kept.txt"), {"old"}));
    // 1000 lines of 1000 characters and a line end are 1001000 bytes, far more than the 256 KiB of
    // the disk, as is the 600 KiB file.
    const std::vector<std::string> lines(1000, std::string(1000, 'l'));

    EXPECT_FALSE(WriteTextLines(At("disk/kept.txt"), lines));
    // The system's code stays in the text, for whoever reads the trace.
    EXPECT_EQ(LastFailure(), "cannot write " + At("disk/kept.txt") + ": the disk is full (errno " +
                                 std::to_string(ENOSPC) + ")");
    // The new content is written beside the file and takes its name only when it is complete, so a
    // write that runs out of space leaves the old file as it was.
    EXPECT_EQ(ReadAll(At("disk/kept.txt")), "old\n");
    EXPECT_FALSE(WriteTextLines(At("disk/new.txt"), lines));
    EXPECT_FALSE(CopyOneFile(At("big.bin"), At("disk/copy/big.bin")));
    EXPECT_EQ(LastCondition(), Condition::NoSpace) << LastFailure();
    // The copy fails because of big.bin, but goes on: the small files on both levels fit, since
    // the space of the failed one was given back.
    EXPECT_FALSE(CopyFolderContent(At("src"), At("disk/tree")));
    // What is there is whole: no empty file, no cut one, nothing left aside.
    EXPECT_EQ(Snapshot(At("disk")), (std::map<std::string, std::string>{
                                        {"kept.txt", "old\n"},
                                        {"copy", "<folder>"},
                                        {"tree", "<folder>"},
                                        {"tree/small.txt", "small"},
                                        {"tree/sub", "<folder>"},
                                        {"tree/sub/zz.txt", "zz"},
                                    }));

    ASSERT_TRUE(disk.MakeReadOnly());
    EXPECT_FALSE(WriteTextLines(At("disk/kept.txt"), {"new"}));
    // A cause of its own, so callers can tell a disk that takes no writes from one that is full.
    EXPECT_EQ(LastCondition(), Condition::ReadOnly) << LastFailure();
    EXPECT_FALSE(CopyOneFile(At("src/small.txt"), At("disk/tree/small.txt")));
    EXPECT_EQ(LastCondition(), Condition::ReadOnly) << LastFailure();
    EXPECT_EQ(ReadAll(At("disk/kept.txt")), "old\n");
    EXPECT_EQ(ReadAll(At("disk/tree/small.txt")), "small");
}

#else // Windows

// ---- DACLs, reparse points, the held support folder, the path rules

// The SIDs of the DACL's entries, for a failure message.
std::string AceSids(PACL dacl)
{
    std::string sids;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i)
    {
        void* ace = nullptr;
        char* text = nullptr;
        // SidStart is the first part of a SID of variable length stored inside the entry, so its
        // address serves as the SID. The text is allocated by the system, and each one is released
        // with LocalFree.
        if (::GetAce(dacl, i, &ace) &&
            ::ConvertSidToStringSidA(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text))
        {
            sids += std::string(text) + " ";
            ::LocalFree(text);
        }
    }
    return sids;
}

// The DACL of the entry grants the current user and nobody else: no group, no Everyone. The
// system account may stand beside the user (Wine derives a DACL from the file's Unix mode and
// lists it; Windows keeps the one-entry DACL the stand-in sets).
void ExpectOwnerOnly(const std::string& path)
{
    const std::wstring wide = std::filesystem::u8path(path).make_preferred().wstring();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // dacl points into the descriptor and has no memory of its own. The descriptor is therefore
    // freed only at the end, after the last use of the list.
    ASSERT_EQ(::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, &dacl, nullptr, &descriptor),
              ERROR_SUCCESS)
        << path;
    ASSERT_NE(dacl, nullptr) << path << ": a null DACL grants everyone";
    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    // The first call has no buffer and only tells the size needed; the second one fills a buffer
    // of that size.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), size, &size));
    ::CloseHandle(token);
    // Points into the user buffer, which has to live as long as self is used.
    PSID self = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    PSID system = nullptr;
    // S-1-5-18 is the well-known SID of the local system account.
    ASSERT_TRUE(::ConvertStringSidToSidA("S-1-5-18", &system));
    bool grantsUser = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i)
    {
        void* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, &ace));
        // Only entries that allow something can grant access; a deny entry for another account
        // does no harm here.
        if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        grantsUser = grantsUser || ::EqualSid(sid, self);
        EXPECT_TRUE(::EqualSid(sid, self) || ::EqualSid(sid, system))
            << path << " grants another account: " << AceSids(dacl);
    }
    // Without this check an empty DACL, which lets nobody in, would pass the loop above.
    EXPECT_TRUE(grantsUser) << path << ": " << AceSids(dacl);
    ::LocalFree(system);
    ::LocalFree(descriptor);
}

TEST_F(OSFilesTest, OwnerOnlyFilesAndCreatedFoldersGrantTheUserAlone)
{
    const std::string file = temp.Path() + "/made/InitialData.txt";
    ASSERT_TRUE(
        dtn::os::WriteTextLines(file, {"Cookie", "secret"}, dtn::os::FileAccess::OwnerOnly));
    ExpectOwnerOnly(file);
    // The folder was made on the way to the file and has to be as closed as the file itself.
    ExpectOwnerOnly(temp.Path() + "/made");
    EXPECT_EQ(dtntest::ReadFile(file), "Cookie\r\nsecret\r\n");
    // Written again: still the user's alone, with the new content only.
    ASSERT_TRUE(dtn::os::WriteTextLines(file, {"again"}, dtn::os::FileAccess::OwnerOnly));
    ExpectOwnerOnly(file);
    EXPECT_EQ(dtntest::ReadFile(file), "again\r\n");
}

// The current user's SID as text ("S-1-5-21-..."), for a DACL written in SDDL.
std::wstring CurrentUserSidText()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return std::wstring();
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    wchar_t* text = nullptr;
    std::wstring sid;
    // A size of 0 means that the first call told nothing, and the second is not tried. On any
    // failure the text stays empty.
    if (size != 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text))
    {
        sid = text;
        ::LocalFree(text);
    }
    ::CloseHandle(token);
    return sid;
}

// Makes the folder with a protected DACL of the user's full control and the given entries
// (SDDL, "(A;;0x2;;;WD)"): what the user or an administrator might have set on a folder.
bool MakeFolderWithDacl(const std::string& path, const std::wstring& entries)
{
    // "D:P" keeps entries of the parent folder from being inherited, so the DACL has just the
    // entries written here. "OICI" passes the user's full control on to files and folders made
    // inside, so the test can still fill and remove them.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + CurrentUserSidText() + L")" + entries;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // The DACL is given at creation, so the folder does not exist with another one even for a
    // moment.
    const bool made =
        ::CreateDirectoryW(dtntest::FsPath(path).make_preferred().c_str(), &attributes) != 0;
    ::LocalFree(descriptor);
    return made;
}

// Whether the DACL of the entry has an entry for Everyone.
bool GrantsEveryone(const std::string& path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(dtntest::FsPath(path).make_preferred().c_str(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                &descriptor) != ERROR_SUCCESS)
        return false;
    PSID everyone = nullptr;
    // A null DACL means no restriction at all, so it counts as granting Everyone. Starting with
    // true also keeps the loop from reading a list that is not there.
    bool found = dacl == nullptr;
    // S-1-1-0 is the well-known SID of Everyone, written WD in SDDL.
    if (::ConvertStringSidToSidA("S-1-1-0", &everyone))
    {
        for (DWORD i = 0; !found && i < dacl->AceCount; ++i)
        {
            void* ace = nullptr;
            found = ::GetAce(dacl, i, &ace) &&
                    static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
                    ::EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, everyone);
        }
        ::LocalFree(everyone);
    }
    ::LocalFree(descriptor);
    return found;
}

// A folder that was there already is never changed, whatever the rule: one whose DACL grants
// Everyone is refused and keeps its DACL; a missing one is made owner-only and used.
TEST_F(OSFilesTest, AnExistingFolderOpenToOthersIsRefusedAndLeftAsItIs)
{
    const std::string shared = At("shared");
    ASSERT_TRUE(MakeFolderWithDacl(shared, L"(A;OICI;0x1200a9;;;WD)"));
    // A precondition: if the system did not keep the DACL, the refusals below would have nothing
    // to refuse.
    ASSERT_TRUE(GrantsEveryone(shared)) << "this system keeps no DACL of its own";
    int made = 0;
    for (const FolderRule rule : {FolderRule::Accept, FolderRule::Narrow, FolderRule::Require})
    {
        EXPECT_FALSE(CheckPrivateFolder(shared, rule));
        EXPECT_EQ(LastCondition(), Condition::OpenToOthers) << LastFailure();
        EXPECT_FALSE(HoldSupportRoot(shared, rule));
        EXPECT_TRUE(GrantsEveryone(shared));
        // Each rule gets a missing folder of its own, fresh0 to fresh2, with a missing "inner"
        // below it.
        const std::string fresh = At("fresh" + std::to_string(made++) + "/inner");
        EXPECT_TRUE(CheckPrivateFolder(fresh, rule)) << LastFailure();
        ExpectOwnerOnly(fresh);
        // The second call finds the folder there already. What the first one made has to satisfy
        // the same rule.
        EXPECT_TRUE(CheckPrivateFolder(fresh, rule)) << LastFailure();
    }
}

// The support folder is held open for the session without FILE_SHARE_DELETE: nobody renames
// it or removes it (to put another folder at its name) while it is held, and its content is
// written as before. Holding another root lets the first one go.
TEST_F(OSFilesTest, TheHeldSupportFolderCannotBeRenamedOrRemoved)
{
    const std::string first = dtn::os::NativePath(temp.Path() + "/support");
    const std::string second = dtn::os::NativePath(temp.Path() + "/other");
    const std::wstring moved = std::filesystem::u8path(temp.Path() + "/moved").wstring();
    ASSERT_TRUE(dtn::os::HoldSupportRoot(first, dtn::os::FolderRule::Require))
        << dtn::os::LastFailure();
    const std::wstring wide = std::filesystem::u8path(first).wstring();
    // Wine does not keep a folder held without FILE_SHARE_DELETE from being renamed or removed:
    // there only the rest is shown.
    const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
    // The call above looks for a function that only Wine's ntdll exports.
    if (!wine)
    {
        EXPECT_FALSE(::MoveFileExW(wide.c_str(), moved.c_str(), 0));
        EXPECT_FALSE(::RemoveDirectoryW(wide.c_str()));
    }
    // The hold keeps the folder itself in place but must not keep the program from writing inside
    // it.
    EXPECT_TRUE(dtn::os::WriteTextLines(first + "\\inside.txt", {"kept"}))
        << dtn::os::LastFailure();
    EXPECT_EQ(dtntest::ReadFile(first + "/inside.txt"), "kept\r\n");
    ASSERT_TRUE(dtn::os::HoldSupportRoot(second, dtn::os::FolderRule::Require))
        << dtn::os::LastFailure();
    // The same move that failed before now works, which shows that holding the second root closed
    // the first one.
    EXPECT_TRUE(::MoveFileExW(wide.c_str(), moved.c_str(), 0)) << ::GetLastError();
}

// Links (reparse points) follow one rule in every copy: a link of the user's own is followed
// when it leads to a regular file, by CopyOneFile and inside a folder copy, where it must also
// stay inside the source tree. Wine makes no reparse points on its drives: the case is skipped
// there.
TEST_F(OSFilesTest, ALinkOfTheUsersOwnIsFollowedByOneRuleInEveryCopy)
{
    const std::string source = temp.Path() + "/source";
    dtntest::WriteFile(source + "/real.txt", "inside");
    dtntest::WriteFile(temp.Path() + "/outside.txt", "outside");
    const auto link = [](const std::string& at, const std::string& to)
    {
        constexpr DWORD kUnprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
        return ::CreateSymbolicLinkW(std::filesystem::u8path(dtn::os::NativePath(at)).c_str(),
                                     std::filesystem::u8path(dtn::os::NativePath(to)).c_str(),
                                     kUnprivileged) != 0;
    };
    const auto isLink = [](const std::string& at)
    {
        const DWORD attributes =
            ::GetFileAttributesW(std::filesystem::u8path(dtn::os::NativePath(at)).c_str());
        // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing entry
        // would look like a link. GetFileAttributesW describes the link itself, not its target.
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    };
    // Wine's CreateSymbolicLinkW makes nothing (and says it did).
    if (!link(source + "/in.txt", source + "/real.txt") || !isLink(source + "/in.txt"))
        GTEST_SKIP() << "this system makes no symbolic links here (Wine)";
    // The first link was made, so this system supports them, and a failure from here on is a real
    // one and no reason to skip.
    ASSERT_TRUE(link(source + "/out.txt", temp.Path() + "/outside.txt"));
    EXPECT_TRUE(dtn::os::CopyOneFile(source + "/in.txt", temp.Path() + "/one/in.txt"))
        << dtn::os::LastFailure();
    EXPECT_EQ(dtntest::ReadFile(temp.Path() + "/one/in.txt"), "inside");
    std::vector<std::string> reports;
    dtn::os::CopyFolderContent(source, temp.Path() + "/tree",
                               [&](bool, const std::string& text) { reports.push_back(text); });
    EXPECT_EQ(dtntest::ReadFile(temp.Path() + "/tree/in.txt"), "inside");
    EXPECT_FALSE(dtn::os::FileExists(temp.Path() + "/tree/out.txt"));
    // Exactly one report, about the link that leads out of the source; the one that stays inside
    // is copied without a word.
    EXPECT_THAT(reports, ElementsAreArray({HasSubstr("out.txt")}));
}

// A link is followed only in a folder nobody else may rename entries in: one whose DACL lets
// Everyone add a file, add a folder or delete an entry is refused as a place for a link, one
// that lets Everyone read is not. Wine makes no reparse points: the case is skipped there.
TEST_F(OSFilesTest, ALinkInAFolderOthersMayChangeIsNotFollowed)
{
    dtntest::WriteFile(At("real.txt"), "real");
    // Each row adds one entry for Everyone to the user's own. "inheritedonly" grants full access,
    // but its IO flag makes it count for entries made inside and not for the folder itself, so
    // nobody else can rename the link there and it is followed.
    const struct
    {
        const char* name;
        const wchar_t* entry;
        bool followed;
    } cases[] = {
        {"read", L"(A;;0x1200a9;;;WD)", true},          {"addfile", L"(A;;0x2;;;WD)", false},
        {"addfolder", L"(A;;0x4;;;WD)", false},         {"deletechild", L"(A;;0x40;;;WD)", false},
        {"inheritedonly", L"(A;OICIIO;FA;;;WD)", true},
    };
    for (const auto& c : cases)
    {
        const std::string folder = At(c.name);
        ASSERT_TRUE(MakeFolderWithDacl(folder, c.entry)) << c.name;
        constexpr DWORD kUnprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
        const std::wstring link = dtntest::FsPath(folder + "/in.txt").make_preferred().wstring();
        // The attributes are read back only when the call claims success, and the check below then
        // wants a real reparse point, since Wine reports success without making one.
        const DWORD attributes =
            ::CreateSymbolicLinkW(link.c_str(),
                                  dtntest::FsPath(At("real.txt")).make_preferred().c_str(),
                                  kUnprivileged)
                ? ::GetFileAttributesW(link.c_str())
                : INVALID_FILE_ATTRIBUTES;
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            GTEST_SKIP() << "this system makes no symbolic links here (Wine)";
        const std::string copy = At(std::string("copies/") + c.name + ".txt");
        // The copies go to a folder outside the one under test, so a refusal can only come from
        // the source side.
        EXPECT_EQ(CopyOneFile(folder + "/in.txt", copy), c.followed) << c.name;
        if (c.followed)
            EXPECT_EQ(dtntest::ReadFile(copy), "real") << c.name;
        else
            EXPECT_EQ(LastCondition(), Condition::WritableByOthers) << LastFailure();
    }
}

TEST(OSFilesPathTest, WindowsPathRules)
{
    EXPECT_TRUE(dtn::os::IsAbsolutePath("C:\\a"));
    EXPECT_TRUE(dtn::os::IsAbsolutePath("c:/a"));
    EXPECT_TRUE(dtn::os::IsAbsolutePath("\\\\server\\share\\a"));
    // "C:a" has a drive but no slash after it: Windows resolves it from the current folder of
    // drive C, so it is relative.
    EXPECT_FALSE(dtn::os::IsAbsolutePath("C:a"));
    EXPECT_FALSE(dtn::os::IsAbsolutePath("a\\b"));
    EXPECT_EQ(dtn::os::ParentFolder("C:\\a\\b.txt"), "C:\\a");
    // The parent of an entry at the top keeps its backslash, because "C:" alone would mean the
    // current folder of the drive and not its root.
    EXPECT_EQ(dtn::os::ParentFolder("C:\\a"), "C:\\");
    EXPECT_EQ(dtn::os::ParentFolder("a"), "");
    EXPECT_EQ(dtn::os::NativePath("C:/a/b"), "C:\\a\\b");
}

#endif

} // namespace

// The OS layer's system-call table (OSSystemCalls.h), on both systems: a call made to fail by its
// name and an error, every call or its Nth alone, from the OS layer, from the stand-in's
// ForceResult and from a profile's [results] table alike, and what the table refuses; and the
// calls below the file calls made to fail, return short or be interrupted: a write or a copy
// over an earlier file either completes or leaves that file whole, says why, and leaves no
// temporary file.
#include "HostProfile.h"
#include "OSEnvironment.h"
#include "OSFailures.h"
#include "OSFiles.h"
#include "OSSystemCalls.h"
#include "OSWholeFiles.h"
#include "StandIn.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>
#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/statfs.h>
#include <unistd.h>
#endif

namespace
{

namespace fs = std::filesystem;
using namespace dtn::os;

// ---- the table

// The call SetVariable makes, once per call, and the system's last error after it.
#if defined(_WIN32)
const char* const kSetCall = "SetEnvironmentVariableW";
using SetFunction = BOOL WINAPI(LPCWSTR, LPCWSTR);
// Sets DTN_TEST_TABLE to "direct" through the function.
bool SetThrough(SetFunction* function)
{
    return function(L"DTN_TEST_TABLE", L"direct") != FALSE;
}
// The system's code, as the failure's record gives it.
const char* const kErrorCode = "(Windows error 12";
#else
const char* const kSetCall = "setenv";
using SetFunction = int(const char*, const char*, int);
bool SetThrough(SetFunction* function)
{
    return function("DTN_TEST_TABLE", "direct", 1) == 0;
}
const char* const kErrorCode = "(errno 12";
#endif
constexpr long kError = 12; // ENOMEM on POSIX, ERROR_INVALID_ACCESS on Windows

class SystemCallTableTest : public dtntest::StandInTest
{
protected:
    void TearDown() override
    {
        dtn::os::RestoreSystemCalls();
        StandInTest::TearDown();
    }

    // Three calls of SetVariable, whether each worked, and the failure recorded by the last
    // that failed.
    std::vector<bool> ThreeSets(std::string& oFailure)
    {
        std::vector<bool> done;
        oFailure.clear();
        for (int i = 0; i < 3; ++i)
        {
            done.push_back(dtn::os::SetVariable("DTN_TEST_TABLE", "value"));
            if (!done.back())
                oFailure = dtn::os::LastFailure();
        }
        return done;
    }

    dtntest::EnvironmentGuard variable{"DTN_TEST_TABLE"};
};

TEST_F(SystemCallTableTest, NamesAreUniqueAndApartFromTheOperations)
{
    const std::vector<std::string> names = SystemCallNames();
    const std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size());
    EXPECT_THAT(names, ::testing::Contains(kSetCall));
    // A name of both would be forced at one level only.
    for (const std::string& operation : dtn::ForcibleOperations())
        EXPECT_EQ(unique.count(operation), 0u) << operation;
}

// The same forced failure, whichever spelling sets it: the Nth call alone, or every call until
// it is removed (result 0) or the profile changes.
TEST_F(SystemCallTableTest, TheNamedCallFailsWithTheError)
{
    const std::string nth = std::string(kSetCall) + "#2";
    const struct
    {
        const char* how;
        std::function<void()> force;
        std::vector<bool> expected;
    } cases[] = {
        {"the OS layer, the 2nd call",
         [&] { ASSERT_TRUE(dtn::os::FailSystemCall(nth, kError)); },
         {true, false, true}},
        {"the OS layer, every call",
         [&] { ASSERT_TRUE(dtn::os::FailSystemCall(kSetCall, kError)); },
         {false, false, false}},
        {"ForceResult, the 2nd call",
         [&] { dtn::standin::ForceResult(nth, kError); },
         {true, false, true}},
        {"ForceResult, every call",
         [&] { dtn::standin::ForceResult(kSetCall, kError); },
         {false, false, false}},
        {"a profile, the 2nd call",
         [&] { Use("[results]\n\"" + nth + "\" = " + std::to_string(kError) + "\n"); },
         {true, false, true}},
        {"a profile, the 1st and 3rd calls as a table of calls",
         [&] { Use("[results]\n" + std::string(kSetCall) + " = { 1 = 12, 3 = 12 }\n"); },
         {false, true, false}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.how);
        c.force();
        std::string failure;
        EXPECT_EQ(ThreeSets(failure), c.expected);
        EXPECT_THAT(failure, ::testing::HasSubstr(kErrorCode));
        // Removed by a result of 0, and by a new profile.
        dtn::standin::ForceResult(kSetCall, 0);
        dtn::standin::ForceResult(nth, 0);
        dtn::standin::SetProfile(dtn::HostProfile());
        EXPECT_EQ(ThreeSets(failure), std::vector<bool>(3, true));
    }
}

TEST_F(SystemCallTableTest, RefusesUnknownNamesBadNumbersAndOtherTypes)
{
    for (const std::string& call :
         {std::string("no such call"), std::string(kSetCall) + "#0", std::string(kSetCall) + "#",
          std::string(kSetCall) + "#x", std::string(kSetCall) + "#-1"})
        EXPECT_FALSE(dtn::os::FailSystemCall(call, kError)) << call;
    using Other = int(int);
    Other* const other = [](int) { return 0; };
    EXPECT_FALSE(dtn::os::ReplaceSystemCall(kSetCall, other));
    EXPECT_EQ(dtn::os::OriginalSystemCall<Other>(kSetCall), nullptr);
    // The system's own function, for a replacement that passes calls on: no forced failure
    // reaches it.
    ASSERT_TRUE(dtn::os::FailSystemCall(kSetCall, kError));
    SetFunction* const original = dtn::os::OriginalSystemCall<SetFunction>(kSetCall);
    ASSERT_NE(original, nullptr);
    EXPECT_TRUE(SetThrough(original));
    std::string value;
    EXPECT_TRUE(dtn::os::GetVariable("DTN_TEST_TABLE", value));
    EXPECT_EQ(value, "direct");
    dtn::os::ClearSystemCallFailures();
    EXPECT_EQ(dtn::os::OriginalSystemCall<SetFunction>("no such call"), nullptr);
    // The profile names a call the table does not have.
    dtn::HostProfile profile;
    std::string error;
    EXPECT_FALSE(dtn::LoadHostProfileText("[results]\nnosuchcall = 5\n", "p.toml", temp.Path(),
                                          profile, error));
    EXPECT_THAT(error, ::testing::HasSubstr("unknown operation"));
    std::string failure;
    EXPECT_EQ(ThreeSets(failure), std::vector<bool>(3, true));
}

// ---- system calls made to fail, return short or be interrupted

class SystemCallTest : public ::testing::Test
{
protected:
    void TearDown() override { RestoreSystemCalls(); }

    dtntest::TempFolder temp;
};

#if !defined(_WIN32)

int gCalls = 0;

ssize_t ShortWrite(int fd, const void* data, size_t size)
{
    return OriginalSystemCall<decltype(::write)>("write")(fd, data, std::min<size_t>(size, 3));
}

ssize_t InterruptedWrite(int fd, const void* data, size_t size)
{
    if (++gCalls % 2 == 1)
    {
        errno = EINTR;
        return -1;
    }
    return OriginalSystemCall<decltype(::write)>("write")(fd, data, size);
}

// A file system that clones extents, where the copies go through copy_file_range.
int CloningStatfs(int fd, struct statfs* oInfo)
{
    const int done = OriginalSystemCall<decltype(::fstatfs)>("fstatfs")(fd, oInfo);
    if (done == 0)
        oInfo->f_type = 0x9123683E; // btrfs
    return done;
}

// Each fault below the file calls, on a write and a copy over an earlier file: the fallbacks,
// the retries of a short or interrupted call, and the failures, which leave the earlier file
// whole, say why, and leave no temporary file.
TEST_F(SystemCallTest, AFaultBelowTheFileCallsNeverCutsTheEarlierFile)
{
    const auto cloning = [] { return ReplaceSystemCall("fstatfs", &CloningStatfs); };
    const struct
    {
        const char* label;
        std::function<bool()> arrange; // makes the calls fail, or replaces them
        Condition failure;             // None: the new text arrives
        bool write, copy;              // the operations that make these calls
    } cases[] = {
        // Copies go through the same writes on a file system that does not clone.
        {"short writes", [] { return ReplaceSystemCall("write", &ShortWrite); }, Condition::None,
         true, true},
        {"interrupted writes", [] { return ReplaceSystemCall("write", &InterruptedWrite); },
         Condition::None, true, true},
        {"full disk on write", [] { return FailSystemCall("write", ENOSPC); }, Condition::NoSpace,
         true, true},
        {"failed rename into place", [] { return FailSystemCall("renameat", EIO); },
         Condition::DeviceError, true, true},
        {"no copy_file_range, no sendfile, short writes",
         [&]
         {
             return cloning() && FailSystemCall("copy_file_range", EXDEV) &&
                    FailSystemCall("sendfile", EINVAL) && ReplaceSystemCall("write", &ShortWrite);
         },
         Condition::None, false, true},
        {"interrupted copy_file_range",
         [&] { return cloning() && FailSystemCall("copy_file_range#1", EINTR); }, Condition::None,
         false, true},
        {"full disk on copy_file_range",
         [&] { return cloning() && FailSystemCall("copy_file_range", ENOSPC); }, Condition::NoSpace,
         false, true},
    };
    const std::string source = temp.Path() + "/source.txt";
    dtntest::WriteFile(source, "the new text\n");
    for (const auto& c : cases)
        for (const bool copy : {false, true})
        {
            if (!(copy ? c.copy : c.write))
                continue;
            SCOPED_TRACE(std::string(c.label) + (copy ? ", copy" : ", write"));
            const std::string folder = temp.Path() + "/" + (copy ? "copy" : "write");
            const std::string target = folder + "/target.txt";
            fs::create_directories(folder);
            dtntest::WriteFile(target, "the earlier, whole text\n");
            gCalls = 0;
            ASSERT_TRUE(c.arrange());
            ClearLastFailure();
            const bool done =
                copy ? CopyOneFile(source, target) : WriteTextLines(target, {"the new text"});
            RestoreSystemCalls();
            if (c.failure == Condition::None)
            {
                EXPECT_TRUE(done) << LastFailure();
                EXPECT_EQ(dtntest::ReadFile(target), "the new text\n");
            }
            else
            {
                EXPECT_FALSE(done);
                EXPECT_EQ(LastCondition(), c.failure) << LastFailure();
                EXPECT_EQ(LastFailure().rfind(
                              std::string(copy ? "cannot copy to " : "cannot write ") + target, 0),
                          0u)
                    << LastFailure();
                EXPECT_EQ(dtntest::ReadFile(target), "the earlier, whole text\n");
            }
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(folder))
                names.push_back(entry.path().filename().string());
            EXPECT_EQ(names, std::vector<std::string>{"target.txt"});
        }
}

// ---- an entry planted at a temporary's name

// The name of the first temporary asked for, planted as a file of its own just before the call:
// what another writer of the folder could do at that moment.
std::string gPlanted;

int PlantingOpen(int folder, const char* name, int flags, ...)
{
    std::va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    auto* const original = OriginalSystemCall<decltype(::openat)>("openat");
    if (gPlanted.empty() && std::string(name).rfind(".dtn-write-", 0) == 0)
    {
        gPlanted = name;
        const int planted = original(folder, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (planted >= 0)
        {
            (void)!::write(planted, "planted\n", 8);
            ::close(planted);
        }
    }
    return original(folder, name, flags, mode);
}

// A temporary is made only where nothing is: an entry planted at its name is neither written
// nor taken into place; the write and the copy take another name and succeed.
TEST_F(SystemCallTest, AnEntryPlantedAtATemporarysNameIsLeftAsItWas)
{
    const std::string source = temp.Path() + "/source.txt";
    dtntest::WriteFile(source, "the new text\n");
    for (const bool copy : {false, true})
    {
        SCOPED_TRACE(copy ? "copy" : "write");
        const std::string folder = temp.Path() + "/" + (copy ? "copy" : "write");
        const std::string target = folder + "/target.txt";
        fs::create_directories(folder);
        dtntest::WriteFile(target, "the earlier text\n");
        gPlanted.clear();
        ASSERT_TRUE(ReplaceSystemCall("openat", &PlantingOpen));
        const bool done =
            copy ? CopyOneFile(source, target) : WriteTextLines(target, {"the new text"});
        ReplaceSystemCall<decltype(::openat)>("openat", nullptr);
        ASSERT_FALSE(gPlanted.empty()) << "no temporary was made";
        EXPECT_TRUE(done) << LastFailure();
        EXPECT_EQ(dtntest::ReadFile(target), "the new text\n");
        EXPECT_EQ(dtntest::ReadFile(folder + "/" + gPlanted), "planted\n");
    }
}

// A file system without unnamed files: O_TMPFILE is refused, every other open passes on. When
// planting, the first hidden name asked for is planted as above just before the call.
bool gPlanting = false;

int NoUnnamedFilesOpen(int folder, const char* name, int flags, ...)
{
    std::va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    if ((flags & O_TMPFILE) == O_TMPFILE)
    {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (gPlanting)
        return PlantingOpen(folder, name, flags, mode);
    return OriginalSystemCall<decltype(::openat)>("openat")(folder, name, flags, mode);
}

// The names in the folder, sorted.
std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Where the file system has no unnamed files, a whole file goes through a hidden name of its
// own: written whole and owner-only, named only where nothing is, and the hidden name gone
// whether the write is done or fails.
TEST_F(SystemCallTest, WithoutUnnamedFilesAWholeFileGoesThroughAHiddenNameOfItsOwn)
{
    const std::string folder = temp.Path();
    dtntest::WriteFile(folder + "/page.html", "the earlier page");
    gPlanting = false;
    ASSERT_TRUE(ReplaceSystemCall("openat", &NoUnnamedFilesOpen));

    const std::string bytes = std::string("line one\r\n\0binary", 17);
    EXPECT_TRUE(WriteWholeFile(folder, "page.html", bytes)) << LastFailure();
    EXPECT_EQ(dtntest::ReadFile(folder + "/page.html"), bytes);
    EXPECT_EQ(fs::status(folder + "/page.html").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"page.html"});

    // A write that fails, replacing or dropped unnamed: the earlier file whole, nothing hidden.
    ASSERT_TRUE(FailSystemCall("write", EIO));
    EXPECT_FALSE(WriteWholeFile(folder, "page.html", "the new page"));
    EXPECT_EQ(LastCondition(), Condition::DeviceError) << LastFailure();
    {
        NewWholeFile file;
        ASSERT_TRUE(file.Create(folder, "archive.zip")) << LastFailure();
        EXPECT_FALSE(file.Write("half", 4));
    }
    ClearSystemCallFailures();
    EXPECT_EQ(dtntest::ReadFile(folder + "/page.html"), bytes);
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"page.html"});

    // Publish never takes a name that is there, and the file may take another.
    {
        NewWholeFile file;
        ASSERT_TRUE(file.Create(folder, "page.html")) << LastFailure();
        ASSERT_TRUE(file.Write("published", 9));
        EXPECT_FALSE(file.Publish("page.html"));
        EXPECT_EQ(LastCondition(), Condition::AlreadyExists) << LastFailure();
        EXPECT_TRUE(file.Publish("page-2.html")) << LastFailure();
    }
    EXPECT_EQ(dtntest::ReadFile(folder + "/page.html"), bytes);
    EXPECT_EQ(dtntest::ReadFile(folder + "/page-2.html"), "published");
    EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"page-2.html", "page.html"}));

    // An entry planted at the hidden name is neither written nor taken into place: the write
    // fails as the name is taken, and leaves the entry as it was.
    gPlanted.clear();
    gPlanting = true;
    EXPECT_FALSE(WriteWholeFile(folder, "page.html", "the new page"));
    gPlanting = false;
    ASSERT_FALSE(gPlanted.empty()) << "no hidden name was made";
    EXPECT_EQ(LastCondition(), Condition::AlreadyExists) << LastFailure();
    EXPECT_EQ(dtntest::ReadFile(folder + "/page.html"), bytes);
    EXPECT_EQ(dtntest::ReadFile(folder + "/" + gPlanted), "planted\n");
    EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{gPlanted, "page-2.html", "page.html"}));
}

#else // Windows

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// A rename into place that fails, below the file calls: the earlier file stays whole, for a
// write and for a copy, and no temporary file is left.
TEST_F(SystemCallTest, AFailedMoveIntoPlaceKeepsTheEarlierFile)
{
    const std::string target = temp.Path() + "/target.txt";
    const std::string source = temp.Path() + "/source.txt";
    dtntest::WriteFile(source, "new");
    for (const bool copy : {false, true})
    {
        dtntest::WriteFile(target, "the earlier, whole text");
        ASSERT_TRUE(FailSystemCall("MoveFileExW", ERROR_DISK_FULL));
        const bool done = copy ? CopyOneFile(source, target) : WriteTextLines(target, {"new"});
        ClearSystemCallFailures();
        EXPECT_FALSE(done) << copy;
        EXPECT_EQ(LastCondition(), Condition::NoSpace) << copy;
        EXPECT_THAT(LastFailure(), HasSubstr(": the disk is full (Windows error 112)"));
        EXPECT_EQ(dtntest::ReadFile(target), "the earlier, whole text") << copy;
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.Path()))
        names.push_back(entry.path().filename().u8string());
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAreArray({std::string("source.txt"), std::string("target.txt")}));
}

// The name of the first hidden file asked for, planted as a file of its own just before the
// call: what another writer of the folder could do at that moment. Any call that makes a file
// at such a name plants, whatever its disposition.
std::string gPlanted;

HANDLE WINAPI PlantingCreateFile(LPCWSTR name, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE model)
{
    auto* const original = OriginalSystemCall<decltype(::CreateFileW)>("CreateFileW");
    const std::string file = fs::path(name).filename().u8string();
    if (gPlanted.empty() && disposition != OPEN_EXISTING && file.rfind(".dtn-write-", 0) == 0)
    {
        gPlanted = file;
        const HANDLE planted =
            original(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (planted != INVALID_HANDLE_VALUE)
        {
            DWORD written = 0;
            ::WriteFile(planted, "planted\n", 8, &written, nullptr);
            ::CloseHandle(planted);
        }
    }
    return original(name, access, share, security, disposition, flags, model);
}

// A hidden file is made only where nothing is: an entry planted at its name is neither written
// nor taken into place; the write takes another name and succeeds.
TEST_F(SystemCallTest, AnEntryPlantedAtAWholeFilesHiddenNameIsLeftAsItWas)
{
    const std::string folder = temp.Path();
    dtntest::WriteFile(folder + "/page.html", "the earlier page");
    gPlanted.clear();
    ASSERT_TRUE(ReplaceSystemCall("CreateFileW", &PlantingCreateFile));
    const bool done = WriteWholeFile(folder, "page.html", "the new page");
    ReplaceSystemCall<decltype(::CreateFileW)>("CreateFileW", nullptr);
    ASSERT_FALSE(gPlanted.empty()) << "no hidden file was made";
    EXPECT_TRUE(done) << LastFailure();
    EXPECT_EQ(dtntest::ReadFile(folder + "/page.html"), "the new page");
    EXPECT_EQ(dtntest::ReadFile(folder + "/" + gPlanted), "planted\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().u8string());
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAreArray({gPlanted, std::string("page.html")}));
}

#endif

} // namespace

// The system calls below the OS layer's file calls (OSSystemCalls.h), made to fail, return short
// or be interrupted: a write or a copy over an earlier file either completes or leaves that file
// whole, says why, and leaves no temporary file.
#include "OSFailures.h"
#include "OSFiles.h"
#include "OSSystemCalls.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>
#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/statfs.h>
#include <unistd.h>
#endif

namespace
{

namespace fs = std::filesystem;
using namespace dtn::os;

class SystemCallTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (const std::string& name : SystemCallNames())
            OverrideSystemCall(name, nullptr);
    }

    dtntest::TempFolder temp;
};

#if !defined(_WIN32)

// ---- system calls made to fail, return short or be interrupted

int gCalls = 0;

template <typename Function> Function* Original(const char* name)
{
    return reinterpret_cast<Function*>(OriginalSystemCall(name));
}

ssize_t ShortWrite(int fd, const void* data, size_t size)
{
    return Original<decltype(::write)>("write")(fd, data, std::min<size_t>(size, 3));
}

ssize_t InterruptedWrite(int fd, const void* data, size_t size)
{
    if (++gCalls % 2 == 1)
    {
        errno = EINTR;
        return -1;
    }
    return Original<decltype(::write)>("write")(fd, data, size);
}

ssize_t FullDiskWrite(int, const void*, size_t)
{
    errno = ENOSPC;
    return -1;
}

int FailedRename(int, const char*, int, const char*)
{
    errno = EIO;
    return -1;
}

ssize_t NoCopyRange(int, loff_t*, int, loff_t*, size_t, unsigned)
{
    errno = EXDEV;
    return -1;
}

ssize_t InterruptedCopyRange(int in, loff_t* inAt, int out, loff_t* outAt, size_t size,
                             unsigned flags)
{
    if (++gCalls == 1)
    {
        errno = EINTR;
        return -1;
    }
    return Original<decltype(::copy_file_range)>("copy_file_range")(in, inAt, out, outAt, size,
                                                                    flags);
}

ssize_t FullDiskCopyRange(int, loff_t*, int, loff_t*, size_t, unsigned)
{
    errno = ENOSPC;
    return -1;
}

ssize_t NoSendfile(int, int, off_t*, size_t)
{
    errno = EINVAL;
    return -1;
}

// A file system that clones extents, where the copies go through copy_file_range.
int CloningStatfs(int fd, struct statfs* oInfo)
{
    const int done = Original<decltype(::fstatfs)>("fstatfs")(fd, oInfo);
    if (done == 0)
        oInfo->f_type = 0x9123683E; // btrfs
    return done;
}

// Each fault below the file calls, on a write and a copy over an earlier file: the fallbacks,
// the retries of a short or interrupted call, and the failures, which leave the earlier file
// whole, say why, and leave no temporary file.
TEST_F(SystemCallTest, AFaultBelowTheFileCallsNeverCutsTheEarlierFile)
{
    const struct
    {
        const char* label;
        std::vector<std::pair<const char*, void*>> calls;
        Condition failure; // None: the new text arrives
        bool write, copy;  // the operations that make these calls
    } cases[] = {
        // Copies go through the same writes on a file system that does not clone.
        {"short writes",
         {{"write", reinterpret_cast<void*>(&ShortWrite)}},
         Condition::None,
         true,
         true},
        {"interrupted writes",
         {{"write", reinterpret_cast<void*>(&InterruptedWrite)}},
         Condition::None,
         true,
         true},
        {"full disk on write",
         {{"write", reinterpret_cast<void*>(&FullDiskWrite)}},
         Condition::NoSpace,
         true,
         true},
        {"failed rename into place",
         {{"renameat", reinterpret_cast<void*>(&FailedRename)}},
         Condition::DeviceError,
         true,
         true},
        {"no copy_file_range, no sendfile, short writes",
         {{"fstatfs", reinterpret_cast<void*>(&CloningStatfs)},
          {"copy_file_range", reinterpret_cast<void*>(&NoCopyRange)},
          {"sendfile", reinterpret_cast<void*>(&NoSendfile)},
          {"write", reinterpret_cast<void*>(&ShortWrite)}},
         Condition::None,
         false,
         true},
        {"interrupted copy_file_range",
         {{"fstatfs", reinterpret_cast<void*>(&CloningStatfs)},
          {"copy_file_range", reinterpret_cast<void*>(&InterruptedCopyRange)}},
         Condition::None,
         false,
         true},
        {"full disk on copy_file_range",
         {{"fstatfs", reinterpret_cast<void*>(&CloningStatfs)},
          {"copy_file_range", reinterpret_cast<void*>(&FullDiskCopyRange)}},
         Condition::NoSpace,
         false,
         true},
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
            for (const auto& [name, replacement] : c.calls)
                ASSERT_TRUE(OverrideSystemCall(name, replacement));
            ClearLastFailure();
            const bool done =
                copy ? CopyOneFile(source, target) : WriteTextLines(target, {"the new text"});
            for (const auto& [name, replacement] : c.calls)
                OverrideSystemCall(name, nullptr);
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
    EXPECT_FALSE(OverrideSystemCall("no such call", nullptr));
}

#else // Windows

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

BOOL WINAPI FailedMove(LPCWSTR, LPCWSTR, DWORD)
{
    ::SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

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
        ASSERT_TRUE(
            dtn::os::OverrideSystemCall("MoveFileExW", reinterpret_cast<void*>(&FailedMove)));
        const bool done =
            copy ? dtn::os::CopyOneFile(source, target) : dtn::os::WriteTextLines(target, {"new"});
        dtn::os::OverrideSystemCall("MoveFileExW", nullptr);
        EXPECT_FALSE(done) << copy;
        EXPECT_EQ(dtn::os::LastCondition(), dtn::os::Condition::NoSpace) << copy;
        EXPECT_THAT(dtn::os::LastFailure(), HasSubstr(": the disk is full (Windows error 112)"));
        EXPECT_EQ(dtntest::ReadFile(target), "the earlier, whole text") << copy;
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp.Path()))
        names.push_back(entry.path().filename().u8string());
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAreArray({std::string("source.txt"), std::string("target.txt")}));
}

#endif

} // namespace

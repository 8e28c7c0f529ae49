// The conditions of the OS layer's failures: both twins map their codes onto the same
// conditions, each condition has its one text, and a failing call names the condition in the
// same words on both systems, with the system's own code kept beside them. The tables of both
// twins are built and checked on both systems.
#include "OSFailures.h"
#include "OSFiles.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <set>
#include <string>

using namespace dtn::os;

namespace
{

TEST(Conditions, EachConditionHasItsOwnText)
{
    const struct
    {
        Condition condition;
        const char* words;
    } cases[] = {
        {Condition::None, ""},
        {Condition::NotFound, "it does not exist"},
        {Condition::AlreadyExists, "it already exists"},
        {Condition::IsLink, "it is a symbolic link"},
        {Condition::IsFolder, "it is a folder"},
        {Condition::IsFile, "it is a file"},
        {Condition::NotFolder, "it or a folder of its path is not a folder"},
        {Condition::IsPipe, "it is a pipe"},
        {Condition::IsDevice, "it is a device"},
        {Condition::IsSocket, "it is a socket"},
        {Condition::NotRegularFile, "it is not a regular file"},
        {Condition::AccessDenied, "access is denied"},
        {Condition::OtherOwner, "it belongs to another user"},
        {Condition::WritableByOthers, "other users can write to it"},
        {Condition::OpenToOthers, "other users can enter it"},
        {Condition::NoSpace, "the disk is full"},
        {Condition::QuotaExceeded, "the disk quota is used up"},
        {Condition::ReadOnly, "the file system is read-only"},
        {Condition::TooLong, "the name or path is too long"},
        {Condition::TooManyOpen, "too many files are open"},
        {Condition::TooLarge, "it is too large"},
        {Condition::Busy, "another process holds it open"},
        {Condition::Interrupted, "the call was interrupted"},
        {Condition::DeviceError, "the device reports an input/output error"},
        {Condition::NotAbsolute, "it is not an absolute path"},
        {Condition::LeavesFolder, "it leaves its folder"},
        {Condition::SameEntry, "it is the source itself"},
        {Condition::Swapped, "it or a folder of its way is now a link"},
        {Condition::OtherLinks, "other names link to it"},
        {Condition::NotExecutable, "it is not executable"},
        {Condition::NoReader, "nobody reads it"},
        {Condition::QueueFull, "the reader's queue is full"},
        {Condition::NoProcess, "no such process runs"},
        {Condition::NoMemory, "there is not enough memory"},
        {Condition::BadName, "it is not a valid name"},
        {Condition::LineTooLong, "its command line is over the system's limit"},
        {Condition::Unspellable, "the console code page cannot spell its text"},
        {Condition::Other, "the system reports an error"},
    };
    std::set<std::string> seen;
    for (const auto& c : cases)
    {
        EXPECT_STREQ(ConditionWords(c.condition), c.words);
        EXPECT_TRUE(seen.insert(c.words).second) << "a second condition says " << c.words;
    }
}

TEST(Conditions, WindowsErrorCodesNameTheirConditions)
{
    const struct
    {
        unsigned long code;
        Condition condition;
    } cases[] = {
        {2, Condition::NotFound},         // ERROR_FILE_NOT_FOUND
        {3, Condition::NotFound},         // ERROR_PATH_NOT_FOUND
        {53, Condition::NotFound},        // ERROR_BAD_NETPATH
        {4, Condition::TooManyOpen},      // ERROR_TOO_MANY_OPEN_FILES
        {5, Condition::AccessDenied},     // ERROR_ACCESS_DENIED
        {1314, Condition::AccessDenied},  // ERROR_PRIVILEGE_NOT_HELD
        {8, Condition::NoMemory},         // ERROR_NOT_ENOUGH_MEMORY
        {14, Condition::NoMemory},        // ERROR_OUTOFMEMORY
        {32, Condition::Busy},            // ERROR_SHARING_VIOLATION
        {33, Condition::Busy},            // ERROR_LOCK_VIOLATION
        {170, Condition::Busy},           // ERROR_BUSY
        {231, Condition::Busy},           // ERROR_PIPE_BUSY
        {80, Condition::AlreadyExists},   // ERROR_FILE_EXISTS
        {183, Condition::AlreadyExists},  // ERROR_ALREADY_EXISTS
        {112, Condition::NoSpace},        // ERROR_DISK_FULL
        {39, Condition::NoSpace},         // ERROR_HANDLE_DISK_FULL
        {19, Condition::ReadOnly},        // ERROR_WRITE_PROTECT
        {123, Condition::BadName},        // ERROR_INVALID_NAME
        {193, Condition::NotExecutable},  // ERROR_BAD_EXE_FORMAT
        {206, Condition::TooLong},        // ERROR_FILENAME_EXCED_RANGE
        {267, Condition::NotFolder},      // ERROR_DIRECTORY
        {1921, Condition::IsLink},        // ERROR_CANT_RESOLVE_FILENAME
        {1295, Condition::QuotaExceeded}, // ERROR_DISK_QUOTA_EXCEEDED
        {995, Condition::Interrupted},    // ERROR_OPERATION_ABORTED
        {23, Condition::DeviceError},     // ERROR_CRC
        {1117, Condition::DeviceError},   // ERROR_IO_DEVICE
        {87, Condition::Other},           // ERROR_INVALID_PARAMETER
        {0, Condition::Other},
        {0xFFFFFFFFul, Condition::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConditionOfWindowsError(c.code), c.condition) << c.code;
}

// By their values on Linux, so that the table is checked on Windows too.
TEST(Conditions, ErrnoValuesNameTheirConditions)
{
    const struct
    {
        int code;
        Condition condition;
    } cases[] = {
        {2, Condition::NotFound},        // ENOENT
        {17, Condition::AlreadyExists},  // EEXIST
        {39, Condition::AlreadyExists},  // ENOTEMPTY
        {40, Condition::IsLink},         // ELOOP
        {21, Condition::IsFolder},       // EISDIR
        {20, Condition::NotFolder},      // ENOTDIR
        {6, Condition::NotRegularFile},  // ENXIO
        {13, Condition::AccessDenied},   // EACCES
        {1, Condition::AccessDenied},    // EPERM
        {28, Condition::NoSpace},        // ENOSPC
        {122, Condition::QuotaExceeded}, // EDQUOT
        {30, Condition::ReadOnly},       // EROFS
        {36, Condition::TooLong},        // ENAMETOOLONG
        {24, Condition::TooManyOpen},    // EMFILE
        {23, Condition::TooManyOpen},    // ENFILE
        {27, Condition::TooLarge},       // EFBIG
        {75, Condition::TooLarge},       // EOVERFLOW
        {90, Condition::TooLarge},       // EMSGSIZE
        {16, Condition::Busy},           // EBUSY
        {26, Condition::Busy},           // ETXTBSY
        {4, Condition::Interrupted},     // EINTR
        {5, Condition::DeviceError},     // EIO
        {8, Condition::NotExecutable},   // ENOEXEC
        {111, Condition::NoReader},      // ECONNREFUSED
        {3, Condition::NoProcess},       // ESRCH
        {12, Condition::NoMemory},       // ENOMEM
        {105, Condition::NoMemory},      // ENOBUFS
        {71, Condition::Other},          // EPROTO
        {22, Condition::Other},          // EINVAL
        {0, Condition::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConditionOfErrno(c.code), c.condition) << c.code;
}

// A rename onto a taken name and a listing of a missing folder, on the real file system: the
// condition, the same words on both systems, the system's code in the text; a success or a
// clear leaves no condition behind.
TEST(Conditions, AFailingCallNamesItsConditionAndKeepsTheSystemsCode)
{
    dtntest::TempFolder temp;
    const std::string from = temp.Path() + "/from.txt";
    const std::string to = temp.Path() + "/to.txt";
    dtntest::WriteFile(from, "from");
    dtntest::WriteFile(to, "to");

    EXPECT_FALSE(RenameNoReplace(from, to));
    EXPECT_EQ(LastCondition(), Condition::AlreadyExists) << LastFailure();
#if defined(_WIN32)
    const std::string code = "(Windows error " + std::to_string(183) + ")"; // ERROR_ALREADY_EXISTS
#else
    const std::string code = "(errno " + std::to_string(17) + ")"; // EEXIST
#endif
    EXPECT_EQ(LastFailure(), "cannot rename " + NativePath(from) + " to " + NativePath(to) +
                                 ": it already exists " + code);
    EXPECT_EQ(dtntest::ReadFile(to), "to");

    FolderListing listing;
    EXPECT_FALSE(listing.Open(temp.Path() + "/missing"));
    EXPECT_EQ(LastCondition(), Condition::NotFound) << LastFailure();

    // A whole file gives its reason once, in the record.
    std::string text = "before";
    EXPECT_FALSE(ReadRegularFile(temp.Path(), 1024, text));
    EXPECT_EQ(LastCondition(), Condition::IsFolder) << LastFailure();
    EXPECT_EQ(LastFailure(), "cannot read " + NativePath(temp.Path()) + ": " + LastReason());
    EXPECT_EQ(text, "before");

    ClearLastFailure();
    EXPECT_EQ(LastCondition(), Condition::None);
    EXPECT_EQ(LastFailure(), "");
    EXPECT_EQ(LastReason(), "");
}

#if !defined(_WIN32)
// The record holds 8191 bytes of text: a longer failure is cut there, or before it on a
// character's start, and the reason is what is left of the words after the path. The paths are
// over the system's limit, so that the read fails on each at once.
TEST(Conditions, ALongFailureIsCutAtTheRecordsEndOnAWholeCharacter)
{
    auto path = [](const std::string& start, const std::string& piece, std::size_t size)
    {
        std::string text = start;
        while (text.size() + piece.size() <= size)
            text += piece;
        return text;
    };
    std::string text;
    const std::string whole = path("/", "a", 5000);
    EXPECT_FALSE(ReadRegularFile(whole, 1024, text));
    EXPECT_EQ(LastCondition(), Condition::TooLong) << LastFailure();
    const std::string reason = LastReason();
    ASSERT_EQ(LastFailure(), "cannot read " + whole + ": " + reason);
    ASSERT_GT(reason.size(), 11u);

    const struct
    {
        const char* what;
        std::string path;
        std::size_t size;
        std::string reason;
    } cases[] = {
        // "cannot read " and ": " take 14 bytes: the reason's first 11 bytes fit.
        {"cut in the reason", path("/", "a", 8166), 8191, reason.substr(0, 11)},
        {"cut in the path", path("/", "a", 9000), 8191, ""},
        {"two-byte characters", path("/x", "\xc3\xa9", 9000), 8190, ""},
        {"four-byte characters", path("/", "\xf0\x9d\x84\x9e", 9000), 8189, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ReadRegularFile(c.path, 1024, text));
        const std::string full = "cannot read " + c.path + ": " + reason;
        EXPECT_EQ(LastFailure().size(), c.size);
        // Compared whole, not printed: the texts are 8 KiB long.
        EXPECT_TRUE(LastFailure() == full.substr(0, c.size));
        EXPECT_EQ(LastReason(), c.reason);
        EXPECT_EQ(LastCondition(), Condition::TooLong);
    }
    // A short failure after a cut one is whole again.
    EXPECT_FALSE(ReadRegularFile(whole, 1024, text));
    EXPECT_EQ(LastFailure(), "cannot read " + whole + ": " + reason);
}
#endif

} // namespace

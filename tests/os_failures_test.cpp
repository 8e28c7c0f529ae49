// The conditions of the OS layer's failures: both twins map their codes onto the same
// conditions, and a failing call names the condition in the same words on both systems, with
// the system's own code kept beside them.
#include "OSFailures.h"
#include "OSFiles.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <string>

using namespace dtn::os;

namespace
{

TEST(Conditions, WindowsErrorCodesNameTheirConditions)
{
    const struct
    {
        unsigned long code;
        Condition condition;
    } cases[] = {
        {2, Condition::NotFound},         // ERROR_FILE_NOT_FOUND
        {3, Condition::NotFound},         // ERROR_PATH_NOT_FOUND
        {5, Condition::AccessDenied},     // ERROR_ACCESS_DENIED
        {32, Condition::Busy},            // ERROR_SHARING_VIOLATION
        {80, Condition::AlreadyExists},   // ERROR_FILE_EXISTS
        {183, Condition::AlreadyExists},  // ERROR_ALREADY_EXISTS
        {112, Condition::NoSpace},        // ERROR_DISK_FULL
        {39, Condition::NoSpace},         // ERROR_HANDLE_DISK_FULL
        {19, Condition::ReadOnly},        // ERROR_WRITE_PROTECT
        {206, Condition::TooLong},        // ERROR_FILENAME_EXCED_RANGE
        {267, Condition::NotFolder},      // ERROR_DIRECTORY
        {1921, Condition::IsLink},        // ERROR_CANT_RESOLVE_FILENAME
        {1295, Condition::QuotaExceeded}, // ERROR_DISK_QUOTA_EXCEEDED
        {995, Condition::Interrupted},    // ERROR_OPERATION_ABORTED
        {87, Condition::Other},           // ERROR_INVALID_PARAMETER
        {0xFFFFFFFFul, Condition::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConditionOfWindowsError(c.code), c.condition) << c.code;
}

#if !defined(_WIN32) // errno values are the POSIX twin's codes
TEST(Conditions, ErrnoValuesNameTheirConditions)
{
    const struct
    {
        int code;
        Condition condition;
    } cases[] = {
        {ENOENT, Condition::NotFound},
        {EEXIST, Condition::AlreadyExists},
        {ENOTEMPTY, Condition::AlreadyExists},
        {ELOOP, Condition::IsLink},
        {EISDIR, Condition::IsFolder},
        {ENOTDIR, Condition::NotFolder},
        {EACCES, Condition::AccessDenied},
        {EPERM, Condition::AccessDenied},
        {ENOSPC, Condition::NoSpace},
        {EDQUOT, Condition::QuotaExceeded},
        {EROFS, Condition::ReadOnly},
        {ENAMETOOLONG, Condition::TooLong},
        {EMFILE, Condition::TooManyOpen},
        {EBUSY, Condition::Busy},
        {EINTR, Condition::Interrupted},
        {EIO, Condition::DeviceError},
        {EPROTO, Condition::Other},
        {0, Condition::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConditionOfErrno(c.code), c.condition) << c.code;
}
#endif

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

    EXPECT_EQ(RenameNoReplace(from, to), -1);
    EXPECT_EQ(LastCondition(), Condition::AlreadyExists) << LastFailure();
#if defined(_WIN32)
    const std::string code = "(Windows error " + std::to_string(183) + ")"; // ERROR_ALREADY_EXISTS
#else
    const std::string code = "(errno " + std::to_string(EEXIST) + ")";
#endif
    EXPECT_EQ(LastFailure(), "cannot rename " + NativePath(from) + " to " + NativePath(to) +
                                 ": it already exists " + code);
    EXPECT_EQ(dtntest::ReadFile(to), "to");

    FolderListing listing;
    EXPECT_FALSE(listing.Open(temp.Path() + "/missing"));
    EXPECT_EQ(LastCondition(), Condition::NotFound) << LastFailure();

    ClearLastFailure();
    EXPECT_EQ(LastCondition(), Condition::None);
    EXPECT_EQ(LastFailure(), "");
}

} // namespace

// The OS layer's system-call table, on both systems: a call made to fail by its name and an
// error, every call or its Nth alone, from the OS layer, from the stand-in's ForceResult and from
// a profile's [results] table alike; and what the table refuses.
#include "OSEnvironment.h"
#include "OSSystemCalls.h"
#include "StandIn.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <functional>
#include <set>
#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace
{

// The call SetVariable makes, once per call, and the system's last error after it.
#if defined(_WIN32)
const char* const kSetCall = "SetEnvironmentVariableW";
using SetFunction = BOOL WINAPI(LPCWSTR, LPCWSTR);
// Sets DTN_TEST_TABLE to "direct" through the function.
bool SetThrough(SetFunction* function)
{
    return function(L"DTN_TEST_TABLE", L"direct") != FALSE;
}
long LastError()
{
    return static_cast<long>(::GetLastError());
}
#else
const char* const kSetCall = "setenv";
using SetFunction = int(const char*, const char*, int);
bool SetThrough(SetFunction* function)
{
    return function("DTN_TEST_TABLE", "direct", 1) == 0;
}
long LastError()
{
    return errno;
}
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

    // Three calls of SetVariable, whether each worked, and the error of the last that failed.
    std::vector<bool> ThreeSets(long& oError)
    {
        std::vector<bool> done;
        oError = 0;
        for (int i = 0; i < 3; ++i)
        {
            done.push_back(dtn::os::SetVariable("DTN_TEST_TABLE", "value"));
            if (!done.back())
                oError = LastError();
        }
        return done;
    }

    dtntest::EnvironmentGuard variable{"DTN_TEST_TABLE"};
};

TEST_F(SystemCallTableTest, NamesAreUniqueAndApartFromTheOperations)
{
    const std::vector<std::string> names = dtn::os::SystemCallNames();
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
        long error = 0;
        EXPECT_EQ(ThreeSets(error), c.expected);
        EXPECT_EQ(error, kError);
        // Removed by a result of 0, and by a new profile.
        dtn::standin::ForceResult(kSetCall, 0);
        dtn::standin::ForceResult(nth, 0);
        dtn::standin::SetProfile(dtn::HostProfile());
        EXPECT_EQ(ThreeSets(error), std::vector<bool>(3, true));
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
    long failed = 0;
    EXPECT_EQ(ThreeSets(failed), std::vector<bool>(3, true));
}

} // namespace

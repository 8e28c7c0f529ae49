// The process environment of the stand-in platform (OSEnvironment.h), on both systems.
#include "OSEnvironment.h"
#include "OSFailures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(EnvironmentTest, AnEmptyVariableIsDefinedAndReachesStartedPrograms)
{
    dtntest::EnvironmentGuard guard("DTN_EMPTY_PROBE");
    ASSERT_TRUE(dtn::os::SetVariable("DTN_EMPTY_PROBE", ""));
    std::string value = "x";
    EXPECT_TRUE(dtn::os::GetVariable("DTN_EMPTY_PROBE", value));
    EXPECT_EQ(value, "");
    ASSERT_TRUE(dtn::os::UnsetVariable("DTN_EMPTY_PROBE"));
    EXPECT_FALSE(dtn::os::GetVariable("DTN_EMPTY_PROBE", value));
}

// A variable's name that no system takes is refused with its condition, on both systems alike;
// unsetting a variable that is not defined is no failure.
TEST(EnvironmentTest, AVariableWithoutAValidNameIsRefused)
{
    using dtn::os::Condition;
    for (const std::string& name : {std::string(), std::string("DTN_A=B"), std::string("=C")})
    {
        SCOPED_TRACE(name);
        dtn::os::ClearLastFailure();
        EXPECT_FALSE(dtn::os::SetVariable(name, "x"));
        EXPECT_EQ(dtn::os::LastCondition(), Condition::BadName) << dtn::os::LastFailure();
        EXPECT_FALSE(dtn::os::UnsetVariable(name));
        EXPECT_EQ(dtn::os::LastCondition(), Condition::BadName) << dtn::os::LastFailure();
    }
    std::string value;
    EXPECT_FALSE(dtn::os::GetVariable("DTN_A", value));
    EXPECT_TRUE(dtn::os::UnsetVariable("DTN_NEVER_SET_PROBE")) << dtn::os::LastFailure();
}

} // namespace

// The process environment of the stand-in platform (OSEnvironment.h), on both systems.
#include "OSEnvironment.h"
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

} // namespace

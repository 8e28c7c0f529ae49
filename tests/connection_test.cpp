// The connection parameter queries, seen through their out values and the trace.
#include "ZALDTNRichClientSessionServices.h"

#include "TestSupport.h"

#include <gmock/gmock.h>

namespace
{

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const char* const kConnection = "[connection]\n"
                                "server_name = \"alpha-beta-space\"\n"
                                "protocol = \"https\"\n"
                                "port = \"443\"\n"
                                "uri = \"/plm\"\n"
                                "tenant = \"T42\"\n";

class ConnectionTest : public dtntest::StandInTest
{
protected:
    void TearDown() override
    {
        // Every component obtained is released on every path.
        EXPECT_EQ(dtn::standin::LiveComponents(), 0);
        StandInTest::TearDown();
    }

    HRESULT GetParameters()
    {
        return ZALDTNRichClientSessionServices::GetConnectionParameters(protocol, name, port, uri);
    }

    HRESULT GetCloud()
    {
        return ZALDTNRichClientSessionServices::GetCloudEnvironmentConnectionParameters(
            protocol, name, port, uri, tenant, appAddress);
    }

    VEMUnicodeString protocol{"p0"}, name{"n0"}, port{"o0"}, uri{"u0"}, tenant{"t0"},
        appAddress{"a0"};
};

TEST_F(ConnectionTest, GetConnectionParametersReadsAllFour)
{
    Use(kConnection);
    EXPECT_EQ(GetParameters(), S_OK);
    EXPECT_THAT(dtntest::TraceLines(),
                ElementsAre("[in] ZALDTNRichClientSessionServices::GetConnectionParameters",
                            "[info] Server Protocol : https",
                            "[info] Server Name : alpha-beta-space", "[info] Server Port : 443",
                            "[info] Server URI : /plm",
                            "[out] ZALDTNRichClientSessionServices::GetConnectionParameters -> "
                            "0x00000000"));
}

struct ChainFailure
{
    const char* profileExtra; // appended to the connection table or the results table
    HRESULT expected;
    const char* protocol;
    const char* port;
    const char* uri;
};

TEST_F(ConnectionTest, AFailureStopsTheLaterReadsButNotTheServerNameOrTheLines)
{
    const ChainFailure cases[] = {
        {"[results]\nGetConnectionService = \"E_UNEXPECTED\"\n", E_UNEXPECTED, "p0", "o0", "u0"},
        {"[results]\nGetConnectionInstance = \"E_FAIL\"\n", E_FAIL, "p0", "o0", "u0"},
        {"[results]\nGetParameters = 0x80070005\n", static_cast<HRESULT>(0x80070005u), "p0", "o0",
         "u0"},
        {"[results]\nGetParameterValue = \"E_FAIL\"\n", E_FAIL, "p0", "o0", "u0"},
    };
    for (const ChainFailure& c : cases)
    {
        Use(std::string(kConnection) + c.profileExtra);
        protocol = "p0", name = "n0", port = "o0", uri = "u0";
        EXPECT_EQ(GetParameters(), c.expected) << c.profileExtra;
        EXPECT_TRUE(protocol == c.protocol);
        EXPECT_TRUE(name == "alpha-beta-space");
        EXPECT_TRUE(port == c.port);
        EXPECT_TRUE(uri == c.uri);
        const auto lines = dtntest::TraceLines();
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[1], "[info] Server Protocol : p0");
        EXPECT_EQ(lines[2], "[info] Server Name : alpha-beta-space");
        EXPECT_EQ(lines[3], "[info] Server Port : o0");
        EXPECT_EQ(lines[4], "[info] Server URI : u0");
    }
}

TEST_F(ConnectionTest, AFailedPortReadSkipsTheURI)
{
    Use("[connection]\nserver_name = \"s\"\nprotocol = \"http\"\nuri = \"/x\"\n");
    EXPECT_EQ(GetParameters(), E_FAIL);
    EXPECT_TRUE(protocol == "http");
    EXPECT_TRUE(name == "s");
    EXPECT_TRUE(port == "o0");
    EXPECT_TRUE(uri == "u0");
}

TEST_F(ConnectionTest, NoConnectionAtAllStillTracesFourLines)
{
    Use("");
    EXPECT_EQ(GetParameters(), E_FAIL);
    EXPECT_TRUE(name == "");
    EXPECT_EQ(dtntest::TraceLines().size(), 6u);
}

TEST_F(ConnectionTest, NoParametersObjectReadsOnlyTheServerName)
{
    // GetParameters succeeding with no object: its own result is returned.
    Use(std::string(kConnection) + "[results]\nGetParameters = 1\n");
    EXPECT_EQ(GetParameters(), 1);
    EXPECT_TRUE(name == "alpha-beta-space");
    EXPECT_TRUE(protocol == "p0");
    EXPECT_TRUE(port == "o0");
    EXPECT_TRUE(uri == "u0");
    EXPECT_EQ(dtntest::TraceLines().back(),
              "[out] ZALDTNRichClientSessionServices::GetConnectionParameters -> 0x00000001");
}

TEST_F(ConnectionTest, IsServerInCloudWithATenant)
{
    Use(kConnection);
    unsigned char inCloud = 7;
    EXPECT_EQ(ZALDTNRichClientSessionServices::IsServerInCloud(inCloud), S_OK);
    EXPECT_EQ(inCloud, 1);
    EXPECT_THAT(
        dtntest::TraceLines(),
        ElementsAre("[in] ZALDTNRichClientSessionServices::IsServerInCloud",
                    "[info] >>> Tenant retrieved T42",
                    "[out] ZALDTNRichClientSessionServices::IsServerInCloud -> 0x00000000"));
}

TEST_F(ConnectionTest, IsServerInCloudWithoutATenantSetsZeroAndSucceeds)
{
    Use("[connection]\nserver_name = \"s\"\n");
    unsigned char inCloud = 7;
    EXPECT_EQ(ZALDTNRichClientSessionServices::IsServerInCloud(inCloud), S_OK);
    EXPECT_EQ(inCloud, 0);
    EXPECT_THAT(
        dtntest::TraceLines(),
        ElementsAre("[in] ZALDTNRichClientSessionServices::IsServerInCloud",
                    "[info] >>> Tenant not retrieved ",
                    "[out] ZALDTNRichClientSessionServices::IsServerInCloud -> 0x00000000"));
}

TEST_F(ConnectionTest, IsServerInCloudWithMissingObjectsWarnsAndKeepsOne)
{
    const struct
    {
        const char* results;
        const char* warning;
        HRESULT traced;
    } cases[] = {
        {"GetConnectionService = \"E_FAIL\"", "[warning] >>> pConnectionService is NULL", E_FAIL},
        {"GetConnectionInstance = \"E_UNEXPECTED\"",
         "[warning] >>> pCompConnectionInstance is NULL", E_UNEXPECTED},
        {"GetParameters = \"E_FAIL\"", "[warning] >>> pConnectionParameters is NULL", E_FAIL},
    };
    for (const auto& c : cases)
    {
        Use(std::string(kConnection) + "[results]\n" + c.results + "\n");
        unsigned char inCloud = 7;
        EXPECT_EQ(ZALDTNRichClientSessionServices::IsServerInCloud(inCloud), S_OK);
        EXPECT_EQ(inCloud, 1);
        char exit[128];
        std::snprintf(exit, sizeof exit,
                      "[out] ZALDTNRichClientSessionServices::IsServerInCloud -> 0x%08X",
                      static_cast<unsigned>(c.traced));
        EXPECT_THAT(
            dtntest::TraceLines(),
            ElementsAre("[in] ZALDTNRichClientSessionServices::IsServerInCloud", c.warning, exit));
    }
}

TEST_F(ConnectionTest, CloudParametersDeriveTheAppAddressAtTheFirstDash)
{
    Use(kConnection);
    EXPECT_EQ(GetCloud(), S_OK);
    EXPECT_TRUE(appAddress == "beta-apps");
    EXPECT_TRUE(tenant == "T42");
    const char* const name =
        "ZALDTNRichClientSessionServices::GetCloudEnvironmentConnectionParameters";
    EXPECT_THAT(dtntest::TraceLines(),
                ElementsAreArray({std::string("[in] ") + name,
                                  std::string("[info]    oServerProtocol   : https"),
                                  std::string("[info]    oServerName       : alpha-beta-space"),
                                  std::string("[info]    oServerPort       : 443"),
                                  std::string("[info]    oServerURI        : /plm"),
                                  std::string("[info]    oTenant           : T42"),
                                  std::string("[info]    oServerAppAddress : beta-apps"),
                                  std::string("[out] ") + name + " -> 0x00000000"}));
}

TEST_F(ConnectionTest, CloudParametersFailWithoutDashOrSpace)
{
    const struct
    {
        const char* server;
        const char* appAddress;
    } cases[] = {{"plainserver", "a0"}, {"alpha-beta", "beta"}};
    for (const auto& c : cases)
    {
        Use(std::string("[connection]\nprotocol = \"https\"\nport = \"1\"\nuri = \"u\"\n"
                        "tenant = \"T\"\nserver_name = \"") +
            c.server + "\"\n");
        appAddress = "a0";
        EXPECT_EQ(GetCloud(), E_FAIL) << c.server;
        EXPECT_TRUE(appAddress == c.appAddress) << appAddress.ConvertToChar();
        EXPECT_EQ(dtntest::TraceLines().size(), 8u);
    }
}

TEST_F(ConnectionTest, CloudParametersStopAtAFailedTenantRead)
{
    Use("[connection]\nserver_name = \"a-b-space\"\nprotocol = \"https\"\nport = \"1\"\n"
        "uri = \"u\"\n");
    EXPECT_EQ(GetCloud(), E_FAIL);
    EXPECT_TRUE(protocol == "p0");
    EXPECT_TRUE(name == "n0");
    EXPECT_TRUE(appAddress == "a0");
    EXPECT_EQ(dtntest::TraceLines().size(), 8u);
}

TEST_F(ConnectionTest, CloudParametersWithoutParametersObjectUseTheServerName)
{
    // GetParameters succeeding with no object: only the server name is read.
    Use("[connection]\nserver_name = \"a-b-space\"\n[results]\nGetParameters = 1\n");
    EXPECT_EQ(GetCloud(), S_OK);
    EXPECT_TRUE(name == "a-b-space");
    EXPECT_TRUE(appAddress == "b-apps");
    EXPECT_TRUE(protocol == "p0");
}

} // namespace

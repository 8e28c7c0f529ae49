// The connection parameter queries, seen through their out values and the trace.
#include "ZALDTNRichClientSessionServices.h"

#include "TestSupport.h"

#include <gmock/gmock.h>

#include <cstdio>

namespace
{

using ::testing::ElementsAreArray;

// Rows append a "[results]" table to this text, so it must end with a line break. The server name
// has two dashes and ends in "space" because the cloud query derives the app address from it:
// "alpha-beta-space" loses "alpha-" and then turns "space" into "apps", which gives "beta-apps".
const std::string kConnection = "[connection]\n"
                                "server_name = \"alpha-beta-space\"\n"
                                "protocol = \"https\"\n"
                                "port = \"443\"\n"
                                "uri = \"/plm\"\n"
                                "tenant = \"T42\"\n";

// Selects both the method to call and the trace to expect. A new value needs its own branch in
// ExpectedTrace as well as in the switch of the test: there, an unlisted value would get the name
// of the cloud query but the lines of IsServerInCloud.
enum class Service
{
    Parameters, // GetConnectionParameters
    InCloud,    // IsServerInCloud
    Cloud       // GetCloudEnvironmentConnectionParameters
};

// The out values as the call leaves them; the callers' values are p0, n0, o0, u0, t0 and a0.
struct Outs
{
    // The last two have defaults because GetConnectionParameters takes no tenant or app address,
    // so its rows list four values. The first four have none: a row that leaves one out expects an
    // empty string, not the caller's value.
    std::string protocol, name, port, uri, tenant = "t0", appAddress = "a0";
};

// Rows fill this by position, so the order of the fields matters, and a new field belongs at the
// end with a default.
struct ConnectionCase
{
    // Names the row in a failure message. It need not be unique: "no connection service" stands
    // once for GetConnectionParameters and once for IsServerInCloud.
    const char* what;
    Service service;
    std::string profile;
    HRESULT result;
    Outs outs;
    // IsServerInCloud: the flag, and the lines between its entry and exit with the result traced.
    int flag = -1;
    std::vector<std::string> inCloudLines = {};
    // Kept apart from the returned result because IsServerInCloud can return S_OK while its exit
    // line shows a failure, as with E_FAIL from GetConnectionService.
    HRESULT inCloudTraced = S_OK;
};

std::string Hex(HRESULT code)
{
    // Ten characters and the terminating null need 11 bytes, so 16 are enough. E_FAIL becomes
    // "0x80004005" and a result of 1 becomes "0x00000001".
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

// The whole trace the service writes: its lines show the out values as they end.
std::vector<std::string> ExpectedTrace(const ConnectionCase& c)
{
    const std::string service =
        std::string("ZALDTNRichClientSessionServices::") +
        (c.service == Service::Parameters ? "GetConnectionParameters"
         : c.service == Service::InCloud  ? "IsServerInCloud"
                                          : "GetCloudEnvironmentConnectionParameters");
    std::vector<std::string> lines = {"[in] " + service};
    const Outs& o = c.outs;
    // The two parameter queries write their lines on failure too, so these are built from the
    // final out values whatever the result. IsServerInCloud has no string out values to build
    // from, so its row supplies the lines.
    if (c.service == Service::Parameters)
        lines.insert(lines.end(),
                     {"[info] Server Protocol : " + o.protocol, "[info] Server Name : " + o.name,
                      "[info] Server Port : " + o.port, "[info] Server URI : " + o.uri});
    else if (c.service == Service::Cloud)
        lines.insert(lines.end(), {"[info]    oServerProtocol   : " + o.protocol,
                                   "[info]    oServerName       : " + o.name,
                                   "[info]    oServerPort       : " + o.port,
                                   "[info]    oServerURI        : " + o.uri,
                                   "[info]    oTenant           : " + o.tenant,
                                   "[info]    oServerAppAddress : " + o.appAddress});
    else
        lines.insert(lines.end(), c.inCloudLines.begin(), c.inCloudLines.end());
    lines.push_back("[out] " + service + " -> " +
                    Hex(c.service == Service::InCloud ? c.inCloudTraced : c.result));
    return lines;
}

class ConnectionTest : public dtntest::StandInTest
{
protected:
    // Runs once after the whole table, so a component leaked by any row shows here, without the
    // name of that row.
    void TearDown() override
    {
        // Every component obtained is released on every path.
        EXPECT_EQ(dtn::standin::LiveComponents(), 0);
        // The check above is an EXPECT, not an ASSERT, so the base class still cleans up when
        // components have leaked.
        StandInTest::TearDown();
    }
};

TEST_F(ConnectionTest, EachQueryItsOutValuesResultAndTrace)
{
    // Must match the starting values given to the variables in the loop below; the tenant and app
    // address come from the defaults in Outs.
    const Outs untouched = {"p0", "n0", "o0", "u0"};
    const Outs all = {"https", "alpha-beta-space", "443", "/plm"};
    // Has a protocol and a URI but no port. The reads go protocol, port, URI, so the protocol
    // arrives as "http", the port fails, and the URI keeps "u0" although the profile has one.
    const std::string absentPort =
        "[connection]\nserver_name = \"s\"\nprotocol = \"http\"\nuri = \"/x\"\n";
    // A plain operation name under [results] forces every call of it, while "GetParameterValue#2"
    // forces the second alone. The number depends on the query's read order: the URI is the third
    // read in GetConnectionParameters but the fourth in the cloud query, which reads the tenant
    // first. Changing that order means renumbering these keys.
    const ConnectionCase cases[] = {
        {"all four read", Service::Parameters, kConnection, S_OK, all},
        // A failure stops the later reads, but not the server name or the four lines.
        {"no connection service",
         Service::Parameters,
         kConnection + "[results]\nGetConnectionService = \"E_UNEXPECTED\"\n",
         E_UNEXPECTED,
         {"p0", "alpha-beta-space", "o0", "u0"}},
        {"no connection instance",
         Service::Parameters,
         kConnection + "[results]\nGetConnectionInstance = \"E_FAIL\"\n",
         E_FAIL,
         {"p0", "alpha-beta-space", "o0", "u0"}},
        {"no parameters",
         Service::Parameters,
         kConnection + "[results]\nGetParameters = 0x80070005\n",
         static_cast<HRESULT>(0x80070005u),
         {"p0", "alpha-beta-space", "o0", "u0"}},
        {"every read fails",
         Service::Parameters,
         kConnection + "[results]\nGetParameterValue = \"E_FAIL\"\n",
         E_FAIL,
         {"p0", "alpha-beta-space", "o0", "u0"}},
        {"a port that is not there: no URI read",
         Service::Parameters,
         absentPort,
         E_FAIL,
         {"http", "s", "o0", "u0"}},
        {"the port read fails alone: no URI read",
         Service::Parameters,
         kConnection + "[results]\n\"GetParameterValue#2\" = \"E_FAIL\"\n",
         E_FAIL,
         {"https", "alpha-beta-space", "o0", "u0"}},
        {"the URI read fails alone",
         Service::Parameters,
         kConnection + "[results]\n\"GetParameterValue#3\" = 0x80070005\n",
         static_cast<HRESULT>(0x80070005u),
         {"https", "alpha-beta-space", "443", "u0"}},
        {"no connection at all", Service::Parameters, "", E_FAIL, {"p0", "", "o0", "u0"}},
        // GetParameters succeeding with no object: its own result is returned.
        {"a connection without parameters",
         Service::Parameters,
         kConnection + "[results]\nGetParameters = 1\n",
         1,
         {"p0", "alpha-beta-space", "o0", "u0"}},

        {"a tenant",
         Service::InCloud,
         kConnection,
         S_OK,
         untouched,
         1,
         {"[info] >>> Tenant retrieved T42"}},
        {"no tenant: 0, and a success",
         Service::InCloud,
         "[connection]\nserver_name = \"s\"\n",
         S_OK,
         untouched,
         0,
         {"[info] >>> Tenant not retrieved "}},
        // A missing object only warns and leaves the flag at 1; the exit shows the step's result.
        {"no connection service",
         Service::InCloud,
         kConnection + "[results]\nGetConnectionService = \"E_FAIL\"\n",
         S_OK,
         untouched,
         1,
         {"[warning] >>> pConnectionService is NULL"},
         E_FAIL},
        {"no connection instance",
         Service::InCloud,
         kConnection + "[results]\nGetConnectionInstance = \"E_UNEXPECTED\"\n",
         S_OK,
         untouched,
         1,
         {"[warning] >>> pCompConnectionInstance is NULL"},
         E_UNEXPECTED},
        {"no parameters",
         Service::InCloud,
         kConnection + "[results]\nGetParameters = \"E_FAIL\"\n",
         S_OK,
         untouched,
         1,
         {"[warning] >>> pConnectionParameters is NULL"},
         E_FAIL},

        // The app address is split at the first dash.
        {"all six",
         Service::Cloud,
         kConnection,
         S_OK,
         {"https", "alpha-beta-space", "443", "/plm", "T42", "beta-apps"}},
        {"a server name without a dash",
         Service::Cloud,
         "[connection]\nprotocol = \"https\"\nport = \"1\"\nuri = \"u\"\ntenant = \"T\"\n"
         "server_name = \"plainserver\"\n",
         E_FAIL,
         {"https", "plainserver", "1", "u", "T", "a0"}},
        {"a server name without space",
         Service::Cloud,
         "[connection]\nprotocol = \"https\"\nport = \"1\"\nuri = \"u\"\ntenant = \"T\"\n"
         "server_name = \"alpha-beta\"\n",
         E_FAIL,
         {"https", "alpha-beta", "1", "u", "T", "beta"}},
        {"no tenant: neither protocol nor server name",
         Service::Cloud,
         "[connection]\nserver_name = \"a-b-space\"\nprotocol = \"https\"\nport = \"1\"\n"
         "uri = \"u\"\n",
         E_FAIL,
         {"p0", "n0", "o0", "u0", "t0", "a0"}},
        {"the URI read fails alone: no app address",
         Service::Cloud,
         kConnection + "[results]\n\"GetParameterValue#4\" = \"E_UNEXPECTED\"\n",
         E_UNEXPECTED,
         {"https", "alpha-beta-space", "443", "u0", "T42", "a0"}},
        // GetParameters succeeding with no object: only the server name is read.
        {"a connection without parameters",
         Service::Cloud,
         "[connection]\nserver_name = \"a-b-space\"\n[results]\nGetParameters = 1\n",
         S_OK,
         {"p0", "a-b-space", "o0", "u0", "t0", "b-apps"}},
    };
    for (const ConnectionCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each expected trace covers a single call, so the profile is set up anew for each row
        // before the service runs.
        Use(c.profile);
        // Each start value is different and not empty, so an untouched value can be told from one
        // overwritten with nothing: with an empty profile the name ends as "" while the protocol
        // stays "p0".
        VEMUnicodeString protocol("p0"), name("n0"), port("o0"), uri("u0"), tenant("t0"),
            appAddress("a0");
        // Neither 0 nor 1, so a call that never sets the flag is noticed.
        unsigned char flag = 7;
        HRESULT result = S_OK;
        switch (c.service)
        {
        case Service::Parameters:
            result =
                ZALDTNRichClientSessionServices::GetConnectionParameters(protocol, name, port, uri);
            break;
        case Service::InCloud:
            result = ZALDTNRichClientSessionServices::IsServerInCloud(flag);
            // Checked only here, since rows of the other services leave the expected flag at -1.
            // The cast makes a failure print a number instead of a character.
            EXPECT_EQ(static_cast<int>(flag), c.flag);
            break;
        case Service::Cloud:
            result = ZALDTNRichClientSessionServices::GetCloudEnvironmentConnectionParameters(
                protocol, name, port, uri, tenant, appAddress);
            break;
        }
        // Compared as text so that a mismatch prints the codes in hexadecimal.
        EXPECT_EQ(Hex(result), Hex(c.result));
        // Wrapping in std::string compares the characters, not the pointers. All six values are
        // checked for every service; those not passed to the call simply keep their start values.
        EXPECT_EQ(std::string(protocol.ConvertToChar()), c.outs.protocol);
        EXPECT_EQ(std::string(name.ConvertToChar()), c.outs.name);
        EXPECT_EQ(std::string(port.ConvertToChar()), c.outs.port);
        EXPECT_EQ(std::string(uri.ConvertToChar()), c.outs.uri);
        EXPECT_EQ(std::string(tenant.ConvertToChar()), c.outs.tenant);
        EXPECT_EQ(std::string(appAddress.ConvertToChar()), c.outs.appAddress);
        // The match is exact in number and order, so an additional, missing or moved trace line
        // fails the row.
        EXPECT_THAT(dtntest::TraceLines(), ElementsAreArray(ExpectedTrace(c)));
    }
}

} // namespace

// PLM connection access, simulated from the profile's [connection] table.
#include "HostProfile.h"
#include "StandIn.h"
#include "VEMPLMConnection.h"

// Answers connection queries from the profile's connection data, by two routes.
// GetConnectionService yields a Service, which yields an Instance, which yields the Parameters,
// each holding its own copy of the data; the VEMNXDNavConnectionServices calls read single fields
// straight from the profile through ReadText. The public queries begin with a ForcedCall under
// their own name, which can settle the outcome before the profile's data is used.
const VEMUnicodeString ENV_SERVERPROTOCOL("Environment.ServerProtocol");
const VEMUnicodeString ENV_SERVERPORT("Environment.ServerPort");
const VEMUnicodeString ENV_URI("Environment.URI");
const VEMUnicodeString PLMONLINEINSTANCE("Environment.OnlineInstance");

namespace
{

using dtn::HostProfile;
using dtn::standin::ForcedCall;
using dtn::standin::Profile;

// Callers reach the look-up through the base class's GetParameterValue, which checks the output
// pointer and applies forced results before it calls ReadParameter.
class Parameters : public VEMPLMConnectionParameters
{
public:
    explicit Parameters(const HostProfile::Connection& iConnection) : _connection(iConnection) {}

private:
    HRESULT ReadParameter(const VEMUnicodeString& iKey, VEMUnicodeString& oValue) const override
    {
        // Two kinds of absence are told apart here and fail alike: a null pointer is an unknown
        // key, an empty optional is a known key that the profile leaves out.
        const std::optional<std::string>* value = nullptr;
        if (iKey == ENV_SERVERPROTOCOL)
            value = &_connection.protocol;
        else if (iKey == ENV_SERVERPORT)
            value = &_connection.port;
        else if (iKey == ENV_URI)
            value = &_connection.uri;
        else if (iKey == PLMONLINEINSTANCE)
            value = &_connection.tenant;
        if (value == nullptr || !value->has_value())
            return E_FAIL;
        oValue = (*value)->c_str();
        return S_OK;
    }

    // A copy, so the parameters stay usable after the Instance that made them is gone.
    HostProfile::Connection _connection;
};

class Instance : public VEMIPLMCompConnectionInstance
{
public:
    explicit Instance(const HostProfile::Connection& iConnection) : _connection(iConnection) {}

    HRESULT GetConnectionType(VEMPLMRepositoryName& oType) override
    {
        const ForcedCall call("GetConnectionType");
        if (const std::optional<HRESULT> failure = call.Failure())
            return *failure;
        // A profile without a type still succeeds, with an empty name.
        oType = VEMPLMRepositoryName(_connection.type.value_or("").c_str());
        return call.Success();
    }

    // The output is set to null before a forced result is returned, so a caller can meet success
    // together with a null pointer and must test both.
    HRESULT GetParameters(VEMPLMConnectionParameters** oParameters) override
    {
        const ForcedCall call("GetParameters");
        if (oParameters == nullptr)
            return E_FAIL;
        *oParameters = nullptr;
        // A forced success means a connection without parameters.
        if (const std::optional<HRESULT> forced = call.Result())
            return *forced;
        *oParameters = new Parameters(_connection);
        return *oParameters != nullptr ? S_OK : E_FAIL;
    }

private:
    HostProfile::Connection _connection;
};

class Service : public VEMIPLMCompConnectionService
{
public:
    explicit Service(const HostProfile::Connection& iConnection) : _connection(iConnection) {}

    // The second argument is ignored. Any repository but the one named below fails with a null
    // output.
    HRESULT GetConnectionInstance(VEMPLMRepositoryName iRepository, VEMString,
                                  VEMIPLMCompConnectionInstance** oInstance) override
    {
        const ForcedCall call("GetConnectionInstance");
        if (oInstance == nullptr)
            return E_FAIL;
        *oInstance = nullptr;
        if (const std::optional<HRESULT> failure = call.Failure())
            return *failure;
        // The client has one repository.
        if (std::string(iRepository.ConvertToChar()) != "PLM1")
            return E_FAIL;
        *oInstance = new Instance(_connection);
        return *oInstance != nullptr ? call.Success() : E_FAIL;
    }

private:
    HostProfile::Connection _connection;
};

// Reads the one field that iField selects. A missing connection table counts as a missing field:
// the text is emptied, and iAbsentFails decides between E_FAIL and success. A forced failure
// returns earlier and leaves oText untouched.
HRESULT ReadText(const char* iOperation,
                 const std::optional<std::string> HostProfile::Connection::*iField,
                 bool iAbsentFails, VEMUnicodeString& oText)
{
    const ForcedCall call(iOperation);
    if (const std::optional<HRESULT> failure = call.Failure())
        return *failure;
    const std::optional<HostProfile::Connection>& connection = Profile().connection;
    if (!connection || !((*connection).*iField).has_value())
    {
        oText = "";
        return iAbsentFails ? E_FAIL : call.Success();
    }
    oText = ((*connection).*iField)->c_str();
    return call.Success();
}

} // namespace

// A null name becomes an empty one, since a std::string cannot be built from null.
VEMPLMRepositoryName::VEMPLMRepositoryName(const char* iName) : _name(iName != nullptr ? iName : "")
{
}

VEMPLMConnectionParameters::VEMPLMConnectionParameters() = default;
VEMPLMConnectionParameters::~VEMPLMConnectionParameters() = default;

HRESULT VEMPLMConnectionParameters::GetParameterValue(const VEMUnicodeString& iKey,
                                                      VEMUnicodeString* oValue) const
{
    const ForcedCall call("GetParameterValue");
    if (oValue == nullptr)
        return E_FAIL;
    if (const std::optional<HRESULT> failure = call.Failure())
        return *failure;
    // Read into a local first, so that the caller's value changes only when the look-up succeeds.
    VEMUnicodeString value;
    const HRESULT result = ReadParameter(iKey, value);
    if (SUCCEEDED(result))
        *oValue = value;
    return call.Success(result);
}

VEMIPLMCompConnectionInstance::VEMIPLMCompConnectionInstance() = default;
VEMIPLMCompConnectionInstance::~VEMIPLMCompConnectionInstance() = default;
VEMIPLMCompConnectionService::VEMIPLMCompConnectionService() = default;
VEMIPLMCompConnectionService::~VEMIPLMCompConnectionService() = default;

HRESULT VEMPLMComponentServices::GetConnectionService(VEMIPLMCompConnectionService** oService)
{
    const ForcedCall call("GetConnectionService");
    if (oService == nullptr)
        return E_FAIL;
    *oService = nullptr;
    if (const std::optional<HRESULT> failure = call.Failure())
        return *failure;
    // Without a connection table there is no service at all; this test must also come before the
    // table is dereferenced below.
    if (!Profile().connection)
        return E_FAIL;
    *oService = new Service(*Profile().connection);
    return *oService != nullptr ? call.Success() : E_FAIL;
}

HRESULT VEMNXDNavConnectionServices::GetCurrentUserId(VEMUnicodeString& oUser)
{
    // No user in the profile is a success with an empty text, so callers must look at the text as
    // well as the result.
    return ReadText("GetCurrentUserId", &HostProfile::Connection::user, false, oUser);
}

HRESULT VEMNXDNavConnectionServices::GetCurrentSecurityContext(VEMUnicodeString& oContext)
{
    return ReadText("GetCurrentSecurityContext", &HostProfile::Connection::security_context, false,
                    oContext);
}

HRESULT VEMNXDNavConnectionServices::GetCurrentServerName(VEMUnicodeString& oServerName)
{
    // Unlike the user and the security context, a missing server name is a failure.
    return ReadText("GetCurrentServerName", &HostProfile::Connection::server_name, true,
                    oServerName);
}

// PLM connection access, simulated from the profile's [connection] table.
#include "StandIn.h"
#include "VEMPLMConnection.h"

const VEMUnicodeString ENV_SERVERPROTOCOL("Environment.ServerProtocol");
const VEMUnicodeString ENV_SERVERPORT("Environment.ServerPort");
const VEMUnicodeString ENV_URI("Environment.URI");
const VEMUnicodeString PLMONLINEINSTANCE("Environment.OnlineInstance");

namespace
{

using dtn::HostProfile;
using dtn::standin::ForcedResult;
using dtn::standin::Profile;

// The forced result of the operation, else S_OK.
HRESULT Outcome(const char* iOperation)
{
    return ForcedResult(iOperation).value_or(S_OK);
}

class Parameters : public VEMPLMConnectionParameters
{
public:
    explicit Parameters(const HostProfile::Connection& iConnection) : _connection(iConnection) {}

private:
    HRESULT ReadParameter(const VEMUnicodeString& iKey, VEMUnicodeString& oValue) const override
    {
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

    HostProfile::Connection _connection;
};

class Instance : public VEMIPLMCompConnectionInstance
{
public:
    explicit Instance(const HostProfile::Connection& iConnection) : _connection(iConnection) {}

    HRESULT GetConnectionType(VEMPLMRepositoryName& oType) override
    {
        const HRESULT result = Outcome("GetConnectionType");
        if (FAILED(result))
            return result;
        oType = VEMPLMRepositoryName(_connection.type.value_or("").c_str());
        return result;
    }

    HRESULT GetParameters(VEMPLMConnectionParameters** oParameters) override
    {
        if (oParameters == nullptr)
            return E_FAIL;
        *oParameters = nullptr;
        // A forced success means a connection without parameters.
        const std::optional<HRESULT> forced = ForcedResult("GetParameters");
        if (forced)
            return *forced;
        const HRESULT result = S_OK;
        *oParameters = new Parameters(_connection);
        return *oParameters != nullptr ? result : E_FAIL;
    }

private:
    HostProfile::Connection _connection;
};

class Service : public VEMIPLMCompConnectionService
{
public:
    explicit Service(const HostProfile::Connection& iConnection) : _connection(iConnection) {}

    HRESULT GetConnectionInstance(VEMPLMRepositoryName iRepository, VEMString,
                                  VEMIPLMCompConnectionInstance** oInstance) override
    {
        if (oInstance == nullptr)
            return E_FAIL;
        *oInstance = nullptr;
        const HRESULT result = Outcome("GetConnectionInstance");
        if (FAILED(result))
            return result;
        // The client has one repository.
        if (std::string(iRepository.ConvertToChar()) != "PLM1")
            return E_FAIL;
        *oInstance = new Instance(_connection);
        return *oInstance != nullptr ? result : E_FAIL;
    }

private:
    HostProfile::Connection _connection;
};

HRESULT ReadText(const char* iOperation,
                 const std::optional<std::string> HostProfile::Connection::*iField,
                 bool iAbsentFails, VEMUnicodeString& oText)
{
    const HRESULT forced = Outcome(iOperation);
    if (FAILED(forced))
        return forced;
    const std::optional<HostProfile::Connection>& connection = Profile().connection;
    if (!connection || !((*connection).*iField).has_value())
    {
        oText = "";
        return iAbsentFails ? E_FAIL : forced;
    }
    oText = ((*connection).*iField)->c_str();
    return forced;
}

} // namespace

VEMPLMRepositoryName::VEMPLMRepositoryName(const char* iName) : _name(iName != nullptr ? iName : "")
{
}

VEMPLMConnectionParameters::VEMPLMConnectionParameters() = default;
VEMPLMConnectionParameters::~VEMPLMConnectionParameters() = default;

HRESULT VEMPLMConnectionParameters::GetParameterValue(const VEMUnicodeString& iKey,
                                                      VEMUnicodeString* oValue) const
{
    if (oValue == nullptr)
        return E_FAIL;
    const HRESULT forced = Outcome("GetParameterValue");
    if (FAILED(forced))
        return forced;
    VEMUnicodeString value;
    const HRESULT result = ReadParameter(iKey, value);
    if (SUCCEEDED(result))
        *oValue = value;
    return FAILED(result) ? result : forced;
}

VEMIPLMCompConnectionInstance::VEMIPLMCompConnectionInstance() = default;
VEMIPLMCompConnectionInstance::~VEMIPLMCompConnectionInstance() = default;
VEMIPLMCompConnectionService::VEMIPLMCompConnectionService() = default;
VEMIPLMCompConnectionService::~VEMIPLMCompConnectionService() = default;

HRESULT VEMPLMComponentServices::GetConnectionService(VEMIPLMCompConnectionService** oService)
{
    if (oService == nullptr)
        return E_FAIL;
    *oService = nullptr;
    const HRESULT result = Outcome("GetConnectionService");
    if (FAILED(result))
        return result;
    if (!Profile().connection)
        return E_FAIL;
    *oService = new Service(*Profile().connection);
    return *oService != nullptr ? result : E_FAIL;
}

HRESULT VEMNXDNavConnectionServices::GetCurrentUserId(VEMUnicodeString& oUser)
{
    return ReadText("GetCurrentUserId", &HostProfile::Connection::user, false, oUser);
}

HRESULT VEMNXDNavConnectionServices::GetCurrentSecurityContext(VEMUnicodeString& oContext)
{
    return ReadText("GetCurrentSecurityContext", &HostProfile::Connection::security_context, false,
                    oContext);
}

HRESULT VEMNXDNavConnectionServices::GetCurrentServerName(VEMUnicodeString& oServerName)
{
    return ReadText("GetCurrentServerName", &HostProfile::Connection::server_name, true,
                    oServerName);
}

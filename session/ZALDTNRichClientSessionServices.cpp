// Connection parameter queries: the current server connection, read through PLM connection
// access.
#include "ZALDTNRichClientSessionServices.h"

#include "VEMPLMConnection.h"
#include "VEMString.h"
#include "ZALDTNDebugTool.h"
#include "ZALDTNRichClientGuard.h"

namespace
{

// The parameters object of the current connection, in five steps gated by the running result.
// The service goes back once the instance is taken, the instance once the parameters are.
void ReachConnectionParameters(HRESULT& ioResult,
                               ZALDTNComponent<VEMPLMConnectionParameters>& oParameters)
{
    ZALDTNComponent<VEMIPLMCompConnectionService> pConnectionService;
    ZALDTNComponent<VEMIPLMCompConnectionInstance> pCompConnectionInstance;

    ioResult = VEMPLMComponentServices::GetConnectionService(pConnectionService.Out());

    // A step can succeed and still hand out nothing, so both the result and the pointer are
    // tested. A null service under a success code skips the later steps and leaves ioResult a
    // success with oParameters empty, so callers have to test the pointer as well as the result.
    if (SUCCEEDED(ioResult) && pConnectionService.Get() != nullptr)
    {
        VEMPLMRepositoryName repositoryName("PLM1");
        VEMString selection;
        ioResult = pConnectionService->GetConnectionInstance(repositoryName, selection,
                                                             pCompConnectionInstance.Out());
    }
    // Reached whether or not a service was obtained. The instance taken from it is held separately
    // and is still used below.
    pConnectionService.End();

    if (SUCCEEDED(ioResult) && pCompConnectionInstance.Get() != nullptr)
        ioResult = pCompConnectionInstance->GetParameters(oParameters.Out());
    pCompConnectionInstance.End();
}

} // namespace

// Fills the four texts in turn, with one running result gating the three parameter queries. If the
// protocol query fails, the port and the URI are not asked for and keep the caller's text, and
// that first failure is returned; the server name is read all the same, and its own result is not
// kept. A success without a parameters object also leaves protocol, port and URI as the caller
// passed them.
HRESULT ZALDTNRichClientSessionServices::GetConnectionParameters(VEMUnicodeString& oServerProtocol,
                                                                 VEMUnicodeString& oServerName,
                                                                 VEMUnicodeString& oServerPort,
                                                                 VEMUnicodeString& oServerURI)
try
{
    const VEMUnicodeString serviceName("ZALDTNRichClientSessionServices::GetConnectionParameters");
    ZALDbgIn(serviceName);

    HRESULT hr = S_OK;
    ZALDTNComponent<VEMPLMConnectionParameters> pConnectionParameters;
    ReachConnectionParameters(hr, pConnectionParameters);

    if (SUCCEEDED(hr) && pConnectionParameters.Get() != nullptr)
        hr = pConnectionParameters->GetParameterValue("Environment.ServerProtocol",
                                                      &oServerProtocol);
    ZALDbgDump(VEMUnicodeString("Server Protocol : ") + oServerProtocol);

    // The server name is wanted also when the connection could not be read.
    VEMNXDNavConnectionServices::GetCurrentServerName(oServerName);
    ZALDbgDump(VEMUnicodeString("Server Name : ") + oServerName);

    if (SUCCEEDED(hr) && pConnectionParameters.Get() != nullptr)
        hr = pConnectionParameters->GetParameterValue("Environment.ServerPort", &oServerPort);
    ZALDbgDump(VEMUnicodeString("Server Port : ") + oServerPort);

    if (SUCCEEDED(hr) && pConnectionParameters.Get() != nullptr)
        hr = pConnectionParameters->GetParameterValue("Environment.URI", &oServerURI);
    ZALDbgDump(VEMUnicodeString("Server URI : ") + oServerURI);

    pConnectionParameters.End();

    ZALDbgOutWithHRESULT(serviceName, hr);
    return hr;
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientSessionServices::GetConnectionParameters");
}

// The flag starts at 1 and drops to 0 at one point: the parameters object was reached, but its
// tenant query failed. A missing service, instance or parameters object therefore leaves the
// answer at 1, with a warning line that tells which of them was missing.
HRESULT ZALDTNRichClientSessionServices::IsServerInCloud(unsigned char& oIsInCloud)
try
{
    const VEMUnicodeString serviceName("ZALDTNRichClientSessionServices::IsServerInCloud");
    ZALDbgIn(serviceName);
    oIsInCloud = 1;

    // Released in the reverse order of taking: parameters, instance, service.
    ZALDTNComponent<VEMIPLMCompConnectionService> pConnectionService;
    ZALDTNComponent<VEMIPLMCompConnectionInstance> pCompConnectionInstance;
    ZALDTNComponent<VEMPLMConnectionParameters> pConnectionParameters;

    HRESULT hr = VEMPLMComponentServices::GetConnectionService(pConnectionService.Out());
    // The pointer, not hr, decides here and in the two nested steps. hr merely carries the last
    // step's code to the exit trace.
    if (pConnectionService.Get() == nullptr)
    {
        ZALDbgDumpWarning(">>> pConnectionService is NULL");
    }
    else
    {
        VEMPLMRepositoryName repositoryName("PLM1");
        VEMString selection;
        hr = pConnectionService->GetConnectionInstance(repositoryName, selection,
                                                       pCompConnectionInstance.Out());
        if (pCompConnectionInstance.Get() == nullptr)
        {
            ZALDbgDumpWarning(">>> pCompConnectionInstance is NULL");
        }
        else
        {
            hr = pCompConnectionInstance->GetParameters(pConnectionParameters.Out());
            if (pConnectionParameters.Get() == nullptr)
            {
                ZALDbgDumpWarning(">>> pConnectionParameters is NULL");
            }
            else
            {
                VEMUnicodeString tenant;
                hr = pConnectionParameters->GetParameterValue(PLMONLINEINSTANCE, &tenant);
                // A failed tenant query is an answer here, not an error, so hr is reset and the
                // exit trace shows success. The tenant's text is not examined: a successful query
                // that gives an empty text still counts as in the cloud.
                if (FAILED(hr))
                {
                    ZALDbgDump(VEMUnicodeString(">>> Tenant not retrieved ") + tenant);
                    oIsInCloud = 0;
                    hr = S_OK;
                }
                else
                {
                    ZALDbgDump(VEMUnicodeString(">>> Tenant retrieved ") + tenant);
                }
                pConnectionParameters.End();
            }
        }
        pCompConnectionInstance.End();
    }
    pConnectionService.End();

    ZALDbgOutWithHRESULT(serviceName, hr);
    // Failures of the steps show in the exit trace but not in the result: the caller gets S_OK
    // unless an exception was caught.
    return S_OK;
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientSessionServices::IsServerInCloud");
}

// Stricter than GetConnectionParameters: the tenant is asked for first, and a failure at any step,
// the server name included, stops the steps after it and is returned. Texts that were not reached
// keep what the caller passed in, so the six are a complete set only on success with a parameters
// object.
HRESULT ZALDTNRichClientSessionServices::GetCloudEnvironmentConnectionParameters(
    VEMUnicodeString& oServerProtocol, VEMUnicodeString& oServerName, VEMUnicodeString& oServerPort,
    VEMUnicodeString& oServerURI, VEMUnicodeString& oTenant, VEMUnicodeString& oServerAppAddress)
try
{
    const VEMUnicodeString serviceName(
        "ZALDTNRichClientSessionServices::GetCloudEnvironmentConnectionParameters");
    ZALDbgIn(serviceName);

    HRESULT hr = S_OK;
    ZALDTNComponent<VEMPLMConnectionParameters> pConnectionParameters;
    ReachConnectionParameters(hr, pConnectionParameters);

    if (SUCCEEDED(hr))
    {
        if (pConnectionParameters.Get() != nullptr)
        {
            hr = pConnectionParameters->GetParameterValue(PLMONLINEINSTANCE, &oTenant);
            if (SUCCEEDED(hr))
                hr = pConnectionParameters->GetParameterValue(ENV_SERVERPROTOCOL, &oServerProtocol);
        }
        // Also read when there is no parameters object under a success code, since the name comes
        // from another service and the app address below needs nothing else.
        if (SUCCEEDED(hr))
            hr = VEMNXDNavConnectionServices::GetCurrentServerName(oServerName);
        if (SUCCEEDED(hr) && pConnectionParameters.Get() != nullptr)
        {
            hr = pConnectionParameters->GetParameterValue(ENV_SERVERPORT, &oServerPort);
            if (SUCCEEDED(hr))
                hr = pConnectionParameters->GetParameterValue(ENV_URI, &oServerURI);
        }
    }
    pConnectionParameters.End();

    // The app address is the server name after its first "-", with "space" turned into "apps".
    if (SUCCEEDED(hr))
    {
        // For "abc-euw1-space" the dash is at 3 and the length is 14, so 10 characters are taken
        // from position 4: "euw1-space", which becomes "euw1-apps". Later dashes stay in the
        // address. A name without a dash gives E_FAIL and leaves oServerAppAddress untouched.
        const int dash = oServerName.SearchSubString("-", 0, VEMUnicodeString::VEMSearchFirst);
        if (dash < 0)
        {
            hr = E_FAIL;
        }
        else
        {
            oServerAppAddress =
                oServerName.SubString(dash + 1, oServerName.GetLengthInChar() - dash - 1);
            // By now the address already holds the part after the dash, so on this E_FAIL the
            // caller finds a text there that is not a finished address.
            if (oServerAppAddress.ReplaceSubString("space", "apps") < 0)
                hr = E_FAIL;
        }
    }

    ZALDbgDump(VEMUnicodeString("   oServerProtocol   : ") + oServerProtocol);
    ZALDbgDump(VEMUnicodeString("   oServerName       : ") + oServerName);
    ZALDbgDump(VEMUnicodeString("   oServerPort       : ") + oServerPort);
    ZALDbgDump(VEMUnicodeString("   oServerURI        : ") + oServerURI);
    ZALDbgDump(VEMUnicodeString("   oTenant           : ") + oTenant);
    ZALDbgDump(VEMUnicodeString("   oServerAppAddress : ") + oServerAppAddress);

    ZALDbgOutWithHRESULT(serviceName, hr);
    return hr;
}
catch (...)
{
    return ZALDTNCaughtResult(
        "ZALDTNRichClientSessionServices::GetCloudEnvironmentConnectionParameters");
}

// Connection parameter queries: the current server connection, read through PLM connection
// access.
#include "ZALDTNRichClientSessionServices.h"

#include "VEMPLMConnection.h"
#include "VEMString.h"
#include "ZALDTNDebugTool.h"
#include "ZALDTNRichClientGuard.h"

namespace
{

template <typename T> void ReleaseAndClear(T*& ioObject)
{
    if (ioObject != nullptr)
        ioObject->Release();
    ioObject = nullptr;
}

// The parameters object of the current connection, in five steps gated by the running result.
void ReachConnectionParameters(HRESULT& ioResult, VEMPLMConnectionParameters*& oParameters)
{
    VEMIPLMCompConnectionService* pConnectionService = nullptr;
    VEMIPLMCompConnectionInstance* pCompConnectionInstance = nullptr;

    ioResult = VEMPLMComponentServices::GetConnectionService(&pConnectionService);

    if (SUCCEEDED(ioResult) && pConnectionService != nullptr)
    {
        VEMPLMRepositoryName repositoryName("PLM1");
        VEMString selection;
        ioResult = pConnectionService->GetConnectionInstance(repositoryName, selection,
                                                             &pCompConnectionInstance);
    }
    ReleaseAndClear(pConnectionService);

    if (SUCCEEDED(ioResult) && pCompConnectionInstance != nullptr)
        ioResult = pCompConnectionInstance->GetParameters(&oParameters);
    ReleaseAndClear(pCompConnectionInstance);
}

} // namespace

HRESULT ZALDTNRichClientSessionServices::GetConnectionParameters(VEMUnicodeString& oServerProtocol,
                                                                 VEMUnicodeString& oServerName,
                                                                 VEMUnicodeString& oServerPort,
                                                                 VEMUnicodeString& oServerURI)
try
{
    const VEMUnicodeString serviceName("ZALDTNRichClientSessionServices::GetConnectionParameters");
    ZALDbgIn(serviceName);

    HRESULT hr = S_OK;
    VEMPLMConnectionParameters* pConnectionParameters = nullptr;
    ReachConnectionParameters(hr, pConnectionParameters);

    if (SUCCEEDED(hr) && pConnectionParameters != nullptr)
        hr = pConnectionParameters->GetParameterValue("Environment.ServerProtocol",
                                                      &oServerProtocol);
    ZALDbgDump(VEMUnicodeString("Server Protocol : ") + oServerProtocol);

    // The server name is wanted also when the connection could not be read.
    VEMNXDNavConnectionServices::GetCurrentServerName(oServerName);
    ZALDbgDump(VEMUnicodeString("Server Name : ") + oServerName);

    if (SUCCEEDED(hr) && pConnectionParameters != nullptr)
        hr = pConnectionParameters->GetParameterValue("Environment.ServerPort", &oServerPort);
    ZALDbgDump(VEMUnicodeString("Server Port : ") + oServerPort);

    if (SUCCEEDED(hr) && pConnectionParameters != nullptr)
        hr = pConnectionParameters->GetParameterValue("Environment.URI", &oServerURI);
    ZALDbgDump(VEMUnicodeString("Server URI : ") + oServerURI);

    ReleaseAndClear(pConnectionParameters);

    ZALDbgOutWithHRESULT(serviceName, hr);
    return hr;
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientSessionServices::GetConnectionParameters");
}

HRESULT ZALDTNRichClientSessionServices::IsServerInCloud(unsigned char& oIsInCloud)
try
{
    const VEMUnicodeString serviceName("ZALDTNRichClientSessionServices::IsServerInCloud");
    ZALDbgIn(serviceName);
    oIsInCloud = 1;

    VEMIPLMCompConnectionService* pConnectionService = nullptr;
    VEMIPLMCompConnectionInstance* pCompConnectionInstance = nullptr;
    VEMPLMConnectionParameters* pConnectionParameters = nullptr;

    HRESULT hr = VEMPLMComponentServices::GetConnectionService(&pConnectionService);
    if (pConnectionService == nullptr)
    {
        ZALDbgDumpWarning(">>> pConnectionService is NULL");
    }
    else
    {
        VEMPLMRepositoryName repositoryName("PLM1");
        VEMString selection;
        hr = pConnectionService->GetConnectionInstance(repositoryName, selection,
                                                       &pCompConnectionInstance);
        if (pCompConnectionInstance == nullptr)
        {
            ZALDbgDumpWarning(">>> pCompConnectionInstance is NULL");
        }
        else
        {
            hr = pCompConnectionInstance->GetParameters(&pConnectionParameters);
            if (pConnectionParameters == nullptr)
            {
                ZALDbgDumpWarning(">>> pConnectionParameters is NULL");
            }
            else
            {
                VEMUnicodeString tenant;
                hr = pConnectionParameters->GetParameterValue(PLMONLINEINSTANCE, &tenant);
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
                ReleaseAndClear(pConnectionParameters);
            }
        }
        ReleaseAndClear(pCompConnectionInstance);
    }
    ReleaseAndClear(pConnectionService);

    ZALDbgOutWithHRESULT(serviceName, hr);
    return S_OK;
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientSessionServices::IsServerInCloud");
}

HRESULT ZALDTNRichClientSessionServices::GetCloudEnvironmentConnectionParameters(
    VEMUnicodeString& oServerProtocol, VEMUnicodeString& oServerName, VEMUnicodeString& oServerPort,
    VEMUnicodeString& oServerURI, VEMUnicodeString& oTenant, VEMUnicodeString& oServerAppAddress)
try
{
    const VEMUnicodeString serviceName(
        "ZALDTNRichClientSessionServices::GetCloudEnvironmentConnectionParameters");
    ZALDbgIn(serviceName);

    HRESULT hr = S_OK;
    VEMPLMConnectionParameters* pConnectionParameters = nullptr;
    ReachConnectionParameters(hr, pConnectionParameters);

    if (SUCCEEDED(hr))
    {
        if (pConnectionParameters != nullptr)
        {
            hr = pConnectionParameters->GetParameterValue(PLMONLINEINSTANCE, &oTenant);
            if (SUCCEEDED(hr))
                hr = pConnectionParameters->GetParameterValue(ENV_SERVERPROTOCOL, &oServerProtocol);
        }
        if (SUCCEEDED(hr))
            hr = VEMNXDNavConnectionServices::GetCurrentServerName(oServerName);
        if (SUCCEEDED(hr) && pConnectionParameters != nullptr)
        {
            hr = pConnectionParameters->GetParameterValue(ENV_SERVERPORT, &oServerPort);
            if (SUCCEEDED(hr))
                hr = pConnectionParameters->GetParameterValue(ENV_URI, &oServerURI);
        }
    }
    ReleaseAndClear(pConnectionParameters);

    // The app address is the server name after its first "-", with "space" turned into "apps".
    if (SUCCEEDED(hr))
    {
        const int dash = oServerName.SearchSubString("-", 0, VEMUnicodeString::VEMSearchFirst);
        if (dash < 0)
        {
            hr = E_FAIL;
        }
        else
        {
            oServerAppAddress =
                oServerName.SubString(dash + 1, oServerName.GetLengthInChar() - dash - 1);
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

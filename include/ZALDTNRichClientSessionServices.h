// Connection parameter queries and control of the client session.
#pragma once

#include "VEMTypes.h"
#include "VEMUnicodeString.h"
#include "ZALDTNRichClientExport.h"

class ExportedByZALDTNRichClient ZALDTNRichClientSessionServices
{
public:
    // The current server's protocol, name, port and URI.
    static HRESULT GetConnectionParameters(VEMUnicodeString& oServerProtocol,
                                           VEMUnicodeString& oServerName,
                                           VEMUnicodeString& oServerPort,
                                           VEMUnicodeString& oServerURI);
    // Whether the server has an online instance (a tenant): 0 when it cannot be read, else 1.
    static HRESULT IsServerInCloud(unsigned char& oIsInCloud);
    // The four connection values, the tenant and the server app address.
    static HRESULT GetCloudEnvironmentConnectionParameters(VEMUnicodeString& oServerProtocol,
                                                           VEMUnicodeString& oServerName,
                                                           VEMUnicodeString& oServerPort,
                                                           VEMUnicodeString& oServerURI,
                                                           VEMUnicodeString& oTenant,
                                                           VEMUnicodeString& oServerAppAddress);

    // Runs the exit command, then ends the client's own process.
    static HRESULT CloseATLANTIXSession();
    // Saves locally, starts the relaunch batch of the client's environment, closes the session.
    static HRESULT RelaunchSession();

private:
    ZALDTNRichClientSessionServices();
    virtual ~ZALDTNRichClientSessionServices();

    static HRESULT LaunchExit();
    static HRESULT LaunchLocalSave();
};

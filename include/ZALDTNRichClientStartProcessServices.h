// Start of the troubleshooting tool as the client's parallel process.
#pragma once

#include "VEMTypes.h"
#include "VEMUnicodeString.h"
#include "ZALDTNRichClientExport.h"

class ExportedByZALDTNRichClient ZALDTNRichClientStartProcessServices
{
public:
    // Starts the tool for the client process of that executable name (empty: the caller).
    static HRESULT StartParallelProcess(VEMUnicodeString iProcessName);

private:
    ZALDTNRichClientStartProcessServices();
    virtual ~ZALDTNRichClientStartProcessServices();

    static HRESULT GetConnectionCookie(VEMUnicodeString& oCookie);
    static HRESULT GetPLMUserName(VEMUnicodeString& oUserName);
    static HRESULT GetSecurityContext(VEMUnicodeString& oSecurityContext);
};

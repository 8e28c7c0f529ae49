// The platform's web logon panel.
#pragma once

#include "VEMTypes.h"
#include "VEMUnicodeString.h"

class ExportedByZALDTNPlatform WebLogonPanel
{
public:
    explicit WebLogonPanel(bool iSilent);
    ~WebLogonPanel();
    WebLogonPanel(const WebLogonPanel&) = delete;
    WebLogonPanel& operator=(const WebLogonPanel&) = delete;

    // On success ioTicket holds a transient ticket for the service URL. Negative on failure.
    HRESULT GetTransientCASTGC(const VEMUnicodeString& iServiceUrl, VEMUnicodeString& ioTicket,
                               const VEMUnicodeString& iOptions);

private:
    [[maybe_unused]] bool _silent; // the stand-in shows no panel either way
};

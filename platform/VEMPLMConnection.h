// PLM connection access: the client's current PLM server connection.
#pragma once

#include "VEMBaseUnknown.h"
#include "VEMString.h"
#include "VEMUnicodeString.h"

// Parameter keys of a connection.
ExportedByZALDTNPlatform extern const VEMUnicodeString ENV_SERVERPROTOCOL;
// Like the other keys, this is an object built in the platform's library, not a compile-time
// constant, so a static initializer elsewhere may run before it has its value.
ExportedByZALDTNPlatform extern const VEMUnicodeString ENV_SERVERPORT;
ExportedByZALDTNPlatform extern const VEMUnicodeString ENV_URI;
ExportedByZALDTNPlatform extern const VEMUnicodeString PLMONLINEINSTANCE;

class ExportedByZALDTNPlatform VEMPLMRepositoryName
{
public:
    VEMPLMRepositoryName() = default;
    VEMPLMRepositoryName(const char* iName);
    VEMPLMRepositoryName(const VEMPLMRepositoryName&) = default;
    VEMPLMRepositoryName& operator=(const VEMPLMRepositoryName&) = default;
    // The pointer leads into this object's own string: copy the text if it must outlive the object
    // or an assignment to it.
    const char* ConvertToChar() const { return _name.c_str(); }

private:
    std::string _name;
};

class ExportedByZALDTNPlatform VEMPLMConnectionParameters : public VEMBaseUnknown
{
public:
    HRESULT GetParameterValue(const VEMUnicodeString& iKey, VEMUnicodeString* oValue) const;

protected:
    VEMPLMConnectionParameters();
    ~VEMPLMConnectionParameters() override;

private:
    // Derived classes supply the lookup here; being private, it can be overridden but not called
    // from outside, so callers go through GetParameterValue.
    virtual HRESULT ReadParameter(const VEMUnicodeString& iKey, VEMUnicodeString& oValue) const = 0;
};

class ExportedByZALDTNPlatform VEMIPLMCompConnectionInstance : public VEMBaseUnknown
{
public:
    virtual HRESULT GetConnectionType(VEMPLMRepositoryName& oType) = 0;
    virtual HRESULT GetParameters(VEMPLMConnectionParameters** oParameters) = 0;

protected:
    // With constructor and destructor protected, callers can neither create an instance nor delete
    // one through this interface.
    VEMIPLMCompConnectionInstance();
    ~VEMIPLMCompConnectionInstance() override;
};

class ExportedByZALDTNPlatform VEMIPLMCompConnectionService : public VEMBaseUnknown
{
public:
    // The repository and selection arrive by value and both types convert from byte text, so a
    // call may pass plain literals.
    virtual HRESULT GetConnectionInstance(VEMPLMRepositoryName iRepository, VEMString iSelection,
                                          VEMIPLMCompConnectionInstance** oInstance) = 0;

protected:
    VEMIPLMCompConnectionService();
    ~VEMIPLMCompConnectionService() override;
};

class ExportedByZALDTNPlatform VEMPLMComponentServices
{
public:
    // Start of the chain to a connection value: the service gives an instance, its GetParameters
    // gives the parameters, and GetParameterValue reads one key such as ENV_URI. Test each HRESULT
    // before using the pointer it delivers.
    static HRESULT GetConnectionService(VEMIPLMCompConnectionService** oService);

private:
    VEMPLMComponentServices();
    virtual ~VEMPLMComponentServices();
};

class ExportedByZALDTNPlatform VEMNXDNavConnectionServices
{
public:
    // The PLM user name; empty when none.
    static HRESULT GetCurrentUserId(VEMUnicodeString& oUser);
    // The security context; empty when none.
    static HRESULT GetCurrentSecurityContext(VEMUnicodeString& oContext);
    // The server's host name.
    static HRESULT GetCurrentServerName(VEMUnicodeString& oServerName);

private:
    VEMNXDNavConnectionServices();
    virtual ~VEMNXDNavConnectionServices();
};

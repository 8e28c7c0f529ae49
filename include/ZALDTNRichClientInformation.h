// Collection of facts about the client machine into the output tree.
#pragma once

#include "VEMTypes.h"
#include "VEMUnicodeString.h"
#include "ZALDTNRichClientExport.h"

// Collects facts about the client machine into files under one temp folder. The public static call
// looks that folder up and passes it to the private collectors in turn; the remaining private
// methods find setting folders or tidy copied names for them. No object is needed, since the work
// is static.
class ExportedByZALDTNRichClient ZALDTNRichClientInformation
{
public:
    static HRESULT GetClientEnvironmentInformation();

private:
    ZALDTNRichClientInformation();
    virtual ~ZALDTNRichClientInformation();

    static HRESULT GetUserInformation(VEMUnicodeString& iTempFolder);
    static HRESULT GetClientBrenholtSoftwareConfiguration(VEMUnicodeString& iTempFolder);
    static HRESULT GetVEMARLevel(VEMUnicodeString& iTempFolder);
    static HRESULT RenameInvalidFolders(VEMUnicodeString& iFolder);
    static HRESULT GetSettingFiles(VEMUnicodeString& iTempFolder);
    static HRESULT GetUserSettingFolderPath(VEMUnicodeString& oPath);
    static HRESULT GetReferenceSettingFolderPath(VEMUnicodeString& oPath);
    static HRESULT GetEnvironmentFile(VEMUnicodeString& iTempFolder);
    static HRESULT GetEnvironmentVariables(VEMUnicodeString& iTempFolder);
};

// Support services: configuration values of the troubleshooting feature.
#pragma once

#include "VEMTypes.h"
#include "VEMUnicodeString.h"

class ExportedByZALDTNPlatform ZALDTNCommonConfigurationServices
{
public:
    // The free disk space below which the recording stops, in MB; failure when not defined.
    static HRESULT GetLimitSpaceOnDiskBeforeStopValue(int& oLimit);
    static HRESULT GetDumpModelMode(VEMBoolean& oDump);
    static HRESULT GetDumpModelWithAttributesMode(VEMBoolean& oWithAttributes);
    static HRESULT GetVEMARInstallationFolderPath(VEMUnicodeString& oPath);
    static HRESULT GetEnvironmentFileName(VEMUnicodeString& oName);
    // Empty when there is none.
    static HRESULT GetCustomCapturonConfigurationFilePath(VEMUnicodeString& oPath);

private:
    ZALDTNCommonConfigurationServices();
    virtual ~ZALDTNCommonConfigurationServices();
};

// Support services: the option flags of what the troubleshooting feature collects.
#pragma once

#include "VEMTypes.h"

class ExportedByZALDTNPlatform ZALDTNCommonOptionServices
{
public:
    static VEMBoolean ClientExecutionTraces();
    static VEMBoolean ConnectionParameters();
    static VEMBoolean ClientSoftware();
    static VEMBoolean ClientSettings();

private:
    ZALDTNCommonOptionServices();
    virtual ~ZALDTNCommonOptionServices();
};

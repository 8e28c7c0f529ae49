// The software level record of the installed client.
#pragma once

#include "VEMTypes.h"

struct VEMARLevelInfo
{
    int version = 0;
    int release = 0;
    int servicePack = 0;
    const char* buildDate = nullptr; // owned by the platform
    // The rest of the record belongs to the platform.
    int reserved[8] = {};
};

// Fills the record. 0 on success, any other value on failure.
ExportedByZALDTNPlatform int VEMGetVEMARLevelInfo(VEMARLevelInfo* oInfo);

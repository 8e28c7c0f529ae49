// The platform's model dump service.
#pragma once

#include "VEMTypes.h"
#include "VEMUnicodeString.h"

// Dump mode bits.
constexpr unsigned int VEMDumpPlain = 1;
constexpr unsigned int VEMDumpAttributes = 16;

class ExportedByZALDTNPlatform VEMPLMIsUnderODT
{
public:
    // Writes the description of the current session model under the name into the folder,
    // creating the folder when missing.
    static HRESULT DumpRegisters(const char* iName, unsigned int iMode, VEMUnicodeString iFolder);

private:
    VEMPLMIsUnderODT();
    virtual ~VEMPLMIsUnderODT();
};

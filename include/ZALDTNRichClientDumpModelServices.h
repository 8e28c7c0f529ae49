// Dump of the current session model into the output tree.
#pragma once

#include "VEMTypes.h"
#include "VEMUnicodeString.h"
#include "ZALDTNRichClientExport.h"

class ExportedByZALDTNRichClient ZALDTNRichClientDumpModelServices
{
public:
    static HRESULT DumpCurrentSessionModel(VEMUnicodeString& iDumpName);

private:
    ZALDTNRichClientDumpModelServices();
    virtual ~ZALDTNRichClientDumpModelServices();
};

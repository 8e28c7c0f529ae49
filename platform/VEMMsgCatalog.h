// The platform's message catalog.
#pragma once

#include "VEMString.h"
#include "VEMUnicodeString.h"

class ExportedByZALDTNPlatform VEMMsgCatalog
{
public:
    // The catalog's text for the key, with the parameters inserted; the default text when the
    // catalog or the key is missing.
    static VEMUnicodeString BuildMessage(const VEMString& iCatalog, const VEMString& iKey,
                                         const VEMUnicodeString* iParameters, int iParameterCount,
                                         const VEMUnicodeString& iDefault,
                                         const VEMString* iLanguage);

private:
    VEMMsgCatalog();
    virtual ~VEMMsgCatalog();
};

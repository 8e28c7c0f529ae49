// Support services: copies. Byte-text paths, source first.
#pragma once

#include "VEMTypes.h"

class ExportedByZALDTNPlatform ZALDTNCommonFileMgtServices
{
public:
    // Copies the folder's content, recursively, into the target folder, creating it when
    // missing and merging with what it already holds.
    static HRESULT CopyDirectory(const char* iSource, const char* iTarget);
    // Copies one file to the full target path.
    static HRESULT CopyFileW(const char* iSource, const char* iTarget);

private:
    ZALDTNCommonFileMgtServices();
    virtual ~ZALDTNCommonFileMgtServices();
};

// What the stand-in's cookie store was asked, for the tests and the demo host.
#pragma once

#include "DTNExport.h"

#include <optional>
#include <string>
#include <vector>

namespace dtn::standin
{

struct CookieRead
{
    std::string url;
    std::optional<std::string> name; // absent: no name was given
    unsigned int mode = 0;
};

// The reads of the cookie store since the last ClearCookieReads() (or ClearRecords()), in order;
// the first 4,096 only, so that the record stays bounded however long the process runs.
ExportedByZALDTNPlatform std::vector<CookieRead> CookieReads();
ExportedByZALDTNPlatform void ClearCookieReads();

// Called by the cookie store for each read.
ExportedByZALDTNPlatform void RecordCookieRead(const char* iUrl, const char* iName,
                                               unsigned int iMode);

} // namespace dtn::standin

// The platform's cookie store.
#pragma once

#include "VEMTypes.h"

// Cookie store modes.
constexpr unsigned int VEMCookieByName = 1; // the named cookie of the URL
constexpr unsigned int VEMCookieJar = 3;    // the whole jar that the URL answers, as JSON

// Reads a cookie of the URL. On success *oText points to a null-terminated UTF-8 text that the
// store keeps owning: callers never free it. Negative on failure.
ExportedByZALDTNPlatform int VEMSysGetCookie(const char* iUrl, const char* iName, char** oText,
                                             unsigned int iMode);

// Environment variables of the host platform.
#pragma once

#include "VEMTypes.h"

// The variable's value, or null when it is not defined. The text stays valid until the
// variable is next changed.
ExportedByZALDTNPlatform const char* VEMGetEnv(const char* iName);

// Control of the stand-in platform, for the demo host and the tests: the active host profile,
// forced results, and what the simulated components recorded.
#pragma once

#include "VEMTypes.h"
// The base library's part of the control, by its place beside this header (installed so too).
#include "base/BaseControl.h"
#include "base/ForcedCall.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dtn
{
struct HostProfile; // HostProfile.h
}

namespace dtn::standin
{

// The active host profile. Set it before calling the library; not changed while it runs.
ExportedByZALDTNPlatform const HostProfile& Profile();
ExportedByZALDTNPlatform void SetProfile(const HostProfile& iProfile);

// Forces the result of the operation, as the profile's [results] table does: "Name" for every
// call, "Name#N" for its Nth call alone (from 1, counted since the profile was set). The name is
// a forcible operation's (ForcibleOperations(), the result an HRESULT) or a system call's of
// the OS layer (dtn::os::SystemCallNames(), the result the system's error code, 0 for none):
// one spelling for a fault at either level.
ExportedByZALDTNPlatform void ForceResult(const std::string& iOperation, HRESULT iResult);

// How many times the counter of that name was taken since the profile was set, before this one
// (0 the first time).
ExportedByZALDTNPlatform std::size_t TakeCount(const std::string& iCounter);

// A path of the profile, resolved against the profile's folder when relative.
ExportedByZALDTNPlatform std::string ProfilePath(const std::string& iPath);

} // namespace dtn::standin

// Control of the stand-in platform, for the demo host and the tests: the active host profile,
// forced results, and what the simulated components recorded.
#pragma once

#include "HostProfile.h"
#include "VEMTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace dtn::standin
{

// The active host profile. Set it before calling the library; not changed while it runs.
const HostProfile& Profile();
void SetProfile(const HostProfile& iProfile);

// The result forced for the operation, by the profile's [results] table or ForceResult.
std::optional<HRESULT> ForcedResult(const std::string& iOperation);
void ForceResult(const std::string& iOperation, HRESULT iResult);
// The forced result of the operation when it is a failure; a forced success code is not one.
std::optional<HRESULT> ForcedFailure(const std::string& iOperation);
// For an operation that returns a status rather than an HRESULT (0 when it worked): the forced
// value when it is not 0, which the operation then returns (or its own failure status).
std::optional<int> ForcedStatus(const std::string& iOperation);

// How many times the counter of that name was taken since the profile was set, before this one
// (0 the first time).
std::size_t TakeCount(const std::string& iCounter);

// The number of platform components (VEMBaseUnknown objects) alive now.
long LiveComponents();

// A path of the profile, resolved against the profile's folder when relative.
std::string ProfilePath(const std::string& iPath);

} // namespace dtn::standin

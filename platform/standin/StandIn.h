// Control of the stand-in platform, for the demo host and the tests: the active host profile,
// forced results, and what the simulated components recorded.
#pragma once

#include "HostProfile.h"
#include "VEMTypes.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dtn::standin
{

// The active host profile. Set it before calling the library; not changed while it runs.
ExportedByZALDTNPlatform const HostProfile& Profile();
ExportedByZALDTNPlatform void SetProfile(const HostProfile& iProfile);

// Forces the result of the operation, as the profile's [results] table does: "Name" for every
// call, "Name#N" for its Nth call alone (from 1, counted since the profile was set).
ExportedByZALDTNPlatform void ForceResult(const std::string& iOperation, HRESULT iResult);

// One call of a forcible operation. Made once at the top of the operation with its name, it
// counts the call and takes what is forced for it: the result forced for this call's number,
// else the one forced for every call. The operation then asks it in the form it returns.
class ExportedByZALDTNPlatform ForcedCall
{
public:
    explicit ForcedCall(const char* iOperation);

    // The forced result, a failure or a success code.
    std::optional<HRESULT> Result() const { return _forced; }
    // The forced result when it is a failure (a forced success code is none).
    std::optional<HRESULT> Failure() const;
    // The result of a call that did its work with iResult: a forced success code (S_FALSE or
    // another positive code) replaces a success, so that callers meet "success, but not S_OK";
    // a failure stays.
    HRESULT Success(HRESULT iResult = S_OK) const;
    // For an operation that returns a status rather than an HRESULT (0 when it worked): the
    // forced value when it is not 0, which the operation then returns (or its own failure
    // status).
    std::optional<int> Status() const;

private:
    std::optional<HRESULT> _forced;
};

// How many times the operation was called since the profile was set.
ExportedByZALDTNPlatform std::size_t CallCount(const std::string& iOperation);
// Called with the operation's name and the call's number at each call of a forcible operation,
// before it does anything (for the tests: a process that ends by a kill still told them); an
// empty function removes it.
ExportedByZALDTNPlatform void
SetCallObserver(std::function<void(const std::string& iOperation, std::size_t iNumber)> iObserver);

// How many times the counter of that name was taken since the profile was set, before this one
// (0 the first time).
ExportedByZALDTNPlatform std::size_t TakeCount(const std::string& iCounter);

// The number of platform components (VEMBaseUnknown objects) alive now.
ExportedByZALDTNPlatform long LiveComponents();

// A path of the profile, resolved against the profile's folder when relative.
ExportedByZALDTNPlatform std::string ProfilePath(const std::string& iPath);

} // namespace dtn::standin

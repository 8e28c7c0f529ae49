// Forced results of the stand-in's forcible operations, for the host components and the host's
// base library alike: each operation makes one ForcedCall at its top. The results to force come
// from the stand-in's control (the profile's [results] table, ForceResult), which hands them down
// here; this layer sees nothing of the control or the profile.
#pragma once

#include "DTNExport.h"
#include "VEMTypes.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace dtn::standin
{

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

// For the stand-in's control. The results forced from now on ("Name" for every call, "Name#N"
// for the Nth alone), every count starting again from 0.
void SetForcedResults(const std::map<std::string, HRESULT>& iResults);
// One more forced result, the counts kept.
void AddForcedResult(const std::string& iOperation, HRESULT iResult);
// Called at the start of each forcible call, before it takes its result (the control loads a
// profile named in the environment then); null for none.
void SetBeforeForcedCall(void (*iHook)());

} // namespace dtn::standin

// The library's one guard at its boundary: nothing is thrown out of a service. Each service body
// is a function-try-block whose handler calls one of these; they map what the standard library
// threw (std::bad_alloc: E_OUTOFMEMORY; anything else: E_UNEXPECTED) and write the service's
// exit trace. Internal to the library: its functions have internal linkage and are not exported.
#pragma once

#include "VEMTypes.h"
#include "ZALDTNDebugTool.h"

#include <new>

// The result of the exception being handled.
static inline HRESULT ZALDTNCaughtCode() noexcept
{
    try
    {
        throw;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        return E_UNEXPECTED;
    }
}

// For a service with a result: its exit trace with the mapped result, which it then returns.
static inline HRESULT ZALDTNCaughtResult(const char* iServiceName) noexcept
{
    const HRESULT result = ZALDTNCaughtCode();
    // Tracing may need memory as well: without it the result still goes back.
    try
    {
        ZALDbgOutWithHRESULT(iServiceName, result);
    }
    catch (...)
    {
    }
    return result;
}

// For a step without a result: its exit trace.
static inline void ZALDTNCaughtStep(const char* iStepName) noexcept
{
    try
    {
        ZALDbgOut(iStepName);
    }
    catch (...)
    {
    }
}

// For the dispatch, which has no entry or exit trace: one error line.
static inline void ZALDTNCaughtInDispatch(const char* iServiceName) noexcept
{
    const HRESULT result = ZALDTNCaughtCode();
    try
    {
        ZALDbgDumpError(VEMUnicodeString(iServiceName) +
                        (result == E_OUTOFMEMORY ? " --> Out of memory: the message is dropped"
                                                 : " --> The message could not be handled"));
    }
    catch (...)
    {
    }
}

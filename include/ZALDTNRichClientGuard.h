// The library's one guard at its boundary: nothing is thrown out of a service. Each service body
// is a function-try-block whose handler calls one of these; they map what the standard library
// threw (std::bad_alloc: E_OUTOFMEMORY; anything else: E_UNEXPECTED) and write the service's
// exit trace. The holders below give back the platform objects a service took, whichever way
// it leaves. Internal to the library: its functions have internal linkage and are not exported.
#pragma once

#include "VEMPath.h"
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

// For the dispatch, which has no entry or exit trace: one error line, saying what was lost.
static inline void ZALDTNCaughtInDispatch(const char* iServiceName,
                                          const char* iLost = "the message is dropped") noexcept
{
    const HRESULT result = ZALDTNCaughtCode();
    try
    {
        ZALDbgDumpError(
            VEMUnicodeString(iServiceName) +
            (result == E_OUTOFMEMORY ? " --> Out of memory: " : " --> Unexpected failure: ") +
            iLost);
    }
    catch (...)
    {
    }
}

// A platform object held for a scope: handed back to its owner once, on every path (a thrown
// std::bad_alloc included), and the pointer set to null. The steps hand it back at the point
// they name with End(); the holder's end only catches the paths that did not get there. Out()
// is the out-parameter a platform call fills; the pointer is null until then.
template <typename T, typename Ending> class ZALDTNHeld
{
public:
    ZALDTNHeld() noexcept = default;
    explicit ZALDTNHeld(T* iObject) noexcept : _object(iObject) {}
    ZALDTNHeld(const ZALDTNHeld&) = delete;
    ZALDTNHeld& operator=(const ZALDTNHeld&) = delete;
    ~ZALDTNHeld() { End(); }

    T* Get() const noexcept { return _object; }
    T* operator->() const noexcept { return _object; }
    T** Out() noexcept { return &_object; }

    // Hands the object back now, if there is one; the holder is empty afterwards.
    void End() noexcept
    {
        T* const object = _object;
        _object = nullptr;
        if (object != nullptr)
            Ending::End(object);
    }

private:
    T* _object = nullptr;
};

// A component goes back by Release.
struct ZALDTNEndByRelease
{
    template <typename T> static void End(T* iObject) noexcept
    {
        try
        {
            iObject->Release();
        }
        catch (...)
        {
        }
    }
};

// A pop-up goes back to the dialog library, which destroys it later. When the library cannot
// take it (it threw), the pop-up is released here rather than left alive.
struct ZALDTNEndByDelayedDestruction
{
    template <typename T> static void End(T* iObject) noexcept
    {
        try
        {
            iObject->RequestDelayedDestruction();
        }
        catch (...)
        {
            ZALDTNEndByRelease::End(iObject);
        }
    }
};

template <typename T> using ZALDTNComponent = ZALDTNHeld<T, ZALDTNEndByRelease>;
template <typename T> using ZALDTNPopUp = ZALDTNHeld<T, ZALDTNEndByDelayedDestruction>;

// A directory listing open for a scope: the steps close it where they name it, and read the
// close's status there; a path that left before (a thrown std::bad_alloc) closes it on the way.
class ZALDTNOpenListing
{
public:
    ZALDTNOpenListing() noexcept = default;
    ZALDTNOpenListing(const ZALDTNOpenListing&) = delete;
    ZALDTNOpenListing& operator=(const ZALDTNOpenListing&) = delete;
    ~ZALDTNOpenListing()
    {
        if (!_open)
            return;
        try
        {
            VEMCloseDirectory(&_directory);
        }
        catch (...)
        {
        }
    }

    // VEMOpenDirectory's status: -1 when the folder cannot be listed.
    VEMLibStatus Open(const VEMUnicodeString& iFolder)
    {
        const VEMLibStatus status = VEMOpenDirectory(iFolder, &_directory);
        _open = status != -1;
        return status;
    }
    _VEMDirectory* Get() noexcept { return &_directory; }
    // VEMCloseDirectory's status.
    VEMLibStatus Close()
    {
        _open = false;
        return VEMCloseDirectory(&_directory);
    }

private:
    _VEMDirectory _directory;
    bool _open = false;
};

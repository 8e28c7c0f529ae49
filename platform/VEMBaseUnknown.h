// The base of the platform's reference-counted components.
#pragma once

#include "VEMTypes.h"

#include <atomic>
#include <cstddef>

class ExportedByZALDTNPlatform VEMBaseUnknown
{
public:
    VEMBaseUnknown(const VEMBaseUnknown&) = delete;
    VEMBaseUnknown& operator=(const VEMBaseUnknown&) = delete;

    VEMULONG32 AddRef();
    // Drops one reference; the object is freed with the last one.
    VEMULONG32 Release();

    // Components are allocated through the platform; a failed allocation yields null.
    static void* operator new(std::size_t iSize) noexcept;
    static void operator delete(void* iObject) noexcept;

protected:
    VEMBaseUnknown();
    virtual ~VEMBaseUnknown();

private:
    std::atomic<VEMULONG32> _references;
};

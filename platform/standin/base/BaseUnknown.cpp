// Reference counting of the platform's components.
#include "BaseControl.h"
#include "VEMBaseUnknown.h"

#include <atomic>
#include <new>

namespace
{
// Counts references per object and live objects across the process: construction raises the live
// count, and the Release that drops the last reference destroys the object, which lowers it.
std::atomic<long> gLiveComponents{0};
}

VEMBaseUnknown::VEMBaseUnknown() : _references(1)
{
    ++gLiveComponents;
}

VEMBaseUnknown::~VEMBaseUnknown()
{
    --gLiveComponents;
}

VEMULONG32 VEMBaseUnknown::AddRef()
{
    return ++_references;
}

VEMULONG32 VEMBaseUnknown::Release()
{
    // Kept in a local because the member is gone once the object is deleted.
    const VEMULONG32 left = --_references;
    if (left == 0)
        delete this;
    return left;
}

void* VEMBaseUnknown::operator new(std::size_t iSize) noexcept
{
    // Null on exhausted memory: the new expression then skips the constructor, so the live count
    // stays right.
    return ::operator new(iSize, std::nothrow);
}

void VEMBaseUnknown::operator delete(void* iObject) noexcept
{
    ::operator delete(iObject);
}

long dtn::standin::LiveComponents()
{
    return gLiveComponents.load();
}

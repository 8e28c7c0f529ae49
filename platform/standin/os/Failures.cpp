// The last failure of the OS layer, shared by both OS twins: no OS calls here.
#include "OSFiles.h"

namespace dtn::os
{
namespace
{

thread_local std::string tLastFailure;

} // namespace

void SetLastFailure(const std::string& text)
{
    tLastFailure = text;
}

std::string LastFailure()
{
    return tLastFailure;
}

void ClearLastFailure()
{
    tLastFailure.clear();
}

} // namespace dtn::os

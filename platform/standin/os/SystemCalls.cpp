// The lookup of the system-call table by name, shared by both OS twins: no OS calls here; each
// twin defines its own table (SystemCallTable.h).
#include "OSSystemCalls.h"
#include "SystemCallTable.h"

namespace dtn::os
{

using calls::gTable;
using calls::gTableSize;
using calls::SystemCall;

std::vector<std::string> SystemCallNames()
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < gTableSize; ++i)
        names.push_back(gTable[i].name);
    return names;
}

bool OverrideSystemCall(const std::string& name, void* replacement)
{
    for (std::size_t i = 0; i < gTableSize; ++i)
    {
        SystemCall& call = gTable[i];
        if (name == call.name)
        {
            call.current = replacement != nullptr ? replacement : call.original;
            return true;
        }
    }
    return false;
}

void* OriginalSystemCall(const std::string& name)
{
    for (std::size_t i = 0; i < gTableSize; ++i)
        if (name == gTable[i].name)
            return gTable[i].original;
    return nullptr;
}

} // namespace dtn::os

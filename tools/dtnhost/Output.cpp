// The demo host's result lines, shared by its commands.
#include "Host.h"

#include <cstdio>

namespace dtnhost
{

void PrintResult(const char* service, HRESULT result)
{
    std::printf("%s -> 0x%08X\n", service, static_cast<unsigned>(result));
}

void PrintValue(const char* label, const VEMUnicodeString& value)
{
    std::printf("  %-18s %s\n", label, value.ConvertToChar());
}

int ExitCode(HRESULT result)
{
    return SUCCEEDED(result) ? 0 : 1;
}

} // namespace dtnhost

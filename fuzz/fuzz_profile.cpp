// The host profile loader on any text: it loads or refuses with one line naming the file, and
// the parser underneath never reaches its assertions or undefined behaviour.
#include "HostProfile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    dtn::HostProfile profile;
    std::string error;
    if (dtn::LoadHostProfileText(text, "fuzz.toml", "/nonexistent", profile, error))
        return 0;
    if (error.rfind("fuzz.toml:", 0) != 0 || error.find('\n') != std::string::npos)
        std::abort();
    return 0;
}

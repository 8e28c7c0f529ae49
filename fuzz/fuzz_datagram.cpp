// The mailslot datagram decoder: a datagram is a message exactly when it is whole UTF-16 units
// within the limit, and then its units are its bytes, low byte first.
#include "OSMailslots.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string message;
    std::string refusal;
    const bool decoded = dtn::os::DecodeMailslotDatagram(data, size, message, refusal);
    const bool expected = size % 2 == 0 && size <= 64 * 1024;
    if (decoded != expected || decoded != refusal.empty())
        std::abort();
    if (!decoded)
        return 0;
    if (message.size() != size / 2)
        std::abort();
    for (size_t i = 0; i < message.size(); ++i)
        if ((message[i] & 0xFF) != data[2 * i] || (message[i] >> 8) != data[2 * i + 1])
            std::abort();
    return 0;
}

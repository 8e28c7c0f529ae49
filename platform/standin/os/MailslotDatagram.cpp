// The mailslot message format, shared by both OS twins: no OS calls here.
// Little-endian UTF-16 units in one datagram of at most 64 KiB, as Windows mailslots carry them.
#include "OSMailslots.h"

namespace dtn::os
{
namespace
{

// The largest message: what a reader receives in one piece.
constexpr size_t kMaxMessageBytes = 64 * 1024;

} // namespace

bool DecodeMailslotDatagram(const unsigned char* iBytes, size_t iSize, std::u16string& oMessage,
                            std::string& oRefusal)
{
    oRefusal.clear();
    if (iSize > kMaxMessageBytes)
    {
        oRefusal = "a datagram of " + std::to_string(iSize) + " bytes is over the limit of " +
                   std::to_string(kMaxMessageBytes);
        return false;
    }
    // UTF-16 comes in whole units: an odd length is not a shorter message.
    if (iSize % 2 != 0)
    {
        oRefusal = "a datagram of " + std::to_string(iSize) + " bytes is not whole UTF-16 units";
        return false;
    }
    if (iSize > 0 && iBytes == nullptr)
    {
        oRefusal = "a datagram without its bytes";
        return false;
    }
    oMessage.resize(iSize / 2);
    for (size_t i = 0; i < oMessage.size(); ++i)
        oMessage[i] = static_cast<char16_t>(iBytes[2 * i] | (iBytes[2 * i + 1] << 8));
    return true;
}

std::vector<unsigned char> EncodeMailslotDatagram(const std::u16string& iMessage)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(iMessage.size() * 2);
    for (const char16_t unit : iMessage)
    {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return bytes;
}

} // namespace dtn::os

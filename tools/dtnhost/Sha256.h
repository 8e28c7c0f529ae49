// SHA-256 of the files the demo host hands on, so that a support engineer can tell a file of the
// archive from the one the machine held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dtnhost
{

class Sha256
{
public:
    Sha256();
    void Update(const void* iData, std::size_t iSize);
    // The digest in lower-case hex; the object starts over afterwards.
    std::string HexDigest();

private:
    void Block(const unsigned char* iBlock);

    std::uint32_t state_[8];
    unsigned char buffer_[64];
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0; // bytes hashed so far
};

// The digest of a file's content; false when it cannot be read to its end.
bool Sha256OfFile(const std::string& iPath, std::string& oHex);

} // namespace dtnhost

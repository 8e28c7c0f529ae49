// The hash facility's shared part: the hex form of a digest, and a file's digest read through the
// standard library.
#include "OSFailures.h"
#include "OSHash.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <new>

namespace dtn::os
{

std::string HexOfDigest(const unsigned char* digest, std::size_t size)
{
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i)
    {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

bool Sha256OfFile(const std::string& path, std::string& oHex)
{
    oHex.clear();
    std::error_code error;
    const std::filesystem::path file = std::filesystem::u8path(path);
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error)))
        return RecordFailure("cannot read", path, Condition::NotRegularFile);
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return RecordFailure("cannot read", path, Condition::NotFound);
    constexpr std::size_t kChunk = 128 * 1024;
    const std::unique_ptr<char[]> chunk(new (std::nothrow) char[kChunk]);
    if (!chunk)
        return RecordFailure("cannot read", path, Condition::NoMemory);
    Sha256 hash;
    bool hashed = true;
    while (in && hashed)
    {
        in.read(chunk.get(), kChunk);
        hashed = hash.Update(chunk.get(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        return RecordFailure("cannot read", path, Condition::DeviceError);
    const std::string hex = hash.HexDigest();
    if (!hashed || hex.empty())
        return false;
    oHex = hex;
    return true;
}

} // namespace dtn::os

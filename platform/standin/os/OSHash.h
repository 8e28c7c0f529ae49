// SHA-256 digests of the data the stand-in copies and writes, from the system's own library:
// POSIX: libcrypto's EVP digests (which use the CPU's SHA instructions where it has them);
// Windows: CNG (BCryptCreateHash with BCRYPT_SHA256_ALGORITHM). Error rule as in OSFailures.h:
// a call that fails returns false (or an empty digest) and leaves its one line in LastFailure().
#pragma once

#include "DTNExport.h"

#include <cstddef>
#include <string>

namespace dtn::os
{

// One digest, fed in pieces: every Update adds bytes, HexDigest ends it and starts over. Not
// shared between threads: each copy worker has its own.
class ExportedByZALDTNPlatform Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // False when the system's hash failed (it then stays failed until HexDigest).
    bool Update(const void* data, std::size_t size);
    // The 64 lower-case hex digits of the bytes given since the start; empty when the hash
    // failed on the way. The object starts over afterwards.
    std::string HexDigest();

private:
    bool Start();
    void Stop();

    void* _state = nullptr; // the system's hash object
    bool _failed = false;
};

// The digest of a regular file's content, read through its name (for files no copy wrote);
// false, leaving no digest, when it cannot be read to its end.
ExportedByZALDTNPlatform bool Sha256OfFile(const std::string& path, std::string& oHex);

// The 32 bytes of a digest as 64 lower-case hex digits.
std::string HexOfDigest(const unsigned char* digest, std::size_t size);

} // namespace dtn::os

// SHA-256 on Win32: CNG calls only, no POSIX code here; shared logic lives beside the header.
#include "OSFailures.h"
#include "OSHash.h"
#include "Win32.h"

#include <bcrypt.h>

namespace dtn::os
{

// The hash object is made at the first bytes: a copy that wants no digest pays nothing.
Sha256::Sha256() = default;

Sha256::~Sha256()
{
    Stop();
}

bool Sha256::Start()
{
    // The algorithm provider is opened once for the process and kept; each digest has a hash
    // object of its own (CNG lets several threads use one provider).
    static const BCRYPT_ALG_HANDLE provider = []
    {
        BCRYPT_ALG_HANDLE opened = nullptr;
        return BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0
                   ? opened
                   : nullptr;
    }();
    BCRYPT_HASH_HANDLE hash = nullptr;
    _failed = provider == nullptr ||
              sys::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) < 0;
    _state = _failed ? nullptr : hash;
    if (_failed)
        RecordFailure("cannot start", "a SHA-256 digest", Condition::Other, "CNG");
    return !_failed;
}

void Sha256::Stop()
{
    if (_state != nullptr)
        BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(_state));
    _state = nullptr;
}

bool Sha256::Update(const void* data, std::size_t size)
{
    if (_state == nullptr && !_failed)
        Start();
    if (_failed)
        return false;
    // BCryptHashData takes at most 4 GiB - 1 at a time.
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    while (size > 0)
    {
        const ULONG piece = static_cast<ULONG>(size > 0x40000000u ? 0x40000000u : size);
        if (sys::BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(_state), const_cast<PUCHAR>(bytes),
                                piece, 0) < 0)
        {
            _failed = true;
            RecordFailure("cannot compute", "a SHA-256 digest", Condition::Other, "CNG");
            return false;
        }
        bytes += piece;
        size -= piece;
    }
    return true;
}

std::string Sha256::HexDigest()
{
    unsigned char digest[32];
    if (_state == nullptr && !_failed)
        Start();
    const bool done = !_failed && sys::BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(_state),
                                                        digest, sizeof digest, 0) >= 0;
    Stop();
    _failed = false;
    return done ? HexOfDigest(digest, sizeof digest) : std::string();
}

} // namespace dtn::os

// SHA-256 on POSIX: libcrypto's EVP digest calls only; shared logic lives beside the header.
#include "OSFailures.h"
#include "OSHash.h"
#include "PosixCalls.h"

#include <openssl/evp.h>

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
    // The algorithm is fetched once for the process: a fetch per digest takes a lock that the
    // copy's workers would wait on.
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* const context = sys::EVP_MD_CTX_new();
    _state = context;
    _failed = algorithm == nullptr || context == nullptr ||
              sys::EVP_DigestInit_ex(context, algorithm, nullptr) != 1;
    if (_failed)
        RecordFailure("cannot start", "a SHA-256 digest", Condition::Other, "libcrypto");
    return !_failed;
}

void Sha256::Stop()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(_state));
    _state = nullptr;
}

bool Sha256::Update(const void* data, std::size_t size)
{
    if (_state == nullptr && !_failed)
        Start();
    if (_failed)
        return false;
    if (size > 0 && sys::EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(_state), data, size) != 1)
    {
        _failed = true;
        RecordFailure("cannot compute", "a SHA-256 digest", Condition::Other, "libcrypto");
    }
    return !_failed;
}

std::string Sha256::HexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (_state == nullptr && !_failed)
        Start();
    const bool done =
        !_failed && sys::EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(_state), digest, &size) == 1;
    Stop();
    _failed = false;
    return done ? HexOfDigest(digest, size) : std::string();
}

} // namespace dtn::os

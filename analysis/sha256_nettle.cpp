// SHA-256 on Linux: Nettle, which is linked for MD5 already and uses the processor's SHA
// instructions where there are some (about three times the speed of Mbed TLS's C code).
#include <nettle/sha2.h>

#include <new>

#include "analysis/sha256.h"

namespace {

sha256_ctx* Context(unsigned char* state)
{
    return std::launder(reinterpret_cast<sha256_ctx*>(state));
}

}  // namespace

Sha256::Sha256()
{
    static_assert(sizeof(sha256_ctx) <= sizeof(state_) && alignof(sha256_ctx) <= 16,
                  "Nettle's SHA-256 context does not fit in Sha256's storage");
    sha256_init(new (state_) sha256_ctx);
}

Sha256::~Sha256() = default;  // plain data: nothing to free

void Sha256::Update(const uint8_t* data, std::size_t length)
{
    if (length > 0) sha256_update(Context(state_), length, data);
}

Sha256Value Sha256::Final()
{
    Sha256Value digest;
    // Nettle starts the context anew after giving the digest.
    sha256_digest(Context(state_), digest.size(), digest.data());
    return digest;
}

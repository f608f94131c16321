// SHA-256 in the Windows builds: the vendored Mbed TLS (third_party/mbedtls-3.6.6), compiled into
// the exes, so that nothing depends on which providers the running Windows has.
#include <mbedtls/sha256.h>

#include <new>

#include "analysis/sha256.h"

namespace {

mbedtls_sha256_context* Context(unsigned char* state)
{
    return std::launder(reinterpret_cast<mbedtls_sha256_context*>(state));
}

}  // namespace

Sha256::Sha256()
{
    static_assert(sizeof(mbedtls_sha256_context) <= sizeof(state_) &&
                      alignof(mbedtls_sha256_context) <= 16,
                  "Mbed TLS's SHA-256 context does not fit in Sha256's storage");
    mbedtls_sha256_context* context = new (state_) mbedtls_sha256_context;
    mbedtls_sha256_init(context);
    // The library's own C code cannot fail; its return codes are for hardware back ends.
    mbedtls_sha256_starts(context, 0);
}

Sha256::~Sha256()
{
    mbedtls_sha256_free(Context(state_));
}

void Sha256::Update(const uint8_t* data, std::size_t length)
{
    if (length > 0) mbedtls_sha256_update(Context(state_), data, length);
}

Sha256Value Sha256::Final()
{
    Sha256Value digest;
    mbedtls_sha256_finish(Context(state_), digest.data());
    mbedtls_sha256_starts(Context(state_), 0);
    return digest;
}

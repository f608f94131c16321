// SHA-256: what does not depend on the library behind the Sha256 object (sha256_nettle.cpp on
// Linux, sha256_mbedtls.cpp on Windows).
#include "analysis/sha256.h"

Sha256Value Sha256Digest(const uint8_t* data, std::size_t length)
{
    Sha256 hash;
    hash.Update(data, length);
    return hash.Final();
}

std::string Sha256Hex(const Sha256Value& value)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(value.size() * 2);
    for (uint8_t byte : value) {
        text.push_back(Digits[byte >> 4]);
        text.push_back(Digits[byte & 0x0F]);
    }
    return text;
}

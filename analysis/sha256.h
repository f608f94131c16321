// SHA-256 (FIPS 180-4), from a maintained library: Nettle on Linux, the vendored Mbed TLS in the
// Windows builds. The digest is the same whichever computes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using Sha256Value = std::array<uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const uint8_t* data, std::size_t length);
    // The digest of everything given; the object starts anew after it.
    Sha256Value Final();

private:
    alignas(16) unsigned char state_[256];  // the library's context, which fits in this space
};

Sha256Value Sha256Digest(const uint8_t* data, std::size_t length);

// 64 lower-case hexadecimal digits.
std::string Sha256Hex(const Sha256Value& value);

// Digests of sectors: MD5 from the system's provider, SHA-1 of our own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

using Md5Value = std::array<uint8_t, 16>;

// The MD5 digest (RFC 1321) of `length` bytes, asked of the system's MD5 provider, which is looked
// up anew for every digest. Empty when the provider is missing.
std::optional<Md5Value> Md5Digest(const uint8_t* data, std::size_t length);

// Append the digest of exactly 512 bytes as upper-case hexadecimal digits (32 for MD5, 40 for
// SHA-1) to `text`, keeping what it held. When the MD5 provider is missing, Md5Hex appends
// "MD5 unavailable" instead of digits.
std::u16string& Md5Hex(const uint8_t* sector, std::u16string& text);
std::u16string& Sha1Hex(const uint8_t* sector, std::u16string& text);

// SHA-1 (FIPS 180) of any run of bytes.
std::array<uint8_t, 20> Sha1Digest(const uint8_t* data, std::size_t length);

// Little-endian loads and stores of the fields of on-disk and on-wire records, byte by byte, so
// that they read the same on any host and at any alignment. Each reads or writes exactly the bytes
// of its width at `at`; the caller checks that they lie within the record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace little_endian {

// The value of the first `length` bytes at `at` (0 to 8; 0 gives 0).
constexpr uint64_t Load(const uint8_t* at, std::size_t length)
{
    uint64_t value = 0;
    for (std::size_t i = length; i-- > 0;) value = value << 8 | at[i];
    return value;
}

constexpr uint16_t Load16(const uint8_t* at) { return static_cast<uint16_t>(Load(at, 2)); }
constexpr uint32_t Load32(const uint8_t* at) { return static_cast<uint32_t>(Load(at, 4)); }
constexpr uint64_t Load64(const uint8_t* at) { return Load(at, 8); }

// Writes the low `length` bytes of `value` at `at` (0 to 8).
constexpr void Store(uint8_t* at, uint64_t value, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

constexpr void Store16(uint8_t* at, uint16_t value) { Store(at, value, 2); }
constexpr void Store32(uint8_t* at, uint32_t value) { Store(at, value, 4); }
constexpr void Store64(uint8_t* at, uint64_t value) { Store(at, value, 8); }

}  // namespace little_endian

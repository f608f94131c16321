// Texts as UTF-16LE bytes: what the reports and the logs hold and what the system's records carry,
// two bytes a code unit, low byte first, whatever the host's byte order. No byte-order mark and no
// terminator are added or expected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace utf16 {

// Appends the code units of `text` to `bytes`.
void AppendLittleEndian(std::vector<uint8_t>& bytes, std::u16string_view text);

// The code units of `text` as bytes.
std::vector<uint8_t> ToLittleEndian(std::u16string_view text);

// The text of the `length` bytes at `at`, up to its first zero code unit; an odd last byte is no
// code unit and is left out.
std::u16string FromLittleEndian(const uint8_t* at, std::size_t length);

}  // namespace utf16

#include "base/utf16.h"

#include "base/little_endian.h"

namespace utf16 {

void AppendLittleEndian(std::vector<uint8_t>& bytes, std::u16string_view text)
{
    // resize, not reserve: a buffer that many texts are appended to grows by doubling, not by the
    // exact size of each text (which made every append a copy of all that came before).
    const std::size_t at = bytes.size();
    bytes.resize(at + text.size() * 2);
    uint8_t* out = bytes.data() + at;
    for (char16_t unit : text) {
        *out++ = static_cast<uint8_t>(unit);
        *out++ = static_cast<uint8_t>(unit >> 8);
    }
}

std::vector<uint8_t> ToLittleEndian(std::u16string_view text)
{
    std::vector<uint8_t> bytes;
    AppendLittleEndian(bytes, text);
    return bytes;
}

std::u16string FromLittleEndian(const uint8_t* at, std::size_t length)
{
    std::u16string text;
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        const char16_t unit = little_endian::Load16(at + i);
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

}  // namespace utf16

/*
 * Computes the MD5 of a sector through the native provider and appends it as upper-case
 * hexadecimal to a UTF-16 string; Md5Hex calls Md5Digest, then AppendHex.
 */
#include "analysis/digests.h"

#include <cstring>

#include "platform/native.h"

namespace {

// Appends two digits per byte, high nibble first: the byte 0x3C appends '3' then 'C'.
void AppendHex(std::u16string& text, const uint8_t* bytes, std::size_t count)
{
    static constexpr char16_t Digits[] = u"0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(Digits[bytes[i] >> 4]);
        text.push_back(Digits[bytes[i] & 0x0F]);
    }
}

}  // namespace

std::optional<Md5Value> Md5Digest(const uint8_t* data, std::size_t length)
{
    native::Md5Provider provider;
    if (native::LoadMd5Provider(&provider) != 0) return std::nullopt;
    native::Md5Context context{};
    native::Md5Init(provider, &context);
    // The provider takes 32-bit lengths; longer runs go in pieces.
    while (length > 0) {
        // A length of 0x50000000 goes in as 0x40000000, then 0x10000000; a length of zero skips
        // the loop.
        const uint32_t piece = length > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length);
        native::Md5Update(provider, &context, data, piece);
        data += piece;
        length -= piece;
    }
    native::Md5Final(provider, &context);
    Md5Value digest;
    std::memcpy(digest.data(), context.Bytes + native::Md5DigestOffset, digest.size());
    return digest;
}

std::u16string& Md5Hex(const uint8_t* sector, std::u16string& text)
{
    const std::optional<Md5Value> digest = Md5Digest(sector, 512);
    // Returns `text` either way, so calls can be chained.
    if (!digest) return text += u"MD5 unavailable";
    AppendHex(text, digest->data(), digest->size());
    return text;
}

// SHA-1 (FIPS 180) of our own: a streaming state that absorbs bytes in 64-byte blocks.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "analysis/digests.h"

namespace {

struct Sha1State {
    uint32_t Words[5];        // the chaining words H0 to H4
    uint32_t BitLengthLow;    // message length in bits, 64 bits in two words
    uint32_t BitLengthHigh;
    uint8_t Block[64];        // bytes of the block being filled
    std::size_t BlockUsed;
};

uint32_t LoadBig32(const uint8_t* at)
{
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | uint32_t{at[3]};
}

void StoreBig32(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

void Sha1Start(Sha1State& state)
{
    state.Words[0] = 0x67452301;
    state.Words[1] = 0xEFCDAB89;
    state.Words[2] = 0x98BADCFE;
    state.Words[3] = 0x10325476;
    state.Words[4] = 0xC3D2E1F0;
    state.BitLengthLow = 0;
    state.BitLengthHigh = 0;
    state.BlockUsed = 0;
}

void Sha1Compress(uint32_t words[5], const uint8_t block[64])
{
    uint32_t schedule[80];
    for (int t = 0; t < 16; ++t) schedule[t] = LoadBig32(block + 4 * t);
    for (int t = 16; t < 80; ++t) {
        schedule[t] = std::rotl(schedule[t - 3] ^ schedule[t - 8] ^ schedule[t - 14] ^ schedule[t - 16], 1);
    }

    uint32_t a = words[0], b = words[1], c = words[2], d = words[3], e = words[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        uint32_t k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t next = std::rotl(a, 5) + f + e + k + schedule[t];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = next;
    }
    words[0] += a;
    words[1] += b;
    words[2] += c;
    words[3] += d;
    words[4] += e;

    volatile uint32_t* wipe = schedule;
    for (int t = 0; t < 80; ++t) wipe[t] = 0;
}

void Sha1Absorb(Sha1State& state, const uint8_t* data, std::size_t length)
{
    // The bit length counts modulo 2^64, as the algorithm defines it.
    const uint64_t bits = (uint64_t{state.BitLengthHigh} << 32 | state.BitLengthLow) + uint64_t{length} * 8;
    state.BitLengthLow = static_cast<uint32_t>(bits);
    state.BitLengthHigh = static_cast<uint32_t>(bits >> 32);

    for (std::size_t i = 0; i < length; ++i) {
        state.Block[state.BlockUsed++] = data[i];
        if (state.BlockUsed == sizeof state.Block) {
            Sha1Compress(state.Words, state.Block);
            state.BlockUsed = 0;
        }
    }
}

std::array<uint8_t, 20> Sha1Finish(Sha1State& state)
{
    // Padding: one 1 bit, zeros up to 56 bytes into a block, then the length before padding as a
    // 64-bit big-endian number.
    uint8_t lengthBytes[8];
    StoreBig32(lengthBytes, state.BitLengthHigh);
    StoreBig32(lengthBytes + 4, state.BitLengthLow);

    static constexpr uint8_t Padding[64] = {0x80};
    const std::size_t padLength = state.BlockUsed < 56 ? 56 - state.BlockUsed : 120 - state.BlockUsed;
    Sha1Absorb(state, Padding, padLength);
    Sha1Absorb(state, lengthBytes, sizeof lengthBytes);

    std::array<uint8_t, 20> digest;
    for (std::size_t i = 0; i < 5; ++i) StoreBig32(digest.data() + 4 * i, state.Words[i]);
    return digest;
}

// Zero the state through a volatile pointer so that the stores are not dropped as dead.
void Wipe(Sha1State& state)
{
    volatile uint8_t* bytes = reinterpret_cast<volatile uint8_t*>(&state);
    for (std::size_t i = 0; i < sizeof state; ++i) bytes[i] = 0;
}

}  // namespace

std::array<uint8_t, 20> Sha1Digest(const uint8_t* data, std::size_t length)
{
    Sha1State state;
    Sha1Start(state);
    Sha1Absorb(state, data, length);
    const std::array<uint8_t, 20> digest = Sha1Finish(state);
    Wipe(state);
    return digest;
}

std::u16string& Sha1Hex(const uint8_t* sector, std::u16string& text)
{
    static constexpr char16_t Digits[] = u"0123456789ABCDEF";
    const std::array<uint8_t, 20> digest = Sha1Digest(sector, 512);
    for (uint8_t byte : digest) {
        text.push_back(Digits[byte >> 4]);
        text.push_back(Digits[byte & 0x0F]);
    }
    return text;
}

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/little_endian.h"

namespace {

// Bytes 0x01, 0x02, ... so that every load at every offset has a different, predictable value.
std::vector<uint8_t> Counting(std::size_t length)
{
    std::vector<uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    return bytes;
}

TEST(LittleEndian, LoadsAtOddOffsetsLowByteFirst)
{
    const std::vector<uint8_t> bytes = Counting(16);
    EXPECT_EQ(little_endian::Load16(bytes.data() + 1), 0x0302u);
    EXPECT_EQ(little_endian::Load32(bytes.data() + 3), 0x07060504u);
    EXPECT_EQ(little_endian::Load64(bytes.data() + 5), 0x0D0C0B0A09080706u);
    EXPECT_EQ(little_endian::Load(bytes.data() + 7, 3), 0x0A0908u);
    EXPECT_EQ(little_endian::Load(bytes.data() + 7, 0), 0u);
}

TEST(LittleEndian, HighBitsAreNotSignExtended)
{
    const std::vector<uint8_t> bytes(8, 0xFF);
    EXPECT_EQ(little_endian::Load16(bytes.data()), 0xFFFFu);
    EXPECT_EQ(little_endian::Load32(bytes.data()), 0xFFFFFFFFu);
    EXPECT_EQ(little_endian::Load64(bytes.data()), UINT64_MAX);
    EXPECT_EQ(little_endian::Load(bytes.data(), 5), 0xFFFFFFFFFFu);
}

// Each load reads exactly its width: the last bytes of a buffer of exactly that many bytes (the
// sanitizer build sees any byte read past the end), and nothing of the byte before.
TEST(LittleEndian, LoadsReadOnlyTheirWidth)
{
    for (std::size_t width : {1u, 2u, 3u, 4u, 7u, 8u}) {
        std::vector<uint8_t> bytes(width + 1, 0xEE);
        for (std::size_t i = 1; i <= width; ++i) bytes[i] = static_cast<uint8_t>(i);
        uint64_t expected = 0;
        for (std::size_t i = width; i >= 1; --i) expected = expected << 8 | i;
        EXPECT_EQ(little_endian::Load(bytes.data() + 1, width), expected) << width;
    }
    const std::vector<uint8_t> four = Counting(4);
    EXPECT_EQ(little_endian::Load32(four.data()), 0x04030201u);
    EXPECT_EQ(little_endian::Load16(four.data() + 2), 0x0403u);
}

TEST(LittleEndian, StoresWriteOnlyTheirWidthAndLoadBack)
{
    std::vector<uint8_t> bytes(12, 0xEE);
    little_endian::Store16(bytes.data() + 1, 0xBEEF);
    little_endian::Store32(bytes.data() + 3, 0x12345678);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xEE, 0xEF, 0xBE, 0x78, 0x56, 0x34, 0x12, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    little_endian::Store64(bytes.data() + 3, 0x8877665544332211u);
    EXPECT_EQ(little_endian::Load64(bytes.data() + 3), 0x8877665544332211u);
    EXPECT_EQ(bytes[2], 0xBE);
    EXPECT_EQ(bytes[11], 0xEE);
    little_endian::Store(bytes.data() + 5, 0xAABBCCDD, 3);  // the low three bytes
    EXPECT_EQ(little_endian::Load32(bytes.data() + 5), 0x66BBCCDDu);  // the fourth byte as Store64 left it
}

}  // namespace

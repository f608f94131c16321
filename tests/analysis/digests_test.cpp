/*
 * Checks the digest helpers against known answers: the whole-buffer MD5, the native MD5 provider
 * driven step by step, and the sector digests that hash exactly 512 bytes and append upper-case
 * hex. The native test shows that a context copied by plain assignment mid-stream can be finished
 * independently. It reads each result from the context's bytes at Md5DigestOffset after Md5Final.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "analysis/digests.h"
#include "platform/native.h"

namespace {

// Lower-case hex, two digits per byte; snprintf needs room for the terminating zero, hence three
// chars.
std::string Hex(const Md5Value& digest)
{
    std::string out;
    char two[3];
    for (uint8_t byte : digest) {
        std::snprintf(two, sizeof two, "%02x", byte);
        out += two;
    }
    return out;
}

TEST(Md5Digest, KnownAnswers)
{
    std::vector<uint8_t> counting(1024);
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i);
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(Hex(*Md5Digest(abc, 3)), "900150983cd24fb0d6963f7d28e17f72");
    // A length of zero gives the digest of empty input.
    EXPECT_EQ(Hex(*Md5Digest(abc, 0)), "d41d8cd98f00b204e9800998ecf8427e");
    // Spans full blocks, a partial block and the padding's spill into a second block.
    EXPECT_EQ(Hex(*Md5Digest(counting.data(), 1000)), "cbecbdb0fdd5cec1e242493b6008cc79");
}

TEST(Md5Digest, ContextIsPlainDataThatCanBeCopied)
{
    // Two digests that share a prefix: hash the prefix once, copy the context, finish both.
    std::array<uint8_t, 512> data{};
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    native::Md5Provider provider;
    // A nonzero return means the platform's MD5 could not be loaded, and nothing below could run.
    ASSERT_EQ(native::LoadMd5Provider(&provider), 0);
    native::Md5Context shared{};
    native::Md5Init(provider, &shared);
    native::Md5Update(provider, &shared, data.data(), 100);
    native::Md5Context longer = shared;
    native::Md5Final(provider, &shared);
    native::Md5Update(provider, &longer, data.data() + 100, 333);
    native::Md5Final(provider, &longer);
    EXPECT_EQ(0, std::memcmp(shared.Bytes + native::Md5DigestOffset, Md5Digest(data.data(), 100)->data(), 16));
    EXPECT_EQ(0, std::memcmp(longer.Bytes + native::Md5DigestOffset, Md5Digest(data.data(), 433)->data(), 16));
}

TEST(SectorDigests, AppendUpperCaseDigitsOfExactly512Bytes)
{
    std::vector<uint8_t> buffer(4096, 0);
    buffer[600] = 0xFF;  // past the sector: must not count
    std::u16string md5 = u"MD5=";
    std::u16string sha1;
    // Md5Hex appends to the string it is given and returns it, so the "MD5=" prefix stays in
    // front.
    EXPECT_EQ(Md5Hex(buffer.data(), md5), u"MD5=BF619EAC0CDF3F68D496EA9344137E8B");
    EXPECT_EQ(Sha1Hex(buffer.data(), sha1), u"5C3EB80066420002BC3DCC7CA4AB6EFAD7ED4AE5");
}

}  // namespace

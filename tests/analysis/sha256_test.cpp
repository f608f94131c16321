#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <mbedtls/sha256.h>

#include "analysis/sha256.h"

namespace {

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

// The FIPS 180 example messages, each fed whole and one byte at a time.
TEST(Sha256, ExampleMessages)
{
    struct Case {
        const char* Message;
        const char* Digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // 112 bytes: the padding takes a block of its own.
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    };
    for (const Case& c : cases) {
        const std::size_t length = std::strlen(c.Message);
        EXPECT_EQ(Sha256Hex(Sha256Digest(Bytes(c.Message), length)), c.Digest) << '"' << c.Message << '"';
        Sha256 hash;
        for (std::size_t i = 0; i < length; ++i) hash.Update(Bytes(c.Message) + i, 1);
        EXPECT_EQ(Sha256Hex(hash.Final()), c.Digest) << '"' << c.Message << "\" byte by byte";
    }
}

// A million 'a' in pieces of odd lengths that straddle the 64-byte blocks, with empty pieces among
// them; then the same object, started anew by Final, gives the digest of "abc".
TEST(Sha256, MillionAInOddPiecesThenStartsAnew)
{
    const std::vector<uint8_t> as(1000000, 'a');
    const std::size_t pieces[] = {1, 63, 0, 65, 127, 3, 4095, 64, 0, 129, 7};
    Sha256 hash;
    std::size_t done = 0;
    for (std::size_t turn = 0; done < as.size(); ++turn) {
        const std::size_t piece = std::min(pieces[turn % std::size(pieces)], as.size() - done);
        hash.Update(as.data() + done, piece);
        done += piece;
    }
    EXPECT_EQ(Sha256Hex(hash.Final()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    hash.Update(Bytes("abc"), 3);
    EXPECT_EQ(Sha256Hex(hash.Final()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The Linux build hashes with Nettle, the Windows builds with Mbed TLS: both give the same digests,
// over lengths around the block and padding boundaries.
TEST(Sha256, SameDigestAsMbedTls)
{
    std::vector<uint8_t> data(300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
    for (std::size_t length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 300}) {
        Sha256Value library{};
        ASSERT_EQ(mbedtls_sha256(data.data(), length, library.data(), 0), 0);
        EXPECT_EQ(Sha256Digest(data.data(), length), library) << length << " bytes";
    }
}

}  // namespace

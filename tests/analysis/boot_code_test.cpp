#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/boot_code.h"
#include "analysis/digests.h"
#include "tests/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

const Bytes Nop = {0x90};
const Bytes WhistlerEntry = {0xEA, 0x00, 0x7C, 0x00, 0x00, 0x66, 0x60};
const Bytes Tdl4Decrypt = {0xD2, 0x4E, 0x00, 0x45, 0xE2, 0xFA};
const Bytes MebRootEntry = {0xEA, 0x00, 0x7C, 0x00, 0x00, 0x9C, 0x80};
const Bytes MebRootTableScan = {0x80, 0x3C, 0x80, 0x74, 0x0D, 0x38, 0x2C, 0x0F,
                                0x85, 0xB6, 0x00, 0x83, 0xC6, 0x10, 0xE2, 0xF0};
const Bytes SystemAfterZeros = {0x00, 0x00, 's', 'y', 's', 't', 'e', 'm'};

struct Placement {
    std::size_t Offset;
    Bytes Content;
};

// A sector of `filler` with the placements written over it. The array runs a few bytes past the
// sector so that a placement can continue beyond byte 511, where no search may look.
std::array<uint8_t, 520> Sector(uint8_t filler, const std::vector<Placement>& placements)
{
    std::array<uint8_t, 520> sector;
    sector.fill(filler);
    for (const Placement& placement : placements) {
        for (std::size_t i = 0; i < placement.Content.size(); ++i) {
            sector.at(placement.Offset + i) = placement.Content[i];
        }
    }
    return sector;
}

// Filler that is no 0x90, no zero and no byte of any pattern, so no digest and no pattern matches
// the filler alone.
constexpr uint8_t Filler = 0x11;

TEST(StripNops, KeepsOtherBytesInOrderAndLeavesTheRestOfTheDestination)
{
    std::array<uint8_t, 512> source;
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i);  // 0x90 at 144, 400
    std::array<uint8_t, 512> destination;
    destination.fill(0xEE);

    EXPECT_EQ(StripNops(destination.data(), source.data()), destination.data());
    EXPECT_EQ(destination[143], 0x8F);
    EXPECT_EQ(destination[144], 0x91);  // source byte 145
    EXPECT_EQ(destination[398], 0x8F);  // source byte 399
    EXPECT_EQ(destination[399], 0x91);  // source byte 401
    EXPECT_EQ(destination[509], 0xFF);  // source byte 511
    EXPECT_EQ(destination[510], 0xEE);
    EXPECT_EQ(destination[511], 0xEE);
}

TEST(StripNops, SectorWithoutNopsIsCopiedAndSectorOfNopsWritesNothing)
{
    std::array<uint8_t, 512> plain;
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i % 0x90);
    std::array<uint8_t, 512> copy{};
    StripNops(copy.data(), plain.data());
    EXPECT_EQ(copy, plain);

    std::array<uint8_t, 512> nops;
    nops.fill(0x90);
    std::array<uint8_t, 512> destination;
    destination.fill(0x5A);
    const std::array<uint8_t, 512> before = destination;
    StripNops(destination.data(), nops.data());
    EXPECT_EQ(destination, before);
}

TEST(Md5Matches, ComparesAllSixteenBytesOfTheDigestOfTheGivenLength)
{
    const std::array<uint8_t, 16> zerosDigest = {0xBF, 0x61, 0x9E, 0xAC, 0x0C, 0xDF, 0x3F, 0x68,
                                                 0xD4, 0x96, 0xEA, 0x93, 0x44, 0x13, 0x7E, 0x8B};
    std::array<uint8_t, 16> lastByteChanged = zerosDigest;
    lastByteChanged[15] ^= 1;
    std::array<uint8_t, 16> firstByteChanged = zerosDigest;
    firstByteChanged[0] ^= 1;
    const std::array<uint8_t, 16> abcDigest = {0x90, 0x01, 0x50, 0x98, 0x3C, 0xD2, 0x4F, 0xB0,
                                               0xD6, 0x96, 0x3F, 0x7D, 0x28, 0xE1, 0x7F, 0x72};
    const std::array<uint8_t, 512> zeros{};
    const uint8_t abc[] = {'a', 'b', 'c'};

    struct Case {
        const char* What;
        const uint8_t* Data;
        std::size_t Length;
        const uint8_t* Digest;
        bool Expected;
    };
    const Case cases[] = {
        {"512 zero bytes, the stored digest of the hidden sector", zeros.data(), 512, zerosDigest.data(), true},
        {"511 zero bytes", zeros.data(), 511, zerosDigest.data(), false},
        {"last digest byte differs", zeros.data(), 512, lastByteChanged.data(), false},
        {"first digest byte differs", zeros.data(), 512, firstByteChanged.data(), false},
        {"abc", abc, 3, abcDigest.data(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Md5Matches(c.Data, c.Length, c.Digest), c.Expected);
    }
}

TEST(FindPattern, SearchesInsideTheSectorPassingOverSingleNops)
{
    const Bytes boot = Text("\\boot");
    struct Case {
        const char* What;
        std::vector<Placement> Placements;
        Bytes Pattern;
        bool Expected;
    };
    const Case cases[] = {
        {"absent", {}, boot, false},
        {"at the start", {{0, boot}}, boot, true},
        {"pattern holding zero bytes", {{300, Tdl4Decrypt}}, Tdl4Decrypt, true},
        {"ending on byte 511", {{507, boot}}, boot, true},
        {"last byte would be byte 512", {{508, boot}}, boot, false},
        {"seven bytes from byte 509", {{509, WhistlerEntry}}, WhistlerEntry, false},
        {"split by one 0x90", {{200, Join({Text("\\bo"), Nop, Text("ot")})}}, boot, true},
        {"split by two 0x90", {{200, Join({Text("\\bo"), Nop, Nop, Text("ot")})}}, boot, false},
        {"0x90 on byte 511 pushes the last byte past the sector",
         {{507, Join({Text("\\boo"), Nop, Text("t")})}}, boot, false},
        {"one 0x90 inside the window", {{100, {'A', 0x90, 'A', 'B'}}}, Text("AAB"), true},
        // The attempt at 100 passes over the 0x90 and fails; the shift it made stays, so no attempt
        // starts at 101, where A, 0x90, A, B would have matched.
        {"a failed attempt's shift skips a start", {{100, {'A', 'A', 0x90, 'A', 'B'}}}, Text("AAB"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::array<uint8_t, 520> sector = Sector(Filler, c.Placements);
        EXPECT_EQ(FindPattern(sector.data(), c.Pattern.data(), c.Pattern.size()), c.Expected);
    }
}

struct Expected {
    uint32_t Class;
    uint32_t MatchIndex;
    const char* Name;
    bool Bootkit = false;  // a bootkit's digest or a bootkit family's pattern
};

void ExpectIdentified(const uint8_t* buffer, const Expected& expected)
{
    BootCodeResult result{77, "stale", !expected.Bootkit};
    EXPECT_EQ(IdentifyBootCode(buffer, result), expected.Class);
    EXPECT_EQ(result.Bootkit, expected.Bootkit);
    EXPECT_EQ(result.MatchIndex, expected.MatchIndex);
    ASSERT_NE(result.Name, nullptr);
    EXPECT_STREQ(result.Name, expected.Name);
}

TEST(IdentifyBootCode, ZeroSectorIsHiddenCodeAlsoAfterStrippingNops)
{
    const Expected hidden = {BootCodeHidden, 33, "Hidden MBR Code !!"};
    const Expected unknown = {BootCodeUnknown, 0, "Unknown MBR Code"};
    // Zeros that are not the whole sector: the code area (bytes 0 to 439) is empty, which the
    // standard code table names; a byte in it leaves the sector unknown.
    const Expected empty = {BootCodeKnown, 0, "Empty MBR Code"};
    struct Case {
        const char* What;
        std::vector<Placement> Placements;
        bool Strip;
        Expected Result;
    };
    const Case cases[] = {
        {"512 zero bytes", {}, false, hidden},
        {"512 bytes 0x90, stripped", {{0, Bytes(512, 0x90)}}, true, hidden},
        {"zeros with 0x90 at 100, stripped", {{100, Nop}}, true, hidden},
        {"zeros with 0x90 at 511, stripped", {{511, Nop}}, true, hidden},
        {"zeros with 0x90 at 100, not stripped", {{100, Nop}}, false, empty},
        {"zeros with byte 0 set", {{0, {0x01}}}, false, unknown},
        {"zeros with byte 439 set", {{439, {0x01}}}, false, unknown},
        {"zeros with byte 440 set", {{440, {0x01}}}, false, empty},
        {"zeros with byte 511 set", {{511, {0x01}}}, false, empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::array<uint8_t, 520> sector = Sector(0x00, c.Placements);
        std::array<uint8_t, 512> buffer{};
        if (c.Strip) {
            StripNops(buffer.data(), sector.data());
        } else {
            std::copy_n(sector.begin(), buffer.size(), buffer.begin());
        }
        ExpectIdentified(buffer.data(), c.Result);
    }
}

TEST(IdentifyBootCode, PatternChecksRunInOrderWhenNoDigestMatches)
{
    const Bytes testDisk = Text("TestDisk");
    const Bytes acer = Text("Acer");
    const Bytes tcpa = Text("TCPA");
    // The patterns of bootkit families, and those of vendors' loaders.
    auto suspected = [](const char* name) { return Expected{BootCodeSuspected, 0, name, false}; };
    auto family = [](const char* name) { return Expected{BootCodeSuspected, 0, name, true}; };
    const Expected unknown = {BootCodeUnknown, 0, "Unknown MBR Code"};
    struct Case {
        const char* What;
        std::vector<Placement> Placements;
        Expected Result;
    };
    const Case cases[] = {
        {"nothing to find", {}, unknown},
        {"Whistler entry and TestDisk", {{10, WhistlerEntry}, {300, testDisk}},
         family("Possible Whistler MBR Code")},
        {"Whistler entry ending on byte 511", {{505, WhistlerEntry}}, family("Possible Whistler MBR Code")},
        {"Whistler entry cut by the sector end", {{506, WhistlerEntry}}, unknown},
        {"TDL4 bytes and TestDisk", {{300, testDisk}, {40, Tdl4Decrypt}}, family("Possible TDL4 MBR Code")},
        {"MebRoot entry and \\boot", {{10, MebRootEntry}, {200, Text("\\boot")}},
         family("Possible MebRoot MBR Code")},
        {"MebRoot table scan", {{150, MebRootTableScan}}, family("Possible MebRoot MBR Code")},
        {"\\boot and TestDisk", {{300, testDisk}, {20, Text("\\boot")}}, family("Possible MaxSS.sst MBR Code")},
        {"TestDisk alone", {{300, testDisk}}, suspected("Possible TestDisk MBR Code")},
        {"TestDisk split by 0x90", {{300, Join({Text("Test"), Nop, Text("Disk")})}},
         suspected("Possible TestDisk MBR Code")},
        {"Acer and system after two zeros", {{400, acer}, {20, SystemAfterZeros}}, suspected("Acer Recovery")},
        {"Acer, system and TCPA", {{20, acer}, {100, SystemAfterZeros}, {398, tcpa}}, suspected("Acer Recovery")},
        {"Acer and system without the zeros", {{20, acer}, {100, Text("system")}}, unknown},
        {"system after two zeros alone", {{100, SystemAfterZeros}}, unknown},
        {"Acer and TCPA at 398", {{20, acer}, {398, tcpa}}, suspected("Possible Lenovo boot sector")},
        {"Acer alone", {{20, acer}}, unknown},
        {"TCPA at 397", {{397, tcpa}}, unknown},
        {"TCPA at 399", {{399, tcpa}}, unknown},
        {"TCPA at 398 split by 0x90", {{398, Join({Text("TC"), Nop, Text("PA")})}}, unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::array<uint8_t, 520> sector = Sector(Filler, c.Placements);
        ExpectIdentified(sector.data(), c.Result);
    }
}

// The one pass that digests every row at once against one digest per row, done the plain way, on
// random sectors and on sectors of one byte value with a few random bytes: any slip in where the
// shared pass stops, copies or resumes changes some row's digest.
TEST(DigestRowRanges, EqualOneDigestPerRowOnRandomSectors)
{
    std::mt19937 random(20240601);
    for (int round = 0; round < 200; ++round) {
        std::array<uint8_t, 512> sector;
        if (round % 2 == 0) {
            for (uint8_t& byte : sector) byte = static_cast<uint8_t>(random());
        } else {
            sector.fill(static_cast<uint8_t>(round));
            for (int k = 0; k < 3; ++k) sector[random() % 512] = static_cast<uint8_t>(random());
        }
        std::array<std::array<uint8_t, 16>, DigestRowCount> digests;
        ASSERT_TRUE(DigestRowRanges(sector.data(), digests));
        for (std::size_t position = 0; position < DigestRowCount; ++position) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", row at position " << position);
            const DigestRowShape row = DigestRowShapeAt(position);
            const auto expected = Md5Digest(sector.data() + row.First, std::size_t{row.Last} - row.First + 1);
            ASSERT_TRUE(expected);
            EXPECT_EQ(digests[position], *expected);
        }
    }
}

std::string Hex(const std::array<uint8_t, 20>& digest)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text.push_back(Digits[byte >> 4]);
        text.push_back(Digits[byte & 0x0F]);
    }
    return text;
}

Bytes Counting(std::size_t length)
{
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

TEST(Sha1Digest, KnownAnswers)
{
    struct Case {
        const char* What;
        Bytes Data;
        const char* Digest;
    };
    const Case cases[] = {
        {"empty", {}, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", Text("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"56 bytes: the length spills into a second block",
         Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"55 bytes: padding and length fill one block exactly", Counting(55),
         "8ae2d46729cfe68ff927af5eec9c7d1b66d65ac2"},
        {"64 bytes: one whole block", Counting(64), "c6138d514ffa2135bfce0ed0b8fac65669917ec7"},
        {"512 zero bytes", Bytes(512, 0), "5c3eb80066420002bc3dcc7ca4ab6efad7ed4ae5"},
        {"1000 bytes", Counting(1000), "af0b191c2de46fe13fe0908f5a6a4e90e0cafc46"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Hex(Sha1Digest(c.Data.data(), c.Data.size())), c.Digest);
    }
}

TEST(Sha1Hex, AppendsUpperCaseDigitsOfTheFirst512Bytes)
{
    Bytes buffer = Counting(600);  // bytes past the sector must not count
    std::u16string text = u"SHA1=";
    EXPECT_EQ(Sha1Hex(buffer.data(), text), u"SHA1=DBE649DABA340BCE7A44B809016D914839B99F10");
    EXPECT_EQ(text, u"SHA1=DBE649DABA340BCE7A44B809016D914839B99F10");
}

}  // namespace

// The standard code table against the boot code Debian ships (scripts/fetch-boot-code-samples),
// each file placed as an installer places it: the code at the start of a sector whose table and
// signature are another disk's. Each is named; still named with 0x90 bytes inserted into its code
// while the range hashed stays inside the sector; and named with the fields its installer writes
// holding 0x90 bytes.
TEST(IdentifySector, StandardCodeAsDebianShipsIt)
{
    struct Case {
        const char* File;
        const char* Name;
        std::size_t NopsThatFit;  // 0x90 bytes that can be inserted before the end of the range hashed
    };
    const Case cases[] = {
        {"syslinux-common/mbr.bin", "SYSLINUX MBR Code", 8},
        {"syslinux-common/mbr_c.bin", "SYSLINUX MBR Code", 8},
        {"syslinux-common/mbr_f.bin", "SYSLINUX MBR Code", 8},
        {"syslinux-common/gptmbr.bin", "SYSLINUX GPT MBR Code", 8},
        {"syslinux-common/gptmbr_c.bin", "SYSLINUX GPT MBR Code", 8},
        {"syslinux-common/gptmbr_f.bin", "SYSLINUX GPT MBR Code", 8},
        {"syslinux-common/altmbr.bin", "SYSLINUX Alt MBR Code", 8},
        {"syslinux-common/altmbr_c.bin", "SYSLINUX Alt MBR Code", 8},
        {"syslinux-common/altmbr_f.bin", "SYSLINUX Alt MBR Code", 8},
        {"isolinux/isohdpfx.bin", "isohybrid MBR Code", 8},
        {"isolinux/isohdpfx_c.bin", "isohybrid MBR Code", 8},
        {"isolinux/isohdpfx_f.bin", "isohybrid MBR Code", 8},
        {"isolinux/isohdppx.bin", "isohybrid MBR Code", 8},
        {"isolinux/isohdppx_c.bin", "isohybrid MBR Code", 8},
        {"isolinux/isohdppx_f.bin", "isohybrid MBR Code", 8},
        {"grub-pc-bin/i386-pc/boot.img", "GRUB 2 MBR Code", 8},
        {"grub-pc-bin/i386-pc/boot_hybrid.img", "GRUB 2 MBR Code", 8},
        {"grub-legacy/stage1", "GRUB Legacy MBR Code", 8},
    };
    const std::filesystem::path folder = KESTREL_BOOT_CODE_SAMPLES;
    std::array<uint8_t, 512> other{};
    for (std::size_t i = 440; i < 510; ++i) other[i] = static_cast<uint8_t>(i * 7);
    other[510] = 0x55;
    other[511] = 0xAA;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const std::filesystem::path path = folder / c.File;
        ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: scripts/setup fetches it";
        const std::vector<uint8_t> file = ReadBytes(path);
        ASSERT_LE(file.size(), 512u);
        std::array<uint8_t, 512> sector = other;
        // Code files of 512 bytes carry a table and signature area of their own, which are not code.
        std::copy_n(file.begin(), std::min<std::size_t>(file.size(), 440), sector.begin());
        BootCodeResult result;
        EXPECT_EQ(IdentifySector(sector.data(), result), BootCodeKnown);
        EXPECT_STREQ(result.Name, c.Name);
        EXPECT_EQ(result.MatchIndex, 0u);

        // 0x90 bytes inserted after the first byte of the code.
        std::array<uint8_t, 512> padded{};
        padded[0] = sector[0];
        std::fill_n(padded.begin() + 1, c.NopsThatFit, uint8_t{0x90});
        std::copy_n(sector.begin() + 1, 511 - c.NopsThatFit, padded.begin() + 1 + c.NopsThatFit);
        EXPECT_EQ(IdentifySector(padded.data(), result), BootCodeKnown);
        EXPECT_STREQ(result.Name, c.Name);

        // One byte of the code changed: unknown.
        std::array<uint8_t, 512> changed = sector;
        changed[200] ^= 0x01;
        EXPECT_EQ(IdentifySector(changed.data(), result), BootCodeUnknown);
    }
}

// GRUB 2's MBR as grub-bios-setup writes it: the parameter block of the old sector kept, the sector
// of the core and the boot drive written, and the drive check replaced by two 0x90 bytes. Fields
// that hold 0x90 bytes must not move the code after them.
TEST(IdentifySector, InstalledGrubFieldsMayHoldNops)
{
    const std::filesystem::path path = std::filesystem::path(KESTREL_BOOT_CODE_SAMPLES) / "grub-pc-bin/i386-pc/boot.img";
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: scripts/setup fetches it";
    std::vector<uint8_t> sector = ReadBytes(path);
    ASSERT_EQ(sector.size(), 512u);
    std::fill(sector.begin() + 0x03, sector.begin() + 0x5A, uint8_t{0x90});   // parameter block
    const uint8_t coreSector[8] = {0x90, 0x08, 0, 0, 0, 0, 0, 0};            // the core at 2192
    std::copy(std::begin(coreSector), std::end(coreSector), sector.begin() + 0x5C);
    sector[0x64] = 0x80;                                                       // boot drive
    sector[0x66] = sector[0x67] = 0x90;                                        // drive check
    BootCodeResult result;
    EXPECT_EQ(IdentifySector(sector.data(), result), BootCodeKnown);
    EXPECT_STREQ(result.Name, "GRUB 2 MBR Code");

    sector[0x65] = 0x90;  // the instruction between the two fields is code
    EXPECT_EQ(IdentifySector(sector.data(), result), BootCodeUnknown);
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/pe/pe_image.h"
#include "analysis/sha256.h"
#include "base/little_endian.h"
#include "tests/test_support.h"

namespace {

using little_endian::Store16;
using little_endian::Store32;

// A PE image made to order: a DOS header, the PE headers at 0x80, the section table, the sections'
// raw data and the certificate table where the layout puts them; every other byte a counting
// pattern, so that any byte hashed twice, left out or taken from the wrong place changes a digest.
struct Section {
    uint32_t Offset;
    uint32_t Length;
};

struct Layout {
    bool Pe32Plus = true;
    uint32_t Lfanew = 0x80;
    uint32_t Directories = 16;
    uint16_t OptionalSize = 0;  // 0: the fixed part and the directories exactly
    uint32_t SizeOfHeaders = 0x400;
    std::vector<Section> Sections = {{0x400, 0x200}, {0x600, 0x200}};
    pe::Range Cert;
    uint64_t Size = 0x800;
    uint16_t Machine = pe::MachineAmd64;
};

// Where the fields of a Layout with the PE header at 0x80 lie.
constexpr uint32_t Optional = 0x80 + 24;
constexpr uint32_t CheckSum = Optional + 64;                 // 0xD8
constexpr uint32_t CertEntryPlus = Optional + 112 + 4 * 8;   // 0x128
constexpr uint32_t CertEntryPe32 = Optional + 96 + 4 * 8;    // 0x118

std::vector<uint8_t> MakeImage(const Layout& layout)
{
    std::vector<uint8_t> image(layout.Size);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 251);
    auto room = [&](uint64_t offset, uint64_t length) { return offset + length <= image.size(); };
    if (!room(0, 64)) return image;
    image[0] = 'M';
    image[1] = 'Z';
    Store32(&image[0x3C], layout.Lfanew);
    const uint32_t fixed = layout.Pe32Plus ? 112 : 96;
    const uint16_t optionalSize = layout.OptionalSize ? layout.OptionalSize : static_cast<uint16_t>(fixed + 8 * layout.Directories);
    const uint64_t pe = layout.Lfanew;
    if (!room(pe, 24 + fixed)) return image;
    std::memcpy(&image[pe], "PE\0\0", 4);
    Store16(&image[pe + 4], layout.Machine);
    Store16(&image[pe + 6], static_cast<uint16_t>(layout.Sections.size()));
    Store16(&image[pe + 20], optionalSize);
    uint8_t* optional = &image[pe + 24];
    Store16(optional, layout.Pe32Plus ? 0x20B : 0x10B);
    Store32(optional + 60, layout.SizeOfHeaders);
    Store32(optional + 64, 0x12345678);  // CheckSum
    Store16(optional + 68, pe::SubsystemEfiApplication);
    Store32(optional + fixed - 4, layout.Directories);
    if (layout.Directories > 4 && room(pe + 24 + fixed, 40)) {
        Store32(optional + fixed + 32, static_cast<uint32_t>(layout.Cert.Offset));
        Store32(optional + fixed + 36, static_cast<uint32_t>(layout.Cert.Length));
    }
    const uint64_t table = pe + 24 + optionalSize;
    for (std::size_t i = 0; i < layout.Sections.size() && room(table + 40 * i, 40); ++i) {
        uint8_t* header = &image[table + 40 * i];
        std::memcpy(header, ".sect\0\0\0", 8);
        header[5] = static_cast<uint8_t>('0' + i);
        Store32(header + 16, layout.Sections[i].Length);
        Store32(header + 20, layout.Sections[i].Offset);
    }
    return image;
}

std::optional<pe::ImageFacts> Parse(const std::vector<uint8_t>& image, std::string* problem, std::size_t available = SIZE_MAX)
{
    return pe::ParseImage(image.data(), std::min(available, image.size()), image.size(), problem);
}

Sha256Value HashRanges(const std::vector<uint8_t>& file, const pe::ImageFacts& facts)
{
    Sha256 hash;
    for (const pe::Range& range : facts.HashedRanges) {
        EXPECT_LE(range.Offset + range.Length, file.size());
        if (range.Offset + range.Length <= file.size()) hash.Update(file.data() + range.Offset, range.Length);
    }
    return hash.Final();
}

std::string RangesText(const std::vector<pe::Range>& ranges)
{
    std::string text;
    char one[48];
    for (const pe::Range& range : ranges) {
        std::snprintf(one, sizeof one, "%s%llX+%llX", text.empty() ? "" : " ", static_cast<unsigned long long>(range.Offset),
                      static_cast<unsigned long long>(range.Length));
        text += one;
    }
    return text;
}

// The hashed ranges of images laid out as linkers and signers write them, and as they do not.
TEST(ParseImage, HashedRangesOfLayouts)
{
    struct Case {
        const char* Name;
        Layout Image;
        const char* Ranges;  // offset+length, hexadecimal
        bool CertTableEndsFile = true;
    };
    Layout signedPe32;
    signedPe32.Pe32Plus = false;
    signedPe32.Cert = {0x808, 0x18};  // after 8 bytes of alignment padding
    signedPe32.Size = 0x820;
    Layout unordered;
    unordered.Sections = {{0x600, 0x200}, {0x900, 0}, {0x400, 0x200}, {0x800, 0x80}};
    unordered.Size = 0x900;
    Layout fourDirectories;
    fourDirectories.Directories = 4;
    fourDirectories.Cert = {0x800, 0x10};  // no entry of index 4: not a certificate table
    fourDirectories.Size = 0x810;
    Layout noDirectories;
    noDirectories.Directories = 0;
    noDirectories.Pe32Plus = false;
    Layout certInMiddle;
    certInMiddle.Cert = {0x800, 0x10};
    certInMiddle.Size = 0x818;
    Layout noSections;
    noSections.Sections = {};
    noSections.Size = 0x400;
    Layout trailing;
    trailing.Size = 0x900;
    Layout gap;  // the sections leave 0x100 bytes between them: the trailing data starts at the count
    gap.Sections = {{0x400, 0x100}, {0x600, 0x200}};
    gap.Size = 0x900;

    Layout inHeaders;  // a section's raw data over the headers: hashed whole, CheckSum and all
    inHeaders.Sections = {{0x400, 0x400}, {0xC0, 0x40}};
    const Case cases[] = {
        {"PE32+ unsigned, trailing data", trailing, "0+D8 DC+4C 130+2D0 400+200 600+200 800+100"},
        {"PE32+ unsigned, nothing after the sections", Layout{}, "0+D8 DC+4C 130+2D0 400+200 600+200"},
        {"PE32 signed, padding before the table", signedPe32, "0+D8 DC+3C 120+2E0 400+200 600+200 800+8"},
        {"sections out of order, one empty", unordered, "0+D8 DC+4C 130+2D0 400+200 600+200 800+80 880+80"},
        {"four directory entries", fourDirectories, "0+D8 DC+324 400+200 600+200 800+10"},
        {"no directory entries", noDirectories, "0+D8 DC+324 400+200 600+200"},
        {"bytes after the table", certInMiddle, "0+D8 DC+4C 130+2D0 400+200 600+200 810+8", false},
        {"no sections", noSections, "0+D8 DC+4C 130+2D0"},
        {"a gap between the sections", gap, "0+D8 DC+4C 130+2D0 400+100 600+200 700+200"},
        {"a section in the headers", inHeaders, "0+D8 DC+4C 130+2D0 C0+40 400+400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> image = MakeImage(c.Image);
        std::string problem = "stale";
        const std::optional<pe::ImageFacts> facts = Parse(image, &problem);
        ASSERT_TRUE(facts) << problem;
        EXPECT_EQ(problem, "");
        EXPECT_EQ(RangesText(facts->HashedRanges), c.Ranges);
        EXPECT_EQ(facts->CheckSumOffset, CheckSum);
        EXPECT_EQ(facts->SizeOfHeaders, c.Image.SizeOfHeaders);
        EXPECT_EQ(facts->Pe32Plus, c.Image.Pe32Plus);
        EXPECT_EQ(facts->CertDirectoryOffset, c.Image.Directories < 5 ? 0 : c.Image.Pe32Plus ? CertEntryPlus : CertEntryPe32);
        EXPECT_EQ(facts->CertTable.Offset, c.Image.Directories < 5 ? 0 : c.Image.Cert.Offset);
        EXPECT_EQ(facts->CertTable.Length, c.Image.Directories < 5 ? 0 : c.Image.Cert.Length);
        EXPECT_EQ(facts->CertTableEndsFile, c.CertTableEndsFile);
        EXPECT_EQ(facts->Machine, pe::MachineAmd64);
        EXPECT_EQ(facts->Subsystem, pe::SubsystemEfiApplication);
    }
}

// What a signature covers: every byte of a signed image but the CheckSum, the certificate-table
// entry and the table itself changes the image hash; those do not.
TEST(ParseImage, EveryByteButTheSignaturesOwnCounts)
{
    Layout layout;
    layout.Sections = {{0x600, 0x200}, {0x400, 0x200}};
    layout.Cert = {0x900, 0x20};
    layout.Size = 0x920;
    const std::vector<uint8_t> image = MakeImage(layout);
    const std::optional<pe::ImageFacts> facts = Parse(image, nullptr);
    ASSERT_TRUE(facts);
    const Sha256Value original = HashRanges(image, *facts);
    for (std::size_t at = 0; at < image.size(); ++at) {
        const bool excluded = (at >= CheckSum && at < CheckSum + 4) || (at >= CertEntryPlus && at < CertEntryPlus + 8) || at >= 0x900;
        std::vector<uint8_t> changed = image;
        changed[at] ^= 0x40;
        EXPECT_EQ(HashRanges(changed, *facts) == original, excluded) << "byte 0x" << std::hex << at;
    }
}

// Files that are not PE images, or whose headers do not hold together: each refused with a line
// that says why.
TEST(ParseImage, RefusesImagesThatDoNotHoldTogether)
{
    struct Case {
        const char* Name;
        std::vector<uint8_t> Image;
        const char* Problem;
        std::size_t Available = SIZE_MAX;
    };
    auto with = [](Layout layout, auto change) {
        change(layout);
        return MakeImage(layout);
    };
    auto patched = [](std::vector<uint8_t> image, std::size_t at, uint32_t value, int width) {
        little_endian::Store(&image[at], value, width);
        return image;
    };
    const std::vector<uint8_t> good = MakeImage(Layout{});
    const Case cases[] = {
        {"empty", {}, "no MZ signature"},
        {"not MZ", patched(good, 0, 0x5A4E, 2), "no MZ signature"},
        {"DOS header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 63), "the DOS header is cut short"},
        {"e_lfanew past the end", patched(good, 0x3C, 0x7F8, 4), "the PE header (at 0x7F8) lies past the end of the file"},
        {"e_lfanew near 4 GiB", patched(good, 0x3C, 0xFFFFFFF0, 4), "the PE header (at 0xFFFFFFF0) lies past the end of the file"},
        {"PE header past the bytes read", good, "the PE header (at 0x80) lies past the bytes read", 0x90},
        {"no PE signature", patched(good, 0x80, 0x014550, 4), "no PE signature"},
        {"unknown magic", patched(good, Optional, 0x107, 2), "unknown optional header magic 0x107"},
        {"no optional header", patched(good, 0x80 + 20, 0, 2), "no optional header"},
        {"optional header shorter than its fields", with(Layout{}, [](Layout& l) { l.OptionalSize = 100; }),
         "the optional header is 100 bytes, less than the 112 of its fields"},
        {"directories past the optional header", patched(good, Optional + 108, 17, 4),
         "17 directory entries do not fit in an optional header of 240 bytes"},
        {"directory count near 4 GiB", patched(good, Optional + 108, 0x20000000, 4),
         "536870912 directory entries do not fit in an optional header of 240 bytes"},
        {"section table past the end", patched(good, 0x86, 60, 2), "the section table runs past the end of the file"},
        {"section table past the bytes read", good, "the section table runs past the bytes read", 0x1C0},
        {"section table past SizeOfHeaders", with(Layout{}, [](Layout& l) { l.SizeOfHeaders = 0x1A0; }),
         "SizeOfHeaders (0x1A0) ends before the section table (0x1D8)"},
        {"SizeOfHeaders past the end", with(Layout{}, [](Layout& l) { l.SizeOfHeaders = 0x900; }),
         "SizeOfHeaders (0x900) runs past the end of the file"},
        {"section past the end", with(Layout{}, [](Layout& l) { l.Sections[1].Length = 0x201; }),
         "section 2 (\".sect1\") runs past the end of the file (0x201 bytes at 0x600)"},
        {"section length near 4 GiB", with(Layout{}, [](Layout& l) { l.Sections[0].Length = 0xFFFFFE00; }),
         "section 1 (\".sect0\") runs past the end of the file (0xFFFFFE00 bytes at 0x400)"},
        {"certificate table past the end", with(Layout{}, [](Layout& l) { l.Cert = {0x7F8, 0x10}; }),
         "the certificate table (0x10 bytes at 0x7F8) runs past the end of the file"},
        {"certificate table size near 4 GiB", with(Layout{}, [](Layout& l) { l.Cert = {0x800, 0xFFFFFFF8}; }),
         "the certificate table (0xFFFFFFF8 bytes at 0x800) runs past the end of the file"},
        {"certificate table over a section", with(Layout{}, [](Layout& l) { l.Cert = {0x700, 0x100}; }),
         "the certificate table (at 0x700) overlaps the headers or the sections, which end at 0x800"},
        {"certificate table at 0", with(Layout{}, [](Layout& l) { l.Cert = {0, 0x100}; }),
         "the certificate table (at 0x0) overlaps the headers or the sections, which end at 0x800"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string problem;
        EXPECT_FALSE(Parse(c.Image, &problem, c.Available));
        EXPECT_EQ(problem, c.Problem);
        EXPECT_FALSE(Parse(c.Image, nullptr, c.Available));  // no line asked for
    }
}

// A file cut anywhere before its sections end is refused, and never read past its end; from there
// on it is an image whatever follows.
TEST(ParseImage, EveryTruncation)
{
    Layout layout;
    layout.Size = 0x900;
    const std::vector<uint8_t> whole = MakeImage(layout);
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        std::string problem;
        const std::optional<pe::ImageFacts> facts = Parse(cut, &problem);
        EXPECT_EQ(facts.has_value(), length >= 0x800) << length << " bytes: " << problem;
        if (facts) {
            EXPECT_EQ(facts->HashedRanges.back().Offset + facts->HashedRanges.back().Length, length);
        }
    }
}

// Only the headers need to be in memory: the sections are checked against the file's size.
TEST(ParseImage, HeadersAloneSuffice)
{
    Layout layout;
    layout.Sections = {{0x400, 0x100000}};
    layout.Cert = {0x100400, 0x40};
    layout.Size = 0x100440;
    const std::vector<uint8_t> image = MakeImage(layout);
    std::string problem;
    const std::optional<pe::ImageFacts> facts = pe::ParseImage(image.data(), 0x1B0, image.size(), &problem);
    ASSERT_TRUE(facts) << problem;
    EXPECT_EQ(RangesText(facts->HashedRanges), "0+D8 DC+4C 130+2D0 400+100000");
    EXPECT_FALSE(pe::ParseImage(image.data(), 0x1B0, 0x100000, &problem));
    EXPECT_EQ(problem, "section 1 (\".sect0\") runs past the end of the file (0x100000 bytes at 0x400)");
}

// The section table as it is, with long names read from the COFF string table the way the GNU
// linker writes them ("/4" is the text at offset 4 of the table), and what is not read.
TEST(ParseImage, SectionsAndTheirNames)
{
    Layout layout;
    layout.Sections = {{0x400, 0x200}, {0x600, 0x100}, {0x700, 0}, {0x700, 0x100}};
    layout.Size = 0x900;
    // The symbol table (two symbols) at 0x800, the string table after it: its size, ".sbatlevel" at
    // offset 4, a name of 65 bytes at 15 (one too long; from 16 on it is 64), its NUL at 80.
    constexpr uint32_t Symbols = 0x800;
    constexpr uint32_t Strings = Symbols + 2 * 18;
    const std::string longest(64, 'n');
    const std::string strings = std::string(".sbatlevel", 11) + "." + longest + std::string(1, '\0');
    const uint32_t fullTable = static_cast<uint32_t>(4 + strings.size());
    auto make = [&](const std::vector<std::string>& names, uint32_t tableSize) {
        std::vector<uint8_t> image = MakeImage(layout);
        Store32(&image[0x80 + 12], Symbols);
        Store32(&image[0x80 + 16], 2);
        Store32(&image[Strings], tableSize);
        std::memcpy(&image[Strings + 4], strings.data(), strings.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            uint8_t* header = &image[0x80 + 24 + 240 + 40 * i];
            std::memset(header, 0, 8);
            std::memcpy(header, names[i].data(), names[i].size());
            Store32(header + 8, static_cast<uint32_t>(0x180 - 0x80 * i));  // VirtualSize
            Store32(header + 12, static_cast<uint32_t>(0x1000 * (i + 1)));  // VirtualAddress
        }
        return image;
    };
    struct Case {
        const char* Name;
        std::vector<std::string> Names;
        uint32_t TableSize;
        std::size_t Available;
        std::vector<std::string> LongNames;
    };
    const Case cases[] = {
        {"long and short names", {"/4", ".text", "/16", ".sbat\x01"}, fullTable, SIZE_MAX, {".sbatlevel", "", longest, ""}},
        {"too long, empty, past the table, in its size", {"/15", "/14", "/81", "/3"}, fullTable, SIZE_MAX, {"", "", "", ""}},
        {"the table cut short by its size", {"/4", "/15", "/4x", "/"}, 14, SIZE_MAX, {"", "", "", ""}},
        {"the table past the bytes given", {"/4", "/16", ".text", "/0"}, fullTable, 0x830, {"", "", "", ""}},
        {"eight bytes, no NUL", {"/0000004", ".sbatlev", "/4", "/4"}, fullTable, SIZE_MAX, {".sbatlevel", "", ".sbatlevel", ".sbatlevel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> image = make(c.Names, c.TableSize);
        std::string problem;
        const std::optional<pe::ImageFacts> facts = Parse(image, &problem, c.Available);
        ASSERT_TRUE(facts) << problem;
        ASSERT_EQ(facts->Sections.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(c.Names[i]);
            const pe::Section& section = facts->Sections[i];
            EXPECT_EQ(section.Name, c.Names[i]);
            EXPECT_EQ(section.LongName, c.LongNames[i]);
            EXPECT_EQ(section.VirtualSize, 0x180u - 0x80 * i);
            EXPECT_EQ(section.VirtualAddress, 0x1000u * (i + 1));
            EXPECT_EQ(section.RawData.Offset, layout.Sections[i].Offset);
            EXPECT_EQ(section.RawData.Length, layout.Sections[i].Length);
        }
    }
    // Found by the long name when there is one, otherwise by the 8 bytes; the mapped part of the
    // raw data is the smaller of the two sizes, all of it when VirtualSize is 0.
    const std::optional<pe::ImageFacts> facts = Parse(make({"/4", ".text", ".sbat", ".sbat"}, fullTable), nullptr);
    ASSERT_TRUE(facts);
    EXPECT_EQ(pe::FindSection(*facts, ".sbatlevel"), &facts->Sections[0]);
    EXPECT_EQ(pe::FindSection(*facts, "/4"), nullptr);
    EXPECT_EQ(pe::FindSection(*facts, ".sbat"), &facts->Sections[2]);
    EXPECT_EQ(pe::FindSection(*facts, ".data"), nullptr);
    std::vector<pe::Range> loaded;
    for (const pe::Section& section : facts->Sections) loaded.push_back(pe::LoadedData(section));
    EXPECT_EQ(RangesText(loaded), "400+180 600+100 700+0 700+100");
}

TEST(PeTexts, MachinesAndSubsystems)
{
    EXPECT_EQ(pe::MachineText(0x8664), "x64");
    EXPECT_EQ(pe::MachineText(0x014C), "x86");
    EXPECT_EQ(pe::MachineText(0xAA64), "ARM64");
    EXPECT_EQ(pe::MachineText(0x01C2), "ARM");
    EXPECT_EQ(pe::MachineText(0x0200), "machine 0x0200");
    EXPECT_EQ(pe::MachineText(0x5064), "machine 0x5064");
    EXPECT_EQ(pe::SubsystemText(10), "EFI application");
    EXPECT_EQ(pe::SubsystemText(11), "EFI boot service driver");
    EXPECT_EQ(pe::SubsystemText(12), "EFI runtime driver");
    EXPECT_EQ(pe::SubsystemText(13), "EFI ROM");
    EXPECT_EQ(pe::SubsystemText(2), "Windows GUI");
    EXPECT_EQ(pe::SubsystemText(3), "Windows console");
    EXPECT_EQ(pe::SubsystemText(1), "native");
    EXPECT_EQ(pe::SubsystemText(0), "subsystem 0");
    EXPECT_EQ(pe::SubsystemText(65535), "subsystem 65535");
}

// The first line of a command's output that starts with `prefix`, without it; empty when none.
std::string OutputLine(const std::string& command, const std::string& prefix)
{
    std::string found;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return found;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (found.empty() && text.rfind(prefix, 0) == 0) {
            found = text.substr(prefix.size());
            while (!found.empty() && (found.back() == '\n' || found.back() == ' ' || found.back() == '\r')) found.pop_back();
        }
    }
    pclose(pipe);
    return found;
}

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Boot loaders as Debian ships them (scripts/fetch-efi-samples): the facts of their headers, and
// the image hash, which must be what pesign computes and, where osslsigncode reads the signature,
// the digest that the signer signed.
TEST(ParseImage, DebianBootLoaders)
{
    struct Case {
        const char* File;
        uint16_t Machine;
        bool Signed;
    };
    const Case cases[] = {
        {"shimx64.efi.signed", pe::MachineAmd64, true},
        {"grubx64.efi.signed", pe::MachineAmd64, true},
        {"systemd-bootx64.efi", pe::MachineAmd64, false},  // 140,891 bytes: not a multiple of 8
        {"linuxx64.efi.stub", pe::MachineAmd64, false},
        {"shimaa64.efi.signed", pe::MachineArm64, true},
        {"grubaa64.efi.signed", pe::MachineArm64, true},
    };
    const std::filesystem::path folder = KESTREL_EFI_SAMPLES;
    int signerDigests = 0;
    std::string missing;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const std::filesystem::path path = folder / c.File;
        if (!std::filesystem::exists(path)) {
            missing += std::string(" ") + c.File;
            continue;
        }
        const std::vector<uint8_t> file = ReadBytes(path);
        std::string problem;
        const std::optional<pe::ImageFacts> facts = Parse(file, &problem);
        ASSERT_TRUE(facts) << problem;
        EXPECT_EQ(facts->Machine, c.Machine);
        EXPECT_EQ(facts->Subsystem, pe::SubsystemEfiApplication);
        EXPECT_TRUE(facts->Pe32Plus);
        EXPECT_EQ(facts->CertTable.Length != 0, c.Signed);
        if (c.Signed) {
            EXPECT_EQ(facts->CertTable.Offset + facts->CertTable.Length, file.size());
        }
        EXPECT_TRUE(facts->CertTableEndsFile);
        EXPECT_NE(pe::FindSection(*facts, ".sbat"), nullptr);
        if (std::string(c.File).rfind("shim", 0) == 0) {  // a long name, "/26"
            const pe::Section* level = pe::FindSection(*facts, ".sbatlevel");
            ASSERT_NE(level, nullptr);
            EXPECT_EQ(level->Name.substr(0, 1), "/");
        }
        const std::string digest = Sha256Hex(HashRanges(file, *facts));
        EXPECT_EQ(digest, OutputLine("pesign -h -i '" + path.string() + "' 2>/dev/null", "hash: "));
        const std::string signedDigest =
            OutputLine("osslsigncode verify -in '" + path.string() + "' 2>/dev/null", "Current message digest    : ");
        if (!signedDigest.empty()) {
            EXPECT_EQ(digest, Lower(signedDigest));
            ++signerDigests;
        }
    }
    // The others are checked; the test counts as skipped, which scripts/test takes for a failure.
    if (!missing.empty()) GTEST_SKIP() << "missing in " << folder << ":" << missing << " (scripts/setup fetches them)";
    // osslsigncode reads the single signature of GRUB; shim's table holds two entries, which it refuses.
    EXPECT_GE(signerDigests, 2);
}

}  // namespace

#include "analysis/boot_code.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "analysis/digests.h"
#include "analysis/sha256.h"
#include "platform/native.h"

namespace {

constexpr std::size_t SectorLength = 512;
constexpr uint8_t Nop = 0x90;

// One row of the digest stage: the MD5 of bytes First to Last (both included) of the buffer is
// compared with the stored digest, or with either of two where a loader exists in two builds.
// Digests are written as 32 upper-case hexadecimal digits, the 16 bytes in order.
struct DigestRow {
    uint32_t Order;
    uint32_t Index;
    uint16_t First;
    uint16_t Last;
    const char* Digests[2];  // the second is null for a row with one digest
    const char* Name;
    uint32_t Class;
};

// Tried strictly in this order; the first row that matches names the code. The sector of zeros
// comes after every loader that hashes a prefix, and the two rows that hash from the middle of the
// sector come last.
constexpr DigestRow DigestRows[] = {
    {1, 1, 0, 511, {"5D5CF631A79D9B4C792F3BB759DDF904"}, "DOS 3.30 MBR Code", BootCodeKnown},
    {2, 2, 0, 432, {"C6F4F16F8C43E4858F65D6D9A2B08D3C"}, "TestDisk MBR Code", BootCodeKnown},
    {3, 3, 0, 383, {"1F815FFA7E7B08E50659DBD93656FA59"}, "Linux MBR Code", BootCodeKnown},
    {4, 6, 0, 299, {"DA2BC0BA608F7E3A818F7DABB8737DC0"}, "XP MBR Code", BootCodeKnown},
    {5, 7, 0, 353, {"44AD4B5FE63A751CBAF08CE66EBDEB95", "9BBE40ED0A3430BCCA97C21E666389F1"}, "Vista MBR Code", BootCodeKnown},
    {6, 8, 0, 354, {"B4CD47ACBFC04C1689613D6321648638", "2645B65F0BADE64774F48EEE9F9F9C31"}, "7 MBR Code", BootCodeKnown},
    {7, 9, 0, 354, {"92512AF93C80122CF0D160D4CDAFE17D"}, "TDL4.02 MBR Code", BootCodeBootkit},
    {8, 10, 0, 347, {"8EA5A8842306F99F1437B1C329C2E171"}, "TDL4.03 MBR Code", BootCodeBootkit},
    {9, 11, 0, 367, {"85DA7E82896566BE97C92DCE7D078461"}, "TDL4.04 MBR Code", BootCodeBootkit},
    {10, 12, 0, 248, {"0B370081D823107ABC31E7A15B40D4AA"}, "Whistler.A MBR Code", BootCodeBootkit},
    {11, 13, 0, 324, {"03E90985057877B4676E8330FC20844A"}, "Whistler.B MBR Code", BootCodeBootkit},
    {12, 14, 0, 294, {"8FF1131C1197137A529607D433CA1AFF"}, "Whistler.C MBR Code", BootCodeBootkit},
    {13, 15, 0, 297, {"36045B6AAA56CE4D7D9547E6FA36F13F"}, "Whistler.D MBR Code", BootCodeBootkit},
    {14, 16, 0, 265, {"D779A76AC07D3D8285FB68B9508C53C8"}, "Whistler.E MBR Code", BootCodeBootkit},
    {15, 17, 0, 228, {"624866464CE3CA75AA7979C1AC2BDBE4"}, "Whistler.F MBR Code", BootCodeBootkit},
    {16, 18, 0, 225, {"CD0BFC3B742ED213FAA4B5C6A712097B"}, "Sinowal.A MBR Code", BootCodeBootkit},
    {17, 19, 0, 226, {"B7B9D5FB4A03F1C379914F7FB73D6324"}, "Sinowal.B MBR Code", BootCodeBootkit},
    {18, 20, 0, 348, {"C1EF3DCFA82CDC8DBE60E7FB6574F18F"}, "Mebratix.B MBR Code", BootCodeBootkit},
    {19, 21, 0, 289, {"3D4BF24EC5017FDF46EF36AB2B463701"}, "MebRoot.A MBR Code", BootCodeBootkit},
    {20, 22, 0, 226, {"1750BB05B085B74453EEC1E461EE3DB0"}, "MebRoot.B MBR Code", BootCodeBootkit},
    {21, 23, 0, 290, {"D9E3FEF863E586E5013DC30EB27D9A9E"}, "MebRoot.C MBR Code", BootCodeBootkit},
    {22, 24, 0, 290, {"9C8E20B53A34BF041256A5F5C7F23FD0"}, "MebRoot.D MBR Code", BootCodeBootkit},
    {23, 25, 0, 290, {"4AE166BEA968617075AC9ECA4F65F880"}, "MebRoot.E MBR Code", BootCodeBootkit},
    {24, 26, 0, 371, {"A4D4C7D9F3431B3D007ECF8960914CAF"}, "Smitnyl MBR Code", BootCodeBootkit},
    {25, 27, 0, 363, {"20C53CE1CCB030D2DAEF5C2D04375897"}, "Fips.A Bootkit MBR", BootCodeBootkit},
    {26, 28, 0, 298, {"60D274D607E933F5AEE74226AD0AB8A1"}, "Pihar MBR Code", BootCodeBootkit},
    {27, 29, 0, 418, {"7644732126CE8565397761FF2007AE09"}, "MaxSS.SST.A MBR Code", BootCodeBootkit},
    {28, 30, 0, 413, {"510D446F28E65D73E86358C2D6B58DC7"}, "MaxSS.SST.B MBR Code", BootCodeBootkit},
    {29, 31, 0, 167, {"6496C04613D7C0CE2F5C46F9AEE948A7"}, "BiosKit.A MBR Code", BootCodeBootkit},
    {30, 32, 0, 42, {"038DC7C0ACFFBCEA381365F9E30A98A5"}, "HP Recovery Manager", BootCodeKnown},
    {31, 33, 0, 511, {"BF619EAC0CDF3F68D496EA9344137E8B"}, "Hidden MBR Code !!", BootCodeHidden},
    {32, 5, 16, 431, {"770A65773EF46D887541CCB686E3CFA6"}, "Lenovo boot sector", BootCodeKnown},
    {33, 4, 95, 390, {"570E3AF05D44D09A658956D7013CF171"}, "Grub MBR Code", BootCodeKnown},
};

static_assert(std::size(DigestRows) == DigestRowCount);

constexpr int HexValue(char digit)
{
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

constexpr bool IsDigestText(std::string_view text)
{
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](char digit) { return HexValue(digit) >= 0; });
}

// The table is checked as it is compiled: orders run 1, 2, 3, ...; every index from 1 to the row
// count appears once; every range lies inside the sector; every digest is 32 hexadecimal digits
// (the first always present, the second present or null).
constexpr bool DigestRowsWellFormed()
{
    std::array<int, DigestRowCount + 1> seen{};
    for (std::size_t i = 0; i < DigestRowCount; ++i) {
        const DigestRow& row = DigestRows[i];
        if (row.Order != i + 1) return false;
        if (row.Index < 1 || row.Index > DigestRowCount || seen[row.Index]++ != 0) return false;
        if (row.First > row.Last || row.Last >= SectorLength) return false;
        if (row.Digests[0] == nullptr || !IsDigestText(row.Digests[0])) return false;
        if (row.Digests[1] != nullptr && !IsDigestText(row.Digests[1])) return false;
        if (row.Class != BootCodeKnown && row.Class != BootCodeBootkit && row.Class != BootCodeHidden) {
            return false;
        }
    }
    return true;
}
static_assert(DigestRowCount == 33);
static_assert(DigestRowsWellFormed());

using StoredDigest = std::array<uint8_t, 16>;

constexpr StoredDigest DigestBytes(std::string_view text)
{
    StoredDigest bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(HexValue(text[2 * i]) << 4 | HexValue(text[2 * i + 1]));
    }
    return bytes;
}

// The digests of the table as bytes, converted once while compiling.
struct RowDigests {
    StoredDigest Digests[2];
    std::size_t Count;
};

constexpr std::array<RowDigests, DigestRowCount> StoredDigests = [] {
    std::array<RowDigests, DigestRowCount> stored{};
    for (std::size_t i = 0; i < DigestRowCount; ++i) {
        stored[i].Count = 0;
        for (const char* text : DigestRows[i].Digests) {
            if (text != nullptr) stored[i].Digests[stored[i].Count++] = DigestBytes(text);
        }
    }
    return stored;
}();

// 35 stored digests for 33 rows: the Vista and 7 rows carry two each.
static_assert([] {
    std::size_t total = 0;
    for (const RowDigests& row : StoredDigests) total += row.Count;
    return total;
}() == 35);

// The distinct ends (Last + 1) of the rows that hash from byte 0, ascending: where the one pass
// over the buffer copies its MD5 context.
struct PrefixEnds {
    std::array<uint16_t, DigestRowCount> Ends{};
    std::size_t Count = 0;
    std::array<uint8_t, DigestRowCount> EndOfRow{};  // index into Ends, for rows with First 0
};

constexpr PrefixEnds PrefixEndsOfRows = [] {
    PrefixEnds ends{};
    for (const DigestRow& row : DigestRows) {
        if (row.First != 0) continue;
        const auto end = static_cast<uint16_t>(row.Last + 1);
        std::size_t at = 0;
        while (at < ends.Count && ends.Ends[at] < end) ++at;
        if (at < ends.Count && ends.Ends[at] == end) continue;
        for (std::size_t k = ends.Count; k > at; --k) ends.Ends[k] = ends.Ends[k - 1];
        ends.Ends[at] = end;
        ++ends.Count;
    }
    for (std::size_t i = 0; i < DigestRowCount; ++i) {
        if (DigestRows[i].First != 0) continue;
        for (std::size_t at = 0; at < ends.Count; ++at) {
            if (ends.Ends[at] == DigestRows[i].Last + 1) ends.EndOfRow[i] = static_cast<uint8_t>(at);
        }
    }
    return ends;
}();
static_assert(PrefixEndsOfRows.Count == 26);

// Byte patterns that point to a family when no digest matched.
constexpr uint8_t WhistlerEntry[] = {0xEA, 0x00, 0x7C, 0x00, 0x00, 0x66, 0x60};
constexpr uint8_t Tdl4Decrypt[] = {0xD2, 0x4E, 0x00, 0x45, 0xE2, 0xFA};
constexpr uint8_t MebRootEntry[] = {0xEA, 0x00, 0x7C, 0x00, 0x00, 0x9C, 0x80};
constexpr uint8_t MebRootTableScan[] = {0x80, 0x3C, 0x80, 0x74, 0x0D, 0x38, 0x2C, 0x0F,
                                        0x85, 0xB6, 0x00, 0x83, 0xC6, 0x10, 0xE2, 0xF0};
constexpr uint8_t BootPath[] = {0x5C, 0x62, 0x6F, 0x6F, 0x74};                          // \boot
constexpr uint8_t TestDiskText[] = {0x54, 0x65, 0x73, 0x74, 0x44, 0x69, 0x73, 0x6B};    // TestDisk
constexpr uint8_t AcerText[] = {0x41, 0x63, 0x65, 0x72};                                 // Acer
constexpr uint8_t SystemText[] = {0x00, 0x00, 0x73, 0x79, 0x73, 0x74, 0x65, 0x6D};      // 00 00 system
constexpr uint8_t TcpaText[] = {0x54, 0x43, 0x50, 0x41};                                 // TCPA

// Pattern is searched anywhere (FindPattern), or, when Offset is not Anywhere, compared exactly at
// that offset. AlsoPattern, when given, must be found anywhere as well.
constexpr std::size_t Anywhere = SIZE_MAX;

struct PatternCheck {
    uint32_t Order;
    std::span<const uint8_t> Pattern;
    std::span<const uint8_t> AlsoPattern;
    std::size_t Offset;
    const char* Name;
    uint32_t Class;
    bool Bootkit;  // the pattern is a bootkit family's, not a vendor's
};

constexpr PatternCheck PatternChecks[] = {
    {1, WhistlerEntry, {}, Anywhere, "Possible Whistler MBR Code", BootCodeSuspected, true},
    {2, Tdl4Decrypt, {}, Anywhere, "Possible TDL4 MBR Code", BootCodeSuspected, true},
    {3, MebRootEntry, {}, Anywhere, "Possible MebRoot MBR Code", BootCodeSuspected, true},
    {4, MebRootTableScan, {}, Anywhere, "Possible MebRoot MBR Code", BootCodeSuspected, true},
    {5, BootPath, {}, Anywhere, "Possible MaxSS.sst MBR Code", BootCodeSuspected, true},
    {6, TestDiskText, {}, Anywhere, "Possible TestDisk MBR Code", BootCodeSuspected, false},
    {7, AcerText, SystemText, Anywhere, "Acer Recovery", BootCodeSuspected, false},
    {8, TcpaText, {}, 398, "Possible Lenovo boot sector", BootCodeSuspected, false},
};

constexpr bool PatternChecksWellFormed()
{
    for (std::size_t i = 0; i < std::size(PatternChecks); ++i) {
        const PatternCheck& check = PatternChecks[i];
        if (check.Order != i + 1 || check.Pattern.empty()) return false;
        if (check.Offset != Anywhere && check.Offset + check.Pattern.size() > SectorLength) return false;
    }
    return true;
}
static_assert(std::size(PatternChecks) == 8);
static_assert(PatternChecksWellFormed());

bool CheckHolds(const uint8_t* buffer, const PatternCheck& check)
{
    if (check.Offset != Anywhere) {
        return std::memcmp(buffer + check.Offset, check.Pattern.data(), check.Pattern.size()) == 0;
    }
    if (!FindPattern(buffer, check.Pattern.data(), check.Pattern.size())) return false;
    return check.AlsoPattern.empty() ||
           FindPattern(buffer, check.AlsoPattern.data(), check.AlsoPattern.size());
}

// The table of standard boot code: code of today's systems that the digest rows above predate.
// A row hashes bytes First to Last of the sector's canonical form (StandardCodeForm) under its
// layout's masks; Lead is the form's first two bytes, compared before the form is made.
struct StandardCodeRow {
    const char* Name;
    uint8_t Layout;
    uint16_t First;
    uint16_t Last;
    uint8_t Lead[2];
    const char* Sha256;  // 64 upper-case hexadecimal digits
};

#include "analysis/standard_code_rows.inc"

constexpr std::size_t StandardRowCount = std::size(StandardCodeRows);
// The row of an empty code area, the table's first.
constexpr std::size_t EmptyRow = 0;
static_assert(std::string_view(StandardCodeRows[EmptyRow].Name) == "Empty MBR Code");
constexpr std::size_t LayoutCount = std::size(Layouts);

constexpr bool StandardCodeRowsWellFormed()
{
    for (const StandardCodeRow& row : StandardCodeRows) {
        if (row.Layout >= LayoutCount || row.First + 1 > row.Last || row.Last >= SectorLength) return false;
        const std::string_view digest = row.Sha256;
        if (digest.size() != 64 || !std::all_of(digest.begin(), digest.end(), [](char d) { return HexValue(d) >= 0; })) {
            return false;
        }
    }
    // Masks run in ascending order without touching, as StandardCodeForm walks them.
    for (std::span<const MaskedRange> masks : Layouts) {
        for (std::size_t k = 0; k < masks.size(); ++k) {
            if (masks[k].First > masks[k].Last || masks[k].Last >= SectorLength) return false;
            if (k > 0 && masks[k].First <= masks[k - 1].Last + 1) return false;
        }
    }
    return true;
}
static_assert(StandardCodeRowsWellFormed());

constexpr std::array<Sha256Value, StandardRowCount> StandardDigests = [] {
    std::array<Sha256Value, StandardRowCount> digests{};
    for (std::size_t i = 0; i < StandardRowCount; ++i) {
        for (std::size_t k = 0; k < 32; ++k) {
            const char* text = StandardCodeRows[i].Sha256;
            digests[i][k] = static_cast<uint8_t>(HexValue(text[2 * k]) << 4 | HexValue(text[2 * k + 1]));
        }
    }
    return digests;
}();

// Every row hashes from the form's start, and no layout masks its first two positions: so every
// form starts with the sector's first two bytes that are no 0x90, and the lead bytes can be
// compared before any form is made.
static_assert([] {
    for (const StandardCodeRow& row : StandardCodeRows) {
        if (row.First != 0 || (!Layouts[row.Layout].empty() && Layouts[row.Layout][0].First < 2)) return false;
    }
    return true;
}());

// The first row of the table that names the sector, or none. Each layout's form is made once, when
// a row of it first gets past its lead bytes.
std::optional<std::size_t> MatchStandardCode(const uint8_t* sector)
{
    uint8_t lead[2] = {};
    for (std::size_t read = 0, kept = 0; read < SectorLength && kept < 2; ++read) {
        if (sector[read] != Nop) lead[kept++] = sector[read];
    }
    std::array<std::array<uint8_t, SectorLength>, LayoutCount> forms;
    std::array<bool, LayoutCount> made{};
    for (std::size_t i = 0; i < StandardRowCount; ++i) {
        const StandardCodeRow& row = StandardCodeRows[i];
        if (lead[0] != row.Lead[0] || lead[1] != row.Lead[1]) continue;
        auto& form = forms[row.Layout];
        if (!made[row.Layout]) {
            StandardCodeForm(sector, Layouts[row.Layout].data(), Layouts[row.Layout].size(), form.data());
            made[row.Layout] = true;
        }
        if (Sha256Digest(form.data() + row.First, row.Last - row.First + 1u) == StandardDigests[i]) return i;
    }
    return std::nullopt;
}

}  // namespace

void StandardCodeForm(const uint8_t* sector, const MaskedRange* masks, std::size_t maskCount, uint8_t* form)
{
    std::size_t position = 0;
    std::size_t mask = 0;  // the first mask that does not end before the position
    for (std::size_t read = 0; read < SectorLength && position < SectorLength; ++read) {
        while (mask < maskCount && masks[mask].Last < position) ++mask;
        if (mask < maskCount && masks[mask].First <= position) {
            form[position++] = 0;
        } else if (sector[read] != Nop) {
            form[position++] = sector[read];
        }
    }
    std::fill(form + position, form + SectorLength, uint8_t{0});
}

uint8_t* StripNops(uint8_t* destination, const uint8_t* source)
{
    std::size_t write = 0;
    for (std::size_t read = 0; read < SectorLength; ++read) {
        if (source[read] != Nop) destination[write++] = source[read];
    }
    return destination;
}

bool Md5Matches(const uint8_t* data, std::size_t length, const uint8_t* digest)
{
    const std::optional<Md5Value> actual = Md5Digest(data, length);
    return actual && std::equal(actual->begin(), actual->end(), digest);
}

// A 0x90 byte met while comparing moves the start position forward for good: it does not move back
// when the attempt fails, and the next attempt starts one byte after the shifted position. A
// pattern split by one 0x90 is found; one split by two is not.
bool FindPattern(const uint8_t* buffer, const uint8_t* pattern, std::size_t length)
{
    // Without a 0x90 byte in the buffer nothing shifts, and the search is a plain one; the stripped
    // copies that the reports identify never hold one.
    if (std::memchr(buffer, Nop, SectorLength) == nullptr) {
        if (length == 0) return true;
        if (length > SectorLength) return false;
        return std::search(buffer, buffer + SectorLength, pattern, pattern + length) != buffer + SectorLength;
    }
    std::size_t start = 0;
    while (start < SectorLength) {
        bool matched = true;
        for (std::size_t j = 0; j < length; ++j) {
            if (start + j >= SectorLength) {
                matched = false;
                break;
            }
            if (buffer[start + j] == Nop) {
                ++start;
                if (start + j >= SectorLength) {
                    matched = false;
                    break;
                }
            }
            if (buffer[start + j] != pattern[j]) {
                matched = false;
                break;
            }
        }
        if (matched) return true;
        ++start;
    }
    return false;
}

DigestRowShape DigestRowShapeAt(std::size_t position)
{
    if (position >= DigestRowCount) return {};
    return {DigestRows[position].First, DigestRows[position].Last,
            static_cast<uint32_t>(StoredDigests[position].Count)};
}

bool DigestRowRanges(const uint8_t* buffer, std::array<std::array<uint8_t, 16>, DigestRowCount>& digests)
{
    native::Md5Provider provider;
    if (native::LoadMd5Provider(&provider) != 0) return false;
    auto finish = [&provider](native::Md5Context context, StoredDigest& digest) {
        native::Md5Final(provider, &context);
        std::memcpy(digest.data(), context.Bytes + native::Md5DigestOffset, digest.size());
    };

    // One pass over the prefix: the context as it stands at each distinct end, finished on a copy.
    std::array<StoredDigest, DigestRowCount> atEnd;
    native::Md5Context running{};
    native::Md5Init(provider, &running);
    std::size_t hashed = 0;
    for (std::size_t at = 0; at < PrefixEndsOfRows.Count; ++at) {
        const std::size_t end = PrefixEndsOfRows.Ends[at];
        native::Md5Update(provider, &running, buffer + hashed, static_cast<uint32_t>(end - hashed));
        hashed = end;
        finish(running, atEnd[at]);
    }

    for (std::size_t i = 0; i < DigestRowCount; ++i) {
        const DigestRow& row = DigestRows[i];
        if (row.First == 0) {
            digests[i] = atEnd[PrefixEndsOfRows.EndOfRow[i]];
            continue;
        }
        native::Md5Context own{};
        native::Md5Init(provider, &own);
        native::Md5Update(provider, &own, buffer + row.First, uint32_t{row.Last} - row.First + 1);
        finish(own, digests[i]);
    }
    return true;
}

uint32_t IdentifyBootCode(const uint8_t* buffer, BootCodeResult& result, const uint8_t* original)
{
    result.MatchIndex = 0;
    result.StandardRow = 0;
    result.Empty = false;
    result.Name = nullptr;
    result.Bootkit = false;
    // Without an MD5 provider no digest can match; the patterns still can.
    std::array<StoredDigest, DigestRowCount> digests;
    if (DigestRowRanges(buffer, digests)) {
        for (std::size_t i = 0; i < DigestRowCount; ++i) {
            const RowDigests& stored = StoredDigests[i];
            for (std::size_t k = 0; k < stored.Count; ++k) {
                if (digests[i] == stored.Digests[k]) {
                    result.MatchIndex = DigestRows[i].Index;
                    result.Name = DigestRows[i].Name;
                    result.Bootkit = DigestRows[i].Class == BootCodeBootkit;
                    return DigestRows[i].Class;
                }
            }
        }
    }

    if (const std::optional<std::size_t> row = MatchStandardCode(original != nullptr ? original : buffer)) {
        result.StandardRow = static_cast<uint32_t>(*row + 1);
        result.Name = StandardCodeRows[*row].Name;
        result.Empty = *row == EmptyRow;
        return BootCodeKnown;
    }

    for (const PatternCheck& check : PatternChecks) {
        if (CheckHolds(buffer, check)) {
            result.Name = check.Name;
            result.Bootkit = check.Bootkit;
            return check.Class;
        }
    }
    result.Name = "Unknown MBR Code";
    return BootCodeUnknown;
}

uint32_t IdentifySector(const uint8_t* sector, BootCodeResult& result)
{
    uint8_t stripped[SectorLength] = {};
    StripNops(stripped, sector);
    return IdentifyBootCode(stripped, result, sector);
}

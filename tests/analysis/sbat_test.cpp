// SBAT: the .sbat text of boot files, shim's .sbatlevel, and the revocations a level makes; on
// crafted texts and on Debian's shim and GRUB (scripts/fetch-efi-samples).
#include "analysis/sbat/sbat.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/pe/pe_image.h"
#include "tests/test_support.h"

namespace {

using namespace std::string_literals;

// The pointer aliases the string's own buffer, so it stays valid only while that string lives
// unchanged; the length always comes separately from size(), so embedded NULs reach the parser.
const uint8_t* Bytes(const std::string& text)
{
    return reinterpret_cast<const uint8_t*>(text.data());
}

// Entries as "component,generation,vendor,package,version,url" lines joined by " | ".
std::string EntriesText(const std::vector<sbat::Entry>& entries)
{
    std::string out;
    for (const sbat::Entry& e : entries) {
        if (!out.empty()) out += " | ";
        // std::to_string prints the parsed number, so a generation written "05" in the text comes
        // out here as "5".
        out += e.Component + "," + std::to_string(e.Generation) + "," + e.Vendor + "," + e.Package + "," + e.Version + "," + e.Url;
    }
    return out;
}

// Gives "component,generation" pairs separated by single spaces; an empty list gives "".
std::string RequirementsText(const std::vector<sbat::Requirement>& requirements)
{
    std::string out;
    for (const sbat::Requirement& r : requirements) out += (out.empty() ? "" : " ") + r.Component + "," + std::to_string(r.Generation);
    return out;
}

// Joins problem lines with " / " so that a whole problem list compares against one expected
// string; no problems gives "".
std::string Joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines) out += (out.empty() ? "" : " / ") + line;
    return out;
}

// The first line of every sample .sbat text: the SBAT format's own record, with generation 1.
const std::string SbatLine = "sbat,1,SBAT Version,sbat,1,https://github.com/rhboot/shim/blob/main/SBAT.md\n";

TEST(ParseSbat, Texts)
{
    // Entries is in EntriesText form and Problems in Joined form; "" means none expected.
    struct Case {
        const char* Name;
        std::string Text;
        const char* Entries;
        const char* Problems;
    };
    // The "s" literal keeps the NUL and "grub,1,a,b,c,d" after it, yet the expected entries stop
    // at "u", so reading ends at the first zero; CR LF, blank and whitespace-only lines give
    // neither entries nor problems. Bad lines are dropped with a problem naming their 1-based line
    // number while good lines around them are kept. 4294967295 (2^32 - 1) is the largest
    // generation taken; a sign, a leading space or hex is refused. Short lines are padded with
    // empty fields, extra fields are cut, and bytes such as 0x01 or 0xFF in a name pass unchanged.
    const Case cases[] = {
        {"Debian's shim", SbatLine + "shim,4,UEFI shim,shim,1,https://github.com/rhboot/shim\n"
                                     "shim.debian,1,Debian,shim,16.1,https://tracker.debian.org/pkg/shim\n",
         "sbat,1,SBAT Version,sbat,1,https://github.com/rhboot/shim/blob/main/SBAT.md | "
         "shim,4,UEFI shim,shim,1,https://github.com/rhboot/shim | shim.debian,1,Debian,shim,16.1,https://tracker.debian.org/pkg/shim",
         ""},
        {"CR LF, blank lines, no final line end, zeros after",
         "\r\n  \n"
         "grub,5,Free Software Foundation,grub,2.06,https://www.gnu.org/software/grub/\r\n\r\n\t\n"
         "grub.debian,05,Debian,grub2,2.06-13,u\0grub,1,a,b,c,d\n"s,  // the zero and what follows it included
         "grub,5,Free Software Foundation,grub,2.06,https://www.gnu.org/software/grub/ | grub.debian,5,Debian,grub2,2.06-13,u", ""},
        {"missing generations", "grub\ngrub,\nshim,4,a,b,c,d\n,3,a,b,c,d\n", "shim,4,a,b,c,d",
         "line 1: component \"grub\" has no generation / line 2: generation \"\" of \"grub\" is not a number below 2^32 / "
         "line 4: no component name"},
        {"numbers that are not generations",
         "a,4294967295,v,p,1,u\nb,4294967296,v,p,1,u\nc,99999999999999999999,v,p,1,u\nd,-1,v,p,1,u\ne, 5,v,p,1,u\nf,0x5,v,p,1,u\n",
         "a,4294967295,v,p,1,u",
         "line 2: generation \"4294967296\" of \"b\" is not a number below 2^32 / "
         "line 3: generation \"99999999999999999999\" of \"c\" is not a number below 2^32 / "
         "line 4: generation \"-1\" of \"d\" is not a number below 2^32 / line 5: generation \" 5\" of \"e\" is not a number below 2^32 / "
         "line 6: generation \"0x5\" of \"f\" is not a number below 2^32"},
        {"too few and too many fields", "grub,5\ngrub.a,2,v\ngrub.b,3,v,p,1,u,extra,more\n",
         "grub,5,,,, | grub.a,2,v,,, | grub.b,3,v,p,1,u",
         "line 1: 2 of the 6 fields / line 2: 3 of the 6 fields / line 3: 8 fields; those past the 6th are left out"},
        {"a name that is not text", std::string("gr\x01ub\xff,7,v,p,1,u\n"), "gr\x01ub\xff,7,v,p,1,u", ""},
        {"empty", "", "", ""},
        {"only zeros", std::string(16, '\0'), "", ""},
    };
    for (const Case& c : cases) {
        // Tags any failure inside this iteration with the case's name.
        SCOPED_TRACE(c.Name);
        const sbat::Metadata metadata = sbat::ParseSbat(Bytes(c.Text), c.Text.size());
        EXPECT_EQ(EntriesText(metadata.Entries), c.Entries);
        EXPECT_EQ(Joined(metadata.Problems), c.Problems);
    }
}

// What is read is bounded: 64 entries, 8 KiB of text (no line cut by the bound), 16 problem lines.
TEST(ParseSbat, Bounds)
{
    std::string many;
    // 70 good lines, more than MaxEntries, so only c0 to c63 are kept.
    for (int i = 0; i < 70; ++i) many += "c" + std::to_string(i) + "," + std::to_string(i) + ",v,p,1,u\n";
    sbat::Metadata metadata = sbat::ParseSbat(Bytes(many), many.size());
    // ASSERT stops here on a wrong count, so back() below never runs on an empty vector.
    ASSERT_EQ(metadata.Entries.size(), sbat::MaxEntries);
    EXPECT_EQ(metadata.Entries.back().Component, "c63");
    EXPECT_EQ(Joined(metadata.Problems), "more than 64 entries; the rest is not read");

    // "a,1,v,p,1," is 10 bytes, so the first line with its newline is 10 + 8180 + 1 = 8191 bytes;
    // the second line starts at 8191 and would end at 8203, past the 8192-byte bound, so it is
    // dropped whole instead of being read in part.
    std::string big = "a,1,v,p,1," + std::string(sbat::MaxTextBytes - 12, 'u') + "\nb,2,v,p,1,u\n";
    metadata = sbat::ParseSbat(Bytes(big), big.size());
    EXPECT_EQ(metadata.Entries.size(), 1u);
    EXPECT_EQ(Joined(metadata.Problems), "the text runs past 8192 bytes; the rest is not read");

    std::string bad;
    // Each "x" line is a problem (no generation), 40 of them, more than the list holds.
    for (int i = 0; i < 40; ++i) bad += "x\n";
    metadata = sbat::ParseSbat(Bytes(bad), bad.size());
    ASSERT_EQ(metadata.Problems.size(), sbat::MaxProblems);
    // The last allowed slot carries the notice that more problems were dropped.
    EXPECT_EQ(metadata.Problems.back(), "more problems, not listed");
}

// Shim's .sbatlevel as Debian's shim 16.1 carries it.
const std::string DebianLevel("\0\0\0\0\x08\0\0\0\x29\0\0\0"
                              "sbat,1,2025021800\nshim,4\ngrub,5\n\0"
                              "sbat,1,2025051000\nshim,4\ngrub,5\ngrub.proxmox,2\n\0",
                              93);

TEST(ParseSbatLevel, ShimsLayout)
{
    // Preset to a non-empty value to show that a successful parse clears it.
    std::string problem = "stale";
    const std::optional<sbat::Level> level = sbat::ParseSbatLevel(Bytes(DebianLevel), DebianLevel.size(), &problem);
    // Streams the parser's reason into the failure message.
    ASSERT_TRUE(level) << problem;
    EXPECT_EQ(problem, "");
    // The head is three little-endian 32-bit words: version 0, then 8 and 0x29 (41), the offsets
    // of the two texts counted from byte 4. That puts the previous text at 12, right after the
    // head, and the latest at 45; the 33-byte previous text (with its NUL) ends exactly there, and
    // the 48-byte latest ends at 93.
    EXPECT_EQ(level->Version, 0u);
    EXPECT_EQ(level->Previous.FormatGeneration, 1u);
    EXPECT_EQ(level->Previous.Date, "2025021800");
    EXPECT_EQ(RequirementsText(level->Previous.Requirements), "shim,4 grub,5");
    EXPECT_EQ(level->Latest.Date, "2025051000");
    EXPECT_EQ(RequirementsText(level->Latest.Requirements), "shim,4 grub,5 grub.proxmox,2");
    EXPECT_TRUE(level->Previous.Problems.empty());
    EXPECT_TRUE(level->Latest.Problems.empty());
}

TEST(ParseSbatLevel, Refusals)
{
    // Returns a copy of DebianLevel with one head word replaced.
    auto with = [](uint32_t at, uint32_t value) {
        std::string bytes = DebianLevel;
        // Writes the word low byte first, matching the head's little-endian layout.
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
        return bytes;
    };
    struct Case {
        const char* Name;
        std::string Bytes;
        const char* Problem;
    };
    // Offsets are reported after adding 4: 4 + 4 = 8 lies inside the head, 4 + 89 = 93 is the
    // section's end (the range 12 to 93 excludes it), and 4 + 0xFFFFFFFF is reported as
    // 4294967299, so the sum is formed without 32-bit wraparound. Dropping the final byte removes
    // the latest text's closing NUL.
    const Case cases[] = {
        {"empty", "", "the section is 0 bytes, less than its 12-byte head"},
        {"head cut short", DebianLevel.substr(0, 11), "the section is 11 bytes, less than its 12-byte head"},
        {"only the head", DebianLevel.substr(0, 12), "the previous level starts at 12, outside the texts (12 to 12)"},
        {"another version", with(0, 1), "version 1 of the layout is not known"},
        {"previous in the head", with(4, 4), "the previous level starts at 8, outside the texts (12 to 93)"},
        {"latest past the end", with(8, 89), "the latest level starts at 93, outside the texts (12 to 93)"},
        {"an offset near 4 GiB", with(8, 0xFFFFFFFF), "the latest level starts at 4294967299, outside the texts (12 to 93)"},
        {"no NUL at the end", DebianLevel.substr(0, 92), "the latest level has no NUL before the section's end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string problem;
        // Each refusal gives no level.
        EXPECT_FALSE(sbat::ParseSbatLevel(Bytes(c.Bytes), c.Bytes.size(), &problem));
        EXPECT_EQ(problem, c.Problem);
        // A null problem pointer is accepted and changes nothing about the refusal.
        EXPECT_FALSE(sbat::ParseSbatLevel(Bytes(c.Bytes), c.Bytes.size(), nullptr));
    }
}

TEST(ParsePolicy, Texts)
{
    struct Case {
        const char* Name;
        std::string Text;
        uint32_t FormatGeneration;
        const char* Date;
        const char* Requirements;
        const char* Problems;
    };
    // Only the first two fields after "sbat" are read, as format generation and date. Without that
    // line FormatGeneration stays 0, the date stays empty and the first line still counts as a
    // requirement. A date-less "sbat,1" still sets generation 1, and bad requirement lines are
    // dropped with problems.
    const Case cases[] = {
        {"fields past the second ignored", "sbat,1,2024010900,extra\r\nshim,4,x\n\ngrub,3\n", 1, "2024010900", "shim,4 grub,3", ""},
        {"no sbat line", "shim,4\ngrub,3\n", 0, "", "shim,4 grub,3", "line 1: not the \"sbat\" line; no date"},
        {"sbat line without a date", "sbat,1\ngrub\ngrub.x,99999999999\n", 1, "", "",
         "line 1: no date / line 2: component \"grub\" has no generation / "
         "line 3: generation \"99999999999\" of \"grub.x\" is not a number below 2^32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const sbat::Policy policy = sbat::ParsePolicy(Bytes(c.Text), c.Text.size());
        EXPECT_EQ(policy.FormatGeneration, c.FormatGeneration);
        EXPECT_EQ(policy.Date, c.Date);
        EXPECT_EQ(RequirementsText(policy.Requirements), c.Requirements);
        EXPECT_EQ(Joined(policy.Problems), c.Problems);
    }
}

// An entry is revoked when the level names its component with a higher generation than the entry's
// own.
TEST(SbatRevocations, ComponentsBelowTheLevel)
{
    const std::string grub = SbatLine + "grub,3,Free Software Foundation,grub,2.04,u\n"
                                        "grub.debian,4,Debian,grub2,2.04-20,u\n"
                                        "grub.debian,5,Debian,grub2,2.04-20,u\n";
    // Parsed once and shared by every case; it holds grub 3 and grub.debian 4 and 5.
    const std::vector<sbat::Entry> entries = sbat::ParseSbat(Bytes(grub), grub.size()).Entries;
    struct Case {
        const char* Name;
        std::string Level;
        const char* Revoked;  // component,generation,required
    };
    // grub,3 is below 4 and revoked; grub.debian at 4 and 5 is not below 4. With grub.debian named
    // as 6 and 2, the 6 applies, so both entries fall. Names match only byte for byte, so "GRUB"
    // and "grub " hit nothing. "sbat,9" is read as the format line, not as a requirement against
    // the file's sbat,1 entry.
    const Case cases[] = {
        {"below, equal, above", "sbat,1,2025\ngrub,4\ngrub.debian,4\nshim,4\n", "grub,3,4"},
        {"a component the file lacks", "sbat,1,2025\ngrub.proxmox,2\nshim,9\n", ""},
        {"named twice: the higher", "sbat,1,2025\ngrub.debian,6\ngrub.debian,2\n", "grub.debian,4,6 grub.debian,5,6"},
        {"names compared byte for byte", "sbat,1,2025\nGRUB,9\ngrub ,9\n", ""},
        {"the format's line is not a component", "sbat,9,2025\n", ""},
        {"empty level", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const sbat::Policy policy = sbat::ParsePolicy(Bytes(c.Level), c.Level.size());
        std::string revoked;
        // The expected strings list revocations in the order of the file's entries.
        for (const sbat::Revocation& r : sbat::SbatRevocations(entries, policy)) {
            revoked += (revoked.empty() ? "" : " ") + r.Component + "," + std::to_string(r.Generation) + "," + std::to_string(r.Required);
        }
        EXPECT_EQ(revoked, c.Revoked);
    }
}

// Debian's shim and GRUB: their .sbat texts, shim's levels, and neither revoked by shim's levels.
TEST(Sbat, DebianShimAndGrub)
{
    const std::filesystem::path folder = KESTREL_EFI_SAMPLES;
    struct Case {
        const char* File;
        const char* Entries;
    };
    const char* grubEntries =
        "sbat,1,SBAT Version,sbat,1,https://github.com/rhboot/shim/blob/main/SBAT.md | "
        "grub,5,Free Software Foundation,grub,2.06,https://www.gnu.org/software/grub/ | "
        "grub.debian,5,Debian,grub2,2.06-13+deb12u2,https://tracker.debian.org/pkg/grub2 | "
        "grub.debian12,1,Debian,grub2,2.06-13+deb12u2,https://tracker.debian.org/pkg/grub2";
    const char* shimEntries =
        "sbat,1,SBAT Version,sbat,1,https://github.com/rhboot/shim/blob/main/SBAT.md | "
        "shim,4,UEFI shim,shim,1,https://github.com/rhboot/shim | "
        "shim.debian,1,Debian,shim,16.1,https://tracker.debian.org/pkg/shim";
    const Case cases[] = {
        {"shimx64.efi.signed", shimEntries},
        {"shimaa64.efi.signed", shimEntries},
        {"grubx64.efi.signed", grubEntries},
        {"grubaa64.efi.signed", grubEntries},
    };
    // Collects the names of absent sample files; the files that are present are still checked.
    std::string missing;
    std::vector<sbat::Level> levels;
    std::vector<std::vector<sbat::Entry>> files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const std::filesystem::path path = folder / c.File;
        if (!std::filesystem::exists(path)) {
            missing += std::string(" ") + c.File;
            continue;
        }
        const std::vector<uint8_t> file = ReadBytes(path);
        std::string problem;
        const std::optional<pe::ImageFacts> facts = pe::ParseImage(file.data(), file.size(), file.size(), &problem);
        ASSERT_TRUE(facts) << problem;
        // Both boot files must carry a .sbat section.
        const pe::Section* section = pe::FindSection(*facts, ".sbat");
        ASSERT_NE(section, nullptr);
        // Offset and Length locate the section's bytes inside the file buffer, and only that range
        // is parsed.
        const pe::Range text = pe::LoadedData(*section);
        const sbat::Metadata metadata = sbat::ParseSbat(file.data() + text.Offset, text.Length);
        EXPECT_EQ(EntriesText(metadata.Entries), c.Entries);
        EXPECT_TRUE(metadata.Problems.empty()) << Joined(metadata.Problems);
        files.push_back(metadata.Entries);

        const pe::Section* levelSection = pe::FindSection(*facts, ".sbatlevel");
        // rfind at position 0 tests for the "shim" prefix; GRUB files must have no .sbatlevel
        // section.
        if (std::string(c.File).rfind("shim", 0) != 0) {
            EXPECT_EQ(levelSection, nullptr);
            continue;
        }
        ASSERT_NE(levelSection, nullptr);
        const pe::Range levelBytes = pe::LoadedData(*levelSection);
        // Both shim builds carry the same 93-byte level as DebianLevel.
        EXPECT_EQ(levelBytes.Length, DebianLevel.size());
        const std::optional<sbat::Level> level = sbat::ParseSbatLevel(file.data() + levelBytes.Offset, levelBytes.Length, &problem);
        ASSERT_TRUE(level) << problem;
        EXPECT_EQ(level->Previous.Date, "2025021800");
        EXPECT_EQ(RequirementsText(level->Latest.Requirements), "shim,4 grub,5 grub.proxmox,2");
        levels.push_back(*level);
    }
    // Every shim level, previous and latest, is checked against the entries of every file read,
    // shim's own included.
    for (const sbat::Level& level : levels) {
        for (const std::vector<sbat::Entry>& entries : files) {
            EXPECT_TRUE(sbat::SbatRevocations(entries, level.Previous).empty());
            EXPECT_TRUE(sbat::SbatRevocations(entries, level.Latest).empty());
        }
    }
    // Skips only after all present files passed their checks, naming the absent ones.
    if (!missing.empty()) GTEST_SKIP() << "missing in " << folder << ":" << missing << " (scripts/setup fetches them)";
}

}  // namespace

// The partitions of a whole disk as the system lists them, decoded from disks built here sector by
// sector (the images made by the partitioning tools themselves are in tests/offline/).
#include "analysis/disk_layout.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/little_endian.h"

namespace {

using little_endian::Store16;
using little_endian::Store32;
using little_endian::Store64;

// A disk in memory, with a count of the sectors read.
struct MemoryDisk {
    // Zero-filled, so every sector starts unsigned and every table slot empty until a test writes
    // it.
    explicit MemoryDisk(uint64_t sectors, uint32_t sectorSize = 512) : SectorSize(sectorSize), Bytes(sectors * sectorSize) {}
    uint32_t SectorSize;
    std::vector<uint8_t> Bytes;
    // Mutable because Decode is const yet its reader counts sectors; the chain bound test checks
    // this count.
    mutable uint64_t SectorsRead = 0;

    uint64_t Sectors() const { return Bytes.size() / SectorSize; }
    uint8_t* At(uint64_t sector) { return Bytes.data() + sector * SectorSize; }
    // Writes the two boot signature bytes at offsets 510 and 511 of the sector, whatever the
    // sector size.
    void Signature(uint64_t sector)
    {
        At(sector)[510] = 0x55;
        At(sector)[511] = 0xAA;
    }
    // Fills table entry `index` (0 to 3) of the 16-byte entries from offset 446: boot flag at 0,
    // type at 4, then start and count as 32-bit little-endian values at 8 and 12. It also signs
    // the sector, so writing any slot makes the sector a signed table. Index 1 is the table's
    // second slot, which the cases' text calls slot 2.
    void Slot(uint64_t sector, int index, uint8_t type, uint32_t start, uint32_t count, uint8_t boot = 0)
    {
        uint8_t* raw = At(sector) + 446 + 16 * index;
        raw[0] = boot;
        raw[4] = type;
        Store32(raw + 8, start);
        Store32(raw + 12, count);
        Signature(sector);
    }
    DiskLayout Decode() const
    {
        return DecodeDiskLayout(
            [this](uint64_t first, uint32_t count, uint8_t* out) {
                // Refuses any range past the disk, so the decoder sees a failed read rather than
                // stray bytes. The sum is 64-bit, so a huge link cannot wrap, and only successful
                // reads are counted.
                if (first + count > Sectors()) return false;
                SectorsRead += count;
                std::memcpy(out, Bytes.data() + first * SectorSize, std::size_t{count} * SectorSize);
                return true;
            },
            Sectors(), SectorSize);
    }
};

Guid GuidOf(const std::string& text)
{
    // "C12A7328-F81F-11D2-BA4B-00A0C93EC93B": the first three fields stored little-endian.
    std::string hex;
    for (char c : text) {
        if (c != '-') hex += c;
    }
    uint8_t plain[16];
    // Each pair of hex digits becomes one byte; text with fewer than 32 digits after the dashes
    // throws.
    for (int i = 0; i < 16; ++i) plain[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    // For example, C12A7328 is stored as 28 73 2A C1, and F81F and 11D2 as 1F F8 and D2 11; the
    // last eight bytes keep their order.
    return Guid{plain[3], plain[2], plain[1], plain[0], plain[5], plain[4], plain[7], plain[6],
                plain[8], plain[9], plain[10], plain[11], plain[12], plain[13], plain[14], plain[15]};
}

// Type GUIDs in text form; the GPT test checks that GuidText gives EfiSystem back in this same
// form.
const std::string EfiSystem = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
const std::string BasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
const std::string LinuxFs = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";

// First and Last are inclusive, so 40 to 239 is 200 sectors.
struct GptEntry {
    std::string Type;
    uint64_t First = 0;
    uint64_t Last = 0;
    uint64_t Attributes = 0;
    std::u16string Name;
};

// Writes a GPT of 128 entries of 128 bytes: the primary copy at sector 1 (entries from 2) and the
// backup in the last sector (entries just before it), each with correct CRCs.
void WriteGpt(MemoryDisk& disk, const std::vector<GptEntry>& entries)
{
    const uint32_t size = disk.SectorSize;
    const uint64_t last = disk.Sectors() - 1;
    // Sectors taken by the 16384-byte array: 32 of 512 bytes, or 4 of 4096 bytes.
    const uint64_t entrySectors = 128 * 128 / size;
    std::vector<uint8_t> array(128 * 128);
    // Entries past those given stay zero.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        uint8_t* e = array.data() + 128 * i;
        const Guid type = GuidOf(entries[i].Type);
        std::memcpy(e, type.data(), 16);
        e[16] = static_cast<uint8_t>(i + 1);  // a partition GUID of its own
        Store64(e + 32, entries[i].First);
        Store64(e + 40, entries[i].Last);
        Store64(e + 48, entries[i].Attributes);
        // Names are UTF-16 code units stored little-endian from offset 56.
        for (std::size_t k = 0; k < entries[i].Name.size(); ++k) Store16(e + 56 + 2 * k, entries[i].Name[k]);
    }
    // Both headers carry the CRC of the whole 128-entry array, unused entries included, so it is
    // computed once.
    const uint32_t arrayCrc = Crc32(array.data(), array.size());
    // Writes one header at sector `my`, pointing at its twin and its own entries, then copies the
    // array there. First usable is just past the primary entries and last usable just before the
    // backup's. On 20000 sectors of 512 bytes, that gives 34 and 19999 - 1 - 32 = 19966.
    auto header = [&](uint64_t my, uint64_t alternate, uint64_t entriesAt) {
        uint8_t* h = disk.At(my);
        std::memset(h, 0, size);
        std::memcpy(h, "EFI PART", 8);
        Store32(h + 8, 0x00010000);
        Store32(h + 12, 92);
        Store64(h + 24, my);
        Store64(h + 32, alternate);
        Store64(h + 40, 2 + entrySectors);
        Store64(h + 48, last - 1 - entrySectors);
        Store64(h + 72, entriesAt);
        Store32(h + 80, 128);
        Store32(h + 84, 128);
        Store32(h + 88, arrayCrc);
        // The header CRC is taken last, over 92 bytes whose own CRC field is still zero from the
        // memset; any later change in those bytes breaks it.
        Store32(h + 16, Crc32(h, 92));
        std::memcpy(disk.At(entriesAt), array.data(), array.size());
    };
    header(1, last, 2);
    // The backup's entries fill the sectors just before the last one, for example from 4999 - 32 =
    // 4967 on a 5000-sector disk.
    header(last, 1, last - entrySectors);
}

TEST(DiskLayout, PrimarySlotsThenTheExtendedChainNumberedAsTheSystemNumbersThem)
{
    MemoryDisk disk(20000);
    // Slot 1 empty, slot 2 the extended container, slots 3 and 4 primaries.
    disk.Slot(0, 1, 0x0F, 1000, 9000);
    disk.Slot(0, 2, 0x07, 100, 400, 0x80);
    disk.Slot(0, 3, 0x0C, 10000, 500);
    // Chain: EBR at 1000 (logical at +63), link to 3000 (relative to 1000), EBR at 4000 (logical
    // at +100), end.
    disk.Slot(1000, 0, 0x83, 63, 900);
    disk.Slot(1000, 1, 0x05, 3000, 2000);
    disk.Slot(4000, 0, 0x82, 100, 700);
    const DiskLayout layout = disk.Decode();
    ASSERT_EQ(layout.Style, LayoutStyle::Mbr);
    ASSERT_EQ(layout.Partitions.size(), 4u);
    struct Row {
        uint32_t Number;
        uint8_t Type;
        uint64_t Start, Count;
        bool Boot, Logical;
    };
    // The primaries come first in slot order, numbered 1 and 2 though they sit in slots 3 and 4;
    // the logicals follow from 3, and the container takes no number. A logical starts at its EBR
    // plus its relative start: 1000 + 63 = 1063. The next EBR is at the container start plus the
    // link, 1000 + 3000 = 4000, so that logical starts at 4100.
    const Row expected[] = {{1, 0x07, 100, 400, true, false},
                            {2, 0x0C, 10000, 500, false, false},
                            {3, 0x83, 1063, 900, false, true},
                            {4, 0x82, 4100, 700, false, true}};
    for (std::size_t i = 0; i < 4; ++i) {
        const LaidOutPartition& p = layout.Partitions[i];
        EXPECT_EQ(p.Number, expected[i].Number) << i;
        EXPECT_EQ(p.MbrType, expected[i].Type) << i;
        EXPECT_EQ(p.StartSector, expected[i].Start) << i;
        EXPECT_EQ(p.SectorCount, expected[i].Count) << i;
        EXPECT_EQ(p.Bootable, expected[i].Boot) << i;
        EXPECT_EQ(p.Logical, expected[i].Logical) << i;
        EXPECT_FALSE(p.Gpt);
    }
    // A chain that ends with no link is normal and leaves no note.
    EXPECT_TRUE(layout.Notes.empty());
}

TEST(DiskLayout, ABrokenOrEndlessExtendedChainStopsWithANote)
{
    struct Case {
        const char* Name;
        void (*Build)(MemoryDisk&);
        std::size_t Logicals;
        const char* Note;
    };
    const Case cases[] = {
        {"links past the end",
         [](MemoryDisk& d) {
             // The link in the first EBR, 0x7FFFFFFF sectors past the container at 100, cannot be
             // read on 6000 sectors; the logical found before it is kept.
             d.Slot(0, 0, 0x05, 100, 5000);
             d.Slot(100, 0, 0x83, 1, 10);
             d.Slot(100, 1, 0x05, 0x7FFFFFFF, 10);  // past the disk's end
         },
         1, "cannot be read"},
        {"two records",
         [](MemoryDisk& d) {
             d.Slot(0, 0, 0x05, 100, 5000);
             d.Slot(100, 0, 0x83, 1, 10);
             // Links are relative to the container, so 200 leads to the EBR at 100 + 200 = 300.
             d.Slot(100, 1, 0x05, 200, 10);
             d.Slot(300, 0, 0x83, 1, 10);
             d.Slot(300, 1, 0x05, 0 + 0, 10);  // link 0: the chain's end
         },
         2, nullptr},
        {"cycle",
         [](MemoryDisk& d) {
             d.Slot(0, 0, 0x05, 100, 5000);
             d.Slot(100, 0, 0x83, 1, 10);
             d.Slot(100, 1, 0x05, 200, 10);
             d.Slot(300, 0, 0x83, 1, 10);
             // Both logicals are kept before the repeat of sector 300 is noticed.
             d.Slot(300, 1, 0x05, 200, 10);  // back to 300 itself
         },
         2, "loops back to sector 300"},
        {"no signature",
         [](MemoryDisk& d) { d.Slot(0, 0, 0x05, 100, 5000); },
         0, "has no boot signature"},
    };
    for (const Case& c : cases) {
        // A fresh disk per case, so nothing one case writes reaches the next.
        MemoryDisk disk(6000);
        c.Build(disk);
        const DiskLayout layout = disk.Decode();
        EXPECT_EQ(layout.Partitions.size(), c.Logicals) << c.Name;
        if (c.Note) {
            ASSERT_EQ(layout.Notes.size(), 1u) << c.Name;
            EXPECT_NE(layout.Notes[0].find(c.Note), std::string::npos) << c.Name << ": " << layout.Notes[0];
        } else {
            EXPECT_TRUE(layout.Notes.empty()) << c.Name;
        }
    }
}

// An extended boot record's logical partition is its non-container entry and its link its container
// entry (0x05 or 0x0F), in whichever slots they stand; 0x85 is no container.
TEST(DiskLayout, EachBootRecordOfTheChainTakesItsEntriesByTypeNotBySlot)
{
    struct Part {
        uint8_t Type;
        uint64_t Start, Count;
        bool Logical;
    };
    struct Case {
        const char* Name;
        void (*Build)(MemoryDisk&);
        std::vector<Part> Expected;
        std::vector<uint64_t> Containers;
        const char* Note;
    };
    const Case cases[] = {
        {"link first, logical second (DR-DOS)",
         [](MemoryDisk& d) {
             d.Slot(0, 0, 0x07, 10, 80);
             d.Slot(0, 1, 0x05, 100, 5000);
             d.Slot(100, 0, 0x05, 200, 1000);
             d.Slot(100, 1, 0x06, 1, 150);
             // The second EBR has no link, which ends the chain; its logical still starts at 300 +
             // 2 = 302.
             d.Slot(300, 1, 0x0B, 2, 400);
         },
         {{0x07, 10, 80, false}, {0x06, 101, 150, true}, {0x0B, 302, 400, true}}, {100}, nullptr},
        {"logical in slot 4, an LBA link in slot 3",
         [](MemoryDisk& d) {
             d.Slot(0, 3, 0x0F, 100, 5000);
             d.Slot(100, 3, 0x83, 1, 50);
             d.Slot(100, 2, 0x0F, 200, 1000);
             d.Slot(300, 0, 0x82, 1, 60);
         },
         {{0x83, 101, 50, true}, {0x82, 301, 60, true}}, {100}, nullptr},
        {"Linux extended (0x85) in the MBR: a partition, its chain not followed",
         [](MemoryDisk& d) {
             d.Slot(0, 0, 0x83, 10, 80);
             d.Slot(0, 1, 0x85, 100, 5000);
             d.Slot(100, 0, 0x83, 1, 150);
             d.Slot(100, 1, 0x05, 200, 1000);
         },
         {{0x83, 10, 80, false}, {0x85, 100, 5000, false}}, {}, nullptr},
        {"0x85 in a boot record: a second logical partition, left out",
         [](MemoryDisk& d) {
             d.Slot(0, 0, 0x05, 100, 5000);
             d.Slot(100, 0, 0x83, 1, 150);
             d.Slot(100, 1, 0x85, 200, 1000);
         },
         {{0x83, 101, 150, true}}, {100}, "holds more than one logical partition; slot 2 is left out"},
        {"two links: the first is followed",
         [](MemoryDisk& d) {
             d.Slot(0, 0, 0x05, 100, 5000);
             d.Slot(100, 0, 0x05, 200, 1000);
             d.Slot(100, 1, 0x83, 1, 150);
             d.Slot(100, 2, 0x05, 400, 1000);
             d.Slot(300, 0, 0x07, 1, 20);
         },
         {{0x83, 101, 150, true}, {0x07, 301, 20, true}}, {100}, "holds more than one link; slot 3 is left out"},
    };
    for (const Case& c : cases) {
        MemoryDisk disk(6000);
        c.Build(disk);
        const DiskLayout layout = disk.Decode();
        ASSERT_EQ(layout.Partitions.size(), c.Expected.size()) << c.Name;
        for (std::size_t i = 0; i < c.Expected.size(); ++i) {
            const LaidOutPartition& p = layout.Partitions[i];
            // Numbers run from 1 over the listed partitions, primary or logical alike.
            EXPECT_EQ(p.Number, i + 1) << c.Name;
            EXPECT_EQ(p.MbrType, c.Expected[i].Type) << c.Name << " " << i;
            EXPECT_EQ(p.StartSector, c.Expected[i].Start) << c.Name << " " << i;
            EXPECT_EQ(p.SectorCount, c.Expected[i].Count) << c.Name << " " << i;
            EXPECT_EQ(p.Logical, c.Expected[i].Logical) << c.Name << " " << i;
        }
        EXPECT_EQ(layout.ContainerStarts, c.Containers) << c.Name;
        if (c.Note) {
            ASSERT_EQ(layout.Notes.size(), 1u) << c.Name;
            EXPECT_NE(layout.Notes[0].find(c.Note), std::string::npos) << c.Name << ": " << layout.Notes[0];
        } else {
            EXPECT_TRUE(layout.Notes.empty()) << c.Name << ": " << (layout.Notes.empty() ? "" : layout.Notes[0]);
        }
    }
}

TEST(DiskLayout, AChainOfMoreBootRecordsThanTheBoundIsCutThere)
{
    // Room for MaxLogicalPartitions + 6 EBRs four sectors apart, plus slack; the loop also stops
    // at the disk's end.
    MemoryDisk disk(MaxLogicalPartitions * 4 + 1000);
    disk.Slot(0, 0, 0x05, 100, MaxLogicalPartitions * 4 + 200);
    for (uint32_t i = 0; i <= MaxLogicalPartitions + 5; ++i) {
        const uint64_t at = 100 + 4ull * i;
        if (at >= disk.Sectors()) break;
        disk.Slot(at, 0, 0x83, 1, 2);
        // The link is relative to the container at 100, so EBR i at 100 + 4i points to 100 + 4(i +
        // 1), the next one.
        disk.Slot(at, 1, 0x05, 4 * (i + 1), 4);
    }
    const DiskLayout layout = disk.Decode();
    EXPECT_EQ(layout.Partitions.size(), MaxLogicalPartitions);
    ASSERT_FALSE(layout.Notes.empty());
    EXPECT_NE(layout.Notes.back().find("goes on past"), std::string::npos);
    // The MBR plus at most MaxLogicalPartitions EBRs are read, so the cut comes before any extra
    // record is read.
    EXPECT_LE(disk.SectorsRead, MaxLogicalPartitions + 1u);
}

TEST(DiskLayout, GptEntriesBehindAProtectiveMbrWithTheirTypesNamesAndAttributes)
{
    for (uint32_t sectorSize : {512u, 4096u}) {
        MemoryDisk disk(sectorSize == 512 ? 20000 : 4000, sectorSize);
        // A protective entry whose count is the 32-bit maximum rather than the disk's size.
        disk.Slot(0, 0, 0xEE, 1, 0xFFFFFFFF);
        WriteGpt(disk, {{EfiSystem, 40, 239, 0, u"EFI"},
                        {"00000000-0000-0000-0000-000000000000", 0, 0, 0, u""},  // an empty entry: skipped
                        {BasicData, 240, 1239, 0x8000000000000000ull, u"data"},
                        {LinuxFs, 1240, 1339, 4, u"root"}});
        const DiskLayout layout = disk.Decode();
        ASSERT_EQ(layout.Style, LayoutStyle::Gpt) << sectorSize;
        EXPECT_FALSE(layout.GptBackupUsed);
        EXPECT_FALSE(layout.HybridMbr);
        ASSERT_EQ(layout.Partitions.size(), 3u);
        EXPECT_EQ(layout.Partitions[0].Number, 1u);
        EXPECT_EQ(GptTypeName(layout.Partitions[0].TypeGuid), u"EFI system");
        EXPECT_EQ(layout.Partitions[0].StartSector, 40u);
        // Last is inclusive: 239 - 40 + 1 = 200.
        EXPECT_EQ(layout.Partitions[0].SectorCount, 200u);
        EXPECT_EQ(layout.Partitions[0].Name, u"EFI");
        EXPECT_EQ(layout.Partitions[1].Number, 2u);
        // Number skips the empty entry, while EntryIndex keeps the partition's 0-based place in
        // the array.
        EXPECT_EQ(layout.Partitions[1].EntryIndex, 2u);
        EXPECT_EQ(GptTypeName(layout.Partitions[1].TypeGuid), u"Microsoft basic data");
        EXPECT_EQ(layout.Partitions[1].Attributes, 0x8000000000000000ull);
        // Attribute bit 63 alone does not make a partition bootable; bit 2, value 4, does.
        EXPECT_FALSE(layout.Partitions[1].Bootable);
        EXPECT_EQ(GptTypeName(layout.Partitions[2].TypeGuid), u"Linux filesystem");
        EXPECT_TRUE(layout.Partitions[2].Bootable);  // legacy BIOS bootable
        EXPECT_EQ(GuidText(layout.Partitions[0].TypeGuid), EfiSystem);
    }
}

TEST(DiskLayout, DamagedPrimaryGptFallsBackToTheBackupAndBothDamagedToTheMbr)
{
    struct Case {
        const char* Name;
        void (*Damage)(MemoryDisk&);
        LayoutStyle Style;
        bool Backup;
        const char* Note;
    };
    // Byte 40 of sector 1 lies in the header's first-usable field, so flipping it breaks only the
    // header CRC. At sector 2 it lies in the first entry, which breaks the array CRC.
    const Case cases[] = {
        {"sound", [](MemoryDisk&) {}, LayoutStyle::Gpt, false, nullptr},
        {"primary header CRC", [](MemoryDisk& d) { d.At(1)[40] ^= 1; }, LayoutStyle::Gpt, true, "primary GPT header fails its header CRC"},
        {"primary entries CRC", [](MemoryDisk& d) { d.At(2)[40] ^= 1; }, LayoutStyle::Gpt, true, "primary GPT entries fail their CRC"},
        {"primary signature", [](MemoryDisk& d) { d.At(1)[0] = 'X'; }, LayoutStyle::Gpt, true, "no \"EFI PART\""},
        {"both headers", [](MemoryDisk& d) { d.At(1)[40] ^= 1; d.At(d.Sectors() - 1)[40] ^= 1; }, LayoutStyle::Mbr, false,
         "no sound GPT"},
    };
    for (const Case& c : cases) {
        MemoryDisk disk(5000);
        disk.Slot(0, 0, 0xEE, 1, 4999);
        WriteGpt(disk, {{EfiSystem, 40, 239, 0, u""}, {BasicData, 240, 4900, 0, u""}});
        c.Damage(disk);
        const DiskLayout layout = disk.Decode();
        EXPECT_EQ(layout.Style, c.Style) << c.Name;
        EXPECT_EQ(layout.GptBackupUsed, c.Backup) << c.Name;
        if (c.Style == LayoutStyle::Gpt) {
            ASSERT_EQ(layout.Partitions.size(), 2u) << c.Name;
            // 4900 - 240 + 1 = 4661 from whichever copy is read, so both copies carry the same
            // entries.
            EXPECT_EQ(layout.Partitions[1].SectorCount, 4661u) << c.Name;
        } else {
            // The MBR's own slot, as the disk shows it without a sound GPT.
            ASSERT_EQ(layout.Partitions.size(), 1u) << c.Name;
            EXPECT_EQ(layout.Partitions[0].MbrType, 0xEE) << c.Name;
        }
        if (c.Note) {
            bool found = false;
            // A fallback can leave more than one note, so any note holding the text is enough.
            for (const std::string& note : layout.Notes) found = found || note.find(c.Note) != std::string::npos;
            EXPECT_TRUE(found) << c.Name;
        } else {
            EXPECT_TRUE(layout.Notes.empty()) << c.Name;
        }
    }
}

TEST(DiskLayout, HybridMbrListsTheGptAndAnEntryOutsideTheDiskIsLeftOut)
{
    MemoryDisk disk(5000);
    // A partition slot beside the 0xEE entry makes the MBR hybrid; the GPT still supplies the
    // list.
    disk.Slot(0, 0, 0x07, 240, 1000, 0x80);
    disk.Slot(0, 1, 0xEE, 1, 239);
    // The third entry ends at 99999, past the 5000-sector disk, so it is left out with a note
    // naming GPT entry 3.
    WriteGpt(disk, {{EfiSystem, 40, 239, 0, u""}, {BasicData, 240, 1239, 0, u""}, {LinuxFs, 1240, 99999, 0, u""}});
    const DiskLayout layout = disk.Decode();
    EXPECT_EQ(layout.Style, LayoutStyle::Gpt);
    EXPECT_TRUE(layout.HybridMbr);
    ASSERT_EQ(layout.Partitions.size(), 2u);
    // Partitions[1] comes from the GPT's basic data entry, not from the MBR slot over the same
    // range.
    EXPECT_TRUE(layout.Partitions[1].Gpt);
    ASSERT_EQ(layout.Notes.size(), 1u);
    EXPECT_NE(layout.Notes[0].find("GPT entry 3"), std::string::npos);
}

TEST(DiskLayout, NoSignatureOrNoSectorGivesNoPartition)
{
    MemoryDisk blank(100);
    blank.Slot(0, 0, 0x07, 1, 50);
    // Without the signature's second byte, the slot written above is not read as a table.
    blank.At(0)[511] = 0;
    EXPECT_TRUE(blank.Decode().Partitions.empty());
    EXPECT_EQ(blank.Decode().Style, LayoutStyle::None);
    // A disk of zero sectors has nothing to read and gives style None.
    MemoryDisk empty(0);
    EXPECT_EQ(empty.Decode().Style, LayoutStyle::None);

    // A FAT volume on the whole disk: its boot code's bytes where a table would be are not one.
    MemoryDisk fat(100);
    fat.Slot(0, 0, 0x41, 0x6E69, 0x7320);  // text that decodes as an entry
    uint8_t* boot = fat.At(0);
    // A jump, then the FAT parameter block's bytes per sector at 11, sectors per cluster at 13,
    // reserved sectors at 14 and FAT count at 16.
    boot[0] = 0xEB, boot[1] = 0x3C, boot[2] = 0x90;
    Store16(boot + 11, 512);
    boot[13] = 4;
    Store16(boot + 14, 4);
    boot[16] = 2;
    EXPECT_EQ(fat.Decode().Style, LayoutStyle::None);
    EXPECT_TRUE(fat.Decode().Partitions.empty());
    // The same jump before a table that has no parameter block is an MBR (GRUB's starts so).
    boot[16] = 0;
    EXPECT_EQ(fat.Decode().Style, LayoutStyle::Mbr);
    EXPECT_EQ(fat.Decode().Partitions.size(), 1u);
}

TEST(DiskLayout, GptTypeNamesAndCrc)
{
    EXPECT_EQ(GptTypeName(GuidOf("E3C9E316-0B5C-4DB8-817D-F92DF00215AE")), u"Microsoft reserved");
    EXPECT_EQ(GptTypeName(GuidOf("DE94BBA4-06D1-4D40-A16A-BFD50179D6AC")), u"Windows recovery");
    EXPECT_EQ(GptTypeName(GuidOf("0657FD6D-A4AB-43C4-84E5-0933C84B4F4F")), u"Linux swap");
    // An unknown type GUID gives an empty name, not an error.
    EXPECT_EQ(GptTypeName(GuidOf("12345678-0000-0000-0000-000000000000")), u"");
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Crc32(text, sizeof text), 0xCBF43926u);  // the check value of CRC-32
}

}  // namespace

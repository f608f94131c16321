/*
 * Tests ParsePartitionTable and AnyBootable against hand-built 512-byte sectors. PutEntry writes
 * one of the four 16-byte partition entries from offset 446, with start and count low byte first.
 * Each test parses a sector into a PartitionTable and checks the entry fields, the valid count,
 * the disk signature at 440 and the boot signature at 510.
 */
#include <gtest/gtest.h>

#include <array>

#include "analysis/mbr.h"

namespace {

using Sector = std::array<uint8_t, 512>;

void PutEntry(Sector& sector, int slot, uint8_t boot, uint8_t type, uint32_t start, uint32_t count)
{
    // Slots are 1-based: slot 1 starts at 446 and slot 4 at 494, so the four entries end at 510,
    // just before the boot signature.
    uint8_t* entry = sector.data() + 446 + 16 * (slot - 1);
    entry[0] = boot;
    entry[4] = type;
    for (int i = 0; i < 4; ++i) {
        // Little-endian: a start of 2048 (0x800) is written as 00 08 00 00.
        entry[8 + i] = static_cast<uint8_t>(start >> (8 * i));
        entry[12 + i] = static_cast<uint8_t>(count >> (8 * i));
    }
}

TEST(ParsePartitionTable, ZeroSectorHasNothing)
{
    Sector sector{};
    PartitionTable table;
    EXPECT_EQ(ParsePartitionTable(table, sector.data()), 0u);
    EXPECT_FALSE(table.HasBootSignature);
    EXPECT_EQ(table.SignatureId, 0u);
    EXPECT_EQ(table.DiskSignature, 0u);
    for (const PartitionEntry& entry : table.Entries) {
        EXPECT_FALSE(entry.Valid);
        EXPECT_FALSE(entry.Bootable);
    }
    EXPECT_FALSE(AnyBootable(table));
}

TEST(ParsePartitionTable, EntryRules)
{
    struct Case {
        uint8_t Boot, Type;
        uint32_t Start, Count;
        bool Valid, Bootable;
        uint64_t End, Total;
    };
    // By these expectations, start 0 or type 0 makes an entry invalid, only the 0x80 flag marks it
    // bootable, and EndSector is summed in 64 bits: 0xFFFFFFFF + 0xFFFFFFFF = 0x1FFFFFFFE.
    const Case cases[] = {
        {0x00, 0x07, 0, 1000, false, false, 1000, 1000},      // no start: not valid
        {0x00, 0x83, 63, 0, true, false, 63, 0},              // empty but valid
        {0x81, 0x07, 2048, 10, true, false, 2058, 10},        // 0x81 is not bootable
        {0x80, 0x00, 2048, 10, false, true, 2058, 10},        // bootable even when not valid
        {0x00, 0x07, 0xFFFFFFFF, 0xFFFFFFFF, true, false, 0x1FFFFFFFEull, 0xFFFFFFFF},  // no 32-bit wrap
    };
    for (const Case& c : cases) {
        Sector sector{};
        PutEntry(sector, 3, c.Boot, c.Type, c.Start, c.Count);
        PartitionTable table;
        ParsePartitionTable(table, sector.data());
        // PutEntry's slot 3 is Entries[2].
        const PartitionEntry& entry = table.Entries[2];
        SCOPED_TRACE(testing::Message() << "type " << int(c.Type) << " start " << c.Start);
        EXPECT_EQ(entry.Valid, c.Valid);
        EXPECT_EQ(entry.Bootable, c.Bootable);
        EXPECT_EQ(entry.Type, c.Type);
        EXPECT_EQ(entry.StartSector, c.Start);
        EXPECT_EQ(entry.EndSector, c.End);
        EXPECT_EQ(entry.TotalSectors, c.Total);
        EXPECT_EQ(table.ValidCount, c.Valid ? 1u : 0u);
        EXPECT_EQ(AnyBootable(table), c.Bootable);
    }
}

TEST(ParsePartitionTable, SignaturesAndCount)
{
    Sector sector{};
    // Read little-endian, bytes 440 to 443 give 0x78563412.
    sector[440] = 0x78;
    sector[441] = 0x56;
    sector[442] = 0x34;
    sector[443] = 0x12;
    sector[510] = 0x55;
    sector[511] = 0xAA;
    // Starts 63, 126, 189 and 252, all nonzero with type 0x0C, so all four are valid.
    for (int slot = 1; slot <= 4; ++slot) PutEntry(sector, slot, 0, 0x0C, 63u * slot, 100);
    PartitionTable table;
    EXPECT_EQ(ParsePartitionTable(table, sector.data()), 4u);
    EXPECT_TRUE(table.HasBootSignature);
    EXPECT_EQ(table.SignatureId, 0xAA55u);
    EXPECT_EQ(table.DiskSignature, 0x78563412u);

    sector[511] = 0xAB;  // half a signature is none
    ParsePartitionTable(table, sector.data());
    EXPECT_FALSE(table.HasBootSignature);
    // The two bytes are still read: 0x55 low and 0xAB high give 0xAB55.
    EXPECT_EQ(table.SignatureId, 0xAB55u);
}

}  // namespace

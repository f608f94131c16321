#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "report/mbr_hex_rows.h"

namespace {

using Row = std::array<std::u16string, 3>;

std::vector<Row> RowsOf(const DiskRecord& disk)
{
    std::vector<Row> rows;
    ForEachMbrHexRow(disk, [&](const HexListRow& row) {
        rows.push_back({std::u16string(row.First), std::u16string(row.Second), std::u16string(row.Third)});
    });
    return rows;
}

// The scan makes a disk's hex rows once; the list and the report read those, and a record without
// them (one made by hand) gets the same rows.
TEST(MbrHexRows, MadeOnceAndReadByEveryVisit)
{
    DiskRecord disk;
    disk.DevicePath = u"\\Device\\Harddisk0\\DR0";
    disk.OldShown = true;
    for (std::size_t i = 0; i < 512; ++i) {
        disk.MbrSector[i] = static_cast<uint8_t>(i);
        disk.StandardSector[i] = static_cast<uint8_t>(255 - i);
    }
    disk.Listing = ListingRecord{true, {u"0x0000    33c0            XOR AX, AX"}};

    const std::vector<Row> made = RowsOf(disk);
    ASSERT_EQ(made.size(), 3u + 32 + 1 + 1 + 1 + 32 + 1 + 1 + 1);
    EXPECT_EQ(made[1], (Row{u"_____FAKED", disk.DevicePath, u""}));
    EXPECT_EQ(made[3], (Row{u"0x00000000", u"00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ", u"................"}));
    EXPECT_EQ(made[36], (Row{u"__ORIGINAL", disk.DevicePath, u""}));
    EXPECT_EQ(made[38], (Row{u"0x00000000", u"FF FE FD FC FB FA F9 F8 F7 F6 F5 F4 F3 F2 F1 F0 ", u".\u00FE\u00FD\u00FC\u00FB\u00FA\u00F9\u00F8\u00F7\u00F6\u00F5\u00F4\u00F3\u00F2\u00F1\u00F0"}));
    EXPECT_EQ(made[71][0], u"0x0000    33c0            XOR AX, AX");

    disk.HexRows = MakeDiskHexRows(disk);
    ASSERT_EQ(disk.HexRows.size(), 64 * HexRowUnits);
    EXPECT_EQ(RowsOf(disk), made);
    disk.HexRows[HexRowOffsetUnits] = u'#';  // the rows are read, not made again
    EXPECT_EQ(RowsOf(disk)[3][1].front(), u'#');
}

}  // namespace

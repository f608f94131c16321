// The rows of MbrHexList: per disk, the hex dump of its MBR (and of the sector ordinary readers are
// shown, when that differs) under a label row, then its 16-bit listing when one was asked for. The
// list shows them; the scan report writes them out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scan/scan_records.h"

// The three texts of a row; all empty for a blank row.
struct HexListRow {
    std::u16string First;   // the offset, a label, or a listing line
    std::u16string Second;  // the bytes, or the device path of a label
    std::u16string Third;   // the bytes as characters
};

// The hex row at `offset` (0, 16, ..., 496) of a 512-byte sector: the offset as "0x%08X", the
// sixteen bytes as "%.2X " each (48 characters, ending in a blank), and the sixteen bytes as
// characters (0x20 to 0x7E and 0xA1 to 0xFE as the character of that code, others ".").
// Reads sector[offset] to sector[offset + 15].
HexListRow SectorHexRow(const uint8_t* sector, unsigned offset);

// The three texts of the hex row at `offset` written into `row`, whose strings keep their room from
// one row to the next: the same texts as SectorHexRow, without an allocation a row.
void FillSectorHexRow(const uint8_t* sector, unsigned offset, HexListRow& row);

// Calls `visit` with each of a disk's rows in order, every row in the same record (filled anew
// each time): the list and the report take the rows as they come, and no disk's rows are kept
// whole. The rows: a blank row; "_______MBR" and the path, a blank row and the 32 hex rows of the
// MBR; or, when an old MBR is shown, "_____FAKED" over the MBR the disk holds and "__ORIGINAL" over
// the sector shown to ordinary readers, each with its blank row. Then, for a listing, its heading
// row, one row per line and, when the listing is complete, a blank row.
template <typename Visit>
void ForEachMbrHexRow(const DiskRecord& disk, Visit&& visit);

// The rows of a heading: a blank row, the label and the path, a blank row.
template <typename Visit>
void VisitHexHeading(HexListRow& row, const char16_t* label, const std::u16string& path, Visit& visit)
{
    row.First.clear();
    row.Second.clear();
    row.Third.clear();
    visit(row);
    row.First = label;
    row.Second = path;
    visit(row);
    row.First.clear();
    row.Second.clear();
    visit(row);
}

template <typename Visit>
void ForEachMbrHexRow(const DiskRecord& disk, Visit&& visit)
{
    HexListRow row;
    auto dump = [&](const uint8_t* sector) {
        for (unsigned offset = 0; offset < 512; offset += 16) {
            FillSectorHexRow(sector, offset, row);
            visit(row);
        }
    };
    auto blank = [&] {
        row.First.clear();
        row.Second.clear();
        row.Third.clear();
        visit(row);
    };
    // "_____FAKED" heads what the disk really holds, "__ORIGINAL" what ordinary readers are shown.
    if (disk.OldShown) {
        VisitHexHeading(row, u"_____FAKED", disk.DevicePath, visit);
        dump(disk.MbrSector.data());
        blank();
        row.First = u"__ORIGINAL";
        row.Second = disk.DevicePath;
        visit(row);
        blank();
        dump(disk.StandardSector.data());
    } else {
        VisitHexHeading(row, u"_______MBR", disk.DevicePath, visit);
        dump(disk.MbrSector.data());
    }
    if (disk.Listing) {
        row.Second.clear();
        row.Third.clear();
        row.First = u"\r\n__________________________16_BIT_ASM_CODE\r\n";
        visit(row);
        for (const std::u16string& line : disk.Listing->Lines) {
            row.First = line;
            visit(row);
        }
        if (disk.Listing->Complete) blank();
    }
}

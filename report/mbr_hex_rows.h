// The rows of MbrHexList: per disk, the hex dump of its MBR (and of the sector ordinary readers are
// shown, when that differs) under a label row, then its 16-bit listing when one was asked for. The
// list shows them; the scan report writes them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scan/scan_records.h"

// The three texts of a row; all empty for a blank row. They are views: of the disk's hex rows, its
// path, its listing or a label, valid while the visit of the row lasts.
struct HexListRow {
    std::u16string_view First;   // the offset, a label, or a listing line
    std::u16string_view Second;  // the bytes, or the device path of a label
    std::u16string_view Third;   // the bytes as characters
};

// A hex row's three texts end to end: the offset as "0x%08X" (10 code units), the sixteen bytes as
// "%.2X " each (48, ending in a blank) and the sixteen bytes as characters (16: 0x20 to 0x7E and
// 0xA1 to 0xFE as the character of that code, others ".").
inline constexpr std::size_t HexRowOffsetUnits = 10;
inline constexpr std::size_t HexRowBytesUnits = 48;
inline constexpr std::size_t HexRowUnits = HexRowOffsetUnits + HexRowBytesUnits + 16;

// Appends the hex row at `offset` (0, 16, ..., 496) of a 512-byte sector; reads sector[offset] to
// sector[offset + 15].
void AppendSectorHexRow(const uint8_t* sector, unsigned offset, std::u16string& rows);
// The three texts of the row that starts at `row` (HexRowUnits code units).
HexListRow SplitHexRow(const char16_t* row);

// A disk's hex rows, made once for the list and the report: the 32 rows of its MBR and, when an old
// MBR is shown, the 32 of the sector ordinary readers are shown.
std::u16string MakeDiskHexRows(const DiskRecord& disk);

// Calls `visit` with each of a disk's rows in order, every row in the same record: the list and the
// report take the rows as they come. The rows: a blank row; "_______MBR" and the path, a blank row
// and the 32 hex rows of the MBR; or, when an old MBR is shown, "_____FAKED" over the MBR the disk
// holds and "__ORIGINAL" over the sector shown to ordinary readers, each with its blank row. Then,
// for a listing, its heading row, one row per line and, when the listing is complete, a blank row.
// The hex rows are the disk's HexRows, as the scan made them (made here for a record without them).
template <typename Visit>
void ForEachMbrHexRow(const DiskRecord& disk, Visit&& visit);

// The rows of a heading: a blank row, the label and the path, a blank row.
template <typename Visit>
void VisitHexHeading(HexListRow& row, std::u16string_view label, std::u16string_view path, Visit& visit)
{
    row = {};
    visit(row);
    row.First = label;
    row.Second = path;
    visit(row);
    row = {};
    visit(row);
}

template <typename Visit>
void ForEachMbrHexRow(const DiskRecord& disk, Visit&& visit)
{
    const std::size_t sectors = disk.OldShown ? 2 : 1;
    std::u16string made;
    const std::u16string* rows = &disk.HexRows;
    if (rows->size() != sectors * 32 * HexRowUnits) {
        made = MakeDiskHexRows(disk);
        rows = &made;
    }
    HexListRow row;
    auto dump = [&](std::size_t sector) {
        for (std::size_t at = 0; at < 32; ++at) {
            row = SplitHexRow(rows->data() + (sector * 32 + at) * HexRowUnits);
            visit(row);
        }
    };
    auto blank = [&] {
        row = {};
        visit(row);
    };
    // "_____FAKED" heads what the disk really holds, "__ORIGINAL" what ordinary readers are shown.
    if (disk.OldShown) {
        VisitHexHeading(row, u"_____FAKED", disk.DevicePath, visit);
        dump(0);
        blank();
        row.First = u"__ORIGINAL";
        row.Second = disk.DevicePath;
        visit(row);
        blank();
        dump(1);
    } else {
        VisitHexHeading(row, u"_______MBR", disk.DevicePath, visit);
        dump(0);
    }
    if (disk.Listing) {
        row = {};
        row.First = u"\r\n__________________________16_BIT_ASM_CODE\r\n";
        visit(row);
        for (const std::u16string& line : disk.Listing->Lines) {
            row.First = line;
            visit(row);
        }
        if (disk.Listing->Complete) blank();
    }
}

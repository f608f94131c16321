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

// A disk's rows in order: a blank row; "_______MBR" and the path, a blank row and the 32 hex rows
// of the MBR; or, when an old MBR is shown, "_____FAKED" over the MBR the disk holds and
// "__ORIGINAL" over the sector shown to ordinary readers, each with its blank row. Then, for a
// listing, its heading row, one row per line and, when the listing is complete, a blank row.
std::vector<HexListRow> MbrHexRows(const DiskRecord& disk);

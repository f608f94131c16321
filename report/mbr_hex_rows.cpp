#include "report/mbr_hex_rows.h"

namespace {

constexpr char16_t HexDigits[] = u"0123456789ABCDEF";

}  // namespace

void FillSectorHexRow(const uint8_t* sector, unsigned offset, HexListRow& row)
{
    const uint8_t* line = sector + offset;
    // "0x%08X" of the offset.
    row.First.assign(u"0x00000000");
    for (int digit = 9, value = static_cast<int>(offset); value != 0 && digit >= 2; --digit, value >>= 4) {
        row.First[digit] = HexDigits[value & 0xF];
    }
    // "%.2X " of each byte, and the byte as a character.
    row.Second.resize(48);
    row.Third.resize(16);
    for (int i = 0; i < 16; ++i) {
        const uint8_t byte = line[i];
        row.Second[3 * i] = HexDigits[byte >> 4];
        row.Second[3 * i + 1] = HexDigits[byte & 0xF];
        row.Second[3 * i + 2] = u' ';
        const bool shown = (byte >= 0x20 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xFE);
        row.Third[i] = shown ? static_cast<char16_t>(byte) : u'.';
    }
}

HexListRow SectorHexRow(const uint8_t* sector, unsigned offset)
{
    HexListRow row;
    FillSectorHexRow(sector, offset, row);
    return row;
}

std::vector<HexListRow> MbrHexRows(const DiskRecord& disk)
{
    std::vector<HexListRow> rows;
    ForEachMbrHexRow(disk, [&](const HexListRow& row) { rows.push_back(row); });
    return rows;
}

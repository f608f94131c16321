/*
 * Builds fixed-width hex rows with no line ends, so a disk's rows fit in one string and can be cut
 * back into three texts by position alone.
 */
#include "report/mbr_hex_rows.h"

#include "base/text.h"

void AppendSectorHexRow(const uint8_t* sector, unsigned offset, std::u16string& rows)
{
    const uint8_t* line = sector + offset;
    rows.append(u"0x");
    text::AppendHexUpper(rows, offset, 8);
    text::AppendHexBytes(rows, line, 16, u' ');
    for (int i = 0; i < 16; ++i) {
        const uint8_t byte = line[i];
        const bool shown = (byte >= 0x20 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xFE);
        rows.push_back(shown ? static_cast<char16_t>(byte) : u'.');
    }
}

HexListRow SplitHexRow(const char16_t* row)
{
    // Example: units 0 to 9 are the offset, 10 to 57 the bytes and 58 to 73 the characters.
    return {std::u16string_view(row, HexRowOffsetUnits), std::u16string_view(row + HexRowOffsetUnits, HexRowBytesUnits),
            std::u16string_view(row + HexRowOffsetUnits + HexRowBytesUnits, HexRowUnits - HexRowOffsetUnits - HexRowBytesUnits)};
}

std::u16string MakeDiskHexRows(const DiskRecord& disk)
{
    const std::size_t sectors = disk.OldShown ? 2 : 1;
    // The second sector, StandardSector, is dumped only when OldShown.
    const uint8_t* const sector[2] = {disk.MbrSector.data(), disk.StandardSector.data()};
    std::u16string rows;
    rows.reserve(sectors * 32 * HexRowUnits);
    for (std::size_t which = 0; which < sectors; ++which) {
        for (unsigned offset = 0; offset < 512; offset += 16) AppendSectorHexRow(sector[which], offset, rows);
    }
    return rows;
}

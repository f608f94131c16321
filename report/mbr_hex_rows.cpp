#include "report/mbr_hex_rows.h"

#include "base/text.h"

void FillSectorHexRow(const uint8_t* sector, unsigned offset, HexListRow& row)
{
    const uint8_t* line = sector + offset;
    row.First.assign(u"0x");
    text::AppendHexUpper(row.First, offset, 8);
    // "%.2X " of each byte, and the byte as a character.
    row.Second.clear();
    text::AppendHexBytes(row.Second, line, 16, u' ');
    row.Third.clear();
    for (int i = 0; i < 16; ++i) {
        const uint8_t byte = line[i];
        const bool shown = (byte >= 0x20 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xFE);
        row.Third.push_back(shown ? static_cast<char16_t>(byte) : u'.');
    }
}

HexListRow SectorHexRow(const uint8_t* sector, unsigned offset)
{
    HexListRow row;
    FillSectorHexRow(sector, offset, row);
    return row;
}

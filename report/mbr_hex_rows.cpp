#include "report/mbr_hex_rows.h"

#include "base/text.h"

namespace {

void AddHexDump(std::vector<HexListRow>& rows, const uint8_t* sector)
{
    for (unsigned offset = 0; offset < 512; offset += 16) rows.push_back(SectorHexRow(sector, offset));
}

}  // namespace

HexListRow SectorHexRow(const uint8_t* sector, unsigned offset)
{
    const uint8_t* line = sector + offset;
    HexListRow row;
    row.First = text::Format("0x%08X", offset);
    row.Second.reserve(48);
    row.Third.reserve(16);
    for (int i = 0; i < 16; ++i) {
        const uint8_t byte = line[i];
        text::AppendFormat(row.Second, "%.2X ", static_cast<unsigned>(byte));
        const bool shown = (byte >= 0x20 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xFE);
        row.Third.push_back(shown ? static_cast<char16_t>(byte) : u'.');
    }
    return row;
}

std::vector<HexListRow> MbrHexRows(const DiskRecord& disk)
{
    std::vector<HexListRow> rows;
    rows.emplace_back();
    // "_____FAKED" heads what the disk really holds, "__ORIGINAL" what ordinary readers are shown.
    if (disk.OldShown) {
        rows.push_back({u"_____FAKED", disk.DevicePath, u""});
        rows.emplace_back();
        AddHexDump(rows, disk.MbrSector.data());
        rows.emplace_back();
        rows.push_back({u"__ORIGINAL", disk.DevicePath, u""});
        rows.emplace_back();
        AddHexDump(rows, disk.StandardSector.data());
    } else {
        rows.push_back({u"_______MBR", disk.DevicePath, u""});
        rows.emplace_back();
        AddHexDump(rows, disk.MbrSector.data());
    }
    if (disk.Listing) {
        rows.push_back({u"\r\n__________________________16_BIT_ASM_CODE\r\n", u"", u""});
        for (const std::u16string& line : disk.Listing->Lines) rows.push_back({line, u"", u""});
        if (disk.Listing->Complete) rows.emplace_back();
    }
    return rows;
}

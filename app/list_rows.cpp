#include "app/list_rows.h"

#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"

namespace {

constexpr ListColumn DiskColumns[] = {
    {u"DR / Partition", 175, ColumnAlign::Left},
    {u"Size", 65, ColumnAlign::Right},
    {u"Hdd Type", 85, ColumnAlign::Centre},
    {u"Partition Type", 125, ColumnAlign::Left},
    {u"Boot", 50, ColumnAlign::Centre},
    {u"MBR Code", 160, ColumnAlign::Left},
    {u"Table", 65, ColumnAlign::Centre},
    {u"MD5", 0, ColumnAlign::Left},   // read back by the report only
    {u"SHA1", 0, ColumnAlign::Left},  // likewise
};

constexpr ListColumn PropertyColumns[] = {
    {u"Hdd", 175, ColumnAlign::Left},
    {u"Vendor", 140, ColumnAlign::Left},
    {u"Revision", 75, ColumnAlign::Left},
    {u"Bus Type", 100, ColumnAlign::Left},
    {u"PIO", 40, ColumnAlign::Centre},
    {u"Max Transfer", 85, ColumnAlign::Right},
    {u"Alignment Mask", 110, ColumnAlign::Left},
    {u"", 0, ColumnAlign::Left},
    {u"", 0, ColumnAlign::Left},
};

// Two blanks between the digits put each heading digit over the first digit of its byte.
constexpr ListColumn HexColumns[] = {
    {u"Offset", 90, ColumnAlign::Left},
    {u"0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F", 350, ColumnAlign::Left},
    {u"0123456789ABCDEF", 130, ColumnAlign::Left},
};

static_assert(std::size(DiskColumns) == ListColumnCount && std::size(PropertyColumns) == ListColumnCount);

bool Contains(std::u16string_view text, std::u16string_view part) { return text.find(part) != text.npos; }

bool ContainsAny(std::u16string_view text, std::initializer_list<std::u16string_view> parts)
{
    for (std::u16string_view part : parts) {
        if (Contains(text, part)) return true;
    }
    return false;
}

uint32_t PartitionTypeColour(std::u16string_view cell)
{
    // 0x17 and 0x1B are hidden types too, but red comes before orange.
    if (Contains(cell, u"0x17") || Contains(cell, u"0x1B")) return colour::Red;
    if (Contains(cell, u"Hidden")) return colour::Orange;
    if (Contains(cell, u"FAT32")) return colour::Blue;
    if (Contains(cell, u"NTFS")) return colour::Green;
    return colour::White;
}

uint32_t BootCodeColour(std::u16string_view cell)
{
    if (ContainsAny(cell, {u"UNREADABLE", u"Whistler", u"TDL4", u"MebRoot", u"MaxSS", u"Sinowal", u"Mebratix",
                           u"Smitnyl", u"Fips", u"Pihar", u"BiosKit", u"Hidden"})) {
        return colour::Red;
    }
    if (Contains(cell, u"Unknown")) return colour::Yellow;
    return colour::Green;
}

CellColours Named(uint32_t text) { return {text, colour::Black, DrawResultNewFont}; }

constexpr CellColours Unnamed{colour::White, colour::Black, DrawResultDoDefault};

CellColours DiskCellColours(int column, std::u16string_view cell)
{
    switch (column) {
    // "[Fixed]" and "[Removable]" in white; anything else vanishes into the background.
    case 2: return Named(Contains(cell, u"F") || Contains(cell, u"R") ? colour::White : colour::Black);
    case 3: return Named(PartitionTypeColour(cell));
    case 5: return Named(BootCodeColour(cell));
    case 6: return Named(Contains(cell, u"FAKED") ? colour::Red : colour::White);
    default: return Unnamed;
    }
}

CellColours PropertyCellColours(int column)
{
    static constexpr uint32_t Colours[] = {
        colour::PaleBlue,   colour::PaleGreen, colour::PaleBlue, colour::PaleBlue, colour::PaleYellow,
        colour::Pink,       colour::PaleBlue,  colour::PaleBlue, colour::PaleBlue,
    };
    static_assert(std::size(Colours) == ListColumnCount);
    if (column < 0 || static_cast<std::size_t>(column) >= std::size(Colours)) return Unnamed;
    return Named(Colours[column]);
}

CellColours SectorHexCellColours(int column)
{
    switch (column) {
    case 0: return Named(colour::Salmon);
    case 1: return Named(colour::White);
    case 2: return Named(colour::Lavender);
    default: return Unnamed;
    }
}

}  // namespace

std::span<const ListColumn> ListColumns(ResultList list)
{
    switch (list) {
    case ResultList::DiskList: return DiskColumns;
    case ResultList::PropertyList: return PropertyColumns;
    case ResultList::MbrHexList:
    case ResultList::SectorHexList: return HexColumns;
    case ResultList::AdditionalScanList: break;
    }
    return {};
}

RowTexts HexRowTexts(const uint8_t* sector, unsigned offset)
{
    const uint8_t* line = sector + offset;
    std::u16string bytes;
    std::u16string characters;
    bytes.reserve(48);
    characters.reserve(16);
    for (int i = 0; i < 16; ++i) {
        const uint8_t byte = line[i];
        text::AppendFormat(bytes, "%.2X ", static_cast<unsigned>(byte));
        const bool shown = (byte >= 0x20 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xFE);
        characters.push_back(shown ? static_cast<char16_t>(byte) : u'.');
    }
    RowTexts row;
    row[0] = text::Format("0x%08X", offset);
    row[1] = std::move(bytes);
    row[2] = std::move(characters);
    return row;
}

std::u16string ListRowsAsText(ResultList list, std::span<const std::size_t> rows)
{
    std::vector<std::size_t> columns;
    const auto headings = ListColumns(list);
    for (std::size_t c = 0; c < headings.size(); ++c) {
        if (headings[c].Heading[0] != u'\0') columns.push_back(c);
    }
    if (columns.empty()) columns.push_back(0);
    std::u16string text;
    const std::size_t count = ListRowCount(list);
    for (std::size_t row : rows) {
        if (row >= count) continue;
        for (std::size_t k = 0; k < columns.size(); ++k) {
            if (k > 0) text += u'\t';
            text += ListCellText(list, row, columns[k]);
        }
        text += u"\r\n";
    }
    return text;
}

CellColours ListCellColours(ResultList list, int column, std::u16string_view cellText)
{
    switch (list) {
    case ResultList::DiskList: return DiskCellColours(column, cellText);
    case ResultList::PropertyList: return PropertyCellColours(column);
    case ResultList::SectorHexList: return SectorHexCellColours(column);
    case ResultList::MbrHexList:
    case ResultList::AdditionalScanList: break;
    }
    return Unnamed;
}

uint32_t CustomDrawStageResult(uint32_t drawStage)
{
    switch (drawStage) {
    case DrawStagePrePaint: return DrawResultNotifyItemDraw;
    case DrawStageItemPrePaint: return DrawResultNotifySubItemDraw;
    default: return DrawResultDoDefault;
    }
}

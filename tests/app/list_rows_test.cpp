/*
 * Checks the helpers behind the result lists. ListCellColours picks a cell's text colour from the
 * list, the column and a DiskRowClass that travels packed into the number a row keeps
 * (PackRowClass and UnpackRowClass). HexRowTexts turns 16 bytes of a sector into offset, hex and
 * character cells. ListRowsAsText copies chosen rows from the result store as tab-separated text,
 * and FitColumnWidths shares a list's width among its columns by the width their texts need. The
 * copying test fills the in-memory result store and resets it before and after, so rows left by
 * other code do not shift the row numbers.
 */
#include "app/list_rows.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "analysis/partition_types.h"
#include "app/result_store_memory.h"
#include "base/text.h"

namespace {

// Keeps each UTF-16 unit as one char; this holds only for ASCII, which every expected text here
// is.
std::string Narrow(std::u16string_view wide) { return std::string(wide.begin(), wide.end()); }

// One expected cell: the column, the row class, the text colour it must get, and a label for the
// trace.
struct ColouredCell {
    int Column;
    DiskRowClass Class;
    uint32_t Colour;
    const char* What;
};

// Every named cell must draw its colour on black with DrawResultNewFont; the columns that keep the
// default drawing are checked separately.
void ExpectNamedColours(ResultList list, std::initializer_list<ColouredCell> cells)
{
    for (const ColouredCell& cell : cells) {
        SCOPED_TRACE(testing::Message() << "column " << cell.Column << ": " << cell.What);
        // The class goes through the number the lists keep with a row.
        const CellColours colours = ListCellColours(list, cell.Column, UnpackRowClass(PackRowClass(cell.Class)));
        EXPECT_EQ(colours.Text, cell.Colour);
        EXPECT_EQ(colours.Background, colour::Black);
        EXPECT_EQ(colours.DrawResult, DrawResultNewFont);
    }
}

// These helpers each set one field of an otherwise default class, so a case sees the effect of
// that field alone.
DiskRowClass Type(uint8_t type)
{
    DiskRowClass row;
    row.TypeByte = type;
    return row;
}

DiskRowClass Code(CodeClass code, bool family = false)
{
    DiskRowClass row;
    row.Code = code;
    row.BootkitFamily = family;
    return row;
}

DiskRowClass Media(MediaKind media)
{
    DiskRowClass row;
    row.Media = media;
    return row;
}

DiskRowClass Table(TableVerdict verdict)
{
    DiskRowClass row;
    row.Table = verdict;
    return row;
}

// Column 3 colours by partition type. 0x84's name has "hidden" in lower case, and the match is
// case-sensitive, so it stays white.
TEST(ListCellColours, DiskListPartitionTypes)
{
    ExpectNamedColours(ResultList::DiskList, {
        {3, Type(0x1B), colour::Red, "Hidden FAT32: 0x1B comes before the hidden types"},
        {3, Type(0x17), colour::Red, "Hidden HPFS/NTFS"},
        {3, Type(0x1C), colour::Orange, "Hidden FAT32 [LBA]"},
        {3, Type(0x16), colour::Orange, "Hidden FAT16"},
        {3, Type(0x27), colour::Orange, "RE Hidden partition"},
        {3, Type(0x84), colour::White, "OS/2 hidden: lower case"},
        {3, Type(0x0C), colour::Blue, "FAT32 [LBA]"},
        {3, Type(0x0B), colour::Blue, "FAT32 [CHS]"},
        {3, Type(0x8B), colour::Blue, "Legacy FAT32"},
        {3, Type(0x07), colour::Green, "NTFS / HPFS"},
        {3, Type(0x86), colour::Green, "NTFS"},
        {3, Type(0x05), colour::White, "Extended"},
        {3, Type(0x83), colour::White, "Linux"},
        {3, Type(0x00), colour::White, "a whole disk, or a blank row"},
    });
}

// Every type byte: the colour follows the words of the type's name, in this order.
TEST(ListCellColours, EveryTypeByteByItsName)
{
    // The counter is 32-bit so the loop can reach 256 and stop; an 8-bit counter would wrap to 0.
    // The order of the checks decides mixed names: 0x1C, "Hidden FAT32 [LBA]", is orange because
    // Hidden is checked before FAT32.
    for (uint32_t type = 0; type < 256; ++type) {
        const std::u16string name = PartitionTypeName(type);
        auto has = [&](std::u16string_view word) { return name.find(word) != std::u16string::npos; };
        const uint32_t expected = type == 0x17 || type == 0x1B ? colour::Red
                                  : has(u"Hidden")             ? colour::Orange
                                  : has(u"FAT32")              ? colour::Blue
                                  : has(u"NTFS")               ? colour::Green
                                                               : colour::White;
        EXPECT_EQ(ListCellColours(ResultList::DiskList, 3, Type(static_cast<uint8_t>(type))).Text, expected)
            << "type " << type;
    }
}

TEST(ListCellColours, DiskListBootCodeTableAndMedia)
{
    // Column 5 is coloured by the boot code, column 6 by the table verdict and column 2 by the
    // media. A Suspected pattern is green alone but red with BootkitFamily set. MediaKind::None
    // draws black text on the black background, so a partition row shows nothing in that column.
    ExpectNamedColours(ResultList::DiskList, {
        {5, Code(CodeClass::Known), colour::Green, "a standard loader"},
        {5, Code(CodeClass::Suspected, false), colour::Green, "a vendor's pattern"},
        {5, Code(CodeClass::Unknown), colour::Yellow, "unknown code"},
        {5, Code(CodeClass::Suspected, true), colour::Red, "a bootkit family's pattern"},
        {5, Code(CodeClass::Bootkit, true), colour::Red, "a bootkit by digest"},
        {5, Code(CodeClass::Hidden), colour::Red, "a sector of zeros"},
        {5, Code(CodeClass::Unreadable), colour::Red, "no reading"},
        {5, DiskRowClass{}, colour::Green, "a partition or blank row"},
        {6, Table(TableVerdict::Faked), colour::Red, "FAKED"},
        {6, Table(TableVerdict::Match), colour::White, "-"},
        {2, Media(MediaKind::Fixed), colour::White, "[Fixed]"},
        {2, Media(MediaKind::Removable), colour::White, "[Removable]"},
        {2, Media(MediaKind::None), colour::Black, "a partition"},
    });
}

TEST(ListCellColours, ColumnsWithoutRulesDrawByDefault)
{
    // A class that would colour the named columns leaves these white.
    DiskRowClass loaded = Code(CodeClass::Bootkit, true);
    loaded.Media = MediaKind::Fixed;
    loaded.TypeByte = 0x1B;
    loaded.Table = TableVerdict::Faked;
    const struct {
        ResultList List;
        int Column;
    } cases[] = {
        {ResultList::DiskList, 0},          {ResultList::DiskList, 1},      {ResultList::DiskList, 4},
        {ResultList::DiskList, 7},          {ResultList::DiskList, 8},      {ResultList::DiskList, 9},
        {ResultList::DiskList, -1},         {ResultList::PropertyList, 9},  {ResultList::PropertyList, -1},
        {ResultList::SectorHexList, 3},     {ResultList::MbrHexList, 0},    {ResultList::MbrHexList, 1},
        {ResultList::MbrHexList, 2},        {ResultList::AdditionalScanList, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "list " << static_cast<int>(c.List) << " column " << c.Column);
        const CellColours colours = ListCellColours(c.List, c.Column, loaded);
        EXPECT_EQ(colours.Text, colour::White);
        EXPECT_EQ(colours.Background, colour::Black);
        EXPECT_EQ(colours.DrawResult, DrawResultDoDefault);
    }
}

TEST(ListCellColours, PropertyAndSectorListsByColumn)
{
    // No class is read: a class that would matter in DiskList changes nothing.
    const DiskRowClass faked = Table(TableVerdict::Faked);
    // Both unnamed columns 7 and 8 still draw pale blue.
    ExpectNamedColours(ResultList::PropertyList, {
        {0, faked, colour::PaleBlue, "path"},   {1, {}, colour::PaleGreen, "vendor"},  {2, {}, colour::PaleBlue, "revision"},
        {3, {}, colour::PaleBlue, "bus"},       {4, {}, colour::PaleYellow, "PIO"},    {5, {}, colour::Pink, "transfer"},
        {6, {}, colour::PaleBlue, "alignment"}, {7, {}, colour::PaleBlue, "unnamed"},  {8, {}, colour::PaleBlue, "unnamed"},
    });
    // The bytes column stays white even with a faked class, since these lists read no class.
    ExpectNamedColours(ResultList::SectorHexList, {
        {0, {}, colour::Salmon, "offset"},
        {1, faked, colour::White, "bytes"},
        {2, {}, colour::Lavender, "characters"},
    });
}

TEST(PackRowClass, EveryFieldSurvivesTheRowNumber)
{
    // The default class packs to 0. The loop pairs each code class with each media kind, varying
    // the family flag and the table verdict, and checks that every field comes back unchanged.
    EXPECT_EQ(PackRowClass(DiskRowClass{}), 0u);
    for (CodeClass code : {CodeClass::Unknown, CodeClass::Known, CodeClass::Bootkit, CodeClass::Hidden,
                           CodeClass::Suspected, CodeClass::Unreadable}) {
        for (MediaKind media : {MediaKind::None, MediaKind::Fixed, MediaKind::Removable}) {
            DiskRowClass row = Code(code, code == CodeClass::Bootkit);
            row.Media = media;
            row.TypeByte = 0xFE;
            row.Table = media == MediaKind::Fixed ? TableVerdict::Faked : TableVerdict::Match;
            const DiskRowClass back = UnpackRowClass(PackRowClass(row));
            EXPECT_EQ(back.Code, row.Code);
            EXPECT_EQ(back.BootkitFamily, row.BootkitFamily);
            EXPECT_EQ(back.Media, row.Media);
            EXPECT_EQ(back.TypeByte, row.TypeByte);
            EXPECT_EQ(back.Table, row.Table);
        }
    }
}

TEST(CustomDrawStageResult, AsksForRowsThenCells)
{
    // Only the two pre-paint stages in this table ask for further notification; every other stage
    // here returns 0.
    const struct {
        uint32_t Stage;
        uint32_t Result;
    } cases[] = {
        {0x00000001, 0x20},  // pre-paint: notify each item
        {0x00010001, 0x20},  // item pre-paint: notify each sub-item
        {0x00030001, 0},     // answered by ListCellColours
        {0x00000002, 0},     // post-paint
        {0x00010002, 0},
        {0x00000000, 0},
    };
    // A failing stage prints in hexadecimal, the form the table uses.
    for (const auto& c : cases) EXPECT_EQ(CustomDrawStageResult(c.Stage), c.Result) << std::hex << c.Stage;
}

TEST(ListColumns, CountsAndHiddenColumns)
{
    // The disk and property lists have ListColumnCount columns, the hex lists three, and the
    // additional-scan list none, since it shows one text per row.
    EXPECT_EQ(ListColumns(ResultList::DiskList).size(), ListColumnCount);
    EXPECT_EQ(ListColumns(ResultList::PropertyList).size(), ListColumnCount);
    EXPECT_EQ(ListColumns(ResultList::MbrHexList).size(), 3u);
    EXPECT_EQ(ListColumns(ResultList::SectorHexList).size(), 3u);
    EXPECT_TRUE(ListColumns(ResultList::AdditionalScanList).empty());

    // The digests are kept for the report but not shown; so are the two untitled property columns.
    const auto disk = ListColumns(ResultList::DiskList);
    EXPECT_EQ(std::u16string(disk[7].Heading), u"MD5");
    EXPECT_EQ(std::u16string(disk[8].Heading), u"SHA1");
    const auto properties = ListColumns(ResultList::PropertyList);
    for (std::size_t k = 0; k < ListColumnCount; ++k) {
        // Columns 7 onward are hidden by a width of 0 in both lists, and only the property list's
        // are also untitled.
        EXPECT_EQ(disk[k].Width == 0, k >= 7) << "DiskList column " << k;
        EXPECT_EQ(properties[k].Width == 0, k >= 7) << "PropertyList column " << k;
        EXPECT_EQ(std::u16string(properties[k].Heading).empty(), k >= 7) << "PropertyList column " << k;
    }
}

// A sector holding the bytes 0x00 to 0xFF twice in order.
std::array<uint8_t, 512> CountingSector()
{
    std::array<uint8_t, 512> sector{};
    // The cast wraps at 256, so the second half of the sector repeats the first.
    for (std::size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<uint8_t>(i);
    return sector;
}

TEST(HexRowTexts, CountingSector)
{
    const auto sector = CountingSector();
    const struct {
        unsigned Offset;
        // The offset is "0x" and eight upper-case hex digits. Each byte is two upper-case digits
        // and a blank, the last included. The characters show printable ASCII; control bytes,
        // 0x7F, 0x80 to 0xA0, and 0xFF show as '.', and 0xA1 to 0xFE show as the code point of the
        // same value.
        std::u16string OffsetText, Bytes, Characters;
    } cases[] = {
        {0x000, u"0x00000000", u"00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ", u"................"},
        {0x040, u"0x00000040", u"40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F ", u"@ABCDEFGHIJKLMNO"},
        {0x070, u"0x00000070", u"70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F ", u"pqrstuvwxyz{|}~."},
        {0x090, u"0x00000090", u"90 91 92 93 94 95 96 97 98 99 9A 9B 9C 9D 9E 9F ", u"................"},
        {0x0A0, u"0x000000A0", u"A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF ",
         u".\u00A1\u00A2\u00A3\u00A4\u00A5\u00A6\u00A7\u00A8\u00A9\u00AA\u00AB\u00AC\u00AD\u00AE\u00AF"},
        {0x0F0, u"0x000000F0", u"F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF ",
         u"\u00F0\u00F1\u00F2\u00F3\u00F4\u00F5\u00F6\u00F7\u00F8\u00F9\u00FA\u00FB\u00FC\u00FD\u00FE."},
        {0x140, u"0x00000140", u"40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F ", u"@ABCDEFGHIJKLMNO"},
        {0x1F0, u"0x000001F0", u"F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF ",
         u"\u00F0\u00F1\u00F2\u00F3\u00F4\u00F5\u00F6\u00F7\u00F8\u00F9\u00FA\u00FB\u00FC\u00FD\u00FE."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.Offset);
        const RowTexts row = HexRowTexts(sector.data(), c.Offset);
        EXPECT_EQ(row[0], c.OffsetText);
        EXPECT_EQ(row[1], c.Bytes);
        EXPECT_EQ(row[2], c.Characters);
        // The unused columns hold no value at all, not empty text.
        for (std::size_t k = 3; k < ListColumnCount; ++k) EXPECT_FALSE(row[k].has_value()) << "column " << k;
    }
}

TEST(HexRowTexts, ZeroSectorAndHeadingsOverTheirBytes)
{
    const std::array<uint8_t, 512> zeros{};
    for (unsigned offset = 0; offset < 512; offset += 16) {
        const RowTexts row = HexRowTexts(zeros.data(), offset);
        EXPECT_EQ(row[0], text::Format("0x%08X", offset));
        EXPECT_EQ(row[1], u"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ") << offset;
        EXPECT_EQ(row[2], u"................") << offset;
    }

    // Each digit of the byte heading starts where its byte starts in a row; in the first row of the
    // counting sector (bytes 00 to 0F) that byte's second digit is the heading's digit.
    const auto sector = CountingSector();
    const std::u16string bytes = *HexRowTexts(sector.data(), 0)[1];
    const std::u16string heading = ListColumns(ResultList::SectorHexList)[1].Heading;
    // The bytes text is 48 units and the heading 46, because the heading's last digit lacks the
    // two blanks after it. For k = 10, bytes[31] is the 'A' of "0A" and heading[30] is 'A'.
    ASSERT_EQ(heading.size(), bytes.size() - 2);
    for (std::size_t k = 0; k < 16; ++k) {
        EXPECT_EQ(heading[3 * k], bytes[3 * k + 1]) << k;
        if (k < 15) {
            EXPECT_EQ(heading.substr(3 * k + 1, 2), u"  ") << k;
        }
    }
}

}  // namespace

// Copying rows: a row of headings first, then the named columns between tabs (the digests that the
// list keeps out of sight too), the rows asked for in their order, cells without the blanks at
// their ends, blank separator rows and rows out of range left out; a list without columns by its
// one text and without headings.
TEST(ListRowsAsText, HeadingsThenNamedColumnsBetweenTabs)
{
    // Starts from an empty store so the rows below get the numbers 0, 1, 2 and 3 that the cases
    // ask for.
    ResetResultStore();
    // The std::nullopt cell copies as an empty field between tabs.
    AddListRow(ResultList::DiskList, {u"\\Device\\Harddisk0\\DR0", u"465.8 Go", u"[Fixed]", std::nullopt, u"",
                                      u"Windows 7/8 MBR Code", u"FAKED", u"MD5HEX", u"SHA1HEX"});
    AddListRow(ResultList::DiskList, RowTexts{});
    // Blanks at both ends are trimmed. The row has five texts for nine columns, so the copy ends
    // in four empty fields.
    AddListRow(ResultList::DiskList, {u" \\Device\\Harddisk0\\Partition1 ", u" 100 Mo", u"", u"NTFS / HPFS  ", u"YES"});
    // A row of blank cells counts as a blank separator row and is left out like RowTexts{}.
    AddListRow(ResultList::DiskList, {u" ", u"", u"  "});
    // The texts "x" and "y" stand in the unnamed columns, which the copy leaves out.
    AddListRow(ResultList::PropertyList, {u"Hdd0", u"ATA DISK    ", u"KD01", u"S-ATA", u"NO", u"128 Kb", u"word", u"x", u"y"});
    AddListRow(ResultList::AdditionalScanList, {u"Driver hidden: a.sys"});
    AddListRow(ResultList::AdditionalScanList, RowTexts{});
    uint8_t sector[512] = {};
    // The first row holds 0x41 to 0x50, so its characters read A to P.
    for (unsigned k = 0; k < 16; ++k) sector[k] = static_cast<uint8_t>(0x41 + k);
    ShowHexDump(sector, ResultList::SectorHexList);

    const std::string diskHeadings = "DR / Partition\tSize\tHdd Type\tPartition Type\tBoot\tMBR Code\tTable\tMD5\tSHA1\r\n";
    struct Case {
        const char* What;
        ResultList List;
        std::vector<std::size_t> Rows;
        std::string Text;
    };
    // Rows 1 and 7 are dropped, one blank and one out of range, and rows 0 and 2 stay in the order
    // asked. A hex row loses the blank after its last byte because cells are trimmed.
    const Case cases[] = {
        {"a disk, its blank row, a partition, in the order asked", ResultList::DiskList, {1, 0, 7, 2},
         diskHeadings + "\\Device\\Harddisk0\\DR0\t465.8 Go\t[Fixed]\t\t\tWindows 7/8 MBR Code\tFAKED\tMD5HEX\tSHA1HEX\r\n"
                        "\\Device\\Harddisk0\\Partition1\t100 Mo\t\tNTFS / HPFS\tYES\t\t\t\t\r\n"},
        {"blank rows only: nothing, not even the headings", ResultList::DiskList, {1, 3}, ""},
        {"the property list without its unnamed columns", ResultList::PropertyList, {0},
         "Hdd\tVendor\tRevision\tBus Type\tPIO\tMax Transfer\tAlignment Mask\r\n"
         "Hdd0\tATA DISK\tKD01\tS-ATA\tNO\t128 Kb\tword\r\n"},
        {"a list without columns: its one text, no headings", ResultList::AdditionalScanList, {0, 1},
         "Driver hidden: a.sys\r\n"},
        {"a hex row without the blank after its last byte", ResultList::SectorHexList, {0},
         "Offset\t0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F\t0123456789ABCDEF\r\n"
         "0x00000000\t41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50\tABCDEFGHIJKLMNOP\r\n"},
        {"rows out of range", ResultList::PropertyList, {5, 9}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Narrow(ListRowsAsText(c.List, c.Rows)), c.Text);
    }
    ResetResultStore();
}

namespace {

int Sum(const std::vector<int>& widths)
{
    int sum = 0;
    for (int width : widths) sum += width;
    return sum;
}

struct FitCase {
    const char* What;
    std::vector<int> Widths;
    std::vector<int> Needs;
    int Available;
    std::vector<int> Fitted;
};

}  // namespace

TEST(ListRowsColumnFit, Table)
{
    // Each case gives the current widths, the widths the texts need and the list's width. A width
    // of 0 marks a hidden column whose need is ignored, as the need of 99 in the second case
    // shows.
    const FitCase cases[] = {
        // Like the disk list at 96 DPI: the size and the boot code lack 30, five columns have 75 to
        // spare and the list one pixel more: every column fits, the givers giving up 29 in
        // proportion to their surplus (25, 15, 15, 10, 10) and keeping the rest.
        {"enough slack", {175, 65, 85, 125, 50, 160, 65}, {150, 75, 70, 110, 40, 180, 55}, 726,
         {166, 75, 79, 119, 46, 180, 61}},
        {"nothing lacks, one pixel over: shared by width", {100, 50, 0, 50}, {40, 30, 99, 20}, 201, {101, 50, 0, 50}},
        {"a column that needs nothing more keeps its width", {100, 100}, {100, 150}, 250, {100, 150}},
        // 40 to give up and 10 over the sum, against lacks of 30 and 100: the smaller need whole,
        // the longest text keeps the rest and stays cut.
        {"not enough slack", {200, 60, 100, 100}, {160, 90, 300, 100}, 470, {160, 90, 120, 100}},
        // 20 given up and 20 over the sum: the shortest need (60) served whole, then the 30 left
        // shared by the two longest in proportion to their lacks of 100 and 200.
        {"not enough slack: the longest texts share in proportion to their lack", {100, 100, 100, 50}, {80, 200, 300, 60},
         370, {80, 110, 120, 60}},
        {"the list narrower than the needs: the longest need gives up", {100, 100, 100}, {100, 50, 150}, 220,
         {100, 50, 70}},
        {"hidden columns stay hidden", {0, 100, 0}, {500, 50, 500}, 120, {0, 120, 0}},
        {"no width: unchanged", {100, 100}, {300, 300}, 0, {100, 100}},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::vector<int> fitted = FitColumnWidths(c.Widths, c.Needs, c.Available);
        EXPECT_EQ(fitted, c.Fitted);
        // With no width the widths come back unchanged, so their sum may exceed 0 and the bound is
        // only checked otherwise.
        if (c.Available > 0) {
            EXPECT_LE(Sum(fitted), c.Available);
        }
    }
}

TEST(ListRowsColumnFit, RulesHoldOverManyLists)
{
    // Lists of widths and needs from a fixed sequence: the sum never exceeds the width, fills it when
    // every column can fit, and no column is cut while a column with a longer need is not.
    uint32_t seed = 12345;
    // A fixed seed makes every run check the same 2000 lists, so a failure repeats with its round
    // number.
    auto next = [&seed](int limit) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(limit));
    };
    for (int round = 0; round < 2000; ++round) {
        const int count = 1 + next(9);
        std::vector<int> widths, needs;
        int needSum = 0;
        for (int k = 0; k < count; ++k) {
            // About one column in four is hidden. Shown widths run from 1 to 200, needs from 0 to
            // 299, and the list width from 1 to 1200.
            widths.push_back(next(4) == 0 ? 0 : 1 + next(200));
            needs.push_back(next(300));
            // Only shown columns count toward the total need, since hidden ones stay at 0.
            if (widths.back() > 0) needSum += needs.back();
        }
        const int available = 1 + next(1200);
        const std::vector<int> fitted = FitColumnWidths(widths, needs, available);
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_EQ(fitted.size(), widths.size());
        // With every column hidden there is nothing to share; only the count of widths is checked.
        if (Sum(widths) == 0) continue;
        EXPECT_LE(Sum(fitted), available);
        for (int k = 0; k < count; ++k) {
            if (widths[k] == 0) {
                EXPECT_EQ(fitted[k], 0);
            }
            EXPECT_GE(fitted[k], 0);
        }
        // When all needs fit, the width is filled exactly and every shown column reaches its need.
        if (needSum <= available) {
            EXPECT_EQ(Sum(fitted), available);
            for (int k = 0; k < count; ++k) {
                if (widths[k] > 0) {
                    EXPECT_GE(fitted[k], needs[k]) << "column " << k;
                }
            }
        } else {
            // Otherwise no shown column grows past the larger of its width and its need.
            for (int k = 0; k < count; ++k) {
                if (widths[k] > 0) {
                    EXPECT_LE(fitted[k], std::max(widths[k], needs[k])) << "column " << k;
                }
            }
            // When the columns did not overflow at their needs (the cut column with the shortest
            // need kept at least its width), every lacking column with a longer need is cut too:
            // the short needs are served first.
            int shortestCut = -1;
            for (int k = 0; k < count; ++k) {
                if (widths[k] > 0 && fitted[k] < needs[k] && (shortestCut < 0 || needs[k] < needs[shortestCut])) shortestCut = k;
            }
            if (shortestCut >= 0 && widths[shortestCut] <= needs[shortestCut] && fitted[shortestCut] >= widths[shortestCut]) {
                for (int k = 0; k < count; ++k) {
                    // Only columns that lacked width from the start are checked against the
                    // shortest cut need.
                    if (widths[k] > 0 && widths[k] < needs[k] && needs[k] > needs[shortestCut]) {
                        EXPECT_LT(fitted[k], needs[k]) << "column " << k << " served before the shorter " << shortestCut;
                    }
                }
            }
        }
    }
}

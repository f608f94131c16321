// The portable logic of the result lists: their columns, the texts of a hex row, the colour rules
// by which the shown lists colour their cells, and the text of rows copied from a list. Shared by
// the list views of the window and the in-memory lists of the console front end; only the copy
// reads a list, through the result-list seam.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/result_lists.h"
#include "scan/scan_records.h"

enum class ColumnAlign { Left, Right, Centre };

struct ListColumn {
    const char16_t* Heading;
    int Width;  // pixels; 0 keeps a column out of sight (the digests, the unnamed property columns)
    ColumnAlign Align;
};

// The columns of a list in order; column k holds sub-item k. AdditionalScanList has none: its one
// text per row sits in column 0.
std::span<const ListColumn> ListColumns(ResultList list);

// The widths of a list's columns fitted to their content within `available` pixels (the list's
// client width). `widths` are the present widths, `needs` what each column's widest text (heading
// or cell, with the cell's padding) takes; both run over the same columns. The rule:
//  - a column of width 0 is out of sight and stays 0;
//  - a column wider than its need may give up its surplus, never going below its need; a column
//    narrower than its need takes what the others give up and what `available` leaves over the
//    present sum, never going above its need;
//  - when that is enough for every column, each gets its need, and the givers give up only what
//    is taken, in proportion to their surplus (pixels left over go to all columns in proportion to
//    their width), so the sum is `available`;
//  - when it is not enough, the givers go down to their need and the columns that lack are served
//    whole from the smallest need up (a verdict, a size) for as long as what is given covers them;
//    the rest, those with the longest texts, share what remains in proportion to what each lacks
//    and stay cut;
//  - should even every column at its need not fit, the columns with the longest needs give up the
//    difference, the longest first.
// The sum of the widths never exceeds `available`, unless `available` is not positive or no column
// is in sight: then the widths come back as they were.
std::vector<int> FitColumnWidths(std::span<const int> widths, std::span<const int> needs, int available);

// The three texts of the hex row at `offset` (0, 16, ..., 496) of a 512-byte sector, as
// AppendSectorHexRow makes them; columns 3 to 8 are absent. Reads sector[offset] to sector[offset + 15].
RowTexts HexRowTexts(const uint8_t* sector, unsigned offset);

// What the colours of a DiskList row follow, from the record the row shows. A row without a record
// (the blank row after a disk's partitions, the notice that no disk could be opened) has the
// default class.
// An ESP's row or one of its files' rows: clean (green), with something left unread or a
// partition that could not be read whole (yellow), or with a finding (red).
enum class EspRowVerdict : uint32_t { None = 0, Clean = 1, Caution = 2, Finding = 3 };

struct DiskRowClass {
    MediaKind Media = MediaKind::None;       // a disk's media kind; none for partitions
    uint8_t TypeByte = 0;                    // the partition type shown
    std::optional<CodeClass> Code;           // a disk's boot code class; none for partitions
    bool BootkitFamily = false;              // DiskRecord::BootkitFamily
    TableVerdict Table = TableVerdict::Match;
    // The rows of the UEFI boot path: how the finding cell (column 5) is coloured.
    EspRowVerdict Esp = EspRowVerdict::None;
};
// The class as the number the lists keep with a row (0 for the default class), and back.
uint32_t PackRowClass(const DiskRowClass& rowClass);
DiskRowClass UnpackRowClass(uint32_t packed);

// The given rows of a list as text to copy: a row of the headings, then per row the cells of the
// columns that have a heading (the digests included, the unnamed columns not), separated by tabs,
// each row ending in "\r\n". Cells lose the blanks at their ends; rows whose cells are all empty
// (the blank row after a disk's partitions) are left out, and with them gone the headings too. A
// list without columns gives its first column and no headings. Rows out of range are skipped.
std::u16string ListRowsAsText(ResultList list, std::span<const std::size_t> rows);

// Cell colours, COLORREF values (0x00BBGGRR).
namespace colour {
inline constexpr uint32_t White = 0x00FFFFFF;
inline constexpr uint32_t Black = 0x00000000;
inline constexpr uint32_t Red = 0x003232FF;
inline constexpr uint32_t Orange = 0x0050BEFF;
inline constexpr uint32_t Blue = 0x00FF9B00;
inline constexpr uint32_t Green = 0x0032FF32;
inline constexpr uint32_t Yellow = 0x0014FFFF;
inline constexpr uint32_t Salmon = 0x009696FF;
inline constexpr uint32_t Lavender = 0x00FFAAAA;
inline constexpr uint32_t PaleBlue = 0x00FFC8B4;
inline constexpr uint32_t PaleGreen = 0x00B4FFB4;
inline constexpr uint32_t PaleYellow = 0x0078E6FF;
inline constexpr uint32_t Pink = 0x00B4B4FF;
}  // namespace colour

// Custom-draw stages and results of a list view, by value (the window's code checks them against
// the platform's own names).
inline constexpr uint32_t DrawStagePrePaint = 0x00000001;
inline constexpr uint32_t DrawStageItemPrePaint = 0x00010001;
inline constexpr uint32_t DrawStageSubItemPrePaint = 0x00030001;
inline constexpr uint32_t DrawResultDoDefault = 0x00;
inline constexpr uint32_t DrawResultNewFont = 0x02;
inline constexpr uint32_t DrawResultNotifyItemDraw = 0x20;
inline constexpr uint32_t DrawResultNotifySubItemDraw = 0x20;

struct CellColours {
    uint32_t Text;
    uint32_t Background;
    uint32_t DrawResult;  // DrawResultNewFont for the columns a list's rules name, else DoDefault
};

// The colours of one cell at the sub-item stage. Only DiskList looks at its row's class (columns
// 2, 3, 5 and 6: media, partition type, boot code, table); PropertyList and SectorHexList colour
// by column alone. The background is always black. A list without rules, or a column that its
// rules do not name, gets white text and DrawResultDoDefault.
//
// DiskList: a media kind in white, none in black (the background); partition types 0x17 and 0x1B
// in red, other hidden types orange, FAT32 blue, NTFS green, others white; boot code that is
// unreadable, hidden or a bootkit's (by digest or family pattern) red, unknown code yellow, any
// other (and none) green; a faked table red, else white.
CellColours ListCellColours(ResultList list, int column, const DiskRowClass& rowClass);

// The result of the stages before the cells: every row and then every cell is asked for. Any
// other stage, the sub-item stage included, gives DrawResultDoDefault here; the caller answers the
// sub-item stage with ListCellColours.
uint32_t CustomDrawStageResult(uint32_t drawStage);

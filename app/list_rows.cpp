/*
 * Holds the column tables and colour rules of the result lists, and the helpers the list views
 * call. These make the hex-row texts, pack a row's class into the number a list keeps with the
 * row, build the text of copied rows, answer the custom-draw stages and fit the column widths.
 * When a list is drawn, CustomDrawStageResult answers the paint and item stages, then
 * ListCellColours is asked for each cell with the class that UnpackRowClass recovers from the
 * row's number. PackRowClass and UnpackRowClass must therefore keep the same bit layout.
 * FitColumnWidths relies on Share, which splits a pixel amount by weights with largest-remainder
 * rounding.
 */
#include "app/list_rows.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "analysis/partition_types.h"
#include "base/text.h"
#include "report/mbr_hex_rows.h"

namespace {

// Nine columns, one per sub-item. Width 0 hides the digest columns, while ListRowsAsText still
// copies them because they have headings.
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

// The last two columns have no heading and width 0, so they are neither shown nor copied.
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

// Both tables must have exactly ListColumnCount entries; a change to either one fails to compile
// until they agree again.
static_assert(std::size(DiskColumns) == ListColumnCount && std::size(PropertyColumns) == ListColumnCount);

uint32_t PartitionTypeColour(uint8_t type)
{
    // 0x17 and 0x1B are hidden types too, but red comes before orange.
    if (type == 0x17 || type == 0x1B) return colour::Red;
    // Any type that falls in no listed family is drawn white.
    switch (PartitionTypeFamily(type)) {
    case PartitionFamily::Hidden: return colour::Orange;
    case PartitionFamily::Fat32: return colour::Blue;
    case PartitionFamily::Ntfs: return colour::Green;
    case PartitionFamily::Other: break;
    }
    return colour::White;
}

uint32_t BootCodeColour(const DiskRowClass& row)
{
    // An ESP verdict other than None decides the cell alone; only None falls through to the boot
    // code class.
    switch (row.Esp) {
    case EspRowVerdict::None: break;
    case EspRowVerdict::Clean: return colour::Green;
    case EspRowVerdict::Caution: return colour::Yellow;
    case EspRowVerdict::Finding: return colour::Red;
    }
    // A row with no code class, such as a partition's, is green.
    if (!row.Code) return colour::Green;
    switch (*row.Code) {
    case CodeClass::Unreadable:
    case CodeClass::Bootkit:
    case CodeClass::Hidden: return colour::Red;
    // Suspected code turns red only when the record also matched a bootkit family; otherwise it is
    // green, like known code.
    case CodeClass::Suspected: return row.BootkitFamily ? colour::Red : colour::Green;
    case CodeClass::Unknown: return colour::Yellow;
    case CodeClass::Known: break;
    }
    return colour::Green;
}

// Named columns answer DrawResultNewFont so that the list view applies the returned colours; the
// background is black in every case.
CellColours Named(uint32_t text) { return {text, colour::Black, DrawResultNewFont}; }

constexpr CellColours Unnamed{colour::White, colour::Black, DrawResultDoDefault};

CellColours DiskCellColours(int column, const DiskRowClass& row)
{
    switch (column) {
    // "[Fixed]" and "[Removable]" in white; an empty cell is drawn in the background's colour.
    case 2: return Named(row.Media != MediaKind::None ? colour::White : colour::Black);
    case 3: return Named(PartitionTypeColour(row.TypeByte));
    case 5: return Named(BootCodeColour(row));
    // Only a Faked verdict turns the table cell red.
    case 6: return Named(row.Table == TableVerdict::Faked ? colour::Red : colour::White);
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
    // A negative column, or one past the table, gets the default colours instead of an index
    // outside the array.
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
    // The spans refer to static tables, so they stay valid for the whole run. Both hex lists share
    // one table, and AdditionalScanList gets an empty span.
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
    // The whole row is built as one text and then split at its column boundaries; row[3] to row[8]
    // are left empty.
    std::u16string text;
    AppendSectorHexRow(sector, offset, text);
    const HexListRow hex = SplitHexRow(text.data());
    RowTexts row;
    row[0] = std::u16string(hex.First);
    row[1] = std::u16string(hex.Second);
    row[2] = std::u16string(hex.Third);
    return row;
}

// Bits 0-1 the media kind, 8-15 the type byte, 16-18 the code class (0: none), 19 the bootkit
// family, 20 a faked table.
uint32_t PackRowClass(const DiskRowClass& rowClass)
{
    // Media keeps only two bits, so only values 0 to 3 survive a round trip.
    uint32_t packed = static_cast<uint32_t>(rowClass.Media) & 0x3;
    // A type byte of 0x07, for example, contributes 0x700.
    packed |= uint32_t{rowClass.TypeByte} << 8;
    // A code value of 0 in bits 16-18 reads back as no code, which keeps the default class packing
    // to 0.
    if (rowClass.Code) packed |= (static_cast<uint32_t>(*rowClass.Code) & 0x7) << 16;
    if (rowClass.BootkitFamily) packed |= 1u << 19;
    if (rowClass.Table == TableVerdict::Faked) packed |= 1u << 20;
    // The ESP verdict sits in bits 21-22; UnpackRowClass reads it from the same place.
    packed |= (static_cast<uint32_t>(rowClass.Esp) & 0x3) << 21;
    return packed;
}

DiskRowClass UnpackRowClass(uint32_t packed)
{
    DiskRowClass rowClass;
    rowClass.Media = static_cast<MediaKind>(packed & 0x3);
    // The cast keeps the low eight bits, which are bits 8-15 of the packed value.
    rowClass.TypeByte = static_cast<uint8_t>(packed >> 8);
    if (const uint32_t code = (packed >> 16) & 0x7; code != 0) rowClass.Code = static_cast<CodeClass>(code);
    rowClass.BootkitFamily = (packed >> 19 & 1) != 0;
    // Only Faked is stored, so any other verdict comes back as Match.
    rowClass.Table = (packed >> 20 & 1) != 0 ? TableVerdict::Faked : TableVerdict::Match;
    rowClass.Esp = static_cast<EspRowVerdict>((packed >> 21) & 0x3);
    return rowClass;
}

namespace {

// A cell's text without the blanks at its ends (the hex bytes end in one, raw vendor texts may be
// padded).
std::u16string_view Trimmed(std::u16string_view text)
{
    // For example, u"  ab " gives first 2, last 3 and the view u"ab"; an empty or all-blank text
    // gives an empty view.
    const std::size_t first = text.find_first_not_of(u' ');
    if (first == std::u16string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

}  // namespace

std::u16string ListRowsAsText(ResultList list, std::span<const std::size_t> rows)
{
    std::vector<std::size_t> columns;
    const auto headings = ListColumns(list);
    // Only columns with a non-empty heading are copied, so the unnamed property columns drop out
    // while the zero-width digests stay.
    for (std::size_t c = 0; c < headings.size(); ++c) {
        if (headings[c].Heading[0] != u'\0') columns.push_back(c);
    }
    std::u16string text;
    const std::size_t count = ListRowCount(list);
    // At least one cell slot is kept, so that a list without columns still copies its column 0.
    std::vector<std::u16string> cells(std::max<std::size_t>(columns.size(), 1));
    for (std::size_t row : rows) {
        // Row numbers at or past the list's current count are skipped, so a selection older than
        // the list's contents cannot read past its end.
        if (row >= count) continue;
        bool blank = true;
        for (std::size_t k = 0; k < cells.size(); ++k) {
            cells[k] = Trimmed(ListCellText(list, row, columns.empty() ? 0 : columns[k]));
            blank = blank && cells[k].empty();
        }
        if (blank) continue;
        // The headings go first, once, so that pasted rows say what their columns are.
        if (text.empty() && !columns.empty()) {
            for (std::size_t k = 0; k < columns.size(); ++k) {
                if (k > 0) text += u'\t';
                text += Trimmed(headings[columns[k]].Heading);
            }
            text += u"\r\n";
        }
        for (std::size_t k = 0; k < cells.size(); ++k) {
            if (k > 0) text += u'\t';
            text += cells[k];
        }
        text += u"\r\n";
    }
    return text;
}

CellColours ListCellColours(ResultList list, int column, const DiskRowClass& rowClass)
{
    switch (list) {
    case ResultList::DiskList: return DiskCellColours(column, rowClass);
    case ResultList::PropertyList: return PropertyCellColours(column);
    case ResultList::SectorHexList: return SectorHexCellColours(column);
    // These two lists have no colour rules and get the default colours.
    case ResultList::MbrHexList:
    case ResultList::AdditionalScanList: break;
    }
    return Unnamed;
}

uint32_t CustomDrawStageResult(uint32_t drawStage)
{
    // Asking for item and then sub-item notifications is what brings the list view to the sub-item
    // stage, where each cell is coloured.
    switch (drawStage) {
    case DrawStagePrePaint: return DrawResultNotifyItemDraw;
    case DrawStageItemPrePaint: return DrawResultNotifySubItemDraw;
    default: return DrawResultDoDefault;
    }
}

namespace {

// `amount` (0 <= amount <= the sum of the weights) shared in proportion to the weights, the pixels
// that the rounding leaves going to the largest remainders (the leftmost first on a tie). No share
// exceeds its weight.
std::vector<int> Share(long long amount, const std::vector<long long>& weights)
{
    // Each share is the floor of amount * weight / total. The pixels lost to flooring go one each
    // to the largest remainders first. For example, 5 over weights {1, 1, 1} floors to {1, 1, 1}
    // with a remainder of 2 each; the stable sort keeps the tie in order, so the first two get a
    // pixel, giving {2, 2, 1}.
    std::vector<int> shares(weights.size(), 0);
    long long total = 0;
    for (long long weight : weights) total += weight;
    // A non-positive amount or total leaves every share at 0.
    if (amount <= 0 || total <= 0) return shares;
    std::vector<std::pair<long long, std::size_t>> remainders;
    long long given = 0;
    for (std::size_t k = 0; k < weights.size(); ++k) {
        shares[k] = static_cast<int>(amount * weights[k] / total);
        given += shares[k];
        remainders.emplace_back(amount * weights[k] % total, k);
    }
    std::stable_sort(remainders.begin(), remainders.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t k = 0; given < amount && k < remainders.size(); ++k, ++given) ++shares[remainders[k].second];
    return shares;
}

}  // namespace

std::vector<int> FitColumnWidths(std::span<const int> widths, std::span<const int> needs, int available)
{
    // Hidden columns, and columns past the shorter of the two spans, keep their present widths.
    std::vector<int> fitted(widths.begin(), widths.end());
    const std::size_t count = std::min(widths.size(), needs.size());
    std::vector<std::size_t> shown;
    long long present = 0;
    for (std::size_t k = 0; k < count; ++k) {
        // A width of 0 or less means out of sight: such a column neither gives nor takes.
        if (widths[k] <= 0) continue;
        shown.push_back(k);
        present += widths[k];
    }
    if (available <= 0 || shown.empty()) return fitted;
    auto need = [&](std::size_t k) { return std::max(needs[k], 0); };

    std::vector<long long> surplus, lack;
    long long surplusSum = 0, lackSum = 0;
    for (std::size_t k : shown) {
        surplus.push_back(std::max(0, widths[k] - need(k)));
        lack.push_back(std::max(0, need(k) - widths[k]));
        surplusSum += surplus.back();
        lackSum += lack.back();
    }
    const long long extra = available - present;  // what the list's width leaves over the present sum
    const long long pool = surplusSum + extra;    // the most the lacking columns can take

    // For example, widths {100, 50}, needs {60, 80} and available 150 give surplus {40, 0}, lack
    // {0, 30}, extra 0 and pool 40 >= 30. The second column grows to 80 and the first gives up the
    // 30 taken, ending at 70; the sum stays 150.
    if (pool >= lackSum) {
        // Every column gets its need; the givers give up only what is taken beyond the extra.
        for (std::size_t i = 0; i < shown.size(); ++i) fitted[shown[i]] = widths[shown[i]] + static_cast<int>(lack[i]);
        // A positive value is what the extra could not cover, cut from the givers by their
        // surplus. A negative one is extra still left once every need is met, spread over all
        // shown columns by width.
        const long long given = lackSum - extra;
        if (given > 0) {
            const std::vector<int> cuts = Share(given, surplus);
            for (std::size_t i = 0; i < shown.size(); ++i) fitted[shown[i]] -= cuts[i];
        } else if (given < 0) {
            std::vector<long long> weights;
            for (std::size_t k : shown) weights.push_back(widths[k]);
            // The weights sum to `present`, which may be less than what is left over: share in rounds.
            for (long long left = -given; left > 0;) {
                // For example, with present 100 and 250 pixels left over, the rounds share 100,
                // 100 and then 50.
                const long long round = std::min(left, present);
                const std::vector<int> adds = Share(round, weights);
                for (std::size_t i = 0; i < shown.size(); ++i) fitted[shown[i]] += adds[i];
                left -= round;
            }
        }
        return fitted;
    }

    // Not enough: every giver down to its need, the lacking columns served from the smallest need up.
    for (std::size_t k : shown) fitted[k] = std::min(widths[k], need(k));
    // The pool is negative when the list is narrower than the givers' needs alone; the serving
    // loop then serves nothing, and the overflow branch below takes over.
    long long left = pool;
    std::vector<std::size_t> lacking;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (lack[i] > 0) lacking.push_back(i);
    }
    std::stable_sort(lacking.begin(), lacking.end(), [&](std::size_t a, std::size_t b) { return need(shown[a]) < need(shown[b]); });
    std::size_t served = 0;
    // Serving stops at the first lacking column that what is left cannot cover whole. That column
    // and every later one share the remainder in proportion to what each lacks.
    for (; served < lacking.size() && left >= lack[lacking[served]]; ++served) {
        fitted[shown[lacking[served]]] += static_cast<int>(lack[lacking[served]]);
        left -= lack[lacking[served]];
    }
    if (left >= 0) {
        std::vector<long long> weights;
        for (std::size_t j = served; j < lacking.size(); ++j) weights.push_back(lack[lacking[j]]);
        const std::vector<int> adds = Share(left, weights);
        for (std::size_t j = served; j < lacking.size(); ++j) fitted[shown[lacking[j]]] += adds[j - served];
        return fitted;
    }

    // Even at their needs (or less, for the lacking) the columns overflow: the longest needs give up.
    long long overflow = -left;
    std::vector<std::size_t> longest(shown.begin(), shown.end());
    // Cuts go from the largest need down, each column giving up at most its present width, until
    // the overflow is absorbed.
    std::stable_sort(longest.begin(), longest.end(), [&](std::size_t a, std::size_t b) { return need(a) > need(b); });
    for (std::size_t k : longest) {
        if (overflow <= 0) break;
        const long long cut = std::min<long long>(overflow, fitted[k]);
        fitted[k] -= static_cast<int>(cut);
        overflow -= cut;
    }
    return fitted;
}

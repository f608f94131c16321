// The result lists and the few controls the scan touches, kept in memory: the store of the console
// front end and of the tests. The window keeps the same things in its list views and combo boxes.
#include <algorithm>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "app/list_rows.h"
#include "app/result_lists.h"
#include "app/result_store_memory.h"

namespace {

struct Combo {
    std::vector<std::u16string> Texts;
    std::ptrdiff_t Selected = -1;
};

// A row as the lists keep it: only the cells that hold a text (most rows fill two or three of the
// nine columns), in column order, with a bit for each column that has one.
struct StoredRow {
    std::vector<std::u16string> Cells;
    uint16_t Present = 0;
    uint32_t Class = 0;

    const std::u16string* Cell(std::size_t column) const
    {
        if (!(Present >> column & 1u)) return nullptr;
        std::size_t index = 0;
        for (std::size_t before = 0; before < column; ++before) index += Present >> before & 1u;
        return &Cells[index];
    }
};
static_assert(ListColumnCount <= 16);

struct Store {
    std::map<ResultList, std::deque<StoredRow>> Lists;  // a deque grows without copying its rows
    std::map<ComboBox, Combo> Combos;
    bool ButtonsEnabled = true;
    std::vector<std::u16string> Warnings;
};

Store& TheStore()
{
    static Store store;
    return store;
}

// The combo boxes sort their texts as the system's sorted combo boxes do: without regard to case.
bool SortsBefore(const std::u16string& a, const std::u16string& b)
{
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char16_t x, char16_t y) { return fold(x) < fold(y); });
}

}  // namespace

void AddListRow(ResultList list, const RowTexts& texts, uint32_t rowClass)
{
    StoredRow row;
    row.Class = rowClass;
    // The cells' room taken once, at its size: no growth, nothing to give back.
    row.Cells.reserve(static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(), [](const auto& text) { return text.has_value(); })));
    for (std::size_t column = 0; column < ListColumnCount; ++column) {
        if (!texts[column]) continue;
        row.Present = static_cast<uint16_t>(row.Present | 1u << column);
        row.Cells.push_back(*texts[column]);
    }
    TheStore().Lists[list].push_back(std::move(row));
}

std::size_t ListRowCount(ResultList list) { return TheStore().Lists[list].size(); }

uint32_t ListRowClass(ResultList list, std::size_t row)
{
    const auto& rows = TheStore().Lists[list];
    return row < rows.size() ? rows[row].Class : 0;
}

std::u16string ListCellText(ResultList list, std::size_t row, std::size_t column)
{
    const auto& rows = TheStore().Lists[list];
    if (row >= rows.size() || column >= ListColumnCount) return {};
    const std::u16string* cell = rows[row].Cell(column);
    return cell ? *cell : std::u16string();
}

void ClearList(ResultList list) { TheStore().Lists[list].clear(); }

void ShowHexDump(const uint8_t* sector, ResultList list)
{
    for (unsigned offset = 0; offset < 512; offset += 16) AddListRow(list, HexRowTexts(sector, offset));
}

void AddComboText(ComboBox combo, std::u16string_view text)
{
    auto& texts = TheStore().Combos[combo].Texts;
    const std::u16string entry(text);
    texts.insert(std::upper_bound(texts.begin(), texts.end(), entry, SortsBefore), entry);
}

std::size_t ComboCount(ComboBox combo) { return TheStore().Combos[combo].Texts.size(); }

void SelectComboEntry(ComboBox combo, std::size_t index)
{
    Combo& box = TheStore().Combos[combo];
    box.Selected = index < box.Texts.size() ? static_cast<std::ptrdiff_t>(index) : -1;
}

std::u16string SelectedComboText(ComboBox combo)
{
    const Combo& box = TheStore().Combos[combo];
    if (box.Selected < 0 || static_cast<std::size_t>(box.Selected) >= box.Texts.size()) return {};
    return box.Texts[static_cast<std::size_t>(box.Selected)];
}

void ClearCombo(ComboBox combo) { TheStore().Combos[combo] = Combo{}; }


void SetScanProgress(int, int) {}
void EnableScanButtons(bool enabled) { TheStore().ButtonsEnabled = enabled; }

void ShowWarning(std::u16string_view text) { TheStore().Warnings.emplace_back(text); }

std::vector<std::u16string> TakeWarnings() { return std::exchange(TheStore().Warnings, {}); }
bool ScanButtonsEnabled() { return TheStore().ButtonsEnabled; }
void ResetResultStore() { TheStore() = Store{}; }

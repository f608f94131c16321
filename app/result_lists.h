// The result lists: display and store at once. The renderings of the scan's records append rows of
// up to nine texts, each with the number of its row class, which the colours follow (list_rows.h).
//
// The functions are declared here and implemented once per front end: on list views and combo
// boxes in the Windows window, on an in-memory model elsewhere (result_store_memory.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class ResultList {
    DiskList,            // disks and partitions
    PropertyList,        // storage properties, one row per disk
    MbrHexList,          // hex dumps of the MBRs and the listings; never shown, read by the report
    SectorHexList,       // the sector viewer's hex dump
    AdditionalScanList,  // one line of text per row, from the optional scans
};

inline constexpr std::size_t ListColumnCount = 9;

// Nine cell texts; an absent text leaves its cell empty. All absent is a blank separator row.
using RowTexts = std::array<std::optional<std::u16string>, ListColumnCount>;

void AddListRow(ResultList list, const RowTexts& texts, uint32_t rowClass = 0);
std::size_t ListRowCount(ResultList list);
// The class number a row was added with; 0 for a row out of range.
uint32_t ListRowClass(ResultList list, std::size_t row);
// The text of a cell; empty for an empty cell or a row or column out of range.
std::u16string ListCellText(ResultList list, std::size_t row, std::size_t column);
void ClearList(ResultList list);

// Appends the 32 hex rows of a 512-byte sector.
void ShowHexDump(const uint8_t* sector, ResultList list);

// The combo boxes that the scan fills and reads back. Their texts are kept sorted.
enum class ComboBox { DumpCombo, DeviceCombo };
void AddComboText(ComboBox combo, std::u16string_view text);
std::size_t ComboCount(ComboBox combo);
void SelectComboEntry(ComboBox combo, std::size_t index);
// The text of the selected entry; empty when nothing is selected.
std::u16string SelectedComboText(ComboBox combo);
void ClearCombo(ComboBox combo);

// What else a scan touches in the window: the progress bar, the four command buttons and the
// warning box.
void SetScanProgress(int position, int maximum);
void EnableScanButtons(bool enabled);
void ShowWarning(std::u16string_view text);

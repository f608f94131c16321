// The controls of the main window that other parts of the window reach: the list views, the combo
// boxes, the sector box, the progress bar, the command buttons and the option boxes.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "app/result_lists.h"

// The option boxes: the eight of the scan and report, and the UEFI boot path.
inline constexpr int OptionBoxCount = 9;

struct WindowControls {
    HWND Dialog = nullptr;
    HWND DiskList = nullptr;
    HWND PropertyList = nullptr;
    HWND MbrHexList = nullptr;
    HWND SectorHexList = nullptr;
    HWND AdditionalScanList = nullptr;
    HWND Progress = nullptr;
    HWND DumpCombo = nullptr;
    HWND DeviceCombo = nullptr;
    HWND SectorEdit = nullptr;
    HWND ScanButton = nullptr;
    HWND DumpButton = nullptr;
    HWND HexaButton = nullptr;
    HWND ReportButton = nullptr;
    HWND Options[OptionBoxCount] = {};  // in the order of the fields of ScanOptions
    int Dpi = 96;          // of the display the window opened on; the layout is drawn for 96
};

WindowControls& Controls();

HWND ListWindow(ResultList list);

// Inserts the list's columns (their widths scaled to the window's DPI) and sets its look: grid
// lines for the disk and property lists, black background and white text for every list that has
// columns; the shown lists select whole rows.
void SetUpList(HWND window, ResultList list);

// The pixels a list view leaves around a cell's text, at the window's DPI.
int CellPadding();

// Fits the widths of a list's shown columns to their headings and cells within the list's client
// width (FitColumnWidths), starting from the widths of the design at the window's DPI; the columns
// of width 0 stay out of sight. Called whenever the list has been filled.
void FitListColumns(ResultList list);

// A key pressed in a shown list: Ctrl+C copies the selected rows to the clipboard as tab-separated
// text, Ctrl+A selects every row.
void OnListKey(ResultList list, WORD key);

// Gives the shown lists a tip that shows the whole text of a cut cell over the cell while the mouse
// rests on it. Called once, after the lists are made.
void AttachCellTips(HINSTANCE instance);

// The custom-draw answer for a shown list: the stage results and, for each cell, its colours.
LRESULT ApplyListColours(ResultList list, NMLVCUSTOMDRAW* draw);

// The text of a window (an edit box, a combo box's selection), whole.
std::u16string WindowText(HWND window);

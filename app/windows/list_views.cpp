// The result lists on list views and combo boxes: the store of the window.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/list_rows.h"
#include "app/result_lists.h"
#include "app/windows/window_controls.h"

namespace {

// The coordinates of a mouse message (the GET_X_LPARAM of the system's headers, signed).
int GET_X_LPARAM_OF(LPARAM value) { return static_cast<short>(LOWORD(value)); }
// Casting through short keeps a coordinate left of or above the client area negative: a low word
// of 0xFFFF becomes -1, not 65535.
int GET_Y_LPARAM_OF(LPARAM value) { return static_cast<short>(HIWORD(value)); }

// Valid because wchar_t is 16-bit UTF-16 on Windows; the pointer lives only as long as `text`
// does.
const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// Any value other than DumpCombo picks the device combo of the sector viewer.
HWND ComboWindow(ComboBox combo)
{
    return combo == ComboBox::DumpCombo ? Controls().DumpCombo : Controls().DeviceCombo;
}

// Left, and any value not listed, falls through to LVCFMT_LEFT.
int ColumnFormat(ColumnAlign align)
{
    switch (align) {
    case ColumnAlign::Right: return LVCFMT_RIGHT;
    case ColumnAlign::Centre: return LVCFMT_CENTER;
    case ColumnAlign::Left: break;
    }
    return LVCFMT_LEFT;
}

}  // namespace

// ApplyListColours compares and returns the shared code's draw stages and results without
// converting them, so each must equal the system's custom-draw value; a mismatch stops the build.
static_assert(DrawStagePrePaint == CDDS_PREPAINT);
static_assert(DrawStageItemPrePaint == CDDS_ITEMPREPAINT);
static_assert(DrawStageSubItemPrePaint == (CDDS_ITEMPREPAINT | CDDS_SUBITEM));
static_assert(DrawResultNewFont == CDRF_NEWFONT && DrawResultDoDefault == CDRF_DODEFAULT);
static_assert(DrawResultNotifyItemDraw == CDRF_NOTIFYITEMDRAW && DrawResultNotifySubItemDraw == CDRF_NOTIFYSUBITEMDRAW);

// One WindowControls for the whole program, made on the first call; main_window's CreateControls
// fills its handles and DPI, and every function here reads them.
WindowControls& Controls()
{
    static WindowControls controls;
    return controls;
}

// Null for a value outside the enum, and also before CreateControls has made the list.
HWND ListWindow(ResultList list)
{
    switch (list) {
    case ResultList::DiskList: return Controls().DiskList;
    case ResultList::PropertyList: return Controls().PropertyList;
    case ResultList::MbrHexList: return Controls().MbrHexList;
    case ResultList::SectorHexList: return Controls().SectorHexList;
    case ResultList::AdditionalScanList: return Controls().AdditionalScanList;
    }
    return nullptr;
}

// The copied count, not the length asked for, sets the size, since the length may overstate the
// text; a window with no text or an error gives an empty string.
std::u16string WindowText(HWND window)
{
    const int length = ::GetWindowTextLengthW(window);
    if (length <= 0) return {};
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
    const int copied = ::GetWindowTextW(window, buffer.data(), length + 1);
    return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), copied > 0 ? copied : 0);
}

// 12 pixels at 96 DPI, scaled: at 144 DPI this is MulDiv(12, 144, 96) = 18.
int CellPadding() { return ::MulDiv(12, Controls().Dpi, 96); }

namespace {

// A column designed 0 wide stays 0 at any DPI; FitListColumns leaves such a column alone.
int DesignWidth(const ListColumn& column) { return ::MulDiv(column.Width, Controls().Dpi, 96); }

int TextWidth(HWND window, const std::u16string& text)
{
    return static_cast<int>(::SendMessageW(window, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(Wide(text))));
}

}  // namespace

// Measures every column's heading and cell texts, adds the padding and lets FitColumnWidths share
// the client width between design widths and needs. Each cell costs one text query, so the work
// grows with rows times columns.
void FitListColumns(ResultList list)
{
    HWND window = ListWindow(list);
    const auto columns = ListColumns(list);
    if (!window || columns.empty()) return;
    std::vector<int> widths, needs;
    const std::size_t rows = ListRowCount(list);
    for (std::size_t k = 0; k < columns.size(); ++k) {
        widths.push_back(DesignWidth(columns[k]));
        int widest = 0;
        // Columns designed 0 wide are not measured, so their need is the padding only.
        if (widths.back() > 0) {
            widest = TextWidth(window, columns[k].Heading);
            for (std::size_t row = 0; row < rows; ++row) widest = std::max(widest, TextWidth(window, ListCellText(list, row, k)));
        }
        needs.push_back(widest + CellPadding());
    }
    RECT client{};
    ::GetClientRect(window, &client);
    const std::vector<int> fitted = FitColumnWidths(widths, needs, static_cast<int>(client.right - client.left));
    for (std::size_t k = 0; k < fitted.size(); ++k) {
        // A column designed 0 wide is never resized, whatever FitColumnWidths gave it.
        if (widths[k] == 0) continue;
        ::SendMessageW(window, LVM_SETCOLUMNWIDTH, k, MAKELPARAM(fitted[k], 0));
    }
}

// Inserts the columns in order, each sub-item index equal to its position, then sets the list's
// extended styles and colours.
void SetUpList(HWND window, ResultList list)
{
    int index = 0;
    for (const ListColumn& column : ListColumns(list)) {
        LVCOLUMNW entry{};
        entry.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        entry.fmt = ColumnFormat(column.Align);
        entry.cx = DesignWidth(column);
        entry.pszText = const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(column.Heading));
        entry.iSubItem = index;
        ::SendMessageW(window, LVM_INSERTCOLUMNW, index, reinterpret_cast<LPARAM>(&entry));
        ++index;
    }
    DWORD extended = 0;
    // Grid lines for the disk and property lists; full-row selection for those and the sector
    // viewer's hex list.
    if (list == ResultList::DiskList || list == ResultList::PropertyList) extended |= LVS_EX_GRIDLINES;
    if (list == ResultList::DiskList || list == ResultList::PropertyList || list == ResultList::SectorHexList) {
        extended |= LVS_EX_FULLROWSELECT;
    }
    if (extended) ::SendMessageW(window, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, extended);
    // Only a list that got at least one column is turned white on black.
    if (index > 0) {
        ::SendMessageW(window, LVM_SETBKCOLOR, 0, RGB(0, 0, 0));
        ::SendMessageW(window, LVM_SETTEXTBKCOLOR, 0, RGB(0, 0, 0));
        ::SendMessageW(window, LVM_SETTEXTCOLOR, 0, RGB(255, 255, 255));
    }
}

// At any stage but a sub-item's pre-paint, CustomDrawStageResult says which later stages to be
// told of; at the sub-item stage the cell gets the colours ListCellColours picks for its list,
// column and row class.
LRESULT ApplyListColours(ResultList list, NMLVCUSTOMDRAW* draw)
{
    const DWORD stage = draw->nmcd.dwDrawStage;
    if (stage != DrawStageSubItemPrePaint) return CustomDrawStageResult(stage);
    // The disk list colours by the class its rows were added with, kept as each item's parameter.
    const DiskRowClass rowClass = UnpackRowClass(static_cast<uint32_t>(draw->nmcd.lItemlParam));
    const CellColours colours = ListCellColours(list, draw->iSubItem, rowClass);
    draw->clrText = colours.Text;
    draw->clrTextBk = colours.Background;
    return colours.DrawResult;
}

namespace {

// Puts the text on the clipboard as Unicode text. False when the clipboard is held by another
// program or the memory cannot be had.
bool CopyToClipboard(HWND owner, const std::u16string& text)
{
    if (!::OpenClipboard(owner)) return false;
    bool copied = false;
    // The terminating zero is copied too: "ab" needs (2 + 1) × 2 = 6 bytes.
    const SIZE_T length = (text.size() + 1) * sizeof(char16_t);
    if (HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, length)) {
        if (void* target = ::GlobalLock(block)) {
            std::memcpy(target, text.c_str(), length);
            ::GlobalUnlock(block);
            ::EmptyClipboard();
            copied = ::SetClipboardData(CF_UNICODETEXT, block) != nullptr;
        }
        if (!copied) ::GlobalFree(block);  // the clipboard owns it only once it took it
    }
    ::CloseClipboard();
    return copied;
}

}  // namespace

// Ctrl+A selects every row; Ctrl+C copies the selected rows as text. GetKeyState is negative only
// while Ctrl is down, so other keys and unmodified A or C return at once.
void OnListKey(ResultList list, WORD key)
{
    if (::GetKeyState(VK_CONTROL) >= 0) return;
    HWND window = ListWindow(list);
    if (key == 'A') {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED;
        state.state = LVIS_SELECTED;
        ::SendMessageW(window, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
        return;
    }
    if (key != 'C') return;
    std::vector<std::size_t> rows;
    // Starting at -1 searches from the first item; each call gives the next selected index after
    // `row`, and -1 ends the loop, so rows are gathered in ascending order.
    for (LRESULT row = -1; (row = ::SendMessageW(window, LVM_GETNEXTITEM, row, LVNI_SELECTED)) >= 0;) {
        rows.push_back(static_cast<std::size_t>(row));
    }
    if (!rows.empty()) CopyToClipboard(Controls().Dialog, ListRowsAsText(list, rows));
}

namespace {

// The tip that shows a cut cell's whole text in place, over the cell, while the mouse rests on it.
// The lists' own label tips do not cover the cells of a report view everywhere, so the window
// tracks the mouse itself.
struct CellTipState {
    HWND Tip = nullptr;
    HWND List = nullptr;  // the list the tip is shown for, or none
    int Row = -1;
    int Column = -1;
    std::u16string Text;  // kept for the tip, which holds only a pointer to it
    // Each list's procedure from before subclassing, in the order DiskList, PropertyList,
    // SectorHexList, which ShownListIndex and ShownList share.
    WNDPROC ListProcedures[3] = {};
};
CellTipState CellTips;

int ShownListIndex(HWND window)
{
    const HWND lists[3] = {Controls().DiskList, Controls().PropertyList, Controls().SectorHexList};
    for (int k = 0; k < 3; ++k) {
        if (lists[k] == window) return k;
    }
    return -1;
}

// `index` must be 0 to 2, as ShownListIndex gives for a subclassed list.
ResultList ShownList(int index)
{
    constexpr ResultList Lists[3] = {ResultList::DiskList, ResultList::PropertyList, ResultList::SectorHexList};
    return Lists[index];
}

// The dialog handle and the id 1 name the one tool every tip message refers to; the text pointer
// is taken afresh from CellTips.Text each time.
TTTOOLINFOW TipTool()
{
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_TRACK | TTF_ABSOLUTE | TTF_TRANSPARENT;  // the mouse goes on to the list beneath
    tool.hwnd = Controls().Dialog;
    tool.uId = 1;
    tool.lpszText = const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(CellTips.Text.c_str()));
    return tool;
}

void HideCellTip()
{
    // Nothing is shown, so there is nothing to deactivate.
    if (!CellTips.List) return;
    TTTOOLINFOW tool = TipTool();
    ::SendMessageW(CellTips.Tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
    CellTips.List = nullptr;
    // Clearing the cell makes the next mouse move test the cell again.
    CellTips.Row = CellTips.Column = -1;
}

// The mouse moved over a list: the tip follows the cell under it.
void TrackCellTip(HWND window, ResultList list, LPARAM position)
{
    LVHITTESTINFO hit{};
    hit.pt = {GET_X_LPARAM_OF(position), GET_Y_LPARAM_OF(position)};
    if (::SendMessageW(window, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)) < 0 || hit.iItem < 0) {
        HideCellTip();
        return;
    }
    // Still over the cell whose tip is up: leaving it avoids hiding and showing the tip on every
    // move.
    if (window == CellTips.List && hit.iItem == CellTips.Row && hit.iSubItem == CellTips.Column) return;
    HideCellTip();
    std::u16string text = ListCellText(list, static_cast<std::size_t>(hit.iItem), static_cast<std::size_t>(hit.iSubItem));
    if (text.empty()) return;
    const int needed = TextWidth(window, text) + CellPadding();
    const int width = static_cast<int>(::SendMessageW(window, LVM_GETCOLUMNWIDTH, hit.iSubItem, 0));
    // The tip shows only for a cut cell: a 100-pixel column with a text 95 wide needs 95 + 12 =
    // 107 and gets a tip; a text 80 wide needs 92 and does not.
    if (needed <= width) return;
    RECT cell{};
    // LVM_GETSUBITEMRECT takes the sub-item in `top` and the kind of rectangle in `left`.
    cell.top = hit.iSubItem;
    cell.left = LVIR_LABEL;
    if (!::SendMessageW(window, LVM_GETSUBITEMRECT, hit.iItem, reinterpret_cast<LPARAM>(&cell))) return;
    POINT corner{cell.left, cell.top};
    ::ClientToScreen(window, &corner);

    // The text is stored before TipTool is built, so the tool points at the new text.
    CellTips.Text = std::move(text);
    CellTips.List = window;
    CellTips.Row = hit.iItem;
    CellTips.Column = hit.iSubItem;
    TTTOOLINFOW tool = TipTool();
    // In the list's own font, so the whole text reads as the cell unfolded.
    ::SendMessageW(CellTips.Tip, WM_SETFONT, ::SendMessageW(window, WM_GETFONT, 0, 0), FALSE);
    ::SendMessageW(CellTips.Tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    ::SendMessageW(CellTips.Tip, TTM_TRACKPOSITION, 0, MAKELPARAM(corner.x, corner.y));
    ::SendMessageW(CellTips.Tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
    // Asks for one WM_MOUSELEAVE, which hides the tip; the request ends with that message, so it
    // is renewed each time a tip is shown.
    TRACKMOUSEEVENT leave{};
    leave.cbSize = sizeof leave;
    leave.dwFlags = TME_LEAVE;
    leave.hwndTrack = window;
    ::TrackMouseEvent(&leave);
}

// Tracks or hides the tip, then hands every message on to the list's own procedure.
LRESULT CALLBACK ShownListProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const int index = ShownListIndex(window);
    if (index < 0) return ::DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_MOUSEMOVE: TrackCellTip(window, ShownList(index), lParam); break;
    case WM_MOUSELEAVE:
    case WM_MOUSEWHEEL:
    case WM_VSCROLL:
    case WM_HSCROLL:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_KEYDOWN: HideCellTip(); break;
    default: break;
    }
    return ::CallWindowProcW(CellTips.ListProcedures[index], window, message, wParam, lParam);
}

}  // namespace

// Must run once, after the dialog and all three lists exist: a second run would save
// ShownListProcedure as the previous procedure and call itself.
void AttachCellTips(HINSTANCE instance)
{
    CellTips.Tip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Controls().Dialog, nullptr,
                                     instance, nullptr);
    if (!CellTips.Tip) return;
    TTTOOLINFOW tool = TipTool();
    ::SendMessageW(CellTips.Tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    ::SendMessageW(CellTips.Tip, TTM_SETMAXTIPWIDTH, 0, ::MulDiv(700, Controls().Dpi, 96));
    const HWND lists[3] = {Controls().DiskList, Controls().PropertyList, Controls().SectorHexList};
    for (int k = 0; k < 3; ++k) {
        CellTips.ListProcedures[k] = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrW(lists[k], GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ShownListProcedure)));
    }
}

// Appends the row at the end; `rowClass` is kept as the item's parameter, which ListRowClass and
// ApplyListColours read back. A column whose text is absent gets an empty cell.
void AddListRow(ResultList list, const RowTexts& texts, uint32_t rowClass)
{
    HWND window = ListWindow(list);
    const int row = static_cast<int>(::SendMessageW(window, LVM_GETITEMCOUNT, 0, 0));
    const std::u16string empty;
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = row;
    item.lParam = static_cast<LPARAM>(rowClass);
    item.pszText = const_cast<wchar_t*>(Wide(texts[0] ? *texts[0] : empty));
    const int inserted = static_cast<int>(::SendMessageW(window, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    // When the row could not be inserted, its other cells are not set.
    if (inserted < 0) return;
    for (int column = 1; column < static_cast<int>(ListColumnCount); ++column) {
        LVITEMW cell{};
        cell.mask = LVIF_TEXT;
        cell.iItem = inserted;
        cell.iSubItem = column;
        cell.pszText = const_cast<wchar_t*>(Wide(texts[column] ? *texts[column] : empty));
        ::SendMessageW(window, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&cell));
    }
}

std::size_t ListRowCount(ResultList list)
{
    return static_cast<std::size_t>(::SendMessageW(ListWindow(list), LVM_GETITEMCOUNT, 0, 0));
}

// Gives 0 when the row does not exist.
uint32_t ListRowClass(ResultList list, std::size_t row)
{
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = static_cast<int>(row);
    if (!::SendMessageW(ListWindow(list), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return 0;
    return static_cast<uint32_t>(item.lParam);
}

std::u16string ListCellText(ResultList list, std::size_t row, std::size_t column)
{
    // The list view copies at most the buffer's length less one; a text that fills it may be longer,
    // so the buffer grows until the text fits whole.
    std::vector<wchar_t> buffer(260);
    for (;;) {
        LVITEMW item{};
        item.iSubItem = static_cast<int>(column);
        item.pszText = buffer.data();
        item.cchTextMax = static_cast<int>(buffer.size());
        const auto copied = static_cast<std::size_t>(
            ::SendMessageW(ListWindow(list), LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item)));
        // Fits when fewer than size - 1 characters came back. A 300-character text fills the first
        // 260 (259 copied), fits in 1040; the buffer stops growing at 1,064,960, past 1 << 20,
        // where a longer text is returned cut.
        if (copied + 1 < buffer.size() || buffer.size() >= (1u << 20)) {
            return std::u16string(reinterpret_cast<const char16_t*>(item.pszText), std::min(copied, buffer.size() - 1));
        }
        buffer.resize(buffer.size() * 4);
    }
}

void ClearList(ResultList list) { ::SendMessageW(ListWindow(list), LVM_DELETEALLITEMS, 0, 0); }

// A 512-byte sector as 32 rows of 16 bytes; `sector` must point to at least 512 bytes.
void ShowHexDump(const uint8_t* sector, ResultList list)
{
    for (unsigned offset = 0; offset < 512; offset += 16) AddListRow(list, HexRowTexts(sector, offset));
}

void AddComboText(ComboBox combo, std::u16string_view text)
{
    // Copied so the text handed to the combo ends in a zero, which a string_view need not have.
    const std::u16string entry(text);
    ::SendMessageW(ComboWindow(combo), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(entry)));
}

std::size_t ComboCount(ComboBox combo)
{
    const LRESULT count = ::SendMessageW(ComboWindow(combo), CB_GETCOUNT, 0, 0);
    // An error (CB_ERR, -1) counts as empty.
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

void SelectComboEntry(ComboBox combo, std::size_t index)
{
    ::SendMessageW(ComboWindow(combo), CB_SETCURSEL, index, 0);
}

std::u16string SelectedComboText(ComboBox combo) { return WindowText(ComboWindow(combo)); }

void ClearCombo(ComboBox combo) { ::SendMessageW(ComboWindow(combo), CB_RESETCONTENT, 0, 0); }

// The range is set at each call; MAKELPARAM holds 16 bits, so `maximum` must stay within 0 to
// 65535.
void SetScanProgress(int position, int maximum)
{
    ::SendMessageW(Controls().Progress, PBM_SETRANGE, 0, MAKELPARAM(0, maximum));
    ::SendMessageW(Controls().Progress, PBM_SETPOS, position, 0);
}

namespace {

// The control that had the keyboard focus when the buttons were disabled. Disabling the focused
// button (the one just pressed) leaves the focus nowhere, and without a focus the dialog's keys
// (Tab, Esc, Enter) reach no one until a click.
HWND FocusBeforeWork = nullptr;

bool CanTakeFocus(HWND control)
{
    return control && ::IsWindowVisible(control) && ::IsWindowEnabled(control);
}

// Gives the focus back after the work: to the control that had it, else to the first shown list,
// else to the first tab stop. A focus that the work moved elsewhere itself is left where it is.
void RestoreFocus()
{
    HWND dialog = Controls().Dialog;
    HWND current = ::GetFocus();
    // A focus on a shown, enabled control of the dialog is kept as it is.
    if (current && CanTakeFocus(current) && ::IsChild(dialog, current)) return;
    HWND target = nullptr;
    for (HWND candidate : {FocusBeforeWork, Controls().DiskList, Controls().SectorHexList}) {
        if (CanTakeFocus(candidate)) {
            target = candidate;
            break;
        }
    }
    if (!target) target = ::GetNextDlgTabItem(dialog, nullptr, FALSE);
    // WM_NEXTDLGCTL, rather than SetFocus, also lets the dialog update its default push button.
    if (target) ::SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
}

}  // namespace

// Called with false before a command's work and true after it.
void EnableScanButtons(bool enabled)
{
    // Read before the buttons are disabled, since disabling the focused button drops the focus.
    if (!enabled) FocusBeforeWork = ::GetFocus();
    for (HWND button : {Controls().ScanButton, Controls().DumpButton, Controls().HexaButton, Controls().ReportButton}) {
        ::EnableWindow(button, enabled ? TRUE : FALSE);
    }
    if (enabled) RestoreFocus();
}

void ShowWarning(std::u16string_view text)
{
    // With no owner and no caption, the box shows under the system's default caption.
    const std::u16string message(text);
    ::MessageBoxW(nullptr, Wide(message), nullptr, MB_ICONWARNING);
}

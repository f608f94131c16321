// The program's entry and its one dialog window: controls, panels, commands and the switches.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/about_text.h"
#include "app/command_line.h"
#include "app/commands.h"
#include "app/result_lists.h"
#include "app/list_rows.h"
#include "app/sector_viewer.h"
#include "app/status_text.h"
#include "app/windows/window_controls.h"
#include "disk/native_files.h"
#include "report/mbr_file_report.h"
#include "report/scan_report.h"
#include "scan/disk_scan.h"

namespace {

constexpr int DialogTemplate = 20000;

// The layout is drawn in pixels at 96 dots per inch, for a client area of 750 by 424; the window
// scales it, and the fonts, by the display's DPI (the manifest declares the process DPI aware, so
// the system does not stretch the window's bitmap instead).
constexpr int LayoutDpi = 96;
constexpr int ClientWidth = 750;
constexpr int ClientHeight = 424;
constexpr int IconResource = 100;
constexpr int BannerResource = 110;

enum ControlId : int {
    OptionsBackdropId = 3000,
    AboutLinkId = 4000,
    StatusLineId = 4010,
    ScanId = 5000,
    DumpId = 5010,
    FixMbrId = 5020,
    HexaId = 5030,
    ReportId = 5040,
    OptionsId = 5045,
    DiskListId = 2000,
    MbrHexListId = 2100,
    SectorHexListId = 2150,
    DumpComboId = 2200,
    PropertyListId = 2400,
    DumpSelectedId = 6000,
    SectorMinusId = 8000,
    SectorPlusId = 8010,
    OkId = 8015,
    LastSectorId = 8020,
    DumpSectorId = 8025,
    DeviceComboId = 8030,
    SectorEditId = 8040,
};

StartupOptions Startup;
HINSTANCE Instance = nullptr;

enum class Panel { Results, Options, Dump, Sector };
std::vector<HWND> PanelControls[4];
Panel ShownPanel = Panel::Results;
HWND StatusLine = nullptr;

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

struct ControlDescription {
    DWORD ExStyle;
    const wchar_t* Class;
    const wchar_t* Text;
    int Id;  // 0: none
    int X, Y, Width, Height;
    DWORD Style;
    bool Shown;
};

int Scaled(int pixels) { return ::MulDiv(pixels, Controls().Dpi, LayoutDpi); }

HWND Create(HWND dialog, const ControlDescription& control)
{
    const DWORD style = WS_CHILD | control.Style | (control.Shown ? WS_VISIBLE : 0);
    return ::CreateWindowExW(control.ExStyle, control.Class, control.Text, style, Scaled(control.X), Scaled(control.Y),
                             Scaled(control.Width), Scaled(control.Height), dialog,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.Id)), Instance, nullptr);
}

// The DPI of the display the window opens on. The template has no font of its own, so its size in
// dialog units says nothing reliable about pixels; the client area is set from the layout instead,
// and the window centred on the work area again.
void FitWindowToLayout(HWND dialog)
{
    RECT frame{0, 0, Scaled(ClientWidth), Scaled(ClientHeight)};
    ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongW(dialog, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongW(dialog, GWL_EXSTYLE)));
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    RECT work{};
    if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
        work = {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    }
    const int x = work.left + std::max(0, static_cast<int>(work.right - work.left - width) / 2);
    const int y = work.top + std::max(0, static_cast<int>(work.bottom - work.top - height) / 2);
    ::SetWindowPos(dialog, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

int DisplayDpi(HWND dialog)
{
    HDC context = ::GetDC(dialog);
    const int dpi = context ? ::GetDeviceCaps(context, LOGPIXELSY) : 0;
    if (context) ::ReleaseDC(dialog, context);
    return dpi >= 48 && dpi <= 960 ? dpi : LayoutDpi;
}

void ShowPanel(Panel shown)
{
    for (int panel = 0; panel < 4; ++panel) {
        if (panel == static_cast<int>(shown)) continue;
        for (HWND control : PanelControls[panel]) ::ShowWindow(control, SW_HIDE);
    }
    for (HWND control : PanelControls[static_cast<int>(shown)]) ::ShowWindow(control, SW_SHOWNORMAL);
    ShownPanel = shown;
}

void SetStatus(const std::u16string& text) { ::SetWindowTextW(StatusLine, Wide(text)); }

// `pitchAndFamily` matters only where the face is missing: it tells the font mapper what to take
// instead.
HFONT MakeFont(const wchar_t* face, int height, DWORD pitchAndFamily = DEFAULT_PITCH | FF_DONTCARE)
{
    return ::CreateFontW(Scaled(height), 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, pitchAndFamily, face);
}

void GiveFont(HFONT font, std::initializer_list<HWND> controls)
{
    for (HWND control : controls) ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

void CreateControls(HWND dialog)
{
    WindowControls& c = Controls();
    c.Dialog = dialog;
    c.Dpi = DisplayDpi(dialog);
    FitWindowToLayout(dialog);

    // Every control a user works is a tab stop; the dialog's own keyboard handling moves between
    // the shown and enabled ones in the order they are made.
    constexpr DWORD Tab = WS_TABSTOP;
    constexpr DWORD ListStyle = LVS_REPORT | LVS_SHOWSELALWAYS | Tab;

    HWND banner = Create(dialog, {0, L"Static", nullptr, 0, 0, 0, 0, 0, SS_BITMAP, true});
    // The bitmap is drawn for 96 DPI; at another DPI it is stretched with the layout, so the command
    // buttons still lie on it.
    HANDLE bitmap = ::LoadImageW(Instance, MAKEINTRESOURCEW(BannerResource), IMAGE_BITMAP,
                                 c.Dpi == LayoutDpi ? 0 : Scaled(750), c.Dpi == LayoutDpi ? 0 : Scaled(60), 0);
    ::SendMessageW(banner, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));

    HWND backdrop = Create(dialog, {0, L"Static", nullptr, OptionsBackdropId, 10, 65, 730, 335, 0, false});
    // Its first design (640, 404, 150 wide) reached past the right edge of the client area.
    HWND link = Create(dialog, {0, L"SysLink", L"<A>About Kestrel</A>", AboutLinkId, 610, 404, 130, 15, Tab, true});
    c.ScanButton = Create(dialog, {0, L"Button", L"Scan", ScanId, 330, 15, 65, 30, BS_PUSHBUTTON | Tab, true});
    c.DumpButton = Create(dialog, {0, L"Button", L"Dump", DumpId, 395, 15, 65, 30, BS_PUSHBUTTON | Tab, true});
    HWND fixMbr = Create(dialog, {0, L"Button", L"FixMBR", FixMbrId, 460, 15, 65, 30, WS_DISABLED | Tab, true});
    c.HexaButton = Create(dialog, {0, L"Button", L"Hexa", HexaId, 525, 15, 65, 30, BS_PUSHBUTTON | Tab, true});
    c.ReportButton = Create(dialog, {0, L"Button", L"Report", ReportId, 590, 15, 65, 30, BS_PUSHBUTTON | Tab, true});
    HWND optionsButton = Create(dialog, {0, L"Button", L"Options", OptionsId, 655, 15, 75, 30, BS_PUSHBUTTON | Tab, true});
    HWND optionsGroup = Create(dialog, {0, L"Button", L" Scan / Report ", 0, 20, 80, 200, 300, BS_GROUPBOX, false});

    // The boxes in the order of ScanOption, top to bottom.
    static const wchar_t* const OptionTexts[OptionBoxCount] = {
        L" 16 bit ASM code",  L" Other sectors",        L" VBR",
        L" Drivers",          L" BCD EmsSettings",      L" System Start Options",
        L" White list Drivers", L" White list BCD EmsSettings", L" UEFI boot path",
    };
    for (int i = 0; i < OptionBoxCount; ++i) {
        c.Options[i] = Create(dialog, {0, L"Button", OptionTexts[i], 0, 30, 110 + 20 * i, 180, 15, BS_AUTOCHECKBOX | Tab, false});
    }
    const ScanOptions ticked;  // the boxes ticked at start
    const bool startTicks[OptionBoxCount] = {ticked.AsmListing,     ticked.OtherSectors,       ticked.Vbr,
                                             ticked.Drivers,        ticked.BcdEmsSettings,     ticked.SystemStartOptions,
                                             ticked.WhiteListDrivers, ticked.WhiteListBcd,     ticked.Uefi};
    for (int i = 0; i < OptionBoxCount; ++i) {
        if (startTicks[i]) ::SendMessageW(c.Options[i], BM_SETCHECK, BST_CHECKED, 0);
    }

    c.DiskList = Create(dialog, {WS_EX_CLIENTEDGE, WC_LISTVIEWW, nullptr, DiskListId, 10, 60, 730, 240, ListStyle, true});
    SetUpList(c.DiskList, ResultList::DiskList);
    c.AdditionalScanList = Create(dialog, {WS_EX_CLIENTEDGE, WC_LISTVIEWW, nullptr, 0, 10, 60, 730, 240, LVS_REPORT, false});
    c.PropertyList =
        Create(dialog, {WS_EX_CLIENTEDGE, WC_LISTVIEWW, nullptr, PropertyListId, 10, 310, 730, 90, ListStyle, true});
    SetUpList(c.PropertyList, ResultList::PropertyList);
    c.Progress = Create(dialog, {0, PROGRESS_CLASSW, nullptr, 0, 10, 300, 730, 5, PBS_SMOOTH, true});
    HWND dumpGroup = Create(dialog, {0, L"Button", nullptr, 0, 150, 150, 450, 170, BS_GROUPBOX, false});
    c.DumpCombo = Create(dialog, {WS_EX_CLIENTEDGE, L"ComboBox", nullptr, DumpComboId, 225, 240, 300, 0,
                                  CBS_DROPDOWNLIST | CBS_SORT | Tab, false});
    HWND dumpSelected =
        Create(dialog, {0, L"Button", L"Dump Selected MBR", DumpSelectedId, 225, 215, 300, 25, BS_PUSHBUTTON | Tab, false});
    c.MbrHexList = Create(dialog, {WS_EX_CLIENTEDGE, WC_LISTVIEWW, nullptr, MbrHexListId, 78, 65, 595, 335, LVS_REPORT, false});
    SetUpList(c.MbrHexList, ResultList::MbrHexList);
    c.SectorHexList =
        Create(dialog, {WS_EX_CLIENTEDGE, WC_LISTVIEWW, nullptr, SectorHexListId, 10, 65, 595, 335, ListStyle, false});
    SetUpList(c.SectorHexList, ResultList::SectorHexList);
    c.SectorEdit = Create(dialog, {WS_EX_CLIENTEDGE, L"Edit", L"", SectorEditId, 615, 65, 100, 25, ES_NUMBER | ES_AUTOHSCROLL | Tab, false});
    HWND ok = Create(dialog, {0, L"Button", L"ok", OkId, 715, 65, 25, 25, BS_PUSHBUTTON | Tab, false});
    HWND minus = Create(dialog, {0, L"Button", L"SECTOR  -", SectorMinusId, 615, 90, 125, 25, BS_PUSHBUTTON | Tab, false});
    HWND plus = Create(dialog, {0, L"Button", L"SECTOR  +", SectorPlusId, 615, 115, 125, 25, BS_PUSHBUTTON | Tab, false});
    HWND last = Create(dialog, {0, L"Button", L"Goto last sector", LastSectorId, 615, 140, 125, 25, BS_PUSHBUTTON | Tab, false});
    HWND dumpSector = Create(dialog, {0, L"Button", L"Dump Sector", DumpSectorId, 615, 165, 125, 25, BS_PUSHBUTTON | Tab, false});
    // It ends with the hex list (its first design, 205 high, reached into the row of the status line).
    c.DeviceCombo = Create(dialog, {WS_EX_CLIENTEDGE, L"ComboBox", nullptr, DeviceComboId, 615, 205, 125, 195,
                                    CBS_SIMPLE | CBS_SORT | Tab, false});
    // Where the last command wrote its files, on the row of the About link, under the lists.
    StatusLine = Create(dialog, {0, L"Static", L"", StatusLineId, 10, 404, 590, 15,
                                 SS_LEFTNOWORDWRAP | SS_PATHELLIPSIS | SS_NOPREFIX, true});
    AttachCellTips(Instance);
    // The link comes last in the tab order, after the controls of the panels.
    ::SetWindowPos(link, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    PanelControls[static_cast<int>(Panel::Results)] = {c.DiskList, c.PropertyList, c.Progress};
    PanelControls[static_cast<int>(Panel::Options)] = {backdrop, optionsGroup};
    for (HWND box : c.Options) PanelControls[static_cast<int>(Panel::Options)].push_back(box);
    PanelControls[static_cast<int>(Panel::Dump)] = {dumpGroup, c.DumpCombo, dumpSelected};
    PanelControls[static_cast<int>(Panel::Sector)] = {c.SectorHexList, c.SectorEdit, ok, minus, plus, last, dumpSector,
                                                      c.DeviceCombo};

    // The hex rows line up in columns only in a fixed-pitch font: where Courier New is missing (as
    // under Wine without its fonts) the mapper must not fall back to a proportional face.
    const HFONT courier14 = MakeFont(L"Courier New", 14, FIXED_PITCH | FF_MODERN);
    const HFONT tahoma16 = MakeFont(L"Tahoma", 16);
    const HFONT tahoma14 = MakeFont(L"Tahoma", 14);
    const HFONT tahoma12 = MakeFont(L"Tahoma", 12);
    GiveFont(courier14, {c.MbrHexList, c.SectorHexList, c.SectorEdit});
    // The viewer's headings stand over the bytes they name (one digit over each byte's first), so
    // its header row takes the cells' fixed-pitch font; the list keeps its header in the dialog's.
    GiveFont(courier14, {reinterpret_cast<HWND>(::SendMessageW(c.SectorHexList, LVM_GETHEADER, 0, 0))});
    GiveFont(tahoma16, {c.DiskList, link, dumpGroup, c.DumpCombo, dumpSelected});
    GiveFont(tahoma14, {ok, minus, plus, last, dumpSector, c.ScanButton, c.DumpButton, fixMbr, c.HexaButton,
                        c.ReportButton, optionsButton, optionsGroup, StatusLine});
    for (HWND box : c.Options) GiveFont(tahoma14, {box});
    GiveFont(tahoma12, {c.DeviceCombo});
}

// The commands' options: the option boxes as they stand and the switches.
CommandOptions Options()
{
    auto ticked = [](int box) { return ::SendMessageW(Controls().Options[box], BM_GETCHECK, 0, 0) == BST_CHECKED; };
    CommandOptions options;
    options.Boxes.AsmListing = ticked(0);
    options.Boxes.OtherSectors = ticked(1);
    options.Boxes.Vbr = ticked(2);
    options.Boxes.Drivers = ticked(3);
    options.Boxes.BcdEmsSettings = ticked(4);
    options.Boxes.SystemStartOptions = ticked(5);
    options.Boxes.WhiteListDrivers = ticked(6);
    options.Boxes.WhiteListBcd = ticked(7);
    options.Boxes.Uefi = ticked(8);
    options.Switches = Startup;
    return options;
}

// After the report: where it was written, or why not; opened with the shell when written.
// The options of a report scan: Kestrel.json is written beside Kestrel.log.
CommandOptions ReportOptions()
{
    CommandOptions options = Options();
    options.JsonPath = JsonReportPathInCurrentFolder();
    return options;
}

// What a scan wrote: the dumps of sector 0 that every scan leaves, or why no disk could be opened.
std::u16string ScanStatus(const CommandOutcome& outcome)
{
    std::optional<std::u16string> noDisk;
    if (outcome.Scan && !DisksFound(outcome)) noDisk = NoDiskText(outcome.Scan->NoDiskStatus);
    return ScanStatusText(native::GetCurrentDirectoryW(), outcome.FilesWritten, outcome.FilesFailed, noDisk);
}

// Tells where the reports and the dumps went (the reason last, where a cut line keeps its end, when
// no disk could be opened) and opens Kestrel.log. False when either report could not be written.
bool ShowReport(const CommandOutcome& outcome)
{
    const ScanReportResult& report = *outcome.Report;
    std::optional<native::NTSTATUS> jsonStatus;
    std::u16string jsonPath;
    if (outcome.Json) {
        jsonStatus = outcome.Json->Status;
        jsonPath = outcome.Json->Path;
    }
    SetStatus(ReportStatusText(report.Status, report.Path, jsonStatus, jsonPath) + u"; " + ScanStatus(outcome));
    if (report.Status != 0) return false;
    native::ShellExecuteOpen(report.ShellPath);
    return !jsonStatus || *jsonStatus == 0;
}

// Tells where a dump command wrote its files, or why it wrote none.
void ShowDumpStatus(const CommandOutcome& outcome, std::u16string_view nothingText)
{
    SetStatus(DumpStatusText(native::GetCurrentDirectoryW(), outcome.FilesWritten, outcome.FilesFailed, nothingText));
}

void SetSectorText(const std::u16string& text) { ::SetWindowTextW(Controls().SectorEdit, Wide(text)); }

// The disk and property lists fitted to what a command put in them.
void FitResultColumns()
{
    FitListColumns(ResultList::DiskList);
    FitListColumns(ResultList::PropertyList);
}

void OnCommand(HWND dialog, WPARAM wParam)
{
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    WindowControls& c = Controls();
    if (id == DeviceComboId && code == CBN_SELCHANGE) {
        const LRESULT selected = ::SendMessageW(c.DeviceCombo, CB_GETCURSEL, 0, 0);
        ::SendMessageW(c.DeviceCombo, CB_SETCURSEL, selected, 0);
        SetSectorText(u"0");
        return;
    }
    if (id == SectorEditId && code == EN_CHANGE) {
        // Setting a number brought back within the disk raises this notification again at once.
        if (auto corrected = SectorTextChanged(WindowText(c.SectorEdit), WindowText(c.DeviceCombo))) SetSectorText(*corrected);
        return;
    }
    switch (id) {
    case IDOK:
        // Enter where no push button has the focus. In the sector box it confirms the number, as
        // "ok" does: typing has shown the sector already, so the text is only selected, ready for
        // the next number.
        if (::GetFocus() == c.SectorEdit) ::SendMessageW(c.SectorEdit, EM_SETSEL, 0, -1);
        break;
    case IDCANCEL:
        // Esc leaves the viewer, the dump or the options for the results; it never closes the window.
        if (ShownPanel != Panel::Results) ShowPanel(Panel::Results);
        break;
    case ScanId:
    case ReportId:
        ShowPanel(Panel::Results);
        SetStatus(u"");
        ClearScanLists();
        ::UpdateWindow(dialog);
        if (id == ScanId) {
            SetStatus(ScanStatus(ScanAndReport(Options(), false)));
        } else {
            ShowReport(ScanAndReport(ReportOptions(), true));
        }
        FitResultColumns();
        break;
    case DumpId:
        ShowPanel(Panel::Dump);
        SetStatus(ScanStatus(ListDisks(Options(), DiskListUse::Dump)));
        FitResultColumns();
        break;
    case HexaId:
        ShowPanel(Panel::Sector);
        SetStatus(ScanStatus(ListDisks(Options(), DiskListUse::SectorViewer)));
        FitResultColumns();
        SetSectorText(u"0");
        ::SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(c.SectorEdit), TRUE);
        break;
    case OptionsId: ShowPanel(Panel::Options); break;
    case DumpSelectedId:
        ShowDumpStatus(DumpSelected(Options()), u"No disk matched the selected entry; nothing was written.");
        break;
    case SectorMinusId:
        if (auto text = SectorMinus(WindowText(c.SectorEdit))) SetSectorText(*text);
        break;
    case SectorPlusId:
        if (auto text = SectorPlus(WindowText(c.SectorEdit))) SetSectorText(*text);
        break;
    case LastSectorId:
        if (auto text = GotoLastSector(WindowText(c.DeviceCombo))) SetSectorText(*text);
        break;
    case DumpSectorId:
        ShowDumpStatus(DumpViewedSector(WindowText(c.SectorEdit), WindowText(c.DeviceCombo)),
                       u"The sector could not be read; nothing was written.");
        break;
    default: break;  // "ok", FixMBR and the option boxes have no action
    }
}

// The exit codes of a run with switches (docs/command-line.md).
constexpr int ExitWorkFailed = 1;   // no disk could be opened, a sector could not be read, a file not written
constexpr int ExitBadSwitches = 2;  // S without its three numbers, or with one that is not a number in range
int SwitchesExitCode = 0;
bool WindowCreated = false;  // the window came as far as acting on the switches

// A scan command found a disk and wrote every dump file it meant to.
bool ScanWorked(const CommandOutcome& outcome) { return DisksFound(outcome) && outcome.FilesFailed.empty(); }

// The work of the switches, in the order A, R, D, S, then the window closes. Nothing here waits for
// the user: the run ends by itself and its exit code tells how it went.
void RunSwitches(HWND dialog)
{
    WindowCreated = true;
    if (Startup.CheckAsmListing) ::SendMessageW(Controls().Options[0], BM_SETCHECK, BST_CHECKED, 0);
    if (Startup.DumpSectorArgumentsMissing || Startup.DumpSectorNumbersInvalid) {
        SwitchesExitCode = ExitBadSwitches;
        ::DestroyWindow(dialog);
        return;
    }
    const bool unattended = Startup.ReportAndClose || Startup.DumpAllAndClose || Startup.DumpSectorAndClose;
    // The system's own boxes (a drive without its medium) would wait for a click.
    if (unattended) ::SetErrorMode(::SetErrorMode(0) | SEM_FAILCRITICALERRORS);
    int code = 0;
    for (SwitchCommand command : SwitchCommands(Startup)) {
        switch (command) {
        case SwitchCommand::Report: {
            const CommandOutcome outcome = ScanAndReport(ReportOptions(), true);
            const bool written = ShowReport(outcome);
            if (!ScanWorked(outcome) || !written) code = std::max(code, ExitWorkFailed);
            break;
        }
        case SwitchCommand::DumpAll:
            if (const CommandOutcome outcome = DumpAll(Options()); !ScanWorked(outcome) || !UnreadableDisks(outcome).empty()) {
                code = std::max(code, ExitWorkFailed);
            }
            break;
        case SwitchCommand::DumpSector: {
            // ReadSwitches took the numbers only when all three are whole numbers in range.
            const CommandOutcome sector = DumpSector(Startup.DumpSectorDisk, Startup.DumpSectorDr, Startup.DumpSectorNumber);
            if (!sector.SectorRead || !sector.FilesFailed.empty()) code = std::max(code, ExitWorkFailed);
            break;
        }
        }
    }
    FitResultColumns();
    SwitchesExitCode = code;
    if (unattended) ::DestroyWindow(dialog);
}

INT_PTR CALLBACK DialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (Startup.HideWindow) ::ShowWindow(dialog, SW_HIDE);
    switch (message) {
    case WM_INITDIALOG: {
        HICON icon = static_cast<HICON>(::LoadImageW(Instance, MAKEINTRESOURCEW(IconResource), IMAGE_ICON, 0, 0, 0));
        ::SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        // The caption and the task bar take the icon's own small image rather than the large one
        // shrunk.
        HICON small = static_cast<HICON>(::LoadImageW(Instance, MAKEINTRESOURCEW(IconResource), IMAGE_ICON,
                                                      ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
        if (small) ::SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
        CreateControls(dialog);
        RunSwitches(dialog);
        return TRUE;
    }
    case WM_COMMAND:
        OnCommand(dialog, wParam);
        return TRUE;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        // A click, or Enter while the link has the focus.
        if (header->idFrom == AboutLinkId && (header->code == NM_CLICK || header->code == NM_RETURN)) {
            ::MessageBoxW(dialog, Wide(AboutText()), L"About Kestrel", MB_OK | MB_ICONINFORMATION);
            return FALSE;
        }
        for (ResultList list : {ResultList::PropertyList, ResultList::DiskList, ResultList::SectorHexList}) {
            if (header->hwndFrom != ListWindow(list)) continue;
            switch (header->code) {
            case NM_CUSTOMDRAW: {
                const LRESULT result = ApplyListColours(list, reinterpret_cast<NMLVCUSTOMDRAW*>(lParam));
                ::SetWindowLongPtrW(dialog, DWLP_MSGRESULT, result);
                return TRUE;
            }
            case LVN_KEYDOWN: OnListKey(list, reinterpret_cast<const NMLVKEYDOWN*>(lParam)->wVKey); return FALSE;
            default: return FALSE;
            }
        }
        return FALSE;
    }
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC: {
        if (message == WM_CTLCOLORSTATIC) {
            const int id = ::GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
            if (id != AboutLinkId && id != StatusLineId) return 0;
        }
        HDC context = reinterpret_cast<HDC>(wParam);
        ::SetTextColor(context, RGB(255, 255, 255));
        ::SetBkMode(context, TRANSPARENT);
        return reinterpret_cast<INT_PTR>(::GetStockObject(BLACK_BRUSH));
    }
    case WM_PAINT: return FALSE;
    case WM_CLOSE: ::DestroyWindow(dialog); return TRUE;
    case WM_DESTROY: ::PostQuitMessage(0); return TRUE;
    default: return FALSE;
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandText, int)
{
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!words) return -1;
    std::vector<std::u16string> args;
    for (int i = 0; i < count; ++i) args.emplace_back(reinterpret_cast<const char16_t*>(words[i]));
    ::LocalFree(words);

    if (args.size() > 1 && CommandTextAllowsFileTest(reinterpret_cast<const char16_t*>(commandText))) {
        int64_t size = 0;
        if (QueryFileSize(args[1], &size) == 0 && size == 512) {
            const MbrFileAnalysis analysis = AnalyzeMbrFile(args[1], WantsAsmListing(args[1]));
            // A log that could not be written whole is not shown as if it were the analysis.
            if (analysis.Status != 0) return ExitWorkFailed;
            native::ShellExecuteOpen(analysis.LogPath);
            return 0;
        }
        Startup = ReadSwitches(args);
    }

    INITCOMMONCONTROLSEX classes{};
    classes.dwSize = sizeof classes;
    classes.dwICC = ICC_LISTVIEW_CLASSES | ICC_USEREX_CLASSES;
    ::InitCommonControlsEx(&classes);
    Instance = instance;
    // A window that destroys itself while it is being created (a run with switches) also gives -1.
    if (::DialogBoxParamW(instance, MAKEINTRESOURCEW(DialogTemplate), nullptr, DialogProcedure, 0) == -1) {
        return WindowCreated ? SwitchesExitCode : ExitWorkFailed;
    }

    // The window's destruction posted the quit message; the dialog's own loop leaves it queued.
    MSG message;
    for (;;) {
        if (!::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::WaitMessage();
            continue;
        }
        if (message.message == WM_QUIT) break;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    // The quit message carries 0 whatever the switches did; their outcome is kept apart.
    return SwitchesExitCode;
}

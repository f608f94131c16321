// A look at Kestrel's window from another process, for the window tests under Wine: where its
// controls lie, which are shown, which has the keyboard focus, and what a control's text says.
//
//   window_probe layout DPI  is the client area the layout's 750 x 424 at that DPI, and does every
//                            control lie inside it? prints the client size and each control that
//                            does not; exit 1 when either fails
//   window_probe shown ID    exit 0 when the control with that id is shown, 1 when hidden
//   window_probe focus       prints the id of the control that has the keyboard focus
//   window_probe text ID     prints the text of the control with that id (UTF-8)
//   window_probe tip         prints the text of the window's tooltip when one is shown; exit 1
//                            when none is
//   window_probe columns ID  prints the client width of the list view with that id, then the width
//                            of each of its columns, on one line; exit 1 when the columns reach
//                            past the client width or the list has a horizontal scroll bar
//   window_probe clipboard   prints the clipboard's text (UTF-8); exit 1 when it holds none
//   window_probe box TITLE   prints the text of the message box with that title (UTF-8); exit 1
//                            when none is shown
//
// Exit 2 when the window is not found or the arguments are wrong.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

HWND FindKestrelWindow()
{
    struct Search {
        HWND Found = nullptr;
    } search;
    ::EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            wchar_t title[256] = {};
            ::GetWindowTextW(window, title, 256);
            if (std::wcsstr(title, L"v1.1.1") == nullptr) return TRUE;
            reinterpret_cast<Search*>(context)->Found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

std::string Utf8(const wchar_t* text)
{
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return {};
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(length) - 1);
    return out;
}

struct LayoutCheck {
    RECT Client{};
    int Controls = 0;
    int Outside = 0;
};

BOOL CALLBACK CheckControl(HWND control, LPARAM context)
{
    auto* check = reinterpret_cast<LayoutCheck*>(context);
    RECT box{};
    ::GetWindowRect(control, &box);
    ++check->Controls;
    const RECT& c = check->Client;
    if (box.left >= c.left && box.top >= c.top && box.right <= c.right && box.bottom <= c.bottom) return TRUE;
    ++check->Outside;
    wchar_t type[64] = {};
    ::GetClassNameW(control, type, 64);
    std::printf("outside: id %d (%s) at %ld,%ld to %ld,%ld in a client area of %ld,%ld to %ld,%ld\n",
                ::GetDlgCtrlID(control), Utf8(type).c_str(), box.left - c.left, box.top - c.top, box.right - c.left,
                box.bottom - c.top, 0L, 0L, c.right - c.left, c.bottom - c.top);
    return TRUE;
}

int Layout(HWND window, int dpi)
{
    LayoutCheck check;
    ::GetClientRect(window, &check.Client);
    ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&check.Client), 2);
    ::EnumChildWindows(window, CheckControl, reinterpret_cast<LPARAM>(&check));
    const long width = check.Client.right - check.Client.left;
    const long height = check.Client.bottom - check.Client.top;
    const long wantWidth = ::MulDiv(750, dpi, 96);
    const long wantHeight = ::MulDiv(424, dpi, 96);
    std::printf("client %ldx%ld (the layout at %d DPI: %ldx%ld), %d controls, %d outside\n", width, height, dpi,
                wantWidth, wantHeight, check.Controls, check.Outside);
    const bool sized = std::labs(width - wantWidth) <= 1 && std::labs(height - wantHeight) <= 1;
    return sized && check.Outside == 0 && check.Controls > 0 ? 0 : 1;
}

int Focus(HWND window)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info) || !info.hwndFocus) {
        std::printf("none\n");
        return 1;
    }
    std::printf("%d\n", ::GetDlgCtrlID(info.hwndFocus));
    return 0;
}

std::string Text(HWND window)
{
    // GetWindowTextW does not ask a window of another process for its text; the message does.
    wchar_t text[1024] = {};
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &copied);
    return Utf8(text);
}

int Tip(HWND window)
{
    struct Search {
        DWORD Process = 0;
        HWND Found = nullptr;
    } search;
    ::GetWindowThreadProcessId(window, &search.Process);
    ::EnumWindows(
        [](HWND candidate, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            wchar_t type[64] = {};
            DWORD process = 0;
            ::GetWindowThreadProcessId(candidate, &process);
            ::GetClassNameW(candidate, type, 64);
            if (process != s->Process || !::IsWindowVisible(candidate) || _wcsicmp(type, L"tooltips_class32") != 0) return TRUE;
            s->Found = candidate;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.Found) return 1;
    std::printf("%s\n", Text(search.Found).c_str());
    return 0;
}

int Clipboard()
{
    // The clipboard of the Wine prefix itself, not the X selection that Wine hands over later.
    if (!::OpenClipboard(nullptr)) return 1;
    int code = 1;
    if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* text = static_cast<const wchar_t*>(::GlobalLock(data))) {
            std::printf("%s\n", Utf8(text).c_str());
            ::GlobalUnlock(data);
            code = 0;
        }
    }
    ::CloseClipboard();
    return code;
}

int Columns(HWND list)
{
    RECT client{};
    ::GetClientRect(list, &client);
    HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
    const int count = header ? static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
    long sum = 0;
    std::printf("%ld", client.right - client.left);
    for (int k = 0; k < count; ++k) {
        const long width = static_cast<long>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, k, 0));
        std::printf(" %ld", width);
        sum += width;
    }
    const bool scrolls = (::GetWindowLongW(list, GWL_STYLE) & WS_HSCROLL) != 0;
    std::printf("%s\n", scrolls ? " (horizontal scroll bar)" : "");
    return count > 0 && sum <= client.right - client.left && !scrolls ? 0 : 1;
}

}  // namespace

// The text of a message box: its static control, id 0xFFFF.
int Box(const wchar_t* title)
{
    HWND box = ::FindWindowW(nullptr, title);
    if (!box || !::IsWindowVisible(box)) return 1;
    HWND text = ::GetDlgItem(box, 0xFFFF);
    if (!text) return 1;
    std::printf("%s\n", Text(text).c_str());
    return 0;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) return 2;
    if (argc == 3 && std::wstring(argv[1]) == L"box") return Box(argv[2]);
    HWND window = FindKestrelWindow();
    if (!window) {
        std::printf("no window\n");
        return 2;
    }
    const std::wstring command = argv[1];
    if (command == L"focus") return Focus(window);
    if (command == L"tip") return Tip(window);
    if (command == L"clipboard") return Clipboard();
    if (argc < 3) return 2;
    if (command == L"layout") return Layout(window, static_cast<int>(std::wcstol(argv[2], nullptr, 10)));
    HWND control = ::GetDlgItem(window, std::wcstol(argv[2], nullptr, 10));
    if (!control) {
        std::printf("no control %ls\n", argv[2]);
        return 2;
    }
    if (command == L"columns") return Columns(control);
    if (command == L"shown") return ::IsWindowVisible(control) ? 0 : 1;
    if (command == L"text") {
        std::printf("%s\n", Text(control).c_str());
        return 0;
    }
    return 2;
}

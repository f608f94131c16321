// The console front end's entry on Windows.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/console.h"

namespace {

void Write(FILE* stream, std::u16string_view text)
{
    // wchar_t is 16 bits on Windows, so the UTF-16 text is passed to the API as it stands.
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = static_cast<int>(text.size());
    // The first call, given no buffer, returns the UTF-8 byte count, and the second fills a string
    // of exactly that size. A count of 0, from empty text or a failed conversion, writes nothing.
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
    if (needed > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide, length, narrow.data(), needed, nullptr, nullptr);
    std::fwrite(narrow.data(), 1, narrow.size(), stream);
}

}  // namespace

void WriteOut(std::u16string_view text) { Write(stdout, text); }
void WriteErr(std::u16string_view text) { Write(stderr, text); }

bool WriteOutBytes(std::string_view bytes, std::u16string* problem)
{
    // Straight to the handle: the C library's stdout is in text mode, which would write "\r\n" for
    // every "\n", and a failed write must leave nothing buffered that fails again.
    std::fflush(stdout);
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    while (!bytes.empty()) {
        // Each write is capped at 0x100000 bytes, which keeps the cast to DWORD from cutting the
        // length; 3 MiB, for example, goes out in three writes.
        const DWORD chunk = bytes.size() > 0x100000 ? 0x100000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        // A write that reports zero bytes counts as a failure, so the loop cannot spin without
        // progress.
        if (out == nullptr || out == INVALID_HANDLE_VALUE || !::WriteFile(out, bytes.data(), chunk, &written, nullptr) ||
            written == 0) {
            // When there is no standard output handle, GetLastError would describe no call, so
            // ERROR_INVALID_HANDLE is reported.
            const DWORD error = out == nullptr || out == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : ::GetLastError();
            char text[64];
            std::snprintf(text, sizeof text, "Windows error %lu%s", static_cast<unsigned long>(error),
                          error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ? " (the pipe is closed)" : "");
            problem->assign(text, text + std::strlen(text));
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

std::u16string CompletePath(const std::u16string& path)
{
    const auto* wide = reinterpret_cast<const wchar_t*>(path.c_str());
    const DWORD needed = ::GetFullPathNameW(wide, 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(wide, needed, full.data(), nullptr);
    // The first call returns the size including the terminator, and the second returns the length
    // without it. A length at or above needed means the answer changed between the calls, and the
    // path is then returned unchanged, as on any failure.
    if (length == 0 || length >= needed) return path;
    return std::u16string(reinterpret_cast<const char16_t*>(full.data()), length);
}

bool SlashStartsSwitch() { return true; }

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::u16string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
    DWORD mode = 0;
    const bool console = ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    // Colour is used only when standard output is a console and virtual-terminal processing could
    // be switched on; redirected output gets plain text.
    const bool colour = console && ::SetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE),
                                                    mode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */) != 0;
    const int code = RunConsole(args, colour);
    std::fflush(stdout);
    return code;
}

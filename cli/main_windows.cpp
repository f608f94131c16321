// The console front end's entry on Windows.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/console.h"

namespace {

void Write(FILE* stream, std::u16string_view text)
{
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = static_cast<int>(text.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
    if (needed > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide, length, narrow.data(), needed, nullptr, nullptr);
    std::fwrite(narrow.data(), 1, narrow.size(), stream);
}

}  // namespace

void WriteOut(std::u16string_view text) { Write(stdout, text); }
void WriteErr(std::u16string_view text) { Write(stderr, text); }

std::u16string CompletePath(const std::u16string& path)
{
    const auto* wide = reinterpret_cast<const wchar_t*>(path.c_str());
    const DWORD needed = ::GetFullPathNameW(wide, 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(wide, needed, full.data(), nullptr);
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
    const bool colour = console && ::SetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE),
                                                    mode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */) != 0;
    const int code = RunConsole(args, colour);
    std::fflush(stdout);
    return code;
}

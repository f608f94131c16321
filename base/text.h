// Small text helpers shared by the analysis and report code.
//
// Texts of the system are UTF-16 (std::u16string). Numbers are formatted into narrow text with
// snprintf, whose rounding of "%.2f" is the one the reports use, and widened; narrow names (boot
// code names, disassembly texts) are widened byte by byte, so bytes 0x80 to 0xFF become U+0080 to
// U+00FF.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace text {

std::u16string Widen(std::string_view narrow);

// printf-style formatting of a narrow text, widened. The result is never cut.
std::u16string Format(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// Appends the printf-style text to `out`.
void AppendFormat(std::u16string& out, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

}  // namespace text

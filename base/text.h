// Small text helpers shared by every layer: formatting, widening, reading a number like the C
// run-time's atol, and the ASCII case folding and search the system's name comparisons use.
//
// Texts of the system are UTF-16 (std::u16string). Numbers are formatted into narrow text with
// snprintf, whose rounding of "%.2f" is the one the reports use, and widened; narrow names (boot
// code names, disassembly texts) are widened byte by byte, so bytes 0x80 to 0xFF become U+0080 to
// U+00FF.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

std::u16string Widen(std::string_view narrow);
// Appends Widen(narrow).
void AppendWidened(std::u16string& out, std::string_view narrow);

// Bytes as hexadecimal digits, two a byte: lower-case, or upper-case when `upper`.
std::string HexDigits(const uint8_t* bytes, std::size_t length, bool upper = false);

// UTF-8 decoded to UTF-16; a byte that does not belong to a valid sequence becomes U+FFFD.
std::u16string FromUtf8(std::string_view utf8);

// UTF-16 encoded as UTF-8; an unpaired surrogate becomes U+FFFD, since UTF-8 has no form for it.
std::string ToUtf8(std::u16string_view text);
// Appends one code point (up to U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, char32_t code);

// printf-style formatting of a narrow text, widened. The result is never cut.
// Appends `value` in decimal, as "%u" gives it.
void AppendDecimal(std::u16string& out, uint64_t value);
// Appends `value` in upper-case hexadecimal with at least `digits` (1 or more) digits, as "%.*X" gives it.
void AppendHexUpper(std::u16string& out, uint64_t value, unsigned digits);
// Appends each of `count` bytes as two upper-case hexadecimal digits ("%.2X"), each followed by
// `after` unless it is 0.
void AppendHexBytes(std::u16string& out, const uint8_t* bytes, std::size_t count, char16_t after = 0);

std::u16string Format(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// Appends the printf-style text to `out`.
void AppendFormat(std::u16string& out, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

// The number at the start of `text` as atol reads it: leading white space, an optional sign, then
// decimal digits up to the first other character; 0 when there are none. Values beyond the range
// of a 32-bit number give its limit.
int32_t ReadLong(std::u16string_view text);

// The characters that reorder the text around them on screen (the bidirectional controls: U+202E
// shows "gpj.exe" as "exe.jpg") or end a line without being a control (U+2028, U+2029).
bool IsReorderingOrBreak(char16_t c);

// What U+DC80 to U+DCFF stand for in a text: nothing special, or the bytes of a host name that
// is not UTF-8 (as the stand-in carries them), to be shown as "\xNN" or kept for the host to
// write back as the bytes they stand for (a path printed on the terminal).
enum class HostBytes { None, Escaped, Kept };

// A name as it may be shown on one line: control characters as escapes ("\n", "\r", "\t",
// "\x1B", ...), so that a name cannot move a terminal's cursor or split a line; the characters of
// IsReorderingOrBreak and code units that are not valid UTF-16 (lone surrogates) as "\uXXXX", so
// that a name shows in its own order and a file in UTF-16 or UTF-8 can hold it; host bytes as
// `hostBytes` says.
std::u16string EscapeControls(std::u16string_view text, HostBytes hostBytes = HostBytes::None);

// ASCII case folding: a to z become A to Z, every other code unit (accented letters among them)
// stays as it is.
constexpr char16_t UpperAscii(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}
std::u16string UpperAscii(std::u16string_view text);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);

// The position of the first occurrence of `pattern` in `text`, folding only the letters a to z;
// nothing for an empty pattern.
std::optional<std::size_t> FindTextNoCase(std::u16string_view text, std::u16string_view pattern);

}  // namespace text

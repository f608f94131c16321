/*
 * Implements the helpers declared in base/text.h: byte-by-byte widening, hexadecimal and decimal
 * appending, printf-style formatting into UTF-16, an atol-like reader, ASCII case folding and
 * search, one-line escaping of names, and conversion between UTF-8 and UTF-16. Format and
 * AppendFormat both go through AppendFormatV, which formats narrow text and widens it with Widen,
 * itself built on AppendWidened. EscapeControls builds on AppendFormat and IsReorderingOrBreak.
 * The appending helpers grow the output once and then write characters in place.
 */
#include "base/text.h"

#include <cstdio>
#include <limits>
#include <vector>

namespace text {
namespace {

// Formats into a 256-byte stack buffer first and only allocates when the result is longer; a
// negative result from vsnprintf (a format error) appends nothing.
void AppendFormatV(std::u16string& out, const char* format, va_list args)
{
    char small[256];
    va_list copy;
    // The first vsnprintf consumes its va_list, so it works on a copy and leaves `args` intact for
    // the second pass.
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (needed < 0) return;
    if (static_cast<std::size_t>(needed) < sizeof small) {
        out += Widen(std::string_view(small, static_cast<std::size_t>(needed)));
        return;
    }
    // One extra byte for the terminator vsnprintf writes: a 300-character result needs 301 bytes.
    std::vector<char> large(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(large.data(), large.size(), format, args);
    out += Widen(std::string_view(large.data(), static_cast<std::size_t>(needed)));
}

}  // namespace

std::u16string Widen(std::string_view narrow)
{
    std::u16string wide;
    AppendWidened(wide, narrow);
    return wide;
}

void AppendWidened(std::u16string& out, std::string_view narrow)
{
    const std::size_t at = out.size();
    out.resize(at + narrow.size());
    // The cast through unsigned char keeps byte 0xE9 as U+00E9 rather than letting a signed char
    // sign-extend it to 0xFFE9.
    for (std::size_t i = 0; i < narrow.size(); ++i) out[at + i] = static_cast<char16_t>(static_cast<unsigned char>(narrow[i]));
}

std::string HexDigits(const uint8_t* bytes, std::size_t length, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        // High nibble first, so 0xA5 gives "a5".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

void AppendDecimal(std::u16string& out, uint64_t value)
{
    // Twenty digits is enough for the largest 64-bit value, 18446744073709551615; the do-while
    // writes "0" for zero.
    char16_t digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) out.push_back(digits[--count]);
}

void AppendHexUpper(std::u16string& out, uint64_t value, unsigned digits)
{
    // Counts the significant digits, capped at 16 because shifting a 64-bit value by 64 is
    // undefined: 0x1A3 gives 3, 0 gives 1.
    unsigned count = 1;
    while (count < 16 && (value >> (4 * count)) != 0) ++count;
    // With digits = 4, 0x1A3 is padded to "01A3"; once `value` is shifted to zero, the remaining
    // positions get '0'.
    if (count < digits) count = digits;
    // One growth of the text, then the digits written in place, last first.
    const std::size_t at = out.size();
    out.resize(at + count);
    char16_t* const first = out.data() + at;
    for (char16_t* digit = first + count; digit != first; value >>= 4) *--digit = u"0123456789ABCDEF"[value & 0xF];
}

void AppendHexBytes(std::u16string& out, const uint8_t* bytes, std::size_t count, char16_t after)
{
    // The separator follows every byte, the last one included: {0x0A, 0xFF} with ' ' gives "0A FF
    // ".
    const std::size_t width = after ? 3 : 2;
    const std::size_t at = out.size();
    out.resize(at + count * width);
    char16_t* place = out.data() + at;
    for (std::size_t i = 0; i < count; ++i) {
        *place++ = u"0123456789ABCDEF"[bytes[i] >> 4];
        *place++ = u"0123456789ABCDEF"[bytes[i] & 0xF];
        if (after) *place++ = after;
    }
}

std::u16string Format(const char* format, ...)
{
    std::u16string out;
    va_list args;
    va_start(args, format);
    AppendFormatV(out, format, args);
    va_end(args);
    return out;
}

void AppendFormat(std::u16string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    AppendFormatV(out, format, args);
    va_end(args);
}

int32_t ReadLong(std::u16string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    int64_t value = 0;
    // The limit is 2^31 rather than 2^31 - 1, so "-2147483648" reaches INT32_MIN exactly; holding
    // the value at the limit keeps the int64 from overflowing on long inputs.
    constexpr int64_t Limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        if (value > Limit) value = Limit;  // saturate; further digits cannot bring it back
    }
    // "-99999999999" saturates at 2147483648 and gives INT32_MIN; the same digits without the sign
    // give INT32_MAX; a sign with no digits gives 0.
    if (negative) return static_cast<int32_t>(-value < std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::min() : -value);
    return static_cast<int32_t>(value > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : value);
}

std::u16string UpperAscii(std::u16string_view text)
{
    std::u16string folded(text);
    for (char16_t& c : folded) c = UpperAscii(c);
    return folded;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    }
    return true;
}

std::optional<std::size_t> FindTextNoCase(std::u16string_view text, std::u16string_view pattern)
{
    if (pattern.empty()) return std::nullopt;
    // A simple scan from each start position; a match that would run past the end of `text` fails
    // at the bound check rather than reading beyond it.
    for (std::size_t start = 0; start < text.size(); ++start) {
        std::size_t k = 0;
        while (k < pattern.size() && start + k < text.size() && UpperAscii(text[start + k]) == UpperAscii(pattern[k])) {
            ++k;
        }
        if (k == pattern.size()) return start;
    }
    return std::nullopt;
}

bool IsReorderingOrBreak(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0x2028 || c == 0x2029;
}

std::u16string EscapeControls(std::u16string_view text, HostBytes hostBytes)
{
    std::u16string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        const bool low = c >= 0xDC00 && c <= 0xDFFF;
        // \n, \r and \t are tested before the general C0 test so that they get their short
        // escapes.
        if (c == u'\n') {
            shown += u"\\n";
        } else if (c == u'\r') {
            shown += u"\\r";
        } else if (c == u'\t') {
            shown += u"\\t";
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            AppendFormat(shown, "\\x%02X", static_cast<unsigned>(c));
        } else if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            shown += c;  // a pair: one character beyond the first plane
            shown += text[++i];
        } else if (hostBytes == HostBytes::Escaped && c >= 0xDC80 && c <= 0xDCFF) {
            AppendFormat(shown, "\\x%02X", static_cast<unsigned>(c & 0xFF));
        } else if (hostBytes == HostBytes::Kept && c >= 0xDC80 && c <= 0xDCFF) {
            shown += c;
        } else if (high || low || IsReorderingOrBreak(c)) {
            AppendFormat(shown, "\\u%04X", static_cast<unsigned>(c));
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace text

std::u16string text::FromUtf8(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        // A continuation byte or a lead of 0xF8 and above gives length 0, which marks the sequence
        // as invalid.
        const int length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 0;
        char32_t code = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
        bool good = length != 0 && i + length <= utf8.size();
        for (int k = 1; good && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            good = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms (C0 80 decodes to 0, below Least[2] = 0x80), values beyond
        // U+10FFFF, and encoded surrogates such as ED A0 80.
        good = good && code >= Least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!good) {
            out.push_back(u'\uFFFD');
            // Skips only the bad lead byte, so the following bytes are decoded afresh and each
            // stray byte yields its own U+FFFD.
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            // U+1F600 becomes 0xF600, which splits into 0xD83D (0xD800 + 0x3D) and 0xDE00 (0xDC00
            // + 0x200).
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

void text::AppendUtf8(std::string& out, char32_t code)
{
    // The ranges pick 1 to 4 bytes; values above U+10FFFF are not checked and take the four-byte
    // branch.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string text::ToUtf8(std::u16string_view text)
{
    std::string out;
    // One byte per unit is only a lower bound; non-ASCII characters grow the string further.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Reverses the split done in FromUtf8: 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = U+1F600.
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else {
            AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : static_cast<char32_t>(unit));
        }
    }
    return out;
}

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/utf16.h"

namespace {

TEST(Text, FormatWidensByteByByteAndNeverCuts)
{
    EXPECT_EQ(text::Format("%u_%s", 7u, "caf\xE9"), u"7_caf\u00E9");
    const std::string longName(1000, 'x');
    EXPECT_EQ(text::Format("<%s>", longName.c_str()), u"<" + std::u16string(1000, u'x') + u">");
    std::u16string out = u"a";
    text::AppendFormat(out, "%.2f", 2.675);  // snprintf's rounding of the binary value
    EXPECT_EQ(out, u"a2.67");
}

// Problem lines of the FAT reader name paths in UTF-8; what is not valid UTF-8 becomes U+FFFD, one
// for each byte that starts no valid sequence.
TEST(Text, HandFormattedNumbersMatchPrintf)
{
    const uint64_t values[] = {0, 1, 9, 10, 0xF, 0x10, 0xAB, 0x1F5, 0xFFFF, 0x12345678, 0xFFFFFFFF, 0x123456789ABCDEF0,
                               UINT64_MAX};
    for (const uint64_t value : values) {
        for (const unsigned digits : {1u, 2u, 4u, 8u, 17u}) {
            std::u16string out = u"x";
            text::AppendHexUpper(out, value, digits);
            EXPECT_EQ(out, u"x" + text::Format("%.*llX", static_cast<int>(digits), static_cast<unsigned long long>(value)))
                << value << " in " << digits;
        }
        std::u16string decimal = u"x";
        text::AppendDecimal(decimal, value);
        EXPECT_EQ(decimal, u"x" + text::Format("%llu", static_cast<unsigned long long>(value)));
    }

    const uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
    std::u16string row = u">";
    text::AppendHexBytes(row, bytes, 4);
    text::AppendHexBytes(row, bytes, 4, u' ');
    text::AppendHexBytes(row, bytes, 0, u' ');
    EXPECT_EQ(row, u">000FA5FF00 0F A5 FF ");
}

TEST(Text, FromUtf8DecodesAndReplacesWhatIsNotUtf8)
{
    const struct {
        std::string Utf8;
        std::u16string Expected;
    } cases[] = {
        {"\\EFI\\Boot", u"\\EFI\\Boot"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", u"caf\u00E9 \u20AC \U0001F600"},
        {"a\xC3", u"a\uFFFD"},                  // cut short at the end
        {"\xC0\x80", u"\uFFFD\uFFFD"},          // an overlong form of U+0000
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a surrogate written as UTF-8
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xFFx", u"\uFFFDx"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::FromUtf8(c.Utf8), c.Expected) << c.Utf8;
}

// A name shown on one line, in its own order, in a file of valid UTF-16 or UTF-8.
TEST(Text, EscapeControlsKeepsANameOnOneLineInItsOwnOrder)
{
    using enum text::HostBytes;
    const struct {
        std::u16string Name;
        text::HostBytes Bytes;
        std::u16string Shown;
    } cases[] = {
        {u"a\r\nb\tc\x1b[2J\x7f\x85", None, u"a\\r\\nb\\tc\\x1B[2J\\x7F\\x85"},
        {u"gpj\u202Eexe.efi \u2066\u2069\u200E\u200F\u061C\u2028\u2029", None,
         u"gpj\\u202Eexe.efi \\u2066\\u2069\\u200E\\u200F\\u061C\\u2028\\u2029"},
        {u"Caf\u00E9 \U0001F600 \u20AC", None, u"Caf\u00E9 \U0001F600 \u20AC"},  // letters and pairs as they are
        {std::u16string{u'a', 0xD800, u'b', 0xDC00}, None, u"a\\uD800b\\uDC00"},  // halves of characters
        {std::u16string{0xDE00, 0xD83D}, None, u"\\uDE00\\uD83D"},               // a pair the wrong way round
        {std::u16string{u'x', 0xDCFF}, None, u"x\\uDCFF"},
        {std::u16string{u'x', 0xDCFF}, Escaped, u"x\\xFF"},  // a host byte that is not UTF-8
        {std::u16string{u'x', 0xDCFF, 0xDC00}, Kept, std::u16string{u'x', 0xDCFF} + u"\\uDC00"},  // ... for the host to write
        {std::u16string{u'x', 0xDC7F}, Escaped, u"x\\uDC7F"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::EscapeControls(c.Name, c.Bytes), c.Shown) << text::ToUtf8(c.Shown);
}

TEST(Text, UpperAsciiFoldsOnlyAToZ)
{
    EXPECT_EQ(text::UpperAscii(u"az@[`{AZ09"), u"AZ@[`{AZ09");
    // Letters beyond ASCII stay as they are, in either case.
    EXPECT_EQ(text::UpperAscii(u"\u00E9\u00C9\u0131\u03B1\uFF41"), u"\u00E9\u00C9\u0131\u03B1\uFF41");
    EXPECT_TRUE(text::EqualNoCase(u"\\Device\\HARDDISK0", u"\\device\\harddisk0"));
    EXPECT_FALSE(text::EqualNoCase(u"\u00E9", u"\u00C9"));
    EXPECT_FALSE(text::EqualNoCase(u"abc", u"ab"));
}

TEST(Text, FindTextNoCase)
{
    struct Case {
        std::u16string Text, Pattern;
        std::optional<std::size_t> Found;
    };
    const Case cases[] = {
        {u"C:\\WINDOWS\\x", u"windows", 3},
        {u"C:\\Win", u"windows", std::nullopt},  // the pattern runs past the end
        {u"abc", u"", std::nullopt},             // an empty pattern is never found
        {u"", u"a", std::nullopt},
        {u"aaab", u"AAB", 1},                    // a partial match does not hide a later one
        {u"xSYSx sys", u"sys", 1},               // the first occurrence
        {u"\u00E9t\u00C9", u"\u00C9", 2},        // only a to z fold
        {u"\u00E9t", u"\u00C9", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(text::FindTextNoCase(c.Text, c.Pattern), c.Found);
}

TEST(Utf16, LittleEndianBytesLowByteFirst)
{
    EXPECT_EQ(utf16::ToLittleEndian(u"A\u00E9\u20AC\r\n"),
              (std::vector<uint8_t>{'A', 0, 0xE9, 0, 0xAC, 0x20, '\r', 0, '\n', 0}));
    EXPECT_TRUE(utf16::ToLittleEndian(u"").empty());
    // A surrogate pair is two code units, each written as it stands.
    EXPECT_EQ(utf16::ToLittleEndian(u"\U0001F600"), (std::vector<uint8_t>{0x3D, 0xD8, 0x00, 0xDE}));
    std::vector<uint8_t> bytes{0xFF};
    utf16::AppendLittleEndian(bytes, u"\uFFFE");
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFF, 0xFE, 0xFF}));
}

TEST(Utf16, FromLittleEndianStopsAtZeroAndAtTheEnd)
{
    const std::vector<uint8_t> bytes{'K', 0, 0xAC, 0x20, 0, 0, 'x', 0};
    EXPECT_EQ(utf16::FromLittleEndian(bytes.data(), bytes.size()), u"K\u20AC");
    EXPECT_EQ(utf16::FromLittleEndian(bytes.data(), 3), u"K");  // an odd last byte is no unit
    EXPECT_EQ(utf16::FromLittleEndian(bytes.data() + 6, 2), u"x");
    EXPECT_EQ(utf16::FromLittleEndian(bytes.data(), 0), u"");
    const std::u16string round = u"\\Registry\\Machine \u00E9\U0001F600";
    const std::vector<uint8_t> encoded = utf16::ToLittleEndian(round);
    EXPECT_EQ(utf16::FromLittleEndian(encoded.data(), encoded.size()), round);
}

}  // namespace

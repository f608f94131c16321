#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "report/json_writer.h"

namespace {

using nlohmann::ordered_json;

// The writer's text as an independent parser reads it back and prints it again: the same text when
// the writer's escaping and layout are right.
std::string Reprinted(const std::string& text) { return ordered_json::parse(text).dump(2) + "\n"; }

TEST(JsonWriter, LaysOutNestedValuesWithTwoSpaceIndents)
{
    json::Writer writer;
    writer.BeginObject();
    writer.Key("format");
    writer.Integer(1);
    writer.Key("names");
    writer.BeginArray();
    writer.String(u"a");
    writer.Latin1("b");
    writer.EndArray();
    writer.Key("empty object");
    writer.BeginObject();
    writer.EndObject();
    writer.Key("empty array");
    writer.BeginArray();
    writer.EndArray();
    writer.Key("rows");
    writer.BeginArray();
    writer.BeginObject();
    writer.Key("yes");
    writer.Boolean(true);
    writer.Key("no");
    writer.Boolean(false);
    writer.Key("none");
    writer.Null();
    writer.EndObject();
    writer.EndArray();
    writer.EndObject();

    const std::string expected = R"({
  "format": 1,
  "names": [
    "a",
    "b"
  ],
  "empty object": {},
  "empty array": [],
  "rows": [
    {
      "yes": true,
      "no": false,
      "none": null
    }
  ]
}
)";
    ASSERT_TRUE(writer.Complete());
    EXPECT_EQ(writer.Text(), expected);
    EXPECT_EQ(Reprinted(writer.Text()), expected);
}

TEST(JsonWriter, WritesEveryIntegerExactly)
{
    struct Case {
        std::function<void(json::Writer&)> Write;
        const char* Expected;
    };
    const Case cases[] = {
        {[](json::Writer& w) { w.Integer(0); }, "0\n"},
        {[](json::Writer& w) { w.Integer(-1); }, "-1\n"},
        {[](json::Writer& w) { w.Integer(std::numeric_limits<int64_t>::min()); }, "-9223372036854775808\n"},
        {[](json::Writer& w) { w.Integer(std::numeric_limits<int64_t>::max()); }, "9223372036854775807\n"},
        {[](json::Writer& w) { w.Unsigned(std::numeric_limits<uint64_t>::max()); }, "18446744073709551615\n"},
        // A 2 TiB disk in bytes, past 32 bits.
        {[](json::Writer& w) { w.Unsigned(2199023255552ULL); }, "2199023255552\n"},
    };
    for (const Case& c : cases) {
        json::Writer writer;
        c.Write(writer);
        EXPECT_EQ(writer.Text(), c.Expected);
        EXPECT_EQ(Reprinted(writer.Text()), c.Expected);
    }
}

TEST(JsonWriter, EscapesStringsAsRfc8259Asks)
{
    struct Case {
        std::u16string Text;
        std::string Literal;
    };
    const Case cases[] = {
        {u"", R"("")"},
        {u"say \"hi\"", R"("say \"hi\"")"},
        {u"\\Device\\Harddisk0\\DR0", R"("\\Device\\Harddisk0\\DR0")"},
        {u"/", R"("/")"},  // the solidus needs no escape
        {u"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::u16string(1, u'\0') + u"\x01\x1f", R"("\u0000\u0001\u001f")"},
        {u"\x7f", "\"\x7f\""},                               // DEL is no control character here
        {u"Pr\u00e9cis", "\"Pr\xc3\xa9" "cis\""},             // two bytes
        {u"\u20ac 5", "\"\xe2\x82\xac 5\""},                  // three bytes
        {u"\U0001F600", "\"\xf0\x9f\x98\x80\""},              // a surrogate pair: four bytes
        {u"\U0010FFFF", "\"\xf4\x8f\xbf\xbf\""},              // the last code point
        // A lone surrogate is kept as the text of its escape, which every parser takes.
        {std::u16string{0xD800}, R"("\\uD800")"},                    // a high surrogate at the end
        {std::u16string{0xDC00, u'x'}, R"("\\uDC00x")"},             // a low surrogate alone
        {std::u16string{0xD83D, u'x'}, R"("\\uD83Dx")"},             // a high one not followed by a low
        {std::u16string{0xDE00, 0xD83D}, R"("\\uDE00\\uD83D")"},  // a pair in the wrong order
        // What reorders or breaks a line where the file is shown, as escapes of the same value.
        {u"a\u202Eb\u2066c\u2028d\u200F", R"("a\u202eb\u2066c\u2028d\u200f")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::Quote(c.Text), c.Literal);
        json::Writer writer;
        writer.String(c.Text);
        EXPECT_EQ(writer.Text(), c.Literal + "\n");
    }
    // Narrow texts are read as U+0000 to U+00FF, as the reports widen them.
    json::Writer writer;
    writer.Latin1("MBR\t\xe9\"");
    EXPECT_EQ(writer.Text(), "\"MBR\\t\xc3\xa9\\\"\"\n");
}

// Every code unit of the basic plane but the surrogates, and pairs across the planes, survive a
// trip through the writer and an independent parser.
TEST(JsonWriter, EveryCharacterSurvivesAParser)
{
    std::u16string all;
    for (char32_t code = 1; code <= 0xFFFF; ++code) {
        if (code < 0xD800 || code > 0xDFFF) all += static_cast<char16_t>(code);
    }
    for (char32_t code = 0x10000; code <= 0x10FFFF; code += 0x1234) {
        all += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
        all += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
    all += std::u16string(1, u'\0');
    json::Writer writer;
    writer.BeginArray();
    writer.String(all);
    writer.EndArray();
    const std::string text = writer.Text();
    ASSERT_FALSE(text.empty());
    const ordered_json parsed = ordered_json::parse(text);
    EXPECT_EQ(parsed.at(0).get<std::string>(), json::Utf8(all));
    // The parser writes the same text again, but for the characters that reorder or break a line,
    // which it writes raw where the writer escapes them.
    std::u16string plain = all;
    plain.erase(std::remove_if(plain.begin(), plain.end(), [](char16_t c) { return text::IsReorderingOrBreak(c); }), plain.end());
    json::Writer plainWriter;
    plainWriter.BeginArray();
    plainWriter.String(plain);
    plainWriter.EndArray();
    EXPECT_EQ(Reprinted(plainWriter.Text()), plainWriter.Text());
    // Nothing below U+0020 is written raw.
    for (char byte : text.substr(0, text.size() - 1)) {
        if (byte == '\n') continue;
        EXPECT_GE(static_cast<unsigned char>(byte), 0x20);
    }
}

TEST(JsonWriter, KeysAreEscapedToo)
{
    json::Writer writer;
    writer.BeginObject();
    writer.Key("a\"b\\c\n");
    writer.Null();
    writer.EndObject();
    EXPECT_EQ(writer.Text(), "{\n  \"a\\\"b\\\\c\\n\": null\n}\n");
}

TEST(JsonWriter, RefusesCallsThatWouldMakeAMalformedDocument)
{
    struct Case {
        const char* What;
        std::function<void(json::Writer&)> Write;
    };
    const Case cases[] = {
        {"a value in an object without a key",
         [](json::Writer& w) {
             w.BeginObject();
             w.Integer(1);
             w.EndObject();
         }},
        {"a key in an array",
         [](json::Writer& w) {
             w.BeginArray();
             w.Key("k");
             w.Integer(1);
             w.EndArray();
         }},
        {"a key at the top", [](json::Writer& w) { w.Key("k"); }},
        {"two keys in a row",
         [](json::Writer& w) {
             w.BeginObject();
             w.Key("a");
             w.Key("b");
             w.Null();
             w.EndObject();
         }},
        {"a key without its value",
         [](json::Writer& w) {
             w.BeginObject();
             w.Key("a");
             w.EndObject();
         }},
        {"an array closed as an object",
         [](json::Writer& w) {
             w.BeginArray();
             w.EndObject();
         }},
        {"a close with nothing open", [](json::Writer& w) { w.EndArray(); }},
        {"two top-level values",
         [](json::Writer& w) {
             w.Integer(1);
             w.Integer(2);
         }},
    };
    for (const Case& c : cases) {
        json::Writer writer;
        c.Write(writer);
        EXPECT_FALSE(writer.Ok()) << c.What;
        EXPECT_FALSE(writer.Complete()) << c.What;
        EXPECT_EQ(writer.Text(), "") << c.What;
    }

    json::Writer unfinished;
    unfinished.BeginObject();
    unfinished.Key("a");
    unfinished.BeginArray();
    EXPECT_TRUE(unfinished.Ok());
    EXPECT_FALSE(unfinished.Complete());
    EXPECT_EQ(unfinished.Text(), "");

    json::Writer nothing;
    EXPECT_FALSE(nothing.Complete());
    EXPECT_EQ(nothing.Text(), "");
}

}  // namespace

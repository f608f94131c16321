// A small JSON writer: objects, arrays, strings, integers, booleans and null, pretty-printed with
// two-space indents. Members come out in the order they are written, so a renderer that writes its
// keys in a fixed order gives the same text for the same records on every platform.
//
// Output (RFC 8259): UTF-8 without a byte-order mark, "\n" line ends, the document followed by one
// "\n". In strings '"' and '\' are escaped, U+0000 to U+001F become \b \f \n \r \t or \u00xx
// (lower-case hex), and so do the characters that reorder or break a line (text::IsReorderingOrBreak);
// everything else is written as UTF-8. A UTF-16 text's unpaired surrogate, which has no UTF-8 form
// (and whose escape parsers refuse), is written as the text "\uDC80" (a backslash in the value,
// upper-case hex), as the reports show it. Empty objects and arrays are "{}" and "[]".
//
// Contract: inside an object every value is preceded by Key(); inside an array and at the top no
// Key() is given; one top-level value. A call that breaks it is ignored and the writer is marked
// broken (Ok() false), so a renderer's fault shows in its tests instead of in a malformed file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace json {

class Writer {
public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The name of the next member of the current object; ASCII or UTF-8.
    void Key(std::string_view name);

    void String(std::u16string_view text);
    // A narrow text, read byte by byte as U+0000 to U+00FF (as the reports widen boot code names).
    void Latin1(std::string_view text);
    void Integer(int64_t value);
    void Unsigned(uint64_t value);
    void Boolean(bool value);
    void Null();

    // True while every call has kept the contract.
    bool Ok() const { return ok_; }
    // True when one whole top-level value has been written and the contract was kept.
    bool Complete() const { return ok_ && done_ && frames_.empty(); }
    // The document with its final "\n"; empty when it is not complete.
    std::string Text() const;

private:
    struct Frame {
        bool Object = false;
        bool Empty = true;
        bool KeyGiven = false;
    };
    // Starts a value: checks the contract and writes the separator and indent before it.
    bool StartValue();
    // Writes a number, a literal or a quoted string as the next value.
    void Scalar(std::string_view literal);
    void NewLine(std::size_t depth);
    void End(bool object);

    std::string out_;
    std::vector<Frame> frames_;
    bool done_ = false;
    bool ok_ = true;
};

// The JSON string literal of a text, quotes included, escaped as above.
std::string Quote(std::u16string_view text);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD (for texts that are no JSON string).
std::string Utf8(std::u16string_view text);

}  // namespace json

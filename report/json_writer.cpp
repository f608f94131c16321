#include "report/json_writer.h"

#include <cinttypes>
#include <cstdio>

#include "base/text.h"

namespace json {

namespace {

// Appends one code point as it stands inside a string literal.
void AppendEscaped(std::string& out, char32_t code)
{
    switch (code) {
    case U'"': out += "\\\""; return;
    case U'\\': out += "\\\\"; return;
    case U'\b': out += "\\b"; return;
    case U'\f': out += "\\f"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    default: break;
    }
    // A lone half of a character, which a system text can hold (a damaged file name), has no UTF-8
    // form, and parsers refuse its JSON escape: it is kept as the text "\uDC80", as the reports
    // show it.
    if (code >= 0xD800 && code <= 0xDFFF) {
        char escape[16];
        std::snprintf(escape, sizeof escape, "\\\\u%04X", static_cast<unsigned>(code));
        out += escape;
        return;
    }
    // Controls, and what would reorder or break the text where the file is shown, as escapes: the
    // string's value is the same.
    if (code < 0x20 || (code <= 0xFFFF && text::IsReorderingOrBreak(static_cast<char16_t>(code)))) {
        char escape[16];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
        out += escape;
        return;
    }
    text::AppendUtf8(out, code);
}

// Calls `emit` with each code point of the UTF-16 text.
template <typename Emit>
void ForEachCodePoint(std::u16string_view text, Emit emit)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            emit(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else {
            emit(static_cast<char32_t>(unit));
        }
    }
}

}  // namespace

std::string Utf8(std::u16string_view text) { return text::ToUtf8(text); }

std::string Quote(std::u16string_view text)
{
    std::string out = "\"";
    ForEachCodePoint(text, [&](char32_t code) { AppendEscaped(out, code); });
    return out + "\"";
}

void Writer::NewLine(std::size_t depth)
{
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

bool Writer::StartValue()
{
    if (!ok_) return false;
    if (frames_.empty()) {
        if (done_) ok_ = false;
        return ok_;
    }
    Frame& frame = frames_.back();
    if (frame.Object) {
        // The separator and indent were written with the key.
        if (!frame.KeyGiven) return ok_ = false;
        frame.KeyGiven = false;
        return true;
    }
    if (!frame.Empty) out_ += ',';
    frame.Empty = false;
    NewLine(frames_.size());
    return true;
}

void Writer::Key(std::string_view name)
{
    if (!ok_ || frames_.empty() || !frames_.back().Object || frames_.back().KeyGiven) {
        ok_ = false;
        return;
    }
    Frame& frame = frames_.back();
    if (!frame.Empty) out_ += ',';
    frame.Empty = false;
    frame.KeyGiven = true;
    NewLine(frames_.size());
    // Names are ASCII or UTF-8: their bytes pass as they are, but for what must be escaped.
    out_ += '"';
    for (char byte : name) {
        const auto code = static_cast<unsigned char>(byte);
        if (code < 0x80) {
            AppendEscaped(out_, code);
        } else {
            out_ += byte;
        }
    }
    out_ += "\": ";
}

void Writer::BeginObject()
{
    if (!StartValue()) return;
    out_ += '{';
    frames_.push_back(Frame{true});
}

void Writer::BeginArray()
{
    if (!StartValue()) return;
    out_ += '[';
    frames_.push_back(Frame{false});
}

void Writer::End(bool object)
{
    if (!ok_ || frames_.empty() || frames_.back().Object != object || frames_.back().KeyGiven) {
        ok_ = false;
        return;
    }
    const bool empty = frames_.back().Empty;
    frames_.pop_back();
    if (!empty) NewLine(frames_.size());
    out_ += object ? '}' : ']';
    if (frames_.empty()) done_ = true;
}

void Writer::EndObject() { End(true); }
void Writer::EndArray() { End(false); }

void Writer::Scalar(std::string_view literal)
{
    if (!StartValue()) return;
    out_ += literal;
    if (frames_.empty()) done_ = true;
}

void Writer::String(std::u16string_view text) { Scalar(Quote(text)); }

void Writer::Latin1(std::string_view text)
{
    std::string literal = "\"";
    for (char byte : text) AppendEscaped(literal, static_cast<unsigned char>(byte));
    Scalar(literal + "\"");
}

void Writer::Integer(int64_t value)
{
    char digits[24];
    std::snprintf(digits, sizeof digits, "%" PRId64, value);
    Scalar(digits);
}

void Writer::Unsigned(uint64_t value)
{
    char digits[24];
    std::snprintf(digits, sizeof digits, "%" PRIu64, value);
    Scalar(digits);
}

void Writer::Boolean(bool value) { Scalar(value ? "true" : "false"); }

void Writer::Null() { Scalar("null"); }

std::string Writer::Text() const { return Complete() ? out_ + "\n" : std::string(); }

}  // namespace json

// Helpers for tests that work on the host's files through the stand-in machine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/native.h"
#include "platform/standin/standin.h"

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Bytes as lower-case hexadecimal digits, two a byte.
inline std::string HexText(const uint8_t* bytes, std::size_t length)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text += Digits[bytes[i] >> 4];
        text += Digits[bytes[i] & 0x0F];
    }
    return text;
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the host file at `path` is among the files the machine in place examines, which no
// output may be.
inline bool IsEvidence(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    const std::vector<native::FileIdentity> files = native::QueryEvidenceFiles();
    return std::any_of(files.begin(), files.end(), [&info](const native::FileIdentity& file) {
        return file.Volume == static_cast<uint64_t>(info.st_dev) && file.Index == static_cast<uint64_t>(info.st_ino);
    });
}

// A fresh folder that is the current folder for the length of a test, removed afterwards.
class TempFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
        standin::ClearAudit();
        standin::ClearFailures();
    }
    void TearDown() override
    {
        standin::ClearFailures();
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
    }

    std::filesystem::path Folder() const { return folder_; }
    std::u16string Wide(const std::filesystem::path& path) const { return standin::FromHost(path.string()); }


private:
    std::filesystem::path folder_;
    std::filesystem::path previous_;
};

// The UTF-16LE code units of a report decoded to UTF-8 lines, split after each "\r\n" (the line
// ends are kept out of the lines; a last line without its end is kept). An odd last byte and
// unpaired surrogates come out as U+FFFD.
inline std::vector<std::string> DecodedLines(const std::vector<uint8_t>& bytes)
{
    std::u32string code;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char32_t unit = bytes[i] | char32_t{bytes[i + 1]} << 8;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = bytes[i + 2] | char32_t{bytes[i + 3]} << 8;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                code.push_back(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        code.push_back(unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
    if (bytes.size() % 2 != 0) code.push_back(0xFFFD);
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char32_t c = code[i];
        if (c == U'\r' && i + 1 < code.size() && code[i + 1] == U'\n') {
            lines.emplace_back();
            ++i;
            continue;
        }
        std::string& line = lines.back();
        if (c < 0x80) {
            line.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            line.push_back(static_cast<char>(0xC0 | c >> 6));
            line.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            line.push_back(static_cast<char>(0xE0 | c >> 12));
            line.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            line.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            line.push_back(static_cast<char>(0xF0 | c >> 18));
            line.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            line.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            line.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return lines;
}

// A unified diff ("---", "+++", "@@ -a,b +c,d @@" hunks with three lines of context) of two line
// lists; empty when they are equal.
inline std::string UnifiedDiff(const std::vector<std::string>& expected, const std::vector<std::string>& actual,
                               const std::string& expectedName, const std::string& actualName)
{
    const std::size_t n = expected.size();
    const std::size_t m = actual.size();
    // Longest common subsequence, by suffix lengths.
    std::vector<std::vector<uint32_t>> common(n + 1, std::vector<uint32_t>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            common[i][j] = expected[i] == actual[j] ? common[i + 1][j + 1] + 1
                                                    : std::max(common[i + 1][j], common[i][j + 1]);
        }
    }
    struct Edit {
        char Kind;  // ' ', '-', '+'
        std::size_t Old, New;  // line indexes before the edit
        const std::string* Line;
    };
    std::vector<Edit> edits;
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && expected[i] == actual[j]) {
            edits.push_back({' ', i, j, &expected[i]});
            ++i, ++j;
        } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
            edits.push_back({'-', i, j, &expected[i]});
            ++i;
        } else {
            edits.push_back({'+', i, j, &actual[j]});
            ++j;
        }
    }
    constexpr std::size_t Context = 3;
    std::string out;
    std::size_t k = 0;
    while (k < edits.size()) {
        if (edits[k].Kind == ' ') {
            ++k;
            continue;
        }
        // A hunk from Context lines before this change to Context lines after the last change that
        // lies within 2 * Context lines of the one before it.
        const std::size_t first = k >= Context ? k - Context : 0;
        std::size_t last = k;
        for (std::size_t at = k; at < edits.size(); ++at) {
            if (edits[at].Kind != ' ') last = at;
            if (at - last > 2 * Context) break;
        }
        const std::size_t end = std::min(edits.size(), last + Context + 1);
        std::size_t oldCount = 0, newCount = 0;
        std::string body;
        for (std::size_t at = first; at < end; ++at) {
            if (edits[at].Kind != '+') ++oldCount;
            if (edits[at].Kind != '-') ++newCount;
            body += edits[at].Kind;
            body += *edits[at].Line;
            body += '\n';
        }
        if (out.empty()) out = "--- " + expectedName + "\n+++ " + actualName + "\n";
        out += "@@ -" + std::to_string(edits[first].Old + (oldCount ? 1 : 0)) + "," + std::to_string(oldCount) + " +" +
               std::to_string(edits[first].New + (newCount ? 1 : 0)) + "," + std::to_string(newCount) + " @@\n" + body;
        k = end;
    }
    return out;
}

// Success when the report's bytes equal the golden file's; otherwise a failure whose message is a
// unified diff of their decoded lines (or, when the lines agree, where the bytes first differ).
inline testing::AssertionResult SameAsGolden(const std::vector<uint8_t>& actual, const std::filesystem::path& golden)
{
    const std::vector<uint8_t> expected = ReadBytes(golden);
    if (actual == expected) return testing::AssertionSuccess();
    const std::string diff = UnifiedDiff(DecodedLines(expected), DecodedLines(actual), golden.string(), "report");
    if (!diff.empty()) return testing::AssertionFailure() << "the report differs from its golden file:\n" << diff;
    const auto first = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    return testing::AssertionFailure() << "the report's bytes differ from " << golden.string() << " at byte "
                                       << (first.first - expected.begin()) << " (" << expected.size() << " bytes expected, "
                                       << actual.size() << " written)";
}

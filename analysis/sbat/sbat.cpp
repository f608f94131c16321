// The .sbat and .sbatlevel sections and the revocations a level makes (sbat.h).
#include "analysis/sbat/sbat.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "base/little_endian.h"

namespace sbat {
namespace {

// The head is three little-endian 32-bit words, the version and the two text offsets, so 3 × 4 =
// 12 bytes.
constexpr std::size_t LevelHeadSize = 12;

// A field as a problem line quotes it: printable ASCII, other bytes as '?', at most 32 of them.
std::string Quoted(std::string_view field)
{
    std::string out = "\"";
    // Only the first 32 bytes are shown, and "..." is added only when the field is longer than
    // that.
    for (std::size_t i = 0; i < field.size() && i < 32; ++i) {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    if (field.size() > 32) out += "...";
    return out + "\"";
}

void AddProblem(std::vector<std::string>& problems, std::string text)
{
    // With MaxProblems at 16, the first 15 problems are kept, the 16th slot holds the "more
    // problems" line, and every later problem is dropped.
    if (problems.size() < MaxProblems - 1) {
        problems.push_back(std::move(text));
    } else if (problems.size() == MaxProblems - 1) {
        problems.push_back("more problems, not listed");
    }
}

// A decimal generation: 1 to 10 digits, nothing else, below 2^32.
std::optional<uint32_t> Generation(std::string_view text)
{
    // Ten digits at most keeps the 64-bit sum from wrapping (9999999999 fits), so the single
    // UINT32_MAX check is enough. Leading zeros are accepted: "007" gives 7.
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// The lines of a text, each split at its commas: `each` is given each line that is not blank,
// with its number from 1, and says whether to go on. The text ends at its first NUL, or at the
// last line end within MaxTextBytes.
template <typename Each>
void ForEachLine(const uint8_t* data, std::size_t size, std::vector<std::string>& problems, Each each)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // With no NUL, find gives npos and substr keeps the whole text.
    text = text.substr(0, text.find('\0'));
    if (text.size() > MaxTextBytes) {
        AddProblem(problems, "the text runs past " + std::to_string(MaxTextBytes) + " bytes; the rest is not read");
        // Nor is the line that the bound cuts.
        const std::size_t lastEnd = text.substr(0, MaxTextBytes).rfind('\n');
        // Example: a 9000-byte text whose last LF within the first 8192 bytes is at 8000 keeps
        // 8001 bytes. With no LF there, nothing at all is read.
        text = lastEnd == std::string_view::npos ? std::string_view() : text.substr(0, lastEnd + 1);
    }
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A final line without LF is still read.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The number counts blank lines too, so problem line numbers match the text's own lines.
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A line of spaces, tabs or CRs only is skipped, but it has already been counted.
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        std::vector<std::string_view> fields;
        // Each line yields at least one field, which is why callers use fields[0] without a check.
        // "a,,b" gives three fields, the middle one empty, and a trailing comma gives an empty
        // last field.
        for (std::size_t at = 0;;) {
            const std::size_t comma = line.find(',', at);
            fields.push_back(line.substr(at, comma - at));
            if (comma == std::string_view::npos) break;
            at = comma + 1;
        }
        if (!each(number, fields)) break;
    }
}

// "line N: ", the start of a problem of line N. (Appended piece by piece: GCC 12 warns of an overlap
// that cannot happen in "line " + std::to_string(N), on 32-bit targets.)
std::string LineLabel(std::size_t number)
{
    std::string label = "line ";
    label += std::to_string(number);
    label += ": ";
    return label;
}

// "more than 64 <what>; the rest is not read", appended piece by piece for the same reason.
std::string TooMany(const char* what)
{
    std::string text = "more than ";
    text += std::to_string(MaxEntries);
    text += ' ';
    text += what;
    text += "; the rest is not read";
    return text;
}

// The component and generation of a line's fields, or a problem and nothing.
std::optional<uint32_t> ComponentAndGeneration(std::size_t number, const std::vector<std::string_view>& fields,
                                               std::vector<std::string>& problems)
{
    // The checks run in this order: an empty name first, then a missing second field, then a bad
    // number. Each gives one problem and no generation.
    const std::string line = LineLabel(number);
    if (fields[0].empty()) {
        AddProblem(problems, line + "no component name");
        return std::nullopt;
    }
    if (fields.size() < 2) {
        AddProblem(problems, line + "component " + Quoted(fields[0]) + " has no generation");
        return std::nullopt;
    }
    const std::optional<uint32_t> generation = Generation(fields[1]);
    if (!generation) AddProblem(problems, line + "generation " + Quoted(fields[1]) + " of " + Quoted(fields[0]) + " is not a number below 2^32");
    return generation;
}

}  // namespace

Metadata ParseSbat(const uint8_t* data, std::size_t size)
{
    Metadata metadata;
    ForEachLine(data, size, metadata.Problems, [&](std::size_t number, const std::vector<std::string_view>& fields) {
        // Only kept entries count toward the cap, since lines left out with a problem are not
        // pushed. The cap is checked before the line is read, so the line after the 64th entry
        // stops the reading even if it would have been rejected.
        if (metadata.Entries.size() == MaxEntries) {
            AddProblem(metadata.Problems, TooMany("entries"));
            return false;
        }
        const std::optional<uint32_t> generation = ComponentAndGeneration(number, fields, metadata.Problems);
        if (!generation) return true;
        const std::string line = LineLabel(number);
        // A short line is still kept, and its missing fields stay empty.
        if (fields.size() < 6) {
            AddProblem(metadata.Problems, line + std::to_string(fields.size()) + " of the 6 fields");
        } else if (fields.size() > 6) {
            AddProblem(metadata.Problems, line + std::to_string(fields.size()) + " fields; those past the 6th are left out");
        }
        Entry entry;
        entry.Component = fields[0];
        entry.Generation = *generation;
        // Fields 2 to 5 map onto Vendor, Package, Version and Url in turn. The i < 6 bound drops
        // any fields past the sixth.
        std::string* rest[] = {&entry.Vendor, &entry.Package, &entry.Version, &entry.Url};
        for (std::size_t i = 2; i < fields.size() && i < 6; ++i) *rest[i - 2] = fields[i];
        metadata.Entries.push_back(std::move(entry));
        return true;
    });
    return metadata;
}

Policy ParsePolicy(const uint8_t* data, std::size_t size)
{
    Policy policy;
    bool first = true;
    ForEachLine(data, size, policy.Problems, [&](std::size_t number, const std::vector<std::string_view>& fields) {
        // The head is the first line that is not blank, since ForEachLine never hands over blank
        // ones.
        const bool head = first;
        first = false;
        if (head && fields[0] == "sbat") {
            const std::optional<uint32_t> generation = ComponentAndGeneration(number, fields, policy.Problems);
            // The date is still taken when the generation is bad. FormatGeneration stays 0 then.
            policy.FormatGeneration = generation.value_or(0);
            if (fields.size() >= 3) {
                policy.Date = fields[2];
            } else {
                AddProblem(policy.Problems, LineLabel(number) + "no date");
            }
            return true;
        }
        // A first line that is not "sbat" still goes on to be read as a requirement.
        if (head) AddProblem(policy.Problems, LineLabel(number) + "not the \"sbat\" line; no date");
        if (policy.Requirements.size() == MaxEntries) {
            AddProblem(policy.Problems, TooMany("requirements"));
            return false;
        }
        const std::optional<uint32_t> generation = ComponentAndGeneration(number, fields, policy.Problems);
        if (generation) policy.Requirements.push_back(Requirement{std::string(fields[0]), *generation});
        return true;
    });
    return policy;
}

std::optional<Level> ParseSbatLevel(const uint8_t* data, std::size_t size, std::string* problem)
{
    auto refuse = [&](std::string text) -> std::optional<Level> {
        if (problem) *problem = std::move(text);
        return std::nullopt;
    };
    if (problem) problem->clear();
    // Without the full 12 bytes the two offsets cannot be loaded.
    if (size < LevelHeadSize) return refuse("the section is " + std::to_string(size) + " bytes, less than its 12-byte head");
    Level level;
    level.Version = little_endian::Load32(data);
    if (level.Version != 0) return refuse("version " + std::to_string(level.Version) + " of the layout is not known");
    const char* names[] = {"previous", "latest"};
    Policy* policies[] = {&level.Previous, &level.Latest};
    for (int i = 0; i < 2; ++i) {
        // Offsets count from byte 4, the first of them; computed in 64 bits, nothing wraps.
        const uint64_t start = 4 + uint64_t{little_endian::Load32(data + 4 + 4 * i)};
        // A start below 12 would point into the head itself. The start must also be below size so
        // that at least one byte is left to hold the NUL.
        if (start < LevelHeadSize || start >= size) {
            return refuse(std::string("the ") + names[i] + " level starts at " + std::to_string(start) + ", outside the texts (12 to " +
                          std::to_string(size) + ")");
        }
        const uint8_t* text = data + start;
        const std::size_t room = size - static_cast<std::size_t>(start);
        // The NUL must lie within the section. ParsePolicy then stops at it through ForEachLine,
        // so the text read never runs into the next text or past the data.
        if (std::find(text, text + room, 0) == text + room) return refuse(std::string("the ") + names[i] + " level has no NUL before the section's end");
        *policies[i] = ParsePolicy(text, room);
    }
    return level;
}

std::vector<Revocation> SbatRevocations(const std::vector<Entry>& entries, const Policy& policy)
{
    std::map<std::string, uint32_t> required;
    for (const Requirement& requirement : policy.Requirements) {
        // The map's default of 0 combined with max means a component named twice is held to its
        // higher generation.
        uint32_t& generation = required[requirement.Component];
        generation = std::max(generation, requirement.Generation);
    }
    std::vector<Revocation> revocations;
    for (const Entry& entry : entries) {
        // The format's own "sbat" line is never treated as a revocation, even if the level names
        // "sbat".
        if (entry.Component == "sbat") continue;
        const auto found = required.find(entry.Component);
        // Only a strictly lower generation is revoked: a file at the level's own generation
        // passes.
        if (found != required.end() && entry.Generation < found->second) {
            revocations.push_back(Revocation{entry.Component, entry.Generation, found->second});
        }
    }
    return revocations;
}

}  // namespace sbat

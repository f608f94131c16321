/*
 * Builds a per-host summary table from a folder of saved JSON reports, printed as aligned text or
 * as comma-separated values. RunFleetSummary reads the arguments and has FindReports walk the
 * folder for *.json files. It then hands each file's bytes from ReadFile to ReadFleetReport, which
 * checks nesting, parses, checks the format number and lets Shape and ReadMembers fill one
 * FleetRow. Any file that is refused is told on standard error and makes the exit code ExitFailed,
 * while the rest are still printed. Rows are sorted by host and file before PrintTable escapes,
 * measures and writes them.
 */
#include "cli/fleet_summary.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/console.h"
#include "base/text.h"
#include "platform/standin/host_files.h"
#include "platform/standin/standin.h"
#include "report/json_report.h"

namespace {

using Json = nlohmann::json;

// A report nests six levels deep; a text nested far deeper is no report, and is not handed to the
// library at all.
constexpr int MaxNesting = 64;
// Bounds of the walk: folders below FOLDER, entries looked at, reports read.
constexpr int MaxFolderDepth = 32;
// Both counts are shared across the whole walk, not per folder, so a wide tree stops at the same
// bound as a deep one.
constexpr uint64_t MaxEntries = 1000000;
constexpr std::size_t MaxReports = 100000;

// The deepest nesting of objects and arrays in a JSON text (strings skipped), stopping once it is
// above `limit`.
int Nesting(std::string_view text, int limit)
{
    // `depth` is the current open count and `deepest` its maximum; a closer before any opener can
    // drive `depth` negative, which only lowers later depths.
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    // The loop stops as soon as `deepest` passes `limit`, so a huge text is not scanned to its end
    // once it is known to be refused; "[[1]]" with limit 64 gives 2.
    for (std::size_t i = 0; i < text.size() && deepest <= limit; ++i) {
        const char c = text[i];
        if (inString) {
            // The backslash and the character after it are skipped together, so an escaped quote
            // such as \" does not end the string and brackets inside strings are never counted.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

// The library's message without its "[json.exception.parse_error.101] " tag.
std::string LibraryMessage(const char* what)
{
    std::string message = what;
    if (message.rfind("[json.exception.", 0) == 0) {
        if (const std::size_t end = message.find("] "); end != std::string::npos) message.erase(0, end + 2);
    }
    return message;
}

// Reads the members of a report, remembering the first that is not of the shape
// docs/report.schema.json gives it.
class Shape {
public:
    // Only the first fault is kept: once `problem_` is set, every accessor returns null or false
    // without looking, so later checks cannot overwrite the message.
    bool Failed() const { return !problem_.empty(); }
    const std::string& Problem() const { return problem_; }

    // The member `name` of `object` when it has the type `is`; else null, the fault remembered.
    const Json* Member(const Json& object, const char* name, bool (Json::*is)() const noexcept, const std::string& at,
                       const char* expected)
    {
        if (Failed()) return nullptr;
        const auto found = object.find(name);
        // The dotted path names where the fault lies, for example "disks[2].code.name", by joining
        // the parent path `at` to the member name.
        const std::string path = at.empty() ? name : at + "." + name;
        if (found == object.end()) {
            problem_ = "no member " + path;
            return nullptr;
        }
        // `is` is a pointer to one of the library's is_* tests, so a single body serves arrays,
        // objects, strings, booleans and whole numbers.
        if (!((*found).*is)()) {
            problem_ = path + " is not " + expected;
            return nullptr;
        }
        return &*found;
    }
    const Json* Array(const Json& object, const char* name, const std::string& at)
    {
        return Member(object, name, &Json::is_array, at, "an array");
    }
    const Json* Object(const Json& object, const char* name, const std::string& at)
    {
        return Member(object, name, &Json::is_object, at, "an object");
    }
    const std::string* String(const Json& object, const char* name, const std::string& at)
    {
        const Json* value = Member(object, name, &Json::is_string, at, "a string");
        return value ? value->get_ptr<const std::string*>() : nullptr;
    }
    // An element of an array that must be an object.
    bool IsObject(const Json& element, const std::string& at)
    {
        // Returns false both for an element that is not an object and when an earlier fault is
        // already held, so callers can simply break.
        if (Failed()) return false;
        if (!element.is_object()) problem_ = at + " is not an object";
        return !Failed();
    }

private:
    std::string problem_;
};

// Example: Element("disks", 3) gives "disks[3]".
std::string Element(const std::string& array, std::size_t i) { return array + "[" + std::to_string(i) + "]"; }

// Keeps the first occurrence and drops repeats, so a bootkit name found on two disks is listed
// once.
void AddOnce(std::vector<std::string>& list, const std::string& item)
{
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// The rows of a report: its disks, findings and EFI system partitions.
void ReadMembers(const Json& root, Shape& shape, FleetRow& row)
{
    // Only a non-negative integer passes is_number_unsigned; a negative or fractional count is a
    // shape fault.
    if (const Json* found = shape.Member(root, "disksFound", &Json::is_number_unsigned, "", "a whole number")) {
        row.Disks = found->get<uint64_t>();
    }
    if (const Json* disks = shape.Array(root, "disks", "")) {
        // Every loop stops at the first fault, and the break after each check leaves the rest of
        // that element unread.
        for (std::size_t i = 0; i < disks->size() && !shape.Failed(); ++i) {
            const Json& disk = (*disks)[i];
            const std::string at = Element("disks", i);
            if (!shape.IsObject(disk, at)) break;
            const Json* number = shape.Member(disk, "hardDisk", &Json::is_number_unsigned, at, "a whole number");
            // null: no path read the disk's MBR, so nothing was compared.
            const auto tableMember = disk.find("table");
            // "table" may be null or a string. A missing member or another type is handed to
            // Member, which records "no member" or "is not a string or null"; the string test
            // itself then fails on purpose.
            if (!shape.Failed() && (tableMember == disk.end() || !(tableMember->is_null() || tableMember->is_string()))) {
                shape.Member(disk, "table", &Json::is_string, at, "a string or null");
            }
            const auto standard = disk.find("standardSector");
            if (!shape.Failed() && (standard == disk.end() || !(standard->is_null() || standard->is_string()))) {
                shape.Member(disk, "standardSector", &Json::is_string, at, "a string or null");
            }
            const Json* code = shape.Object(disk, "code", at);
            const Json* family = code ? shape.Member(*code, "bootkitFamily", &Json::is_boolean, at + ".code", "true or false") : nullptr;
            const std::string* name = code ? shape.String(*code, "name", at + ".code") : nullptr;
            if (shape.Failed()) break;
            // All of hardDisk, code, bootkitFamily and name passed their checks when no fault is
            // held, so the pointers used below are not null; hard disk 0 gives the label "HD0".
            const std::string label = "HD" + std::to_string(number->get<uint64_t>());
            // A table shown to ordinary readers that is not the disk's is the loudest sign; an MBR
            // that ordinary readers are shown in place of the disk's own is the next.
            if (tableMember->is_string() && tableMember->get_ref<const std::string&>() == "faked") {
                // A "faked" table outranks a string standardSector, so one disk adds at most one
                // entry, e.g. "HD1 FAKED" rather than both.
                row.FakedOrHiddenMbrs.push_back(label + " FAKED");
            } else if (standard->is_string()) {
                row.FakedOrHiddenMbrs.push_back(label + " hidden");
            }
            // The name is added only when bootkitFamily is true; other code names are read for
            // shape but not listed.
            if (family->get<bool>()) AddOnce(row.Bootkits, *name);
        }
    }
    if (const Json* findings = shape.Array(root, "findings", "")) {
        for (std::size_t i = 0; i < findings->size() && !shape.Failed(); ++i) {
            const std::string at = Element("findings", i);
            if (!shape.IsObject((*findings)[i], at)) break;
            const std::string* kind = shape.String((*findings)[i], "kind", at);
            // A finding whose kind is missing or not a string is a shape fault; any string other
            // than "bcdSetting" is accepted and not counted.
            if (kind && *kind == "bcdSetting") ++row.WeakeningSettings;
        }
    }
    if (const Json* esps = shape.Array(root, "esps", "")) {
        for (std::size_t i = 0; i < esps->size() && !shape.Failed(); ++i) {
            const std::string at = Element("esps", i);
            if (!shape.IsObject((*esps)[i], at)) break;
            const Json* files = shape.Array((*esps)[i], "files", at);
            // `files` being null ends this inner loop at once, and the outer loop then stops on
            // the fault.
            for (std::size_t f = 0; files && f < files->size() && !shape.Failed(); ++f) {
                const Json& file = (*files)[f];
                const std::string fileAt = Element(at + ".files", f);
                if (!shape.IsObject(file, fileAt)) break;
                const std::string* path = shape.String(file, "path", fileAt);
                const Json* kinds = shape.Array(file, "findings", fileAt);
                if (shape.Failed()) break;
                bool untrusted = false;
                for (const Json& kind : *kinds) {
                    // The findings array is checked only to be an array; its elements are compared
                    // as JSON values, so a non-string element simply never matches.
                    untrusted = untrusted || kind == "loaderNotTrusted" || kind == "loaderRevoked";
                }
                const auto signature = file.find("signature");
                // "signature" is optional: absent, or not an object, it neither fails the shape
                // nor marks the file; only a "verdict" of "revoked" marks it.
                if (signature != file.end() && signature->is_object()) {
                    const auto verdict = signature->find("verdict");
                    untrusted = untrusted || (verdict != signature->end() && *verdict == "revoked");
                }
                if (untrusted) row.UntrustedBootFiles.push_back(*path);
            }
        }
    }
}

// A cell's or a message's text: control characters, characters that reorder the line and bytes
// that are not UTF-8 (a folder or file name may hold any) as escapes ("\n", "\u202E", "\xFF"), as
// Kestrel.log shows names.
std::string Escaped(std::string_view text)
{
    // The bytes go through the host's conversion and the escaping, then back to UTF-8, so every
    // cell and message on the terminal is one line of printable text.
    return text::ToUtf8(text::EscapeControls(standin::FromHost(text), text::HostBytes::Escaped));
}

std::string Joined(const std::vector<std::string>& items)
{
    std::string out;
    // Example: {"a", "b"} gives "a, b"; an empty list gives "".
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// A count and what it counts: "0", "2: HD0 FAKED, HD1 hidden".
std::string CountedList(const std::vector<std::string>& items)
{
    // Example: {"HD0 FAKED", "HD1 hidden"} gives "2: HD0 FAKED, HD1 hidden".
    return items.empty() ? "0" : std::to_string(items.size()) + ": " + Joined(items);
}

// A field of comma-separated values: quoted when it holds a comma, a quote or a blank at an end;
// one that a spreadsheet would take for a formula gets a leading "'".
std::string CsvField(std::string text)
{
    // The apostrophe is added before the quoting test, so "=SUM(A1)" becomes 'SUM(A1) with its
    // leading =, and "-1,2" is both prefixed and quoted.
    if (!text.empty() && std::string_view("=+-@").find(text[0]) != std::string_view::npos) text.insert(0, "'");
    // Example: a b with no comma or quote stays bare, while ' a' with a leading blank becomes a
    // quoted field.
    const bool quoted = text.find_first_of(",\"") != std::string::npos ||
                        (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quoted) return text;
    std::string out = "\"";
    // Each inner quote is doubled, so say "hi" becomes "say ""hi""" in the field.
    for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The width of a UTF-8 text in characters (bytes that do not continue a character).
std::size_t Width(std::string_view text)
{
    // Continuation bytes have the top two bits 10, so "é" (two bytes) counts as 1; wide characters
    // are still counted as one column.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void PrintTable(const std::vector<FleetRow>& rows, bool csv)
{
    std::vector<std::vector<std::string>> lines;
    if (csv) {
        // CSV keeps counts and lists in separate columns for sorting in a spreadsheet, while the
        // text table folds them into one "n: items" cell.
        lines.push_back({"host", "disks", "fakedOrHiddenMbrs", "fakedOrHiddenMbrDisks", "bootkits", "untrustedBootFiles",
                         "untrustedBootFilePaths", "weakeningSettings", "file"});
    } else {
        lines.push_back({"HOST", "DISKS", "FAKED/HIDDEN MBR", "BOOTKITS", "UNTRUSTED BOOT FILES", "WEAKENING SETTINGS", "FILE"});
    }
    for (const FleetRow& row : rows) {
        if (csv) {
            lines.push_back({row.Host, std::to_string(row.Disks), std::to_string(row.FakedOrHiddenMbrs.size()),
                             Joined(row.FakedOrHiddenMbrs), Joined(row.Bootkits),
                             std::to_string(row.UntrustedBootFiles.size()), Joined(row.UntrustedBootFiles),
                             std::to_string(row.WeakeningSettings), row.File});
        } else {
            lines.push_back({row.Host, std::to_string(row.Disks), CountedList(row.FakedOrHiddenMbrs),
                             row.Bootkits.empty() ? "-" : Joined(row.Bootkits), CountedList(row.UntrustedBootFiles),
                             std::to_string(row.WeakeningSettings), row.File});
        }
        // Cells are escaped before widths are measured, so the padding fits the escaped text that
        // is actually printed, and CsvField sees escaped text too.
        for (std::string& cell : lines.back()) cell = Escaped(cell);
    }
    // The header row fixes the column count; each data row pushed above has the same number of
    // cells.
    std::vector<std::size_t> widths(lines.front().size(), 0);
    for (const auto& line : lines) {
        for (std::size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], Width(line[c]));
    }
    std::string out;
    for (const auto& line : lines) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c) {
            if (csv) {
                if (c) text += ',';
                text += CsvField(line[c]);
            } else {
                text += line[c];
                // Two blanks separate columns; the last column gets no trailing padding.
                if (c + 1 < line.size()) text += std::string(widths[c] - Width(line[c]) + 2, ' ');
            }
        }
        // CSV rows end in CR LF as comma-separated files commonly do; the text table uses a plain
        // line feed.
        out += text + (csv ? "\r\n" : "\n");
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
}

// Tells why a file or folder was left out.
void Skip(const std::string& path, const std::string& why)
{
    // Both the path and the reason are escaped, since either may hold names taken from the disk.
    std::fprintf(stderr, "kestrel: %s: %s: skipped\n", Escaped(path).c_str(), Escaped(why).c_str());
}

bool EndsWithJson(const std::string& name)
{
    // The check ignores case, so "REPORT.JSON" counts, and a name that is exactly ".json" also
    // passes.
    if (name.size() < 5) return false;
    std::string tail = name.substr(name.size() - 5);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return tail == ".json";
}

// A report file found: its path, and the same from the folder that was searched.
struct FoundReport {
    std::string Path;
    std::string Shown;
};

// The *.json files under `folder`, at most MaxFolderDepth folders down; links are not followed.
// False when a folder could not be listed or a bound was reached (each told on standard error).
bool FindReports(const std::string& folder, std::vector<FoundReport>& found)
{
    struct Pending {
        std::string Path;
        std::string Shown;  // from `folder`; empty for `folder` itself
        int Depth;
    };
    bool whole = true;
    uint64_t entries = 0;
    // A stack of folders still to list gives a depth-first walk; the order found is not kept,
    // since rows are sorted later.
    std::vector<Pending> pending{{folder, "", 0}};
    while (!pending.empty()) {
        // Moved out before pop_back, which would otherwise destroy the element being read.
        const Pending current = std::move(pending.back());
        pending.pop_back();
        std::vector<std::string> names;
        std::string problem;
        // Names are used even when listing fails partway; the failure is reported after whatever
        // was returned has been walked.
        const bool listed = host::ListFolder(current.Path, names, &problem);
        for (const std::string& name : names) {
            // Reaching either bound ends the whole walk at once and returns false; the reports
            // already found are still summarised.
            if (++entries > MaxEntries || found.size() >= MaxReports) {
                Skip(folder, "more than " + std::to_string(MaxEntries) + " entries or " + std::to_string(MaxReports) +
                                 " reports; the rest");
                return false;
            }
            const std::string path = host::Join(current.Path, name);
            const std::string shown = host::Join(current.Shown, name);
            // Links are looked at, not through, so a link to a folder is neither followed nor
            // listed.
            const host::Look look = host::LookAt(path, false);
            if (look.Type == host::Kind::Folder) {
                // `folder` itself is depth 0, so folders down to depth 32 are walked and one at
                // depth 33 is told and skipped.
                if (current.Depth + 1 > MaxFolderDepth) {
                    Skip(path, "more than " + std::to_string(MaxFolderDepth) + " folders deep");
                    whole = false;
                } else {
                    pending.push_back({path, shown, current.Depth + 1});
                }
            } else if (look.Type == host::Kind::Regular && EndsWithJson(name)) {
                found.push_back({path, shown});
            }
        }
        if (!listed) {
            Skip(current.Path, "cannot list the folder: " + problem);
            whole = false;
        }
    }
    return whole;
}

// The bytes of a file of at most FleetReportMaxBytes; refused otherwise.
FleetRefusal ReadFile(const std::string& path, std::string& text, std::string& why)
{
    struct Descriptor {
        int Fd;
        ~Descriptor()
        {
            if (Fd >= 0) ::close(Fd);
        }
    } file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    // The descriptor is closed by `file` on every return below.
    const int fd = file.Fd;
    if (fd < 0) {
        why = std::error_code(errno, std::generic_category()).message();
        return FleetRefusal::Unreadable;
    }
    struct stat facts {};
    // O_NONBLOCK keeps an open of a named pipe from waiting, and this test then refuses anything
    // that is not a regular file.
    if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        why = "not a regular file";
        return FleetRefusal::Unreadable;
    }
    // The bound is checked before any byte is read; the message shows it in MiB via the shift by
    // 20.
    if (static_cast<uint64_t>(facts.st_size) > FleetReportMaxBytes) {
        why = std::to_string(facts.st_size) + " bytes, more than a report's " + std::to_string(FleetReportMaxBytes >> 20) +
              " MiB";
        return FleetRefusal::TooLarge;
    }
    text.resize(static_cast<std::size_t>(facts.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        // A read cut short by a signal is retried rather than treated as failure.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            why = std::error_code(errno, std::generic_category()).message();
            return FleetRefusal::Unreadable;
        }
        // A file that grew after fstat is read only up to its earlier size.
        if (got == 0) break;  // shorter than it was: what is there is read
        done += static_cast<std::size_t>(got);
    }
    text.resize(done);
    return FleetRefusal::None;
}

}  // namespace

FleetReading ReadFleetReport(std::string_view text)
{
    FleetReading reading;
    // Each refusal records its kind and reason and returns a copy of `reading`, with the row left
    // as it was.
    auto refuse = [&reading](FleetRefusal refusal, std::string reason) {
        reading.Refusal = refusal;
        reading.Reason = std::move(reason);
        return reading;
    };
    // Deep nesting is refused before parsing, so the library never receives the text.
    if (Nesting(text, MaxNesting) > MaxNesting) {
        return refuse(FleetRefusal::NotJson, "nested more than " + std::to_string(MaxNesting) + " levels deep: no report");
    }
    Json root;
    try {
        root = Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        return refuse(FleetRefusal::NotJson, "not JSON: " + LibraryMessage(error.what()));
    }
    // A top level that is not an object, or one with no "format", is not a report; a non-integer
    // format is told apart below.
    const auto format = root.is_object() ? root.find("format") : root.end();
    if (!root.is_object() || format == root.end()) return refuse(FleetRefusal::NotAReport, "not a Kestrel report: no \"format\" member");
    if (!format->is_number_integer()) return refuse(FleetRefusal::NotAReport, "not a Kestrel report: \"format\" is not a number");
    // Only the exact format this build writes is read; an older or newer number is refused as
    // OtherFormat rather than misread.
    if (format->get<int64_t>() != JsonReportFormat) {
        return refuse(FleetRefusal::OtherFormat, "a report of format " + std::to_string(format->get<int64_t>()) +
                                                     ", and this Kestrel reads format " + std::to_string(JsonReportFormat));
    }
    Shape shape;
    // The row may be partly filled when the shape fails, but it is discarded with the refusal.
    ReadMembers(root, shape, reading.Row);
    if (shape.Failed()) return refuse(FleetRefusal::NotAReport, "a report of format 1 with a member out of shape: " + shape.Problem());
    return reading;
}

bool AsksForFleetSummary(const std::vector<std::string>& argv)
{
    // argv[0] is the program and is skipped; "--summary" anywhere after it, alone or as
    // "--summary=...", selects this mode.
    return std::any_of(argv.begin() + (argv.empty() ? 0 : 1), argv.end(),
                       [](const std::string& word) { return word == "--summary" || word.rfind("--summary=", 0) == 0; });
}

int RunFleetSummary(const std::vector<std::string>& argv)
{
    std::string folder;
    bool folderGiven = false;
    bool csv = false;
    // Only "--csv" and one "--summary" are accepted; any other word is a usage error, so a second
    // folder cannot be given.
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& word = argv[i];
        if (word == "--csv") {
            csv = true;
            continue;
        }
        if (word == "--summary" || word.rfind("--summary=", 0) == 0) {
            if (folderGiven) {
                std::fputs("kestrel: --summary given twice: give one folder of reports\n", stderr);
                return ExitUsage;
            }
            // The bare form takes the next word even if it begins with "--", so "--summary --csv"
            // names a folder "--csv"; "--summary=" is 10 characters, leaving the folder after it.
            folder = word == "--summary" ? (i + 1 < argv.size() ? argv[++i] : "") : word.substr(10);
            folderGiven = true;
            if (folder.empty()) {
                std::fputs("kestrel: --summary needs the folder of reports\n", stderr);
                return ExitUsage;
            }
            continue;
        }
        std::fprintf(stderr, "kestrel: --summary takes a folder and --csv, nothing else (%s)\n", Escaped(word).c_str());
        return ExitUsage;
    }
    // A missing folder is a failure, not a usage error, since the command line itself was
    // understood.
    if (host::LookAt(folder).Type != host::Kind::Folder) {
        std::fprintf(stderr, "kestrel: %s: no folder\n", Escaped(folder).c_str());
        return ExitFailed;
    }
    std::vector<FoundReport> files;
    // `whole` starts from the walk's result and is cleared by any file that is skipped below.
    bool whole = FindReports(folder, files);
    std::vector<FleetRow> rows;
    for (const FoundReport& file : files) {
        const std::string& shown = file.Shown;
        std::string text;
        std::string why;
        if (ReadFile(file.Path, text, why) != FleetRefusal::None) {
            Skip(shown, why);
            whole = false;
            continue;
        }
        FleetReading reading = ReadFleetReport(text);
        if (reading.Refusal != FleetRefusal::None) {
            Skip(shown, reading.Reason);
            whole = false;
            continue;
        }
        // The host is the name of the folder holding the report, so ".../pc7/kestrel.json" gives
        // host "pc7".
        reading.Row.Host = host::FileName(host::ParentPath(host::FullPath(file.Path)));
        reading.Row.File = shown;
        rows.push_back(std::move(reading.Row));
    }
    // Sorted by host, then by file, so one host's reports sit together in path order.
    std::sort(rows.begin(), rows.end(),
              [](const FleetRow& a, const FleetRow& b) { return std::tie(a.Host, a.File) < std::tie(b.Host, b.File); });
    // The header is printed even with no rows, and a missing *.json file is told after the table.
    PrintTable(rows, csv);
    if (files.empty()) std::fprintf(stderr, "kestrel: %s: no *.json file found\n", Escaped(folder).c_str());
    // Any skipped folder, bound or file makes the exit ExitFailed, even though the table holds
    // every report that could be read.
    return whole ? ExitOk : ExitFailed;
}

// The machine description of the stand-in (docs/machine-format.md): the loader, and the OS facts
// that the native layer reports from it.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>
#include <utility>


#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/utf16.h"
#include "platform/standin/host_files.h"
#include "platform/standin/standin.h"
#include "platform/standin/standin_machine.h"

namespace standin::machine {
namespace {

using Json = nlohmann::json;

// Upper bound for byte sizes, partition starts and lengths. Sector numbers are bounded by it
// divided by the sector size, so a sector's byte offset stays within it too.
constexpr uint64_t MaxByteCount = INT64_MAX;           // sizes and offsets are signed 64-bit on the system
// LoadMachine refuses a larger file before parsing it: 16 MiB.
constexpr std::size_t MaxDescriptionLength = 16u << 20;  // a description is a few kilobytes
// Counted in decoded bytes, so "descriptorHex" may hold up to 131072 digits.
constexpr std::size_t MaxDescriptorLength = 65536;
constexpr std::size_t MaxKeyNameLength = 255;       // characters, as the registry allows
constexpr std::size_t MaxValueNameLength = 16383;   // characters, as the registry allows
constexpr std::size_t MaxValueDataLength = 1u << 20;  // bytes; far more than any value a scan reads

// Holds the installed model for the process, made empty on first use. Every assignment in this
// file leaves it non-null, and the native functions at the end rely on that when they dereference
// CurrentModel() without a test.
std::shared_ptr<const Model>& Slot()
{
    static std::shared_ptr<const Model> model = std::make_shared<Model>();
    return model;
}

// Builds the field paths of messages. An empty path gives the bare key, so a top-level field reads
// "version" and a nested one "os.major".
std::string Member(const std::string& path, std::string_view key)
{
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// Element("disks", 2) gives "disks[2]".
std::string Element(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

// Reads one description, keeping the first fault found as "file: field path: problem".
class Reader {
public:
    // `file` only heads messages; `baseFolder` is where HostPath resolves relative paths.
    Reader(std::string file, std::string baseFolder) : file_(std::move(file)), baseFolder_(std::move(baseFolder)) {}

    // Only the first fault is kept, so the message names where reading first went wrong, such as
    // "m.json: disks[0].size: expected a whole number ...". It always returns false, so a check
    // can end with return Fail(...).
    bool Fail(const std::string& path, const std::string& problem)
    {
        if (error_.empty()) error_ = file_ + ": " + (path.empty() ? "" : path + ": ") + problem;
        return false;
    }
    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }

    // The image file of `path`, one for every disk that names it: a file stays open for the
    // machine's life, and a machine may name one image for thousands of disks.
    std::shared_ptr<const HostImage> Image(const std::string& path)
    {
        // operator[] inserts an empty pointer for a new path, which is then filled. The key is the
        // resolved path text, so every disk that gives the same text shares one image.
        std::shared_ptr<const HostImage>& image = images_[path];
        if (!image) image = std::make_shared<const HostImage>(path);
        return image;
    }

    // A host path named in the description: relative paths start at the description's folder.
    // Every file so named is examined (a disk's image, what a read path shows, a partition's file,
    // a firmware variable's data) and joins the files that no output may be: they are gathered
    // here, where every path is resolved, so that no kind of file named can be left out.
    std::string HostPath(const std::string& named)
    {
        // insert's second result is true only the first time, so the order list holds each path
        // once.
        std::string path = host::PathIn(baseFolder_, named);
        if (namedFiles_.insert(path).second) namedFileOrder_.push_back(path);
        return path;
    }
    // The host files named so far, each once, in the order first named.
    const std::vector<std::string>& NamedFiles() const { return namedFileOrder_; }

    // An object whose fields are all among `known`, besides a "note" that any object may carry.
    bool Object(const Json& value, const std::string& path, std::initializer_list<std::string_view> known)
    {
        // Checks only that no unknown field is present; each reader below checks a required field
        // itself. An unknown field fails with the known ones listed, such as "os.colour: unknown
        // field (known here: major, minor, ...)".
        if (!value.is_object()) return Fail(path, "expected an object");
        for (const auto& item : value.items()) {
            if (item.key() == "note") {
                if (!item.value().is_string()) return Fail(Member(path, "note"), "expected a text");
                continue;
            }
            bool found = false;
            for (std::string_view name : known) found = found || item.key() == name;
            if (!found) {
                std::string list;
                for (std::string_view name : known) list += (list.empty() ? "" : ", ") + std::string(name);
                return Fail(Member(path, item.key()), "unknown field (known here: " + list + ")");
            }
        }
        return true;
    }

    // Fields: absent keeps the default that *out holds.
    template <typename T>
    bool Number(const Json& object, const std::string& path, std::string_view key, uint64_t min, uint64_t max, T* out)
    {
        // Accepts an unsigned JSON number or hexadecimal text. A negative number is refused with
        // its value shown; any other type, a float among them, is refused with the range alone.
        // The range check follows either form, then the value is cast to T, so each caller gives a
        // max that T holds. Example: "0x8000" gives 32768.
        const Json* value = Find(object, key);
        if (!value) return true;
        uint64_t number = 0;
        const std::string at = Member(path, key);
        const std::string expected = "expected a whole number from " + std::to_string(min) + " to " + std::to_string(max);
        if (value->is_number_unsigned()) {
            number = value->get<uint64_t>();
        } else if (value->is_number_integer()) {
            return Fail(at, expected + ", not " + std::to_string(value->get<int64_t>()));
        } else if (value->is_string()) {
            // Hexadecimal in text, for masks and codes: "0x8000".
            const std::string& text = value->get_ref<const std::string&>();
            // "0x" or "0X" and 1 to 16 digits: at most 64 bits, so the shifts below lose none.
            if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
                return Fail(at, expected + " (or hexadecimal text such as \"0x1F\")");
            }
            for (std::size_t i = 2; i < text.size(); ++i) {
                const int digit = HexDigit(text[i]);
                if (digit < 0) return Fail(at, expected + " (or hexadecimal text such as \"0x1F\")");
                number = number << 4 | static_cast<uint64_t>(digit);
            }
        } else {
            return Fail(at, expected);
        }
        // Both bounds hold for hexadecimal text too, so "0x0" is refused for a field whose min is
        // 1.
        if (number < min || number > max) return Fail(at, expected + ", not " + std::to_string(number));
        *out = static_cast<T>(number);
        return true;
    }

    bool Bool(const Json& object, const std::string& path, std::string_view key, bool* out)
    {
        const Json* value = Find(object, key);
        // Absent keeps *out; a present value of any type other than a boolean is a fault.
        if (!value) return true;
        if (!value->is_boolean()) return Fail(Member(path, key), "expected true or false");
        *out = value->get<bool>();
        return true;
    }

    bool Text(const Json& object, const std::string& path, std::string_view key, std::string* out)
    {
        const Json* value = Find(object, key);
        if (!value) return true;
        if (!value->is_string()) return Fail(Member(path, key), "expected a text");
        *out = value->get<std::string>();
        return true;
    }

    // The text of a host path: a NUL would end the path early when the file is opened, so that
    // another file than the one named would be read.
    bool PathText(const Json& object, const std::string& path, std::string_view key, std::string* out)
    {
        // A fault in the text itself is reported first.
        if (!Text(object, path, key, out)) return false;
        if (out->find('\0') != std::string::npos) {
            return Fail(Member(path, key), "the path holds a NUL character, which no file name can hold");
        }
        return true;
    }

    // A text, or null for none.
    bool OptionalText(const Json& object, const std::string& path, std::string_view key,
                      std::optional<std::string>* out)
    {
        const Json* value = Find(object, key);
        if (!value) return true;
        // Null differs from absent: null clears *out, while absent keeps its default.
        if (value->is_null()) {
            out->reset();
            return true;
        }
        if (!value->is_string()) return Fail(Member(path, key), "expected a text or null");
        *out = value->get<std::string>();
        return true;
    }

    template <typename E>
    bool Choice(const Json& object, const std::string& path, std::string_view key,
                std::initializer_list<std::pair<std::string_view, E>> choices, E* out)
    {
        // Only a string equal to one of the names is taken, case included. Anything else, a number
        // or an unknown name alike, fails with the names listed.
        const Json* value = Find(object, key);
        if (!value) return true;
        if (value->is_string()) {
            for (const auto& [name, choice] : choices) {
                if (value->get_ref<const std::string&>() == name) {
                    *out = choice;
                    return true;
                }
            }
        }
        std::string expected = "expected ";
        std::size_t i = 0;
        for (const auto& choice : choices) {
            // Commas go between names and "or" before the last: two choices read "a" or "b", and
            // three read "a", "b" or "c".
            if (i > 0) expected += i + 1 == choices.size() ? " or " : ", ";
            expected += '"';
            expected.append(choice.first);
            expected += '"';
            ++i;
        }
        return Fail(Member(path, key), expected);
    }

    bool Answers(const Json& object, const std::string& path, std::string_view key, bool* out)
    {
        // "answers" maps to true and "refuses" to false.
        return Choice<bool>(object, path, key, {{"answers", true}, {"refuses", false}}, out);
    }

    // On a value that is not an object the library's find returns end(), so this gives null. A
    // pointer it returns points into the parsed JSON and lives as long as its root.
    static const Json* Find(const Json& object, std::string_view key)
    {
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    // -1 for any character that is no hexadecimal digit.
    static int HexDigit(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Hexadecimal bytes; white space between digits is ignored.
    static bool HexBytes(const std::string& text, std::vector<uint8_t>* bytes)
    {
        // Appends to *bytes rather than replacing it, two digits a byte, high digit first. White
        // space may fall even between the two digits of a byte. An odd count of digits, or any
        // other character, gives false. Example: "de ad" appends 0xDE and 0xAD; "abc" gives false.
        int high = -1;
        for (char c : text) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
            const int digit = HexDigit(c);
            if (digit < 0) return false;
            if (high < 0) {
                high = digit;
            } else {
                bytes->push_back(static_cast<uint8_t>(high << 4 | digit));
                high = -1;
            }
        }
        return high < 0;
    }

private:
    std::string file_;
    std::string baseFolder_;
    // Resolved path: the one image opened for it.
    std::unordered_map<std::string, std::shared_ptr<const HostImage>> images_;
    // Resolved paths named so far, which keep NamedFiles free of repeats.
    std::unordered_set<std::string> namedFiles_;
    std::vector<std::string> namedFileOrder_;
    // The first fault's full text; empty while none has been found.
    std::string error_;
};

// A host file read whole, up to `limit` bytes; the error text otherwise.
bool ReadHostFile(const std::string& path, std::size_t limit, std::string* bytes, std::string* problem)
{
    // The regular-file check comes first, with its problem reported as the host gives it. The file
    // is read in 64 KiB chunks, each at the offset where the last ended. Reading fails as soon as
    // the total passes `limit`, so a file of exactly `limit` bytes is read whole. Once opened, the
    // file is closed on every path.
    const host::Look look = host::LookAt(path);
    if (look.Type != host::Kind::Regular) {
        *problem = look.Problem.empty() ? "not a regular file" : look.Problem;
        return false;
    }
    const int file = host::OpenToRead(path);
    if (file < 0) {
        *problem = "cannot be read";
        return false;
    }
    bytes->clear();
    // On the stack: 64 KiB each call.
    uint8_t chunk[65536];
    int64_t got = 0;
    while ((got = host::ReadAt(file, bytes->size(), chunk, sizeof chunk)) > 0) {
        bytes->append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(got));
        if (bytes->size() > limit) {
            host::CloseFile(file);
            *problem = "larger than " + std::to_string(limit) + " bytes";
            return false;
        }
    }
    host::CloseFile(file);
    // got is 0 at a clean end, and negative only when the last read failed.
    if (got < 0) {
        *problem = "cannot be read";
        return false;
    }
    return true;
}

// "YYYY-MM-DD HH:MM:SS", a real date and time of day.
bool ParseClock(const std::string& text, native::LocalTime* time)
{
    static constexpr char Shape[] = "0000-00-00 00:00:00";
    if (text.size() != sizeof Shape - 1) return false;
    // Each '0' of Shape asks for a digit and each other character for itself. So "2024-2-29
    // 10:00:00" fails on length or shape before any number is read.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (Shape[i] == '0' ? !digit : text[i] != Shape[i]) return false;
    }
    auto field = [&text](std::size_t at, std::size_t length) {
        uint32_t value = 0;
        for (std::size_t i = at; i < at + length; ++i) value = value * 10 + static_cast<uint32_t>(text[i] - '0');
        return value;
    };
    // Year, month, day, hour, minute and second, taken from their fixed columns.
    const native::LocalTime parsed{field(0, 4), field(5, 2), field(8, 2), field(11, 2), field(14, 2), field(17, 2)};
    static constexpr uint32_t DaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Year 0 is refused and the Gregorian leap rule applies. "2024-02-29 12:00:00" passes, while
    // "2023-02-29 12:00:00" and "1900-02-29 00:00:00" fail; second 60 fails as well.
    if (parsed.Year == 0 || parsed.Month < 1 || parsed.Month > 12) return false;
    const bool leap = (parsed.Year % 4 == 0 && parsed.Year % 100 != 0) || parsed.Year % 400 == 0;
    const uint32_t days = DaysIn[parsed.Month - 1] + (parsed.Month == 2 && leap ? 1 : 0);
    if (parsed.Day < 1 || parsed.Day > days || parsed.Hour > 23 || parsed.Minute > 59 || parsed.Second > 59) return false;
    *time = parsed;
    return true;
}

// The service pack number in a text such as "Service Pack 1"; 0 when it has none.
uint16_t ServicePackNumber(const std::string& text)
{
    // The last "Service Pack " in the text counts; 13 is its length. Digits are read until the
    // first non-digit, so "Service Pack 2a" gives 2 and "Service Pack X" gives 0.
    const std::size_t at = text.rfind("Service Pack ");
    if (at == std::string::npos) return 0;
    uint32_t number = 0;
    for (std::size_t i = at + 13; i < text.size() && text[i] >= '0' && text[i] <= '9' && number < 10000; ++i) {
        number = number * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    return static_cast<uint16_t>(number);
}

void ReadOs(Reader& reader, const Json& os, OsFacts* facts)
{
    // Each field keeps OsFacts' default when absent. A failed field does not stop the rest, but
    // only the first fault is kept.
    const std::string path = "os";
    if (!reader.Object(os, path, {"major", "minor", "build", "productType", "suiteMask", "servicePack",
                                  "servicePackMajor", "servicePackMinor", "architecture", "bootMode",
                                  "processorIdentifier", "windowsFolder", "versionQueryFails", "wow64Process"})) {
        return;
    }
    reader.Number(os, path, "major", 0, UINT32_MAX, &facts->Major);
    reader.Number(os, path, "minor", 0, UINT32_MAX, &facts->Minor);
    reader.Number(os, path, "build", 0, UINT32_MAX, &facts->Build);
    // Product types 1 to 3 only.
    reader.Number(os, path, "productType", 1, 3, &facts->ProductType);
    reader.Number(os, path, "suiteMask", 0, UINT16_MAX, &facts->SuiteMask);
    // The text sets the major number from its digits and the minor to 0. The explicit numbers,
    // read after it, override them: "Service Pack 3" with "servicePackMinor": 1 gives 3 and 1.
    if (Reader::Find(os, "servicePack")) {
        reader.Text(os, path, "servicePack", &facts->ServicePack);
        facts->ServicePackMajor = ServicePackNumber(facts->ServicePack);
        facts->ServicePackMinor = 0;
    }
    reader.Number(os, path, "servicePackMajor", 0, UINT16_MAX, &facts->ServicePackMajor);
    reader.Number(os, path, "servicePackMinor", 0, UINT16_MAX, &facts->ServicePackMinor);
    reader.Number(os, path, "architecture", 0, UINT16_MAX, &facts->Architecture);
    reader.Number(os, path, "bootMode", 0, INT32_MAX, &facts->BootMode);
    reader.OptionalText(os, path, "processorIdentifier", &facts->ProcessorIdentifier);
    reader.Text(os, path, "windowsFolder", &facts->WindowsFolder);
    reader.Bool(os, path, "versionQueryFails", &facts->VersionQueryFails);
    reader.Bool(os, path, "wow64Process", &facts->Wow64Process);
    // Checked after both fields are read, so the order in which the description gives them does
    // not matter. 9 and 6 are the numbers the message names for x64 and Itanium.
    if (facts->Wow64Process && facts->Architecture != 9 && facts->Architecture != 6 && !reader.Failed()) {
        reader.Fail(Member(path, "wow64Process"), "a 32-bit process on 64-bit Windows needs architecture 9 (x64) or 6 (Itanium)");
    }
}

void ReadPaths(Reader& reader, const Json& paths, const std::string& path, Disk* disk)
{
    // Each of the four paths keeps the disk's default when absent.
    if (!reader.Object(paths, path, {"standard", "ata", "scsi", "ide"})) return;
    const std::initializer_list<std::pair<std::string_view, PathAnswer>> answers = {
        {"answers", PathAnswer::Answers}, {"refuses", PathAnswer::Refuses}, {"empty", PathAnswer::Empty},
        {"timeout", PathAnswer::Timeout}, {"fails", PathAnswer::Fails}};
    // A pass-through request carries the device's own status back; the standard path does not.
    const std::initializer_list<std::pair<std::string_view, PathAnswer>> passThroughAnswers = {
        {"answers", PathAnswer::Answers}, {"refuses", PathAnswer::Refuses}, {"empty", PathAnswer::Empty},
        {"timeout", PathAnswer::Timeout}, {"fails", PathAnswer::Fails}, {"error", PathAnswer::ErrorStatus}};
    reader.Choice(paths, path, "standard", answers, &disk->Standard);
    reader.Choice(paths, path, "ata", passThroughAnswers, &disk->Ata);
    reader.Choice(paths, path, "scsi", passThroughAnswers, &disk->Scsi);
    reader.Choice(paths, path, "ide", passThroughAnswers, &disk->Ide);
}

// The sectors that one read path shows instead of what the drive holds.
void ReadSectorView(Reader& reader, const Json& view, const std::string& path, std::map<uint64_t, Sector>* shown)
{
    // Each entry puts one 512-byte sector, by number, in place of the drive's sector for this
    // path; a sector given twice is refused.
    if (!view.is_array()) {
        reader.Fail(path, "expected an array");
        return;
    }
    // Stops at the first fault in this or any earlier part of the description.
    for (std::size_t i = 0; i < view.size() && !reader.Failed(); ++i) {
        const std::string at = Element(path, i);
        const Json& item = view[i];
        if (!reader.Object(item, at, {"sector", "image", "hex", "zeros"})) return;
        // Required, because Number would leave sector 0 in place of an absent one.
        if (!Reader::Find(item, "sector")) {
            reader.Fail(Member(at, "sector"), "missing");
            return;
        }
        uint64_t sector = 0;
        bool zeros = false;
        std::string image, hex;
        // The sector bound keeps the sector's byte offset, at 512 bytes a sector, within
        // MaxByteCount.
        if (!reader.Number(item, at, "sector", 0, MaxByteCount / SectorLength, &sector) ||
            !reader.Bool(item, at, "zeros", &zeros) || !reader.PathText(item, at, "image", &image) ||
            !reader.Text(item, at, "hex", &hex)) {
            return;
        }
        // "zeros": false counts as not given, so an entry with only that fails here. With "zeros":
        // true the sector keeps the zero fill below.
        const int given = (Reader::Find(item, "image") ? 1 : 0) + (Reader::Find(item, "hex") ? 1 : 0) + (zeros ? 1 : 0);
        if (given != 1) {
            reader.Fail(at, "expected exactly one of \"image\", \"hex\" or \"zeros\": true");
            return;
        }
        // Zero-filled, which is what "zeros" shows.
        Sector bytes{};
        if (Reader::Find(item, "image")) {
            const std::string hostPath = reader.HostPath(image);
            std::string content, problem;
            // The limit is one sector. A larger file is refused as soon as a read passes 512
            // bytes; a smaller one is refused by the size check below.
            if (!ReadHostFile(hostPath, SectorLength, &content, &problem)) {
                reader.Fail(Member(at, "image"), "cannot read \"" + hostPath + "\": " + problem);
                return;
            }
            if (content.size() != SectorLength) {
                reader.Fail(Member(at, "image"), "\"" + hostPath + "\" holds " + std::to_string(content.size()) +
                                                     " bytes, expected 512");
                return;
            }
            std::memcpy(bytes.data(), content.data(), SectorLength);
        } else if (Reader::Find(item, "hex")) {
            std::vector<uint8_t> decoded;
            // Refuses an odd digit count, other characters, and any number of bytes but 512.
            if (!Reader::HexBytes(hex, &decoded) || decoded.size() != SectorLength) {
                reader.Fail(Member(at, "hex"), "expected 1024 hexadecimal digits (512 bytes)");
                return;
            }
            std::memcpy(bytes.data(), decoded.data(), SectorLength);
        }
        if (!shown->emplace(sector, bytes).second) {
            reader.Fail(Member(at, "sector"), "sector " + std::to_string(sector) + " is given twice");
            return;
        }
    }
}

void ReadPartitions(Reader& reader, const Json& partitions, const std::string& path, Disk* disk)
{
    // Runs after the disk's sector size and size are read: they set the defaults and the alignment
    // check here.
    if (!partitions.is_array()) {
        reader.Fail(path, "expected an array");
        return;
    }
    // Partitions follow each other from 1 MiB on unless a start is given.
    uint64_t next = 1u << 20;
    for (std::size_t i = 0; i < partitions.size() && !reader.Failed(); ++i) {
        const std::string at = Element(path, i);
        const Json& item = partitions[i];
        if (!reader.Object(item, at, {"type", "boot", "start", "length"})) return;
        Partition partition;
        // The start defaults to where the previous partition ended, rounded up to a sector; the
        // first partition defaults to 1048576.
        partition.Start = next;
        if (!reader.Number(item, at, "type", 0, 255, &partition.Type) || !reader.Bool(item, at, "boot", &partition.Boot) ||
            !reader.Number(item, at, "start", 0, MaxByteCount, &partition.Start)) {
            return;
        }
        // BytesPerSector is 512 or 4096 by now, never 0.
        if (partition.Start % disk->BytesPerSector != 0) {
            reader.Fail(Member(at, "start"), "expected a whole number of sectors (a multiple of " +
                                                 std::to_string(disk->BytesPerSector) + ")");
            return;
        }
        // The length defaults to the rest of the disk, or 0 when the start lies at or past its
        // end. Its bound keeps start plus length within MaxByteCount.
        partition.Length = disk->Size > partition.Start ? disk->Size - partition.Start : 0;
        if (!reader.Number(item, at, "length", 0, MaxByteCount - partition.Start, &partition.Length)) return;
        next = partition.Start + partition.Length;
        // Rounded up to whole sectors. At 512 bytes a sector, a first partition of 1000 bytes from
        // 1048576 ends at 1049576, so the next starts at 1049600. With no length given, that next
        // partition runs to the end of the disk.
        next = (next + disk->BytesPerSector - 1) / disk->BytesPerSector * disk->BytesPerSector;
        disk->Partitions.push_back(partition);
    }
}

void ReadStorage(Reader& reader, const Json& storage, const std::string& path, Disk* disk)
{
    // Each field keeps the disk's value when absent. Null clears a text, so "product": null
    // removes the product text ReadDisk set.
    if (!reader.Object(storage, path, {"vendor", "product", "revision", "serial", "busType", "descriptorHex", "query"})) {
        return;
    }
    reader.OptionalText(storage, path, "vendor", &disk->Vendor);
    reader.OptionalText(storage, path, "product", &disk->Product);
    reader.OptionalText(storage, path, "revision", &disk->Revision);
    reader.OptionalText(storage, path, "serial", &disk->Serial);
    reader.Number(storage, path, "busType", 0, 255, &disk->BusType);
    reader.Answers(storage, path, "query", &disk->DeviceQueryAnswers);
    std::string hex;
    // Only a present text is decoded; Text has already reported a non-text. The limit is 65536
    // decoded bytes.
    if (Reader::Find(storage, "descriptorHex") && reader.Text(storage, path, "descriptorHex", &hex)) {
        std::vector<uint8_t> bytes;
        if (!Reader::HexBytes(hex, &bytes) || bytes.size() > MaxDescriptorLength) {
            reader.Fail(Member(path, "descriptorHex"), "expected hexadecimal bytes, at most " +
                                                           std::to_string(MaxDescriptorLength));
            return;
        }
        disk->DeviceDescriptorBytes = std::move(bytes);
    }
}

void ReadAdapter(Reader& reader, const Json& adapter, const std::string& path, Disk* disk)
{
    // Each field keeps the disk's default when absent; "query" takes "answers" or "refuses".
    if (!reader.Object(adapter, path, {"maxTransfer", "alignmentMask", "pio", "query"})) return;
    reader.Number(adapter, path, "maxTransfer", 0, UINT32_MAX, &disk->MaxTransfer);
    reader.Number(adapter, path, "alignmentMask", 0, UINT32_MAX, &disk->AlignmentMask);
    reader.Bool(adapter, path, "pio", &disk->Pio);
    reader.Answers(adapter, path, "query", &disk->AdapterQueryAnswers);
}

std::shared_ptr<const Disk> ReadDisk(Reader& reader, const Json& item, const std::string& path)
{
    // Returns null whenever the reader has failed, so ReadModel stops at the first bad disk.
    auto disk = std::make_shared<Disk>();
    if (!reader.Object(item, path, {"hardDisk", "dr", "image", "size", "sectorSize", "media", "readPaths", "standardView",
                                    "ataView", "scsiView", "partitions", "identity", "storage", "adapter"})) {
        return nullptr;
    }
    // Only the ranges are checked here; ReadModel refuses two disks with the same pair.
    reader.Number(item, path, "hardDisk", 0, 15, &disk->HardDisk);
    reader.Number(item, path, "dr", 0, 255, &disk->Dr);
    // The product and revision a disk shows, unless "storage" gives others.
    disk->Product = "ST500DM002-1BD142";
    disk->Revision = "KC45";

    // Read first, because the image size and the partitions below count in its sectors. The range
    // allows 512 to 4096, and the next check keeps only those two, so 1024 fails.
    if (!reader.Number(item, path, "sectorSize", SectorLength, 4096, &disk->BytesPerSector)) return nullptr;
    if (disk->BytesPerSector != SectorLength && disk->BytesPerSector != 4096) {
        reader.Fail(Member(path, "sectorSize"), "expected 512 or 4096");
        return nullptr;
    }
    const uint64_t sectorBytes = disk->BytesPerSector;
    std::string image;
    // An image's length gives the size; without an image, "size" is required.
    if (Reader::Find(item, "image") && reader.PathText(item, path, "image", &image)) {
        disk->ImagePath = reader.HostPath(image);
        disk->Image = reader.Image(disk->ImagePath);
        const host::Look look = host::LookAt(disk->ImagePath);
        if (!look.Problem.empty()) {
            reader.Fail(Member(path, "image"), "cannot open \"" + disk->ImagePath + "\": " + look.Problem);
            return nullptr;
        }
        if (look.Type != host::Kind::Regular) {
            reader.Fail(Member(path, "image"), "\"" + disk->ImagePath + "\" is not a regular file");
            return nullptr;
        }
        const uint64_t length = look.Size;
        // Rounded up to whole sectors and capped at the largest multiple of the sector size within
        // MaxByteCount. A 1000-byte image at 512 bytes a sector gives 1024.
        disk->Size = std::min<uint64_t>((length + sectorBytes - 1) / sectorBytes * sectorBytes,
                                        MaxByteCount / sectorBytes * sectorBytes);
    } else if (!Reader::Find(item, "size")) {
        reader.Fail(path, "expected \"image\" or \"size\"");
        return nullptr;
    }
    // An explicit "size" is read after the image and replaces the size taken from it.
    reader.Number(item, path, "size", 0, MaxByteCount, &disk->Size);
    reader.Choice(item, path, "media", {{"fixed", Media::Fixed}, {"removable", Media::Removable}, {"other", Media::Other}},
                  &disk->MediaKind);
    if (const Json* paths = Reader::Find(item, "readPaths")) ReadPaths(reader, *paths, Member(path, "readPaths"), disk.get());
    if (const Json* view = Reader::Find(item, "standardView")) {
        ReadSectorView(reader, *view, Member(path, "standardView"), &disk->StandardView);
    }
    if (const Json* view = Reader::Find(item, "ataView")) ReadSectorView(reader, *view, Member(path, "ataView"), &disk->AtaView);
    if (const Json* view = Reader::Find(item, "scsiView")) {
        ReadSectorView(reader, *view, Member(path, "scsiView"), &disk->ScsiView);
    }
    if (reader.Failed()) return nullptr;
    // Checked after the views are read, so a fault inside a view is reported before this one.
    if (sectorBytes != SectorLength) {
        // A view replaces 512-byte sectors: it describes disks of 512-byte sectors only.
        for (const char* view : {"standardView", "ataView", "scsiView"}) {
            if (Reader::Find(item, view)) {
                reader.Fail(Member(path, view), "a disk of 4096-byte sectors has no sector views");
                return nullptr;
            }
        }
    }
    // Runs after size and sector size, both of which ReadPartitions uses.
    if (const Json* partitions = Reader::Find(item, "partitions")) {
        ReadPartitions(reader, *partitions, Member(path, "partitions"), disk.get());
    }
    if (const Json* identity = Reader::Find(item, "identity")) {
        const std::string at = Member(path, "identity");
        if (reader.Object(*identity, at, {"partitionQuery", "geometryQuery"})) {
            reader.Answers(*identity, at, "partitionQuery", &disk->PartitionQueryAnswers);
            reader.Answers(*identity, at, "geometryQuery", &disk->GeometryQueryAnswers);
        }
    }
    if (const Json* storage = Reader::Find(item, "storage")) ReadStorage(reader, *storage, Member(path, "storage"), disk.get());
    if (const Json* adapter = Reader::Find(item, "adapter")) ReadAdapter(reader, *adapter, Member(path, "adapter"), disk.get());
    if (reader.Failed()) return nullptr;
    return disk;
}

void ReadModules(Reader& reader, const Json& modules, const std::string& path, Model* model)
{
    // Each module needs a path. Base may be any 64-bit value and size any 32-bit one; both are 0
    // when absent.
    if (!modules.is_array()) {
        reader.Fail(path, "expected an array");
        return;
    }
    for (std::size_t i = 0; i < modules.size() && !reader.Failed(); ++i) {
        const std::string at = Element(path, i);
        const Json& item = modules[i];
        if (!reader.Object(item, at, {"path", "base", "size"})) return;
        std::string text;
        if (!Reader::Find(item, "path")) {
            reader.Fail(Member(at, "path"), "missing");
            return;
        }
        Module module;
        if (!reader.Text(item, at, "path", &text) || !reader.Number(item, at, "base", 0, UINT64_MAX, &module.Base) ||
            !reader.Number(item, at, "size", 0, UINT32_MAX, &module.Size)) {
            return;
        }
        // The system reports the path as narrow text: one byte a character.
        for (char16_t c : FromHost(text)) {
            if (c == 0 || c > 0xFF) {
                reader.Fail(Member(at, "path"), "expected characters from U+0001 to U+00FF (one byte each)");
                return;
            }
            module.Path.push_back(static_cast<char>(static_cast<uint8_t>(c)));
        }
        // Counted after conversion, in those bytes.
        if (module.Path.size() > MaxModulePathLength) {
            reader.Fail(Member(at, "path"), std::to_string(module.Path.size()) + " characters; the system reports at most " +
                                                std::to_string(MaxModulePathLength));
            return;
        }
        model->Modules.push_back(std::move(module));
    }
}

constexpr std::size_t MaxVolumeNameLength = 255;     // characters of one name, as FAT and NTFS allow
constexpr std::size_t MaxVolumePathLength = 32767;   // characters of a whole native path

// A path below a partition's root: names of 1 to 255 characters, each after one backslash but the
// first, none of them "." or "..", none with a character that no file name holds.
bool IsVolumeFilePath(std::u16string_view within)
{
    // Splits on backslashes, and an empty name fails, as a leading, doubled or trailing backslash
    // makes one. "EFI\Boot\bootx64.efi" passes; "EFI\" fails on its empty last name.
    if (within.empty()) return false;
    std::size_t start = 0;
    // start reaches size + 1 after the last name, which ends the loop.
    while (start <= within.size()) {
        std::size_t end = within.find(u'\\', start);
        if (end == std::u16string_view::npos) end = within.size();
        const std::u16string_view name = within.substr(start, end - start);
        if (name.empty() || name.size() > MaxVolumeNameLength || name == u"." || name == u"..") return false;
        for (const char16_t c : name) {
            // Control characters below 0x20 are refused, as are / : * ? " < > |.
            if (c < 0x20 || std::u16string_view(u"/:*?\"<>|").find(c) != std::u16string_view::npos) return false;
        }
        start = end + 1;
    }
    return true;
}

// A files[] entry on a partition: the file, and every folder above it up to the partition's root,
// which lists the first folder or file below it in files[] order.
void AddVolumeFile(Reader& reader, const std::string& path, std::size_t index, uint32_t hardDisk, uint32_t partition,
                   std::u16string_view within, std::string imagePath, uint64_t size, Model* model)
{
    // Builds a tree in VolumeEntries. Each hard disk and partition has a root entry keyed by an
    // empty path, then one entry per prefix of `within`, keyed by the whole prefix.
    // "EFI\Boot\x.efi" walks "EFI", "EFI\Boot" and "EFI\Boot\x.efi", adding those not yet there.
    // Entries name each other by index, so growing the vector moves nothing they hold.
    const std::string at = Element(path, index);
    // The index stored is the vector's size, which the push_back that follows fills.
    const auto [root, fresh] = model->VolumeEntryByPath.emplace(VolumeKey(hardDisk, partition, {}), model->VolumeEntries.size());
    // The root is a folder with no file data. It keeps the index of the files[] entry that first
    // made it, for messages.
    if (fresh) model->VolumeEntries.push_back({hardDisk, partition, u"", u"", true, "", 0, {}, index});
    std::size_t parent = root->second;
    for (std::size_t start = 0;;) {
        // For the last name, npos becomes the text's length.
        const std::size_t end = std::min(within.find(u'\\', start), within.size());
        const bool last = end == within.size();
        const std::u16string_view spelt = within.substr(0, end);
        const auto [found, added] = model->VolumeEntryByPath.emplace(VolumeKey(hardDisk, partition, spelt),
                                                                      model->VolumeEntries.size());
        // For an existing entry, a file there is a fault, whether it is the whole path or a folder
        // on the way. Naming as a file a folder that something already lies below is a fault too.
        if (!added) {
            const VolumeEntry& entry = model->VolumeEntries[found->second];
            if (!entry.Folder) {
                reader.Fail(Member(at, "path"), last ? "the same file as " + Element(path, entry.Described)
                                                      : "lies below " + Element(path, entry.Described) + ", which is a file");
                return;
            }
            if (last) {
                reader.Fail(Member(at, "path"), "names a folder: " + Element(path, entry.Described) + " lies below it");
                return;
            }
        } else {
            // The parent lists the new entry before it is appended, so children stay in files[]
            // order. Only the last name carries the host image path and size.
            model->VolumeEntries[parent].Children.push_back(found->second);
            model->VolumeEntries.push_back({hardDisk, partition, std::u16string(spelt),
                                            std::u16string(within.substr(start, end - start)), !last,
                                            last ? std::move(imagePath) : std::string(), last ? size : 0, {}, index});
            if (last) return;
        }
        // The walk goes on below the entry just found or made.
        parent = found->second;
        start = end + 1;
    }
}

void ReadFiles(Reader& reader, const Json& files, const std::string& path, Model* model)
{
    // Runs after the disks, since a partition path must name a partition they list.
    if (!files.is_array()) {
        reader.Fail(path, "expected an array");
        return;
    }
    for (std::size_t i = 0; i < files.size() && !reader.Failed(); ++i) {
        const std::string at = Element(path, i);
        const Json& item = files[i];
        if (!reader.Object(item, at, {"path", "state", "image"})) return;
        std::string text;
        DriveFile file;
        if (!reader.Text(item, at, "path", &text) ||
            !reader.Choice<bool>(item, at, "state", {{"present", false}, {"locked", true}}, &file.Locked)) {
            return;
        }
        file.Path = FromHost(text);
        uint32_t hardDisk = 0, partition = 0;
        std::u16string_view within;
        // A partition path becomes entries in that partition's tree; any other path must be a
        // drive path.
        if (SplitPartitionPath(file.Path, true, &hardDisk, &partition, &within)) {
            // A file of a partition's file system.
            if (file.Path.size() > MaxVolumePathLength || !IsVolumeFilePath(within)) {
                reader.Fail(Member(at, "path"), "expected names of 1 to " + std::to_string(MaxVolumeNameLength) +
                                                    " characters after the partition, each after one backslash, none "
                                                    "\".\" or \"..\" and none with a control character or one of "
                                                    "/:*?\"<>|; at most " + std::to_string(MaxVolumePathLength) +
                                                    " characters in all");
                return;
            }
            if (!PartitionDisk(*model, hardDisk, partition)) {
                reader.Fail(Member(at, "path"), "\\Device\\Harddisk" + std::to_string(hardDisk) + "\\Partition" +
                                                    std::to_string(partition) +
                                                    " is no partition that the disks list");
                return;
            }
            // Only drive files take a state.
            if (Reader::Find(item, "state")) {
                reader.Fail(Member(at, "state"), "only a file on a drive (C:\\...) takes a state");
                return;
            }
            std::string image, imagePath;
            uint64_t size = 0;
            // An image is optional: a file without one has size 0 and no host path.
            if (Reader::Find(item, "image")) {
                if (!reader.PathText(item, at, "image", &image)) return;
                imagePath = reader.HostPath(image);
                const host::Look look = host::LookAt(imagePath);
                if (!look.Problem.empty()) {
                    reader.Fail(Member(at, "image"), "cannot open \"" + imagePath + "\": " + look.Problem);
                    return;
                }
                if (look.Type != host::Kind::Regular) {
                    reader.Fail(Member(at, "image"), "\"" + imagePath + "\" is not a regular file");
                    return;
                }
                size = look.Size;
            }
            // A fault inside AddVolumeFile ends the loop through its Failed test.
            AddVolumeFile(reader, path, i, hardDisk, partition, within, std::move(imagePath), size, model);
            continue;
        }
        // Besides IsDrivePath, the path needs a backslash at index 2, at least four characters, no
        // trailing backslash and no NUL, so no path shorter than "C:\a" passes.
        if (!IsDrivePath(file.Path) || file.Path.size() < 4 || file.Path[2] != u'\\' || file.Path.back() == u'\\' ||
            file.Path.find(u'\0') != std::u16string::npos) {
            reader.Fail(Member(at, "path"), "expected the path of a file on a drive, such as \"C:\\\\Windows\\\\notepad.exe\", "
                                            "or on a listed partition, such as "
                                            "\"\\\\Device\\\\Harddisk0\\\\Partition1\\\\EFI\\\\Boot\\\\bootx64.efi\"");
            return;
        }
        if (Reader::Find(item, "image")) {
            reader.Fail(Member(at, "image"), "a file on a drive holds no data; only a file on a partition "
                                             "(\\Device\\HarddiskN\\PartitionM\\...) shows an image");
            return;
        }
        // Two drive files are one when they differ only in the case of ASCII letters. FileByPath
        // maps the folded path to the file's index in Files.
        if (const auto [other, added] = model->FileByPath.emplace(text::UpperAscii(file.Path), model->Files.size());
            !added) {
            reader.Fail(Member(at, "path"), "the same file as " + Element(path, other->second));
            return;
        }
        model->Files.push_back(std::move(file));
    }
}

// The path of a key: "\Registry" and names of 1 to 255 characters, each after one backslash.
bool IsKeyPath(std::u16string_view path)
{
    // The count starts at the limit, so the first character after the root must be a backslash: in
    // "\RegistryX" one more character passes the limit. Each backslash then needs a name of 1 to
    // 255 characters after it, and the path must not end in one. The root alone passes, with the
    // count still at the limit.
    constexpr std::u16string_view Root = u"\\REGISTRY";
    // The root is compared in upper case, so any case of \Registry passes.
    if (path.size() < Root.size() || text::UpperAscii(path.substr(0, Root.size())) != Root) return false;
    std::size_t nameLength = MaxKeyNameLength;
    for (std::size_t i = Root.size(); i < path.size(); ++i) {
        if (path[i] == u'\\') {
            if (nameLength == 0) return false;
            nameLength = 0;
        } else if (path[i] == u'\0' || ++nameLength > MaxKeyNameLength) {
            return false;
        }
    }
    return nameLength > 0;
}

void ReadValue(Reader& reader, const Json& item, const std::string& at, RegistryValue* value)
{
    // The value needs a name, a type and exactly one of "data" or "hex"; the name may be any text
    // within the length limit.
    if (!reader.Object(item, at, {"name", "type", "data", "hex"})) return;
    std::string name;
    if (!Reader::Find(item, "name")) {
        reader.Fail(Member(at, "name"), "missing");
        return;
    }
    if (!reader.Text(item, at, "name", &name)) return;
    value->Name = FromHost(name);
    if (value->Name.size() > MaxValueNameLength) {
        reader.Fail(Member(at, "name"), "longer than " + std::to_string(MaxValueNameLength) + " characters");
        return;
    }
    const Json* type = Reader::Find(item, "type");
    if (!type) {
        reader.Fail(Member(at, "type"), "missing");
        return;
    }
    // A type name maps to RegSz, RegBinary or RegDword. A number may be any 32-bit type and is
    // kept even when it is none of those three.
    if (type->is_string()) {
        if (!reader.Choice<uint32_t>(item, at, "type", {{"sz", RegSz}, {"binary", RegBinary}, {"dword", RegDword}},
                                     &value->Type)) {
            return;
        }
    } else if (!type->is_number_unsigned() || !reader.Number(item, at, "type", 0, UINT32_MAX, &value->Type)) {
        reader.Fail(Member(at, "type"), R"(expected "sz", "binary", "dword" or a type number)");
        return;
    }
    const Json* data = Reader::Find(item, "data");
    const Json* hex = Reader::Find(item, "hex");
    // Both or neither given is a fault.
    if ((data != nullptr) == (hex != nullptr)) {
        reader.Fail(at, "expected exactly one of \"data\" or \"hex\"");
        return;
    }
    // Hex gives the bytes as they stand, for any type.
    if (hex) {
        std::string text;
        if (!reader.Text(item, at, "hex", &text)) return;
        if (!Reader::HexBytes(text, &value->Data) || value->Data.size() > MaxValueDataLength) {
            reader.Fail(Member(at, "hex"), "expected hexadecimal bytes, at most " + std::to_string(MaxValueDataLength));
        }
    } else if (value->Type == RegSz) {
        std::string text;
        if (!reader.Text(item, at, "data", &text)) return;
        const std::u16string wide = FromHost(text);
        // The bytes, terminating zero included, must fit MaxValueDataLength: at most 524287
        // characters.
        if (2 * (wide.size() + 1) > MaxValueDataLength) {
            reader.Fail(Member(at, "data"), "longer than " + std::to_string(MaxValueDataLength / 2 - 1) + " characters");
            return;
        }
        // Stored in UTF-16LE with its terminating zero, as the system stores a string.
        utf16::AppendLittleEndian(value->Data, wide);
        value->Data.insert(value->Data.end(), {0, 0});
    } else if (value->Type == RegDword) {
        uint32_t number = 0;
        // A negative or fractional number is refused here with the full range named; text goes on
        // to Number as hexadecimal.
        if (!data->is_number_unsigned() && !data->is_string()) {
            reader.Fail(Member(at, "data"), "expected a whole number from 0 to 4294967295");
            return;
        }
        if (!reader.Number(item, at, "data", 0, UINT32_MAX, &number)) return;
        for (int i = 0; i < 4; ++i) value->Data.push_back(static_cast<uint8_t>(number >> (8 * i)));
    } else {
        reader.Fail(Member(at, "data"), R"(only a value of type "sz" or "dword" takes "data"; give "hex")");
    }
}

void ReadKey(Reader& reader, const Json& item, const std::string& at, RegistryKey* key)
{
    // Both lists are optional. Names compare without regard to ASCII case, so "Run" and "RUN" are
    // the same subkey.
    if (!reader.Object(item, at, {"subkeys", "values"})) return;
    std::unordered_map<std::u16string, std::size_t> subkeyAt;  // folded name: its index
    if (const Json* subkeys = Reader::Find(item, "subkeys")) {
        if (!subkeys->is_array()) {
            reader.Fail(Member(at, "subkeys"), "expected an array");
            return;
        }
        for (std::size_t i = 0; i < subkeys->size(); ++i) {
            const std::string element = Element(Member(at, "subkeys"), i);
            const Json& name = (*subkeys)[i];
            const std::u16string wide = name.is_string() ? FromHost(name.get<std::string>()) : std::u16string();
            // The view is given length 2 so that NUL is searched for too; the literal alone would
            // end at the NUL.
            if (wide.empty() || wide.size() > MaxKeyNameLength || wide.find_first_of(std::u16string_view(u"\\\0", 2)) != std::u16string::npos) {
                reader.Fail(element, "expected a key name of 1 to " + std::to_string(MaxKeyNameLength) +
                                         " characters without a backslash");
                return;
            }
            if (const auto [other, added] = subkeyAt.emplace(text::UpperAscii(wide), key->Subkeys.size()); !added) {
                reader.Fail(element, "the same key as " + Element(Member(at, "subkeys"), other->second));
                return;
            }
            key->Subkeys.push_back(wide);
        }
    }
    if (const Json* values = Reader::Find(item, "values")) {
        if (!values->is_array()) {
            reader.Fail(Member(at, "values"), "expected an array");
            return;
        }
        std::unordered_map<std::u16string, std::size_t> valueAt;  // folded name: its index
        for (std::size_t i = 0; i < values->size() && !reader.Failed(); ++i) {
            const std::string element = Element(Member(at, "values"), i);
            RegistryValue value;
            ReadValue(reader, (*values)[i], element, &value);
            // Stops on the value's own fault before its name is compared.
            if (reader.Failed()) break;
            if (const auto [other, added] = valueAt.emplace(text::UpperAscii(value.Name), key->Values.size()); !added) {
                // A repeated name is still appended, but the Failed test ends the loop and
                // ReadModel returns no model.
                reader.Fail(Member(element, "name"), "the same value as " + Element(Member(at, "values"), other->second));
            }
            key->Values.push_back(std::move(value));
        }
    }
}

// The folded names of the subkeys each key lists, by the key's folded path.
using ListedSubkeys = std::unordered_map<std::u16string, std::unordered_set<std::u16string>>;

// Makes the key at `path` exist and be listed by each key above it up to \Registry, as a hive
// does: a key cannot exist without its parent.
// `attached` holds the folded paths of the keys done so: the walk up stops at the first of them,
// whose parents are listed already.
void AttachKey(std::map<std::u16string, RegistryKey>* keys, ListedSubkeys* listed,
               std::unordered_set<std::u16string>* attached, std::u16string path)
{
    // Folded paths key `keys`, so the spelling kept in a key's Path is the first one seen.
    std::u16string folded = text::UpperAscii(path);
    // A key already attached needs nothing more.
    if (!attached->insert(folded).second) return;
    // try_emplace leaves a described key as it was; a key the description does not give appears
    // empty.
    keys->try_emplace(std::move(folded), RegistryKey{path, {}, {}});
    // The loop stops at slash 0, the backslash before "Registry", so the root is made and lists
    // its children but has no parent. For \Registry\Machine\System, "System" is listed under
    // \Registry\Machine, then "Machine" under \Registry. The walk stops early at any parent
    // already attached.
    for (std::size_t slash = path.rfind(u'\\'); slash != 0 && slash != std::u16string::npos; slash = path.rfind(u'\\')) {
        const std::u16string name = path.substr(slash + 1);
        path.resize(slash);
        folded = text::UpperAscii(path);
        RegistryKey& parent = keys->try_emplace(folded, RegistryKey{path, {}, {}}).first->second;
        auto [names, fresh] = listed->try_emplace(folded);
        // On first use, a parent's set starts from the subkeys it names itself, so a name it
        // already lists, in any case, is not added again.
        if (fresh) {
            for (const std::u16string& subkey : parent.Subkeys) names->second.insert(text::UpperAscii(subkey));
        }
        if (names->second.insert(text::UpperAscii(name)).second) parent.Subkeys.push_back(name);
        // An attached parent already has its own parents listed, so the walk ends there.
        if (!attached->insert(std::move(folded)).second) break;
    }
}

void ReadRegistry(Reader& reader, const Json& registry, const std::string& path, Model* model)
{
    // Keys are read in two passes. The first reads each described key with its subkeys and values;
    // the second makes every key exist and be listed by its parents.
    if (!registry.is_object()) {
        reader.Fail(path, "expected an object of keys by their paths");
        return;
    }
    std::map<std::u16string, RegistryKey>& keys = model->Registry;
    // A std::map, so the second pass runs in order of folded path; that order fixes how parents
    // list the keys they gain.
    std::map<std::u16string, std::string> described;  // folded path: the key as the description spells it
    for (const auto& item : registry.items()) {
        if (item.key() == "note") {
            if (item.value().is_string()) continue;
            reader.Fail(Member(path, "note"), "expected a text");
            return;
        }
        const std::string at = Member(path, item.key());
        RegistryKey key;
        key.Path = FromHost(item.key());
        if (!IsKeyPath(key.Path)) {
            reader.Fail(at, "expected a key path such as \"\\\\Registry\\\\Machine\\\\System\" (names of 1 to " +
                                std::to_string(MaxKeyNameLength) + " characters)");
            return;
        }
        // Two paths that differ only in ASCII case are one key.
        if (const auto [other, added] = described.emplace(text::UpperAscii(key.Path), item.key()); !added) {
            reader.Fail(at, "the same key as " + Member(path, other->second));
            return;
        }
        ReadKey(reader, item.value(), at, &key);
        if (reader.Failed()) return;
        // Keyed by folded path, as AttachKey looks keys up.
        keys.emplace(text::UpperAscii(key.Path), std::move(key));
    }
    // Then every named subkey exists, and each key is listed by its parent after the subkeys that
    // the parent names itself.
    ListedSubkeys listed;
    std::unordered_set<std::u16string> attached;
    for (const auto& [folded, spelt] : described) {
        const std::u16string keyPath = keys.at(folded).Path;
        // A copy, because AttachKey may append to a key's Subkeys while the loop runs.
        for (const std::u16string& subkey : std::vector<std::u16string>(keys.at(folded).Subkeys)) {
            // A subkey that a key names exists as a key even when the description gives it no
            // entry of its own.
            AttachKey(&keys, &listed, &attached, keyPath + u"\\" + subkey);
        }
        AttachKey(&keys, &listed, &attached, keyPath);
    }
}

// At most this much variable data in one description: far more than a firmware's variable store,
// which holds tens or hundreds of kilobytes.
constexpr std::size_t MaxFirmwareDataLength = 64u << 20;
constexpr std::size_t MaxFirmwareNameLength = 1024;  // characters; real names are a few dozen

void ReadFirmwareVariables(Reader& reader, const Json& variables, const std::string& path, MachineFirmware* firmware)
{
    // Each variable's name, GUID and data are checked, then the running total of data, then
    // repeats; any fault ends the loop.
    if (!variables.is_array()) {
        reader.Fail(path, "expected an array");
        return;
    }
    std::size_t total = 0;
    for (std::size_t i = 0; i < variables.size() && !reader.Failed(); ++i) {
        const std::string at = Element(path, i);
        const Json& item = variables[i];
        if (!reader.Object(item, at, {"name", "guid", "hex", "file"})) return;
        FirmwareVariable variable;
        std::string text;
        if (!Reader::Find(item, "name")) {
            reader.Fail(Member(at, "name"), "missing");
            return;
        }
        if (!reader.Text(item, at, "name", &text)) return;
        variable.Name = FromHost(text);
        // The length is counted in UTF-16 units after conversion.
        if (variable.Name.empty() || variable.Name.size() > MaxFirmwareNameLength ||
            variable.Name.find(u'\0') != std::u16string::npos) {
            reader.Fail(Member(at, "name"), "expected a name of 1 to " + std::to_string(MaxFirmwareNameLength) +
                                                " characters without NUL");
            return;
        }
        variable.Guid = EfiGlobalVariableGuid;
        if (Reader::Find(item, "guid")) {
            if (!reader.Text(item, at, "guid", &text)) return;
            // A given GUID is kept in VendorGuidText's lower-case form, which ReadFirmwareVariable
            // compares against, so the case of its digits does not matter.
            variable.Guid = VendorGuidText(FromHost(text));
            if (variable.Guid.empty()) {
                reader.Fail(Member(at, "guid"), "expected a GUID such as \"d719b2cb-3d3a-4596-a3bc-dad00e67656f\"");
                return;
            }
        }
        const Json* hex = Reader::Find(item, "hex");
        const Json* file = Reader::Find(item, "file");
        // Exactly one of the two must be given.
        if ((hex != nullptr) == (file != nullptr)) {
            reader.Fail(at, "expected exactly one of \"hex\" or \"file\"");
            return;
        }
        if (hex) {
            if (!reader.Text(item, at, "hex", &text)) return;
            if (!Reader::HexBytes(text, &variable.Data) || variable.Data.size() > MaxFirmwareVariableLength) {
                reader.Fail(Member(at, "hex"),
                            "expected hexadecimal bytes, at most " + std::to_string(MaxFirmwareVariableLength));
                return;
            }
        } else {
            if (!reader.PathText(item, at, "file", &text)) return;
            const std::string hostPath = reader.HostPath(text);
            std::string bytes, problem;
            // The limit is MaxFirmwareVariableLength, the same as for hex data.
            if (!ReadHostFile(hostPath, MaxFirmwareVariableLength, &bytes, &problem)) {
                reader.Fail(Member(at, "file"), "\"" + hostPath + "\": " + problem);
                return;
            }
            variable.Data.assign(bytes.begin(), bytes.end());
        }
        total += variable.Data.size();
        // Counted across all variables: the variable whose data passes 64 MiB in all is the one
        // that fails.
        if (total > MaxFirmwareDataLength) {
            reader.Fail(at, "the variables hold more than " + std::to_string(MaxFirmwareDataLength) + " bytes in all");
            return;
        }
        // The same name and GUID twice is refused, with names compared case included. Each
        // variable is checked against all before it, so the cost grows with the square of their
        // count.
        for (std::size_t other = 0; other < firmware->Variables.size(); ++other) {
            if (firmware->Variables[other].Name == variable.Name && firmware->Variables[other].Guid == variable.Guid) {
                reader.Fail(at, "the same variable as " + Element(path, other));
                return;
            }
        }
        firmware->Variables.push_back(std::move(variable));
    }
}

void ReadFirmware(Reader& reader, const Json& object, const std::string& path, Model* model)
{
    // The firmware is built apart and put in the model only when no fault was found.
    if (!reader.Object(object, path, {"type", "secureBoot", "setupMode", "variables"})) return;
    MachineFirmware firmware;
    // The Source that the firmware facts report.
    firmware.Source = u"the machine description";
    // When absent, the type keeps MachineFirmware's default.
    if (!reader.Choice(object, path, "type", {{"uefi", native::FirmwareType::Uefi}, {"bios", native::FirmwareType::Bios}},
                       &firmware.Type)) {
        return;
    }
    // A BIOS firmware refuses each UEFI field.
    if (firmware.Type == native::FirmwareType::Bios) {
        // Secure Boot and variables are UEFI's.
        for (std::string_view key : {"secureBoot", "setupMode", "variables"}) {
            if (Reader::Find(object, key)) {
                reader.Fail(Member(path, key), "only a \"uefi\" firmware has it (type is \"bios\")");
                return;
            }
        }
    }
    bool value = false;
    // Set only when given, so an absent fact keeps MachineFirmware's default.
    if (Reader::Find(object, "secureBoot")) {
        if (!reader.Bool(object, path, "secureBoot", &value)) return;
        firmware.SecureBoot = value;
    }
    if (Reader::Find(object, "setupMode")) {
        if (!reader.Bool(object, path, "setupMode", &value)) return;
        firmware.SetupMode = value;
    }
    if (const Json* variables = Reader::Find(object, "variables")) {
        ReadFirmwareVariables(reader, *variables, Member(path, "variables"), &firmware);
    }
    if (!reader.Failed()) model->Firmware = std::move(firmware);
}

std::shared_ptr<Model> ReadModel(Reader& reader, const Json& root)
{
    // Sections are read in a fixed order, with disks before files because a partition path must
    // name a listed partition. Each section after a fault is skipped, and any fault gives no
    // model.
    if (!root.is_object()) {
        reader.Fail("", "expected a JSON object at the top");
        return nullptr;
    }
    if (!reader.Object(root, "", {"version", "os", "clock", "disks", "modules", "files", "registry", "firmware"})) return nullptr;
    const Json* version = Reader::Find(root, "version");
    if (!version) {
        reader.Fail("version", "missing; this program reads version 1");
        return nullptr;
    }
    // Only the unsigned number 1 is accepted: 1.0, "1" and -1 all fail.
    if (!version->is_number_unsigned() || version->get<uint64_t>() != 1) {
        reader.Fail("version", "expected 1 (the only version this program reads)");
        return nullptr;
    }

    auto model = std::make_shared<Model>();
    if (const Json* os = Reader::Find(root, "os")) ReadOs(reader, *os, &model->Os);
    // A null clock counts as none, and GetLocalTime then reads the host's clock.
    if (const Json* clock = Reader::Find(root, "clock"); clock && !clock->is_null()) {
        native::LocalTime time;
        if (!clock->is_string() || !ParseClock(clock->get<std::string>(), &time)) {
            reader.Fail("clock", "expected local time as \"YYYY-MM-DD HH:MM:SS\" or null");
        } else {
            model->Clock = time;
        }
    }
    if (const Json* disks = Reader::Find(root, "disks")) {
        // A non-array fails here, and the loop below, which tests is_array, does not run.
        if (!disks->is_array()) {
            reader.Fail("disks", "expected an array");
        }
        // hardDisk is at most 15 and dr at most 255, so the key is unique per pair: hardDisk 1
        // with dr 128 gives 384.
        std::unordered_map<uint32_t, std::size_t> diskAt;  // hard disk number << 8 | DR number: its index
        for (std::size_t i = 0; disks->is_array() && i < disks->size() && !reader.Failed(); ++i) {
            const std::string at = Element("disks", i);
            std::shared_ptr<const Disk> disk = ReadDisk(reader, (*disks)[i], at);
            // Null only after a fault, which is already recorded.
            if (!disk) break;
            if (const auto [other, added] = diskAt.emplace(disk->HardDisk << 8 | disk->Dr, model->Disks.size()); !added) {
                reader.Fail(at, "the same disk as disks[" + std::to_string(other->second) + "] (hardDisk " +
                                    std::to_string(disk->HardDisk) + ", dr " + std::to_string(disk->Dr) + ")");
            }
            // Added even after a repeat; the fault stops the loop and ReadModel returns no model.
            AddDisk(*model, std::move(disk));
        }
    }
    if (const Json* modules = Reader::Find(root, "modules"); modules && !reader.Failed()) {
        ReadModules(reader, *modules, "modules", model.get());
    }
    if (const Json* files = Reader::Find(root, "files"); files && !reader.Failed()) ReadFiles(reader, *files, "files", model.get());
    if (const Json* registry = Reader::Find(root, "registry"); registry && !reader.Failed()) {
        ReadRegistry(reader, *registry, "registry", model.get());
    }
    if (const Json* firmware = Reader::Find(root, "firmware"); firmware && !reader.Failed()) {
        ReadFirmware(reader, *firmware, "firmware", model.get());
    }
    if (reader.Failed()) return nullptr;
    // Every host file named, each once, in the order first met.
    model->EvidencePaths = reader.NamedFiles();
    return model;
}

// The field at which the JSON library stops reading a text ("disks[0].size"), for the faults it
// finds itself, such as a number it cannot hold (1e400): the text read again, its events followed
// without building anything, members named by key and array elements by index. Empty when the
// library reads the text whole or stops outside any object.
class FieldOfParseFault : public nlohmann::json_sax<Json> {
public:
    static std::string Find(std::string_view json)
    {
        FieldOfParseFault follower;
        // The same comment setting and strict reading as Json::parse in InstallDescription, so the
        // second read stops at the same place.
        Json::sax_parse(json.begin(), json.end(), &follower, nlohmann::detail::input_format_t::json, true, true);
        return follower.field_;
    }

    bool null() override { return Value(); }
    bool boolean(bool) override { return Value(); }
    bool number_integer(number_integer_t) override { return Value(); }
    bool number_unsigned(number_unsigned_t) override { return Value(); }
    bool number_float(number_float_t, const string_t&) override { return Value(); }
    bool string(string_t&) override { return Value(); }
    bool binary(binary_t&) override { return Value(); }
    bool start_object(std::size_t) override { return Open(false); }
    bool key(string_t& name) override
    {
        // Sets the member now being read in the innermost object.
        if (!frames_.empty()) frames_.back().Key = name;
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(true); }
    bool end_array() override { return Close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        // Joins the open frames from the outermost. For {"disks":[{"size":1e400}]} they are an
        // object at key "disks", an array with 0 elements done, and an object at key "size",
        // giving "disks[0].size".
        for (const Frame& frame : frames_) field_ = frame.InArray ? Element(field_, frame.Done) : Member(field_, frame.Key);
        // Returning false ends the read.
        return false;
    }

private:
    struct Frame {
        bool InArray;
        std::size_t Done;  // an array's elements read whole
        std::string Key;   // an object's member being read
    };
    bool Value()
    {
        // A finished value counts as one more element of any array around it.
        if (!frames_.empty() && frames_.back().InArray) ++frames_.back().Done;
        return true;
    }
    bool Open(bool array)
    {
        frames_.push_back({array, 0, {}});
        return true;
    }
    bool Close()
    {
        // Once popped, a closed object or array counts as one value of its parent.
        if (!frames_.empty()) frames_.pop_back();
        return Value();
    }
    std::vector<Frame> frames_;
    std::string field_;
};

// "line 3, column 7: syntax error ..." from the library's message.
std::string ParseErrorText(const std::string& what)
{
    // Keeps the text after "parse error at ", or else after the first "] ", or else the whole
    // message.
    const std::string marker = "parse error at ";
    const std::size_t at = what.find(marker);
    if (at != std::string::npos) return what.substr(at + marker.size());
    const std::size_t bracket = what.find("] ");
    return bracket == std::string::npos ? what : what.substr(bracket + 2);
}

// A message stays one line whatever the description holds: control characters (a field name may
// carry a line break) are written as escapes.
std::string OneLine(const std::string& message)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string line;
    line.reserve(message.size());
    // Bytes from 0x20 up, except 0x7F, are kept, so UTF-8 text stays as it is. Line break, return
    // and tab get their own escapes; any other control byte becomes \x and two digits, such as
    // \x1B.
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            line.push_back(c);
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (c == '\t') {
            line += "\\t";
        } else {
            line += {'\\', 'x', Digits[byte >> 4], Digits[byte & 0x0F]};
        }
    }
    return line;
}

}  // namespace

// Hands out a shared reference, so a caller's model stays alive while another is installed.
std::shared_ptr<const Model> CurrentModel() { return Slot(); }

void InstallModel(std::shared_ptr<const Model> model)
{
    // A null model is ignored, which keeps the slot non-null.
    if (model) Slot() = std::move(model);
}

void AddDisk(Model& model, std::shared_ptr<const Disk> disk)
{
    // Keyed as in ReadModel. emplace keeps the first disk of a number, while Disks takes every
    // disk.
    model.DiskByNumber.emplace(disk->HardDisk << 8 | disk->Dr, disk);
    model.Disks.push_back(std::move(disk));
}

}  // namespace standin::machine

namespace standin {

namespace {

// Puts the machine the description `json` gives in place; `descriptionPath`, when given, is the
// host file it was read from, which joins the files nothing may write.
std::string InstallDescription(std::string_view json, const std::string& baseFolder, const std::string& fileName,
                               const std::string* descriptionPath)
{
    using machine::Json;
    // Any fault returns its one-line message and leaves the installed model as it was. Success
    // installs the new model and returns an empty text.
    try {
        // Comments are allowed in the description (the last true); a syntax fault throws
        // parse_error.
        const Json root = Json::parse(json.begin(), json.end(), nullptr, true, true);
        machine::Reader reader(fileName, baseFolder);
        std::shared_ptr<machine::Model> model = ReadModel(reader, root);
        if (!model) return machine::OneLine(reader.Error());
        // The description file comes first among the evidence paths.
        if (descriptionPath) model->EvidencePaths.insert(model->EvidencePaths.begin(), *descriptionPath);
        machine::Slot() = std::move(model);
        return {};
    } catch (const Json::parse_error& error) {
        return machine::OneLine(fileName + ": " + machine::ParseErrorText(error.what()));
    } catch (const Json::out_of_range& error) {
        // A number the library cannot hold (1e400): the field it was read for, and the library's words.
        const std::string field = machine::FieldOfParseFault::Find(json);
        return machine::OneLine(fileName + ": " + (field.empty() ? "" : field + ": ") +
                                machine::ParseErrorText(error.what()));
    } catch (const std::exception& error) {
        // Any other exception from reading, with its own text.
        return machine::OneLine(fileName + ": " + error.what());
    }
}

}  // namespace

std::string LoadMachineText(std::string_view json, const std::string& baseFolder, const std::string& fileName)
{
    // Relative paths start at baseFolder. fileName only heads messages, and no description file
    // joins the evidence paths.
    return InstallDescription(json, baseFolder, fileName, nullptr);
}

std::string LoadMachine(const std::string& hostPath)
{
    std::string text, problem;
    // The file is read whole, at most MaxDescriptionLength bytes, before parsing. An empty result
    // means the machine is installed.
    if (!machine::ReadHostFile(hostPath, machine::MaxDescriptionLength, &text, &problem)) {
        return machine::OneLine(hostPath + ": cannot read: " + problem);
    }
    // The folder that relative image paths start from.
    return InstallDescription(text, host::FolderOf(hostPath), hostPath, &hostPath);
}

// An empty Model, as at start.
void ResetMachine() { machine::Slot() = std::make_shared<machine::Model>(); }

}  // namespace standin

namespace native {

bool QueryOsVersion(OsVersionInfo* info)
{
    const auto model = standin::machine::CurrentModel();
    const standin::machine::OsFacts& os = model->Os;
    // Returns false with *info untouched. Otherwise every field is filled from OsFacts and copied
    // in at once.
    if (os.VersionQueryFails) return false;
    OsVersionInfo filled;
    filled.MajorVersion = os.Major;
    filled.MinorVersion = os.Minor;
    filled.BuildNumber = os.Build;
    filled.PlatformId = 2;  // VER_PLATFORM_WIN32_NT
    // The service pack text as given, whatever numbers were set apart from it.
    filled.CsdVersion = standin::FromHost(os.ServicePack);
    filled.ServicePackMajor = os.ServicePackMajor;
    filled.ServicePackMinor = os.ServicePackMinor;
    filled.SuiteMask = os.SuiteMask;
    filled.ProductType = os.ProductType;
    *info = std::move(filled);
    return true;
}

std::u16string GetWindowsDirectoryW() { return standin::FromHost(standin::machine::CurrentModel()->Os.WindowsFolder); }

uint16_t GetNativeProcessorArchitecture() { return standin::machine::CurrentModel()->Os.Architecture; }

// Only the clean-boot index has an answer, the description's bootMode; every other index gives 0.
int GetSystemMetrics(int index) { return index == SystemMetricCleanBoot ? standin::machine::CurrentModel()->Os.BootMode : 0; }

std::optional<std::u16string> GetEnvironmentVariableW(std::u16string_view name)
{
    // Names compare without regard to case, as the system's environment does.
    constexpr std::u16string_view Processor = u"PROCESSOR_IDENTIFIER";
    // PROCESSOR_IDENTIFIER is matched with ASCII letters folded to upper case. Its value comes
    // from the description alone: none when the description gives none, whatever the host holds.
    bool isProcessor = name.size() == Processor.size();
    for (std::size_t i = 0; isProcessor && i < name.size(); ++i) {
        const char16_t c = name[i] >= u'a' && name[i] <= u'z' ? static_cast<char16_t>(name[i] - u'a' + u'A') : name[i];
        isProcessor = c == Processor[i];
    }
    if (isProcessor) {
        const auto model = standin::machine::CurrentModel();
        if (!model->Os.ProcessorIdentifier) return std::nullopt;
        return standin::FromHost(*model->Os.ProcessorIdentifier);
    }
    // Other names go to the host's environment. An empty name, or one holding '=' or NUL, is
    // refused before the host is asked.
    if (name.empty() || name.find(u'=') != std::u16string_view::npos || name.find(u'\0') != std::u16string_view::npos) {
        return std::nullopt;
    }
    const char* value = std::getenv(standin::ToHost(name).c_str());
    if (!value) return std::nullopt;
    return standin::FromHost(value);
}

std::optional<OfflineHost> QueryOfflineHost() { return standin::machine::CurrentModel()->Offline; }

std::vector<OfflineHive> QueryOfflineHives()
{
    const auto model = standin::machine::CurrentModel();
    // OfflineHives is called on each query; without it there are no hives.
    return model->OfflineHives ? model->OfflineHives() : std::vector<OfflineHive>{};
}

LocalTime GetLocalTime()
{
    const auto model = standin::machine::CurrentModel();
    // A clock in the description is fixed: every call returns the same time.
    if (model->Clock) return *model->Clock;
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);  // one thread: the shared result is ours
    // A failed conversion gives a zeroed time.
    if (!local) return {};
    // tm counts years from 1900 and months from 0.
    return LocalTime{static_cast<uint32_t>(local->tm_year + 1900), static_cast<uint32_t>(local->tm_mon + 1),
                     static_cast<uint32_t>(local->tm_mday), static_cast<uint32_t>(local->tm_hour),
                     static_cast<uint32_t>(local->tm_min), static_cast<uint32_t>(local->tm_sec)};
}

}  // namespace native

// SBAT (Secure Boot Advanced Targeting): the generations that a boot file's .sbat section claims
// for its components, the revocation levels that shim carries in its .sbatlevel section, and
// which components a level revokes. Pure decoding with bounds: bytes in, records out.
//
// A .sbat section is CSV text, one component a line:
//   component_name,component_generation,vendor_name,vendor_package_name,vendor_version,vendor_url
// the first line usually "sbat,1,SBAT Version,sbat,1,https://github.com/rhboot/shim/blob/main/SBAT.md"
// (the format's own line), then e.g. "grub,5,Free Software Foundation,grub,2.06,https://...". When a
// component's generation is below the one a revocation level names, firmware running that shim
// refuses the file. Levels are texts of the same form with two fields a line after the first,
// "sbat,1,<date>": "shim,4", "grub,5", ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sbat {

// Bounds of what is read. A real .sbat text is a few hundred bytes and a handful of lines.
inline constexpr std::size_t MaxTextBytes = 8192;  // of one text; bytes after them are not read
inline constexpr std::size_t MaxEntries = 64;      // lines read into entries (or requirements)
inline constexpr std::size_t MaxProblems = 16;     // problem lines kept; the last says when more were

// A line of a .sbat section. Texts are the file's bytes as they are (anything but NUL, LF, a
// line's final CR and commas): whoever shows them must escape them.
struct Entry {
    std::string Component;  // "grub"
    uint32_t Generation = 0;
    std::string Vendor;     // "Free Software Foundation"; empty when the line has no such field
    std::string Package;    // "grub"
    std::string Version;    // "2.06"
    std::string Url;
};

struct Metadata {
    std::vector<Entry> Entries;         // in the order of the lines, the "sbat" line too
    std::vector<std::string> Problems;  // one line each ("line 3: generation "x" is not a number")
};

// Reads the text of a .sbat section: up to its first NUL (the section is padded with zeros) or
// its end, at most MaxTextBytes (a line that runs past them is not read). Blank lines are skipped and a CR before LF dropped. A line
// without a component name or a generation that is a decimal number below 2^32 is left out with a
// problem; one with fewer than six fields is kept (the fields missing empty) with a problem, one
// with more has the rest left out with a problem. At most MaxEntries entries.
Metadata ParseSbat(const uint8_t* data, std::size_t size);

// A generation a revocation level requires of a component.
struct Requirement {
    std::string Component;
    uint32_t Generation = 0;
};

// One revocation level: "sbat,1,2025051000\nshim,4\ngrub,5\n..."
struct Policy {
    uint32_t FormatGeneration = 0;          // the "sbat" line's generation; 0 when the text has none
    std::string Date;                       // its third field, "2025051000"
    std::vector<Requirement> Requirements;  // the other lines, in order
    std::vector<std::string> Problems;      // as ParseSbat gives them
};

// Reads the text of a revocation level as ParseSbat reads a .sbat text: the first line
// "sbat,<generation>,<date>" gives the format's generation and the date (a text whose first line
// is another component has neither, and a problem), every other line a requirement; fields past
// the second are ignored there.
Policy ParsePolicy(const uint8_t* data, std::size_t size);

// The .sbatlevel section of shim (seen in Debian's shim 16.1, x64 and ARM64; 93 bytes):
//   bytes 0-3    the layout's version, 0 (little-endian)
//   bytes 4-7    where the previous level's text starts, counted from byte 4
//   bytes 8-11   where the latest level's text starts, counted from byte 4
//   then the two texts, each ended by a NUL:
//     00000000 08000000 29000000 "sbat,1,2025021800\nshim,4\ngrub,5\n\0"
//     "sbat,1,2025051000\nshim,4\ngrub,5\ngrub.proxmox,2\n\0"
// "previous" is the level shim applies by default, "latest" the one it applies when asked to (the
// SbatPolicy variable); shim writes one of them to the firmware's SbatLevel variable when that
// holds an older one.
struct Level {
    uint32_t Version = 0;
    Policy Previous;
    Policy Latest;
};

// Reads a .sbatlevel section of `size` bytes. Empty, with a line in *problem, when it is shorter
// than its 12-byte head, its version is not 0, or a text starts past the section's end or has no
// NUL before it.
std::optional<Level> ParseSbatLevel(const uint8_t* data, std::size_t size, std::string* problem);

// A component of a file whose generation is below the one a level requires.
struct Revocation {
    std::string Component;
    uint32_t Generation = 0;  // the file's
    uint32_t Required = 0;    // the level's
};

// Every entry of `entries` whose component the policy names with a higher generation (compared
// as shim does, the names byte for byte), in the order of the entries; a component named twice
// by the policy is held to the higher generation. Components the file lacks do not matter, nor
// does the "sbat" line, which is the format's.
std::vector<Revocation> SbatRevocations(const std::vector<Entry>& entries, const Policy& policy);

}  // namespace sbat

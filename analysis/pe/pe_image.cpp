// The DOS and PE headers and the Authenticode image hash's ranges.
//
// The hashed ranges are those of the Authenticode PE image hash, as Windows, the UEFI firmware's
// image verification, shim and the signers (signtool, osslsigncode, sbsign, pesign) compute it:
//
//   1. the headers, bytes 0 to SizeOfHeaders, in up to three pieces: without the optional header's
//      CheckSum (4 bytes) and without the certificate-table directory entry (8 bytes; absent when
//      the image has fewer than five directory entries);
//   2. the raw data of each section whose SizeOfRawData is not 0, in the order of
//      PointerToRawData (sections at the same offset in the order of the section table);
//   3. the data that follows: from SizeOfHeaders plus the sum of those SizeOfRawData (the count of
//      bytes hashed so far, which is where the last section ends when the sections lie end to end
//      after the headers, as every linker writes them) up to the certificate table, or to the end
//      of the file when there is none.
//
// The trailing data starts at the count of bytes hashed rather than at the last section's end
// because that is what the firmware and the signers take; the two differ only for an image whose
// sections leave gaps or overlap, which no linker writes. Sections are hashed as the algorithm
// says even when their raw data lies in the headers: the CheckSum is then hashed too, with the
// section (and a signature over such a file cannot have been made before its CheckSum was set).
//
// The certificate table is found by the directory entry at index 4, whose "VirtualAddress" is a
// file offset, and is left out whole, its Size as the entry gives it (the signers pad each
// WIN_CERTIFICATE to 8 bytes inside that Size). The zero bytes that signers put before the table to
// align it on 8 bytes are file data between the sections and the table, and are hashed like any
// other. Nothing is padded that is not in the file: an unsigned image whose length is not a
// multiple of 8 is hashed as it is, as the firmware hashes it to look it up in db and dbx.
//
// A certificate table must lie after the headers and the sections' data, within the file. The
// signers always write it at the end; when bytes follow it anyway, they are hashed too (a fourth
// range), so that data slipped in after a signature changes the digest instead of riding along
// unseen, and CertTableEndsFile says so.
//
// Sections are listed as the table gives them. A name longer than 8 bytes is written by the GNU
// linker, as in object files, as "/" and a decimal offset into the COFF string table, which follows
// the symbol table (PointerToSymbolTable plus 18 bytes a symbol) and starts with its own 4-byte
// size; shim's ".sbatlevel" is "/26". The long name is read when the bytes given hold it up to its
// NUL, within the table and MaxLongSectionName; the 8-byte name is kept either way.
#include "analysis/pe/pe_image.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "base/little_endian.h"

namespace pe {
namespace {

using little_endian::Load16;
using little_endian::Load32;

constexpr uint32_t DosHeaderSize = 64;
constexpr uint32_t LfanewOffset = 0x3C;
constexpr uint32_t FileHeaderSize = 20;      // after the 4-byte signature
constexpr uint32_t SectionHeaderSize = 40;
constexpr uint32_t CheckSumField = 64;       // in the optional header, both forms
constexpr uint32_t SubsystemField = 68;
// The optional header up to its directory entries: PE32 has BaseOfData and 32-bit sizes, PE32+
// neither; NumberOfRvaAndSizes is the last field of both.
constexpr uint32_t Pe32FixedSize = 96;
constexpr uint32_t Pe32PlusFixedSize = 112;
constexpr uint32_t CertDirectoryIndex = 4;
constexpr uint32_t DirectoryEntrySize = 8;

std::optional<ImageFacts> Refuse(std::string* problem, std::string text)
{
    if (problem) *problem = std::move(text);
    return std::nullopt;
}

std::string Format(const char* format, uint64_t a, uint64_t b = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

void AddRange(std::vector<Range>& ranges, uint64_t from, uint64_t to)
{
    if (to > from) ranges.push_back(Range{from, to - from});
}

// The text that a section name "/n" stands for, or "" when the name is not of that form or the
// bytes given do not hold the text (`symbols` and `symbolCount` are the file header's).
std::string LongSectionName(const std::string& name, const uint8_t* data, std::size_t available, uint64_t symbols,
                            uint64_t symbolCount)
{
    if (name.size() < 2 || name.size() > 8 || name[0] != '/' || symbols == 0) return {};
    uint64_t offset = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return {};
        offset = offset * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    const uint64_t table = symbols + symbolCount * 18;
    if (table + 4 > available) return {};
    const uint64_t tableEnd = std::min<uint64_t>(table + Load32(data + table), available);
    if (offset < 4 || table + offset >= tableEnd) return {};
    const uint8_t* text = data + table + offset;
    const uint64_t limit = std::min<uint64_t>(tableEnd - table - offset, MaxLongSectionName + 1);
    for (uint64_t length = 0; length < limit; ++length) {
        if (text[length] == 0) return std::string(reinterpret_cast<const char*>(text), length);
    }
    return {};
}

}  // namespace

std::optional<ImageFacts> ParseImage(const uint8_t* data, std::size_t available, uint64_t size, std::string* problem)
{
    if (problem) problem->clear();
    if (available > size) available = static_cast<std::size_t>(size);
    if (available < 2 || data[0] != 'M' || data[1] != 'Z') return Refuse(problem, "no MZ signature");
    if (available < DosHeaderSize) return Refuse(problem, "the DOS header is cut short");

    // Every offset and end below is computed in 64 bits from 32-bit fields: nothing wraps.
    const uint64_t peOffset = Load32(data + LfanewOffset);
    const uint64_t optionalOffset = peOffset + 4 + FileHeaderSize;
    if (optionalOffset > size) return Refuse(problem, Format("the PE header (at 0x%" PRIX64 ") lies past the end of the file", peOffset));
    if (optionalOffset > available) return Refuse(problem, Format("the PE header (at 0x%" PRIX64 ") lies past the bytes read", peOffset));
    const uint8_t* pe = data + peOffset;
    if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return Refuse(problem, "no PE signature");

    ImageFacts facts;
    facts.Machine = Load16(pe + 4);
    const uint16_t sectionCount = Load16(pe + 6);
    const uint32_t symbols = Load32(pe + 12);
    const uint32_t symbolCount = Load32(pe + 16);
    const uint16_t optionalSize = Load16(pe + 20);

    // The optional header: its magic, then the fields of its fixed part, which must all lie within
    // the SizeOfOptionalHeader that the file header gives.
    if (optionalSize < 2 || optionalOffset + 2 > available) return Refuse(problem, "no optional header");
    const uint8_t* optional = data + optionalOffset;
    const uint16_t magic = Load16(optional);
    if (magic != 0x10B && magic != 0x20B) return Refuse(problem, Format("unknown optional header magic 0x%" PRIX64, magic));
    facts.Pe32Plus = magic == 0x20B;
    const uint32_t fixedSize = facts.Pe32Plus ? Pe32PlusFixedSize : Pe32FixedSize;
    if (optionalSize < fixedSize) {
        return Refuse(problem, Format("the optional header is %" PRIu64 " bytes, less than the %" PRIu64 " of its fields", optionalSize, fixedSize));
    }
    const uint64_t sectionTableOffset = optionalOffset + optionalSize;
    const uint64_t sectionTableEnd = sectionTableOffset + uint64_t{sectionCount} * SectionHeaderSize;
    if (sectionTableEnd > size) return Refuse(problem, "the section table runs past the end of the file");
    if (sectionTableEnd > available) return Refuse(problem, "the section table runs past the bytes read");

    const uint32_t sizeOfHeaders = Load32(optional + 60);
    facts.SizeOfHeaders = sizeOfHeaders;
    facts.Subsystem = Load16(optional + SubsystemField);
    facts.CheckSumOffset = static_cast<uint32_t>(optionalOffset + CheckSumField);
    const uint32_t directoryCount = Load32(optional + fixedSize - 4);
    // Only as many directory entries as the optional header holds; past the sixteen that the
    // format defines they mean nothing, but they are header bytes like any other.
    if (uint64_t{directoryCount} * DirectoryEntrySize > optionalSize - fixedSize) {
        return Refuse(problem, Format("%" PRIu64 " directory entries do not fit in an optional header of %" PRIu64 " bytes", directoryCount, optionalSize));
    }
    if (sizeOfHeaders < sectionTableEnd) {
        return Refuse(problem, Format("SizeOfHeaders (0x%" PRIX64 ") ends before the section table (0x%" PRIX64 ")", sizeOfHeaders, sectionTableEnd));
    }
    if (sizeOfHeaders > size) return Refuse(problem, Format("SizeOfHeaders (0x%" PRIX64 ") runs past the end of the file", sizeOfHeaders));

    if (directoryCount > CertDirectoryIndex) {
        const uint64_t entry = optionalOffset + fixedSize + CertDirectoryIndex * DirectoryEntrySize;
        facts.CertDirectoryOffset = static_cast<uint32_t>(entry);
        const uint32_t certOffset = Load32(data + entry);
        const uint32_t certSize = Load32(data + entry + 4);
        if (certSize != 0) facts.CertTable = Range{certOffset, certSize};
    }

    // The sections with raw data, in the order of their file offsets.
    struct Raw {
        uint64_t Offset;
        uint64_t Length;
    };
    std::vector<Raw> sections;
    uint64_t sectionsEnd = sizeOfHeaders;
    uint64_t hashedCount = sizeOfHeaders;
    facts.Sections.reserve(sectionCount);
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const uint8_t* header = data + sectionTableOffset + uint64_t{i} * SectionHeaderSize;
        const uint64_t length = Load32(header + 16);
        const uint64_t offset = Load32(header + 20);
        Section section;
        std::size_t nameLength = 0;
        while (nameLength < 8 && header[nameLength] != 0) ++nameLength;
        section.Name.assign(reinterpret_cast<const char*>(header), nameLength);
        section.LongName = LongSectionName(section.Name, data, available, symbols, symbolCount);
        section.VirtualSize = Load32(header + 8);
        section.VirtualAddress = Load32(header + 12);
        section.RawData = Range{offset, length};
        facts.Sections.push_back(std::move(section));
        if (length == 0) continue;
        if (offset + length > size) {
            char name[9] = {};
            for (int c = 0; c < 8; ++c) name[c] = header[c] >= 0x20 && header[c] < 0x7F ? static_cast<char>(header[c]) : (header[c] ? '?' : 0);
            return Refuse(problem, "section " + std::to_string(i + 1) + " (\"" + name + "\") runs past the end of the file" +
                                       Format(" (0x%" PRIX64 " bytes at 0x%" PRIX64 ")", length, offset));
        }
        sections.push_back(Raw{offset, length});
        sectionsEnd = std::max(sectionsEnd, offset + length);
        hashedCount += length;
    }
    std::stable_sort(sections.begin(), sections.end(), [](const Raw& a, const Raw& b) { return a.Offset < b.Offset; });

    uint64_t trailingEnd = size;
    if (facts.CertTable.Length != 0) {
        const uint64_t certEnd = facts.CertTable.Offset + facts.CertTable.Length;
        if (certEnd > size) return Refuse(problem, Format("the certificate table (0x%" PRIX64 " bytes at 0x%" PRIX64 ") runs past the end of the file", facts.CertTable.Length, facts.CertTable.Offset));
        if (facts.CertTable.Offset < sectionsEnd) {
            return Refuse(problem, Format("the certificate table (at 0x%" PRIX64 ") overlaps the headers or the sections, which end at 0x%" PRIX64, facts.CertTable.Offset, sectionsEnd));
        }
        trailingEnd = facts.CertTable.Offset;
        facts.CertTableEndsFile = certEnd == size;
    }

    std::vector<Range>& ranges = facts.HashedRanges;
    const uint64_t checkSum = facts.CheckSumOffset;
    if (facts.CertDirectoryOffset != 0) {
        AddRange(ranges, 0, checkSum);
        AddRange(ranges, checkSum + 4, facts.CertDirectoryOffset);
        AddRange(ranges, facts.CertDirectoryOffset + uint64_t{DirectoryEntrySize}, sizeOfHeaders);
    } else {
        AddRange(ranges, 0, checkSum);
        AddRange(ranges, checkSum + 4, sizeOfHeaders);
    }
    for (const Raw& section : sections) ranges.push_back(Range{section.Offset, section.Length});
    AddRange(ranges, hashedCount, trailingEnd);
    if (facts.CertTable.Length != 0) AddRange(ranges, facts.CertTable.Offset + facts.CertTable.Length, size);
    return facts;
}

const Section* FindSection(const ImageFacts& facts, std::string_view name)
{
    for (const Section& section : facts.Sections) {
        if ((section.LongName.empty() ? section.Name : section.LongName) == name) return &section;
    }
    return nullptr;
}

Range LoadedData(const Section& section)
{
    Range range = section.RawData;
    if (section.VirtualSize != 0 && section.VirtualSize < range.Length) range.Length = section.VirtualSize;
    return range;
}

std::string MachineText(uint16_t machine)
{
    switch (machine) {
    case MachineAmd64: return "x64";
    case MachineI386: return "x86";
    case MachineArm64: return "ARM64";
    case MachineArm: return "ARM";
    default: return Format("machine 0x%04" PRIX64, machine);
    }
}

std::string SubsystemText(uint16_t subsystem)
{
    switch (subsystem) {
    case SubsystemEfiApplication: return "EFI application";
    case SubsystemEfiBootServiceDriver: return "EFI boot service driver";
    case SubsystemEfiRuntimeDriver: return "EFI runtime driver";
    case 13: return "EFI ROM";
    case 2: return "Windows GUI";
    case 3: return "Windows console";
    case 1: return "native";
    default: return Format("subsystem %" PRIu64, subsystem);
    }
}

}  // namespace pe

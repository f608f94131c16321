// The PE headers and the Authenticode image hash's ranges: any file decodes or is refused with a
// line, and what decodes holds together. The input is the whole file; it is decoded once whole and
// once from its first bytes only (as the scan will read the headers before the sections), and the
// ranges are hashed; the sections are found by their names.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/pe/pe_image.h"
#include "analysis/sha256.h"

namespace {

bool Overlaps(const pe::Range& range, uint64_t offset, uint64_t length)
{
    return range.Offset < offset + length && offset < range.Offset + range.Length;
}

bool SameFacts(const pe::ImageFacts& a, const pe::ImageFacts& b)
{
    if (a.Machine != b.Machine || a.Subsystem != b.Subsystem || a.Pe32Plus != b.Pe32Plus || a.SizeOfHeaders != b.SizeOfHeaders ||
        a.CheckSumOffset != b.CheckSumOffset ||
        a.CertDirectoryOffset != b.CertDirectoryOffset || a.CertTable.Offset != b.CertTable.Offset ||
        a.CertTable.Length != b.CertTable.Length || a.CertTableEndsFile != b.CertTableEndsFile ||
        a.HashedRanges.size() != b.HashedRanges.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.HashedRanges.size(); ++i) {
        if (a.HashedRanges[i].Offset != b.HashedRanges[i].Offset || a.HashedRanges[i].Length != b.HashedRanges[i].Length) return false;
    }
    // The sections the same, but for long names, which `a` (from the first bytes) may lack.
    if (a.Sections.size() != b.Sections.size()) return false;
    for (std::size_t i = 0; i < a.Sections.size(); ++i) {
        const pe::Section& x = a.Sections[i];
        const pe::Section& y = b.Sections[i];
        if (x.Name != y.Name || (!x.LongName.empty() && x.LongName != y.LongName) || x.VirtualSize != y.VirtualSize ||
            x.VirtualAddress != y.VirtualAddress || x.RawData.Offset != y.RawData.Offset || x.RawData.Length != y.RawData.Length) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // The file on the heap at its exact length, so that a read past it is caught.
    auto* file = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(file, data, size);

    std::string problem = "stale";
    const std::optional<pe::ImageFacts> facts = pe::ParseImage(file, size, size, &problem);
    if (!facts) {
        // One line that says why.
        if (problem.empty() || problem.find('\n') != std::string::npos) std::abort();
    } else {
        if (!problem.empty()) std::abort();
        // The CheckSum and the certificate-table entry lie in the headers, which the first ranges
        // cover from byte 0 on.
        if (facts->HashedRanges.empty() || facts->HashedRanges[0].Offset != 0) std::abort();
        if (uint64_t{facts->CheckSumOffset} + 4 > size) std::abort();
        if (facts->CertDirectoryOffset != 0 && uint64_t{facts->CertDirectoryOffset} + 8 > size) std::abort();
        const uint64_t certEnd = facts->CertTable.Offset + facts->CertTable.Length;
        if (certEnd > size || facts->CertTableEndsFile != (facts->CertTable.Length == 0 || certEnd == size)) std::abort();
        // The first ranges are the headers, in order, up to SizeOfHeaders, less the CheckSum and
        // the certificate-table entry. (A section may lie in the headers and cover those too.)
        const uint64_t headerBytes = uint64_t{facts->SizeOfHeaders} - 4 - (facts->CertDirectoryOffset ? 8 : 0);
        uint64_t headerHashed = 0;
        uint64_t headerEnd = 0;
        Sha256 hash;
        for (const pe::Range& range : facts->HashedRanges) {
            // Every range is in the file and not empty, and none covers the certificate table.
            if (range.Length == 0 || range.Offset + range.Length > size) std::abort();
            if (facts->CertTable.Length != 0 && Overlaps(range, facts->CertTable.Offset, facts->CertTable.Length)) std::abort();
            if (headerHashed < headerBytes) {
                if (range.Offset < headerEnd || range.Offset + range.Length > facts->SizeOfHeaders) std::abort();
                if (Overlaps(range, facts->CheckSumOffset, 4)) std::abort();
                if (facts->CertDirectoryOffset != 0 && Overlaps(range, facts->CertDirectoryOffset, 8)) std::abort();
                headerHashed += range.Length;
                headerEnd = range.Offset + range.Length;
            }
            hash.Update(file + range.Offset, static_cast<std::size_t>(range.Length));
        }
        if (headerHashed != headerBytes || headerEnd != facts->SizeOfHeaders) std::abort();
        const Sha256Value digest = hash.Final();
        if (Sha256Hex(digest).size() != 64) std::abort();
        pe::MachineText(facts->Machine);
        pe::SubsystemText(facts->Subsystem);
        // Sections: names within their bounds, raw data in the file, each found by its name.
        for (const pe::Section& section : facts->Sections) {
            if (section.Name.size() > 8 || section.Name.find('\0') != std::string::npos) std::abort();
            if (section.LongName.size() > pe::MaxLongSectionName || section.LongName.find('\0') != std::string::npos) std::abort();
            if (!section.LongName.empty() && section.Name[0] != '/') std::abort();
            if (section.RawData.Length != 0 && section.RawData.Offset + section.RawData.Length > size) std::abort();
            const pe::Range loaded = pe::LoadedData(section);
            if (loaded.Offset != section.RawData.Offset || loaded.Length > section.RawData.Length) std::abort();
            const pe::Section* found = pe::FindSection(*facts, section.LongName.empty() ? section.Name : section.LongName);
            if (!found || found > &section) std::abort();
        }
    }

    // The headers alone: from the first bytes of the file, as many 64-byte blocks as its last byte
    // says (1 KiB when it is 0), the decoder either refuses or gives what the whole file gives.
    const std::size_t available = size ? std::min<std::size_t>(size, data[size - 1] ? data[size - 1] * 64u : 1024u) : 0;
    auto* head = static_cast<uint8_t*>(std::malloc(available ? available : 1));
    if (available) std::memcpy(head, data, available);
    const std::optional<pe::ImageFacts> fromHead = pe::ParseImage(head, available, size, nullptr);
    if (fromHead && (!facts || !SameFacts(*fromHead, *facts))) std::abort();
    std::free(head);
    std::free(file);
    return 0;
}

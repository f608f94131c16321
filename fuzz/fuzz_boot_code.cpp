// Boot code identification: the digest rows, the pattern search and the copy without 0x90 bytes.
// The input is a sector (the first 512 bytes, padded with zeros) and a pattern (the rest).
//
// Besides looking for crashes, two results are compared with their plain forms: the pattern search
// with the search that steps one start at a time, and the shared-pass digests with one digest per
// row.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "analysis/boot_code.h"
#include "analysis/boot_sector.h"
#include "analysis/digests.h"

namespace {

constexpr std::size_t SectorLength = 512;

// The search as written out step by step: a 0x90 met while comparing moves the start for good.
bool SteppingSearch(const uint8_t* buffer, const uint8_t* pattern, std::size_t length)
{
    std::size_t start = 0;
    while (start < SectorLength) {
        bool matched = true;
        for (std::size_t j = 0; j < length; ++j) {
            if (start + j >= SectorLength) {
                matched = false;
                break;
            }
            if (buffer[start + j] == 0x90) {
                ++start;
                if (start + j >= SectorLength) {
                    matched = false;
                    break;
                }
            }
            if (buffer[start + j] != pattern[j]) {
                matched = false;
                break;
            }
        }
        if (matched) return true;
        ++start;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // Heap blocks of exactly the sizes the functions are given, so that any read past them is caught.
    auto* sector = static_cast<uint8_t*>(std::calloc(SectorLength, 1));
    std::memcpy(sector, data, size < SectorLength ? size : SectorLength);
    const std::size_t patternLength = size > SectorLength ? size - SectorLength : 0;
    std::vector<uint8_t> pattern(data + (size > SectorLength ? SectorLength : size), data + size);

    if (FindPattern(sector, pattern.data(), patternLength) != SteppingSearch(sector, pattern.data(), patternLength)) {
        std::abort();
    }

    auto* stripped = static_cast<uint8_t*>(std::calloc(SectorLength, 1));
    if (StripNops(stripped, sector) != stripped) std::abort();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < SectorLength; ++i) {
        if (sector[i] != 0x90 && stripped[kept++] != sector[i]) std::abort();
    }
    for (std::size_t i = kept; i < SectorLength; ++i) {
        if (stripped[i] != 0) std::abort();
    }

    for (const uint8_t* buffer : {static_cast<const uint8_t*>(sector), static_cast<const uint8_t*>(stripped)}) {
        BootCodeResult result;
        const uint32_t found = IdentifyBootCode(buffer, result);
        if (found < BootCodeUnknown || found > BootCodeSuspected || result.Name == nullptr) std::abort();
        // A digest row or a row of the standard code table names every known, bootkit or hidden
        // sector, and never both.
        if ((result.MatchIndex != 0 || result.StandardRow != 0) !=
            (found == BootCodeKnown || found == BootCodeBootkit || found == BootCodeHidden)) {
            std::abort();
        }
        if (result.MatchIndex != 0 && result.StandardRow != 0) std::abort();
    }
    // Naming the sector as read gives the stripped copy's digest verdicts: only the standard table
    // reads the sector itself.
    BootCodeResult ofCopy;
    BootCodeResult ofSector;
    IdentifyBootCode(stripped, ofCopy);
    IdentifySector(sector, ofSector);
    if (ofCopy.MatchIndex != ofSector.MatchIndex) std::abort();
    // What the sector is, as the VBR scan and the single-file analysis say it: one line of text.
    if (const std::optional<std::string> kind = DescribeBootSector(sector, ofSector)) {
        if (kind->empty() || kind->find_first_of("\r\n") != std::string::npos) std::abort();
    }

    // The canonical form keeps every byte outside the masks that is no 0x90, in order.
    const MaskedRange masks[] = {{2, 9}, {20, 20}};
    auto* form = static_cast<uint8_t*>(std::calloc(SectorLength, 1));
    StandardCodeForm(sector, masks, std::size(masks), form);
    for (const MaskedRange& mask : masks) {
        for (std::size_t i = mask.First; i <= mask.Last; ++i) {
            if (form[i] != 0) std::abort();
        }
    }
    std::free(form);

    std::array<std::array<uint8_t, 16>, DigestRowCount> digests;
    if (!DigestRowRanges(sector, digests)) std::abort();
    for (std::size_t position = 0; position < DigestRowCount; ++position) {
        const DigestRowShape row = DigestRowShapeAt(position);
        const auto plain = Md5Digest(sector + row.First, std::size_t{row.Last} - row.First + 1);
        if (!plain || *plain != digests[position]) std::abort();
    }

    std::free(stripped);
    std::free(sector);
    return 0;
}

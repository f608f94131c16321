// The sector decode and the verdicts drawn from it: any 512 bytes decode, and the decoded table
// holds together.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "analysis/mbr.h"
#include "analysis/partition_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // Exactly 512 bytes on the heap, so that a read past the sector is caught.
    auto* sector = static_cast<uint8_t*>(std::malloc(SectorSize));
    std::memset(sector, 0, SectorSize);
    std::memcpy(sector, data, size < SectorSize ? size : SectorSize);

    PartitionTable table{};
    const uint32_t count = ParsePartitionTable(table, sector);
    uint32_t valid = 0;
    bool bootable = false;
    for (const PartitionEntry& entry : table.Entries) {
        if (entry.Valid) ++valid;
        if (entry.Valid != (entry.Type != 0 && entry.StartSector != 0)) std::abort();
        if (entry.Type > 0xFF || entry.StartSector > UINT32_MAX || entry.SectorCount > UINT32_MAX) std::abort();
        if (entry.EndSector != entry.StartSector + entry.SectorCount) std::abort();
        if (entry.TotalSectors != entry.SectorCount) std::abort();
        bootable = bootable || entry.Bootable;
        // The texts of the partition blocks.
        if (PartitionTypeName(entry.Type).empty()) std::abort();
        FormatSize(entry.SectorCount / 1024 * 512);
        FormatByteSize(static_cast<int64_t>(entry.TotalSectors * 512));
    }
    if (count != valid || table.ValidCount != valid || count > 4) std::abort();
    if (AnyBootable(table) != bootable) std::abort();
    if (table.HasBootSignature != (table.SignatureId == 0xAA55)) std::abort();

    // Size texts over the whole range, from the input's own bytes.
    if (size >= 16) {
        uint64_t kilobytes = 0;
        int64_t bytes = 0;
        std::memcpy(&kilobytes, data, 8);
        std::memcpy(&bytes, data + 8, 8);
        if (FormatSize(kilobytes).empty() || FormatByteSize(bytes).empty()) std::abort();
    }
    std::free(sector);
    return 0;
}

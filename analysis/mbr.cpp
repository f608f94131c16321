/*
 * Decodes the four 16-byte partition slots of a master boot record sector, plus its boot signature
 * and disk signature, into a PartitionTable. It also answers whether any slot carries the boot
 * flag.
 */
#include "analysis/mbr.h"

#include "base/little_endian.h"

namespace {

constexpr std::size_t DiskSignatureOffset = 440;
constexpr std::size_t FirstEntryOffset = 446;
constexpr std::size_t EntryLength = 16;

}  // namespace

uint32_t ParsePartitionTable(PartitionTable& table, const uint8_t* sector)
{
    table.ValidCount = 0;
    for (std::size_t slot = 0; slot < 4; ++slot) {
        const uint8_t* raw = sector + FirstEntryOffset + slot * EntryLength;
        PartitionEntry& entry = table.Entries[slot];
        entry.Bootable = raw[0] == 0x80;
        entry.Type = raw[4];
        entry.StartSector = little_endian::Load32(raw + 8);
        entry.SectorCount = little_endian::Load32(raw + 12);
        // The sum is taken in 64 bits, so a start and count near the 32-bit limit do not wrap;
        // TotalSectors then comes back equal to SectorCount.
        entry.EndSector = entry.StartSector + entry.SectorCount;
        entry.TotalSectors = entry.EndSector - entry.StartSector;
        entry.Valid = entry.Type != 0 && entry.StartSector != 0;
        if (entry.Valid) ++table.ValidCount;
    }
    table.HasBootSignature = sector[510] == 0x55 && sector[511] == 0xAA;
    // With the signature present, this is 0x55 + 256 * 0xAA = 0xAA55.
    table.SignatureId = sector[510] + 256u * sector[511];
    const uint8_t* signature = sector + DiskSignatureOffset;
    table.DiskSignature = uint32_t{signature[0]} << 24 | uint32_t{signature[1]} << 16 |
                          uint32_t{signature[2]} << 8 | uint32_t{signature[3]};
    return table.ValidCount;
}

bool AnyBootable(const PartitionTable& table)
{
    for (const PartitionEntry& entry : table.Entries) {
        if (entry.Bootable) return true;
    }
    return false;
}

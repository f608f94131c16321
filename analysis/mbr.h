// The layout of a master boot record sector and its decoded partition table.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t SectorSize = 512;

struct PartitionEntry {
    bool Valid = false;        // type byte not 0 and starting sector not 0
    bool Bootable = false;     // boot indicator exactly 0x80; decoded for every entry
    uint32_t Type = 0;         // the type byte
    uint64_t SectorCount = 0;
    uint64_t StartSector = 0;
    uint64_t EndSector = 0;    // first sector after the partition: StartSector + SectorCount
    uint64_t TotalSectors = 0; // EndSector - StartSector
};

struct PartitionTable {
    bool HasBootSignature = false;  // bytes 510 and 511 are 0x55 0xAA
    uint32_t SignatureId = 0;       // byte 510 + 256 * byte 511
    uint32_t DiskSignature = 0;     // bytes 440 to 443, most significant first
    uint32_t ValidCount = 0;
    PartitionEntry Entries[4];
};

// Decodes a 512-byte sector. Any bytes decode; entries are decoded whether or not the boot
// signature is there. Returns ValidCount.
uint32_t ParsePartitionTable(PartitionTable& table, const uint8_t* sector);

// The verdicts the reports draw from a decoded table.
bool AnyBootable(const PartitionTable& table);

// The partitions of a whole disk as the system would list them: the primary slots and the logical
// partitions of an MBR's extended chain, or the entries of a GUID partition table (GPT) behind a
// protective or hybrid MBR. Pure decoding: the sectors come from a reader that the caller gives.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using Guid = std::array<uint8_t, 16>;  // as stored on disk (the first three fields little-endian)

// "C12A7328-F81F-11D2-BA4B-00A0C93EC93B" from its stored bytes.
std::string GuidText(const Guid& guid);

// The name of a GPT partition type ("EFI system", "Microsoft basic data", "Linux filesystem", ...);
// empty for a type this table does not know.
std::u16string GptTypeName(const Guid& type);

// CRC-32 (the IEEE polynomial, reflected, as the GPT headers and entry arrays carry it).
uint32_t Crc32(const uint8_t* data, std::size_t length);

enum class LayoutStyle { None, Mbr, Gpt };

struct LaidOutPartition {
    uint32_t Number = 0;        // as the system numbers it: Partition1, Partition2, ...
    uint64_t StartSector = 0;   // in the disk's own sectors
    uint64_t SectorCount = 0;
    bool Gpt = false;
    // MBR partitions: the slot's type byte and boot flag; Logical for a partition of the extended
    // chain.
    uint8_t MbrType = 0;
    bool Bootable = false;
    bool Logical = false;
    // GPT partitions: the entry's type, its own identifier, its attribute bits and its name.
    Guid TypeGuid{};
    Guid PartitionGuid{};
    uint64_t Attributes = 0;
    std::u16string Name;
    uint32_t EntryIndex = 0;    // GPT: the entry's index in the array, from 0
};

struct DiskLayout {
    LayoutStyle Style = LayoutStyle::None;
    std::vector<LaidOutPartition> Partitions;  // in the system's order
    bool GptBackupUsed = false;   // the primary GPT header or its entries were damaged
    bool HybridMbr = false;       // the MBR holds other entries beside its 0xEE slot
    std::vector<std::string> Notes;  // what was found damaged or left out, one line each
    // MBR: where the MBR's container slots (extended partitions, 0x05 and 0x0F) start, in the disk's
    // own sectors. Windows gives a container no partition device.
    std::vector<uint64_t> ContainerStarts;
};

// Reads `count` sectors from sector `first` into `out` (count * sectorSize bytes); false when they
// cannot be read.
using LayoutSectorReader = std::function<bool(uint64_t first, uint32_t count, uint8_t* out)>;

// The extended chain is followed through at most this many boot records.
inline constexpr uint32_t MaxLogicalPartitions = 128;
// A GPT entry array is read only when it is at most this long (the usual array is 16 KiB).
inline constexpr uint32_t MaxGptEntryArrayBytes = 1u << 20;

// Decodes the layout of a disk of `sectorCount` sectors of `sectorSize` bytes (512 or 4096).
// A disk with a 0xEE slot whose GPT (primary, else backup) checks out is laid out from the GPT;
// otherwise from its MBR: the non-empty primary slots other than containers (0x05, 0x0F) in slot
// order, then the logical partitions in chain order. An extended boot record's logical partition is
// its non-container entry and its link its container entry, in any slot. Type 0x85 (Linux
// extended) is a partition like any other, as Windows has it. Sector 0 without the boot signature, or holding a volume's
// boot sector (FAT, NTFS or exFAT on the whole disk), gives no partition.
DiskLayout DecodeDiskLayout(const LayoutSectorReader& read, uint64_t sectorCount, uint32_t sectorSize);

/*
 * Builds a disk's partition rows from two sources. First come the partition devices the system
 * answers for, queried by number until the first query that fails. Then come the MBR's table
 * entries whose slot numbers lie beyond that count. Listed rows take their size and type texts
 * from the device query. Table rows derive both from the entry itself.
 */
#include "scan/partition_rows.h"

#include "analysis/mbr.h"
#include "analysis/partition_types.h"
#include "base/text.h"
#include "disk/disk_id.h"
#include "disk/disk_identity.h"

namespace {
constexpr uint32_t MaxListedPartitions = 1024;
}

std::vector<PartitionRecord> ListPartitions(uint32_t hardDisk, const uint8_t* mbrSector, uint32_t bytesPerSector)
{
    std::vector<PartitionRecord> partitions;
    // A partition's path names its hard disk only.
    const DiskId disk{hardDisk, 0};
    uint32_t listed = 0;
    // Partition numbers run from 1 without gaps; the cap only guards against a device that never
    // stops answering.
    for (uint32_t number = 1; number <= MaxListedPartitions; ++number) {
        DiskInfo info;
        // The first failing query ends the listing, so any partition numbered after a gap is never
        // listed.
        if (QueryDiskInfo(disk.PartitionPath(number), info) != 0) break;
        PartitionRecord partition;
        partition.DevicePath = info.DevicePath;
        partition.Source = PartitionSource::Listed;
        partition.Number = number;
        // A length of zero or below is recorded as size 0.
        partition.SizeBytes = info.Length > 0 ? static_cast<uint64_t>(info.Length) : 0;
        partition.SizeText = info.SizeText;
        partition.TypeByte = info.TypeByte;
        partition.TypeText = info.TypeText;
        partition.Bootable = info.BootIndicator != 0;
        partitions.push_back(std::move(partition));
        listed = number;
    }

    PartitionTable table{};
    ParsePartitionTable(table, mbrSector);
    for (uint32_t slot = 1; slot <= 4; ++slot) {
        const PartitionEntry& entry = table.Entries[slot - 1];
        // A slot is added only when the system listed fewer partitions than its number. With two
        // listed, slots 3 and 4 may follow, but slots 1 and 2 never do.
        if (!entry.Valid || listed >= slot) continue;
        PartitionRecord partition;
        partition.DevicePath = disk.PartitionPath(slot);
        partition.Source = PartitionSource::TableSlot;
        partition.Number = slot;
        partition.SizeBytes = entry.SectorCount * bytesPerSector;
        // The text counts whole kilobytes of whole blocks of 1024 sectors of 512 bytes.
        const uint64_t units = entry.SectorCount * (bytesPerSector / 512);
        // With 512-byte sectors and 3000 sectors, units is 3000, and 3000 / 1024 is 2, so 1024 is
        // formatted. The 952 sectors beyond whole blocks are not counted.
        partition.SizeText = FormatSize(units / 1024 * 512);
        partition.TypeByte = static_cast<uint8_t>(entry.Type);
        // The type text always starts with the hexadecimal byte, followed by the type's name.
        partition.TypeText = text::Format("0x%.2X ", entry.Type) + PartitionTypeName(entry.Type);
        partition.Bootable = entry.Bootable;
        partition.StartSector = entry.StartSector;
        partition.SectorCount = entry.SectorCount;
        partitions.push_back(std::move(partition));
    }
    return partitions;
}

#include "scan/partition_rows.h"

#include "analysis/mbr.h"
#include "analysis/partition_types.h"
#include "app/result_lists.h"
#include "base/text.h"
#include "disk/disk_identity.h"

namespace {
constexpr uint32_t MaxListedPartitions = 1024;
}

int AddPartitionRows(uint32_t hardDisk, const uint8_t* mbrSector)
{
    uint32_t listed = 0;
    // Partition numbers run from 1 without gaps; the cap only guards against a device that never
    // stops answering.
    for (uint32_t number = 1; number <= MaxListedPartitions; ++number) {
        DiskInfo info;
        if (QueryDiskInfo(text::Format("\\Device\\Harddisk%u\\Partition%u", hardDisk, number), info) != 0) break;
        RowTexts row;
        row[0] = info.DevicePath;
        row[1] = info.SizeText;
        row[2] = info.MediaText;
        row[3] = info.TypeText;
        row[4] = info.BootIndicator != 0 ? u"YES" : u"";
        AddListRow(ResultList::DiskList, row);
        listed = number;
    }

    PartitionTable table{};
    ParsePartitionTable(table, mbrSector);
    for (uint32_t slot = 1; slot <= 4; ++slot) {
        const PartitionEntry& entry = table.Entries[slot - 1];
        if (!entry.Valid || listed >= slot) continue;
        RowTexts row;
        row[0] = text::Format("\\Device\\Harddisk%u\\Partition%u", hardDisk, slot);
        row[1] = FormatSize(entry.SectorCount / 1024 * 512);
        row[2] = u"";
        row[3] = text::Format("0x%.2X ", entry.Type) + PartitionTypeName(entry.Type);
        row[4] = entry.Bootable ? u"YES" : u"";
        AddListRow(ResultList::DiskList, row);
    }
    return 0;
}

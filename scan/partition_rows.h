// The partition rows under a disk's row in DiskList.
#pragma once

#include <cstdint>
#include <vector>

#include "scan/scan_records.h"

// First the partitions the system lists ("\Device\Harddisk%u\Partition1", 2, ... up to the first
// that does not answer), then the valid entries of the MBR's own table whose slot number is above
// the count the system listed.
// The table's sector counts are in the disk's logical sectors of `bytesPerSector` bytes.
std::vector<PartitionRecord> ListPartitions(uint32_t hardDisk, const uint8_t* mbrSector, uint32_t bytesPerSector = 512);

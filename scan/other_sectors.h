// Searches for boot code and executables outside sector 0: in the sectors between the MBR and the
// first partition, and in the first 16 sectors of every partition, where its boot sector lies.
// Every find is appended to `findings`, as one line of AdditionalScanList. Sectors are read through
// `reader`, which the scan keeps for all its disks so that each is probed once.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/boot_code.h"
#include "disk/sector_paths.h"
#include "scan/scan_records.h"

// Sectors 1 up to the first partition: to sector 62 for a partition at 63, to sector 68 for one
// further out; none when the first entry of the table is not valid.
void ScanOtherSectors(SectorReader& reader, uint32_t hardDisk, uint32_t dr, const uint8_t* mbrSector, std::vector<Finding>& findings);

// The first 16 sectors of every valid entry of the table.
void ScanPartitionBootSectors(SectorReader& reader, uint32_t hardDisk, uint32_t dr, const uint8_t* mbrSector,
                              std::vector<Finding>& findings);

// Sectors first to end - 1; the find lines name the partition slot. The first sector, the
// partition's boot sector, also gets a line that says what it is (DescribeBootSector) when it is a
// kind that is known, after its finds.
void ScanSectorRange(SectorReader& reader, uint32_t hardDisk, uint32_t dr, uint64_t first, uint64_t end, uint32_t slot,
                     std::vector<Finding>& findings);

// The finds of one sector: the boot code's name when the sector ends in 0x55 0xAA and its code is
// known or suspected; otherwise whether it starts with "MZ" and carries "PE\0\0" at the offset
// given by its byte 60. `code`, when given, receives what the boot code is for a sector that ends
// in 0x55 0xAA.
enum class SectorFind { None, BootCode, PeFile };
SectorFind TestSector(const uint8_t* sector, const char** bootCodeName, BootCodeResult* code = nullptr);

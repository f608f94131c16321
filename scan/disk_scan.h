// The disk scan: every physical disk's sector 0 read through the standard path and, on fixed
// disks, through ATA and SCSI pass-through; the readings compared to catch a disk that shows
// ordinary readers another MBR than the one it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/native.h"
#include "scan/scan_records.h"

enum class ScanMode : uint32_t {
    Report = 1,        // disk records with their partitions, hex rows and the asked-for extra scans
    ListDisks = 2,     // the disks, for the dump entries and the sector viewer's devices
    DumpSelected = 3,  // the one given dump entry to a file
    DumpAll = 7,       // every given dump entry to a file
};

// The dump entry that names the sector a disk shows ordinary readers: this prefix and the disk's path.
inline constexpr char16_t OldEntryPrefix[] = u"--Old-- ";

// Scans hard disks 0 to 15, DR numbers 0 to 255, and does the mode's work for every disk found.
// Every disk's MBR is written to "Dump_Hdd%u_DR%u.mbr" (and the sector shown to ordinary readers,
// when it differs, to ".old"), whatever the mode.
//
// `dumpEntries` are the dump entries (device paths, or OldEntryPrefix and a device path) of the two
// dump modes: the selected one for DumpSelected, every one for DumpAll; each is written to
// "Dump_<last path part>.mbr" or ".old" for the disk it names. DumpSelected without an entry warns
// "nothing is selected" at the first disk and ends the scan there. DumpAll ends at an empty entry.
//
// `progress`, when given, is told the hard disk number the scan is at (from 0 to 15, the maximum)
// before each hard disk is scanned.
using ScanProgress = void (*)(int position, int maximum);
ScanResult RunDiskScan(ScanMode mode, const ScanOptions& options, const std::vector<std::u16string>& dumpEntries = {},
                       ScanProgress progress = nullptr);

// The line that stands in DiskList, and in Kestrel.log, for the disks when none could be opened:
// the status in hexadecimal, what it means when it is a common one, and for a refusal the advice to
// run the program as administrator.
std::u16string NoDiskText(native::NTSTATUS status);

// Bytes 0 to 511 equal.
bool SectorsEqual(const uint8_t* a, const uint8_t* b);
// Bytes 446 to 508 equal: the four partition entries but for the last byte of the fourth.
bool PartitionAreasEqual(const uint8_t* a, const uint8_t* b);

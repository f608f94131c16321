// The disk scan: every physical disk's sector 0 read through the standard path and, on fixed
// disks, through ATA and SCSI pass-through; the readings compared to catch a disk that shows
// ordinary readers another MBR than the one it holds.
#pragma once

#include <cstdint>
#include <string>

#include "disk/native_files.h"
#include "platform/native.h"

enum class ScanMode : uint32_t {
    Report = 1,        // disk rows, partition rows, hex rows and the ticked extra scans
    ListDisks = 2,     // the disks, and their old-MBR entries, into DumpCombo and DeviceCombo
    DumpSelected = 3,  // the entry selected in DumpCombo to a file
    DumpAll = 7,       // every entry of DumpCombo to a file
};

// The scan's per-disk record.
struct DiskMbrState {
    uint8_t* StandardSector = nullptr;  // sector 0 through the standard path
    uint8_t* AtaSector = nullptr;       // through ATA pass-through, CHS form
    uint8_t* ScsiSector = nullptr;      // through SCSI pass-through
    uint8_t* MbrSector = nullptr;       // the reading the scan settles on
    uint8_t StrippedMbr[512] = {};      // MbrSector without its 0x90 bytes
    bool StandardOk = false;
    bool AtaOk = false;   // status 0 and data
    bool ScsiOk = false;  // status 0 and data
    bool StandardSuspect = false;  // the standard read failed or shows a sector of zeros
    bool WholeMatch = false;
    bool TableMatch = false;
    bool OldShown = false;  // ordinary readers are shown another sector than the drive holds
    std::u16string DumpLabel;
    std::u16string OldEntryText;
    std::u16string CodeText;
    std::u16string TableText;
};

// What one scan did.
struct DiskScanOutcome {
    uint32_t DisksFound = 0;
    // When no disk was found: why. The status of the first device that refused to be opened for a
    // reason other than not being there (access denied, for one), else that of the first device
    // tried; StatusNoMemory when the scan could not get its buffers.
    native::NTSTATUS NoDiskStatus = 0;
    DumpFileJournal DumpFiles;  // the dump files written, and those that could not be written
};

// Scans hard disks 0 to 15, DR numbers 0 to 255, and does the mode's work for every disk found.
// A report scan that finds no disk puts one row in DiskList that says so (NoDiskText).
DiskScanOutcome RunDiskScan(ScanMode mode);

// The line that stands in DiskList, and in Kestrel.log, for the disks when none could be opened:
// the status in hexadecimal, what it means when it is a common one, and for a refusal the advice to
// run the program as administrator.
std::u16string NoDiskText(native::NTSTATUS status);

// Bytes 0 to 511 equal.
bool SectorsEqual(const uint8_t* a, const uint8_t* b);
// Bytes 446 to 508 equal: the four partition entries but for the last byte of the fourth.
bool PartitionAreasEqual(const uint8_t* a, const uint8_t* b);

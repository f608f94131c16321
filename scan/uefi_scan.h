// The UEFI boot path of a disk: its EFI system partitions (ESPs) read the way sector 0 is read,
// through the disk's own read paths and compared, and the boot files on them listed and digested.
//
// An ESP is a GPT entry of type C12A7328-F81F-11D2-BA4B-00A0C93EC93B or an MBR slot of type 0xEF,
// as the layout decoder finds them. Its FAT is read through the path the disk's MBR was settled on
// (ATA before SCSI before the standard path), every byte also through the other paths that answer,
// and the files are compared with what the running system's file system shows of the partition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scan/scan_records.h"

// Bounds of one ESP.
inline constexpr uint64_t EspMaxFileBytes = 64ull << 20;   // larger files are listed, not read
inline constexpr uint64_t EspMaxReadBytes = 512ull << 20;  // file bytes read per ESP, at most

struct TrustContext;
// Appends a record for each ESP of the disk (none for a disk without one); the signatures are
// judged by `trust` (the machine's own db and dbx, or the built-in ones).
void ScanDiskEsps(const DiskRecord& disk, const TrustContext& trust, std::vector<EspRecord>& esps);

// The name of a read path: "standard", "ATA", "SCSI".
const char16_t* EspPathName(EspPath path);

// The line of an ESP as the report and the lists show it, and the findings of a file as text ("-"
// when it has none).
std::u16string EspLineText(const EspRecord& esp);
std::u16string EspFindingText(const EspFileRecord& file);
// What the renderings add after a file's name when it is judged by its 8.3 path:
// " (8.3 name \EFI\BOOT\BOOTX64.EFI)"; empty otherwise.
std::u16string EspShortPathText(const EspFileRecord& file);

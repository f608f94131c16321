// The scan report "Kestrel.log": a short description of the system and the contents of the result
// lists, framed by "[code]" and "[/code]" so that it can be pasted into a forum post as it stands.
#pragma once

#include <optional>
#include <string>

#include "platform/native.h"
#include "scan/scan_records.h"

// The system's name, service pack and bitness, "%s %s (%ld bit)"; nothing when the version query
// fails. The name is that of Windows 2000 to 11 and of the servers that have a name of their own;
// "NEW Windows ?" for a version newer than all of them; empty for the older servers.
std::optional<std::u16string> OsVersionText();
// 32, 64 or 0, from the native processor architecture.
int NativeBitness();
std::u16string BootModeText();

struct ScanReportResult {
    native::NTSTATUS Status = 0;  // 0, or the failure that stopped the report
    std::u16string Path;          // the report's Win32 path
    std::u16string ShellPath;     // what the shell is given to open it
};

// "[Fixed]", "[Removable]", or nothing.
std::u16string MediaText(MediaKind media);
// The boot code text of a disk as the lists and the report show it: the code's name and, on a fixed
// disk, " ." for a failed ATA reading and "..." for a failed SCSI reading.
std::u16string DiskCodeText(const DiskRecord& disk);
// A file of an ESP as the report lists it: path, size, the PE image's machine and subsystem, its
// SHA-256 (or why it was not read), its Authenticode SHA-256, then "=> " and its findings.
std::u16string EspFileLine(const EspFileRecord& file);
// The MBR's MD5 in upper-case digits, or "MD5 unavailable".
std::u16string DiskMd5Text(const DiskRecord& disk);

// The OS, processor, boot mode and local time, asked of the system now.
SystemFacts GatherSystemFacts();

// Writes the report of a report scan into the current folder: the system facts, then per disk its
// properties, its disk and partition lines, the additional findings and the hex rows (ForEachMbrHexRow).
// A failed open writes nothing; a failed write stops the report there, without its closing tag.
// Opening it with the shell is left to the caller.
ScanReportResult WriteScanReport(const ScanResult& scan, const SystemFacts& facts);

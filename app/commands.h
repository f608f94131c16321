// The commands of both front ends: one function per command, each returning what it did. The
// window and the console only show outcomes: the window on its lists, status line and exit code,
// the console as tables, messages and its exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "disk/native_files.h"
#include "report/json_report.h"
#include "report/scan_report.h"
#include "scan/scan_records.h"

// What the commands are asked: the option boxes and the switches.
struct CommandOptions {
    ScanOptions Boxes;        // the eight option boxes
    StartupOptions Switches;  // the command line's switches
    // Where a report scan also writes its records as JSON (a Win32 path); none: no JSON.
    std::optional<std::u16string> JsonPath;
    // The report scan keeps the JSON report's text in the outcome (JsonText) and writes no JSON file,
    // for a front end that sends it to its standard output; JsonPath is then not used.
    bool JsonAsText = false;
};

// What a command did.
struct CommandOutcome {
    std::optional<ScanResult> Scan;          // the scan it ran (dump all: the scan that listed the disks)
    std::optional<ScanReportResult> Report;  // the report it wrote, or tried to
    std::optional<JsonReportFileResult> Json;  // the JSON report it wrote, or tried to
    std::optional<std::string> JsonText;       // the JSON report's text, when JsonAsText was asked
    std::vector<std::u16string> FilesWritten;  // dump files, in the current folder, in order
    std::vector<DumpFileFailure> FilesFailed;  // dump files that could not be written
    std::vector<std::u16string> Warnings;      // also shown in the window's warning box
    bool SectorRead = false;                   // a sector dump: the sector could be read
};

// A scan found at least one disk.
bool DisksFound(const CommandOutcome& outcome);
// The device paths of the disks of the outcome's scan that no read path could read: dump all
// writes no file for them, so an earlier good dump stays.
std::vector<std::u16string> UnreadableDisks(const CommandOutcome& outcome);

// Empties the lists that a report scan fills.
void ClearScanLists();

// Scans every disk and shows the records in the lists (ClearScanLists first); writes Kestrel.log
// from them when `writeReport` is set, and the JSON report when the options name its path (both
// with the same system facts, so their dates agree).
CommandOutcome ScanAndReport(const CommandOptions& options, bool writeReport);

// Lists the disks into DumpCombo and DeviceCombo, for the dump panel (DumpCombo emptied first) or
// for the sector viewer (DeviceCombo and SectorHexList emptied first).
enum class DiskListUse { Dump, SectorViewer };
CommandOutcome ListDisks(const CommandOptions& options, DiskListUse use);

// Writes the dump of the entry selected in DumpCombo; warns when nothing is selected.
CommandOutcome DumpSelected(const CommandOptions& options);

// Lists the disks afresh (both combo boxes emptied first) and writes the dump of every entry.
CommandOutcome DumpAll(const CommandOptions& options);

// Writes sector `sector` of hard disk `hardDisk`, DR `dr` to Dump_Hdd%ld_DR%ld_Sector%.0f.bin.
CommandOutcome DumpSector(int32_t hardDisk, int32_t dr, uint64_t sector);

// Writes the sector on view in the sector viewer (its sector box and device box texts).
CommandOutcome DumpViewedSector(std::u16string_view sectorText, std::u16string_view device);

// The commands that the switches ask for, in the order they are carried out whatever their order
// on the command line: the report, then dump all, then the sector dump.
enum class SwitchCommand { Report, DumpAll, DumpSector };
std::vector<SwitchCommand> SwitchCommands(const StartupOptions& switches);

// The sector viewer's logic: which disk and sector the viewer's texts name, stepping and bounding
// the sector number, and showing or dumping a sector. The window wires these to its controls; the
// texts of the sector box and the device box are the viewer's only state.
//
// The sector number is a double, read like atof and written with "%.0f": numbers above 2^53 lose
// their last digits, as in the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "disk/native_files.h"

struct DeviceNumbers {
    int32_t HardDisk = 0;
    int32_t Dr = 0;
};

// The numbers of "\Device\Harddisk%u\DR%u": the hard disk from the 17th character up to the last
// backslash, the DR number after it and the letters "DR". Nothing for any other text.
std::optional<DeviceNumbers> ParseDevicePath(std::u16string_view device);

// The sector box's text as a number (atof: an empty text is 0; a negative number counts as 0).
double ReadSectorNumber(std::u16string_view text);
std::u16string SectorNumberText(double number);

// The last sector of a disk of `count` sectors (0 for an empty or unknown disk).
double LastSector(uint64_t count);

enum class SectorAction { Show = 10, Dump = 11 };

// What showing or dumping a sector did.
struct SectorOutcome {
    bool SectorRead = false;    // false: nothing shown, no file
    DumpFileJournal DumpFiles;  // a dump: the file written, or the one that could not be written
};
// The sector was read and, for a dump, its file written.
bool SectorWorkDone(const SectorOutcome& outcome);

// Reads the sector through the best read path and shows it in SectorHexList (which is cleared
// first) or writes it to Dump_Hdd%ld_DR%ld_Sector%.0f.bin.
SectorOutcome ShowOrDumpSector(int32_t hardDisk, int32_t dr, uint64_t sector, SectorAction action);

// The handlers. Each returns the text that the sector box must be set to, when it changes; setting
// it shows that sector through SectorTextChanged, as typing does.
//
// A change of the sector box: a number beyond the disk is brought back to its last sector (the
// returned text); the sector is shown.
std::optional<std::u16string> SectorTextChanged(std::u16string_view sectorText, std::u16string_view device);
std::optional<std::u16string> SectorMinus(std::u16string_view sectorText);
std::optional<std::u16string> SectorPlus(std::u16string_view sectorText);
std::optional<std::u16string> GotoLastSector(std::u16string_view device);
// Dumps the sector on view as it stands, not brought within the disk first. A device text that
// names no disk reads nothing.
SectorOutcome DumpSectorOnView(std::u16string_view sectorText, std::u16string_view device);

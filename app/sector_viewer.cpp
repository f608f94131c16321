/*
 * Maps the sector viewer's two texts to a disk and a sector number, keeps that number within the
 * disk, and reads a sector either to show it as a hex dump in SectorHexList or to write it to a
 * dump file. The minus, plus and last-sector handlers only compute the box's new text. Reading
 * happens in SectorTextChanged once that text is set: it bounds the number, shows the sector and
 * calls native::Sleep(100). A dump goes through DumpSectorOnView, which reads the number as typed
 * without bounding it.
 */
#include "app/sector_viewer.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "app/command_line.h"
#include "app/result_lists.h"
#include "base/text.h"
#include "disk/disk_id.h"
#include "disk/disk_identity.h"
#include "disk/native_files.h"
#include "disk/sector_paths.h"

namespace {

uint64_t SectorAddress(double number)
{
    // Zero, negative numbers and NaN all give sector 0.
    if (!(number > 0)) return 0;  // negative numbers and NaN
    // Values of 2^64 and above are clamped first, because casting an out-of-range double to
    // uint64_t is undefined.
    if (number >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(number);
}

}  // namespace

std::optional<DeviceNumbers> ParseDevicePath(std::u16string_view device)
{
    const std::optional<DiskId> id = DiskId::Parse(device);
    if (!id) return std::nullopt;
    return DeviceNumbers{static_cast<int32_t>(id->HardDisk), static_cast<int32_t>(id->Dr)};
}

double ReadSectorNumber(std::u16string_view text)
{
    std::string narrow;
    // Characters outside ASCII become '?', where atof stops reading, so "12" followed by a
    // non-ASCII digit reads as 12.
    for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    const double number = std::atof(narrow.c_str());
    return number > 0 ? number : 0;
}

std::u16string SectorNumberText(double number) { return text::Format("%.0f", number); }

// For a disk of 1000 sectors the last sector is 999.
double LastSector(uint64_t count) { return count == 0 ? 0 : static_cast<double>(count - 1); }

bool SectorWorkDone(const SectorOutcome& outcome) { return outcome.SectorRead && outcome.DumpFiles.Failed.empty(); }

SectorOutcome ShowOrDumpSector(int32_t hardDisk, int32_t dr, uint64_t sector, SectorAction action)
{
    SectorOutcome outcome;
    // The list is cleared before the read, so a failed read leaves the viewer empty rather than
    // showing the previous sector.
    if (action == SectorAction::Show) ClearList(ResultList::SectorHexList);
    const SectorBuffer data = ReadSectorBest(static_cast<uint32_t>(hardDisk), static_cast<uint32_t>(dr), sector);
    if (!data) return outcome;
    outcome.SectorRead = true;
    if (action == SectorAction::Show) {
        ShowHexDump(data.get(), ResultList::SectorHexList);
        return outcome;
    }
    WriteDumpFile(SectorDumpLabel(hardDisk, dr, sector), u"bin", data.get(), outcome.DumpFiles);
    return outcome;
}

std::optional<std::u16string> SectorTextChanged(std::u16string_view sectorText, std::u16string_view device)
{
    const std::optional<DeviceNumbers> numbers = ParseDevicePath(device);
    if (!numbers) return std::nullopt;
    const double last = LastSector(QueryDiskSectorCount(device));
    const double number = ReadSectorNumber(sectorText);
    // A number beyond the disk is not read now: the returned text is set into the box, and that
    // change shows the last sector.
    if (number > last) return SectorNumberText(last);  // setting the text shows the sector
    ShowOrDumpSector(numbers->HardDisk, numbers->Dr, SectorAddress(number), SectorAction::Show);
    native::Sleep(100);
    return std::nullopt;
}

std::optional<std::u16string> SectorMinus(std::u16string_view sectorText)
{
    const double number = ReadSectorNumber(sectorText);
    // At sector 0 the text stays as it is.
    if (number > 0) return SectorNumberText(number - 1);
    return std::nullopt;
}

std::optional<std::u16string> SectorPlus(std::u16string_view sectorText)
{
    // No upper bound is applied here; SectorTextChanged caps the number once the new text is set.
    return SectorNumberText(ReadSectorNumber(sectorText) + 1);
}

std::optional<std::u16string> GotoLastSector(std::u16string_view device)
{
    return SectorNumberText(LastSector(QueryDiskSectorCount(device)));
}

SectorOutcome DumpSectorOnView(std::u16string_view sectorText, std::u16string_view device)
{
    const std::optional<DeviceNumbers> numbers = ParseDevicePath(device);
    if (!numbers) return {};
    SectorOutcome outcome =
        ShowOrDumpSector(numbers->HardDisk, numbers->Dr, SectorAddress(ReadSectorNumber(sectorText)), SectorAction::Dump);
    native::Sleep(100);
    return outcome;
}

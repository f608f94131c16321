#include "scan/disk_scan.h"

#include <cstring>

#include "analysis/boot_code.h"
#include "analysis/digests.h"
#include "app/result_lists.h"
#include "base/text.h"
#include "disk/disk_identity.h"
#include "disk/native_files.h"
#include "disk/sector_paths.h"
#include "report/boot_listing.h"
#include "scan/boot_settings.h"
#include "scan/driver_check.h"
#include "scan/other_sectors.h"
#include "scan/partition_rows.h"

namespace {

constexpr uint32_t HardDiskCount = 16;
constexpr uint32_t DrCount = 256;
constexpr std::size_t PartitionAreaFirst = 446;
constexpr std::size_t PartitionAreaLast = 508;
constexpr std::u16string_view OldEntryPrefix = u"--Old-- ";

RowTexts LabelRow(std::u16string_view label, std::u16string_view path)
{
    RowTexts row;
    row[0] = std::u16string(label);
    row[1] = std::u16string(path);
    return row;
}

void AddBlankRow(ResultList list) { AddListRow(list, RowTexts{}); }

// The common steps for one disk: read sector 0 every way the disk allows, settle on one reading,
// compare it with what ordinary readers are shown, and write the dump files.
void ReadAndCompare(uint32_t hardDisk, uint32_t dr, const DiskInfo& info, DiskMbrState& state)
{
    for (uint8_t* sector : {state.StandardSector, state.AtaSector, state.ScsiSector, state.MbrSector}) {
        std::memset(sector, 0, 512);
    }
    state.StandardOk = state.AtaOk = state.ScsiOk = false;
    state.StandardSuspect = state.WholeMatch = state.TableMatch = state.OldShown = false;
    state.OldEntryText.clear();

    state.StandardOk = ReadDiskStandard(hardDisk, dr, 0, 512, state.StandardSector) == 0;
    const bool fixed = info.MediaText == FixedMediaText;
    if (fixed) {
        state.AtaOk = ReadDiskAtaChs(hardDisk, dr, AtaReadSectors, 512, state.AtaSector) == 0 &&
                      !IsSectorEmpty(state.AtaSector);
        state.ScsiOk = ReadDiskScsi(hardDisk, dr, 0, ScsiRead10, 512, state.ScsiSector) == 0 &&
                       !IsSectorEmpty(state.ScsiSector);
    }
    // The standard reading is classified as read: a bootkit that hides the MBR shows zeros.
    BootCodeResult standardCode;
    state.StandardSuspect = !state.StandardOk || IdentifyBootCode(state.StandardSector, standardCode) == BootCodeHidden;

    const uint8_t* chosen = state.AtaOk ? state.AtaSector : state.ScsiOk ? state.ScsiSector : state.StandardSector;
    std::memcpy(state.MbrSector, chosen, 512);
    state.TableMatch = PartitionAreasEqual(state.StandardSector, state.MbrSector);
    state.TableText = state.TableMatch ? u"-" : u"FAKED";
    state.WholeMatch = SectorsEqual(state.StandardSector, state.MbrSector);
    state.DumpLabel = text::Format("Hdd%u_DR%u", hardDisk, dr);

    if ((state.AtaOk || state.ScsiOk) && !state.WholeMatch && !state.StandardSuspect) {
        state.OldShown = true;
        state.OldEntryText = std::u16string(OldEntryPrefix) + info.DevicePath;
        WriteDumpFile(state.DumpLabel, u"old", state.StandardSector);
    }
    WriteDumpFile(state.DumpLabel, u"mbr", state.MbrSector);

    std::memset(state.StrippedMbr, 0, sizeof state.StrippedMbr);
    StripNops(state.StrippedMbr, state.MbrSector);
    BootCodeResult code;
    IdentifyBootCode(state.StrippedMbr, code);
    if (!state.StandardOk && !state.AtaOk && !state.ScsiOk) {
        state.CodeText = u"UNREADABLE MBR";
    } else {
        state.CodeText = text::Widen(code.Name);
    }
    if (fixed) {
        if (!state.AtaOk) state.CodeText += u" .";
        if (!state.ScsiOk) state.CodeText += u"...";
    }
    ListDiskProperties(hardDisk, dr);
}

void AddDiskRows(uint32_t hardDisk, const DiskInfo& info, const DiskMbrState& state)
{
    std::u16string md5;
    std::u16string sha1;
    Md5Hex(state.MbrSector, md5);
    Sha1Hex(state.MbrSector, sha1);
    AddListRow(ResultList::DiskList, {info.DevicePath, info.SizeText, info.MediaText, info.TypeText, u"",
                                      state.CodeText, state.TableText, md5, sha1});
    AddPartitionRows(hardDisk, state.MbrSector);
    AddBlankRow(ResultList::DiskList);

    // "_____FAKED" heads what the disk really holds, "__ORIGINAL" what ordinary readers are shown.
    AddBlankRow(ResultList::MbrHexList);
    if (state.OldShown) {
        AddListRow(ResultList::MbrHexList, LabelRow(u"_____FAKED", info.DevicePath));
        AddBlankRow(ResultList::MbrHexList);
        ShowHexDump(state.MbrSector, ResultList::MbrHexList);
        AddBlankRow(ResultList::MbrHexList);
        AddListRow(ResultList::MbrHexList, LabelRow(u"__ORIGINAL", info.DevicePath));
        AddBlankRow(ResultList::MbrHexList);
        ShowHexDump(state.StandardSector, ResultList::MbrHexList);
    } else {
        AddListRow(ResultList::MbrHexList, LabelRow(u"_______MBR", info.DevicePath));
        AddBlankRow(ResultList::MbrHexList);
        ShowHexDump(state.MbrSector, ResultList::MbrHexList);
    }
}

// The optional scans whose boxes are ticked when the disk comes. Those of the system as a whole
// run for every device found under hard disk 0 (normally one).
void RunExtraScans(uint32_t hardDisk, uint32_t dr, const DiskMbrState& state)
{
    if (IsOptionChecked(ScanOption::Drivers) && hardDisk == 0) CheckDrivers();
    if (IsOptionChecked(ScanOption::OtherSectors)) ScanOtherSectors(hardDisk, dr, state.MbrSector);
    if (IsOptionChecked(ScanOption::Vbr)) ScanPartitionBootSectors(hardDisk, dr, state.MbrSector);
    if (IsOptionChecked(ScanOption::BcdEmsSettings) && hardDisk == 0) ListBcdEmsSettings();
    if (IsOptionChecked(ScanOption::SystemStartOptions) && hardDisk == 0) ListStartOptions();
    if (IsOptionChecked(ScanOption::AsmListing)) ListBootCodeRows(state.MbrSector);
}

// Writes the dump of an entry of DumpCombo when it names this disk: the device path itself for the
// MBR, "--Old-- " and the path for the sector ordinary readers are shown. Whole paths are compared,
// so the entry of DR1 never matches DR10.
void DumpMatchingEntry(std::u16string_view entry, const DiskInfo& info, const DiskMbrState& state)
{
    const std::size_t slash = entry.rfind(u'\\');
    const std::u16string label(slash == std::u16string_view::npos ? entry : entry.substr(slash + 1));
    if (entry == info.DevicePath) {
        WriteDumpFile(label, u"mbr", state.MbrSector);
    } else if (entry.substr(0, OldEntryPrefix.size()) == OldEntryPrefix &&
               entry.substr(OldEntryPrefix.size()) == info.DevicePath) {
        WriteDumpFile(label, u"old", state.StandardSector);
    }
}

// The mode's work for one disk. False ends the scan.
bool ModeWork(ScanMode mode, uint32_t hardDisk, uint32_t dr, const DiskInfo& info, const DiskMbrState& state)
{
    switch (mode) {
    case ScanMode::Report:
        AddDiskRows(hardDisk, info, state);
        RunExtraScans(hardDisk, dr, state);
        return true;
    case ScanMode::ListDisks:
        AddComboText(ComboBox::DumpCombo, info.DevicePath);
        if (state.OldShown) AddComboText(ComboBox::DumpCombo, state.OldEntryText);
        SelectComboEntry(ComboBox::DumpCombo, 0);
        AddComboText(ComboBox::DeviceCombo, info.DevicePath);
        SelectComboEntry(ComboBox::DeviceCombo, 0);
        return true;
    case ScanMode::DumpSelected: {
        const std::u16string entry = SelectedComboText(ComboBox::DumpCombo);
        if (entry.empty()) {
            ShowWarning(u"\nNothing is selected ...");
            return false;
        }
        DumpMatchingEntry(entry, info, state);
        return true;
    }
    case ScanMode::DumpAll:
        for (std::size_t k = 0; k < ComboCount(ComboBox::DumpCombo); ++k) {
            SelectComboEntry(ComboBox::DumpCombo, k);
            const std::u16string entry = SelectedComboText(ComboBox::DumpCombo);
            if (entry.empty()) return false;
            DumpMatchingEntry(entry, info, state);
        }
        return true;
    }
    return true;
}

}  // namespace

bool SectorsEqual(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 512) == 0; }

bool PartitionAreasEqual(const uint8_t* a, const uint8_t* b)
{
    return std::memcmp(a + PartitionAreaFirst, b + PartitionAreaFirst, PartitionAreaLast - PartitionAreaFirst + 1) == 0;
}

std::u16string NoDiskText(native::NTSTATUS status)
{
    std::u16string text = text::Format("No disk could be opened (status 0x%08X", static_cast<uint32_t>(status));
    switch (status) {
    case native::StatusAccessDenied: return text + u": access denied); run Kestrel as administrator";
    case native::StatusObjectNameNotFound:
    case native::StatusObjectPathNotFound: return text + u": no such device)";
    case native::StatusDeviceNotReady: return text + u": device not ready)";
    case native::StatusNoMemory: return text + u": not enough memory)";
    default: return text + u")";
    }
}

DiskScanOutcome RunDiskScan(ScanMode mode)
{
    DiskScanOutcome outcome;
    TakeDumpFileJournal();  // what earlier work wrote is not this scan's
    EnableScanButtons(false);
    SectorBuffer standard = AllocSectorBuffer();
    SectorBuffer ata = AllocSectorBuffer();
    SectorBuffer scsi = AllocSectorBuffer();
    SectorBuffer mbr = AllocSectorBuffer();
    if (standard && ata && scsi && mbr) {
        DiskMbrState state;
        state.StandardSector = standard.get();
        state.AtaSector = ata.get();
        state.ScsiSector = scsi.get();
        state.MbrSector = mbr.get();
        SetScanProgress(0, HardDiskCount - 1);
        bool going = true;
        bool refusalSeen = false;
        for (uint32_t hardDisk = 0; going && hardDisk < HardDiskCount; ++hardDisk) {
            SetScanProgress(static_cast<int>(hardDisk), HardDiskCount - 1);
            for (uint32_t dr = 0; going && dr < DrCount; ++dr) {
                DiskInfo info;
                if (const native::NTSTATUS status = QueryDiskInfo(DiskDevicePath(hardDisk, dr), info); status != 0) {
                    const bool absent =
                        status == native::StatusObjectNameNotFound || status == native::StatusObjectPathNotFound;
                    if ((hardDisk == 0 && dr == 0) || (!absent && !refusalSeen)) outcome.NoDiskStatus = status;
                    refusalSeen = refusalSeen || !absent;
                    continue;
                }
                ++outcome.DisksFound;
                ReadAndCompare(hardDisk, dr, info, state);
                going = ModeWork(mode, hardDisk, dr, info, state);
            }
        }
    } else {
        outcome.NoDiskStatus = native::StatusNoMemory;
    }
    if (outcome.DisksFound == 0 && mode == ScanMode::Report) {
        RowTexts row;
        row[0] = NoDiskText(outcome.NoDiskStatus);
        AddListRow(ResultList::DiskList, row);
    }
    if (outcome.DisksFound > 0) outcome.NoDiskStatus = 0;
    outcome.DumpFiles = TakeDumpFileJournal();
    EnableScanButtons(true);
    return outcome;
}

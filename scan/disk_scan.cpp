#include "scan/disk_scan.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "analysis/boot_code.h"
#include "analysis/digests.h"
#include "base/text.h"
#include "disk/disk_id.h"
#include "disk/disk_identity.h"
#include "disk/native_files.h"
#include "disk/sector_paths.h"
#include "report/boot_listing.h"
#include "report/mbr_hex_rows.h"
#include "scan/boot_settings.h"
#include "scan/driver_check.h"
#include "scan/firmware_scan.h"
#include "scan/other_sectors.h"
#include "scan/partition_rows.h"
#include "scan/uefi_scan.h"

namespace {

constexpr uint32_t HardDiskCount = 16;
constexpr uint32_t DrCount = 256;
constexpr std::size_t PartitionAreaFirst = 446;
constexpr std::size_t PartitionAreaLast = 508;

// The four sector buffers of the scan, reused for every disk.
struct SectorReadings {
    uint8_t* Standard = nullptr;  // sector 0 through the standard path
    uint8_t* Ata = nullptr;       // through ATA pass-through, CHS form
    uint8_t* Scsi = nullptr;      // through SCSI pass-through
    uint8_t* Mbr = nullptr;       // the reading the scan settles on
};

MediaKind MediaOf(DiskMedia media)
{
    switch (media) {
    case DiskMedia::Fixed: return MediaKind::Fixed;
    case DiskMedia::Removable: return MediaKind::Removable;
    case DiskMedia::Other: break;
    }
    return MediaKind::None;
}

std::string HexDigits(const uint8_t* bytes, std::size_t count)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(Digits[bytes[i] >> 4]);
        text.push_back(Digits[bytes[i] & 0x0F]);
    }
    return text;
}

PropertyRecord PropertyRecordOf(DiskProperties&& read)
{
    PropertyRecord record;
    record.DevicePath = std::move(read.DevicePath);
    record.VendorProduct = std::move(read.VendorProduct);
    record.Vendor = std::move(read.Vendor);
    record.Product = std::move(read.Product);
    record.Revision = std::move(read.Revision);
    record.BusType = read.BusType;
    record.BusText = std::move(read.BusText);
    record.UsesPio = read.UsesPio;
    record.MaxTransferBytes = read.MaxTransfer;
    record.MaxTransferText = std::move(read.MaxTransferText);
    record.AlignmentMask = read.AlignmentMask;
    record.AlignmentText = std::move(read.AlignmentText);
    return record;
}

// Reads sector 0 every way the disk allows: the standard path always, ATA and SCSI pass-through on
// fixed disks only. A pass-through reading that answers with a sector of zeros counts as failed.
// The status of each read tried goes to the disk's record.
uint32_t ReadSectorZero(DiskRecord& disk, uint32_t bytesPerSector, const SectorReadings& sectors)
{
    const uint32_t hardDisk = disk.HardDisk, dr = disk.Dr;
    const MediaKind media = disk.Media;
    for (uint8_t* sector : {sectors.Standard, sectors.Ata, sectors.Scsi, sectors.Mbr}) std::memset(sector, 0, 512);
    uint32_t readings = 0;
    // Every path moves whole logical sectors; the MBR is the first 512 bytes of sector 0. A disk of
    // 512-byte sectors is read straight into the readings, a wider one through a buffer of its own.
    SectorBuffer whole = bytesPerSector == 512 ? SectorBuffer() : AllocSectorBuffer(bytesPerSector);
    if (bytesPerSector != 512 && !whole) return readings;
    auto take = [&](auto read, uint8_t* into, bool passThrough, std::optional<native::NTSTATUS>& status) {
        uint8_t* at = whole ? whole.get() : into;
        status = read(at);
        const bool good = *status == 0 && !(passThrough && IsSectorEmpty(at));
        if (whole) {
            if (good) std::memcpy(into, at, 512);
            std::memset(at, 0, bytesPerSector);
        }
        return good;
    };
    if (take([&](uint8_t* at) { return ReadDiskStandard(hardDisk, dr, 0, bytesPerSector, at, bytesPerSector); },
             sectors.Standard, false, disk.StandardStatus)) {
        readings |= ReadStandard;
    }
    if (media == MediaKind::Fixed) {
        readings |= ReadPassThroughTried;
        if (take([&](uint8_t* at) { return ReadDiskAtaChs(hardDisk, dr, AtaReadSectors, bytesPerSector, at); }, sectors.Ata,
                 true, disk.AtaStatus)) {
            readings |= ReadAta;
        }
        if (take([&](uint8_t* at) { return ReadDiskScsi(hardDisk, dr, 0, ScsiRead10, bytesPerSector, at, bytesPerSector); },
                 sectors.Scsi, true, disk.ScsiStatus)) {
            readings |= ReadScsi;
        }
    }
    return readings;
}

// Settles on one reading (ATA before SCSI before the standard one), compares it with what
// ordinary readers are shown, names its code and writes the disk's dump files.
void SettleMbr(DiskRecord& disk, const SectorReadings& sectors, DumpFileJournal& files)
{
    const bool standardOk = HasRead(disk.Readings, ReadStandard);
    const bool ataOk = HasRead(disk.Readings, ReadAta);
    const bool scsiOk = HasRead(disk.Readings, ReadScsi);
    // The standard reading is classified as read: a bootkit that hides the MBR shows zeros.
    BootCodeResult standardCode;
    const bool standardSuspect = !standardOk || IdentifyBootCode(sectors.Standard, standardCode) == BootCodeHidden;

    const uint8_t* chosen = ataOk ? sectors.Ata : scsiOk ? sectors.Scsi : sectors.Standard;
    std::memcpy(sectors.Mbr, chosen, 512);
    disk.Table = PartitionAreasEqual(sectors.Standard, sectors.Mbr) ? TableVerdict::Match : TableVerdict::Faked;
    const bool wholeMatch = SectorsEqual(sectors.Standard, sectors.Mbr);
    const std::u16string label = DiskId{disk.HardDisk, disk.Dr}.DumpLabel();

    DumpFileJournal own;
    if ((ataOk || scsiOk) && !wholeMatch && !standardSuspect) {
        disk.OldShown = true;
        WriteDumpFile(label, u"old", sectors.Standard, own);
    }
    // A disk that no path could read has nothing to dump: the zeros in the buffer are not its MBR,
    // and the dump of an earlier scan that did read it is kept.
    if (standardOk || ataOk || scsiOk) WriteDumpFile(label, u"mbr", sectors.Mbr, own);
    disk.DumpFiles = own.Written;
    files.Written.insert(files.Written.end(), own.Written.begin(), own.Written.end());
    files.Failed.insert(files.Failed.end(), own.Failed.begin(), own.Failed.end());

    BootCodeResult code;
    const uint32_t codeClass = IdentifySector(sectors.Mbr, code);
    if (!standardOk && !ataOk && !scsiOk) {
        disk.Code = CodeClass::Unreadable;
        disk.CodeName = "UNREADABLE MBR";
    } else {
        disk.Code = static_cast<CodeClass>(codeClass);
        disk.BootkitFamily = code.Bootkit;
        disk.CodeName = code.Name;
    }

    std::memcpy(disk.MbrSector.data(), sectors.Mbr, 512);
    std::memcpy(disk.StandardSector.data(), sectors.Standard, 512);
    if (const std::optional<Md5Value> md5 = Md5Digest(sectors.Mbr, 512)) disk.Md5Hex = HexDigits(md5->data(), md5->size());
    const auto sha1 = Sha1Digest(sectors.Mbr, 512);
    disk.Sha1Hex = HexDigits(sha1.data(), sha1.size());
}

// The optional scans that are asked for. Those of the system as a whole run for the first disk
// found (on a running machine, every device found under hard disk 0, normally one).
void RunExtraScans(DiskRecord& disk, const ScanOptions& options, SectorReader& reader, bool firstDisk,
                   std::vector<Finding>& findings)
{
    const uint32_t hardDisk = disk.HardDisk;
    const uint8_t* mbr = disk.MbrSector.data();
    // Offline disks have no running Windows behind them: the drivers check, which asks it, is
    // named in one line that says so, with the first disk found; the boot settings are read from
    // the hives on the disks instead.
    const bool offline = native::QueryOfflineHost().has_value();
    if (offline && firstDisk && options.Drivers) {
        Finding finding;
        finding.Kind = FindingKind::NotApplicable;
        finding.Text = u"Drivers: not checked, they ask the running Windows and these disks are offline";
        findings.push_back(std::move(finding));
    }
    if (!offline && options.Drivers && hardDisk == 0) CheckDrivers(options.WhiteListDrivers, findings);
    if (options.OtherSectors) ScanOtherSectors(reader, hardDisk, disk.Dr, mbr, findings);
    if (options.Vbr) ScanPartitionBootSectors(reader, hardDisk, disk.Dr, mbr, findings);
    if (!offline && hardDisk == 0) ListLiveBootSettings(options, findings);
    if (offline && firstDisk) ListOfflineBootSettings(options, findings);
    if (options.AsmListing) disk.Listing = ListBootCodeRecord(mbr);
}

// What one dump entry asks for: the file label (the entry's last path part) and which sector.
struct DumpTarget {
    std::u16string Label;
    bool Old = false;  // the sector ordinary readers are shown, not the MBR
};

// The dump entries of a dump mode by the device path each names, in the order given: the device
// path itself for the MBR, OldEntryPrefix and the path for the sector ordinary readers are shown.
// Whole paths are compared, so the entry of DR1 never matches DR10. Entries after the first empty
// one are never reached: the scan ends at the first disk.
struct DumpPlan {
    std::unordered_map<std::u16string, std::vector<DumpTarget>> ByDevice;
    bool EndsAtFirstDisk = false;
};

DumpPlan PlanDumps(const std::vector<std::u16string>& entries)
{
    const std::u16string_view prefix = OldEntryPrefix;
    DumpPlan plan;
    for (const std::u16string& entry : entries) {
        if (entry.empty()) {
            plan.EndsAtFirstDisk = true;
            break;
        }
        const std::size_t slash = entry.rfind(u'\\');
        DumpTarget target{slash == std::u16string::npos ? entry : entry.substr(slash + 1), false};
        std::u16string device = entry;
        if (std::u16string_view(entry).substr(0, prefix.size()) == prefix) {
            device = entry.substr(prefix.size());
            target.Old = true;
        }
        plan.ByDevice[device].push_back(std::move(target));
    }
    return plan;
}

// Writes the dumps that the entries of the plan ask of this disk, in their order.
void DumpPlannedEntries(const DumpPlan& plan, const DiskRecord& disk, DumpFileJournal& files)
{
    if (disk.Code == CodeClass::Unreadable) return;  // nothing was read: no dump, as in the report scan
    const auto found = plan.ByDevice.find(disk.DevicePath);
    if (found == plan.ByDevice.end()) return;
    for (const DumpTarget& target : found->second) {
        WriteDumpFile(target.Label, target.Old ? u"old" : u"mbr",
                      target.Old ? disk.StandardSector.data() : disk.MbrSector.data(), files);
    }
}

// The mode's work for one disk. False ends the scan.
bool ModeWork(ScanMode mode, const ScanOptions& options, const DumpPlan& dumps, SectorReader& reader,
              const TrustContext& trust, DiskRecord& disk, ScanResult& result, DumpFileJournal& files)
{
    switch (mode) {
    case ScanMode::Report:
        disk.Partitions = ListPartitions(disk.HardDisk, disk.MbrSector.data(), disk.BytesPerSector);
        RunExtraScans(disk, options, reader, result.Disks.empty(), result.Findings);
        if (options.Uefi) ScanDiskEsps(disk, trust, result.Esps);
        return true;
    case ScanMode::ListDisks: return true;
    case ScanMode::DumpSelected:
        if (dumps.EndsAtFirstDisk) {
            result.Warnings.push_back(u"\nNothing is selected ...");
            return false;
        }
        DumpPlannedEntries(dumps, disk, files);
        return true;
    case ScanMode::DumpAll:
        DumpPlannedEntries(dumps, disk, files);
        return !dumps.EndsAtFirstDisk;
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

ScanResult RunDiskScan(ScanMode mode, const ScanOptions& options, const std::vector<std::u16string>& dumpEntries,
                       ScanProgress progress)
{
    ScanResult result;
    DumpFileJournal files;
    // DumpSelected writes the one selected entry; an empty list or an empty entry selects nothing.
    const DumpPlan dumps =
        PlanDumps(mode == ScanMode::DumpSelected
                      ? std::vector<std::u16string>{dumpEntries.empty() ? std::u16string() : dumpEntries.front()}
                      : mode == ScanMode::DumpAll ? dumpEntries : std::vector<std::u16string>{});
    SectorReader reader;
    // The firmware's keys, read with the ESPs: its own db and dbx judge the boot files when both
    // can be read, the built-in ones otherwise.
    FirmwareScan firmware;
    if (mode == ScanMode::Report && options.Uefi) {
        firmware = ScanFirmware(native::GetNativeProcessorArchitecture());
        result.Firmware = firmware.Record;
    }
    const TrustContext& trust = firmware.OwnTrust ? *firmware.OwnTrust : BuiltInTrust();
    SectorBuffer standard = AllocSectorBuffer();
    SectorBuffer ata = AllocSectorBuffer();
    SectorBuffer scsi = AllocSectorBuffer();
    SectorBuffer mbr = AllocSectorBuffer();
    if (standard && ata && scsi && mbr) {
        const SectorReadings sectors{standard.get(), ata.get(), scsi.get(), mbr.get()};
        bool going = true;
        bool refusalSeen = false;
        if (progress) progress(0, HardDiskCount - 1);
        for (uint32_t hardDisk = 0; going && hardDisk < HardDiskCount; ++hardDisk) {
            if (progress) progress(static_cast<int>(hardDisk), HardDiskCount - 1);
            for (uint32_t dr = 0; going && dr < DrCount; ++dr) {
                DiskInfo info;
                if (const native::NTSTATUS status = QueryDiskInfo(DiskId{hardDisk, dr}.DevicePath(), info); status != 0) {
                    const bool absent =
                        status == native::StatusObjectNameNotFound || status == native::StatusObjectPathNotFound;
                    if ((hardDisk == 0 && dr == 0) || (!absent && !refusalSeen)) result.NoDiskStatus = status;
                    refusalSeen = refusalSeen || !absent;
                    continue;
                }
                ++result.DisksFound;
                DiskRecord disk;
                disk.HardDisk = hardDisk;
                disk.Dr = dr;
                disk.DevicePath = info.DevicePath;
                disk.SizeBytes = info.Length;
                disk.SizeText = info.SizeText;
                disk.Media = MediaOf(info.Media);
                disk.TypeByte = info.TypeByte;
                disk.TypeText = info.TypeText;
                disk.BytesPerSector = info.BytesPerSector;
                disk.Readings = ReadSectorZero(disk, disk.BytesPerSector, sectors);
                SettleMbr(disk, sectors, files);
                DiskProperties properties;
                if (QueryDiskProperties(hardDisk, dr, properties) == 0) {
                    disk.Properties = PropertyRecordOf(std::move(properties));
                }
                going = ModeWork(mode, options, dumps, reader, trust, disk, result, files);
                if (mode == ScanMode::Report) disk.HexRows = MakeDiskHexRows(disk);
                result.Disks.push_back(std::move(disk));
            }
        }
    } else {
        result.NoDiskStatus = native::StatusNoMemory;
    }
    if (result.DisksFound > 0) result.NoDiskStatus = 0;
    result.FilesWritten = std::move(files.Written);
    result.FilesFailed = std::move(files.Failed);
    return result;
}

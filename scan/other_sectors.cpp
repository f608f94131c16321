/*
 * Searches sectors other than sector 0 for boot code and PE images. Each sector is read through
 * the shared SectorReader and tested by TestSector. ScanOtherSectors and ScanPartitionBootSectors
 * parse the MBR's partition table to choose their sector ranges. Both lead to ScanRange, which
 * turns each hit into a Finding and appends it in sector order. For a partition, the range's first
 * sector may also get a VolumeBootRecord line, placed after that sector's own find.
 */
#include "scan/other_sectors.h"

#include <cinttypes>
#include <optional>
#include <string>

#include "analysis/boot_code.h"
#include "analysis/boot_sector.h"
#include "analysis/mbr.h"
#include "base/text.h"
#include "disk/disk_id.h"
#include "disk/sector_paths.h"

namespace {

// A partition's boot area is read from its start sector for this many sectors.
constexpr uint64_t SectorsPerBootArea = 16;
constexpr uint64_t OldFirstPartition = 63;
constexpr uint64_t OtherSectorsEnd = 69;

// The line of a find in one sector.
Finding SectorFinding(SectorFind found, const char* name, uint32_t hardDisk, uint32_t dr, uint64_t sector,
                      const std::u16string& where, uint32_t slot)
{
    Finding finding;
    // Slot 0 marks the sectors before the first partition; any other slot is a partition's boot
    // area.
    finding.Kind = slot == 0 ? FindingKind::OtherSector : FindingKind::VbrSector;
    finding.HardDisk = hardDisk;
    finding.Dr = dr;
    finding.Slot = slot;
    finding.Sector = sector;
    finding.PeFile = found == SectorFind::PeFile;
    // A PE find carries no code name; only boot code finds name their code.
    if (finding.PeFile) {
        finding.Text = where + text::Format(" => PE file found in sector %" PRId64, static_cast<int64_t>(sector));
    } else {
        finding.CodeName = name;
        finding.Text = where + u" => " + text::Widen(name) +
                       text::Format(" found in sector %" PRId64, static_cast<int64_t>(sector));
    }
    return finding;
}

// The line that says what a partition's boot sector is, when it is a kind that is known.
std::optional<Finding> VolumeBootRecordFinding(const uint8_t* data, const BootCodeResult& code, uint32_t hardDisk,
                                               uint32_t dr, uint64_t sector, const std::u16string& where, uint32_t slot)
{
    // When DescribeBootSector recognises no kind, the sector gets no description line.
    const std::optional<std::string> kind = DescribeBootSector(data, code);
    if (!kind) return std::nullopt;
    Finding finding;
    finding.Kind = FindingKind::VolumeBootRecord;
    finding.HardDisk = hardDisk;
    finding.Dr = dr;
    finding.Slot = slot;
    finding.Sector = sector;
    finding.CodeName = code.Name;
    finding.Description = text::Widen(*kind);
    finding.Text = where + u" => " + finding.Description + text::Format(" in sector %" PRId64, static_cast<int64_t>(sector));
    return finding;
}

// Reads and tests sectors first to end - 1. `where` is the device part of the find line; `slot` is
// 0 for the sectors before the first partition.
void ScanRange(SectorReader& reader, uint32_t hardDisk, uint32_t dr, uint64_t first, uint64_t end, const std::u16string& where,
               uint32_t slot, std::vector<Finding>& findings)
{
    for (uint64_t sector = first; sector < end; ++sector) {
        SectorBuffer data = reader.Read(hardDisk, dr, sector);
        if (!data) continue;  // unreadable sectors are skipped
        const char* name = nullptr;
        BootCodeResult code;
        // A fresh result is used for each sector, so a code name cannot carry over from the sector
        // before.
        const SectorFind found = TestSector(data.get(), &name, &code);
        if (found != SectorFind::None) findings.push_back(SectorFinding(found, name, hardDisk, dr, sector, where, slot));
        // The partition's own boot sector: code.Name is set only for one that ends in 0x55 0xAA.
        if (slot != 0 && sector == first && code.Name != nullptr) {
            if (std::optional<Finding> kind = VolumeBootRecordFinding(data.get(), code, hardDisk, dr, sector, where, slot)) {
                findings.push_back(std::move(*kind));
            }
        }
    }
}

}  // namespace

SectorFind TestSector(const uint8_t* sector, const char** bootCodeName, BootCodeResult* codeOut)
{
    if (sector[510] == 0x55 && sector[511] == 0xAA) {
        BootCodeResult own;
        // Without codeOut, the result goes into a local, so IdentifySector always has somewhere to
        // write.
        BootCodeResult& code = codeOut != nullptr ? *codeOut : own;
        const uint32_t kind = IdentifySector(sector, code);
        // An empty code area (an extended partition's table sector) is no code found.
        if (kind == BootCodeUnknown || kind == BootCodeHidden || code.Empty) return SectorFind::None;
        *bootCodeName = code.Name;
        return SectorFind::BootCode;
    }
    if (sector[0] == 'M' && sector[1] == 'Z') {
        // The offset of the PE header, read as its low byte only.
        const unsigned at = sector[60];
        if (at + 3 < 512 && sector[at] == 'P' && sector[at + 1] == 'E' && sector[at + 2] == 0 && sector[at + 3] == 0) {
            return SectorFind::PeFile;
        }
    }
    return SectorFind::None;
}

void ScanOtherSectors(SectorReader& reader, uint32_t hardDisk, uint32_t dr, const uint8_t* mbrSector, std::vector<Finding>& findings)
{
    PartitionTable table{};
    ParsePartitionTable(table, mbrSector);
    uint64_t end = 0;
    if (table.Entries[0].Valid) {
        // A first partition at sector 63 or earlier ends the range at its start. One further out
        // caps the end at 69. A start of 63 reads sectors 1 to 62, and a start of 2048 reads 1 to
        // 68. Without a valid first entry, end stays 0 and nothing is read.
        end = table.Entries[0].StartSector > OldFirstPartition ? OtherSectorsEnd : table.Entries[0].StartSector;
    }
    ScanRange(reader, hardDisk, dr, 1, end, DiskId{hardDisk, dr}.DevicePath().substr(1), 0, findings);
}

void ScanPartitionBootSectors(SectorReader& reader, uint32_t hardDisk, uint32_t dr, const uint8_t* mbrSector,
                              std::vector<Finding>& findings)
{
    PartitionTable table{};
    ParsePartitionTable(table, mbrSector);
    // Only the four primary slots of the MBR's table are read, and their numbers 1 to 4 name the
    // finds.
    for (uint32_t slot = 1; slot <= 4; ++slot) {
        const PartitionEntry& entry = table.Entries[slot - 1];
        if (entry.Valid) {
            // An entry starting at 2048 has sectors 2048 to 2063 read.
            ScanSectorRange(reader, hardDisk, dr, entry.StartSector, entry.StartSector + SectorsPerBootArea, slot, findings);
        }
    }
}

void ScanSectorRange(SectorReader& reader, uint32_t hardDisk, uint32_t dr, uint64_t first, uint64_t end, uint32_t slot,
                     std::vector<Finding>& findings)
{
    // The location is the partition's path by slot, without its first character, with \VBR
    // appended.
    ScanRange(reader, hardDisk, dr, first, end, DiskId{hardDisk, dr}.PartitionPath(slot).substr(1) + u"\\VBR",
              slot, findings);
}

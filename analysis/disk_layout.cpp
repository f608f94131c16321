/*
 * Decodes a disk's partitions from sectors fetched through a reader the caller gives.
 * DecodeDiskLayout reads sector 0, stops when it lacks the boot signature or is a volume boot
 * sector, and looks for a 0xEE slot. With one, DecodeGpt checks the primary header and entry array
 * by CRC and tries backup headers when they fail. Without one, or when no GPT checks out,
 * DecodeMbr lists the primary slots and walks the extended chain. Both fill one DiskLayout and add
 * a note for each damaged or skipped part.
 */
#include "analysis/disk_layout.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

#include "base/little_endian.h"

namespace {

using little_endian::Load16;
using little_endian::Load32;
using little_endian::Load64;

// The four 16-byte primary slots fill bytes 446 to 509, just before the signature at 510.
constexpr std::size_t FirstEntryOffset = 446;
constexpr std::size_t EntryLength = 16;
constexpr uint8_t ProtectiveType = 0xEE;

// The containers of logical partitions, as Windows knows them: the extended partition (CHS and LBA
// forms). Linux's own extended type 0x85 is no container to Windows: it is a partition of its own
// type, and its chain is not followed.
bool IsContainer(uint8_t type) { return type == 0x05 || type == 0x0F; }

// The fields of one slot that the decoders use: the boot flag (byte 0), the type (byte 4), the
// first sector (bytes 8 to 11) and the sector count (bytes 12 to 15).
struct Slot {
    uint8_t Boot = 0;
    uint8_t Type = 0;
    uint32_t Start = 0;
    uint32_t Count = 0;
};

// `index` runs from 0 to 3; slot 2 starts at byte 446 + 2 * 16 = 478.
Slot SlotAt(const uint8_t* sector, std::size_t index)
{
    const uint8_t* raw = sector + FirstEntryOffset + index * EntryLength;
    return Slot{raw[0], raw[4], Load32(raw + 8), Load32(raw + 12)};
}

// Always checks bytes 510 and 511, so at 4096-byte sectors the signature is still looked for in
// the first 512 bytes.
bool HasSignature(const uint8_t* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

// A volume's own boot sector in sector 0 (a file system on the whole disk, as on many sticks): a
// jump, then a BIOS parameter block of a FAT volume, or the name of NTFS or exFAT. Its bytes 446 to
// 509 are code and messages, not a partition table.
bool IsVolumeBootSector(const uint8_t* sector)
{
    const bool jump = (sector[0] == 0xEB && sector[2] == 0x90) || sector[0] == 0xE9;
    if (!jump) return false;
    if (std::memcmp(sector + 3, "NTFS    ", 8) == 0 || std::memcmp(sector + 3, "EXFAT   ", 8) == 0) return true;
    const uint32_t bytesPerSector = Load16(sector + 11);
    const uint32_t sectorsPerCluster = sector[13];
    const bool sectorSize = bytesPerSector == 512 || bytesPerSector == 1024 || bytesPerSector == 2048 || bytesPerSector == 4096;
    const bool cluster = sectorsPerCluster != 0 && (sectorsPerCluster & (sectorsPerCluster - 1)) == 0;
    // A FAT candidate also needs at least one reserved sector and one or two FATs; unlike
    // FatFileSystem in boot_sector.cpp, no media byte or cluster count is checked.
    return sectorSize && cluster && Load16(sector + 14) >= 1 && (sector[16] == 1 || sector[16] == 2);
}

// A type GUID written as GuidText prints it, beside its display name; GptTypeName matches by text,
// so each entry must be upper case with dashes.
struct NamedGuid {
    const char* Text;
    const char16_t* Name;
};

constexpr NamedGuid GptTypes[] = {
    {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", u"EFI system"},
    {"024DEE41-33E7-11D3-9D69-0008C781F39F", u"MBR partition scheme"},
    {"21686148-6449-6E6F-744E-656564454649", u"BIOS boot"},
    {"D3BFE2DE-3DAF-11DF-BA40-E3A556D89593", u"Intel Fast Flash"},
    {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", u"Microsoft reserved"},
    {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", u"Microsoft basic data"},
    {"5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", u"Microsoft LDM metadata"},
    {"AF9B60A0-1431-4F62-BC68-3311714A69AD", u"Microsoft LDM data"},
    {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", u"Windows recovery"},
    {"E75CAF8F-F680-4CEE-AFA3-B001E56EFC2D", u"Microsoft Storage Spaces"},
    {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", u"Linux filesystem"},
    {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", u"Linux swap"},
    {"E6D6D379-F507-44C2-A23C-238F2A3DF928", u"Linux LVM"},
    {"A19D880F-05FC-4D3B-A006-743F0F84911E", u"Linux RAID"},
    {"933AC7E1-2EB4-4F13-B844-0E14E2AEF915", u"Linux home"},
    {"3B8F8425-20E0-4F3B-907F-1A25A76F98E8", u"Linux server data"},
    {"4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709", u"Linux root (x86-64)"},
    {"44479540-F297-41B2-9AF7-D131D5F0458A", u"Linux root (x86)"},
    {"B921B045-1DF0-41C3-AF44-4C6F280D3FAE", u"Linux root (ARM64)"},
    {"BC13C2FF-59E6-4262-A352-B275FD6F7172", u"Linux extended boot"},
    {"CA7D7CCB-63ED-4C53-861C-1742536059CC", u"Linux LUKS"},
    {"8DA63339-0007-60C0-C436-083AC8230908", u"Linux reserved"},
    {"48465300-0000-11AA-AA11-00306543ECAC", u"Apple HFS+"},
    {"7C3457EF-0000-11AA-AA11-00306543ECAC", u"Apple APFS"},
    {"426F6F74-0000-11AA-AA11-00306543ECAC", u"Apple boot"},
    {"516E7CB4-6ECF-11D6-8FF8-00022D09712B", u"FreeBSD data"},
    {"83BD6B9D-7F41-11DC-BE0B-001560B84F0F", u"FreeBSD boot"},
    {"516E7CB5-6ECF-11D6-8FF8-00022D09712B", u"FreeBSD swap"},
    {"516E7CB6-6ECF-11D6-8FF8-00022D09712B", u"FreeBSD UFS"},
    {"516E7CBA-6ECF-11D6-8FF8-00022D09712B", u"FreeBSD ZFS"},
    {"824CC7A0-36A8-11E3-890A-952519AD3F61", u"OpenBSD data"},
    {"6A898CC3-1DD2-11B2-99A6-080020736631", u"Solaris /usr or Apple ZFS"},
    {"FE3A2A5D-4F32-41A7-B725-ACCC3285A309", u"ChromeOS kernel"},
    {"3CB8E202-3B7E-47DD-8A3C-7FF2A13CFCEC", u"ChromeOS root"},
};

// The GPT header of one copy, checked.
struct GptHeader {
    // Taken from header bytes 24 to 91; ReadGptHeader fills these only once the signature, size
    // and CRC have passed.
    uint64_t MyLba = 0;
    uint64_t AlternateLba = 0;
    uint64_t FirstUsable = 0;
    uint64_t LastUsable = 0;
    uint64_t EntriesLba = 0;
    uint32_t EntryCount = 0;
    uint32_t EntryLength = 0;
    uint32_t EntriesCrc = 0;
};

// Reads and checks the header at `lba`; a problem text when it is not a sound header.
std::string ReadGptHeader(const LayoutSectorReader& read, uint64_t lba, uint64_t sectorCount, uint32_t sectorSize,
                          GptHeader* header)
{
    // The header is read as one sector, which is why headerSize may not exceed sectorSize before
    // the CRC reads that far.
    std::vector<uint8_t> sector(sectorSize);
    if (lba >= sectorCount || !read(lba, 1, sector.data())) return "cannot be read";
    if (std::memcmp(sector.data(), "EFI PART", 8) != 0) return "has no \"EFI PART\" signature";
    const uint32_t headerSize = Load32(sector.data() + 12);
    if (headerSize < 92 || headerSize > sectorSize) return "has a header size of " + std::to_string(headerSize);
    const uint32_t stored = Load32(sector.data() + 16);
    // The CRC is taken with its own field, bytes 16 to 19, zeroed; the stored value is read out
    // first.
    std::memset(sector.data() + 16, 0, 4);
    if (Crc32(sector.data(), headerSize) != stored) return "fails its header CRC";
    GptHeader h;
    h.MyLba = Load64(sector.data() + 24);
    h.AlternateLba = Load64(sector.data() + 32);
    h.FirstUsable = Load64(sector.data() + 40);
    h.LastUsable = Load64(sector.data() + 48);
    h.EntriesLba = Load64(sector.data() + 72);
    h.EntryCount = Load32(sector.data() + 80);
    h.EntryLength = Load32(sector.data() + 84);
    h.EntriesCrc = Load32(sector.data() + 88);
    if (h.MyLba != lba) return "names sector " + std::to_string(h.MyLba) + " as its own";
    // Entries shorter than 128 bytes could not hold the name field at bytes 56 to 127 that
    // DecodeGpt reads.
    if (h.EntryLength < 128 || h.EntryLength % 8 != 0) return "has an entry length of " + std::to_string(h.EntryLength);
    // Multiplied in 64 bits so that 0xFFFFFFFF entries of 128 bytes cannot wrap; the usual 128
    // entries of 128 bytes (16 KiB) pass.
    if (uint64_t{h.EntryCount} * h.EntryLength > MaxGptEntryArrayBytes) return "has an entry array too large to read";
    *header = h;
    // An empty string means success; *header is written only on this path.
    return {};
}

// Reads and checks the entry array that a sound header names.
std::string ReadGptEntries(const LayoutSectorReader& read, const GptHeader& header, uint64_t sectorCount,
                           uint32_t sectorSize, std::vector<uint8_t>* entries)
{
    const uint64_t bytes = uint64_t{header.EntryCount} * header.EntryLength;
    // Rounded up to whole sectors: 128 entries of 128 bytes at 512 bytes a sector is 16384 bytes,
    // or 32 sectors.
    const uint64_t sectors = (bytes + sectorSize - 1) / sectorSize;
    // Tested as a subtraction so that EntriesLba + sectors cannot overflow.
    if (header.EntriesLba >= sectorCount || sectors > sectorCount - header.EntriesLba) return "lie past the disk's end";
    std::vector<uint8_t> area(sectors * sectorSize);
    // An EntryCount of zero reads nothing; the CRC of zero bytes is then 0.
    if (sectors > 0 && !read(header.EntriesLba, static_cast<uint32_t>(sectors), area.data())) return "cannot be read";
    if (Crc32(area.data(), bytes) != header.EntriesCrc) return "fail their CRC";
    // The CRC covers the entry bytes only; the padding up to the sector's end is dropped after the
    // check.
    area.resize(bytes);
    *entries = std::move(area);
    return {};
}

bool DecodeGpt(const LayoutSectorReader& read, uint64_t sectorCount, uint32_t sectorSize, DiskLayout* layout)
{
    GptHeader header;
    std::vector<uint8_t> entries;
    // The primary header is looked for only at sector 1.
    std::string problem = ReadGptHeader(read, 1, sectorCount, sectorSize, &header);
    if (problem.empty()) {
        problem = ReadGptEntries(read, header, sectorCount, sectorSize, &entries);
        if (!problem.empty()) problem = "the primary GPT entries " + problem;
    } else {
        problem = "the primary GPT header " + problem;
    }
    if (!problem.empty()) {
        layout->Notes.push_back(problem);
        // The backup header sits in the disk's last sector; a sound primary header also names it.
        std::vector<uint64_t> places = {sectorCount - 1};
        // ReadGptHeader leaves `header` at its defaults when it fails, so AlternateLba is nonzero
        // only when the primary header passed and its entries failed; a place equal to the last
        // sector is not tried twice.
        if (header.AlternateLba != 0 && header.AlternateLba != sectorCount - 1) places.push_back(header.AlternateLba);
        bool found = false;
        for (uint64_t place : places) {
            GptHeader backup;
            std::string backupProblem = ReadGptHeader(read, place, sectorCount, sectorSize, &backup);
            // ReadGptEntries replaces `entries` only on success, so a failed copy leaves no
            // partial array behind.
            if (backupProblem.empty()) backupProblem = ReadGptEntries(read, backup, sectorCount, sectorSize, &entries);
            if (backupProblem.empty()) {
                header = backup;
                found = true;
                break;
            }
            layout->Notes.push_back("the backup GPT at sector " + std::to_string(place) + " " + backupProblem);
        }
        if (!found) return false;
        layout->GptBackupUsed = true;
        layout->Notes.push_back("the backup GPT was used");
    }
    layout->Style = LayoutStyle::Gpt;
    // Numbers count only kept entries: if entries 0 and 5 are in use, they become Partition1 and
    // Partition2 with EntryIndex 0 and 5.
    uint32_t number = 0;
    for (uint32_t i = 0; i < header.EntryCount; ++i) {
        const uint8_t* entry = entries.data() + std::size_t{i} * header.EntryLength;
        LaidOutPartition partition;
        std::memcpy(partition.TypeGuid.data(), entry, 16);
        // An all-zero type GUID marks an unused entry.
        if (partition.TypeGuid == Guid{}) continue;
        std::memcpy(partition.PartitionGuid.data(), entry + 16, 16);
        const uint64_t first = Load64(entry + 32);
        const uint64_t last = Load64(entry + 40);
        // Since last must be at least first, last below sectorCount also keeps first on the disk.
        if (last < first || last >= sectorCount) {
            layout->Notes.push_back("GPT entry " + std::to_string(i + 1) + " runs from sector " + std::to_string(first) +
                                    " to " + std::to_string(last) + ", outside the disk; left out");
            continue;
        }
        partition.Gpt = true;
        partition.Number = ++number;
        partition.EntryIndex = i;
        partition.StartSector = first;
        // Both ends are inclusive: sectors 2048 to 4095 make 2048 sectors.
        partition.SectorCount = last - first + 1;
        partition.Attributes = Load64(entry + 48);
        // The name holds up to 36 UTF-16 units at byte 56 and ends at the first zero unit or after
        // 72 bytes.
        for (std::size_t k = 0; k < 36; ++k) {
            const char16_t c = Load16(entry + 56 + 2 * k);
            if (c == 0) break;
            partition.Name.push_back(c);
        }
        // Attribute bit 2: legacy BIOS bootable.
        partition.Bootable = (partition.Attributes & 4) != 0;
        layout->Partitions.push_back(std::move(partition));
    }
    return true;
}

void DecodeMbr(const LayoutSectorReader& read, const uint8_t* mbr, uint64_t sectorCount, uint32_t sectorSize,
               DiskLayout* layout)
{
    layout->Style = LayoutStyle::Mbr;
    uint32_t number = 0;
    std::optional<Slot> extended;
    for (std::size_t i = 0; i < 4; ++i) {
        const Slot slot = SlotAt(mbr, i);
        // A slot counts only with a nonzero type and a nonzero count; a type of 0 with a count set
        // is skipped.
        if (slot.Type == 0 || slot.Count == 0) continue;
        if (IsContainer(slot.Type)) {
            // Only the first container's chain is walked; every container's start still goes into
            // ContainerStarts.
            if (!extended) extended = slot;
            layout->ContainerStarts.push_back(slot.Start);
            continue;
        }
        LaidOutPartition partition;
        partition.Number = ++number;
        partition.StartSector = slot.Start;
        partition.SectorCount = slot.Count;
        partition.MbrType = slot.Type;
        partition.Bootable = slot.Boot == 0x80;
        layout->Partitions.push_back(partition);
    }
    if (!extended) return;
    // The extended chain: each boot record holds a logical partition (relative to itself) and the
    // link to the next record (relative to the extended partition's start).
    const uint64_t base = extended->Start;
    uint64_t at = base;
    // Each record's sector is remembered, so a link pointing back to a record already read ends
    // the walk with a note instead of looping.
    std::set<uint64_t> seen;
    std::vector<uint8_t> sector(sectorSize);
    for (uint32_t records = 0;; ++records) {
        // Checked before reading, so at most MaxLogicalPartitions records are read.
        if (records == MaxLogicalPartitions) {
            layout->Notes.push_back("the extended chain goes on past " + std::to_string(MaxLogicalPartitions) +
                                    " boot records; the rest is left out");
            break;
        }
        if (!seen.insert(at).second) {
            layout->Notes.push_back("the extended chain loops back to sector " + std::to_string(at));
            break;
        }
        // Checked before the read, so the reader is never asked for a sector past the disk's end.
        if (at >= sectorCount || !read(at, 1, sector.data())) {
            layout->Notes.push_back("the extended boot record at sector " + std::to_string(at) + " cannot be read");
            break;
        }
        if (!HasSignature(sector.data())) {
            layout->Notes.push_back("the extended boot record at sector " + std::to_string(at) + " has no boot signature");
            break;
        }
        // Any non-container entry is the logical partition and any container entry the link, in
        // whichever slots they are (DR-DOS puts the link first); extra ones are left out.
        std::optional<Slot> logical, link;
        for (std::size_t i = 0; i < 4; ++i) {
            const Slot slot = SlotAt(sector.data(), i);
            if (slot.Type == 0 || slot.Count == 0) continue;
            // `role` refers to whichever optional this slot fills, so one test catches a second
            // logical entry or a second link.
            std::optional<Slot>& role = IsContainer(slot.Type) ? link : logical;
            if (role) {
                layout->Notes.push_back("the extended boot record at sector " + std::to_string(at) + " holds more than one " +
                                        (IsContainer(slot.Type) ? "link" : "logical partition") + "; slot " +
                                        std::to_string(i + 1) + " is left out");
                continue;
            }
            role = slot;
        }
        if (logical) {
            LaidOutPartition partition;
            partition.Number = ++number;
            // The logical start is relative to this record: a record at 10000 with start 63 gives
            // sector 10063.
            partition.StartSector = at + logical->Start;
            partition.SectorCount = logical->Count;
            partition.MbrType = logical->Type;
            partition.Bootable = logical->Boot == 0x80;
            partition.Logical = true;
            layout->Partitions.push_back(partition);
        }
        // A record without a link, or with a link start of 0, ends the chain quietly; a start of 0
        // would lead back to the first record.
        if (!link || link->Start == 0) break;
        // Links add to the extended partition's start: base 2048 and link start 20480 give the
        // next record at 22528.
        at = base + link->Start;
    }
}

}  // namespace

std::string GuidText(const Guid& g)
{
    // Forty bytes hold the 36 characters and the terminator.
    char text[40];
    // The first three fields are loaded little-endian and printed as numbers, the last eight bytes
    // in stored order: stored bytes 28 73 2A C1 print as C12A7328.
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Load32(g.data()),
                  Load16(g.data() + 4), Load16(g.data() + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

std::u16string GptTypeName(const Guid& type)
{
    const std::string text = GuidText(type);
    for (const NamedGuid& named : GptTypes) {
        if (text == named.Text) return named.Name;
    }
    return {};
}

uint32_t Crc32(const uint8_t* data, std::size_t length)
{
    // Built on the first call as a function-local static; each entry is its index shifted eight
    // times through the reflected polynomial.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Starts from all ones and inverts at the end; a length of zero returns 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

DiskLayout DecodeDiskLayout(const LayoutSectorReader& read, uint64_t sectorCount, uint32_t sectorSize)
{
    DiskLayout layout;
    // An empty disk or any other sector size gives Style None, no partitions and no notes.
    if (sectorCount == 0 || (sectorSize != 512 && sectorSize != 4096)) return layout;
    std::vector<uint8_t> mbr(sectorSize);
    // A whole sector is read, even at 4096 bytes; the slots and signature lie in its first 512
    // bytes.
    if (!read(0, 1, mbr.data()) || !HasSignature(mbr.data())) return layout;
    // Tested before the slots are read, so that a volume's code and messages at bytes 446 to 509
    // are never taken for partition entries.
    if (IsVolumeBootSector(mbr.data())) {
        layout.Notes.push_back("sector 0 is a volume boot sector: a file system on the whole disk, no partition table");
        return layout;
    }
    bool protective = false, others = false;
    for (std::size_t i = 0; i < 4; ++i) {
        const Slot slot = SlotAt(mbr.data(), i);
        // The 0xEE slot may be any of the four; any other nonzero type beside it makes the MBR
        // hybrid.
        if (slot.Type == ProtectiveType) protective = true;
        else if (slot.Type != 0) others = true;
    }
    if (protective) {
        if (DecodeGpt(read, sectorCount, sectorSize, &layout)) {
            layout.HybridMbr = others;
            return layout;
        }
        // DecodeGpt leaves its own notes and does not set Style on failure, so DecodeMbr then sets
        // Style to Mbr and those notes stay.
        layout.Notes.push_back("no sound GPT: the MBR's own slots are listed");
    }
    DecodeMbr(read, mbr.data(), sectorCount, sectorSize, &layout);
    return layout;
}

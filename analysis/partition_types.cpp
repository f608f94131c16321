/*
 * Turns MBR partition type bytes into printed names and coarse families, and turns sizes into
 * short text. A constexpr table of named bytes is checked at compile time for count and order,
 * then spread into a 256-slot lookup indexed by the byte. PartitionTypeName and
 * PartitionTypeFamily both read that lookup, so editing a name can move a type into another
 * family. FormatSize takes kilobytes and FormatByteSize takes bytes; each walks its unit list from
 * the largest unit down.
 */
#include "analysis/partition_types.h"

#include <array>
#include <cinttypes>
#include <cstddef>
#include <string_view>

#include "base/text.h"

namespace {

// One row of the name table: the type byte and its printed name, trailing blank included.
struct NamedType {
    uint8_t Type;
    const char* Name;
};

// Names as the lists print them: every name but 0x07 ends in one space; several bytes share one.
constexpr NamedType NamedTypes[] = {
    {0x00, " "},
    {0x01, "FAT12 "},
    {0x02, "XENIX root "},
    {0x03, "XENIX /usr "},
    {0x04, "FAT16 [CHS] "},
    {0x05, "Extended "},
    {0x06, "FAT16 "},
    {0x07, "NTFS / HPFS"},
    {0x08, "AIX / QNX "},
    {0x09, "AIX bootable "},
    {0x0A, "OS/2 Boot Manager "},
    {0x0B, "FAT32 [CHS] "},
    {0x0C, "FAT32 [LBA] "},
    {0x0E, "FAT16 [LBA] "},
    {0x0F, "Extended [LBA] "},
    {0x10, "OPUS "},
    {0x11, "Hidden FAT12 "},
    {0x12, "Diagnostic "},
    {0x14, "Hidden FAT16 "},
    {0x16, "Hidden FAT16 "},
    {0x17, "Hidden HPFS/NTFS "},
    {0x18, "AST SmartSleep "},
    {0x1B, "Hidden FAT32 "},
    {0x1C, "Hidden FAT32 [LBA] "},
    {0x1E, "Hidden FAT16 [LBA] "},
    {0x24, "NEC DOS 3.x "},
    {0x27, "RE Hidden partition "},
    {0x2A, "AFS "},
    {0x2B, "SylStor "},
    {0x32, "NOS "},
    {0x35, "JFS "},
    {0x38, "THEOS 3.2 "},
    {0x39, "Plan 9/THEOS 4 "},
    {0x3C, "PartitionMagic [PqRP] "},
    {0x3D, "Hidden NetWare "},
    {0x40, "Venix 80286 "},
    {0x41, "PPC PReP Boot "},
    {0x42, "SFS/Linux swap "},
    {0x43, "Linux native "},
    {0x44, "GoBack "},
    {0x45, "Boot-US "},
    {0x4A, "ALFS/THIN "},
    {0x4C, "Oberon "},
    {0x4D, "QNX4.x "},
    {0x4E, "QNX4.x 2 "},
    {0x4F, "QNX4.x 3 "},
    {0x50, "OnTrack DM "},
    {0x51, "OnTrack DM6 Aux "},
    {0x52, "CP/M "},
    {0x53, "OnTrack DM6 Aux "},
    {0x54, "OnTrack DM6 "},
    {0x55, "EZ-Drive "},
    {0x56, "Golden Bow "},
    {0x57, "DrivePro/VNDI "},
    {0x5C, "Priam Edisk "},
    {0x61, "SpeedStor "},
    {0x63, "GNU HURD "},
    {0x64, "Novell Netware "},
    {0x65, "Novell Netware "},
    {0x66, "Novell Netware SMS "},
    {0x67, "Novell "},
    {0x68, "Novell "},
    {0x70, "DiskSecure "},
    {0x72, "V7/x86 "},
    {0x74, "Scramdisk "},
    {0x75, "IBM PC/IX "},
    {0x77, "M2FS/M2CS "},
    {0x78, "XOSL FS "},
    {0x80, "Minix "},
    {0x81, "Minix/Linux "},
    {0x82, "Linux Swap "},
    {0x83, "Linux "},
    {0x84, "OS/2 hidden "},
    {0x85, "Linux Extended "},
    {0x86, "NTFS "},
    {0x87, "NTFS "},
    {0x88, "Linux plaintext "},
    {0x8A, "Linux kernel "},
    {0x8B, "Legacy FAT32 "},
    {0x8C, "Legacy FAT32 "},
    {0x8D, "FDISK 0.96 "},
    {0x8E, "Linux LVM "},
    {0x90, "FDISK 0.96 "},
    {0x91, "FDISK 0.96 "},
    {0x92, "FDISK 0.96 "},
    {0x93, "Amoeba "},
    {0x94, "Amoeba BBT "},
    {0x95, "MIT EXOPC "},
    {0x96, "CHRP ISO "},
    {0x98, "Datalight ROM-DOS "},
    {0x99, "DCE376 "},
    {0x9D, "SDF "},
    {0x9F, "BSD/OS "},
    {0xA0, "IBM Thinkpad "},
    {0xA5, "FreeBSD "},
    {0xA6, "OpenBSD "},
    {0xA7, "NeXTSTEP "},
    {0xA8, "Darwin UFS "},
    {0xA9, "NetBSD "},
    {0xAB, "Darwin boot "},
    {0xAF, "HFS+ "},
    {0xB7, "BSDI fs "},
    {0xB8, "BSDI swap "},
    {0xBB, "Boot Wizard/Acronis Hidden "},
    {0xBC, "Acronis Secure Zone "},
    {0xBE, "Solaris boot "},
    {0xC0, "CTOS-III PC "},
    {0xC1, "DRDOS/sec "},
    {0xC4, "DRDOS/sec "},
    {0xC6, "DRDOS/sec "},
    {0xC7, "Syrinx "},
    {0xCD, "CTOS-III PC "},
    {0xDA, "Non-FS data "},
    {0xDB, "CP/M/CTOS "},
    {0xDE, "Dell Utility "},
    {0xDF, "BootIt "},
    {0xE1, "DOS access "},
    {0xE3, "DOS read only "},
    {0xE4, "SpeedStor "},
    {0xEB, "BeOS fs "},
    {0xEE, "EFI GPT[1] "},
    {0xEF, "EFI [FAT 12/16] "},
    {0xF0, "Linux/PA-RISC b "},
    {0xF1, "SpeedStor "},
    {0xF2, "DOS secondary "},
    {0xF4, "SpeedStor "},
    {0xF7, "MVTFS "},
    {0xFD, "Linux raid auto "},
    {0xFE, "LANstep "},
    {0xFF, "BBT "},
};

// Spreads the rows into a table indexed by type byte; bytes with no row stay null from the
// value-initialized array, and the callers treat null as unnamed.
constexpr std::array<const char*, 256> BuildNameTable()
{
    std::array<const char*, 256> names{};
    for (const NamedType& row : NamedTypes) names[row.Type] = row.Name;
    return names;
}

// Checks that each row's byte is greater than the one before, which also rules out a byte listed
// twice, where a later row would silently replace an earlier one in BuildNameTable.
constexpr bool StrictlyAscending()
{
    for (std::size_t row = 1; row < std::size(NamedTypes); ++row) {
        if (NamedTypes[row - 1].Type >= NamedTypes[row].Type) return false;
    }
    return true;
}

// The count pins the table's size, so adding or dropping a row must also change this number.
static_assert(std::size(NamedTypes) == 130);
static_assert(StrictlyAscending(), "each type byte is named once, in ascending order");

constexpr std::array<const char*, 256> NameByType = BuildNameTable();

// Size is counted in the formatter's input unit: kilobytes for KilobyteUnits, bytes for ByteUnits.
struct Unit {
    uint64_t Size;
    const char* Word;
};

// Units from the largest down; a unit is used for sizes strictly above it.
constexpr uint64_t KiB = 1024;
// Each size here is one step smaller than in ByteUnits because the input is already in kilobytes,
// so KiB itself is labelled Mo.
constexpr Unit KilobyteUnits[] = {
    {KiB * KiB * KiB * KiB, "Po"},
    {KiB * KiB * KiB, "To"},
    {KiB * KiB, "Go"},
    {KiB, "Mo"},
};
constexpr Unit ByteUnits[] = {
    {KiB * KiB * KiB * KiB * KiB, "Po"},
    {KiB * KiB * KiB * KiB, "To"},
    {KiB * KiB * KiB, "Go"},
    {KiB * KiB, "Mo"},
};

}  // namespace

std::u16string PartitionTypeName(uint32_t type)
{
    // Only the low byte picks the name, so 0x183 reads as 0x83, "Linux ". A byte with no row
    // prints as hex with the same trailing blank, so 0x0D gives "0x0D ".
    const uint8_t byte = static_cast<uint8_t>(type & 0xFF);
    if (const char* name = NameByType[byte]) return text::Widen(name);
    return text::Format("0x%02X ", static_cast<unsigned>(byte));
}

PartitionFamily PartitionTypeFamily(uint32_t type)
{
    const char* name = NameByType[type & 0xFF];
    if (!name) return PartitionFamily::Other;
    const std::string_view text(name);
    // Hidden is tested first, so "Hidden FAT32 " and "Hidden HPFS/NTFS " count as Hidden rather
    // than Fat32 or Ntfs, while "Legacy FAT32 " still counts as Fat32.
    if (text.find("Hidden") != std::string_view::npos) return PartitionFamily::Hidden;
    if (text.find("FAT32") != std::string_view::npos) return PartitionFamily::Fat32;
    if (text.find("NTFS") != std::string_view::npos) return PartitionFamily::Ntfs;
    return PartitionFamily::Other;
}

std::u16string FormatSize(uint64_t kilobytes)
{
    // Above 99 units the count is whole by integer division, otherwise it has two decimals. For
    // Mo, 204800 gives "200 Mo" and 2048 gives "2.00 Mo", while 1024, not strictly above, falls
    // through to "1024 Ko".
    for (const Unit& unit : KilobyteUnits) {
        if (kilobytes > 99 * unit.Size) {
            return text::Format("%" PRIu64 " %s", kilobytes / unit.Size, unit.Word);
        }
        if (kilobytes > unit.Size) {
            const double units = static_cast<double>(kilobytes) / static_cast<double>(unit.Size);
            return text::Format("%.2f %s", units, unit.Word);
        }
    }
    return text::Format("%" PRIu64 " Ko", kilobytes);
}

std::u16string FormatByteSize(int64_t bytes)
{
    // The unit sizes are powers of two, so one division equals dividing by 1024 step by step.
    const double size = static_cast<double>(bytes);
    for (const Unit& unit : ByteUnits) {
        const int64_t unitSize = static_cast<int64_t>(unit.Size);
        const double units = size / static_cast<double>(unitSize);
        // Same thresholds as FormatSize, but with one decimal above 99 units; 200 * 1048576 bytes
        // gives "200.0 Mo".
        if (bytes > 99 * unitSize) return text::Format("%.1f %s", units, unit.Word);
        if (bytes > unitSize) return text::Format("%.2f %s", units, unit.Word);
    }
    // Below one Mo, 1536 gives "1.5 Ko", while 1024 or less, and any negative count, prints as
    // whole bytes, as in "-5 b".
    if (bytes > 1024) return text::Format("%.1f Ko", size / 1024.0);
    return text::Format("%" PRId64 " b", bytes);
}

#include "analysis/boot_sector.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "analysis/mbr.h"

namespace {

constexpr std::size_t CodeEnd = 510;  // the signature follows
constexpr uint8_t ProtectiveType = 0xEE;

uint16_t Le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t Le32(const uint8_t* at) { return Le16(at) | static_cast<uint32_t>(Le16(at + 2)) << 16; }

bool TextAt(const uint8_t* sector, std::size_t offset, std::string_view text)
{
    return std::memcmp(sector + offset, text.data(), text.size()) == 0;
}

bool Holds(const uint8_t* sector, std::size_t from, std::string_view text)
{
    const uint8_t* end = sector + CodeEnd;
    return std::search(sector + from, end, text.begin(), text.end()) != end;
}

// A file system's volume boot record: its name and where its code starts, after the parameter block
// (so that a volume label is never read as code).
struct FileSystem {
    const char* Name;
    std::size_t CodeStart;
};

// FAT12, FAT16 or FAT32, from a parameter block that holds together: a jump, a sector size of 512
// to 4096 bytes, a power-of-two cluster, one or two FATs, a media byte. FAT32 has no root folder
// entries and no 16-bit FAT size; the others are told apart by their cluster count, as the FAT
// drivers do.
std::optional<FileSystem> FatFileSystem(const uint8_t* sector)
{
    const bool jump = (sector[0] == 0xEB && sector[2] == 0x90) || sector[0] == 0xE9;
    const uint32_t bytesPerSector = Le16(sector + 11);
    const uint32_t sectorsPerCluster = sector[13];
    const uint32_t reserved = Le16(sector + 14);
    const uint32_t fats = sector[16];
    const uint32_t media = sector[21];
    const bool sizes = (bytesPerSector == 512 || bytesPerSector == 1024 || bytesPerSector == 2048 || bytesPerSector == 4096) &&
                       sectorsPerCluster != 0 && (sectorsPerCluster & (sectorsPerCluster - 1)) == 0;
    if (!jump || !sizes || reserved == 0 || fats == 0 || fats > 2 || (media != 0xF0 && media < 0xF8)) return std::nullopt;

    const uint32_t rootEntries = Le16(sector + 17);
    const uint32_t fatSize16 = Le16(sector + 22);
    if (fatSize16 == 0) {
        if (rootEntries != 0 || Le32(sector + 36) == 0) return std::nullopt;
        return FileSystem{"FAT32", 0x5A};
    }
    const uint64_t total = Le16(sector + 19) != 0 ? Le16(sector + 19) : Le32(sector + 32);
    const uint64_t rootSectors = (rootEntries * 32ull + bytesPerSector - 1) / bytesPerSector;
    const uint64_t meta = reserved + static_cast<uint64_t>(fats) * fatSize16 + rootSectors;
    if (total <= meta) return std::nullopt;
    const uint64_t clusters = (total - meta) / sectorsPerCluster;
    return FileSystem{clusters < 4085 ? "FAT12" : "FAT16", 0x3E};
}

std::optional<FileSystem> VolumeFileSystem(const uint8_t* sector)
{
    if (TextAt(sector, 3, "NTFS    ")) return FileSystem{"NTFS", 0x54};
    if (TextAt(sector, 3, "EXFAT   ")) return FileSystem{"exFAT", 0x78};
    if (TextAt(sector, 3, "-FVE-FS-")) return FileSystem{"BitLocker", 0x5A};
    if (TextAt(sector, 3, std::string_view("ReFS\0\0\0\0", 8))) return FileSystem{"ReFS", 0x48};
    return FatFileSystem(sector);
}

// A standard table name without its " MBR Code" or " Boot Code".
std::string ShortName(std::string_view name)
{
    for (std::string_view suffix : {std::string_view(" MBR Code"), std::string_view(" Boot Code")}) {
        if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
            return std::string(name.substr(0, name.size() - suffix.size()));
        }
    }
    return std::string(name);
}

// SYSLINUX and EXTLINUX write their name where a parameter block has its system's name.
bool NamedSyslinux(const uint8_t* sector) { return TextAt(sector, 3, "SYSLINUX") || TextAt(sector, 3, "EXTLINUX"); }

// What the code loads or is: by the name the digests gave it, else by the file names and texts of
// the loaders, searched from `from` on.
std::optional<std::string> Loader(const uint8_t* sector, std::size_t from, const BootCodeResult& code)
{
    if (code.Empty) return "no boot code";
    if (code.StandardRow != 0) {
        const std::string name = ShortName(code.Name);
        if (name == "mkfs.fat" || name == "mkntfs") return name + " code, not bootable";
        return name;
    }
    if (NamedSyslinux(sector)) return "SYSLINUX";
    if (code.MatchIndex != 0 && code.Name != nullptr) return std::string("boot code: ") + code.Name;
    if (Holds(sector, from, "BOOTMGR")) return "BOOTMGR";
    if (Holds(sector, from, "NTLDR")) return "NTLDR";
    if (Holds(sector, from, "SYSLINUX") || Holds(sector, from, "EXTLINUX")) return "SYSLINUX";
    if (Holds(sector, from, "GRUB")) return "GRUB";
    if (Holds(sector, from, "IO      SYS") || Holds(sector, from, "MSDOS   SYS")) return "IO.SYS";
    if (Holds(sector, from, "not a bootable disk")) return "not bootable";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> DescribeBootSector(const uint8_t* sector, const BootCodeResult& code)
{
    if (sector[510] != 0x55 || sector[511] != 0xAA) return std::nullopt;

    if (const std::optional<FileSystem> fs = VolumeFileSystem(sector)) {
        std::string text = std::string(fs->Name) + " volume boot record";
        if (const std::optional<std::string> loader = Loader(sector, fs->CodeStart, code)) text += " (" + *loader + ")";
        return text;
    }

    // A loader's own boot record, on a partition without a parameter block (ext2/3/4, say).
    // SYSLINUX's code runs on into the bytes where an MBR has its table.
    if (NamedSyslinux(sector)) return std::string("SYSLINUX volume boot record");

    PartitionTable table{};
    ParsePartitionTable(table, sector);
    // The entry that protects a GPT starts right after the MBR, at sector 1; beside other entries it
    // makes a hybrid MBR.
    for (const PartitionEntry& entry : table.Entries) {
        if (entry.Type != ProtectiveType || entry.StartSector != 1) continue;
        std::string text = table.ValidCount == 1 ? "GPT protective MBR" : "GPT hybrid MBR";
        if (code.Empty) return text + " (no boot code)";
        return text + " (boot code: " + (code.Name != nullptr ? code.Name : "Unknown MBR Code") + ")";
    }

    // GRUB's, only where the sector holds no partition table, so that an MBR is never taken for one.
    if (table.ValidCount != 0) return std::nullopt;
    const std::optional<std::string> loader = Loader(sector, 0, code);
    if (loader && (*loader == "GRUB 2" || *loader == "GRUB Legacy")) {
        return *loader + " volume boot record";
    }
    return std::nullopt;
}

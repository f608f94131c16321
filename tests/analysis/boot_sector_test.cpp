/*
 * Checks boot sector identification on disk images that real tools (mkfs.fat, mkntfs, mkfs.exfat,
 * sgdisk, sfdisk, dd) build in the test's folder. Each test reads back sector 0 and compares two
 * things: the name IdentifySector gives the boot code, and the text DescribeBootSector gives the
 * whole sector. The second test starts from tool-made FAT32 and NTFS sectors and overwrites their
 * code area and OEM name. This reaches loaders and file systems that no tool here writes.
 * SCOPED_TRACE labels each table row, so a failure points at its case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/boot_code.h"
#include "analysis/boot_sector.h"
#include "tests/test_support.h"

namespace {

class BootSectorTest : public TempFolderTest {
protected:
    // Sector 0 of v.img, which `command` makes in the test's folder.
    static std::vector<uint8_t> SectorMadeBy(const std::string& command)
    {
        // Removed first because truncate and dd with conv=notrunc keep an existing file's bytes,
        // so one case's image would otherwise leak into the next.
        std::filesystem::remove("v.img");
        // The braces group a whole && chain, so a single redirection silences every tool in it.
        const std::string quiet = "{ " + command + "; } >/dev/null 2>&1";
        // EXPECT rather than ASSERT, so a failing command is reported with its text and the sector
        // is still read and compared.
        EXPECT_EQ(std::system(quiet.c_str()), 0) << command;
        std::vector<uint8_t> sector = ReadBytes("v.img");
        // Keeps only the first sector; a file shorter than 512 bytes is padded with zeros to that
        // length.
        sector.resize(512);
        return sector;
    }
};

// Holds the two results apart, so a failure shows which of them differs.
struct Described {
    std::string CodeName;
    std::optional<std::string> Description;
};

Described Describe(const std::vector<uint8_t>& sector)
{
    BootCodeResult code;
    // The code result must be filled before DescribeBootSector runs, since the description can
    // name the code, as in "boot code: SYSLINUX GPT MBR Code".
    IdentifySector(sector.data(), code);
    return {code.Name, DescribeBootSector(sector.data(), code)};
}

// Folder of boot code samples set at build time; the cases copy files from its syslinux-common and
// grub-pc-bin subfolders.
const std::string Samples = KESTREL_BOOT_CODE_SAMPLES;

// Volumes and disks as the tools of today make them: the code each writes is named, and the
// sector is said to be what it is.
TEST_F(BootSectorTest, VolumesAndDisksAsToolsMakeThem)
{
    struct Case {
        const char* What;
        std::string Command;
        const char* CodeName;
        std::optional<std::string> Description;
    };
    // A plain MBR disk is expected to get no description, even with GRUB 2's code. The same GRUB 2
    // code counts as a volume boot record once the table bytes are zeroed.
    const Case cases[] = {
        {"FAT12", "truncate -s 2M v.img && mkfs.fat -F 12 v.img", "mkfs.fat Boot Code",
         "FAT12 volume boot record (mkfs.fat code, not bootable)"},
        {"FAT16", "truncate -s 20M v.img && mkfs.fat -F 16 -n BOOTMGR v.img", "mkfs.fat Boot Code",
         "FAT16 volume boot record (mkfs.fat code, not bootable)"},
        {"FAT32, a volume id of 0x90 bytes", "truncate -s 40M v.img && mkfs.fat -F 32 -i 90909090 v.img",
         "mkfs.fat Boot Code", "FAT32 volume boot record (mkfs.fat code, not bootable)"},
        {"NTFS", "truncate -s 8M v.img && mkntfs -F -Q -L Data v.img", "mkntfs Boot Code",
         "NTFS volume boot record (mkntfs code, not bootable)"},
        {"exFAT", "truncate -s 8M v.img && mkfs.exfat v.img", "Unknown MBR Code", "exFAT volume boot record"},
        {"a fresh GPT", "truncate -s 4M v.img && sgdisk -o v.img", "Empty MBR Code", "GPT protective MBR (no boot code)"},
        {"a GPT with SYSLINUX's code",
         "truncate -s 4M v.img && sgdisk -o v.img && dd if=" + Samples + "/syslinux-common/gptmbr.bin of=v.img conv=notrunc",
         "SYSLINUX GPT MBR Code", "GPT protective MBR (boot code: SYSLINUX GPT MBR Code)"},
        {"a hybrid MBR", "truncate -s 4M v.img && sgdisk -o -n 1:2048:+1M -h 1 v.img", "Empty MBR Code",
         "GPT hybrid MBR (no boot code)"},
        {"an MBR disk", "truncate -s 4M v.img && echo 'start=2048, type=83' | sfdisk -q v.img", "Empty MBR Code",
         std::nullopt},
        {"GRUB 2 on a partition of its own, with zeros where an MBR has its table",
         "cp " + Samples + "/grub-pc-bin/i386-pc/boot.img v.img && dd if=/dev/zero of=v.img bs=1 seek=446 count=64 conv=notrunc",
         "GRUB 2 MBR Code", "GRUB 2 volume boot record"},
        {"GRUB 2 in an MBR",
         "truncate -s 4M v.img && dd if=" + Samples + "/grub-pc-bin/i386-pc/boot.img of=v.img conv=notrunc && "
         "echo 'start=2048, type=83' | sfdisk -q v.img",
         "GRUB 2 MBR Code", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const Described found = Describe(SectorMadeBy(c.Command));
        EXPECT_EQ(found.CodeName, c.CodeName);
        EXPECT_EQ(found.Description, c.Description);
    }
}

// The loader of a file system's boot record is read from its code, never from its parameter block:
// Windows' volumes, by the texts of their code, and kinds no tool here makes.
TEST_F(BootSectorTest, LoadersByTheTextsOfTheirCode)
{
    // Labelled BOOTMGR, so a later case can show that the label alone does not make the
    // description name that loader.
    const std::vector<uint8_t> fat32 = SectorMadeBy("truncate -s 40M v.img && mkfs.fat -F 32 -n BOOTMGR v.img");
    const std::vector<uint8_t> ntfs = SectorMadeBy("truncate -s 8M v.img && mkntfs -F -Q v.img");
    // Fills everything from `at` up to the signature at 510 with one filler byte, then writes
    // `text` 100 bytes further on. The loader can then be found only from that text; for FAT32, at
    // 0x5A, the text starts at 90 + 100 = 190.
    auto withCode = [](std::vector<uint8_t> sector, std::size_t at, const std::string& text) {
        for (std::size_t i = at; i < 510; ++i) sector.at(i) = 0x33;
        for (std::size_t i = 0; i < text.size(); ++i) sector.at(at + 100 + i) = static_cast<uint8_t>(text[i]);
        return sector;
    };
    // Overwrites the eight-byte OEM name at offset 3; `oem` must hold eight bytes, which is why
    // ReFS's name spells out its zeros.
    auto withOem = [](std::vector<uint8_t> sector, const std::string& oem) {
        std::memcpy(sector.data() + 3, oem.data(), 8);
        return sector;
    };
    struct Case {
        const char* What;
        std::vector<uint8_t> Sector;
        std::optional<std::string> Description;
    };
    std::vector<uint8_t> noSignature = ntfs;
    // Byte 511 is the signature's second byte; clearing it alone must leave the sector
    // undescribed.
    noSignature[511] = 0;
    // The DOS case writes the two names as padded 11-byte directory forms. EXTLINUX also gets a
    // type and start in the first table slot, so its sector reads like a partition table too. Byte
    // 16 is set to a FAT count of 3, which must give no description.
    const Case cases[] = {
        {"NTFS, Vista and later", withCode(ntfs, 0x54, "BOOTMGR is compressed"), "NTFS volume boot record (BOOTMGR)"},
        {"NTFS, XP", withCode(ntfs, 0x54, "NTLDR is missing"), "NTFS volume boot record (NTLDR)"},
        {"FAT32, BOOTMGR", withCode(fat32, 0x5A, "BOOTMGR    "), "FAT32 volume boot record (BOOTMGR)"},
        {"FAT32, labelled BOOTMGR, other code", withCode(fat32, 0x5A, "Press a key"), "FAT32 volume boot record"},
        {"FAT32, DOS", withCode(fat32, 0x5A, "IO      SYSMSDOS   SYS"), "FAT32 volume boot record (IO.SYS)"},
        {"BitLocker", withOem(withCode(fat32, 0x5A, "BOOTMGR"), "-FVE-FS-"), "BitLocker volume boot record (BOOTMGR)"},
        {"ReFS", withOem(withCode(ntfs, 0x54, ""), std::string("ReFS\0\0\0\0", 8)), "ReFS volume boot record"},
        {"FAT32, SYSLINUX by its name", withOem(withCode(fat32, 0x5A, "Boot error"), "SYSLINUX"),
         "FAT32 volume boot record (SYSLINUX)"},
        {"EXTLINUX on ext4, its code where a table would be",
         [&] { auto s = withOem(withCode(ntfs, 0x54, ""), "EXTLINUX"); s[0x1BE + 4] = 0x83; s[0x1BE + 8] = 1; return s; }(),
         "SYSLINUX volume boot record"},
        {"no signature", noSignature, std::nullopt},
        {"FAT32 with 3 FATs", [&] { auto s = withCode(fat32, 0x5A, ""); s[16] = 3; return s; }(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Describe(c.Sector).Description, c.Description);
    }
}

}  // namespace

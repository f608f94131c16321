// What kind of boot sector a sector is: the file system whose volume boot record it is, read from
// its parameter block, and what its code loads; or a GPT protective MBR.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "analysis/boot_code.h"

// One phrase, such as "NTFS volume boot record (BOOTMGR)", "FAT32 volume boot record (mkfs.fat code,
// not bootable)", "GPT protective MBR (no boot code)" or "GPT protective MBR (boot code: GRUB 2 MBR
// Code)"; a protective entry beside others makes a "GPT hybrid MBR". `code` is what IdentifySector
// said of the same 512-byte sector. Empty for a sector that is none of the kinds known: no file
// system's boot record, no protective MBR, and no boot loader's own volume boot code (GRUB 2,
// SYSLINUX) either.
std::optional<std::string> DescribeBootSector(const uint8_t* sector, const BootCodeResult& code);

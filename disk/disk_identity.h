// What a disk or partition device is: size, partition type, fixed or removable, boot flag; and the
// hardware behind a disk (vendor, revision, bus, adapter limits) as a row of PropertyList.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/native.h"

inline constexpr uint32_t IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x70000;
inline constexpr uint32_t IOCTL_DISK_GET_PARTITION_INFO = 0x74004;
inline constexpr uint32_t IOCTL_STORAGE_QUERY_PROPERTY = 0x2D1400;

// The status reported for a device that answers the partition query but not the geometry query.
inline constexpr native::NTSTATUS StatusGeometryUnavailable = static_cast<native::NTSTATUS>(0xC0000371u);

inline constexpr char16_t FixedMediaText[] = u"[Fixed]";
inline constexpr char16_t RemovableMediaText[] = u"[Removable]";

struct DiskInfo {
    uint8_t BootIndicator = 0;
    std::u16string DevicePath;
    std::u16string MediaText;  // "[Fixed]" or "[Removable]" for a whole disk; empty otherwise
    std::u16string SizeText;   // the device's length in bytes, as FormatByteSize writes it
    std::u16string TypeText;   // "0x%.2X %s" with the type byte and its name; the name alone for 0
};

// A whole-disk path is one that contains "\DR".
bool IsWholeDiskPath(std::u16string_view path);

// 0 and a filled record, or the failing status and a cleared record. A device that does not exist
// or refuses the partition query gives that status; one that refuses the geometry query gives
// StatusGeometryUnavailable.
native::NTSTATUS QueryDiskInfo(std::u16string_view path, DiskInfo& info);

// The number of 512-byte sectors of a device; 0 on any failure.
uint64_t QueryDiskSectorCount(std::u16string_view path);

// Adds one row to PropertyList: the device path without its leading backslash, vendor and product,
// revision, bus, PIO, maximum transfer and alignment. 0, or the failing status and no row.
native::NTSTATUS ListDiskProperties(uint32_t hardDisk, uint32_t dr);

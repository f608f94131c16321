// What a disk or partition device is: size, partition type, fixed or removable, boot flag; and the
// hardware behind a disk (vendor, revision, bus, adapter limits) as a row of PropertyList.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/native.h"

inline constexpr uint32_t IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x70000;
inline constexpr uint32_t IOCTL_DISK_GET_PARTITION_INFO = 0x74004;
// Asked only of a partition that refuses the query above: the partitions of a GUID partition table.
inline constexpr uint32_t IOCTL_DISK_GET_PARTITION_INFO_EX = 0x70048;
inline constexpr uint32_t IOCTL_STORAGE_QUERY_PROPERTY = 0x2D1400;

// The status reported for a device that answers the partition query but not the geometry query.
inline constexpr native::NTSTATUS StatusGeometryUnavailable = static_cast<native::NTSTATUS>(0xC0000371u);

// The media type of a whole disk's geometry. Partitions, and media of any other type, are Other.
enum class DiskMedia { Other, Fixed, Removable };

struct DiskInfo {
    uint8_t BootIndicator = 0;
    uint8_t TypeByte = 0;
    std::u16string DevicePath;
    DiskMedia Media = DiskMedia::Other;
    int64_t Length = 0;        // the device's length in bytes, as the partition query reports it
    std::u16string SizeText;   // Length as FormatByteSize writes it
    std::u16string TypeText;   // "0x%.2X %s" with the type byte and its name; the name alone for 0;
                               // for a GPT partition the name of its type GUID
    uint32_t BytesPerSector = 512;  // the logical sector, as the geometry query reports it
};

// The storage and adapter descriptors of a disk, as values and as the texts the lists show.
struct DiskProperties {
    std::u16string DevicePath;
    std::u16string Vendor;         // the cleaned descriptor strings
    std::u16string Product;
    std::u16string Revision;
    std::u16string VendorProduct;  // "vendor product"; the product alone when the vendor is absent
                                   // or shorter than three characters
    uint32_t BusType = 0;
    std::u16string BusText;
    bool UsesPio = false;
    uint32_t MaxTransfer = 0;
    std::u16string MaxTransferText;
    uint32_t AlignmentMask = 0;
    std::u16string AlignmentText;
};

// A whole-disk path is one that contains "\DR".
bool IsWholeDiskPath(std::u16string_view path);

// 0 and a filled record, or the failing status and a cleared record. A device that does not exist
// or refuses the partition query gives that status; one that refuses the geometry query gives
// StatusGeometryUnavailable.
native::NTSTATUS QueryDiskInfo(std::u16string_view path, DiskInfo& info);

// The number of logical sectors of a device (QueryBytesPerSector); 0 on any failure.
uint64_t QueryDiskSectorCount(std::u16string_view path);

// The logical sector of a disk device in bytes, as its geometry query reports it (512, 1024, 2048
// or 4096); 512 when the query fails or reports another value. Sector numbers of a disk count in
// these sectors.
uint32_t QueryBytesPerSector(std::u16string_view path);

// Reads the storage descriptor and the adapter descriptor of the disk. 0 and a filled record, or
// the failing status and the record untouched.
native::NTSTATUS QueryDiskProperties(uint32_t hardDisk, uint32_t dr, DiskProperties& properties);

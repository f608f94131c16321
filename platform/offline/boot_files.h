// The files of an offline machine's disks that hold its boot settings, read through the disks' own
// sources: the boot configuration store on an EFI system partition (its FAT read by the program's
// own reader) or an NTFS partition, and each Windows installation's SYSTEM hive (NTFS read with The
// Sleuth Kit, fed the disk's bytes through tsk_img_open_external, so every image format works).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/native.h"
#include "platform/offline/disk_source.h"

namespace offline {

// Files larger than this are named, not read.
inline constexpr uint64_t MaxHiveFileBytes = 256ull << 20;

struct HiveFile {
    native::OfflineHive::Kind What = native::OfflineHive::Kind::BcdStore;
    uint32_t HardDisk = 0;
    uint32_t PartitionNumber = 0;  // as the offline machine numbers the disk's partitions
    std::u16string Partition;      // "\Device\Harddisk0\Partition1"
    std::u16string Path;           // "\EFI\Microsoft\Boot\BCD", "\Boot\BCD", "\Windows\System32\config\SYSTEM"
    std::vector<uint8_t> Bytes;    // the whole file; empty when it could not be read
    std::u16string Problem;        // why not, in one line; empty when read
};

// The boot configuration stores and SYSTEM hives on the disks: sources[N] is hard disk N (null
// entries are skipped). Each EFI system partition is searched for \EFI\Microsoft\Boot\BCD, each
// NTFS partition for \Boot\BCD and \Windows\System32\config\SYSTEM (names compared without regard
// to case). Disk by disk, partitions in layout order, a partition's store before its SYSTEM hive.
// A file that is absent is not listed; one that is present but cannot be read (damaged volume,
// larger than MaxHiveFileBytes) is listed with its Problem. A volume that cannot be opened at all
// gives one entry with the reason, since nothing on it was checked: an NTFS volume its SYSTEM hive
// ("the NTFS volume could not be read: ..."), an EFI system partition its store ("the EFI system
// partition could not be read: ..."). A partition whose first sector carries the NTFS OEM id is
// read as NTFS whatever its type; a name that only a deleted entry carries is not there, as the
// system would not open it. Nothing is written to the sources.
std::vector<HiveFile> FindHiveFiles(const std::vector<std::shared_ptr<const DiskSource>>& sources);

}  // namespace offline

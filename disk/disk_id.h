// A physical disk as the system names it: hard disk number and DR number, and the names built
// from them (its device path, its partitions' device paths, the label of its dump files).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct DiskId {
    uint32_t HardDisk = 0;
    uint32_t Dr = 0;

    // "\Device\Harddisk%u\DR%u"
    std::u16string DevicePath() const;
    // "\Device\Harddisk%u\Partition%u"; partition 0 is the whole disk.
    std::u16string PartitionPath(uint32_t partition) const;
    // "Hdd%u_DR%u", the label of the disk's dump files.
    std::u16string DumpLabel() const;

    // The numbers of a device path "\Device\Harddisk%u\DR%u", read as the sector viewer reads the
    // text of its device box: the text starts with "\Device\Harddisk" (letter case counts), the
    // hard disk number is what stands between that and the last backslash, the DR number what
    // follows the letters "DR" after it; each is read like atol (no digits read as 0, a negative
    // number wraps). Nothing when the prefix or the "DR" is missing.
    static std::optional<DiskId> Parse(std::u16string_view devicePath);

    friend bool operator==(const DiskId&, const DiskId&) = default;
};

// A whole disk's layout from any bytes: the MBR, an extended chain that may loop or run off the
// disk, a GPT with any header and entries. The input is the disk (whole 512-byte sectors); the
// decode must end, read only sectors of the disk, and give partitions that lie on it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/disk_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    constexpr uint32_t SectorLength = 512;
    // At least 3 sectors so that GPT headers have somewhere to be; the input at the start, the
    // rest zeros, and the last sector the input's first (a backup GPT header often sits there).
    const uint64_t sectors = 3 + size / SectorLength;
    std::vector<uint8_t> disk(sectors * SectorLength);
    std::memcpy(disk.data(), data, size);
    if (size >= 2 * SectorLength) std::memcpy(disk.data() + (sectors - 1) * SectorLength, data + SectorLength, SectorLength);
    uint64_t reads = 0;
    const DiskLayout layout = DecodeDiskLayout(
        [&](uint64_t first, uint32_t count, uint8_t* out) {
            if (first >= sectors || count > sectors - first) std::abort();  // asked past the disk's end
            ++reads;
            std::memcpy(out, disk.data() + first * SectorLength, std::size_t{count} * SectorLength);
            return true;
        },
        sectors, SectorLength);
    if (reads > MaxLogicalPartitions + 8) std::abort();
    uint32_t number = 0;
    for (const LaidOutPartition& partition : layout.Partitions) {
        if (partition.Number != ++number) std::abort();
        if (partition.Gpt != (layout.Style == LayoutStyle::Gpt)) std::abort();
        if (partition.Gpt && partition.StartSector + partition.SectorCount > sectors) std::abort();
        if (partition.Name.size() > 36) std::abort();
        GptTypeName(partition.TypeGuid);
        GuidText(partition.PartitionGuid);
    }
    if (layout.Partitions.size() > 4 + MaxLogicalPartitions && layout.Style == LayoutStyle::Mbr) std::abort();
    return 0;
}

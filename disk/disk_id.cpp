/*
 * Builds and parses the NT device names of a physical disk from its hard disk and DR numbers.
 * DevicePath, PartitionPath and Parse share DevicePrefix, so a path from DevicePath, such as
 * "\Device\Harddisk3\DR5", parses back to 3 and 5.
 */
#include "disk/disk_id.h"

#include "base/text.h"

namespace {

constexpr std::u16string_view DevicePrefix = u"\\Device\\Harddisk";

// "\Device\Harddisk%u" + `kind` + "%u": a scan forms every one of the 16 x 256 disk names.
std::u16string NumberedPath(uint32_t hardDisk, std::u16string_view kind, uint32_t number)
{
    std::u16string path;
    // The three characters reserved for each number cover every number below 1000, so the numbers
    // a scan forms never make the string grow again.
    path.reserve(DevicePrefix.size() + 3 + kind.size() + 3);
    path.append(DevicePrefix);
    text::AppendDecimal(path, hardDisk);
    path.append(kind);
    text::AppendDecimal(path, number);
    return path;
}

}  // namespace

std::u16string DiskId::DevicePath() const { return NumberedPath(HardDisk, u"\\DR", Dr); }

std::u16string DiskId::PartitionPath(uint32_t partition) const { return NumberedPath(HardDisk, u"\\Partition", partition); }

std::u16string DiskId::DumpLabel() const { return text::Format("Hdd%u_DR%u", HardDisk, Dr); }

std::optional<DiskId> DiskId::Parse(std::u16string_view devicePath)
{
    if (devicePath.substr(0, DevicePrefix.size()) != DevicePrefix) return std::nullopt;
    // The last backslash must lie past the prefix and be followed by "DR":
    // "\Device\Harddisk2\Partition1" gives nothing.
    const std::size_t slash = devicePath.rfind(u'\\');
    if (slash < DevicePrefix.size() || devicePath.substr(slash + 1, 2) != u"DR") return std::nullopt;
    DiskId id;
    const std::u16string_view hardDisk = devicePath.substr(DevicePrefix.size(), slash - DevicePrefix.size());
    id.HardDisk = static_cast<uint32_t>(text::ReadLong(hardDisk));
    // The offset slash + 3 skips the backslash and the two letters "DR".
    id.Dr = static_cast<uint32_t>(text::ReadLong(devicePath.substr(slash + 3)));
    return id;
}

#include "disk/disk_id.h"

#include "base/text.h"

namespace {

constexpr std::u16string_view DevicePrefix = u"\\Device\\Harddisk";

}  // namespace

std::u16string DiskId::DevicePath() const { return text::Format("\\Device\\Harddisk%u\\DR%u", HardDisk, Dr); }

std::u16string DiskId::PartitionPath(uint32_t partition) const
{
    return text::Format("\\Device\\Harddisk%u\\Partition%u", HardDisk, partition);
}

std::u16string DiskId::DumpLabel() const { return text::Format("Hdd%u_DR%u", HardDisk, Dr); }

std::optional<DiskId> DiskId::Parse(std::u16string_view devicePath)
{
    if (devicePath.substr(0, DevicePrefix.size()) != DevicePrefix) return std::nullopt;
    const std::size_t slash = devicePath.rfind(u'\\');
    if (slash < DevicePrefix.size() || devicePath.substr(slash + 1, 2) != u"DR") return std::nullopt;
    DiskId id;
    const std::u16string_view hardDisk = devicePath.substr(DevicePrefix.size(), slash - DevicePrefix.size());
    id.HardDisk = static_cast<uint32_t>(text::ReadLong(hardDisk));
    id.Dr = static_cast<uint32_t>(text::ReadLong(devicePath.substr(slash + 3)));
    return id;
}

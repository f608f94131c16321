#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "disk/disk_id.h"

namespace {

TEST(DiskId, PathsAndLabels)
{
    const DiskId disk{12, 205};
    EXPECT_EQ(disk.DevicePath(), u"\\Device\\Harddisk12\\DR205");
    EXPECT_EQ(disk.PartitionPath(0), u"\\Device\\Harddisk12\\Partition0");
    EXPECT_EQ(disk.PartitionPath(3), u"\\Device\\Harddisk12\\Partition3");
    EXPECT_EQ(disk.DumpLabel(), u"Hdd12_DR205");
    const DiskId large{4294967295u, 0};
    EXPECT_EQ(large.DevicePath(), u"\\Device\\Harddisk4294967295\\DR0");
    EXPECT_EQ(large.DumpLabel(), u"Hdd4294967295_DR0");
}

TEST(DiskId, ParseReadsWhatDevicePathBuilds)
{
    for (const DiskId disk : {DiskId{0, 0}, DiskId{1, 7}, DiskId{12, 205}, DiskId{2147483647, 65536}}) {
        EXPECT_EQ(DiskId::Parse(disk.DevicePath()), disk) << disk.HardDisk << " " << disk.Dr;
    }
}

TEST(DiskId, ParseTable)
{
    struct Case {
        std::u16string Text;
        std::optional<DiskId> Id;
    };
    const Case cases[] = {
        // Not a whole-disk path: nothing.
        {u"", std::nullopt},
        {u"typed text", std::nullopt},
        {u"\\Device\\Harddisk0\\Partition1", std::nullopt},
        {u"\\device\\harddisk0\\DR0", std::nullopt},   // the prefix's letter case counts
        {u"\\Device\\Harddisk0\\dr0", std::nullopt},    // and that of "DR"
        {u"\\Device\\Harddisk", std::nullopt},
        {u"\\Device\\Harddisk0\\D", std::nullopt},
        {u"Device\\Harddisk0\\DR0", std::nullopt},
        {u"\\Device\\HarddiskDR0", std::nullopt},        // the last backslash lies inside the prefix
        // The numbers are read like atol: what does not start with digits reads as 0, a sign is
        // taken, trailing text is ignored, a negative number wraps.
        {u"\\Device\\Harddisk0\\DR", DiskId{0, 0}},
        {u"\\Device\\Harddisk\\DR3", DiskId{0, 3}},
        {u"\\Device\\Harddisk 4x\\DR 5y", DiskId{4, 5}},
        {u"\\Device\\Harddisk-1\\DR2", DiskId{4294967295u, 2}},
        {u"\\Device\\Harddisk99999999999\\DR1", DiskId{2147483647, 1}},
        // The hard disk number is all that stands between the prefix and the last backslash.
        {u"\\Device\\Harddisk3\\x\\DR1", DiskId{3, 1}},
        {u"\\Device\\Harddisk0\\DR1\\DR9", DiskId{0, 9}},
    };
    for (const Case& c : cases) EXPECT_EQ(DiskId::Parse(c.Text), c.Id) << std::string(c.Text.begin(), c.Text.end());
}

}  // namespace

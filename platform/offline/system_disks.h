// The block devices of the Linux host: the whole disks under /sys/block.
#pragma once

#include <string>
#include <vector>

namespace offline {

// "/dev/NAME" for every whole disk under `sysBlock` (/sys/block), in name order, leaving out loop,
// ram and zram devices and devices of size 0 (a card reader without a card, an empty drive).
// *problem is set when the folder cannot be listed.
std::vector<std::string> WholeDisks(std::string* problem, const std::string& sysBlock = "/sys/block");

}  // namespace offline

/*
 * Lists the names under the block folder, drops loop, ram and zram devices and those whose size
 * file is missing or reads 0, and returns the rest as /dev paths in name order.
 */
#include "platform/offline/system_disks.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/standin/host_files.h"

namespace offline {

std::vector<std::string> WholeDisks(std::string* problem, const std::string& sysBlock)
{
    std::vector<std::string> disks;
    std::vector<std::string> names;
    std::string why;
    if (!host::ListFolder(sysBlock, names, &why)) {
        *problem = "cannot list " + sysBlock + ": " + why;
        return disks;
    }
    for (const std::string& name : names) {
        if (name.rfind("loop", 0) == 0 || name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0) continue;
        const std::vector<std::string> size = host::ReadLines(host::Join(sysBlock, name) + "/size");
        // A size line that is not a number also parses as 0, so such a device is left out too.
        if (size.empty() || std::strtoull(size.front().c_str(), nullptr, 10) == 0) continue;
        disks.push_back("/dev/" + name);
    }
    std::sort(disks.begin(), disks.end());
    return disks;
}

}  // namespace offline

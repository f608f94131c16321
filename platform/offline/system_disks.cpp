#include "platform/offline/system_disks.h"

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/standin/standin.h"

namespace offline {

std::vector<std::string> WholeDisks(std::string* problem, const std::string& sysBlock)
{
    std::vector<std::string> disks;
    std::error_code error;
    std::filesystem::directory_iterator entries(sysBlock, error);
    if (error) {
        *problem = "cannot list " + sysBlock + ": " + error.message();
        return disks;
    }
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("loop", 0) == 0 || name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0) continue;
        const std::vector<std::string> size = standin::ReadHostLines(entry.path() / "size");
        if (size.empty() || std::strtoull(size.front().c_str(), nullptr, 10) == 0) continue;
        disks.push_back("/dev/" + name);
    }
    std::sort(disks.begin(), disks.end());
    return disks;
}

}  // namespace offline

#include "platform/offline/system_disks.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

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
        std::ifstream sizeFile(entry.path() / "size");
        unsigned long long sectors = 0;
        if (!(sizeFile >> sectors) || sectors == 0) continue;
        disks.push_back("/dev/" + name);
    }
    std::sort(disks.begin(), disks.end());
    return disks;
}

}  // namespace offline

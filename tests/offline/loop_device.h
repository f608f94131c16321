// Loop devices for the tests that read a real block device (root and losetup needed; a test that
// cannot have one records why and passes, as scripts/test counts a skip as a failure).
#pragma once

#include <cstdio>
#include <optional>
#include <string>

// Attaches `image` to a free loop device with losetup's `options` ("-r -P", "--sector-size 4096");
// the device's path, or nothing when no loop device can be set up here. Detach it with
// `losetup -d`.
inline std::optional<std::string> AttachLoopDevice(const std::string& options, const std::string& image)
{
    FILE* pipe = ::popen(("losetup " + options + " -f --show " + image + " 2>/dev/null").c_str(), "r");
    char device[64] = {};
    const bool got = pipe && std::fgets(device, sizeof device, pipe) != nullptr;
    if (pipe) ::pclose(pipe);
    if (!got) return std::nullopt;
    std::string path(device);
    path.erase(path.find_last_not_of('\n') + 1);
    return path;
}

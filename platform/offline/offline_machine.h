// The offline machine (Linux): disk images and block devices given on the command line become the
// physical disks of a stand-in machine that is not running, so that the same scan, report and
// verdicts serve a responder with an image or a helper on a rescue stick.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/disk_layout.h"
#include "platform/native.h"
#include "platform/offline/disk_source.h"

namespace offline {

// At most this many disks: hard disks 0 to 15.
inline constexpr std::size_t MaxDisks = 16;

struct DiskRequest {
    std::string Path;
    bool Device = false;  // a block device (--disk) rather than an image (--image)
};

struct LoadResult {
    // One line per disk that could not be used, naming its path and why; its hard-disk number
    // stays unused, so that the others keep the number of their place on the command line.
    std::vector<std::string> Problems;
    // What was found damaged in a disk's partition tables (a GPT read from its backup, a looping
    // extended chain), one line each, naming the path.
    std::vector<std::string> Notes;
    uint32_t DisksOpened = 0;
};

// Builds the machine: disk N (hard disk N, DR N) is the Nth request. Every disk answers the
// standard read and the pass-through requests from the same bytes; its partitions as the system
// lists them come from its own tables (DecodeDiskLayout). Puts the machine in place when at least
// one disk opened. `firmware` is what its firmware tells (OfflineFirmware of efivars.h), none when
// nothing can be told.
LoadResult LoadOfflineMachine(const std::vector<DiskRequest>& requests,
                              std::optional<standin::machine::MachineFirmware> firmware = std::nullopt);

// The same from sources already open (tests, benchmarks); a null source leaves its number unused.
// Returns the notes on each disk's partition tables, by disk.
std::vector<std::vector<std::string>> InstallOfflineMachine(const std::vector<std::shared_ptr<const DiskSource>>& sources,
                                                            const std::u16string& disksText,
                                                            const std::vector<std::string>& paths,
                                                            std::optional<standin::machine::MachineFirmware> firmware = std::nullopt);

// The partitions the system lists for a disk laid out as `layout`, in the stand-in's form.
std::vector<standin::machine::Partition> ListedPartitions(const DiskLayout& layout, uint32_t sectorSize);

// The partitions of a block device as Windows would list them: those of its own tables, numbered
// as in `layout`, each with the kernel's length where the kernel lists a partition at its start.
// Where the kernel's view and the tables differ (a partition only one of them lists, another
// length), a line in `notes`; the kernel's stub for an extended slot is no difference. When the
// tables give no partition, the kernel's own list, of no known type.
std::vector<standin::machine::Partition> KernelPartitions(const DeviceIdentity& identity, const DiskLayout& layout,
                                                          uint32_t sectorSize, std::vector<std::string>* notes);

// The boot configuration stores and SYSTEM hives on the disks (FindHiveFiles), each opened as a
// registry view, or with the line that says why it could not be.
std::vector<native::OfflineHive> OfflineHives(const std::vector<std::shared_ptr<const DiskSource>>& sources);

// The host that reads the disks: "Linux <release> (<machine>)" from uname, the processor's model
// name from /proc/cpuinfo.
native::OfflineHost HostFacts(const std::u16string& disksText);

}  // namespace offline

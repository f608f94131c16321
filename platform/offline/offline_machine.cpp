#include "platform/offline/offline_machine.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include <sys/utsname.h>

#include "platform/offline/boot_files.h"
#include "platform/offline/hive_view.h"
#include "platform/standin/host_files.h"
#include "platform/standin/standin.h"

namespace offline {
namespace {

using standin::machine::Disk;
using standin::machine::Partition;

// The descriptor strings a disk of the offline machine reports: what it is, no vendor.
std::string ProductText(ImageFormat format)
{
    // The format is named in the report's header with the image's path: the same disk in any
    // format reports the same.
    return format == ImageFormat::BlockDevice ? "Block device" : "Disk image";
}

uint16_t ArchitectureOf(const std::string& machine)
{
    if (machine == "x86_64") return 9;
    if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") return 0;
    if (machine == "aarch64") return 12;
    return 0xFFFF;
}

std::string CpuModel()
{
    for (const std::string& line : host::ReadLines("/proc/cpuinfo")) {
        // "model name" on x86; other processors name it otherwise.
        for (const char* key : {"model name", "Model", "cpu model", "Processor"}) {
            if (line.rfind(key, 0) != 0) continue;
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            const std::size_t first = value.find_first_not_of(" \t");
            if (first == std::string::npos) continue;
            return value.substr(first);
        }
    }
    return "unknown";
}

}  // namespace

std::vector<Partition> ListedPartitions(const DiskLayout& layout, uint32_t sectorSize)
{
    std::vector<Partition> partitions;
    for (const LaidOutPartition& laid : layout.Partitions) {
        Partition partition;
        partition.Type = laid.MbrType;
        partition.Boot = laid.Bootable;
        partition.Start = laid.StartSector * sectorSize;
        partition.Length = laid.SectorCount * sectorSize;
        partition.Gpt = laid.Gpt;
        partition.GptType = laid.TypeGuid;
        partition.GptId = laid.PartitionGuid;
        partition.GptAttributes = laid.Attributes;
        partition.GptName = laid.Name;
        partitions.push_back(partition);
    }
    return partitions;
}

std::vector<Partition> KernelPartitions(const DeviceIdentity& identity, const DiskLayout& layout, uint32_t sectorSize,
                                        std::vector<std::string>* notes)
{
    using Kernel = DeviceIdentity::KernelPartition;
    auto range = [](uint64_t start, uint64_t sectors) {
        return "sectors " + std::to_string(start) + " to " + std::to_string(start + sectors - 1);
    };
    std::vector<Partition> partitions;
    if (layout.Partitions.empty()) {
        // Tables this program does not decode: the kernel's partitions as they are, of no known type.
        for (const Kernel& kernel : identity.Partitions) {
            Partition partition;
            partition.Type = 0;
            partition.Start = kernel.Start * 512;
            partition.Length = kernel.Sectors * 512;
            partitions.push_back(partition);
        }
        return partitions;
    }
    // Windows numbers the partitions of the disk's own tables (DecodeDiskLayout): no container of
    // logical partitions gets a device, and the logical ones follow the primaries without a gap,
    // where the kernel lists a stub for the extended slot and numbers the logical ones from 5. Each
    // partition takes the kernel's length where the kernel lists one starting at the same byte.
    std::vector<bool> matched(identity.Partitions.size(), false);
    const std::vector<Partition> listed = ListedPartitions(layout, sectorSize);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        Partition partition = listed[i];
        const LaidOutPartition& laid = layout.Partitions[i];
        const std::string name = "Partition" + std::to_string(laid.Number);
        std::size_t k = 0;
        while (k < identity.Partitions.size() && (matched[k] || identity.Partitions[k].Start * 512 != partition.Start)) ++k;
        if (k == identity.Partitions.size()) {
            notes->push_back(name + " (" + range(laid.StartSector, laid.SectorCount) +
                             ") is in the disk's table but the kernel lists no partition there (does it run past the "
                             "disk's end?); listed from the table");
        } else {
            matched[k] = true;
            const Kernel& kernel = identity.Partitions[k];
            // Linux takes a 0x85 slot for a container and lists only a stub for it; to Windows it is
            // a partition of its own, as long as its table entry says.
            const bool linuxContainer = !laid.Gpt && laid.MbrType == 0x85;
            if (!linuxContainer && kernel.Sectors * 512 != partition.Length) {
                notes->push_back(name + " has " + std::to_string(laid.SectorCount) +
                                 " sectors in the disk's table; the kernel's partition " + std::to_string(kernel.Number) +
                                 " has " + std::to_string(kernel.Sectors * 512 / sectorSize) + "; the kernel's length is listed");
                partition.Length = kernel.Sectors * 512;
            }
        }
        partitions.push_back(partition);
    }
    for (std::size_t k = 0; k < identity.Partitions.size(); ++k) {
        if (matched[k]) continue;
        const Kernel& kernel = identity.Partitions[k];
        bool container = false;
        for (uint64_t start : layout.ContainerStarts) container = container || start * sectorSize == kernel.Start * 512;
        // The kernel's stub for an extended slot is no partition to Windows: left out without a word.
        if (container) continue;
        notes->push_back("the kernel's partition " + std::to_string(kernel.Number) + " (" +
                         range(kernel.Start * 512 / sectorSize, kernel.Sectors * 512 / sectorSize) +
                         ") is in none of the disk's tables as Windows reads them; left out");
    }
    return partitions;
}

native::OfflineHost HostFacts(const std::u16string& disksText)
{
    native::OfflineHost host;
    struct utsname name {};
    if (::uname(&name) == 0) {
        host.System = standin::FromHost(std::string(name.sysname) + " " + name.release + " (" + name.machine + ")");
    } else {
        host.System = u"unknown";
    }
    host.Processor = standin::FromHost(CpuModel());
    host.Disks = disksText;
    return host;
}

std::vector<native::OfflineHive> OfflineHives(const std::vector<std::shared_ptr<const DiskSource>>& sources)
{
    std::vector<native::OfflineHive> hives;
    for (HiveFile& file : FindHiveFiles(sources)) {
        native::OfflineHive hive;
        hive.What = file.What;
        hive.Partition = std::move(file.Partition);
        hive.Path = std::move(file.Path);
        hive.Problem = std::move(file.Problem);
        if (hive.Problem.empty()) {
            std::string problem;
            hive.View = OpenHive(std::move(file.Bytes), &problem);
            if (!hive.View) hive.Problem = standin::FromHost(problem);
        }
        hives.push_back(std::move(hive));
    }
    return hives;
}

std::vector<std::vector<std::string>> InstallOfflineMachine(const std::vector<std::shared_ptr<const DiskSource>>& sources,
                                                            const std::u16string& disksText,
                                                            const std::vector<std::string>& paths,
                                                            std::optional<standin::machine::MachineFirmware> firmware)
{
    auto model = std::make_shared<standin::machine::Model>();
    model->Offline = HostFacts(disksText);
    model->Firmware = std::move(firmware);
    // The boot settings are read from the hives on the disks, when a scan asks for them.
    model->OfflineHives = [sources] { return OfflineHives(sources); };
    for (std::size_t i = 0; i < sources.size() && i < MaxDisks; ++i) {
        if (!sources[i]) continue;
        model->Offline->Sources.push_back({static_cast<uint32_t>(i), standin::FromHost(i < paths.size() ? paths[i] : ""),
                                           standin::FromHost(FormatName(sources[i]->Format())), sources[i]->SectorSize()});
    }
    struct utsname name {};
    model->Os.Architecture = ::uname(&name) == 0 ? ArchitectureOf(name.machine) : 0xFFFF;
    model->Os.ProcessorIdentifier = standin::ToHost(model->Offline->Processor);
    std::vector<std::vector<std::string>> notes(sources.size());
    for (std::size_t i = 0; i < sources.size() && i < MaxDisks; ++i) {
        const std::shared_ptr<const DiskSource>& source = sources[i];
        if (!source) continue;
        auto disk = std::make_shared<Disk>();
        disk->HardDisk = static_cast<uint32_t>(i);
        disk->Dr = static_cast<uint32_t>(i);
        disk->Source = source;
        disk->Size = source->Size();
        disk->BytesPerSector = source->SectorSize();
        // Every path reads the same bytes: an image has no drive behind a driver that could show
        // one view to ordinary readers and another to pass-through requests.
        disk->MediaKind = standin::machine::Media::Fixed;
        disk->Product = ProductText(source->Format());
        disk->BusType = 14;  // Virtual
        disk->MaxTransfer = 1u << 20;
        disk->AlignmentMask = 0;
        const uint32_t sectorSize = source->SectorSize();
        const DiskLayout layout = DecodeDiskLayout(
            [&source, sectorSize](uint64_t first, uint32_t count, uint8_t* out) {
                return source->Read(first * sectorSize, out, std::size_t{count} * sectorSize);
            },
            source->Size() / sectorSize, sectorSize);
        disk->Partitions = ListedPartitions(layout, sectorSize);
        notes[i] = layout.Notes;
        if (const DeviceIdentity* identity = source->Identity()) {
            // A device says what it is; its kernel's partition list is the system's listing.
            if (!identity->Vendor.empty()) disk->Vendor = identity->Vendor;
            if (!identity->Product.empty()) disk->Product = identity->Product;
            if (!identity->Revision.empty()) disk->Revision = identity->Revision;
            if (identity->Removable) disk->MediaKind = standin::machine::Media::Removable;
            if (identity->BusType != 0) disk->BusType = identity->BusType;
            if (identity->MaxTransfer != 0) disk->MaxTransfer = identity->MaxTransfer;
            disk->AlignmentMask = identity->AlignmentMask;
            if (identity->KernelListing && !identity->Partitions.empty()) {
                disk->Partitions = KernelPartitions(*identity, layout, sectorSize, &notes[i]);
            } else if (identity->KernelListing && !layout.Partitions.empty()) {
                notes[i].push_back("the kernel lists no partition of this disk (a loop device without partition "
                                   "scanning?): they are listed from the disk's own tables");
            }
        }
        // What was found wrong on the way: pass-through paths that do not answer, damaged chunks.
        for (const std::string& note : source->PathNotes()) notes[i].push_back(note);
        standin::machine::AddDisk(*model, std::move(disk));
    }
    // Every file named as a disk, opened or not, and every file opened to read one (the segments of
    // an E01 set, the extents of a VMDK) is evidence: no output may be any of them.
    // Each path once: every output's open checks them all, and the records of the opens gather over
    // every machine this process loads.
    std::unordered_set<std::string> named;
    for (const std::string& path : paths) {
        if (named.insert(path).second) model->EvidencePaths.push_back(path);
    }
    for (const OpenRecord& record : OpenRecords()) {
        if (named.insert(record.Path).second) model->EvidencePaths.push_back(record.Path);
        // What a loop device reads is the evidence behind it: `--disk /dev/loop0 --json image.raw`
        // must not overwrite the image.
        for (const OpenRecord::FileId& file : record.BackingFiles) {
            const native::FileIdentity identity{file.Device, file.Inode, true};
            if (std::none_of(model->EvidenceFiles.begin(), model->EvidenceFiles.end(),
                             [&identity](const native::FileIdentity& known) { return native::SameFile(known, identity); })) {
                model->EvidenceFiles.push_back(identity);
            }
        }
    }
    standin::machine::InstallModel(std::move(model));
    return notes;
}

LoadResult LoadOfflineMachine(const std::vector<DiskRequest>& requests,
                              std::optional<standin::machine::MachineFirmware> firmware)
{
    LoadResult result;
    std::vector<std::shared_ptr<const DiskSource>> sources;
    bool images = false, devices = false;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const DiskRequest& request = requests[i];
        if (i >= MaxDisks) {
            result.Problems.push_back(request.Path + ": not scanned: at most " + std::to_string(MaxDisks) +
                                      " disks (hard disks 0 to 15)");
            continue;
        }
        std::string problem;
        std::shared_ptr<const DiskSource> source =
            request.Device ? OpenBlockDevice(request.Path, &problem) : OpenImage(request.Path, &problem);
        if (!source) {
            result.Problems.push_back(request.Path + ": " + problem);
        } else {
            ++result.DisksOpened;
            (request.Device ? devices : images) = true;
        }
        sources.push_back(std::move(source));
    }
    if (result.DisksOpened == 0) return result;
    const std::u16string disksText = images && devices ? u"disk images and block devices"
                                     : devices        ? u"block devices read from this host"
                                                      : u"disk images";
    std::vector<std::string> paths;
    // The report names each source by its full path: it is often read far from where it was made.
    for (const DiskRequest& request : requests) {
        paths.push_back(host::FullPath(request.Path));
    }
    const std::vector<std::vector<std::string>> notes = InstallOfflineMachine(sources, disksText, paths, std::move(firmware));
    for (std::size_t i = 0; i < notes.size(); ++i) {
        for (const std::string& note : notes[i]) result.Notes.push_back(requests[i].Path + ": " + note);
    }
    return result;
}

}  // namespace offline

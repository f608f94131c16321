// The machine description parser: any text either loads or gives one message that names the file,
// and a description that fails leaves the machine in place as it was. Of one that loads, what the
// partitions' file systems show agrees with itself: every folder listed opens and lists, and every
// file reads to the size its folder gives.
//
// Image paths are taken relative to the examples folder, so that seeds taken from the examples
// find their images.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "disk/volume_files.h"
#include "platform/native.h"
#include "platform/standin/standin.h"

namespace {

constexpr std::size_t MaxFoldersWalked = 64;
constexpr uint64_t MaxBytesRead = 1u << 20;

std::u16string Decimal(unsigned number)
{
    const std::string digits = std::to_string(number);
    return std::u16string(digits.begin(), digits.end());
}

// Reads a file in chunks to its end (or the first MaxBytesRead bytes): as many as its size says.
void CheckFileReads(const std::u16string& path, uint64_t size)
{
    VolumeFileReader reader;
    if (reader.Open(path) != native::StatusSuccess) std::abort();
    std::vector<uint8_t> chunk(65536);
    uint64_t offset = 0;
    while (offset < MaxBytesRead) {
        uint32_t got = 0;
        const native::NTSTATUS status = reader.Read(offset, static_cast<uint32_t>(chunk.size()), chunk.data(), &got);
        if (status == native::StatusEndOfFile) break;
        if (status != native::StatusSuccess || got == 0) std::abort();
        offset += got;
    }
    if (offset != (size < MaxBytesRead ? size : offset)) std::abort();
}

void CheckPartitionFiles()
{
    std::vector<std::pair<std::u16string, bool>> folders;  // path, a partition's root
    for (unsigned hardDisk = 0; hardDisk < 16; ++hardDisk) {
        for (unsigned partition = 1; partition <= 4; ++partition) {
            folders.emplace_back(u"\\Device\\Harddisk" + Decimal(hardDisk) + u"\\Partition" + Decimal(partition) + u"\\", true);
        }
    }
    std::size_t walked = 0;
    while (!folders.empty() && walked < MaxFoldersWalked) {
        const auto [path, root] = folders.back();
        folders.pop_back();
        std::vector<VolumeFileEntry> entries;
        const native::NTSTATUS status = ListVolumeFolder(path, &entries);
        if (root && status == native::StatusObjectPathNotFound) continue;  // no file system there
        ++walked;
        if (status != native::StatusSuccess && status != native::StatusBufferOverflow) std::abort();
        for (const VolumeFileEntry& entry : entries) {
            const std::u16string child = path + (root ? u"" : u"\\") + entry.Name;
            if (entry.Directory) {
                folders.emplace_back(child, false);
            } else {
                CheckFileReads(child, entry.Size);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    standin::ResetMachine();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string error = standin::LoadMachineText(text, KESTREL_EXAMPLES, "fuzz.json");
    if (!error.empty()) {
        if (error.rfind("fuzz.json: ", 0) != 0 || error.find('\n') != std::string::npos) std::abort();
        // Nothing of the faulty description is in place: the machine has the default facts.
        native::OsVersionInfo info;
        if (!native::QueryOsVersion(&info) || info.MajorVersion != 6 || info.MinorVersion != 1) std::abort();
    } else {
        CheckPartitionFiles();
    }
    standin::ClearAudit();
    return 0;
}

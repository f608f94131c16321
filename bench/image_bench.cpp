// The report scan of an offline machine of 16 disk images with every option ticked, for each
// format: a raw image of 1 MiB, a sparse raw image of 4 TiB with the same sectors at its start,
// and the 1 MiB disk converted to VHD, VHDX, VMDK, QCOW2 (qemu-img) and E01 (ewfacquire). A scan
// reads only the sectors it needs, so the 4 TiB image should cost what the 1 MiB one costs.
// Opening the images (their headers, and for the containers their tables) is part of each round.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <libqcow.h>

#include "bench/io_floor.h"

#include "app/commands.h"
#include "app/result_store_memory.h"
#include "base/little_endian.h"
#include "platform/offline/offline_machine.h"
#include "platform/standin/standin.h"

namespace {

namespace fs = std::filesystem;

constexpr int ImageCount = 16;

struct Format {
    const char* Name;
    const char* Extension;
    const char* Command;  // makes IMAGE from the 1 MiB raw disk BASE
};

const Format Formats[] = {
    {"raw 1 MiB", "img", "cp BASE IMAGE"},
    {"raw 4 TiB sparse", "img", "cp BASE IMAGE && truncate -s 4T IMAGE"},
    {"VHD", "vhd", "qemu-img convert -O vpc -o force_size=on BASE IMAGE"},
    {"VHDX", "vhdx", "qemu-img convert -O vhdx BASE IMAGE"},
    {"VMDK", "vmdk", "qemu-img convert -O vmdk BASE IMAGE"},
    {"QCOW2", "qcow2", "qemu-img convert -O qcow2 BASE IMAGE"},
    {"E01", "E01", "ewfacquire -u -q -t STEM -f encase6 -c none -S 1GiB BASE"},
};

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The images, made once for the whole run in a folder of their own, removed at the end.
struct OwnedFolder {
    fs::path Path;
    ~OwnedFolder()
    {
        std::error_code error;
        fs::remove_all(Path, error);
    }
};

const fs::path& ImageFolder()
{
    static const OwnedFolder folder{[] {
        std::string pattern = (fs::temp_directory_path() / "kestrel-image-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        // A 1 MiB disk: boot code, an active NTFS partition at sector 63 and a FAT32 one.
        std::vector<uint8_t> disk(1u << 20);
        for (int i = 0; i < 440; ++i) disk[i] = static_cast<uint8_t>(0x33 + i);
        uint8_t* slot = disk.data() + 446;
        slot[0] = 0x80, slot[4] = 0x07;
        little_endian::Store32(slot + 8, 63), little_endian::Store32(slot + 12, 1000);
        slot[16 + 4] = 0x0C;
        little_endian::Store32(slot + 16 + 8, 1063), little_endian::Store32(slot + 16 + 12, 985);
        disk[510] = 0x55, disk[511] = 0xAA;
        std::ofstream(pattern + "/base.img", std::ios::binary).write(reinterpret_cast<const char*>(disk.data()), disk.size());
        return fs::path(pattern);
    }()};
    return folder.Path;
}

std::vector<offline::DiskRequest> MakeImages(int index, std::string* problem)
{
    const Format& format = Formats[index];
    const fs::path folder = ImageFolder() / ("format" + std::to_string(index));
    std::vector<offline::DiskRequest> requests;
    fs::create_directories(folder);
    for (int i = 0; i < ImageCount; ++i) {
        const std::string stem = (folder / ("disk" + std::to_string(i))).string();
        const std::string image = stem + "." + format.Extension;
        if (!fs::exists(image)) {
            std::string command = Replace(Replace(Replace(format.Command, "BASE", (ImageFolder() / "base.img").string()),
                                                  "IMAGE", image), "STEM", stem);
            if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
                *problem = "cannot make the images: " + command;
                return {};
            }
        }
        requests.push_back({image, false});
    }
    return requests;
}

class WorkFolder {
public:
    WorkFolder() : previous_(fs::current_path())
    {
        std::string pattern = (fs::temp_directory_path() / "kestrel-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder_ = pattern;
        fs::current_path(folder_);
    }
    ~WorkFolder()
    {
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

private:
    fs::path previous_;
    fs::path folder_;
};

// The scan of the first N images (N = 1 or 16) of a format: the difference over 15 is the cost of
// an extra image.
void ImageScan(benchmark::State& state)
{
    const Format& format = Formats[state.range(0)];
    state.SetLabel(format.Name);
    std::string problem;
    std::vector<offline::DiskRequest> requests = MakeImages(static_cast<int>(state.range(0)), &problem);
    if (requests.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    const int count = static_cast<int>(state.range(1));
    requests.resize(static_cast<std::size_t>(count));
    WorkFolder folder;
    CommandOptions options;
    options.Boxes = {true, true, true, true, true, true, true, true};
    for (auto _ : state) {
        ResetResultStore();
        const offline::LoadResult load = offline::LoadOfflineMachine(requests);
        if (load.DisksOpened != static_cast<decltype(load.DisksOpened)>(count)) {
            state.SkipWithError("an image did not open");
            break;
        }
        const CommandOutcome outcome = ScanAndReport(options, true);
        if (outcome.Report->Status != 0 || outcome.Scan->DisksFound != static_cast<uint32_t>(count)) {
            state.SkipWithError("the scan failed");
        }
        standin::ClearAudit();
        standin::ResetMachine();
    }
    state.counters["disks"] = count;
    ResetResultStore();
}
BENCHMARK(ImageScan)->ArgsProduct({benchmark::CreateDenseRange(0, 6, 1), {1, ImageCount}})->Unit(benchmark::kMillisecond);

// The floor of the image scan (bench/io_floor.h): per image, the sectors a scan of the 1 MiB disk
// reads (as strace shows them: sector 0 six times, for the probe and the three paths; sectors 1 to
// 62 before the first partition; the first 16 sectors of both partitions; sector 0 and both boot
// sectors once more), read and hashed by a plain program that opens each of the same image files:
// with open and pread for the raw images, and with libqcow (open, read at offsets, close) for
// QCOW2, as no program reads such an image without decoding it.
void ImageFloor(benchmark::State& state)
{
    const int formatIndex = static_cast<int>(state.range(0));
    state.SetLabel(Formats[formatIndex].Name);
    const bool qcow = std::string(Formats[formatIndex].Extension) == "qcow2";
    std::string problem;
    std::vector<offline::DiskRequest> requests = MakeImages(formatIndex, &problem);
    if (requests.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    const int count = static_cast<int>(state.range(1));
    std::vector<uint64_t> sectors(6, 0);
    io_floor::AddRange(sectors, 1, 62);
    io_floor::AddRange(sectors, 63, 78);
    io_floor::AddRange(sectors, 1063, 1078);
    sectors.insert(sectors.end(), {0, 63, 1063});
    uint64_t sink = 0;
    for (auto _ : state) {
        for (int index = 0; index < count; ++index) {
            const std::string& image = requests[static_cast<std::size_t>(index)].Path;
            bool read = false;
            if (qcow) {
                libqcow_file_t* file = nullptr;
                if (libqcow_file_initialize(&file, nullptr) == 1 &&
                    libqcow_file_open(file, image.c_str(), LIBQCOW_OPEN_READ, nullptr) == 1) {
                    read = io_floor::ReadAndHash(
                        [file](uint8_t* sector, uint64_t offset) {
                            return libqcow_file_read_buffer_at_offset(file, sector, 512, static_cast<off64_t>(offset), nullptr);
                        },
                        sectors, sink);
                    libqcow_file_close(file, nullptr);
                }
                libqcow_file_free(&file, nullptr);
            } else {
                const int descriptor = io_floor::OpenImage(image);
                read = descriptor >= 0 && io_floor::ReadAndHash(descriptor, sectors, sink);
                if (descriptor >= 0) ::close(descriptor);
            }
            if (!read) {
                state.SkipWithError(("cannot read " + image).c_str());
                return;
            }
        }
    }
    benchmark::DoNotOptimize(sink);
    state.counters["disks"] = count;
}
BENCHMARK(ImageFloor)->ArgsProduct({{0, 5}, {1, ImageCount}})->Unit(benchmark::kMillisecond);

}  // namespace

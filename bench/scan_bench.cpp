// The report scan with every option ticked, of machines of 0 to 256 disks
// (bench/make_scan_machines.py): its time should grow by the same step for every disk added, over
// the fixed cost of probing the 16 x 256 device names and of the system's optional scans (the
// 0-disk machine). Beside it, its floor: the sector reads and identifications of the same disks
// alone; and the loading of large machine descriptions.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "analysis/boot_code.h"
#include "app/commands.h"
#include "app/result_lists.h"
#include "app/result_store_memory.h"
#include "disk/sector_paths.h"
#include "platform/standin/standin.h"
#include "report/scan_report.h"
#include "scan/disk_scan.h"
#include "scan/other_sectors.h"

namespace {

// The benchmarks read no audit; it is off, as in the console front end.
const bool AuditOff = [] {
    standin::SetAuditing(false);
    return true;
}();

// Every option box ticked.
CommandOptions EveryOption()
{
    CommandOptions options;
    options.Boxes = {true, true, true, true, true, true, true, true};
    return options;
}

// The scan writes its dump files and the report into the current folder: a folder of its own.
class WorkFolder {
public:
    WorkFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder_ = pattern;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
    }
    ~WorkFolder()
    {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path previous_;
};

void ReportScan(benchmark::State& state)
{
    const std::string machine = std::string(KESTREL_BENCH_MACHINES) + "/scan_" + std::to_string(state.range(0)) + ".json";
    if (const std::string error = standin::LoadMachine(machine); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    WorkFolder folder;
    for (auto _ : state) {
        ResetResultStore();
        if (ScanAndReport(EveryOption(), true).Report->Status != 0) state.SkipWithError("the report was not written");
        standin::ClearAudit();
    }
    state.counters["disks"] = static_cast<double>(state.range(0));
    standin::ResetMachine();
    ResetResultStore();
}
BENCHMARK(ReportScan)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

// The disks of scan_N.json, as bench/make_scan_machines.py numbers them.
struct DiskNumber {
    uint32_t HardDisk;
    uint32_t Dr;
};
DiskNumber NumberOfDisk(int64_t index, int64_t count)
{
    if (count <= 16) return {static_cast<uint32_t>(index), static_cast<uint32_t>(index)};
    return {static_cast<uint32_t>(index % 16), static_cast<uint32_t>(index / 16)};
}

// The floor of the report scan: what no scan of these disks can do without. Per disk, the 103 sector
// reads that the scan makes, each one read on the path the scan settles on (sector 0 through the
// standard path, ATA CHS and SCSI pass-through; sectors 1 to 68 and the first 16 sectors of both
// partitions through ATA LBA pass-through), the two identifications of sector 0 (as shown to
// ordinary readers, and the MBR) and the test of every other sector read. No device probing, no
// buffer allocation, no dump files, report, lists or system scans.
void ScanFloor(benchmark::State& state)
{
    const int64_t count = state.range(0);
    const std::string machine = std::string(KESTREL_BENCH_MACHINES) + "/scan_" + std::to_string(count) + ".json";
    if (const std::string error = standin::LoadMachine(machine); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    alignas(4096) static uint8_t sector[512];
    static constexpr uint64_t PartitionStarts[] = {2048, 206848};  // those of examples/full.json
    uint64_t found = 0;
    for (auto _ : state) {
        for (int64_t index = 0; index < count; ++index) {
            const DiskNumber disk = NumberOfDisk(index, count);
            BootCodeResult code;
            ReadDiskStandard(disk.HardDisk, disk.Dr, 0, 512, sector);
            benchmark::DoNotOptimize(IdentifyBootCode(sector, code));
            ReadDiskAtaChs(disk.HardDisk, disk.Dr, AtaReadSectors, 512, sector);
            ReadDiskScsi(disk.HardDisk, disk.Dr, 0, ScsiRead10, 512, sector);
            benchmark::DoNotOptimize(IdentifyBootCode(sector, code));
            auto readAndTest = [&](uint64_t number) {
                ReadDiskAtaLba(disk.HardDisk, disk.Dr, number, AtaReadSectors, 512, sector);
                const char* name = nullptr;
                if (TestSector(sector, &name) != SectorFind::None) ++found;
            };
            for (uint64_t number = 1; number < 69; ++number) readAndTest(number);
            for (const uint64_t start : PartitionStarts) {
                for (uint64_t number = start; number < start + 16; ++number) readAndTest(number);
            }
        }
        standin::ClearAudit();
    }
    benchmark::DoNotOptimize(found);
    state.counters["disks"] = static_cast<double>(count);
    standin::ResetMachine();
}
BENCHMARK(ScanFloor)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

// Loading a machine description of N list entries (load_N.json): drive files, modules, registry
// values and subkeys, each list checked for duplicates.
void LoadLargeMachine(benchmark::State& state)
{
    const std::string machine = std::string(KESTREL_BENCH_MACHINES) + "/load_" + std::to_string(state.range(0)) + ".json";
    for (auto _ : state) {
        if (const std::string error = standin::LoadMachine(machine); !error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.counters["entries"] = static_cast<double>(state.range(0));
    standin::ResetMachine();
}
BENCHMARK(LoadLargeMachine)->Arg(10000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

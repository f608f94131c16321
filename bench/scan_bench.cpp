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
#include <vector>

#include <unistd.h>

#include "bench/io_floor.h"

#include "app/commands.h"
#include "app/result_lists.h"
#include "app/result_store_memory.h"
#include "platform/standin/standin.h"
#include "report/scan_report.h"
#include "scan/disk_scan.h"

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

// The floor of the report scan (bench/io_floor.h): per disk, the 105 sectors a scan of the disk
// of examples/full.json reads (as strace shows them: sector 0 five times, for the probe and through
// the standard path, ATA CHS and SCSI pass-through; sectors 1 to 68 before the first partition;
// the first 16 sectors of both partitions), preaded from its image and hashed.
void ScanFloor(benchmark::State& state)
{
    const int64_t count = state.range(0);
    const int image = io_floor::OpenImage(std::string(KESTREL_SOURCE_DIR) + "/examples/images/full.img");
    if (image < 0) {
        state.SkipWithError("cannot open examples/images/full.img");
        return;
    }
    std::vector<uint64_t> sectors(5, 0);
    io_floor::AddRange(sectors, 1, 68);
    io_floor::AddRange(sectors, 2048, 2063);
    io_floor::AddRange(sectors, 206848, 206863);
    uint64_t sink = 0;
    for (auto _ : state) {
        for (int64_t index = 0; index < count; ++index) {
            if (!io_floor::ReadAndHash(image, sectors, sink)) {
                state.SkipWithError("cannot read examples/images/full.img");
                break;
            }
        }
    }
    benchmark::DoNotOptimize(sink);
    ::close(image);
    state.counters["disks"] = static_cast<double>(count);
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

// The report scan with every option ticked, of machines of 0 to 16 disks (bench/make_scan_machines.py):
// its time should grow by the same step for every disk added, over the fixed cost of probing the
// 16 x 256 device names and of the system's optional scans (the 0-disk machine).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "app/commands.h"
#include "app/result_lists.h"
#include "app/result_store_memory.h"
#include "platform/standin/standin.h"
#include "report/scan_report.h"
#include "scan/disk_scan.h"

namespace {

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
BENCHMARK(ReportScan)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

// A report scan, with every option ticked, of a machine whose description comes from the input:
// disks of any size, partitions anywhere, read paths that fail, odd descriptors. Descriptions that
// do not load are passed over (fuzz_machine_file looks at those).
//
// The scan writes its dump files and Kestrel.log into a folder of its own (fuzz/work_folder.h),
// emptied after each run and removed when the process ends.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/result_lists.h"
#include "app/result_store_memory.h"
#include "platform/standin/standin.h"
#include "report/scan_report.h"
#include "app/commands.h"
#include "scan/disk_scan.h"
#include "work_folder.h"

namespace {

// Every option box ticked.
CommandOptions EveryOption()
{
    CommandOptions options;
    options.Boxes = {true, true, true, true, true, true, true, true};
    return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!standin::LoadMachineText(text, KESTREL_EXAMPLES, "fuzz.json").empty()) return 0;
    {
        const fuzz::InWorkFolder inFolder;
        ResetResultStore();
        ScanAndReport(EveryOption(), true);
        DumpAll(EveryOption());
    }

    // Nothing but the dumps and the report, and never a write to a disk device.
    for (const standin::AuditEntry& entry : standin::Audit()) {
        if (entry.Operation == "NtWriteFile" && entry.Path.rfind(u"\\Device\\", 0) == 0) fuzz::Fail();
    }
    standin::ClearAudit();
    standin::ResetMachine();
    ResetResultStore();
    return 0;
}

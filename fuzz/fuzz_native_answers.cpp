// A report scan of a machine whose system answers come from the input:
// every native query whose answer the scan reads (device requests: storage and adapter
// descriptors, geometry, partition information, ATA, SCSI and IDE pass-through blocks; reads of
// disk sectors; the module list; subkey and value records of the registry) may get, in place of
// the machine's answer, raw bytes with a status and a returned length of the input's choosing,
// lengths that lie included. The bytes are cut to the caller's buffer, as the system's never
// overrun it; they are given for a success or a warning, not for an error.
//
// The machine (below) has a system disk with two partitions and a removable one, loaded modules
// with their files, boot configuration elements and Control values: something for every query. The
// input is read as a sequence of choices (FuzzedDataProvider); once it runs out, the machine
// answers. The scan writes its dumps and the reports (Kestrel.log and the JSON report) into a folder
// of its own (fuzz/work_folder.h).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "app/commands.h"
#include "app/result_lists.h"
#include "app/result_store_memory.h"
#include "platform/native.h"
#include "platform/standin/standin.h"
#include "scan/scan_records.h"
#include "work_folder.h"

namespace {

// Statuses that the readers tell apart, and a few they do not.
constexpr native::NTSTATUS Statuses[] = {
    native::StatusSuccess,         native::StatusBufferOverflow,       native::StatusBufferTooSmall,
    native::StatusInfoLengthMismatch, native::StatusNoMoreEntries,     native::StatusInvalidDeviceRequest,
    native::StatusIoTimeout,       native::StatusDeviceNotReady,       native::StatusAccessDenied,
    native::StatusNotSupported,    static_cast<native::NTSTATUS>(0x00000103u),  // pending, a success code
};

std::optional<standin::RawAnswer> Answer(FuzzedDataProvider& input, uint32_t bufferLength)
{
    if (input.remaining_bytes() == 0) return std::nullopt;
    // One choice in four leaves the answer to the machine, so that the scan gets past its first
    // queries too.
    const uint8_t mode = input.ConsumeIntegral<uint8_t>();
    if (mode % 4 == 0) return std::nullopt;
    standin::RawAnswer answer;
    answer.Status = mode % 4 == 1 ? native::StatusSuccess
                    : input.ConsumeBool() ? input.PickValueInArray(Statuses)
                                          : static_cast<native::NTSTATUS>(input.ConsumeIntegral<uint32_t>());
    const std::size_t longest = std::min<std::size_t>(bufferLength, 1u << 16);
    answer.Bytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, longest));
    switch (input.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: answer.ReturnLength = static_cast<uint32_t>(answer.Bytes.size()); break;
    case 1: answer.ReturnLength = bufferLength; break;
    case 2: answer.ReturnLength = bufferLength + input.ConsumeIntegralInRange<uint32_t>(1, 4096); break;
    case 3: answer.ReturnLength = input.ConsumeIntegralInRange<uint32_t>(0, 16); break;
    default: answer.ReturnLength = input.ConsumeIntegral<uint32_t>(); break;
    }
    return answer;
}

// Small, so that a scan stays quick; the images are those of examples/.
constexpr char Machine[] = R"({
  "version": 1, "clock": "2026-12-12 10:30:00",
  "disks": [
    {"hardDisk": 0, "dr": 0, "image": "images/full.img", "size": 500107862016,
     "partitions": [{"type": 7, "boot": true, "start": 1048576, "length": 104857600},
                    {"type": 7, "start": 105906176, "length": 500000882688}],
     "storage": {"vendor": "ATA     ", "product": "KESTREL DEMO 500G", "revision": "KD01", "serial": "  WD-1  "}},
    {"hardDisk": 1, "dr": 1, "image": "images/stick.img", "size": 8086618112, "media": "removable",
     "partitions": [{"type": 12, "boot": true, "start": 32256, "length": 8086585856}]}
  ],
  "modules": [
    {"path": "\\SystemRoot\\system32\\ntoskrnl.exe", "base": "0xFFFFF80002A0B000", "size": 6000000},
    {"path": "\\SystemRoot\\System32\\Drivers\\hidden.sys", "base": 4096, "size": 20480},
    {"path": "\\??\\C:\\Windows\\system32\\drivers\\locked.sys", "base": 65536, "size": 1000}
  ],
  "files": [
    {"path": "C:\\Windows\\system32\\ntoskrnl.exe"},
    {"path": "C:\\Windows\\system32\\drivers\\locked.sys", "state": "locked"}
  ],
  "registry": {
    "\\Registry\\Machine\\BCD00000000\\Objects\\{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}\\Elements":
      {"subkeys": ["16000020", "15000022", "15000023"]},
    "\\Registry\\Machine\\System\\CurrentControlSet\\Control":
      {"values": [{"name": "WaitToKillServiceTimeout", "type": "sz", "data": "12000"},
                  {"name": "SystemStartOptions", "type": "sz", "data": " NOEXECUTE=OPTIN  FASTDETECT"}]}
  }
})";

// The listings that read the module list and the registry always run; the sector scans and the
// listing, which read many sectors and make a run slow, when the input's first choice says so.
CommandOptions Options(uint8_t choice)
{
    CommandOptions options;
    options.Boxes = {(choice & 1) != 0, (choice & 2) != 0, (choice & 4) != 0, true, true, true, (choice & 8) != 0,
                     (choice & 16) != 0};
    options.JsonPath = u"report.json";
    return options;
}

bool StartsWith(std::u16string_view text, std::u16string_view start) { return text.substr(0, start.size()) == start; }

// The form of a line of the additional scans.
bool WellFormed(const Finding& finding)
{
    const std::u16string& text = finding.Text;
    switch (finding.Kind) {
    case FindingKind::Driver: return StartsWith(text, u"DRIVER  : ");
    case FindingKind::BcdElement: return StartsWith(text, u"BCD EmsSettings {");
    case FindingKind::StartOptions: return StartsWith(text, u"SystemStartOptions : ");
    case FindingKind::ListEnd: return text == u"\r\n";
    case FindingKind::OtherSector:
    case FindingKind::VbrSector: return StartsWith(text, u"Device\\Harddisk");
    case FindingKind::VolumeBootRecord: return StartsWith(text, u"Device\\Harddisk");
    case FindingKind::ListFailed: {
        const std::u16string_view start = finding.Failed == Listing::Drivers          ? u"DRIVERS => module list "
                                          : finding.Failed == Listing::BcdEmsSettings ? u"BCD EmsSettings {"
                                                                                      : u"SystemStartOptions => listing stopped";
        // One line.
        return StartsWith(text, start) && text.find(u'\n') == text.size() - 1;
    }
    case FindingKind::NotApplicable:
    case FindingKind::BootSettingsSource: return false;  // said only of offline disks, never of a running machine
    case FindingKind::BcdSetting:
    case FindingKind::BootSettingsProblem:
    case FindingKind::BootSettingsSummary: return StartsWith(text, u"BCD ") && text.find(u'\n') == std::u16string::npos;
    case FindingKind::WindowsState:
        return (StartsWith(text, u"Secure Boot : ") || StartsWith(text, u"Memory integrity ")) &&
               text.find(u'\n') == std::u16string::npos;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static const bool loaded = standin::LoadMachineText(Machine, KESTREL_EXAMPLES, "answers.json").empty();
    if (!loaded) fuzz::Fail();
    FuzzedDataProvider input(data, size);
    const uint8_t choice = input.ConsumeIntegral<uint8_t>();
    standin::SetRawAnswers([&input](std::string_view, uint32_t, uint32_t bufferLength) { return Answer(input, bufferLength); });
    std::optional<ScanResult> scan;
    {
        const fuzz::InWorkFolder inFolder;
        ResetResultStore();
        scan = ScanAndReport(Options(choice), true).Scan;
    }
    standin::SetRawAnswers(nullptr);

    if (!scan) fuzz::Fail();
    for (const Finding& finding : scan->Findings) {
        if (!WellFormed(finding)) fuzz::Fail();
    }
    for (const standin::AuditEntry& entry : standin::Audit()) {
        if (entry.Operation == "NtWriteFile" && entry.Path.rfind(u"\\Device\\", 0) == 0) fuzz::Fail();
    }
    standin::ClearAudit();
    ResetResultStore();
    return 0;
}

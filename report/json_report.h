// The machine-readable scan report: the scan's records as JSON, format 1, described by
// docs/report.schema.json and docs/json-report.md. The same records give Kestrel.log; this report
// adds the numbers behind its texts (sizes in bytes and sectors, type bytes, statuses) and the
// sectors themselves.
//
// The text is UTF-8 without a byte-order mark, "\n" line ends, members in a fixed order: the same
// records give the same bytes on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/native.h"
#include "scan/scan_records.h"

inline constexpr int JsonReportFormat = 1;

// The name of the report that the window writes beside Kestrel.log.
inline constexpr std::u16string_view JsonReportName = u"Kestrel.json";

// What the report says beyond the scan's records and the system's facts.
struct JsonReportContext {
    ScanOptions Options;                  // the options the scan ran with
    std::u16string Folder;                // the folder that received the dump files (Win32 path)
    std::vector<std::u16string> Reports;  // the other reports written with this one, as full Win32 paths
};

// The whole report. Pure: it asks the system nothing. Never empty but for a fault of the renderer
// itself (a member written out of place), which its tests would show.
std::string RenderJsonReport(const ScanResult& scan, const SystemFacts& system, const JsonReportContext& context);

struct JsonReportFileResult {
    native::NTSTATUS Status = 0;  // 0, or the failure of the open or of the write
    std::u16string Path;          // the Win32 path written (or tried)
};

// Writes the text to the file at a Win32 path, replacing the file, in one write. A failed open
// leaves any earlier file as it was.
JsonReportFileResult WriteJsonReportFile(std::u16string_view path, std::string_view text);

// "Kestrel.json" in the current folder, beside Kestrel.log.
std::u16string JsonReportPathInCurrentFolder();

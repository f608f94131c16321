// The one-line texts that tell a user where a command wrote its files, or why it could not: the
// window's status line under the lists shows them (from an elevated prompt the current folder is
// often System32, so the folder is always named).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/native_files.h"
#include "platform/native.h"

// A failed native call in words: the common reasons by name, any other as its status in hexadecimal.
std::u16string StatusReason(native::NTSTATUS status);

// After the report: where it was written, or why it could not be; and, when the JSON report was
// written with it (`jsonStatus` given), whether that went too.
std::u16string ReportStatusText(native::NTSTATUS status, std::u16string_view path,
                                std::optional<native::NTSTATUS> jsonStatus = std::nullopt,
                                std::u16string_view jsonPath = {});

// After a dump command: the files written into `folder` (names, in order, a name written twice
// counted once) and those that failed. `nothingText` is shown when there is neither.
std::u16string DumpStatusText(std::u16string_view folder, std::vector<std::u16string> written,
                              const std::vector<DumpFileFailure>& failed, std::u16string_view nothingText);

// After a scan (Scan and Report, and the listing of the disks for Dump and Hexa, which read sector 0
// too): the dumps of sector 0 that every scan writes into `folder`, as DumpStatusText tells them;
// when no disk could be opened, `noDiskText` instead, which gives the reason and what to do.
std::u16string ScanStatusText(std::u16string_view folder, const std::vector<std::u16string>& written,
                              const std::vector<DumpFileFailure>& failed, std::optional<std::u16string_view> noDiskText);

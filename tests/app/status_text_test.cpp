/*
 * Tests the builders of the status line shown after a dump, a scan or a report. Each takes the
 * folder, the files written and the failures with their statuses, and returns one line: a failure
 * first with its reason, otherwise the files written, otherwise why nothing was written.
 */
#include "app/status_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Each UTF-16 unit is cast to one char, which is exact only for ASCII; every text compared here is
// ASCII.
std::string Narrow(std::u16string_view wide) { return std::string(wide.begin(), wide.end()); }

// The status line after a dump names the folder and the files, each once; a failure comes first,
// with its reason; a command that wrote nothing says why.
TEST(DumpStatusText, FilesFailuresAndNothing)
{
    const std::u16string folder = u"C:\\Windows\\System32";
    // A single file is named as folder, host separator and name, so the expected texts use the
    // same separator.
    const std::u16string sep(1, native::PathSeparator());
    // The second case lists the .mbr twice: each file is named once, in sorted order, and counted
    // once, giving 2. The third names only the first failure with its reason, then counts the
    // others and the files written; a status with no known reason appears as its hex number.
    struct Case {
        std::vector<std::u16string> Written;
        std::vector<DumpFileFailure> Failed;
        std::string Expected;
    } cases[] = {
        {{u"Dump_Hdd0_DR0.mbr"}, {}, "Dump written: C:\\Windows\\System32" + Narrow(sep) + "Dump_Hdd0_DR0.mbr"},
        {{u"Dump_Hdd0_DR0.old", u"Dump_Hdd0_DR0.mbr", u"Dump_Hdd0_DR0.mbr"},
         {},
         "2 dumps written to C:\\Windows\\System32: Dump_Hdd0_DR0.mbr, Dump_Hdd0_DR0.old"},
        {{u"Dump_Hdd0_DR0.mbr"},
         {{u"Dump_Hdd1_DR1.mbr", native::StatusAccessDenied}, {u"Dump_Hdd2_DR2.mbr", native::StatusDiskFull}},
         "Could not write C:\\Windows\\System32" + Narrow(sep) + "Dump_Hdd1_DR1.mbr: access denied (and 1 more); 1 written"},
        {{}, {{u"Dump_Hdd0_DR0_Sector1.bin", static_cast<native::NTSTATUS>(0xC0000185u)}},
         "Could not write C:\\Windows\\System32" + Narrow(sep) + "Dump_Hdd0_DR0_Sector1.bin: system status 0xC0000185"},
        {{}, {}, "The sector could not be read; nothing was written."},
    };
    for (const Case& c : cases) {
        // The last argument is the line used when nothing was written and nothing failed.
        EXPECT_EQ(Narrow(DumpStatusText(folder, c.Written, c.Failed, u"The sector could not be read; nothing was written.")),
                  c.Expected);
    }
}

// The status line after a scan: the dumps of sector 0 it wrote, or why no disk could be opened with
// its advice whole, or that no disk could be read.
TEST(ScanStatusText, DumpsOrWhyNoDisk)
{
    const std::u16string folder = u"C:\\Windows\\System32";
    const std::string sep(1, static_cast<char>(native::PathSeparator()));
    const std::u16string noDisk = u"No disk could be opened (status 0xC0000022: access denied); run Kestrel as administrator";
    struct Case {
        const char* What;
        std::vector<std::u16string> Written;
        std::vector<DumpFileFailure> Failed;
        // When set and nothing was written or failed, this reason is the whole line; when absent,
        // the line says no disk could be read.
        std::optional<std::u16string_view> NoDisk;
        std::string Expected;
    } cases[] = {
        {"one disk", {u"Dump_Hdd0_DR0.mbr"}, {}, std::nullopt, "Dump written: C:\\Windows\\System32" + sep + "Dump_Hdd0_DR0.mbr"},
        {"a disk with an old MBR", {u"Dump_Hdd0_DR0.old", u"Dump_Hdd0_DR0.mbr"}, {}, std::nullopt,
         "2 dumps written to C:\\Windows\\System32: Dump_Hdd0_DR0.mbr, Dump_Hdd0_DR0.old"},
        {"a dump that failed", {}, {{u"Dump_Hdd0_DR0.mbr", native::StatusAccessDenied}}, std::nullopt,
         "Could not write C:\\Windows\\System32" + sep + "Dump_Hdd0_DR0.mbr: access denied"},
        {"no disk could be opened", {}, {}, noDisk, Narrow(noDisk)},
        {"disks, none readable", {}, {}, std::nullopt, "No disk could be read; no dump was written."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Narrow(ScanStatusText(folder, c.Written, c.Failed, c.NoDisk)), c.Expected);
    }
}

TEST(ReportStatusText, WrittenOrWhyNot)
{
    // Status 0 means the log was written; its path is shown as given.
    EXPECT_EQ(Narrow(ReportStatusText(0, u"D:\\tools\\Kestrel.log")), "Report written: D:\\tools\\Kestrel.log");
    const std::u16string folder = u"D:" + std::u16string(1, native::PathSeparator()) + u"tools" +
                                  std::u16string(1, native::PathSeparator());
    // With both statuses 0 the JSON file is named only by what follows the folder; a JSON failure
    // adds its full path and reason after the log's line.
    EXPECT_EQ(Narrow(ReportStatusText(0, folder + u"Kestrel.log", 0, folder + u"Kestrel.json")),
              "Report written: " + Narrow(folder) + "Kestrel.log (and Kestrel.json)");
    EXPECT_EQ(Narrow(ReportStatusText(0, folder + u"Kestrel.log", native::StatusDiskFull, folder + u"Kestrel.json")),
              "Report written: " + Narrow(folder) + "Kestrel.log; " + Narrow(folder) + "Kestrel.json could not be written: the disk is full");
    EXPECT_EQ(Narrow(ReportStatusText(native::StatusAccessDenied, u"C:\\Windows\\System32\\Kestrel.log")),
              "The report could not be written to C:\\Windows\\System32\\Kestrel.log: access denied");
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/result_lists.h"
#include "app/result_store_memory.h"
#include "disk/native_files.h"
#include "report/scan_report.h"
#include "scan/disk_scan.h"
#include "tests/test_support.h"

namespace {

const std::filesystem::path Examples = KESTREL_EXAMPLES;
const std::filesystem::path Fixtures = KESTREL_FIXTURES;

class DiskScanTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ResetResultStore();
    }
    void TearDown() override
    {
        standin::ResetMachine();
        ResetResultStore();
        TempFolderTest::TearDown();
    }

    void Load(const std::string& example)
    {
        const std::string error = standin::LoadMachine((Examples / (example + ".json")).string());
        ASSERT_EQ(error, "");
    }

    // The files the scan left in the current folder.
    std::set<std::string> FilesWritten() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Folder())) names.insert(entry.path().filename());
        return names;
    }

    // The disk row of a device in DiskList.
    std::size_t DiskRow(std::u16string_view path) const
    {
        for (std::size_t row = 0; row < ListRowCount(ResultList::DiskList); ++row) {
            if (ListCellText(ResultList::DiskList, row, 0) == path) return row;
        }
        ADD_FAILURE() << "no row for the device";
        return 0;
    }

    // A scan of the mode as the window's command for it runs it, with the boxes as given.
    static CommandOutcome RunMode(ScanMode mode, const ScanOptions& boxes = {})
    {
        CommandOptions options;
        options.Boxes = boxes;
        switch (mode) {
        case ScanMode::Report: return ScanAndReport(options, false);
        case ScanMode::ListDisks: return ListDisks(options, DiskListUse::Dump);
        case ScanMode::DumpSelected: return DumpSelected(options);
        case ScanMode::DumpAll: return DumpAll(options);
        }
        return {};
    }

    std::vector<std::u16string> HexLabels() const
    {
        std::vector<std::u16string> labels;
        for (std::size_t row = 0; row < ListRowCount(ResultList::MbrHexList); ++row) {
            const std::u16string label = ListCellText(ResultList::MbrHexList, row, 0);
            if (label.rfind(u"__", 0) == 0) labels.push_back(label);
        }
        return labels;
    }
};

// One row of the decision table: which reading the scan settles on, what the "Table" column says,
// whether an old MBR is reported, and the markers after the boot code's name.
TEST_F(DiskScanTest, DecisionTable)
{
    struct Case {
        const char* Machine;
        const char16_t* Device;
        const char* Dump;  // the dump files' name without extension
        const char16_t* MediaText;
        const char16_t* CodeText;
        const char16_t* TableText;
        bool Old;
        const char* MbrImage;  // what Dump_<label>.mbr must hold
        uint64_t MbrOffset;
    };
    const Case cases[] = {
        {"clean", u"\\Device\\Harddisk1\\DR1", "Dump_Hdd1_DR1", u"[Removable]", u"Unknown MBR Code", u"-", false, "images/stick.img", 0},
        {"clean", u"\\Device\\Harddisk0\\DR0", "Dump_Hdd0_DR0", u"[Fixed]", u"Unknown MBR Code", u"-", false, "images/system.img", 0},
        {"old_mbr", u"\\Device\\Harddisk0\\DR0", "Dump_Hdd0_DR0", u"[Fixed]", u"Possible Whistler MBR Code", u"-", true,
         "images/infected.img", 0},
        {"faked_table", u"\\Device\\Harddisk0\\DR0", "Dump_Hdd0_DR0", u"[Fixed]", u"Possible Whistler MBR Code", u"FAKED", true,
         "images/infected.img", 0},
        {"hidden", u"\\Device\\Harddisk0\\DR0", "Dump_Hdd0_DR0", u"[Fixed]", u"Possible Whistler MBR Code", u"FAKED", false,
         "images/infected.img", 0},
        {"no_ata", u"\\Device\\Harddisk0\\DR0", "Dump_Hdd0_DR0", u"[Fixed]", u"Unknown MBR Code .", u"-", false, "images/system.img", 0},
        {"unreadable", u"\\Device\\Harddisk0\\DR0", "Dump_Hdd0_DR0", u"[Fixed]", u"UNREADABLE MBR ....", u"-", false, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Machine);
        ResetResultStore();
        for (const auto& entry : std::filesystem::directory_iterator(Folder())) std::filesystem::remove(entry);
        Load(c.Machine);
        RunMode(ScanMode::Report);

        const std::size_t row = DiskRow(c.Device);
        EXPECT_EQ(ListCellText(ResultList::DiskList, row, 2), c.MediaText);
        EXPECT_EQ(ListCellText(ResultList::DiskList, row, 5), c.CodeText);
        EXPECT_EQ(ListCellText(ResultList::DiskList, row, 6), c.TableText);

        const std::string hdd = c.Dump;
        const std::set<std::string> files = FilesWritten();
        // A disk that no reading reached has no dump: its buffer's zeros are not its MBR.
        EXPECT_EQ(files.count(hdd + ".mbr"), c.MbrImage ? 1u : 0u);
        EXPECT_EQ(files.count(hdd + ".old"), c.Old ? 1u : 0u);
        std::vector<uint8_t> expected(512, 0);
        if (c.MbrImage) {
            const std::vector<uint8_t> image = ReadBytes(Examples / c.MbrImage);
            std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(c.MbrOffset), 512, expected.begin());
            EXPECT_EQ(ReadBytes(Folder() / (hdd + ".mbr")), expected);
        }
        if (c.Old) {
            EXPECT_NE(ReadBytes(Folder() / (hdd + ".old")), expected);
            const auto labels = HexLabels();
            EXPECT_NE(std::find(labels.begin(), labels.end(), u"_____FAKED"), labels.end());
            EXPECT_NE(std::find(labels.begin(), labels.end(), u"__ORIGINAL"), labels.end());
        }
    }
}

// A pass-through reading that the device answers with an error status is a failed reading, as
// for a path that refuses: the report and the lists are those of the refusing disk, though the
// bytes arrived. The machine is faked_table, whose standard path shows a clean table.
TEST_F(DiskScanTest, ReadingWithAnErrorStatusCountsAsRefused)
{
    nlohmann::json machine;
    std::ifstream(Examples / "faked_table.json") >> machine;
    struct Case {
        const char* Ata;
        const char* Scsi;
        uint32_t Readings;
        const char16_t* TableText;
    };
    const Case cases[] = {
        {"answers", "answers", ReadStandard | ReadAta | ReadScsi | ReadPassThroughTried, u"FAKED"},
        {"error", "answers", ReadStandard | ReadScsi | ReadPassThroughTried, u"FAKED"},
        {"answers", "error", ReadStandard | ReadAta | ReadPassThroughTried, u"FAKED"},
        {"error", "error", ReadStandard | ReadPassThroughTried, u"-"},
    };
    // The scan's readings, its disk row and its report, with the paths answering as given.
    struct Seen {
        uint32_t Readings = 0;
        std::vector<std::u16string> Row;
        std::vector<uint8_t> Report;
    };
    auto scan = [&](const std::string& ata, const std::string& scsi) {
        machine["disks"][0]["readPaths"] = {{"ata", ata}, {"scsi", scsi}};
        EXPECT_EQ(standin::LoadMachineText(machine.dump(), Examples.string(), "m.json"), "");
        ResetResultStore();
        const CommandOutcome outcome = ScanAndReport(CommandOptions{}, true);
        Seen seen;
        if (!outcome.Scan || outcome.Scan->Disks.size() != 1) {
            ADD_FAILURE() << "one disk expected";
            return seen;
        }
        seen.Readings = outcome.Scan->Disks[0].Readings;
        for (std::size_t column = 0; column < 7; ++column) seen.Row.push_back(ListCellText(ResultList::DiskList, 0, column));
        seen.Report = ReadBytes(Folder() / "Kestrel.log");
        return seen;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ATA " << c.Ata << ", SCSI " << c.Scsi);
        const Seen seen = scan(c.Ata, c.Scsi);
        EXPECT_EQ(seen.Readings, c.Readings);
        ASSERT_EQ(seen.Row.size(), 7u);
        EXPECT_EQ(seen.Row[6], c.TableText);
        EXPECT_FALSE(seen.Report.empty());
        auto refused = [](const char* answer) { return std::string(answer) == "error" ? "refuses" : answer; };
        const Seen asRefused = scan(refused(c.Ata), refused(c.Scsi));
        EXPECT_EQ(seen.Readings, asRefused.Readings);
        EXPECT_EQ(seen.Row, asRefused.Row);
        EXPECT_EQ(seen.Report, asRefused.Report);
    }
}

// A scan probes the read paths of each disk once, however many sectors its optional scans read:
// one IDE pass-through request (the probe's second half) per disk, and ATA LBA requests for the
// probe's sector 0 and the sectors read after it.
TEST_F(DiskScanTest, EachDiskIsProbedOnceAScan)
{
    nlohmann::json machine;
    std::ifstream(Examples / "full.json") >> machine;
    machine["disks"].push_back(machine["disks"][0]);
    machine["disks"][1]["hardDisk"] = 1;
    ASSERT_EQ(standin::LoadMachineText(machine.dump(), Examples.string(), "m.json"), "");
    ScanOptions boxes;
    boxes.OtherSectors = true;
    boxes.Vbr = true;
    for (int scan = 0; scan < 2; ++scan) {
        standin::ClearAudit();
        RunMode(ScanMode::Report, boxes);
        for (const std::u16string device : {u"\\Device\\Harddisk0\\DR0", u"\\Device\\Harddisk1\\DR0"}) {
            std::size_t ide = 0, ataLba = 0;
            for (const standin::AuditEntry& entry : standin::Audit()) {
                if (entry.Operation != "NtDeviceIoControlFile" || entry.Path != device) continue;
                ide += entry.IoControlCode == 0x4D028;
                ataLba += entry.IoControlCode == 0x4D030 && entry.Input.size() > 2 && (entry.Input[2] & 1) != 0;
            }
            EXPECT_EQ(ide, 1u) << "scan " << scan;
            EXPECT_EQ(ataLba, 1u + 68 + 2 * 16) << "scan " << scan;  // the probe, sectors 1 to 68, two boot areas
        }
    }
}

// A disk whose pass-through paths stop answering part way through the scan of its other sectors
// is still read whole: the failed read probes again and goes the standard way, and the findings
// are those of the disk that never stopped.
TEST_F(DiskScanTest, DiskWhosePassThroughStopsMidScanIsStillRead)
{
    Load("full");
    ScanOptions boxes;
    boxes.OtherSectors = true;
    boxes.Vbr = true;
    const std::u16string device = u"\\Device\\Harddisk0\\DR0";
    auto findings = [](const CommandOutcome& outcome) {
        std::vector<std::u16string> texts;
        for (const Finding& finding : outcome.Scan->Findings) texts.push_back(finding.Text);
        return texts;
    };
    auto controls = [&device](uint32_t code) {
        std::size_t count = 0;
        for (const standin::AuditEntry& entry : standin::Audit()) {
            count += entry.Operation == "NtDeviceIoControlFile" && entry.Path == device && entry.IoControlCode == code;
        }
        return count;
    };
    standin::ClearAudit();
    const std::vector<std::u16string> whole = findings(RunMode(ScanMode::Report, boxes));
    ASSERT_FALSE(whole.empty());
    // The controls on the disk before its read of sector 30 through ATA LBA (the probe reads sector
    // 0 that way first).
    uint32_t before = 0;
    std::size_t lbaReads = 0;
    for (const standin::AuditEntry& entry : standin::Audit()) {
        if (entry.Operation != "NtDeviceIoControlFile" || entry.Path != device) continue;
        if (entry.IoControlCode == 0x4D030 && (entry.Input[2] & 1) != 0 && ++lbaReads == 31) break;
        ++before;
    }
    ASSERT_EQ(lbaReads, 31u);

    ResetResultStore();
    standin::ClearAudit();
    standin::FailOperation("NtDeviceIoControlFile", device, native::StatusIoTimeout, before);
    const std::vector<std::u16string> stopped = findings(RunMode(ScanMode::Report, boxes));
    EXPECT_EQ(stopped, whole);
    EXPECT_EQ(controls(0x4D028), 2u);  // IDE: the first probe and the one after the failure
    std::size_t standardReads = 0;
    for (const standin::AuditEntry& entry : standin::Audit()) {
        standardReads += entry.Operation == "NtReadFile" && entry.Path == device;
    }
    // Sector 0 once, then sectors 30 to 68 and both boot areas the standard way.
    EXPECT_EQ(standardReads, 1u + (68 - 29) + 2 * 16);
}

TEST_F(DiskScanTest, NoScanWritesToADiskDevice)
{
    for (const char* machine : {"clean", "old_mbr", "faked_table"}) {
        Load(machine);
        standin::ClearAudit();
        ScanAndReport(CommandOptions{}, true);
        RunMode(ScanMode::ListDisks);
        RunMode(ScanMode::DumpAll);
        for (const standin::AuditEntry& entry : standin::Audit()) {
            if (entry.Operation == "NtWriteFile" || entry.Operation == "NtDeleteFile") {
                EXPECT_EQ(entry.Path.rfind(u"\\??\\" + Wide(Folder()) + u"/", 0), 0u) << standin::ToHost(entry.Path);
            }
            if (entry.Operation == "NtCreateFile" && entry.Path.rfind(u"\\Device\\", 0) == 0) {
                EXPECT_EQ(entry.CreateDisposition, 1u);  // devices are only ever opened, never created
            }
        }
    }
}

TEST_F(DiskScanTest, DumpModesWriteTheChosenEntries)
{
    Load("old_mbr");
    const CommandOutcome listed = RunMode(ScanMode::ListDisks);
    EXPECT_EQ(listed.Scan->DisksFound, 1u);
    ASSERT_EQ(ComboCount(ComboBox::DumpCombo), 2u);
    EXPECT_EQ(SelectedComboText(ComboBox::DumpCombo), u"--Old-- \\Device\\Harddisk0\\DR0");  // sorted first

    const CommandOutcome selected = RunMode(ScanMode::DumpSelected);
    EXPECT_EQ(selected.FilesWritten, (std::vector<std::u16string>{u"Dump_Hdd0_DR0.old", u"Dump_Hdd0_DR0.mbr",
                                                                   u"Dump_DR0.old"}));
    EXPECT_TRUE(selected.FilesFailed.empty());
    EXPECT_EQ(ReadBytes(Folder() / "Dump_DR0.old"), ReadBytes(Examples / "images/clean_sector0.img"));

    const auto files = RunMode(ScanMode::DumpAll).FilesWritten;
    EXPECT_NE(std::find(files.begin(), files.end(), u"Dump_DR0.mbr"), files.end());
    EXPECT_NE(std::find(files.begin(), files.end(), u"Dump_DR0.old"), files.end());

    ClearCombo(ComboBox::DumpCombo);
    TakeWarnings();
    const CommandOutcome nothing = RunMode(ScanMode::DumpSelected);
    EXPECT_EQ(nothing.Warnings, (std::vector<std::u16string>{u"\nNothing is selected ..."}));
    EXPECT_EQ(TakeWarnings(), nothing.Warnings);
    EXPECT_TRUE(ScanButtonsEnabled());
}

TEST_F(DiskScanTest, EntryOfOneDiskNeverMatchesAnother)
{
    // DR1 and DR10 under one hard disk: the entry of DR1 writes DR1's sector only.
    const std::string image1 = (Examples / "images/system.img").string();
    const std::string image10 = (Examples / "images/stick.img").string();
    ASSERT_EQ(standin::LoadMachineText(R"({"version": 1, "disks": [
        {"hardDisk": 0, "dr": 1, "image": ")" + image1 + R"("},
        {"hardDisk": 0, "dr": 10, "image": ")" + image10 + R"("}]})",
                                       Folder().string(), "two.json"),
              "");
    AddComboText(ComboBox::DumpCombo, u"\\Device\\Harddisk0\\DR1");
    SelectComboEntry(ComboBox::DumpCombo, 0);
    RunMode(ScanMode::DumpSelected);
    std::vector<uint8_t> expected = ReadBytes(Examples / "images/system.img");
    expected.resize(512);
    EXPECT_EQ(ReadBytes(Folder() / "Dump_DR1.mbr"), expected);
}

TEST_F(DiskScanTest, ReportsMatchGoldenLogs)
{
    const bool update = std::getenv("KESTREL_UPDATE_GOLDEN") != nullptr;
    for (const char* machine : {"clean", "old_mbr", "faked_table", "full"}) {
        SCOPED_TRACE(machine);
        ResetResultStore();
        Load(machine);
        CommandOptions options;
        options.Boxes.AsmListing = std::string(machine) == "old_mbr";
        if (std::string(machine) == "full") {
            // Every scan box ticked; the white lists stay off.
            options.Boxes.AsmListing = options.Boxes.OtherSectors = options.Boxes.Vbr = true;
        }
        const CommandOutcome outcome = ScanAndReport(options, true);
        ASSERT_EQ(outcome.Report->Status, 0);
        const std::filesystem::path golden = Fixtures / "golden" / (std::string(machine) + "_Kestrel.log");
        if (update) WriteBytes(golden, ReadBytes(Folder() / "Kestrel.log"));
        EXPECT_TRUE(SameAsGolden(ReadBytes(Folder() / "Kestrel.log"), golden));
    }
}

// A machine whose disks cannot be opened: the scan says why, in DiskList and in the report, in one
// line; nothing else of the report changes.
TEST_F(DiskScanTest, ReportOfAMachineWithoutDisks)
{
    ASSERT_EQ(standin::LoadMachineText(R"({"version": 1, "clock": "2012-05-04 09:15:00"})", Folder().string(),
                                       "none.json"),
              "");
    const CommandOutcome outcome = ScanAndReport(CommandOptions{}, true);
    const ScanResult& scan = *outcome.Scan;
    EXPECT_EQ(scan.DisksFound, 0u);
    EXPECT_EQ(scan.NoDiskStatus, native::StatusObjectNameNotFound);
    EXPECT_TRUE(scan.FilesWritten.empty());
    EXPECT_TRUE(scan.FilesFailed.empty());
    ASSERT_EQ(ListRowCount(ResultList::DiskList), 1u);
    EXPECT_EQ(ListCellText(ResultList::DiskList, 0, 0), u"No disk could be opened (status 0xC0000034: no such device)");
    for (ResultList list : {ResultList::PropertyList, ResultList::MbrHexList, ResultList::AdditionalScanList}) {
        EXPECT_EQ(ListRowCount(list), 0u);
    }
    ASSERT_EQ(outcome.Report->Status, 0);
    EXPECT_TRUE(SameAsGolden(ReadBytes(Folder() / "Kestrel.log"), Fixtures / "golden" / "no_disk_Kestrel.log"));
    EXPECT_EQ(FilesWritten(), (std::set<std::string>{"Kestrel.log"}));
}

// Why no disk could be opened: a refusal of any device says more than the devices that are not
// there, whichever comes first; the status goes into the line in hexadecimal.
TEST_F(DiskScanTest, NoDiskLineNamesTheStatus)
{
    struct Case {
        const char* What;
        const char16_t* RefusedPath;  // the devices whose opens fail with Status; null: none
        native::NTSTATUS Status;
        ScanMode Mode;
        const char16_t* Line;  // null: the mode adds no row
    };
    const Case cases[] = {
        {"no disk at all", nullptr, 0, ScanMode::Report, u"No disk could be opened (status 0xC0000034: no such device)"},
        {"every disk refused", u"\\Device\\Harddisk", native::StatusAccessDenied, ScanMode::Report,
         u"No disk could be opened (status 0xC0000022: access denied); run Kestrel as administrator"},
        {"the second disk refused, the first one not there", u"\\Device\\Harddisk1\\DR1", native::StatusAccessDenied,
         ScanMode::Report, u"No disk could be opened (status 0xC0000022: access denied); run Kestrel as administrator"},
        {"a status without a name", u"\\Device\\Harddisk", native::StatusIoTimeout, ScanMode::Report,
         u"No disk could be opened (status 0xC00000B5)"},
        {"listing the disks adds no row", u"\\Device\\Harddisk", native::StatusAccessDenied, ScanMode::ListDisks, nullptr},
        {"neither does dumping them", u"\\Device\\Harddisk", native::StatusAccessDenied, ScanMode::DumpAll, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ResetResultStore();
        standin::ClearFailures();
        // Disk 0 is missing from this machine; disk 1 is there unless refused.
        ASSERT_EQ(standin::LoadMachineText(R"({"version": 1, "disks": [{"hardDisk": 1, "dr": 1, "size": 1048576}]})",
                                           Folder().string(), "one.json"),
                  "");
        if (c.RefusedPath) {
            standin::FailOperation("NtCreateFile", c.RefusedPath, c.Status);
        } else {
            standin::ResetMachine();
        }
        const ScanResult scan = *RunMode(c.Mode).Scan;
        EXPECT_EQ(scan.DisksFound, 0u);
        EXPECT_EQ(scan.NoDiskStatus, c.RefusedPath ? c.Status : native::StatusObjectNameNotFound);
        if (c.Line) {
            ASSERT_EQ(ListRowCount(ResultList::DiskList), 1u);
            EXPECT_EQ(ListCellText(ResultList::DiskList, 0, 0), c.Line);
            EXPECT_EQ(ListCellText(ResultList::DiskList, 0, 1), u"");
        } else {
            EXPECT_EQ(ListRowCount(ResultList::DiskList), 0u);
        }
        EXPECT_EQ(ComboCount(ComboBox::DumpCombo), 0u);
    }

    // A disk found: no status, no line.
    standin::ClearFailures();
    ResetResultStore();
    const ScanResult found = *RunMode(ScanMode::Report).Scan;
    EXPECT_EQ(found.DisksFound, 1u);
    EXPECT_EQ(found.NoDiskStatus, 0);
    EXPECT_EQ(ListCellText(ResultList::DiskList, 0, 0), u"\\Device\\Harddisk1\\DR1");
}

// A listing that the system's answers ended early says so in one line with the status, in the
// report and in AdditionalScanList alike; the rest of the additional scan is as before.
TEST_F(DiskScanTest, StoppedListingsAreReportedWithTheirStatus)
{
    Load("full");
    standin::FailOperation("NtQuerySystemInformation", u"", native::StatusAccessDenied);
    standin::FailOperation("NtEnumerateKey", u"BCD00000000", static_cast<native::NTSTATUS>(0xC000009Au));
    const CommandOutcome outcome = ScanAndReport(CommandOptions{}, true);
    standin::ClearFailures();
    ASSERT_EQ(outcome.Report->Status, 0);
    const std::vector<uint8_t> bytes = ReadBytes(Folder() / "Kestrel.log");
    std::u16string log;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) log.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
    const std::u16string drivers = u"DRIVERS => module list unreadable (status 0xC0000022)\r\n";
    const std::u16string bcd =
        u"BCD EmsSettings {0CE4991B-E6B3-4B16-B23C-5E0D9250E5D9} => listing stopped after 0 subkeys (status 0xC000009A)\r\n";
    // The check of the store's objects meets the same failure and says so after the listing.
    const std::u16string objects = u"BCD => the store's objects could not be listed (status 0xC000009A)";
    EXPECT_NE(log.find(drivers + u"\r\n" + bcd + u"\r\n" + objects + u"\r\nSystemStartOptions : "), std::u16string::npos);
    std::vector<std::u16string> rows;
    for (std::size_t row = 0; row < ListRowCount(ResultList::AdditionalScanList); ++row) {
        rows.push_back(ListCellText(ResultList::AdditionalScanList, row, 0));
    }
    ASSERT_GE(rows.size(), 6u);
    EXPECT_EQ(rows[0], drivers);
    EXPECT_EQ(rows[1], bcd);
    EXPECT_EQ(rows[2], u"\r\n");
    EXPECT_EQ(rows[3], objects);
    EXPECT_EQ(rows[4], u"\r\n");
}

// A good dump of an earlier scan survives a scan in which the disk could not be read at all, by
// the report scan and by the dump commands; the results still say UNREADABLE.
TEST_F(DiskScanTest, UnreadableDiskKeepsAnEarlierDump)
{
    const std::vector<uint8_t> good = ReadBytes(Examples / "images/system.img");
    const std::vector<uint8_t> earlier(good.begin(), good.begin() + 512);
    for (ScanMode mode : {ScanMode::Report, ScanMode::DumpAll, ScanMode::DumpSelected}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ResetResultStore();
        for (const auto& entry : std::filesystem::directory_iterator(Folder())) std::filesystem::remove(entry);
        WriteBytes(Folder() / "Dump_Hdd0_DR0.mbr", earlier);
        WriteBytes(Folder() / "Dump_DR0.mbr", earlier);
        Load("unreadable");
        if (mode == ScanMode::DumpSelected) {
            RunMode(ScanMode::ListDisks);
            ASSERT_EQ(ComboCount(ComboBox::DumpCombo), 1u);
            SelectComboEntry(ComboBox::DumpCombo, 0);
        }
        const CommandOutcome outcome = RunMode(mode);
        EXPECT_TRUE(outcome.FilesWritten.empty());
        EXPECT_TRUE(outcome.FilesFailed.empty());
        EXPECT_EQ(ReadBytes(Folder() / "Dump_Hdd0_DR0.mbr"), earlier);
        EXPECT_EQ(ReadBytes(Folder() / "Dump_DR0.mbr"), earlier);
        if (mode == ScanMode::Report) {
            EXPECT_EQ(ListCellText(ResultList::DiskList, DiskRow(u"\\Device\\Harddisk0\\DR0"), 5), u"UNREADABLE MBR ....");
            EXPECT_TRUE(outcome.Scan->Disks.at(0).DumpFiles.empty());
            // Each read's own status, as the description has the paths answer.
            EXPECT_EQ(outcome.Scan->Disks.at(0).StandardStatus, native::StatusDeviceNotReady);
            EXPECT_EQ(outcome.Scan->Disks.at(0).AtaStatus, native::StatusIoTimeout);
            EXPECT_EQ(outcome.Scan->Disks.at(0).ScsiStatus, native::StatusInvalidDeviceRequest);
        }
    }
}

TEST_F(DiskScanTest, FailedReportWriteStopsWithoutClosingTag)
{
    Load("clean");
    const ScanResult scan = *RunMode(ScanMode::Report).Scan;
    standin::FailOperation("NtWriteFile", u"Kestrel.log", native::StatusDiskFull);
    const ScanReportResult report = WriteScanReport(scan, GatherSystemFacts());
    EXPECT_EQ(report.Status, native::StatusDiskFull);
    EXPECT_TRUE(ReadBytes(Folder() / "Kestrel.log").empty());
}

}  // namespace

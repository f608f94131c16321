#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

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
        RunDiskScan(ScanMode::Report);

        const std::size_t row = DiskRow(c.Device);
        EXPECT_EQ(ListCellText(ResultList::DiskList, row, 2), c.MediaText);
        EXPECT_EQ(ListCellText(ResultList::DiskList, row, 5), c.CodeText);
        EXPECT_EQ(ListCellText(ResultList::DiskList, row, 6), c.TableText);

        const std::string hdd = c.Dump;
        const std::set<std::string> files = FilesWritten();
        EXPECT_TRUE(files.count(hdd + ".mbr"));
        EXPECT_EQ(files.count(hdd + ".old"), c.Old ? 1u : 0u);
        std::vector<uint8_t> expected(512, 0);
        if (c.MbrImage) {
            const std::vector<uint8_t> image = ReadBytes(Examples / c.MbrImage);
            std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(c.MbrOffset), 512, expected.begin());
        }
        EXPECT_EQ(ReadBytes(Folder() / (hdd + ".mbr")), expected);
        if (c.Old) {
            EXPECT_NE(ReadBytes(Folder() / (hdd + ".old")), expected);
            const auto labels = HexLabels();
            EXPECT_NE(std::find(labels.begin(), labels.end(), u"_____FAKED"), labels.end());
            EXPECT_NE(std::find(labels.begin(), labels.end(), u"__ORIGINAL"), labels.end());
        }
    }
}

TEST_F(DiskScanTest, NoScanWritesToADiskDevice)
{
    for (const char* machine : {"clean", "old_mbr", "faked_table"}) {
        Load(machine);
        standin::ClearAudit();
        RunDiskScan(ScanMode::Report);
        RunDiskScan(ScanMode::ListDisks);
        RunDiskScan(ScanMode::DumpAll);
        WriteScanReport();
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
    RunDiskScan(ScanMode::ListDisks);
    ASSERT_EQ(ComboCount(ComboBox::DumpCombo), 2u);
    EXPECT_EQ(SelectedComboText(ComboBox::DumpCombo), u"--Old-- \\Device\\Harddisk0\\DR0");  // sorted first

    TakeWrittenDumpFiles();
    RunDiskScan(ScanMode::DumpSelected);
    EXPECT_EQ(TakeWrittenDumpFiles(), (std::vector<std::u16string>{u"Dump_Hdd0_DR0.old", u"Dump_Hdd0_DR0.mbr",
                                                                     u"Dump_DR0.old"}));
    EXPECT_EQ(ReadBytes(Folder() / "Dump_DR0.old"), ReadBytes(Examples / "images/clean_sector0.img"));

    RunDiskScan(ScanMode::DumpAll);
    const auto files = TakeWrittenDumpFiles();
    EXPECT_NE(std::find(files.begin(), files.end(), u"Dump_DR0.mbr"), files.end());
    EXPECT_NE(std::find(files.begin(), files.end(), u"Dump_DR0.old"), files.end());

    ClearCombo(ComboBox::DumpCombo);
    RunDiskScan(ScanMode::DumpSelected);
    EXPECT_EQ(TakeWarnings(), (std::vector<std::u16string>{u"\nNothing is selected ..."}));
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
    RunDiskScan(ScanMode::DumpSelected);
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
        SetOptionChecked(ScanOption::AsmListing, std::string(machine) == "old_mbr");
        if (std::string(machine) == "full") {
            // Every scan box ticked; the white lists stay off.
            for (ScanOption option : {ScanOption::AsmListing, ScanOption::OtherSectors, ScanOption::Vbr,
                                      ScanOption::Drivers, ScanOption::BcdEmsSettings, ScanOption::SystemStartOptions}) {
                SetOptionChecked(option, true);
            }
        }
        RunDiskScan(ScanMode::Report);
        const ScanReportResult report = WriteScanReport();
        ASSERT_EQ(report.Status, 0);
        const std::filesystem::path golden = Fixtures / "golden" / (std::string(machine) + "_Kestrel.log");
        if (update) WriteBytes(golden, ReadBytes(Folder() / "Kestrel.log"));
        EXPECT_EQ(ReadBytes(Folder() / "Kestrel.log"), ReadBytes(golden));
    }
}

TEST_F(DiskScanTest, ReportOfAMachineWithoutDisks)
{
    standin::ResetMachine();
    RunDiskScan(ScanMode::Report);
    ASSERT_EQ(WriteScanReport().Status, 0);
    const std::vector<uint8_t> bytes = ReadBytes(Folder() / "Kestrel.log");
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) text.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
    EXPECT_EQ(text.rfind(u"[code]\r\nKestrel v1.1.1\r\n", 0), 0u);
    const std::u16string tail = std::u16string(80, u'_') + u"\r\n\r\n[/code]";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(DiskScanTest, FailedReportWriteStopsWithoutClosingTag)
{
    Load("clean");
    RunDiskScan(ScanMode::Report);
    standin::FailOperation("NtWriteFile", u"Kestrel.log", native::StatusDiskFull);
    const ScanReportResult report = WriteScanReport();
    EXPECT_EQ(report.Status, native::StatusDiskFull);
    EXPECT_TRUE(ReadBytes(Folder() / "Kestrel.log").empty());
}

}  // namespace

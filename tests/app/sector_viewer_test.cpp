/*
 * Tests the sector viewer's helpers: parsing device paths and typed sector numbers, keeping the
 * shown sector on the disk, and showing or dumping one sector. The fixture backs two disks with
 * one 1,000-sector image in which every sector begins with a known byte, so a shown or dumped
 * sector is identified by its first byte. Each test starts and ends with an empty result store and
 * a reset machine, so lists and injected failures never carry over.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/result_lists.h"
#include "app/result_store_memory.h"
#include "app/sector_viewer.h"
#include "disk/native_files.h"
#include "tests/test_support.h"

namespace {

TEST(SectorViewer, DevicePathsAndNumbers)
{
    // Only a path of the form \Device\HarddiskN\DRM yields numbers; a partition path or free text
    // yields nothing.
    const auto numbers = ParseDevicePath(u"\\Device\\Harddisk12\\DR205");
    ASSERT_TRUE(numbers);
    EXPECT_EQ(numbers->HardDisk, 12);
    EXPECT_EQ(numbers->Dr, 205);
    EXPECT_FALSE(ParseDevicePath(u""));
    EXPECT_FALSE(ParseDevicePath(u"\\Device\\Harddisk0\\Partition1"));
    EXPECT_FALSE(ParseDevicePath(u"typed text"));

    EXPECT_EQ(ReadSectorNumber(u""), 0);
    EXPECT_EQ(ReadSectorNumber(u"63"), 63);
    EXPECT_EQ(ReadSectorNumber(u"-5"), 0);  // pasted; never below the first sector
    // Three times 2^32 is printed with all its digits, not in exponent form, so sector numbers
    // past 32 bits read back whole.
    EXPECT_EQ(SectorNumberText(4294967296.0 * 3), u"12884901888");
    // LastSector takes a sector count: 1000 sectors end at 999, and an empty disk gives 0 instead
    // of going below zero.
    EXPECT_EQ(LastSector(0), 0);
    EXPECT_EQ(LastSector(1000), 999);
}

class SectorViewerTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ResetResultStore();
        // A disk of 1,000 sectors whose sector k starts with the byte k % 251 + 1.
        std::vector<uint8_t> image(1000 * 512, 0);
        // The byte is in 1..251 and never 0, so a sector left zeroed cannot pass for a read one;
        // sector 63 starts with 64, sector 999 with 247.
        for (std::size_t k = 0; k < 1000; ++k) image[k * 512] = static_cast<uint8_t>(k % 251 + 1);
        WriteBytes(Folder() / "disk.img", image);
        // Both disks read the same image: Harddisk0 declares 512,000 bytes, which is 1,000
        // sectors, and Harddisk1 declares 3,000,000,000,000 bytes, far more than the image, to
        // reach sector numbers past 32 bits.
        ASSERT_EQ(standin::LoadMachineText(R"({"version": 1, "disks": [
            {"hardDisk": 0, "dr": 0, "image": "disk.img", "size": 512000},
            {"hardDisk": 1, "dr": 0, "image": "disk.img", "size": 3000000000000}]})",
                                           Folder().string(), "viewer.json"),
                  "");
    }
    void TearDown() override
    {
        standin::ResetMachine();
        ResetResultStore();
        TempFolderTest::TearDown();
    }

    // The window's change handling: a returned text is set, which shows again.
    static std::u16string Type(std::u16string text, std::u16string_view device)
    {
        while (std::optional<std::u16string> corrected = SectorTextChanged(text, device)) text = *corrected;
        // The text that no longer asks for a correction; on this disk 5000 settles at 999.
        return text;
    }
    static std::u16string FirstByteShown()
    {
        // A full sector's listing has 32 rows; the first two characters of row 0, column 1 are the
        // first byte in hex, and any other row count gives an empty text.
        return ListRowCount(ResultList::SectorHexList) == 32 ? ListCellText(ResultList::SectorHexList, 0, 1).substr(0, 2)
                                                              : u"";
    }
};

TEST_F(SectorViewerTest, SteppingStaysOnTheDisk)
{
    const std::u16string device = u"\\Device\\Harddisk0\\DR0";
    // 5000 lies past the last sector and is corrected to 999, which is then shown.
    EXPECT_EQ(Type(u"5000", device), u"999");
    EXPECT_EQ(FirstByteShown(), u"F7");  // 999 % 251 + 1 = 247
    // SectorPlus is given no device, so stepping past 999 is left to the change handling, which
    // brings 1000 back to 999.
    EXPECT_EQ(Type(*SectorPlus(u"999"), device), u"999");
    EXPECT_EQ(*GotoLastSector(device), u"999");
    EXPECT_FALSE(SectorMinus(u"0"));
    EXPECT_EQ(*SectorMinus(u"1"), u"0");
    EXPECT_EQ(Type(u"6", device), u"6");
    EXPECT_EQ(FirstByteShown(), u"07");
}

TEST_F(SectorViewerTest, LastSectorBeyond32Bits)
{
    // 3,000,000,000,000 / 512 = 5,859,375,000 sectors, so the last is 5,859,374,999, above the
    // 32-bit maximum of 4,294,967,295.
    EXPECT_EQ(*GotoLastSector(u"\\Device\\Harddisk1\\DR0"), u"5859374999");
}

TEST_F(SectorViewerTest, DumpAndNothingForAnUnknownDevice)
{
    EXPECT_TRUE(SectorWorkDone(DumpSectorOnView(u"63", u"\\Device\\Harddisk0\\DR0")));
    const std::vector<uint8_t> dump = ReadBytes(Folder() / "Dump_Hdd0_DR0_Sector63.bin");
    ASSERT_EQ(dump.size(), 512u);
    // 63 % 251 + 1 = 64.
    EXPECT_EQ(dump[0], 64);
    // With no device path nothing is read, the typed text gets no correction, and the hex list
    // stays empty.
    EXPECT_FALSE(DumpSectorOnView(u"63", u"").SectorRead);
    EXPECT_FALSE(SectorTextChanged(u"0", u""));
    EXPECT_EQ(ListRowCount(ResultList::SectorHexList), 0u);
}

// What showing or dumping one sector did: whether it was read, the file written or the one that
// failed, and what was left in the folder.
TEST_F(SectorViewerTest, OutcomeOfShowingOrDumping)
{
    struct Case {
        const char* What;
        int32_t HardDisk, Dr;
        uint64_t Sector;
        SectorAction Action;
        const char* FailedOperation;  // null: nothing fails
        native::NTSTATUS Status;
        bool Read;
        bool Done;
        std::vector<std::u16string> Written;
        std::vector<std::u16string> Failed;
        std::vector<std::string> FilesLeft;
    };
    const std::u16string name = u"Dump_Hdd0_DR0_Sector63.bin";
    const Case cases[] = {
        {"a dump", 0, 0, 63, SectorAction::Dump, nullptr, 0, true, true, {name}, {}, {"Dump_Hdd0_DR0_Sector63.bin"}},
        {"a sector past the end of the disk", 0, 0, 1000, SectorAction::Dump, nullptr, 0, false, false, {}, {}, {}},
        {"a disk that is not there", 3, 3, 0, SectorAction::Dump, nullptr, 0, false, false, {}, {}, {}},
        {"a folder where the file cannot be created", 0, 0, 63, SectorAction::Dump, "NtCreateFile",
         native::StatusAccessDenied, true, false, {}, {name}, {}},
        {"a full disk under the folder", 0, 0, 63, SectorAction::Dump, "NtWriteFile", native::StatusDiskFull, true,
         false, {}, {name}, {"Dump_Hdd0_DR0_Sector63.bin"}},
        {"shown, not dumped", 0, 0, 63, SectorAction::Show, nullptr, 0, true, true, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // The previous case's failure and dump file are cleared first, so each case sees only its
        // own.
        standin::ClearFailures();
        std::filesystem::remove(Folder() / "Dump_Hdd0_DR0_Sector63.bin");
        if (c.FailedOperation) standin::FailOperation(c.FailedOperation, u"Dump_", c.Status);
        const SectorOutcome outcome = ShowOrDumpSector(c.HardDisk, c.Dr, c.Sector, c.Action);
        EXPECT_EQ(outcome.SectorRead, c.Read);
        EXPECT_EQ(SectorWorkDone(outcome), c.Done);
        EXPECT_EQ(outcome.DumpFiles.Written, c.Written);
        std::vector<std::u16string> failed;
        for (const DumpFileFailure& failure : outcome.DumpFiles.Failed) {
            EXPECT_EQ(failure.Status, c.Status);
            failed.push_back(failure.Name);
        }
        EXPECT_EQ(failed, c.Failed);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
            // disk.img is the fixture's image; only files the case created are counted.
            if (entry.path().filename() != "disk.img") left.push_back(entry.path().filename());
        }
        EXPECT_EQ(left, c.FilesLeft);
        // Only Show fills the hex list; a dump, even one that succeeds, leaves it empty.
        EXPECT_EQ(ListRowCount(ResultList::SectorHexList), c.Action == SectorAction::Show ? 32u : 0u);
    }
}

}  // namespace

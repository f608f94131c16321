// The command layer: what each command leaves in the lists and combo boxes, and what its outcome
// says, on the example machine whose disk shows ordinary readers an old MBR.
#include "app/commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/result_lists.h"
#include "app/result_store_memory.h"
#include "tests/test_support.h"

namespace {

const std::filesystem::path Examples = KESTREL_EXAMPLES;

class CommandsTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ResetResultStore();
        ASSERT_EQ(standin::LoadMachine((Examples / "old_mbr.json").string()), "");
    }
    void TearDown() override
    {
        standin::ResetMachine();
        ResetResultStore();
        TempFolderTest::TearDown();
    }
};

TEST_F(CommandsTest, ScanAndReportWritesTheReportOnlyWhenAsked)
{
    const CommandOutcome scanned = ScanAndReport(CommandOptions{}, false);
    EXPECT_FALSE(scanned.Report);
    EXPECT_FALSE(std::filesystem::exists(Folder() / "Kestrel.log"));
    EXPECT_TRUE(DisksFound(scanned));
    EXPECT_EQ(scanned.FilesWritten, (std::vector<std::u16string>{u"Dump_Hdd0_DR0.old", u"Dump_Hdd0_DR0.mbr"}));
    const std::size_t rows = ListRowCount(ResultList::DiskList);
    EXPECT_GT(rows, 0u);

    // The lists are emptied first: a second scan shows the same rows, not twice as many.
    const CommandOutcome reported = ScanAndReport(CommandOptions{}, true);
    ASSERT_TRUE(reported.Report);
    EXPECT_EQ(reported.Report->Status, 0);
    EXPECT_TRUE(std::filesystem::exists(Folder() / "Kestrel.log"));
    EXPECT_EQ(ListRowCount(ResultList::DiskList), rows);
    EXPECT_EQ(ListRowCount(ResultList::PropertyList), 1u);
}

TEST_F(CommandsTest, DumpAllListsAfreshAndDumpsEveryEntry)
{
    AddComboText(ComboBox::DumpCombo, u"\\Device\\Harddisk7\\DR7");  // a stale entry: emptied first
    const CommandOutcome outcome = DumpAll(CommandOptions{});
    EXPECT_TRUE(DisksFound(outcome));
    EXPECT_TRUE(outcome.FilesFailed.empty());
    // The listing scan's own dumps, the dump scan's own, then the entries in their sorted order.
    EXPECT_EQ(outcome.FilesWritten,
              (std::vector<std::u16string>{u"Dump_Hdd0_DR0.old", u"Dump_Hdd0_DR0.mbr", u"Dump_Hdd0_DR0.old",
                                           u"Dump_Hdd0_DR0.mbr", u"Dump_DR0.old", u"Dump_DR0.mbr"}));
    ASSERT_EQ(ComboCount(ComboBox::DumpCombo), 2u);
    EXPECT_EQ(SelectedComboText(ComboBox::DumpCombo), u"\\Device\\Harddisk0\\DR0");  // the last entry
}

// The dump panel and the sector viewer each empty only their own box; both boxes are filled.
TEST_F(CommandsTest, DiskListsForTheDumpPanelAndTheViewer)
{
    ListDisks(CommandOptions{}, DiskListUse::Dump);
    EXPECT_EQ(ComboCount(ComboBox::DumpCombo), 2u);
    EXPECT_EQ(ComboCount(ComboBox::DeviceCombo), 1u);
    ListDisks(CommandOptions{}, DiskListUse::SectorViewer);
    EXPECT_EQ(ComboCount(ComboBox::DumpCombo), 4u);
    EXPECT_EQ(ComboCount(ComboBox::DeviceCombo), 1u);
    ListDisks(CommandOptions{}, DiskListUse::Dump);
    EXPECT_EQ(ComboCount(ComboBox::DumpCombo), 2u);
    EXPECT_EQ(ComboCount(ComboBox::DeviceCombo), 2u);
    EXPECT_EQ(SelectedComboText(ComboBox::DeviceCombo), u"\\Device\\Harddisk0\\DR0");
}

TEST_F(CommandsTest, SectorDumpOutcome)
{
    const CommandOutcome dumped = DumpSector(0, 0, 1);
    EXPECT_TRUE(dumped.SectorRead);
    EXPECT_EQ(dumped.FilesWritten, (std::vector<std::u16string>{u"Dump_Hdd0_DR0_Sector1.bin"}));
    const CommandOutcome missing = DumpSector(5, 5, 0);
    EXPECT_FALSE(missing.SectorRead);
    EXPECT_TRUE(missing.FilesWritten.empty());
    EXPECT_TRUE(missing.FilesFailed.empty());
}

TEST(SwitchCommands, ReportThenDumpAllThenSector)
{
    StartupOptions switches;
    EXPECT_TRUE(SwitchCommands(switches).empty());
    switches.DumpSectorAndClose = switches.DumpAllAndClose = switches.ReportAndClose = true;
    EXPECT_EQ(SwitchCommands(switches),
              (std::vector<SwitchCommand>{SwitchCommand::Report, SwitchCommand::DumpAll, SwitchCommand::DumpSector}));
    switches.ReportAndClose = false;
    EXPECT_EQ(SwitchCommands(switches), (std::vector<SwitchCommand>{SwitchCommand::DumpAll, SwitchCommand::DumpSector}));
}

}  // namespace

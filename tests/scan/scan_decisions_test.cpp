// The scan's decisions, checked on its records: which partition rows come from the table, what
// makes a table "FAKED", which disks are skipped, which reading the scan settles on, and when the
// vendor is shown. Each table row is a machine that tells a right decision from a wrong one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scan/disk_scan.h"
#include "scan/partition_rows.h"
#include "tests/test_support.h"

namespace {

using Sector = std::vector<uint8_t>;

// An MBR with code and the given valid entries (type, first sector, sector count), slot by slot;
// an entry of type 0 leaves its slot empty.
Sector Mbr(std::initializer_list<std::array<uint32_t, 3>> entries)
{
    Sector sector(512, 0);
    sector[0] = 0xFA;
    sector[1] = 0x33;
    int slot = 0;
    for (const auto& [type, start, count] : entries) {
        uint8_t* entry = sector.data() + 446 + 16 * slot++;
        entry[4] = static_cast<uint8_t>(type);
        for (int i = 0; i < 4; ++i) {
            entry[8 + i] = static_cast<uint8_t>(start >> (8 * i));
            entry[12 + i] = static_cast<uint8_t>(count >> (8 * i));
        }
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

std::string Hex(const Sector& sector)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t byte : sector) {
        text.push_back(Digits[byte >> 4]);
        text.push_back(Digits[byte & 0x0F]);
    }
    return text;
}

class ScanDecisionsTest : public TempFolderTest {
protected:
    void TearDown() override
    {
        standin::ResetMachine();
        TempFolderTest::TearDown();
    }

    // One fixed disk 0/0 whose sector 0 is `mbr`; `more` goes into the disk's object.
    void LoadDisk(const Sector& mbr, const std::string& more = "")
    {
        WriteBytes(Folder() / "disk.img", mbr);
        const std::string json = R"({"version": 1, "disks": [{"hardDisk": 0, "dr": 0, "image": "disk.img",
            "size": 1073741824)" + more + "}]}";
        ASSERT_EQ(standin::LoadMachineText(json, Folder().string(), "machine.json"), "");
    }

    static ScanResult Scan() { return RunDiskScan(ScanMode::Report, ScanOptions{false, false, false, false, false, false, false, false}); }
};

// The rows under a disk: the partitions the system lists, then the table's valid entries whose slot
// lies beyond them, and no others.
TEST_F(ScanDecisionsTest, TableRowsOnlyForSlotsBeyondTheListedPartitions)
{
    const Sector fourEntries = Mbr({{0x07, 2048, 4096}, {0x0C, 8192, 2048}, {0x83, 16384, 1024}, {0x1B, 32768, 4096}});
    const Sector slotThreeEmpty = Mbr({{0x07, 2048, 4096}, {0x0C, 8192, 2048}, {0x00, 0, 0}, {0x1B, 32768, 4096}});
    const std::string twoListed = R"(, "partitions": [{"type": 7, "start": 1048576, "length": 2097152},
                                                     {"type": 12, "start": 4194304, "length": 1048576}])";
    const std::string fourListed = R"(, "partitions": [{"start": 1048576, "length": 512}, {"length": 512},
                                                      {"length": 512}, {"length": 512}])";
    const struct {
        const char* What;
        Sector Table;
        std::string Listed;
        std::vector<std::u16string> Paths;
        std::vector<PartitionSource> Sources;
    } cases[] = {
        {"two listed, four in the table", fourEntries, twoListed,
         {u"\\Device\\Harddisk0\\Partition1", u"\\Device\\Harddisk0\\Partition2", u"\\Device\\Harddisk0\\Partition3",
          u"\\Device\\Harddisk0\\Partition4"},
         {PartitionSource::Listed, PartitionSource::Listed, PartitionSource::TableSlot, PartitionSource::TableSlot}},
        {"none listed", fourEntries, "",
         {u"\\Device\\Harddisk0\\Partition1", u"\\Device\\Harddisk0\\Partition2", u"\\Device\\Harddisk0\\Partition3",
          u"\\Device\\Harddisk0\\Partition4"},
         {PartitionSource::TableSlot, PartitionSource::TableSlot, PartitionSource::TableSlot, PartitionSource::TableSlot}},
        {"four listed", fourEntries, fourListed,
         {u"\\Device\\Harddisk0\\Partition1", u"\\Device\\Harddisk0\\Partition2", u"\\Device\\Harddisk0\\Partition3",
          u"\\Device\\Harddisk0\\Partition4"},
         {PartitionSource::Listed, PartitionSource::Listed, PartitionSource::Listed, PartitionSource::Listed}},
        {"two listed, slot 3 empty", slotThreeEmpty, twoListed,
         {u"\\Device\\Harddisk0\\Partition1", u"\\Device\\Harddisk0\\Partition2", u"\\Device\\Harddisk0\\Partition4"},
         {PartitionSource::Listed, PartitionSource::Listed, PartitionSource::TableSlot}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        LoadDisk(c.Table, c.Listed);
        const std::vector<PartitionRecord> rows = ListPartitions(0, c.Table.data());
        std::vector<std::u16string> paths;
        std::vector<PartitionSource> sources;
        for (const PartitionRecord& row : rows) {
            paths.push_back(row.DevicePath);
            sources.push_back(row.Source);
        }
        EXPECT_EQ(paths, c.Paths);
        EXPECT_EQ(sources, c.Sources);
    }

    // A table row carries its entry; the listed rows what the system reports.
    LoadDisk(fourEntries, twoListed);
    const std::vector<PartitionRecord> rows = ListPartitions(0, fourEntries.data());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].TypeByte, 0x0C);
    EXPECT_EQ(rows[1].SizeBytes, 1048576u);
    EXPECT_FALSE(rows[1].StartSector);
    EXPECT_EQ(rows[3].Number, 4u);
    EXPECT_EQ(rows[3].TypeByte, 0x1B);
    EXPECT_EQ(rows[3].TypeText, u"0x1B Hidden FAT32 ");
    EXPECT_EQ(rows[3].StartSector, 32768u);
    EXPECT_EQ(rows[3].SectorCount, 4096u);
    EXPECT_EQ(rows[3].SizeBytes, 4096u * 512);
}

// The table is compared on bytes 446 to 508: a difference in byte 509 (the last of the fourth
// entry) or in the signature is no faked table, though the disk shows another sector.
TEST_F(ScanDecisionsTest, FakedTableOnlyForBytes446To508)
{
    const Sector held = Mbr({{0x07, 2048, 4096}, {0x0C, 8192, 2048}, {0x83, 16384, 1024}, {0x0B, 32768, 4096}});
    const struct {
        std::size_t Byte;  // the byte the shown sector changes
        TableVerdict Table;
    } cases[] = {
        {445, TableVerdict::Match}, {446, TableVerdict::Faked}, {500, TableVerdict::Faked},
        {508, TableVerdict::Faked}, {509, TableVerdict::Match}, {510, TableVerdict::Match},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Byte);
        Sector shown = held;
        shown[c.Byte] ^= 0x01;
        EXPECT_EQ(PartitionAreasEqual(held.data(), shown.data()), c.Table == TableVerdict::Match);
        LoadDisk(held, R"(, "standardView": [{"sector": 0, "hex": ")" + Hex(shown) + R"("}])");
        const ScanResult scan = Scan();
        ASSERT_EQ(scan.Disks.size(), 1u);
        EXPECT_EQ(scan.Disks[0].Table, c.Table);
        EXPECT_TRUE(scan.Disks[0].OldShown);  // the sectors differ all the same
    }
}

// A device that answers the partition query but refuses the geometry query is no disk: it is
// skipped, and alone it is the reason no disk was found.
TEST_F(ScanDecisionsTest, DiskRefusingTheGeometryQueryIsSkipped)
{
    WriteBytes(Folder() / "disk.img", Mbr({{0x07, 2048, 4096}}));
    const std::string refusing = R"({"hardDisk": 0, "dr": 0, "image": "disk.img",
        "identity": {"geometryQuery": "refuses"}})";
    const std::string answering = R"({"hardDisk": 1, "dr": 1, "image": "disk.img"})";

    ASSERT_EQ(standin::LoadMachineText(R"({"version": 1, "disks": [)" + refusing + "," + answering + "]}",
                                       Folder().string(), "two.json"),
              "");
    ScanResult scan = Scan();
    EXPECT_EQ(scan.DisksFound, 1u);
    ASSERT_EQ(scan.Disks.size(), 1u);
    EXPECT_EQ(scan.Disks[0].DevicePath, u"\\Device\\Harddisk1\\DR1");
    EXPECT_EQ(scan.NoDiskStatus, 0);

    ASSERT_EQ(standin::LoadMachineText(R"({"version": 1, "disks": [)" + refusing + "]}", Folder().string(), "one.json"),
              "");
    scan = Scan();
    EXPECT_EQ(scan.DisksFound, 0u);
    EXPECT_TRUE(scan.Disks.empty());
    EXPECT_EQ(scan.NoDiskStatus, static_cast<native::NTSTATUS>(0xC0000371u));
    EXPECT_EQ(NoDiskText(scan.NoDiskStatus), u"No disk could be opened (status 0xC0000371)");
}

// ATA before SCSI before the standard reading: the sector the scan settles on, the readings' flags
// and the code text's marks, on drives whose ATA and SCSI commands answer differently.
TEST_F(ScanDecisionsTest, AtaPreferredOverScsi)
{
    const Sector held = Mbr({{0x07, 2048, 4096}});
    Sector ata = held;
    ata[2] = 0xA1;
    Sector scsi = held;
    scsi[2] = 0x5C;
    const std::string views = R"(, "ataView": [{"sector": 0, "hex": ")" + Hex(ata) + R"("}],
        "scsiView": [{"sector": 0, "hex": ")" + Hex(scsi) + R"("}])";
    const struct {
        const char* What;
        std::string Paths;
        uint8_t Settled;  // byte 2 of the sector settled on
        uint32_t Readings;
        bool Old;
    } cases[] = {
        {"both answer", "", 0xA1, ReadStandard | ReadAta | ReadScsi | ReadPassThroughTried, true},
        {"ATA refuses", R"(, "readPaths": {"ata": "refuses"})", 0x5C, ReadStandard | ReadScsi | ReadPassThroughTried, true},
        {"ATA answers empty", R"(, "readPaths": {"ata": "empty"})", 0x5C, ReadStandard | ReadScsi | ReadPassThroughTried,
         true},
        {"SCSI refuses", R"(, "readPaths": {"scsi": "refuses"})", 0xA1, ReadStandard | ReadAta | ReadPassThroughTried, true},
        {"neither", R"(, "readPaths": {"ata": "fails", "scsi": "timeout"})", held[2], ReadStandard | ReadPassThroughTried,
         false},
        {"a removable disk is read the standard way only", R"(, "media": "removable")", held[2], ReadStandard, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        LoadDisk(held, views + c.Paths);
        const ScanResult scan = Scan();
        ASSERT_EQ(scan.Disks.size(), 1u);
        const DiskRecord& disk = scan.Disks[0];
        EXPECT_EQ(disk.MbrSector[2], c.Settled);
        EXPECT_EQ(disk.StandardSector[2], held[2]);
        EXPECT_EQ(disk.Readings, c.Readings);
        EXPECT_EQ(disk.OldShown, c.Old);
        EXPECT_EQ(std::vector<uint8_t>(ReadBytes(Folder() / "Dump_Hdd0_DR0.mbr"))[2], c.Settled);
    }
}

// The vendor goes before the product only when the descriptor names one of three characters or more
// once cleaned.
TEST_F(ScanDecisionsTest, VendorShownFromThreeCharacters)
{
    const struct {
        const char* Vendor;  // JSON value
        const char16_t* Shown;
    } cases[] = {
        {"null", u"DISK ONE"},
        {R"("")", u"DISK ONE"},
        {R"("AB")", u"DISK ONE"},
        {R"("AB      ")", u"DISK ONE"},  // trimmed to two
        {R"("ABC")", u"ABC DISK ONE"},
        {R"("  ABC  ")", u"ABC DISK ONE"},
        {R"("414243")", u"ABC DISK ONE"},  // hexadecimal digits of "ABC"
        {R"("4142")", u"DISK ONE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Vendor);
        LoadDisk(Mbr({}), std::string(R"(, "storage": {"vendor": )") + c.Vendor + R"(, "product": "DISK ONE"})");
        const ScanResult scan = Scan();
        ASSERT_EQ(scan.Disks.size(), 1u);
        ASSERT_TRUE(scan.Disks[0].Properties);
        EXPECT_EQ(scan.Disks[0].Properties->VendorProduct, c.Shown);
        EXPECT_EQ(scan.Disks[0].Properties->Product, u"DISK ONE");
    }
}

}  // namespace

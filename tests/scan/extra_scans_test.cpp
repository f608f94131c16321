#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "scan/boot_settings.h"
#include "scan/driver_check.h"
#include "scan/other_sectors.h"
#include "tests/test_support.h"

namespace {

using Sector = std::vector<uint8_t>;

Sector MbrWithEntries(std::initializer_list<std::pair<uint8_t, uint32_t>> typeAndStart)
{
    Sector sector(512, 0);
    sector[0] = 0xFA;  // some code, so the MBR is not empty
    int slot = 0;
    for (const auto& [type, start] : typeAndStart) {
        uint8_t* entry = sector.data() + 446 + 16 * slot++;
        entry[4] = type;
        for (int i = 0; i < 4; ++i) {
            entry[8 + i] = static_cast<uint8_t>(start >> (8 * i));
            entry[12 + i] = static_cast<uint8_t>(100000u >> (8 * i));
        }
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

Sector PeSector(uint8_t headerOffset, std::size_t signatureAt)
{
    Sector sector(512, 0);
    sector[0] = 'M';
    sector[1] = 'Z';
    sector[60] = headerOffset;
    std::memcpy(sector.data() + signatureAt, "PE\0\0", 4);
    return sector;
}

// A sector whose code only hints at a family: named "Possible TestDisk MBR Code".
Sector SuspectSector()
{
    Sector sector(512, 0);
    std::memcpy(sector.data() + 100, "TestDisk", 8);
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

class ExtraScansTest : public TempFolderTest {
protected:
    void TearDown() override
    {
        standin::ResetMachine();
        TempFolderTest::TearDown();
    }

    // One fixed disk holding the given sectors; `more` is added to the machine's top level.
    void LoadDisk(const std::map<uint64_t, Sector>& sectors, const std::string& more = "")
    {
        uint64_t last = 0;
        for (const auto& [number, content] : sectors) last = std::max(last, number);
        Sector image((last + 1) * 512, 0);
        for (const auto& [number, content] : sectors) std::copy(content.begin(), content.end(), image.begin() + static_cast<std::ptrdiff_t>(number * 512));
        WriteBytes(Folder() / "disk.img", image);
        const std::string json = R"({"version": 1, "disks": [{"hardDisk": 0, "dr": 0, "image": "disk.img",
            "size": 1000000000}])" + more + "}";
        ASSERT_EQ(standin::LoadMachineText(json, Folder().string(), "machine.json"), "");
    }

    // The texts of the findings so far.
    std::vector<std::u16string> Lines() const
    {
        std::vector<std::u16string> lines;
        for (const Finding& finding : found) lines.push_back(finding.Text);
        return lines;
    }

    std::vector<Finding> found;
};

TEST_F(ExtraScansTest, OtherSectorsStopAtTheFirstPartition)
{
    struct Case {
        uint32_t FirstStart;  // 0: entry 1 empty
        std::vector<std::u16string> Expected;
    };
    const Case cases[] = {
        {63, {u"Device\\Harddisk0\\DR0 => PE file found in sector 1",
              u"Device\\Harddisk0\\DR0 => Possible TestDisk MBR Code found in sector 62"}},
        {2048, {u"Device\\Harddisk0\\DR0 => PE file found in sector 1",
                u"Device\\Harddisk0\\DR0 => Possible TestDisk MBR Code found in sector 62",
                u"Device\\Harddisk0\\DR0 => PE file found in sector 68"}},
        {1, {}},
        {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.FirstStart);
        found.clear();
        const Sector mbr = c.FirstStart ? MbrWithEntries({{0x07, c.FirstStart}, {0x07, 300000}})
                                        : MbrWithEntries({{0x00, 0}, {0x07, 63}});
        LoadDisk({{0, mbr}, {1, PeSector(0x80, 0x80)}, {62, SuspectSector()}, {68, PeSector(0x40, 0x40)},
                  {69, PeSector(0x40, 0x40)}});
        SectorReader reader;
        ScanOtherSectors(reader, 0, 0, mbr.data(), found);
        EXPECT_EQ(Lines(), c.Expected);
    }
}

TEST_F(ExtraScansTest, SectorTests)
{
    Sector unknownCode(512, 0x11);
    unknownCode[510] = 0x55;
    unknownCode[511] = 0xAA;
    Sector mzWithSignature = PeSector(0x80, 0x80);
    mzWithSignature[510] = 0x55;
    mzWithSignature[511] = 0xAA;
    Sector zerosWithSignature(512, 0);
    zerosWithSignature[510] = 0x55;
    zerosWithSignature[511] = 0xAA;
    const struct {
        const char* What;
        Sector Data;
        SectorFind Find;
    } cases[] = {
        {"suspect code", SuspectSector(), SectorFind::BootCode},
        {"unknown code with a signature", unknownCode, SectorFind::None},
        {"zeros with a signature", zerosWithSignature, SectorFind::None},
        {"PE at the offset byte", PeSector(0x80, 0x80), SectorFind::PeFile},
        {"PE at 0x100, offset byte 0", PeSector(0x00, 0x100), SectorFind::None},
        {"MZ with a signature: only the boot code test", mzWithSignature, SectorFind::None},
        {"PE near the end", PeSector(0xFF, 0xFF), SectorFind::PeFile},
    };
    for (const auto& c : cases) {
        const char* name = nullptr;
        EXPECT_EQ(TestSector(c.Data.data(), &name), c.Find) << c.What;
    }
}

TEST_F(ExtraScansTest, BootSectorsOfEveryPartition)
{
    // Four partitions, a PE sector at the start of each and one just past each boot area.
    const Sector mbr = MbrWithEntries({{0x07, 100}, {0x07, 200}, {0x0C, 300}, {0x83, 400}});
    std::map<uint64_t, Sector> sectors = {{0, mbr}};
    for (uint64_t start : {100, 200, 300, 400}) {
        sectors[start + 15] = PeSector(0x80, 0x80);
        sectors[start + 16] = PeSector(0x80, 0x80);
    }
    LoadDisk(sectors);
    SectorReader reader;
    ScanPartitionBootSectors(reader, 0, 0, mbr.data(), found);
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{
                           u"Device\\Harddisk0\\Partition1\\VBR => PE file found in sector 115",
                           u"Device\\Harddisk0\\Partition2\\VBR => PE file found in sector 215",
                           u"Device\\Harddisk0\\Partition3\\VBR => PE file found in sector 315",
                           u"Device\\Harddisk0\\Partition4\\VBR => PE file found in sector 415",
                       }));
    for (std::size_t k = 0; k < found.size(); ++k) {
        EXPECT_EQ(found[k].Kind, FindingKind::VbrSector);
        EXPECT_EQ(found[k].Slot, k + 1);
        EXPECT_EQ(found[k].Sector, 100 * (k + 1) + 15);
        EXPECT_TRUE(found[k].PeFile);
    }
}

TEST_F(ExtraScansTest, GptProtectiveMbr)
{
    const Sector mbr = MbrWithEntries({{0xEE, 1}});
    LoadDisk({{0, mbr}, {1, SuspectSector()}, {16, PeSector(0x80, 0x80)}, {17, PeSector(0x80, 0x80)}});
    SectorReader reader;
    ScanOtherSectors(reader, 0, 0, mbr.data(), found);
    EXPECT_TRUE(Lines().empty());
    ScanPartitionBootSectors(reader, 0, 0, mbr.data(), found);
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{
                           u"Device\\Harddisk0\\Partition1\\VBR => Possible TestDisk MBR Code found in sector 1",
                           u"Device\\Harddisk0\\Partition1\\VBR => PE file found in sector 16",
                       }));
}

TEST(DriverCheck, DrivePaths)
{
    const std::pair<std::u16string, std::u16string> paths[] = {
        {u"\\SystemRoot\\system32\\ntoskrnl.exe", u"C:\\Windows\\system32\\ntoskrnl.exe"},
        {u"\\??\\C:\\Windows\\system32\\drivers\\x.sys", u"C:\\Windows\\system32\\drivers\\x.sys"},
        {u"\\Windows\\System32\\Drivers\\wd.sys", u"C:\\Windows\\System32\\Drivers\\wd.sys"},
        {u"C:\\Windows\\System32\\drivers\\y.sys", u"C:\\Windows\\System32\\drivers\\y.sys"},
        {u"\\Device\\Mup\\x.sys", u"\\Device\\Mup\\x.sys"},
    };
    for (const auto& [module, drive] : paths) EXPECT_EQ(DrivePathOf(module, u"C:\\Windows"), drive);

    EXPECT_TRUE(IsWhiteListedModule(u"\\SystemRoot\\System32\\DRIVERS\\DUMP_ATAPI.SYS"));
    EXPECT_FALSE(IsWhiteListedModule(u"\\SystemRoot\\System32\\drivers\\atapi.sys"));
}

TEST_F(ExtraScansTest, DriversHiddenOrLockedOnTheDisk)
{
    const std::string longName(200, 'a');
    LoadDisk({{0, MbrWithEntries({})}}, R"(, "modules": [
        {"path": "\\SystemRoot\\system32\\ntoskrnl.exe", "base": 2147483648, "size": 4194304},
        {"path": "\\SystemRoot\\System32\\Drivers\\hidden.sys", "base": 4096, "size": 20480},
        {"path": "\\SystemRoot\\System32\\Drivers\\locked.sys", "base": 65536, "size": 1000},
        {"path": "\\SystemRoot\\System32\\DRIVERS\\DUMP_ATAPI.SYS", "base": 8192, "size": 4096},
        {"path": "\\Device\\Mup\\nowhere.sys", "base": 12288, "size": 4096},
        {"path": "\\SystemRoot\\System32\\Drivers\\)" + longName + R"(.sys", "base": 16384, "size": 4096}],
      "files": [
        {"path": "C:\\Windows\\system32\\ntoskrnl.exe", "state": "present"},
        {"path": "C:\\WINDOWS\\System32\\Drivers\\locked.sys", "state": "locked"}])");
    CheckDrivers(false, found);
    const std::u16string longPath = u"C:\\Windows\\System32\\Drivers\\" + standin::FromHost(longName) + u".sys";
    const std::vector<std::u16string> expected = {
        u"DRIVER  : C:\\Windows\\System32\\Drivers\\hidden.sys => Invisible on the disk\r\nADDRESS : 0x00001000\r\n"
        u"SIZE    : 20.0 Ko\r\n",
        u"DRIVER  : C:\\Windows\\System32\\Drivers\\locked.sys => LOCKED!\r\nADDRESS : 0x00010000\r\n"
        u"SIZE    : 1000 b\r\n",
        u"DRIVER  : C:\\Windows\\System32\\DRIVERS\\DUMP_ATAPI.SYS => Invisible on the disk\r\nADDRESS : 0x00002000\r\n"
        u"SIZE    : 4.0 Ko\r\n",
        u"DRIVER  : " + longPath + u" => Invisible on the disk\r\nADDRESS : 0x00004000\r\nSIZE    : 4.0 Ko\r\n",
    };
    EXPECT_EQ(Lines(), expected);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[1].Kind, FindingKind::Driver);
    EXPECT_EQ(found[1].Verdict, u"LOCKED!");
    EXPECT_EQ(found[1].Address, 0x10000u);
    EXPECT_EQ(found[1].Size, 1000u);

    found.clear();
    CheckDrivers(true, found);
    EXPECT_EQ(Lines().size(), 3u);  // the crash-dump module is left out
}

TEST(BootSettings, ElementNames)
{
    EXPECT_EQ(ElementName(u"26000005"), u"BcdBootMgrBoolean_AttemptResume");
    EXPECT_EQ(ElementName(u"250000e0"), u"BcdOSLoaderInteger_BootStatusPolicy");
    EXPECT_EQ(ElementName(u"12345678"), u"UNKNOWN Type");
}

TEST_F(ExtraScansTest, BcdEmsSettings)
{
    LoadDisk({{0, MbrWithEntries({})}}, R"(, "registry": {
        "\\Registry\\Machine\\BCD00000000\\Objects\\{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}\\Elements":
          {"subkeys": ["16000020", "15000022", "15000023"]}})");
    const std::u16string label = u"BCD EmsSettings {0CE4991B-E6B3-4B16-B23C-5E0D9250E5D9} => ";
    ListBcdEmsSettings(false, found);
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{
                           label + u"BcdLibraryBoolean_EmsEnabled (16000020)\r\n",
                           label + u"BcdLibraryInteger_EmsPort (15000022)\r\n",
                           label + u"BcdLibraryInteger_EmsBaudRate (15000023)\r\n",
                           u"\r\n",
                       }));
    found.clear();
    ListBcdEmsSettings(true, found);
    EXPECT_EQ(Lines().size(), 3u);

    found.clear();
    LoadDisk({{0, MbrWithEntries({})}});  // no boot configuration store
    ListBcdEmsSettings(false, found);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(ExtraScansTest, StartOptions)
{
    const std::string control = R"(, "registry": {"\\Registry\\Machine\\System\\CurrentControlSet\\Control": {"values": [)";
    const std::string big = std::string(300, 'x');
    const struct {
        std::string Values;
        std::vector<std::u16string> Expected;
    } cases[] = {
        {R"({"name": "Other", "type": "sz", "data": "1"}, {"name": "SystemStartOptions", "type": "sz", "data": "  NOEXECUTE=OPTIN"})",
         {u"SystemStartOptions :   NOEXECUTE=OPTIN\r\n", u"\r\n"}},
        {R"({"name": "SystemStartOptions", "type": "sz", "data": ""})", {u"SystemStartOptions : \r\n", u"\r\n"}},
        {R"({"name": "Other", "type": "dword", "data": 5})", {u"\r\n"}},
        // A value too large for the record buffer ends the listing before the start options.
        {R"({"name": "Big", "type": "sz", "data": ")" + big + R"("}, {"name": "SystemStartOptions", "type": "sz", "data": "x"})",
         {u"\r\n"}},
    };
    for (const auto& c : cases) {
        found.clear();
        LoadDisk({{0, MbrWithEntries({})}}, control + c.Values + "]}}");
        ListStartOptions(found);
        EXPECT_EQ(Lines(), c.Expected);
    }
    found.clear();
    LoadDisk({{0, MbrWithEntries({})}});
    ListStartOptions(found);
    EXPECT_TRUE(Lines().empty());
}

}  // namespace

/*
 * Tests the sector scans, the driver check and the boot-setting listings against a machine
 * described in JSON. Each fixture test builds a disk image from chosen sectors with LoadDisk,
 * loads it with any extra top-level JSON, runs one scan into `found`, and compares the finding
 * texts through Lines(). Several tests replace the system's answers with SetRawAnswers, which is
 * cleared again before the next case. They then read the audit log to check which operations ran,
 * in what order and with what buffer lengths. TearDown resets the machine so no test sees
 * another's disks, registry or answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "base/little_endian.h"
#include "base/text.h"
#include "platform/standin/standin.h"
#include "scan/boot_settings.h"
#include "scan/disk_scan.h"
#include "scan/driver_check.h"
#include "scan/other_sectors.h"
#include "tests/test_support.h"

namespace {

using Sector = std::vector<uint8_t>;

// Builds a 512-byte MBR whose partition entries fill the 16-byte slots from offset 446 in the
// given order. Each slot gets its type byte at offset 4, its start sector little-endian at 8 and a
// fixed length at 12. Callers pass at most four pairs, the room the table has before the
// signature.
Sector MbrWithEntries(std::initializer_list<std::pair<uint8_t, uint32_t>> typeAndStart)
{
    Sector sector(512, 0);
    sector[0] = 0xFA;  // some code, so the MBR is not empty
    int slot = 0;
    for (const auto& [type, start] : typeAndStart) {
        // Slot numbers count up per pair, so the third pair lands at 446 + 32 = 478.
        uint8_t* entry = sector.data() + 446 + 16 * slot++;
        entry[4] = type;
        for (int i = 0; i < 4; ++i) {
            // Little-endian split of the start: 63 becomes 3F 00 00 00, and 2048 becomes 00 08 00
            // 00.
            entry[8 + i] = static_cast<uint8_t>(start >> (8 * i));
            // Every entry claims 100000 sectors; no test here depends on the length.
            entry[12 + i] = static_cast<uint8_t>(100000u >> (8 * i));
        }
    }
    // The 0x55 0xAA signature makes the sector read as a valid MBR to the scans.
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

// Builds a sector with "MZ" at 0, the low byte of the header-offset field at 60, and a "PE\0\0"
// signature written at `signatureAt`. When the two arguments agree, the signature sits where the
// offset points. Tests pass unequal values to show a signature alone is not enough. No boot
// signature is set here.
Sector PeSector(uint8_t headerOffset, std::size_t signatureAt)
{
    Sector sector(512, 0);
    sector[0] = 'M';
    sector[1] = 'Z';
    sector[60] = headerOffset;
    // Copies four bytes, the two letters and the two zero bytes spelled out in the literal; the
    // terminator is not copied.
    std::memcpy(sector.data() + signatureAt, "PE\0\0", 4);
    return sector;
}

// A sector whose code only hints at a family: named "Possible TestDisk MBR Code".
Sector SuspectSector()
{
    Sector sector(512, 0);
    // The telling text lies at byte 100, inside the code area and well clear of the partition
    // table at 446.
    std::memcpy(sector.data() + 100, "TestDisk", 8);
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

class ExtraScansTest : public TempFolderTest {
protected:
    void TearDown() override
    {
        // The machine holds disks, modules, files, registry and the audit log; resetting it keeps
        // one test's setup out of the next.
        standin::ResetMachine();
        TempFolderTest::TearDown();
    }

    // One fixed disk holding the given sectors; `more` is added to the machine's top level.
    // The sectors are of `sectorSize` bytes; each given one fills the first 512 bytes of its sector.
    void LoadDisk(const std::map<uint64_t, Sector>& sectors, const std::string& more = "", uint32_t sectorSize = 512)
    {
        // The image reaches only the highest given sector. For example, sectors {0, 69} of 512
        // bytes give 70 * 512 = 35840 bytes, with every sector not named left zero.
        uint64_t last = 0;
        for (const auto& [number, content] : sectors) last = std::max(last, number);
        Sector image((last + 1) * sectorSize, 0);
        for (const auto& [number, content] : sectors) {
            // Offsets are counted in `sectorSize` units: with 4096-byte sectors, sector 1 starts
            // at byte 4096, and only its first 512 bytes hold content.
            std::copy(content.begin(), content.end(), image.begin() + static_cast<std::ptrdiff_t>(number * sectorSize));
        }
        WriteBytes(Folder() / "disk.img", image);
        // The claimed disk size is fixed and does not follow the image size. `more` is pasted
        // after the disks array, so it must begin with a comma.
        const std::string json = R"({"version": 1, "disks": [{"hardDisk": 0, "dr": 0, "image": "disk.img",
            "size": 1000000000, "sectorSize": )" + std::to_string(sectorSize) + "}]" + more + "}";
        // An empty string means the machine loaded. A bad description stops the test here, before
        // any scan runs on a half-built machine.
        ASSERT_EQ(standin::LoadMachineText(json, Folder().string(), "machine.json"), "");
    }

    // The texts of the findings so far.
    std::vector<std::u16string> Lines() const
    {
        std::vector<std::u16string> lines;
        for (const Finding& finding : found) lines.push_back(finding.Text);
        return lines;
    }

    // The findings a scan appends. Tests that run several scans or cases clear it in between,
    // since scans only append.
    std::vector<Finding> found;
};

// The sectors between the MBR and the first partition are scanned. Sector 68 is reported only when
// that partition starts past it (2048, not 63). A first partition at sector 1 leaves nothing to
// scan. With entry 1 empty, nothing is expected, though entry 2 starts at 63.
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
        // In the nonzero cases a second entry at 300000 is present, so any finding must come from
        // the bound set by entry 1.
        const Sector mbr = c.FirstStart ? MbrWithEntries({{0x07, c.FirstStart}, {0x07, 300000}})
                                        : MbrWithEntries({{0x00, 0}, {0x07, 63}});
        LoadDisk({{0, mbr}, {1, PeSector(0x80, 0x80)}, {62, SuspectSector()}, {68, PeSector(0x40, 0x40)},
                  {69, PeSector(0x40, 0x40)}});
        SectorReader reader;
        // The MBR passed in is the same bytes as sector 0 of the image, so the table the scan
        // reads matches the disk it reads from.
        ScanOtherSectors(reader, 0, 0, mbr.data(), found);
        EXPECT_EQ(Lines(), c.Expected);
    }
}

// TestSector on single sectors. A sector carrying the 0x55 0xAA signature is judged only by its
// boot code, so MZ/PE bytes there find nothing. PE counts only when the signature lies at the
// offset held at byte 60. Unknown or zero code with a signature is not flagged.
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
        // The name the test reports through this pointer is not checked here; only the returned
        // kind is.
        const char* name = nullptr;
        EXPECT_EQ(TestSector(c.Data.data(), &name), c.Find) << c.What;
    }
}

// Each partition's boot area spans 16 sectors from its start. The PE sector at start + 15 is found
// and the one at start + 16 is not: for the partition at 200, sector 215 is reported and 216 is
// not. The types 0x07, 0x0C and 0x83 are all scanned.
TEST_F(ExtraScansTest, BootSectorsOfEveryPartition)
{
    // Four partitions, a PE sector at the start of each and one just past each boot area.
    const Sector mbr = MbrWithEntries({{0x07, 100}, {0x07, 200}, {0x0C, 300}, {0x83, 400}});
    // Sector 0 is the same MBR the scan is given, as in the other-sectors test.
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
    // Slots are numbered from 1 in table order, and Sector is the absolute disk sector: k = 2
    // gives slot 3 at 100 * 3 + 15 = 315.
    for (std::size_t k = 0; k < found.size(); ++k) {
        EXPECT_EQ(found[k].Kind, FindingKind::VbrSector);
        EXPECT_EQ(found[k].Slot, k + 1);
        EXPECT_EQ(found[k].Sector, 100 * (k + 1) + 15);
        EXPECT_TRUE(found[k].PeFile);
    }
}

// A single 0xEE entry starting at sector 1. The other-sector scan has no gap before sector 1 to
// look at. The boot-sector scan takes the entry as Partition1 over sectors 1 to 16, so it reports
// sectors 1 and 16 and never sector 17.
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

// On a disk of 4096-byte sectors every sector number is one of its own: the table's starts, the
// sectors the scans read and name, and the sector a single read asks for. Sector 0 is read through
// every path, each moving a whole sector.
TEST_F(ExtraScansTest, ScansOfADiskOf4096ByteSectorsCountInItsSectors)
{
    // The start 256 is in 4096-byte sectors, so the partition begins at byte 256 * 4096 = 1048576.
    const Sector mbr = MbrWithEntries({{0x07, 256}});
    LoadDisk({{0, mbr}, {1, SuspectSector()}, {40, PeSector(0x80, 0x80)}, {256, PeSector(0x80, 0x80)}}, "", 4096);
    ScanOptions options;
    options.OtherSectors = true;
    options.Vbr = true;
    const ScanResult scan = RunDiskScan(ScanMode::Report, options);
    ASSERT_EQ(scan.Disks.size(), 1u);
    // HasRead reports whether the disk's Readings include the given path's flag. All three paths
    // must have read sector 0.
    for (const ReadFlag read : {ReadStandard, ReadAta, ReadScsi}) EXPECT_TRUE(HasRead(scan.Disks[0].Readings, read)) << read;
    // Only the first 512 bytes of MbrSector are compared, the part of the 4096-byte sector that
    // LoadDisk filled.
    EXPECT_TRUE(std::equal(mbr.begin(), mbr.end(), scan.Disks[0].MbrSector.begin()));
    // RunDiskScan also makes findings of other kinds; only the two sector kinds are kept for the
    // comparison.
    for (const Finding& finding : scan.Findings) {
        if (finding.Kind == FindingKind::OtherSector || finding.Kind == FindingKind::VbrSector) found.push_back(finding);
    }
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{
                           u"Device\\Harddisk0\\DR0 => Possible TestDisk MBR Code found in sector 1",
                           u"Device\\Harddisk0\\DR0 => PE file found in sector 40",
                           u"Device\\Harddisk0\\Partition1\\VBR => PE file found in sector 256",
                       }));
    // Sector 1 counted in 4096-byte units is byte 4096, where the suspect sector was placed.
    // Counted in 512-byte units, it would land in the zero tail of sector 0.
    const SectorBuffer one = ReadSectorBest(0, 0, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(Sector(one.get(), one.get() + 512), SuspectSector());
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
    // A 200-character file name checks that long module paths are mapped and reported whole.
    const std::string longName(200, 'a');
    // The modules name what is loaded and the files say what the disk shows. ntoskrnl.exe is
    // present, locked.sys is locked (listed under a different letter case), and every other module
    // has no file. The \Device\Mup module gets no line in the expected output.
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
    // false keeps whitelisted modules, so DUMP_ATAPI.SYS is reported as invisible. Sizes print in
    // Ko with one decimal from 4096 bytes up (20480 / 1024 = 20.0) and in bytes below, as 1000 b
    // shows.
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
    // The second finding carries the parsed fields as well as its text: the base 65536 is the
    // 0x00010000 shown in the line.
    EXPECT_EQ(found[1].Kind, FindingKind::Driver);
    EXPECT_EQ(found[1].Verdict, u"LOCKED!");
    EXPECT_EQ(found[1].Address, 0x10000u);
    EXPECT_EQ(found[1].Size, 1000u);

    found.clear();
    CheckDrivers(true, found);
    EXPECT_EQ(Lines().size(), 3u);  // the crash-dump module is left out
}

// The module list as the driver check asks for it, when the system's answers are not what they
// should be. The machine has two modules whose files are missing.
TEST_F(ExtraScansTest, ModuleListAnswersThatDoNotHoldTogether)
{
    LoadDisk({{0, MbrWithEntries({})}}, R"(, "modules": [
        {"path": "\\SystemRoot\\System32\\Drivers\\one.sys", "base": 4096, "size": 4096},
        {"path": "\\SystemRoot\\System32\\Drivers\\two.sys", "base": 8192, "size": 4096}])");
    // The list starts with a pointer-sized field before its records. A record is 296 bytes on
    // 64-bit builds and 284 on 32-bit ones, so `whole` is 8 + 592 = 600 or 4 + 568 = 572.
    const std::size_t first = sizeof(void*);
    const std::size_t record = sizeof(void*) == 8 ? 296 : 284;
    const uint32_t whole = static_cast<uint32_t>(first + 2 * record);
    const std::u16string one = u"DRIVER  : C:\\Windows\\System32\\Drivers\\one.sys => Invisible on the disk\r\nADDRESS : 0x00001000\r\nSIZE    : 4.0 Ko\r\n";
    const std::u16string two = u"DRIVER  : C:\\Windows\\System32\\Drivers\\two.sys => Invisible on the disk\r\nADDRESS : 0x00002000\r\nSIZE    : 4.0 Ko\r\n";
    // The machine's own answer to a buffer of `length` bytes.
    auto machineList = [](uint32_t length) {
        std::vector<uint8_t> list(length);
        uint32_t needed = 0;
        // Clearing the raw answers makes the query go to the machine's own module list, the two
        // records for one.sys and two.sys.
        standin::SetRawAnswers(nullptr);
        EXPECT_EQ(native::NtQuerySystemInformation(native::SystemModuleInformation, list.data(), length, &needed), 0);
        return list;
    };
    const std::vector<uint8_t> list = machineList(whole);
    std::vector<uint8_t> countOfFive = list;
    // Only the count field at the start is raised to 5; the bytes still hold two records.
    little_endian::Store32(countOfFive.data(), 5);

    struct Case {
        const char* What;
        // The system's answer to the n-th query (from 0); nothing: the machine's own.
        std::function<std::optional<standin::RawAnswer>(int query, uint32_t length)> Answer;
        std::vector<std::u16string> Expected;
        std::vector<uint32_t> Lengths;  // the buffer lengths of the queries
    };
    const Case cases[] = {
        {"a module loaded between the calls: asked again in the length then needed",
         [&](int query, uint32_t) -> std::optional<standin::RawAnswer> {
             // Claims room for one module, so the next query comes too short; the machine's own
             // answer then asks for `whole`, giving lengths 0, first + record, whole.
             if (query == 0) return standin::RawAnswer{native::StatusInfoLengthMismatch, static_cast<uint32_t>(first + record), {}};
             return std::nullopt;
         },
         {one, two},
         {0, static_cast<uint32_t>(first + record), whole}},
        {"a list that keeps growing: given up after four queries",
         [](int, uint32_t length) -> std::optional<standin::RawAnswer> {
             // Each answer asks for 100 more bytes than the buffer just given, so the lengths run
             // 0, 100, 200, 300 before the check gives up with the mismatch status.
             return standin::RawAnswer{native::StatusInfoLengthMismatch, length + 100, {}};
         },
         {u"DRIVERS => module list unreadable (status 0xC0000004)\r\n"},
         {0, 100, 200, 300}},
        {"a needed length past every bound",
         [](int, uint32_t) -> std::optional<standin::RawAnswer> {
             // A needed length this large is not asked for at all: only the first, zero-length
             // query is made.
             return standin::RawAnswer{native::StatusInfoLengthMismatch, 0xFFFFFFF0u, {}};
         },
         {u"DRIVERS => module list unreadable (status 0xC0000004)\r\n"},
         {0}},
        {"a refusal",
         [](int, uint32_t) -> std::optional<standin::RawAnswer> { return standin::RawAnswer{native::StatusAccessDenied, 0, {}}; },
         {u"DRIVERS => module list unreadable (status 0xC0000022)\r\n"},
         {0}},
        {"success with a returned length too short for the count",
         [&](int query, uint32_t) -> std::optional<standin::RawAnswer> {
             // Success, but a returned length of 3 bytes leaves no room for the count, so no
             // module is read.
             if (query == 1) return standin::RawAnswer{0, 3, list};
             return std::nullopt;
         },
         {u"DRIVERS => module list malformed (answer of 3 bytes)\r\n"},
         {0, whole}},
        {"success with a returned length past the buffer",
         [&](int query, uint32_t) -> std::optional<standin::RawAnswer> {
             // A returned length past the buffer does not stop the listing: both records are still
             // read from the 600 or 572 bytes actually given.
             if (query == 1) return standin::RawAnswer{0, 0x7FFFFFFFu, list};
             return std::nullopt;
         },
         {one, two},
         {0, whole}},
        {"a count larger than the records returned",
         [&](int query, uint32_t) -> std::optional<standin::RawAnswer> {
             // Five modules announced but room for two: both are listed, then the malformed line
             // names the count, the room and the byte length.
             if (query == 1) return standin::RawAnswer{0, whole, countOfFive};
             return std::nullopt;
         },
         {one, two, text::Format("DRIVERS => module list malformed (5 modules announced, room for 2 in %u bytes)\r\n", whole)},
         {0, whole}},
        {"a length that shrinks below the buffer that was too short: asked with more room",
         [&](int query, uint32_t) -> std::optional<standin::RawAnswer> {
             // The second answer needs 0 bytes, less than the too-short buffer of `first`. The
             // next query then gets 2 * first + record (304 on 64-bit), and the machine finally
             // asks for `whole`.
             if (query == 0) return standin::RawAnswer{native::StatusInfoLengthMismatch, static_cast<uint32_t>(first), {}};
             if (query == 1) return standin::RawAnswer{native::StatusInfoLengthMismatch, 0, {}};
             return std::nullopt;
         },
         {one, two},
         {0, static_cast<uint32_t>(first), static_cast<uint32_t>(2 * first + record), whole}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        int queries = 0;
        standin::ClearAudit();
        // Other operations get no scripted answer, so file lookups still reach the machine.
        // `queries` counts only module-list queries, the index each case's Answer sees.
        standin::SetRawAnswers([&](std::string_view operation, uint32_t, uint32_t length) -> std::optional<standin::RawAnswer> {
            if (operation != "NtQuerySystemInformation") return std::nullopt;
            return c.Answer(queries++, length);
        });
        found.clear();
        CheckDrivers(false, found);
        // Cleared before the checks, so an assertion that returns early leaves no script behind
        // for later cases.
        standin::SetRawAnswers(nullptr);
        EXPECT_EQ(Lines(), c.Expected);
        std::vector<uint32_t> lengths;
        for (const standin::AuditEntry& entry : standin::Audit()) {
            if (entry.Operation == "NtQuerySystemInformation") lengths.push_back(entry.Length);
        }
        EXPECT_EQ(lengths, c.Lengths);
        // A failed listing ends with a ListFailed finding that names the driver listing as the one
        // that failed.
        if (!found.empty() && found.back().Kind == FindingKind::ListFailed) {
            EXPECT_EQ(found.back().Failed, Listing::Drivers);
        }
    }
}

// A 32-bit Kestrel on 64-bit Windows sees SysWOW64 under the name System32 unless it turns the
// redirection off: the driver check looks in the real folder, and turns it back on afterwards.
TEST_F(ExtraScansTest, DriversAreLookedUpInTheRealSystemFolder)
{
    // With wow64Process set, the machine shows System32 paths from SysWOW64 until redirection is
    // turned off. real.sys exists only in the real System32, only32.sys only in SysWOW64, and
    // locked.sys in both, locked only in the real folder.
    LoadDisk({{0, MbrWithEntries({})}}, R"(, "os": {"architecture": 9, "wow64Process": true},
      "modules": [
        {"path": "\\SystemRoot\\System32\\drivers\\real.sys", "base": 4096, "size": 4096},
        {"path": "\\SystemRoot\\System32\\drivers\\only32.sys", "base": 8192, "size": 4096},
        {"path": "\\SystemRoot\\System32\\drivers\\locked.sys", "base": 12288, "size": 4096}],
      "files": [
        {"path": "C:\\Windows\\System32\\drivers\\real.sys"},
        {"path": "C:\\Windows\\System32\\drivers\\locked.sys", "state": "locked"},
        {"path": "C:\\Windows\\SysWOW64\\drivers\\only32.sys"},
        {"path": "C:\\Windows\\SysWOW64\\drivers\\locked.sys"}])");
    // Redirected, the process sees the 32-bit folder.
    EXPECT_EQ(native::GetFileAttributesW(u"C:\\Windows\\System32\\drivers\\real.sys"), native::InvalidFileAttributes);
    // The redirected view finds only32.sys, which the real folder lacks; the check itself must not
    // see it.
    EXPECT_NE(native::GetFileAttributesW(u"C:\\Windows\\System32\\drivers\\only32.sys"), native::InvalidFileAttributes);
    standin::ClearAudit();
    // The expected lines come from the real folder: only32.sys is invisible, locked.sys is locked,
    // and real.sys is found and gets no line.
    CheckDrivers(false, found);
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{
                           u"DRIVER  : C:\\Windows\\System32\\drivers\\only32.sys => Invisible on the disk\r\n"
                           u"ADDRESS : 0x00002000\r\nSIZE    : 4.0 Ko\r\n",
                           u"DRIVER  : C:\\Windows\\System32\\drivers\\locked.sys => LOCKED!\r\n"
                           u"ADDRESS : 0x00003000\r\nSIZE    : 4.0 Ko\r\n",
                       }));
    // Off before the first file is asked about, back on after the last.
    std::vector<std::string> operations;
    for (const standin::AuditEntry& entry : standin::Audit()) {
        // Handle closes may follow the revert, so they are left out before the last operation is
        // checked.
        if (entry.Operation != "NtClose") operations.push_back(entry.Operation);
    }
    ASSERT_FALSE(operations.empty());
    const auto off = std::find(operations.begin(), operations.end(), "Wow64DisableWow64FsRedirection");
    const auto firstFile = std::find(operations.begin(), operations.end(), "GetFileAttributesW");
    // Redirection must be off before the first file lookup, or that lookup would see SysWOW64.
    EXPECT_LT(off, firstFile);
    EXPECT_EQ(operations.back(), "Wow64RevertWow64FsRedirection");
    // After the check the redirected view is back, so the test process again cannot see real.sys.
    EXPECT_EQ(native::GetFileAttributesW(u"C:\\Windows\\System32\\drivers\\real.sys"), native::InvalidFileAttributes);
}

TEST(BootSettings, ElementNames)
{
    // Element identifiers are eight hex digits; lower-case letters such as "e0" are recognised,
    // and unknown ones give a fixed text.
    EXPECT_EQ(ElementName(u"26000005"), u"BcdBootMgrBoolean_AttemptResume");
    EXPECT_EQ(ElementName(u"250000e0"), u"BcdOSLoaderInteger_BootStatusPolicy");
    EXPECT_EQ(ElementName(u"12345678"), u"UNKNOWN Type");
}

TEST_F(ExtraScansTest, BcdEmsSettings)
{
    // The key lists three EMS subkeys under one boot configuration object. The object's identifier
    // prints upper-case in the label though the key path is lower-case.
    LoadDisk({{0, MbrWithEntries({})}}, R"(, "registry": {
        "\\Registry\\Machine\\BCD00000000\\Objects\\{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}\\Elements":
          {"subkeys": ["16000020", "15000022", "15000023"]}})");
    const std::u16string label = u"BCD EmsSettings {0CE4991B-E6B3-4B16-B23C-5E0D9250E5D9} => ";
    ListBcdEmsSettings(false, found);
    // Each subkey gives one line with its element name and raw identifier, then a lone CR LF
    // closes the listing.
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{
                           label + u"BcdLibraryBoolean_EmsEnabled (16000020)\r\n",
                           label + u"BcdLibraryInteger_EmsPort (15000022)\r\n",
                           label + u"BcdLibraryInteger_EmsBaudRate (15000023)\r\n",
                           u"\r\n",
                       }));
    found.clear();
    // With true the closing blank line is left out, leaving the three element lines.
    ListBcdEmsSettings(true, found);
    EXPECT_EQ(Lines().size(), 3u);

    found.clear();
    // Without a boot configuration store nothing is written, not even the closing line.
    LoadDisk({{0, MbrWithEntries({})}});  // no boot configuration store
    ListBcdEmsSettings(false, found);
    EXPECT_TRUE(Lines().empty());
}

// A subkey whose name (up to 255 characters) makes its record longer than the first buffer no
// longer ends the listing: the record is asked for again in a buffer of the length it needs.
TEST_F(ExtraScansTest, BcdElementsWithLongNamesAreListed)
{
    // 247 + 8 = 255 characters. The record is a 16-byte fixed part plus 255 two-byte characters,
    // 16 + 510 = 526 bytes, past the first 520-byte buffer.
    const std::string longName = std::string(247, 'a') + "16000020";  // 255 characters: a record of 526 bytes
    LoadDisk({{0, MbrWithEntries({})}}, R"(, "registry": {
        "\\Registry\\Machine\\BCD00000000\\Objects\\{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}\\Elements":
          {"subkeys": ["15000022", ")" + longName + R"(", "15000023"]}})");
    const std::u16string label = u"BCD EmsSettings {0CE4991B-E6B3-4B16-B23C-5E0D9250E5D9} => ";
    ListBcdEmsSettings(false, found);
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{
                           label + u"BcdLibraryInteger_EmsPort (15000022)\r\n",
                           label + u"BcdLibraryBoolean_EmsEnabled (" + standin::FromHost(longName) + u")\r\n",
                           label + u"BcdLibraryInteger_EmsBaudRate (15000023)\r\n",
                           u"\r\n",
                       }));
    // The long record was asked for twice: first in the 520-byte buffer, then in one of its length.
    std::vector<uint32_t> lengths;
    for (const standin::AuditEntry& entry : standin::Audit()) {
        // Index 1 is the long subkey's place in the key, so these are the enumeration calls for
        // that one record.
        if (entry.Operation == "NtEnumerateKey" && entry.Index == 1) lengths.push_back(entry.Length);
    }
    EXPECT_EQ(lengths, (std::vector<uint32_t>{520, 526}));
}

// Registry answers that end a listing early: one line says so with the status, before the closing
// line, in both listings. Records that keep growing are asked for a few times, then given up.
TEST_F(ExtraScansTest, RegistryListingsThatStopSaySo)
{
    // Two subkeys and two values come before the last entry, so a failure on the third call stops
    // both listings after two entries.
    LoadDisk({{0, MbrWithEntries({})}}, R"(, "registry": {
        "\\Registry\\Machine\\BCD00000000\\Objects\\{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}\\Elements":
          {"subkeys": ["15000022", "15000023", "16000020"]},
        "\\Registry\\Machine\\System\\CurrentControlSet\\Control":
          {"values": [{"name": "A", "type": "dword", "data": 1}, {"name": "B", "type": "dword", "data": 1},
                      {"name": "SystemStartOptions", "type": "sz", "data": "x"}]}})");
    const std::u16string label = u"BCD EmsSettings {0CE4991B-E6B3-4B16-B23C-5E0D9250E5D9} => ";
    // The status any enumeration call returns in the first case, and the value the expected lines
    // print.
    const native::NTSTATUS insufficientResources = static_cast<native::NTSTATUS>(0xC000009Au);
    struct Case {
        const char* What;
        // What the system answers to the n-th call (from 0) of an enumeration; nothing: the machine.
        std::function<std::optional<standin::RawAnswer>(int call, uint32_t length)> Answer;
        std::vector<std::u16string> Elements;
        std::vector<std::u16string> Options;
        int CallsPerListing;
    };
    const Case cases[] = {
        {"the third call fails",
         [&](int call, uint32_t) -> std::optional<standin::RawAnswer> {
             if (call == 2) return standin::RawAnswer{insufficientResources, 0, {}};
             return std::nullopt;
         },
         {label + u"BcdLibraryInteger_EmsPort (15000022)\r\n", label + u"BcdLibraryInteger_EmsBaudRate (15000023)\r\n",
          u"BCD EmsSettings {0CE4991B-E6B3-4B16-B23C-5E0D9250E5D9} => listing stopped after 2 subkeys (status 0xC000009A)\r\n",
          u"\r\n"},
         {u"SystemStartOptions => listing stopped after 2 values (status 0xC000009A)\r\n", u"\r\n"},
         3},
        {"a record that is always one byte longer than the buffer",
         [](int, uint32_t length) -> std::optional<standin::RawAnswer> {
             // Each retry asks for one byte more than it was given. After four calls the listing
             // stops with no entries, as CallsPerListing says.
             return standin::RawAnswer{native::StatusBufferOverflow, length + 1, {}};
         },
         {u"BCD EmsSettings {0CE4991B-E6B3-4B16-B23C-5E0D9250E5D9} => listing stopped after 0 subkeys (status 0x80000005)\r\n",
          u"\r\n"},
         {u"SystemStartOptions => listing stopped after 0 values (status 0x80000005)\r\n", u"\r\n"},
         4},
        {"a registry that never stops answering: believed for 65536 entries",
         [](int, uint32_t) -> std::optional<standin::RawAnswer> {
             // Read as a subkey: a name of 2 bytes at 16 (the unit 2). Read as a value: the name "v"
             // (2 bytes at 20), another value than the start options.
             std::vector<uint8_t> record(24, 0);
             // The 2 at 12 is the subkey name length and the 2 at 16 is its single character. Read
             // as a value, 16 holds the name length and 20 holds 'v'.
             little_endian::Store32(record.data() + 12, 2);
             little_endian::Store32(record.data() + 16, 2);
             little_endian::Store16(record.data() + 20, u'v');
             // Every call succeeds with this record, so the listings stop only at their limit of
             // 65536 entries. Each listing then writes its stopped line with status 0.
             return standin::RawAnswer{0, 24, record};
         },
         {},
         {u"SystemStartOptions => listing stopped after 65536 values (status 0x00000000)\r\n", u"\r\n"},
         65536},
        {"a buffer too small for the fixed part, and a length past every bound",
         [](int, uint32_t) -> std::optional<standin::RawAnswer> {
             // A buffer too small even for the fixed part, plus an impossible needed length, ends
             // each listing after one call.
             return standin::RawAnswer{native::StatusBufferTooSmall, 0xFFFFFFFFu, {}};
         },
         {u"BCD EmsSettings {0CE4991B-E6B3-4B16-B23C-5E0D9250E5D9} => listing stopped after 0 subkeys (status 0xC0000023)\r\n",
          u"\r\n"},
         {u"SystemStartOptions => listing stopped after 0 values (status 0xC0000023)\r\n", u"\r\n"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        int calls = 0;
        // No operation filter here: every scripted call, whatever the operation, advances `calls`.
        standin::SetRawAnswers([&](std::string_view, uint32_t, uint32_t length) { return c.Answer(calls++, length); });
        found.clear();
        ListBcdEmsSettings(false, found);
        if (c.Elements.empty()) {
            // 65536 element lines, then the stopped line and the closing line: 65538 findings,
            // with the stopped line at index 65536.
            ASSERT_EQ(found.size(), 65538u);
            EXPECT_EQ(Lines()[65536], u"BCD EmsSettings {0CE4991B-E6B3-4B16-B23C-5E0D9250E5D9} => listing stopped after "
                                      u"65536 subkeys (status 0x00000000)\r\n");
        } else {
            EXPECT_EQ(Lines(), c.Elements);
        }
        ASSERT_GE(found.size(), 2u);
        // The ListFailed finding comes just before the closing line, so the closing line still
        // ends the listing.
        const Finding& failed = found[found.size() - 2];
        EXPECT_EQ(failed.Kind, FindingKind::ListFailed);
        EXPECT_EQ(failed.Failed, Listing::BcdEmsSettings);
        // The call count of the element listing is checked only when more than one call is
        // expected per listing.
        if (c.CallsPerListing > 1) {
            EXPECT_EQ(calls, c.CallsPerListing);
        }
        // Reset so the start-options listing counts its own calls from 0 against the same script.
        calls = 0;
        found.clear();
        ListStartOptions(found);
        EXPECT_EQ(Lines(), c.Options);
        // The start options never reach SystemStartOptions in any case here, so only the stopped
        // line and the closing line remain.
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].Kind, FindingKind::ListFailed);
        EXPECT_EQ(found[0].Failed, Listing::StartOptions);
        EXPECT_EQ(calls, c.CallsPerListing);
        standin::SetRawAnswers(nullptr);
    }
}

// Records whose lengths lie: text is never read past what the system says it wrote, nor past the
// buffer.
TEST_F(ExtraScansTest, RegistryRecordsAreReadWithinTheirLength)
{
    LoadDisk({{0, MbrWithEntries({})}}, R"(, "registry": {
        "\\Registry\\Machine\\BCD00000000\\Objects\\{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}\\Elements":
          {"subkeys": ["15000022"]},
        "\\Registry\\Machine\\System\\CurrentControlSet\\Control":
          {"values": [{"name": "SystemStartOptions", "type": "sz", "data": "x"}]}})");
    // KeyBasicInformation: a name of 0xFFFF0000 bytes in a record said to be 24 bytes long.
    std::vector<uint8_t> key(24, 0);
    // A name length of 0xFFFF0000 in a 24-byte record: only bytes 16 to 23 can be name, four
    // characters of '1', giving "1111".
    little_endian::Store32(key.data() + 12, 0xFFFF0000u);
    for (std::size_t i = 16; i < 24; i += 2) key[i] = '1';
    // KeyValueFullInformation: the name SystemStartOptions, data said to lie 100 bytes on, 600 long,
    // in a record said to be 56 bytes long.
    std::vector<uint8_t> value(600, 'z');
    // The fields sit at 8 (data offset 100), 12 (data length 600) and 16 (name length 36).
    // Eighteen characters of name at 20 end exactly at byte 56.
    little_endian::Store32(value.data() + 8, 100);
    little_endian::Store32(value.data() + 12, 600);
    little_endian::Store32(value.data() + 16, 36);
    const std::u16string name = u"SystemStartOptions";
    for (std::size_t i = 0; i < name.size(); ++i) little_endian::Store16(value.data() + 20 + 2 * i, name[i]);
    standin::SetRawAnswers([&](std::string_view operation, uint32_t, uint32_t) -> std::optional<standin::RawAnswer> {
        // The counter lives across both listings. Even calls return one record and odd calls end
        // the enumeration, so each listing sees a single entry.
        static int calls = 0;
        if (calls++ % 2) return standin::RawAnswer{native::StatusNoMoreEntries, 0, {}};
        if (operation == "NtEnumerateKey") return standin::RawAnswer{0, 24, key};
        // With a returned length of 56, data said to start at 100 lies outside it, so the value
        // prints empty after the colon.
        return standin::RawAnswer{0, 56, value};
    });
    ListBcdEmsSettings(false, found);
    ListStartOptions(found);
    standin::SetRawAnswers(nullptr);
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{
                           u"BCD EmsSettings {0CE4991B-E6B3-4B16-B23C-5E0D9250E5D9} => UNKNOWN Type (1111)\r\n",
                           u"\r\n",
                           u"SystemStartOptions : \r\n",
                           u"\r\n",
                       }));
}

TEST_F(ExtraScansTest, StartOptions)
{
    // Every case closes this prefix with "]}}" after its values, giving one registry key with the
    // listed values.
    const std::string control = R"(, "registry": {"\\Registry\\Machine\\System\\CurrentControlSet\\Control": {"values": [)";
    // 300 characters make a value too large for the first record buffer, so it must be asked for
    // again.
    const std::string big = std::string(300, 'x');
    const struct {
        std::string Values;
        std::vector<std::u16string> Expected;
    } cases[] = {
        {R"({"name": "Other", "type": "sz", "data": "1"}, {"name": "SystemStartOptions", "type": "sz", "data": "  NOEXECUTE=OPTIN"})",
         {u"SystemStartOptions :   NOEXECUTE=OPTIN\r\n", u"\r\n"}},
        {R"({"name": "SystemStartOptions", "type": "sz", "data": ""})", {u"SystemStartOptions : \r\n", u"\r\n"}},
        {R"({"name": "Other", "type": "dword", "data": 5})", {u"\r\n"}},
        // A value too large for the first record buffer is asked for again in a larger one.
        {R"({"name": "Big", "type": "sz", "data": ")" + big + R"("}, {"name": "SystemStartOptions", "type": "sz", "data": "x"})",
         {u"SystemStartOptions : x\r\n", u"\r\n"}},
        // Only the whole name counts, in any letter case: a name that holds it enumerated earlier is
        // another value.
        {R"({"name": "XSystemStartOptionsX", "type": "sz", "data": "decoy"}, {"name": "SystemStartOptionsX", "type": "sz", "data": "decoy"},
            {"name": "XSystemStartOptions", "type": "sz", "data": "decoy"}, {"name": "systemstartoptions", "type": "sz", "data": " real"})",
         {u"SystemStartOptions :  real\r\n", u"\r\n"}},
        {R"({"name": "XSystemStartOptionsX", "type": "sz", "data": "decoy"})", {u"\r\n"}},
        // A value name longer than the first buffer holds, and the start options after it.
        {R"({"name": ")" + std::string(400, 'n') + R"(", "type": "dword", "data": 1}, {"name": "SystemStartOptions", "type": "sz", "data": ")" + big + R"("})",
         {u"SystemStartOptions : " + std::u16string(300, u'x') + u"\r\n", u"\r\n"}},
        // Data that would add a line of its own above the real ones, or turn the line around: one
        // line, escaped as the boot configuration's texts are.
        {R"({"name": "SystemStartOptions", "type": "sz", "data": " TESTSIGNING\r\nSecure Boot : on\u202e"})",
         {u"SystemStartOptions :  TESTSIGNING\\x0D\\x0ASecure Boot : on\\u202E\r\n", u"\r\n"}},
    };
    // Each case loads a fresh machine, since LoadDisk replaces the whole description, registry
    // included.
    for (const auto& c : cases) {
        found.clear();
        LoadDisk({{0, MbrWithEntries({})}}, control + c.Values + "]}}");
        ListStartOptions(found);
        EXPECT_EQ(Lines(), c.Expected);
    }
    found.clear();
    // With no Control key at all, the listing writes nothing, not even the closing line it writes
    // when the value is missing.
    LoadDisk({{0, MbrWithEntries({})}});
    ListStartOptions(found);
    EXPECT_TRUE(Lines().empty());
}

}  // namespace

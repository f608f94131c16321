/*
 * Renders scan results as the JSON report and checks its members, its layout and the writing of
 * its file. Builders make one scan with three disks (clean, faked, unreadable), six findings and
 * file lists, plus variants with no disk or with stopped listings. Each test renders them with
 * RenderJsonReport and reads the text back with nlohmann's ordered_json. The schema tests write
 * documents into the test's temporary folder, run an external Python validator over them and read
 * its verdicts back from files. The file tests write through WriteJsonReportFile and then inspect
 * the native calls listed by standin::Audit.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "report/json_report.h"
#include "report/json_writer.h"
#include "scan/disk_scan.h"
#include "tests/test_support.h"

namespace {

using nlohmann::ordered_json;

// Gives each seed its own 512 bytes. Byte i of the first 446 is seed + 7*i modulo 256, so seed 1
// gives 1, 8, 15 and so on. The middle bytes stay zero, and the last two hold the 0x55 0xAA boot
// signature, so no such sector is all zeros.
std::array<uint8_t, 512> Sector(uint8_t seed)
{
    std::array<uint8_t, 512> sector{};
    for (std::size_t i = 0; i < 446; ++i) sector[i] = static_cast<uint8_t>(seed + i * 7);
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

// Fixed system facts; the report joins the date fields into one timestamp that has no zone, as
// SystemOptionsFindingsAndFiles expects.
SystemFacts Facts()
{
    SystemFacts facts;
    facts.OsText = u"Windows 7 Service Pack 1 (64 bit)";
    facts.Processor = u"Intel64 Family 6 Model 58 Stepping 9, GenuineIntel";
    facts.BootMode = u"Normal Boot";
    facts.Bitness = 64;
    facts.Date = {2024, 3, 9, 7, 5, 1};
    return facts;
}

// A fixed disk read every way, with two listed partitions, its descriptors (texts with a control
// character and letters beyond ASCII) and a listing.
DiskRecord CleanDisk()
{
    DiskRecord disk;
    disk.HardDisk = 0;
    disk.Dr = 0;
    disk.DevicePath = u"\\Device\\Harddisk0\\DR0";
    disk.SizeBytes = 500107862016;  // past 32 bits
    disk.SizeText = u"465.76 Go";
    disk.Media = MediaKind::Fixed;
    disk.TypeByte = 0x07;
    disk.TypeText = u"0x07 NTFS";
    // Every reading bit is set and every status is 0, so each status renders as an answered code 0
    // with hex "0x00000000".
    disk.Readings = ReadStandard | ReadAta | ReadScsi | ReadPassThroughTried;
    disk.StandardStatus = disk.AtaStatus = disk.ScsiStatus = 0;
    disk.Code = CodeClass::Known;
    disk.CodeName = "Windows 7 MBR Code";
    disk.Md5Hex = "0123456789ABCDEF0123456789ABCDEF";
    disk.Sha1Hex = "0123456789ABCDEF0123456789ABCDEF01234567";
    disk.MbrSector = Sector(1);
    // The standard reading holds the same bytes as the MBR sector, which is why the report leaves
    // standardSector null for this disk.
    disk.StandardSector = disk.MbrSector;
    PartitionRecord first;
    first.DevicePath = u"\\Device\\Harddisk0\\Partition1";
    first.Number = 1;
    first.SizeBytes = 104857600;
    first.SizeText = u"100.00 Mo";
    first.TypeByte = 0x07;
    first.TypeText = u"0x07 NTFS";
    first.Bootable = true;
    // Copies the first partition and changes only what differs, so the NTFS type carries over.
    PartitionRecord second = first;
    second.DevicePath = u"\\Device\\Harddisk0\\Partition2";
    second.Number = 2;
    second.SizeBytes = 500003004416;
    second.SizeText = u"465.66 Go";
    second.Bootable = false;
    disk.Partitions = {first, second};
    PropertyRecord properties;
    properties.DevicePath = disk.DevicePath;
    // The vendor and product carry a non-ASCII letter, typographic quotes and a tab, which test
    // UTF-8 output and escaping.
    properties.Vendor = u"Hitachi\u00e9";
    properties.Product = u"HDS\t721050 \u201cblue\u201d";
    properties.VendorProduct = properties.Vendor + u" " + properties.Product;
    properties.Revision = u"JP2O";
    properties.BusType = 0x0B;
    properties.BusText = u"(0x0B)  SATA";
    properties.UsesPio = false;
    properties.MaxTransferBytes = 131072;
    properties.MaxTransferText = u"128 Kb";
    properties.AlignmentMask = 1;
    properties.AlignmentText = u"word aligned";
    disk.Properties = properties;
    disk.Listing = ListingRecord{true, {u"00000000 (03) 33c0  XOR AX, AX", u"00000002 (02) 8ed0  MOV SS, AX"}};
    disk.DumpFiles = {u"Dump_Hdd0_DR0.mbr"};
    return disk;
}

// A disk whose ordinary readers are shown another MBR and another table than the drive holds; the
// ATA reading failed, the SCSI one gave the truth; no MD5 provider; a table slot beyond the one
// partition the system lists.
DiskRecord FakedDisk()
{
    DiskRecord disk;
    disk.HardDisk = 1;
    disk.Dr = 1;
    disk.DevicePath = u"\\Device\\Harddisk1\\DR1";
    disk.SizeBytes = 1073741824;
    disk.SizeText = u"1.00 Go";
    disk.Media = MediaKind::Fixed;
    // ReadAta is left out while AtaStatus holds native::StatusIoTimeout, so the report shows ata
    // false but still carries that status, 0xC00000B5 in the expected JSON.
    disk.Readings = ReadStandard | ReadScsi | ReadPassThroughTried;
    disk.StandardStatus = disk.ScsiStatus = 0;
    disk.AtaStatus = native::StatusIoTimeout;
    disk.Code = CodeClass::Bootkit;
    disk.BootkitFamily = true;
    disk.CodeName = "TDL4 Bootkit";
    disk.Table = TableVerdict::Faked;
    disk.OldShown = true;
    // Only SHA-1 is set. Md5Hex stays unset, and the report renders it as a null md5.
    disk.Sha1Hex = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";
    disk.MbrSector = Sector(2);
    // A seed other than the MBR's makes the standard reading differ, so the report writes both
    // sectors.
    disk.StandardSector = Sector(3);
    PartitionRecord listed;
    listed.DevicePath = u"\\Device\\Harddisk1\\Partition1";
    listed.Number = 1;
    listed.SizeBytes = 536870912;
    listed.SizeText = u"512.00 Mo";
    listed.TypeByte = 0x0C;
    listed.TypeText = u"0x0C FAT32 LBA";
    // Only the table slot gets StartSector and SectorCount. The schema refuses a slot without its
    // start and a listed partition with one.
    PartitionRecord slot;
    slot.DevicePath = u"\\Device\\Harddisk1\\Partition2";
    slot.Source = PartitionSource::TableSlot;
    slot.Number = 2;
    slot.SizeBytes = 268435456;
    slot.SizeText = u"256.00 Mo";
    slot.TypeByte = 0x83;
    slot.TypeText = u"0x83 Linux";
    slot.StartSector = 1050624;
    slot.SectorCount = 524288;
    disk.Partitions = {listed, slot};
    disk.DumpFiles = {u"Dump_Hdd1_DR1.old", u"Dump_Hdd1_DR1.mbr"};
    return disk;
}

// A removable disk that no reading answered: what the scan leaves in the record of its buffers
// (zeros, their digests, a listing of them, "match") is no reading.
DiskRecord UnreadableDisk()
{
    // Readings stays at its default, so every reading flag renders false. Only the standard status
    // is set, and the ata and scsi statuses render null. The report drops the digests and the
    // listing set below for this code class.
    DiskRecord disk;
    disk.HardDisk = 2;
    disk.Dr = 2;
    disk.DevicePath = u"\\Device\\Harddisk2\\DR2";
    disk.Media = MediaKind::Removable;
    disk.StandardStatus = native::StatusDeviceNotReady;
    disk.Code = CodeClass::Unreadable;
    disk.CodeName = "UNREADABLE MBR";
    disk.Md5Hex = "BF619EAC0CDF3F68D496EA9344137E8B";
    disk.Sha1Hex = "5C3EB80066420002BC3DCC7CA4AB6EFAD7ED4AE5";
    disk.Listing = ListingRecord{true, {u"00000000 (02) 0000  ADD [BX+SI], AL"}};
    return disk;
}

// One finding of each kind. The ListEnd marker carries nothing and the report leaves it out, which
// leaves five findings. The driver path mixes a Latin and a CJK letter, and the start options hold
// CR LF, a control byte and quotes that must be escaped.
std::vector<Finding> Findings()
{
    Finding driver;
    driver.Kind = FindingKind::Driver;
    driver.Path = u"C:\\Windows\\System32\\drivers\\r\u00e9seau\\\u4e2d.sys";
    driver.Verdict = u"Invisible on the disk";
    driver.Address = 0xFFFFF88001234000;
    driver.Size = 0x1C000;
    driver.Text = driver.Path + u" ==> Invisible on the disk";
    Finding other;
    other.Kind = FindingKind::OtherSector;
    other.HardDisk = 0;
    other.Dr = 0;
    other.Sector = 62;
    other.CodeName = "Grub Loader";
    other.Text = u"\\Device\\Harddisk0\\DR0  sector 62 : Grub Loader";
    Finding pe;
    pe.Kind = FindingKind::VbrSector;
    pe.HardDisk = 1;
    pe.Dr = 1;
    pe.Slot = 2;
    pe.Sector = 1050630;
    pe.PeFile = true;
    pe.Text = u"\\Device\\Harddisk1\\DR1  sector 1050630 : PE file";
    Finding bcd;
    bcd.Kind = FindingKind::BcdElement;
    bcd.Path = u"16000020";
    bcd.Verdict = u"EmsEnabled";
    bcd.Text = u"16000020 EmsEnabled";
    Finding end;
    end.Kind = FindingKind::ListEnd;
    Finding start;
    start.Kind = FindingKind::StartOptions;
    start.Value = u" NOEXECUTE=OPTIN\r\n\x01 \"quoted\"";
    start.Text = u"SystemStartOptions :" + start.Value;
    return {driver, other, pe, bcd, end, start};
}

// Declared ahead so that StoppedListingsScan, written above FullScan, can build on it.
ScanResult FullScan();

// The lines of listings that the system's answers ended early, one of each.
ScanResult StoppedListingsScan()
{
    // Keeps FullScan's disks and files but replaces every finding with the three stopped listings.
    ScanResult scan = FullScan();
    Finding drivers;
    drivers.Kind = FindingKind::ListFailed;
    drivers.Failed = Listing::Drivers;
    // Statuses are cast from unsigned literals, and the report writes them back as the same
    // positive codes (0xC0000004 here), not as negative numbers.
    drivers.Status = static_cast<native::NTSTATUS>(0xC0000004u);
    drivers.Text = u"DRIVERS => module list unreadable (status 0xC0000004)\r\n";
    Finding bcd;
    bcd.Kind = FindingKind::ListFailed;
    bcd.Failed = Listing::BcdEmsSettings;
    bcd.Entries = 2;
    bcd.Status = static_cast<native::NTSTATUS>(0x80000005u);
    bcd.Text = u"BCD EmsSettings {0CE4991B-E6B3-4B16-B23C-5E0D9250E5D9} => listing stopped after 2 subkeys (status 0x80000005)\r\n";
    // Copies the BCD finding, text included, and changes only the listing, the count and the
    // status, so a zero status and zero entries still render.
    Finding start = bcd;
    start.Failed = Listing::StartOptions;
    start.Entries = 0;
    start.Status = 0;
    scan.Findings = {drivers, bcd, start};
    return scan;
}

ScanResult FullScan()
{
    ScanResult scan;
    // DisksFound matches the three records here; NoDiskScan leaves it at 0.
    scan.Disks = {CleanDisk(), FakedDisk(), UnreadableDisk()};
    scan.DisksFound = 3;
    scan.Findings = Findings();
    scan.FilesWritten = {u"Dump_Hdd0_DR0.mbr", u"Dump_Hdd1_DR1.old", u"Dump_Hdd1_DR1.mbr"};
    // A failed file pairs its name with the write status; StatusDiskFull shows as 0xC000007F in
    // the expected JSON.
    scan.FilesFailed = {{u"Dump_Hdd2_DR2.mbr", native::StatusDiskFull}};
    scan.Warnings = {u"\nNothing is selected ..."};
    return scan;
}

// Sets only two options. bcdEmsSettings keeps its default, which the tests expect to render as
// true. The folder and the report path carry a non-ASCII letter.
JsonReportContext Context()
{
    JsonReportContext context;
    context.Options.AsmListing = true;
    context.Options.Drivers = false;
    context.Folder = u"C:\\Users\\Zo\u00eb\\scan";
    context.Reports = {u"C:\\Users\\Zo\u00eb\\scan\\Kestrel.log"};
    return context;
}

// Holds no disk record, only the status that explains why; the report turns it into the noDisk
// member with NoDiskText's wording.
ScanResult NoDiskScan()
{
    ScanResult scan;
    scan.NoDiskStatus = native::StatusAccessDenied;
    return scan;
}

std::string Utf8(std::u16string_view text) { return json::Utf8(text); }

// Turns the 1024 hex digits of a sector member back into bytes. Text of any other length yields
// 512 zeros, which never equal a Sector(seed), so a short sector fails the comparison.
std::array<uint8_t, 512> FromHex(const std::string& hex)
{
    std::array<uint8_t, 512> sector{};
    if (hex.size() != 1024) return sector;
    for (std::size_t i = 0; i < 512; ++i) sector[i] = static_cast<uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
    return sector;
}

TEST(JsonReport, DisksCarryTheirNumbersVerdictsAndSectors)
{
    const std::string text = RenderJsonReport(FullScan(), Facts(), Context());
    ASSERT_FALSE(text.empty());
    const ordered_json report = ordered_json::parse(text);
    // The writer's own layout throughout: what a parser prints again is the same text.
    EXPECT_EQ(report.dump(2) + "\n", text);
    // The text uses LF only and does not start with a UTF-8 byte order mark.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");

    EXPECT_EQ(report["format"], 1);
    EXPECT_EQ(report["program"]["name"], "Kestrel");
    EXPECT_EQ(report["disksFound"], 3);
    EXPECT_TRUE(report["noDisk"].is_null());
    ASSERT_EQ(report["disks"].size(), 3u);

    const ordered_json& clean = report["disks"][0];
    EXPECT_EQ(clean["devicePath"], "\\Device\\Harddisk0\\DR0");
    EXPECT_TRUE(clean["size"]["bytes"].is_number_integer());
    EXPECT_EQ(clean["size"]["bytes"], 500107862016);
    // Derived from the byte size: 500107862016 / 512 = 976773168 sectors.
    EXPECT_EQ(clean["size"]["sectors"], 976773168);
    EXPECT_EQ(clean["size"]["text"], "465.76 Go");
    EXPECT_EQ(clean["media"], "fixed");
    EXPECT_EQ(clean["type"], (ordered_json{{"byte", 7}, {"text", "0x07 NTFS"}}));
    const ordered_json answered = {{"code", 0}, {"hex", "0x00000000"}};
    EXPECT_EQ(clean["readings"],
              (ordered_json{{"standard", true}, {"passThroughTried", true}, {"ata", true}, {"scsi", true},
                            {"statuses", {{"standard", answered}, {"ata", answered}, {"scsi", answered}}}}));
    EXPECT_EQ(clean["code"], (ordered_json{{"class", "known"}, {"name", "Windows 7 MBR Code"}, {"bootkitFamily", false}}));
    EXPECT_EQ(clean["table"], "match");
    EXPECT_EQ(clean["oldShown"], false);
    EXPECT_EQ(clean["digests"]["md5"], "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(FromHex(clean["mbrSector"]), Sector(1));
    EXPECT_TRUE(clean["standardSector"].is_null());  // the same sector as mbrSector
    ASSERT_EQ(clean["partitions"].size(), 2u);
    EXPECT_EQ(clean["partitions"][0]["source"], "listed");
    EXPECT_EQ(clean["partitions"][0]["bootable"], true);
    EXPECT_EQ(clean["partitions"][1]["number"], 2);
    EXPECT_EQ(clean["partitions"][1]["size"]["bytes"], 500003004416);
    // 500003004416 / 512 = 976568368 sectors.
    EXPECT_EQ(clean["partitions"][1]["size"]["sectors"], 976568368);
    EXPECT_EQ(clean["partitions"][1]["bootable"], false);
    EXPECT_TRUE(clean["partitions"][1]["startSector"].is_null());
    const ordered_json& properties = clean["properties"];
    EXPECT_EQ(properties["vendor"], Utf8(u"Hitachi\u00e9"));
    EXPECT_EQ(properties["product"], Utf8(u"HDS\t721050 \u201cblue\u201d"));
    EXPECT_EQ(properties["busType"], (ordered_json{{"code", 11}, {"text", "(0x0B)  SATA"}}));
    EXPECT_EQ(properties["maxTransfer"], (ordered_json{{"bytes", 131072}, {"text", "128 Kb"}}));
    EXPECT_EQ(properties["alignmentMask"], (ordered_json{{"value", 1}, {"text", "word aligned"}}));
    EXPECT_EQ(clean["listing"]["complete"], true);
    EXPECT_EQ(clean["listing"]["lines"][1], "00000002 (02) 8ed0  MOV SS, AX");
    EXPECT_EQ(clean["dumpFiles"], (ordered_json{"Dump_Hdd0_DR0.mbr"}));

    const ordered_json& faked = report["disks"][1];
    EXPECT_EQ(faked["readings"],
              (ordered_json{{"standard", true}, {"passThroughTried", true}, {"ata", false}, {"scsi", true},
                            {"statuses", {{"standard", answered}, {"ata", {{"code", 0xC00000B5}, {"hex", "0xC00000B5"}}}, {"scsi", answered}}}}));
    EXPECT_EQ(faked["code"], (ordered_json{{"class", "bootkit"}, {"name", "TDL4 Bootkit"}, {"bootkitFamily", true}}));
    EXPECT_EQ(faked["table"], "faked");
    EXPECT_EQ(faked["oldShown"], true);
    EXPECT_TRUE(faked["digests"]["md5"].is_null());
    EXPECT_EQ(faked["digests"]["sha1"], "FEDCBA9876543210FEDCBA9876543210FEDCBA98");
    EXPECT_EQ(FromHex(faked["mbrSector"]), Sector(2));
    EXPECT_EQ(FromHex(faked["standardSector"]), Sector(3));
    // Properties and listing render as null where the record holds none.
    EXPECT_TRUE(faked["properties"].is_null());
    EXPECT_TRUE(faked["listing"].is_null());
    const ordered_json& slot = faked["partitions"][1];
    EXPECT_EQ(slot["source"], "tableSlot");
    EXPECT_EQ(slot["type"]["byte"], 0x83);
    EXPECT_EQ(slot["startSector"], 1050624);
    EXPECT_EQ(slot["sectorCount"], 524288);
    // For the slot, 268435456 bytes / 512 also gives 524288, equal to its SectorCount.
    EXPECT_EQ(slot["size"]["sectors"], 524288);

    const ordered_json& unreadable = report["disks"][2];
    EXPECT_EQ(unreadable["media"], "removable");
    // The standard status carries the failure, 0xC00000A3 from StatusDeviceNotReady, while ata and
    // scsi, never set, are null.
    EXPECT_EQ(unreadable["readings"],
              (ordered_json{{"standard", false}, {"passThroughTried", false}, {"ata", false}, {"scsi", false},
                            {"statuses", {{"standard", {{"code", 0xC00000A3}, {"hex", "0xC00000A3"}}}, {"ata", nullptr}, {"scsi", nullptr}}}}));
    EXPECT_EQ(unreadable["code"]["class"], "unreadable");
    // The record holds digests and a listing of its zero buffers, yet none of them appears: an
    // unreadable disk reports no sector, digest, table verdict or listing.
    EXPECT_TRUE(unreadable["mbrSector"].is_null());
    EXPECT_TRUE(unreadable["standardSector"].is_null());
    EXPECT_EQ(unreadable["digests"], (ordered_json{{"md5", nullptr}, {"sha1", nullptr}}));
    EXPECT_TRUE(unreadable["table"].is_null());
    EXPECT_TRUE(unreadable["listing"].is_null());
    // The size stays a zero byte count rather than null, and partitions is an empty array.
    EXPECT_EQ(unreadable["size"]["bytes"], 0);
    EXPECT_EQ(unreadable["partitions"], ordered_json::array());
}

TEST(JsonReport, SystemOptionsFindingsAndFiles)
{
    const std::string text = RenderJsonReport(FullScan(), Facts(), Context());
    ASSERT_FALSE(text.empty());
    const ordered_json report = ordered_json::parse(text);

    // The date fields are zero-padded to two digits and joined with T, without a zone; the schema
    // refuses one with a Z.
    EXPECT_EQ(report["system"], (ordered_json{{"os", "Windows 7 Service Pack 1 (64 bit)"},
                                              {"processor", "Intel64 Family 6 Model 58 Stepping 9, GenuineIntel"},
                                              {"bootMode", "Normal Boot"},
                                              {"bitness", 64},
                                              {"date", "2024-03-09T07:05:01"}}));
    EXPECT_EQ(report["options"]["asmListing"], true);
    EXPECT_EQ(report["options"]["drivers"], false);
    EXPECT_EQ(report["options"]["bcdEmsSettings"], true);

    // The line that closes a list is left out; the rest keep their order.
    const ordered_json& findings = report["findings"];
    ASSERT_EQ(findings.size(), 5u);
    // The driver's Address and Size become imageBase and imageSize. Path and Verdict appear on
    // their own and inside the text.
    EXPECT_EQ(findings[0], (ordered_json{{"kind", "driver"},
                                         {"text", Utf8(u"C:\\Windows\\System32\\drivers\\r\u00e9seau\\\u4e2d.sys ==> Invisible on the disk")},
                                         {"path", Utf8(u"C:\\Windows\\System32\\drivers\\r\u00e9seau\\\u4e2d.sys")},
                                         {"verdict", "Invisible on the disk"},
                                         {"imageBase", 0xFFFFF88001234000},
                                         {"imageSize", 0x1C000}}));
    // peFile renders false even though it was never set, next to the code name.
    EXPECT_EQ(findings[1], (ordered_json{{"kind", "otherSector"},
                                         {"text", "\\Device\\Harddisk0\\DR0  sector 62 : Grub Loader"},
                                         {"hardDisk", 0},
                                         {"dr", 0},
                                         {"sector", 62},
                                         {"peFile", false},
                                         {"codeName", "Grub Loader"}}));
    EXPECT_EQ(findings[2]["kind"], "vbrSector");
    EXPECT_EQ(findings[2]["slot"], 2);
    EXPECT_EQ(findings[2]["sector"], 1050630);
    // The PE finding has no code name, so codeName renders as null.
    EXPECT_TRUE(findings[2]["codeName"].is_null());
    // A BCD element maps Path to subkey and Verdict to element, keeping its text.
    EXPECT_EQ(findings[3], (ordered_json{{"kind", "bcdElement"},
                                         {"text", "16000020 EmsEnabled"},
                                         {"subkey", "16000020"},
                                         {"element", "EmsEnabled"}}));
    EXPECT_EQ(findings[4]["kind"], "startOptions");
    // Once parsed, the value equals the original, with CR LF, the control byte and the quotes
    // intact.
    EXPECT_EQ(findings[4]["value"], " NOEXECUTE=OPTIN\r\n\x01 \"quoted\"");

    EXPECT_EQ(report["files"]["folder"], Utf8(u"C:\\Users\\Zo\u00eb\\scan"));
    EXPECT_EQ(report["files"]["written"],
              (ordered_json{"Dump_Hdd0_DR0.mbr", "Dump_Hdd1_DR1.old", "Dump_Hdd1_DR1.mbr"}));
    EXPECT_EQ(report["files"]["failed"],
              (ordered_json::array({{{"name", "Dump_Hdd2_DR2.mbr"}, {"status", {{"code", 0xC000007F}, {"hex", "0xC000007F"}}}}})));
    EXPECT_EQ(report["files"]["reports"], (ordered_json{Utf8(u"C:\\Users\\Zo\u00eb\\scan\\Kestrel.log")}));
    EXPECT_EQ(report["warnings"], (ordered_json{"\nNothing is selected ..."}));

    // Control characters are escaped in the text itself, never written raw.
    EXPECT_NE(text.find(R"(" NOEXECUTE=OPTIN\r\n\u0001 \"quoted\"")"), std::string::npos);
    EXPECT_NE(text.find(R"("HDS\t721050 )"), std::string::npos);
}

TEST(JsonReport, NoDiskSaysWhy)
{
    SystemFacts facts = Facts();
    // A missing OS text renders as null, while a zero bitness stays 0 rather than null.
    facts.OsText.reset();
    facts.Bitness = 0;
    // An empty context gives empty arrays for the written files and the reports.
    const std::string text = RenderJsonReport(NoDiskScan(), facts, JsonReportContext{});
    ASSERT_FALSE(text.empty());
    const ordered_json report = ordered_json::parse(text);
    EXPECT_TRUE(report["system"]["os"].is_null());
    EXPECT_EQ(report["system"]["bitness"], 0);
    EXPECT_EQ(report["disksFound"], 0);
    // StatusAccessDenied shows as code 0xC0000022, with its hex text and NoDiskText's wording
    // beside it.
    EXPECT_EQ(report["noDisk"], (ordered_json{{"status", {{"code", 0xC0000022}, {"hex", "0xC0000022"}}},
                                              {"text", Utf8(NoDiskText(native::StatusAccessDenied))}}));
    EXPECT_EQ(report["disks"], ordered_json::array());
    EXPECT_EQ(report["findings"], ordered_json::array());
    EXPECT_EQ(report["files"]["written"], ordered_json::array());
    EXPECT_EQ(report["files"]["reports"], ordered_json::array());
}

// Validation against docs/report.schema.json, by an independent validator (Python's jsonschema).
class JsonReportSchema : public TempFolderTest {
protected:
    struct Verdicts {
        int Status = -1;              // the validator's exit status: 0 all valid, 1 one invalid
        std::set<std::string> Valid;  // the names of the valid documents
        std::string Errors;           // what it said about the others
    };
    // One run of the validator over the documents, by name.
    Verdicts Validate(const std::vector<std::pair<std::string, std::string>>& documents)
    {
        // The Python, validator and schema paths come from build macros and are single-quoted for
        // the shell. Document names are bare and resolve in the current folder, which is the test
        // folder, as JsonReportPathInCurrentFolder's result shows.
        std::string command = std::string(KESTREL_PYTHON " '") + KESTREL_JSON_VALIDATOR + "' '" + KESTREL_REPORT_SCHEMA + "'";
        for (const auto& [name, text] : documents) {
            std::ofstream(Folder() / name, std::ios::binary) << text;
            command += " " + name;
        }
        // The validator's output and errors go to files in the same folder, which are read back
        // below.
        command += " >verdicts 2>errors";
        Verdicts verdicts;
        const int status = std::system(command.c_str());
        // std::system returns -1 when no shell could run, and WIFEXITED is false for a child ended
        // by a signal; in both cases Status stays -1.
        if (status != -1 && WIFEXITED(status)) verdicts.Status = WEXITSTATUS(status);
        std::ifstream out(Folder() / "verdicts");
        for (std::string line; std::getline(out, line);) {
            // Each valid document gives a line "name: valid"; cutting the 7 characters of ":
            // valid" keeps the name.
            if (line.ends_with(": valid")) verdicts.Valid.insert(line.substr(0, line.size() - 7));
        }
        std::ifstream errors(Folder() / "errors");
        verdicts.Errors.assign(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>());
        return verdicts;
    }
};

TEST(JsonReport, ListingsThatStoppedCarryTheirStatus)
{
    const ordered_json findings = ordered_json::parse(RenderJsonReport(StoppedListingsScan(), Facts(), Context()))["findings"];
    ASSERT_EQ(findings.size(), 3u);
    // Entries, never set for the drivers finding, renders as 0, and the status code stays
    // positive, with eight upper-case hex digits.
    EXPECT_EQ(findings[0], (ordered_json{{"kind", "listFailed"},
                                         {"text", "DRIVERS => module list unreadable (status 0xC0000004)\r\n"},
                                         {"listing", "drivers"},
                                         {"entries", 0},
                                         {"status", {{"code", 0xC0000004}, {"hex", "0xC0000004"}}}}));
    EXPECT_EQ(findings[1]["listing"], "bcdEmsSettings");
    EXPECT_EQ(findings[1]["entries"], 2);
    EXPECT_EQ(findings[1]["status"]["hex"], "0x80000005");
    // The start-options listing renders as systemStartOptions, and its zero status is still
    // written as code 0.
    EXPECT_EQ(findings[2]["listing"], "systemStartOptions");
    EXPECT_EQ(findings[2]["status"]["code"], 0);
}

TEST_F(JsonReportSchema, ReportsAreValid)
{
    // The no-disk document also lacks the OS text, so the schema must accept a null os.
    SystemFacts noVersion = Facts();
    noVersion.OsText.reset();
    const Verdicts verdicts = Validate({
        {"full.json", RenderJsonReport(FullScan(), Facts(), Context())},
        {"no_disk.json", RenderJsonReport(NoDiskScan(), noVersion, JsonReportContext{})},
        {"stopped.json", RenderJsonReport(StoppedListingsScan(), Facts(), Context())},
    });
    // Exit status 77 means the validator could not run without Python and jsonschema, so the test
    // is skipped rather than failed.
    if (verdicts.Status == 77) GTEST_SKIP() << "python3 with the jsonschema module is needed: " << verdicts.Errors;
    EXPECT_EQ(verdicts.Status, 0) << verdicts.Errors;
    EXPECT_EQ(verdicts.Valid, (std::set<std::string>{"full.json", "no_disk.json", "stopped.json"})) << verdicts.Errors;
}

// The schema and its validator refuse what a faulty renderer could write.
TEST_F(JsonReportSchema, FaultsAreRefused)
{
    const ordered_json good = ordered_json::parse(RenderJsonReport(FullScan(), Facts(), Context()));
    // Pairs a description, printed when a fault gets through, with a function that breaks a copy
    // of the good document.
    struct Fault {
        const char* What;
        void (*Break)(ordered_json&);
    };
    // Each fault breaks one rule the schema must enforce. listEnd, the kind the report leaves out,
    // must be refused as a finding kind too.
    const Fault faults[] = {
        {"another format", [](ordered_json& r) { r["format"] = 2; }},
        {"a size as text only", [](ordered_json& r) { r["disks"][0]["size"]["bytes"] = "465.76 Go"; }},
        {"a size as a fraction", [](ordered_json& r) { r["disks"][0]["size"]["sectors"] = 1.5; }},
        {"a missing digest", [](ordered_json& r) { r["disks"][0]["digests"].erase("sha1"); }},
        {"a lower-case digest", [](ordered_json& r) { r["disks"][0]["digests"]["md5"] = "0123456789abcdef0123456789abcdef"; }},
        {"a short sector", [](ordered_json& r) { r["disks"][0]["mbrSector"] = "55AA"; }},
        {"an unknown member", [](ordered_json& r) { r["disks"][1]["bootkit"] = true; }},
        {"an unknown media", [](ordered_json& r) { r["disks"][2]["media"] = "cdrom"; }},
        {"an unknown code class", [](ordered_json& r) { r["disks"][0]["code"]["class"] = "clean"; }},
        {"a table slot without its start", [](ordered_json& r) { r["disks"][1]["partitions"][1]["startSector"] = nullptr; }},
        {"a listed partition with a start", [](ordered_json& r) { r["disks"][0]["partitions"][0]["startSector"] = 63; }},
        {"a type byte above 255", [](ordered_json& r) { r["disks"][0]["type"]["byte"] = 256; }},
        {"a driver without its base", [](ordered_json& r) { r["findings"][0].erase("imageBase"); }},
        {"an unknown finding", [](ordered_json& r) { r["findings"][4]["kind"] = "listEnd"; }},
        {"a status as hex text only", [](ordered_json& r) { r["files"]["failed"][0]["status"] = "0xC000007F"; }},
        {"a date with a zone", [](ordered_json& r) { r["system"]["date"] = "2024-03-09T07:05:01Z"; }},
        {"no noDisk member", [](ordered_json& r) { r.erase("noDisk"); }},
    };
    // The unbroken document goes with them: the faults, not the run, make the others invalid.
    std::vector<std::pair<std::string, std::string>> documents = {{"good.json", good.dump(2)}};
    // Documents are named fault0.json, fault1.json and so on by position, so each refusal is
    // traced back to its What text.
    for (std::size_t i = 0; i < std::size(faults); ++i) {
        ordered_json broken = good;
        faults[i].Break(broken);
        documents.emplace_back("fault" + std::to_string(i) + ".json", broken.dump(2));
    }
    const Verdicts verdicts = Validate(documents);
    if (verdicts.Status == 77) GTEST_SKIP() << "python3 with the jsonschema module is needed: " << verdicts.Errors;
    // Status 1 means at least one document is invalid. The checks by name then require good.json
    // to be valid and every fault to be invalid.
    EXPECT_EQ(verdicts.Status, 1) << verdicts.Errors;
    EXPECT_TRUE(verdicts.Valid.contains("good.json")) << verdicts.Errors;
    for (std::size_t i = 0; i < std::size(faults); ++i) {
        EXPECT_FALSE(verdicts.Valid.contains("fault" + std::to_string(i) + ".json")) << faults[i].What;
    }
}

class JsonReportFile : public TempFolderTest {};

TEST_F(JsonReportFile, WritesTheBytesAsGivenAndReplacesAnOlderFile)
{
    const std::filesystem::path file = Folder() / "Kestrel.json";
    // Fills the target with 5000 'x' bytes first, so any old byte left past the end of the new
    // text would break the comparison below.
    WriteBytes(file, std::vector<uint8_t>(5000, 'x'));
    const std::string text = RenderJsonReport(FullScan(), Facts(), Context());
    const JsonReportFileResult result = WriteJsonReportFile(Wide(file), text);
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Path, Wide(file));
    EXPECT_EQ(ReadBytes(file), std::vector<uint8_t>(text.begin(), text.end()));

    const standin::AuditEntry* open = nullptr;
    // Keeps the last NtCreateFile entry in the audit, the one that opened the report.
    for (const auto& entry : standin::Audit()) {
        if (entry.Operation == "NtCreateFile") open = &entry;
    }
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->Path, u"\\??\\" + Wide(file));
    EXPECT_EQ(open->CreateDisposition, 3u);  // opened as it stands, then emptied and written

    // The default report path is Kestrel.json in the current folder, joined with a slash.
    EXPECT_EQ(JsonReportPathInCurrentFolder(), Wide(Folder()) + u"/Kestrel.json");
}

TEST_F(JsonReportFile, FailuresAreReportedAndTheHandleClosed)
{
    // A write into a missing folder fails with a nonzero status and does not create the folder.
    const JsonReportFileResult missing = WriteJsonReportFile(Wide(Folder() / "no-such-folder" / "r.json"), "{}\n");
    EXPECT_NE(missing.Status, 0);
    EXPECT_FALSE(std::filesystem::exists(Folder() / "no-such-folder"));

    // Makes the write to full.json fail with StatusDiskFull while its open still succeeds.
    standin::FailOperation("NtWriteFile", u"full.json", native::StatusDiskFull);
    const JsonReportFileResult full = WriteJsonReportFile(Wide(Folder() / "full.json"), "{}\n");
    EXPECT_EQ(full.Status, native::StatusDiskFull);
    int opened = 0, closed = 0;
    // Counts successful opens and all closes across both calls. The failed open in the missing
    // folder does not count, and the one handle to full.json must be closed despite the failed
    // write.
    for (const auto& entry : standin::Audit()) {
        opened += entry.Operation == "NtCreateFile" && entry.Status == 0;
        closed += entry.Operation == "NtClose";
    }
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(opened, closed);
}

}  // namespace

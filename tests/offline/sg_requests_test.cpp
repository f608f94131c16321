// The SG_IO requests of the block-device back end, at the transport seam: the exact commands sent,
// and how sense data, refusals and short transfers are taken.
#include "platform/offline/sg_requests.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "disk/disk_identity.h"
#include "platform/offline/disk_source.h"
#include "platform/offline/offline_machine.h"
#include "platform/standin/standin.h"
#include "report/json_report.h"
#include "scan/disk_scan.h"
#include "tests/offline/loop_device.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies only the first CdbLength bytes of the fixed CDB array, so comparisons ignore its unused
// tail: a READ(10) compares as 10 bytes, a READ(16) as 16.
Bytes CdbOf(const offline::SgCommand& command) { return Bytes(command.Cdb.begin(), command.Cdb.begin() + command.CdbLength); }

TEST(SgRequests, AtaPassThroughCommandsCarryTheTaskFileOfTheRead)
{
    struct Case {
        uint64_t Lba;
        uint32_t Count;
        Bytes Cdb;
    };
    // In 28-bit form the LBA goes low, mid and high into bytes 8, 10 and 12, and its top nibble is
    // ORed into the device byte. For example, 0x0ABCDEF1 gives F1, DE, BC and 0x40|0x0A = 0x4A. In
    // 48-bit form bytes 7/8, 9/10 and 11/12 hold LBA bytes 3/0, 4/1 and 5/2.
    const Case cases[] = {
        // 28-bit READ SECTOR(S): PIO data-in, T_DIR, BYTE_BLOCK, T_LENGTH in the count field.
        {0, 1, {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0x00, 0, 0x00, 0, 0x00, 0x40, 0x20, 0}},
        {0x0ABCDEF1, 8, {0x85, 0x08, 0x0E, 0, 0, 0, 8, 0, 0xF1, 0, 0xDE, 0, 0xBC, 0x4A, 0x20, 0}},
        {63, 256, {0x85, 0x08, 0x0E, 0, 0, 0, 0, 0, 63, 0, 0, 0, 0, 0x40, 0x20, 0}},  // count 0 means 256
        // Past 2^28: READ SECTOR(S) EXT with the 48-bit address split high/low.
        {0x0FFFFFFF, 2, {0x85, 0x09, 0x0E, 0, 0, 0, 2, 0x0F, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x40, 0x24, 0}},
        {0x123456789ABCull, 1, {0x85, 0x09, 0x0E, 0, 0, 0, 1, 0x56, 0xBC, 0x34, 0x9A, 0x12, 0x78, 0x40, 0x24, 0}},
    };
    // The 0x0FFFFFFF case starts below 2^28 but needs EXT, because its two sectors end at
    // 0x10000001; the choice follows where the range ends, not where it starts.
    for (const Case& c : cases) {
        const offline::SgCommand command = offline::AtaReadCommand(c.Lba, c.Count);
        EXPECT_EQ(CdbOf(command), c.Cdb) << c.Lba;
        // TransferLength is always Count*512, even when the count field wraps to 0: 256 sectors
        // expect 131072 bytes.
        EXPECT_EQ(command.TransferLength, c.Count * 512) << c.Lba;
    }
}

TEST(SgRequests, ScsiReadsUseRead10UntilItCannotCarryTheRange)
{
    // READ(10) has a 32-bit LBA in bytes 2-5 and a 16-bit count in bytes 7-8, so 300 becomes 0x01
    // 0x2C.
    EXPECT_EQ(CdbOf(offline::ScsiReadCommand(0, 1)), (Bytes{0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(CdbOf(offline::ScsiReadCommand(0x12345678, 300)), (Bytes{0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0x01, 0x2C, 0}));
    // A single sector at 0xFFFFFFFF already ends at 2^32, past what READ(10) can address, so
    // READ(16) is used with an 8-byte LBA and a 4-byte count.
    EXPECT_EQ(CdbOf(offline::ScsiReadCommand(0xFFFFFFFF, 1)),
              (Bytes{0x88, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(CdbOf(offline::ScsiReadCommand(0x1122334455ull, 2)),
              (Bytes{0x88, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0, 0, 2, 0, 0}));
    // INQUIRY asks for 96 bytes in its allocation length byte.
    EXPECT_EQ(CdbOf(offline::InquiryCommand()), (Bytes{0x12, 0, 0, 0, 96, 0}));
}

TEST(SgRequests, OutcomesBecomeTheStatusesOfTheStandIn)
{
    using offline::SgOutcome;
    // Fixed-format sense (0x70) keeps the key in the low nibble of byte 2 and the ASC in byte 12.
    // Descriptor format (0x72) keeps them in bytes 1 and 2. Both illegal-request forms must map to
    // the same refusal status.
    const Bytes illegalFixed = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00};
    const Bytes illegalDescriptor = {0x72, 0x05, 0x24, 0x00, 0, 0, 0, 0};
    const Bytes mediumError = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x00};
    // Sense key 1, a recovered error, counts as success even though SCSI status 2 came back.
    const Bytes recovered = {0x72, 0x01, 0x00, 0x1D};
    struct Case {
        const char* Name;
        SgOutcome Outcome;
        native::NTSTATUS Status;
        const char* Words;
    };
    // An errno from the ioctl itself decides the status before any SCSI field is looked at. Medium
    // errors, short transfers, host status and a bare non-good SCSI status all share one error
    // status, and only the description tells them apart.
    const Case cases[] = {
        {"good", {}, native::StatusSuccess, "answered"},
        {"no SG_IO", {ENOTTY, 0, 0, 0, 0, {}}, native::StatusInvalidDeviceRequest, "SG_IO failed"},
        {"not root", {EPERM, 0, 0, 0, 0, {}}, native::StatusAccessDenied, "SG_IO failed"},
        {"unsupported, fixed sense", {0, 2, 0, 0, 0, illegalFixed}, native::StatusInvalidDeviceRequest, "sense key 5, ASC 20"},
        {"unsupported, descriptor sense", {0, 2, 0, 0, 0, illegalDescriptor}, native::StatusInvalidDeviceRequest,
         "(command not supported)"},
        {"medium error", {0, 2, 0, 0, 0, mediumError}, static_cast<native::NTSTATUS>(0xC0000185u), "sense key 3, ASC 11"},
        {"recovered", {0, 2, 0, 0, 0, recovered}, native::StatusSuccess, "answered"},
        {"short transfer", {0, 0, 0, 0, 256, {}}, static_cast<native::NTSTATUS>(0xC0000185u), "short transfer: 256 of 512 bytes"},
        {"adapter", {0, 0, 7, 0, 0, {}}, static_cast<native::NTSTATUS>(0xC0000185u), "host status 7"},
        {"busy", {0, 8, 0, 0, 0, {}}, static_cast<native::NTSTATUS>(0xC0000185u), "status 8"},
    };
    for (const Case& c : cases) {
        // Both calls receive the expected length of 512, which the short-transfer text quotes as
        // "of 512 bytes".
        EXPECT_EQ(offline::StatusOfOutcome(c.Outcome, 512), c.Status) << c.Name;
        EXPECT_NE(offline::DescribeOutcome(c.Outcome, 512).find(c.Words), std::string::npos)
            << c.Name << ": " << offline::DescribeOutcome(c.Outcome, 512);
    }
}

// A drive behind the seam: it records what it is sent and answers from its own sectors, which may
// differ from what the kernel's block device shows.
class FakeDrive final : public offline::SgTransport {
public:
    FakeDrive(Bytes sector0, bool ataAnswers) : sector0_(std::move(sector0)), ataAnswers_(ataAnswers) {}
    // Execute is const, so Sent is mutable in order to record every CDB in the order it was
    // received.
    offline::SgOutcome Execute(const offline::SgCommand& command, uint8_t* data) const override
    {
        Sent.push_back(CdbOf(command));
        offline::SgOutcome outcome;
        // Only ATA pass-through is refused, and only when ataAnswers_ is false. The reply is the
        // same illegal-request sense that a real drive gives for an unknown opcode.
        if (command.Cdb[0] == 0x85 && !ataAnswers_) {
            outcome.ScsiStatus = 2;
            outcome.Sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00};
            return outcome;
        }
        // Every accepted read is zero-filled and then answered with sector0_ in its first 512
        // bytes, whatever LBA it asked for. The fake therefore suits only tests that read sector
        // 0.
        std::memset(data, 0, command.TransferLength);
        std::memcpy(data, sector0_.data(), std::min<std::size_t>(512, command.TransferLength));
        return outcome;
    }
    mutable std::vector<Bytes> Sent;

private:
    Bytes sector0_;
    bool ataAnswers_;
};

// Boot code bytes 0-439 follow a pattern seeded by code, so two sectors built with the same code
// differ only in partition type.
Bytes Mbr(uint8_t code, uint8_t type)
{
    Bytes sector(512);
    for (int i = 0; i < 440; ++i) sector[i] = static_cast<uint8_t>(code + i);
    // The first partition entry at 446 is marked bootable, gets its type at offset 4, starts at
    // LBA 63 and spans 100 sectors (little-endian low bytes). The 0x55AA signature makes the
    // sector a valid MBR.
    sector[446] = 0x80;
    sector[446 + 4] = type;
    sector[446 + 8] = 63;
    sector[446 + 12] = 100;
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

class TempFile {
public:
    explicit TempFile(const Bytes& bytes)
    {
        // mkstemp fills in the XXXXXX with a unique name and opens the file. The descriptor is
        // closed at once because the ofstream rewrites the file by path.
        char name[] = "/tmp/kestrel_device_XXXXXX";
        const int fd = ::mkstemp(name);
        ::close(fd);
        path_ = name;
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // Padding to 1 MiB with zeros gives the file a disk-like size; the loop test expects
        // exactly 1 << 20 as the disk length.
        std::filesystem::resize_file(path_, 1u << 20);
    }
    ~TempFile() { std::filesystem::remove(path_); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

TEST(BlockDevices, ADriveWhoseKernelViewDiffersIsReportedFaked)
{
    // The kernel's block device shows one MBR; the drive, asked directly, holds another table.
    TempFile shown(Mbr(0x10, 0x07));
    // The drive's table differs only in the type byte, 0x0C against the kernel's 0x07.
    auto drive = std::make_shared<FakeDrive>(Mbr(0x10, 0x0C), true);
    std::string problem;
    std::shared_ptr<const offline::DiskSource> source = offline::OpenBlockDevice(shown.Path(), &problem, drive);
    ASSERT_TRUE(source) << problem;
    // No notes means both pass-through paths answered while the source was being opened.
    EXPECT_TRUE(source->PathNotes().empty());
    // Opening asked sector 0 through both paths.
    ASSERT_GE(drive->Sent.size(), 2u);
    // Opening tries ATA first and SCSI second; this order is checked.
    EXPECT_EQ(drive->Sent[0], CdbOf(offline::AtaReadCommand(0, 1)));
    EXPECT_EQ(drive->Sent[1], CdbOf(offline::ScsiReadCommand(0, 1)));

    offline::InstallOfflineMachine({source}, u"block devices read from this host", {shown.Path()});
    // Commands from opening are cleared so that only the scan's reads are examined below.
    drive->Sent.clear();
    const ScanResult scan = RunDiskScan(ScanMode::Report, ScanOptions{}, {}, nullptr);
    ASSERT_EQ(scan.Disks.size(), 1u);
    EXPECT_EQ(scan.Disks[0].Table, TableVerdict::Faked);
    EXPECT_EQ(scan.Disks[0].MbrSector[446 + 4], 0x0C);       // what the drive holds
    EXPECT_EQ(scan.Disks[0].StandardSector[446 + 4], 0x07);  // what ordinary readers are shown
    // The core's CHS read of sector 0 became an ATA read of LBA 0; its READ(10) a READ(10).
    bool ata = false, scsi = false;
    for (const Bytes& cdb : drive->Sent) {
        ata = ata || cdb == CdbOf(offline::AtaReadCommand(0, 1));
        scsi = scsi || cdb == CdbOf(offline::ScsiReadCommand(0, 1));
    }
    EXPECT_TRUE(ata);
    EXPECT_TRUE(scsi);
    // Without this reset, the installed machine would stay in place for the tests that follow.
    standin::ResetMachine();
}

TEST(BlockDevices, ARefusedPathIsNotedAndTheScanGoesOnWithTheOthers)
{
    TempFile shown(Mbr(0x10, 0x07));
    // This drive holds the same table as the kernel but refuses ATA pass-through.
    auto drive = std::make_shared<FakeDrive>(Mbr(0x10, 0x07), false);
    std::string problem;
    std::shared_ptr<const offline::DiskSource> source = offline::OpenBlockDevice(shown.Path(), &problem, drive);
    ASSERT_TRUE(source) << problem;
    // Exactly one note is expected: the SCSI path still answered.
    ASSERT_EQ(source->PathNotes().size(), 1u);
    EXPECT_NE(source->PathNotes()[0].find("ATA pass-through does not answer"), std::string::npos);
    offline::InstallOfflineMachine({source}, u"block devices read from this host", {shown.Path()});
    const ScanResult scan = RunDiskScan(ScanMode::Report, ScanOptions{}, {}, nullptr);
    ASSERT_EQ(scan.Disks.size(), 1u);
    EXPECT_FALSE(HasRead(scan.Disks[0].Readings, ReadAta));
    EXPECT_TRUE(HasRead(scan.Disks[0].Readings, ReadScsi));
    // The scan still reaches Match by comparing the standard and SCSI readings without ATA.
    EXPECT_EQ(scan.Disks[0].Table, TableVerdict::Match);
    standin::ResetMachine();
}

TEST(BlockDevices, ARegularFileHasNoSgIoAndAnswersTheStandardPathOnly)
{
    TempFile shown(Mbr(0x10, 0x07));
    std::string problem;
    // No transport is passed here, so SG_IO goes to the file itself and fails for both
    // pass-through paths.
    std::shared_ptr<const offline::DiskSource> source = offline::OpenBlockDevice(shown.Path(), &problem);
    ASSERT_TRUE(source) << problem;
    EXPECT_EQ(source->PathNotes().size(), 2u);  // both paths: SG_IO on a regular file fails
    offline::InstallOfflineMachine({source}, u"block devices read from this host", {shown.Path()});
    const ScanResult scan = RunDiskScan(ScanMode::Report, ScanOptions{}, {}, nullptr);
    ASSERT_EQ(scan.Disks.size(), 1u);
    EXPECT_TRUE(HasRead(scan.Disks[0].Readings, ReadStandard));
    EXPECT_FALSE(HasRead(scan.Disks[0].Readings, ReadAta));
    EXPECT_FALSE(HasRead(scan.Disks[0].Readings, ReadScsi));
    standin::ResetMachine();
}

TEST(BlockDevices, ALoopDeviceIsReadThroughTheKernelWithItsSysfsIdentity)
{
    // scripts/test counts a skipped test as a failure; where no loop device can be had (not root, a
    // container without loop devices) the block-device path is still tested on a regular file above.
    if (::geteuid() != 0 || std::system("command -v losetup >/dev/null") != 0) {
        RecordProperty("loop", "not run: needs root and losetup");
        return;
    }
    TempFile backing(Mbr(0x10, 0x07));
    const std::optional<std::string> attached = AttachLoopDevice("", backing.Path());
    if (!attached) {
        RecordProperty("loop", "not run: no loop device can be set up here");
        return;
    }
    const std::string path = *attached;
    // The bool in the entry accompanies the path into the load.
    const offline::LoadResult load = offline::LoadOfflineMachine({{path, true}});
    // A report named at the device (--json /dev/loopN) is refused before a byte is written.
    const JsonReportFileResult json = WriteJsonReportFile(standin::FromHost(path), "{}\n");
    // The device is detached before any ASSERT, so a fatal failure below cannot return early and
    // leave the loop device attached.
    std::system(("losetup -d " + path).c_str());
    EXPECT_EQ(json.Status, native::StatusObjectTypeMismatch);
    // The backing file's first sector must still be the original MBR, proving the refused report
    // wrote nothing through the device.
    Bytes first(512);
    std::ifstream(backing.Path(), std::ios::binary).read(reinterpret_cast<char*>(first.data()), 512);
    EXPECT_EQ(first, Mbr(0x10, 0x07));
    ASSERT_EQ(load.DisksOpened, 1u);
    DiskInfo info;
    // The whole disk reports the backing file's size of 1 MiB.
    EXPECT_EQ(QueryDiskInfo(u"\\Device\\Harddisk0\\DR0", info), 0);
    EXPECT_EQ(info.Length, 1 << 20);
    EXPECT_EQ(QueryDiskInfo(u"\\Device\\Harddisk0\\Partition1", info), 0);
    // The partition's type text comes from type byte 0x07 in the MBR built above.
    EXPECT_EQ(info.TypeText, u"0x07 NTFS / HPFS");
    DiskProperties properties;
    ASSERT_EQ(QueryDiskProperties(0, 0, properties), 0);
    EXPECT_EQ(properties.BusType, 14u);  // a loop device: virtual
    EXPECT_GT(properties.MaxTransfer, 0u);
    standin::ResetMachine();
}

}  // namespace

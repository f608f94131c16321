#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "disk/sector_paths.h"
#include "tests/test_support.h"

namespace {

template <typename Record>
std::vector<uint8_t> BytesOf(const Record& record)
{
    std::vector<uint8_t> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, std::size_t at, std::size_t length)
{
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
}

TEST(PassThroughRequests, ScsiReadOfOneBlockForBothPointerWidths)
{
    const std::vector<uint8_t> cdb = {0x28, 0x00, 0x00, 0x01, 0x23, 0x45, 0x00, 0x00, 0x01, 0x00};
    const auto narrow = BytesOf(BuildScsiRequest<Pointer32>(0x12345, ScsiRead10, 512, 0x11223344));
    ASSERT_EQ(narrow.size(), 80u);
    EXPECT_EQ(Slice(narrow, 0, 12), (std::vector<uint8_t>{44, 0, 0, 0, 0, 0, 10, 32, 1, 0, 0, 0}));
    EXPECT_EQ(Slice(narrow, 12, 16), (std::vector<uint8_t>{0, 2, 0, 0, 2, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 48, 0, 0, 0}));
    EXPECT_EQ(Slice(narrow, 28, 10), cdb);
    EXPECT_EQ(Slice(narrow, 38, 42), std::vector<uint8_t>(42, 0));

    const auto wide = BytesOf(BuildScsiRequest<Pointer64>(0x12345, ScsiRead10, 512, 0x1122334455667788));
    ASSERT_EQ(wide.size(), 96u);
    EXPECT_EQ(Slice(wide, 0, 2), (std::vector<uint8_t>{56, 0}));
    EXPECT_EQ(Slice(wide, 12, 8), (std::vector<uint8_t>{0, 2, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(Slice(wide, 24, 8), (std::vector<uint8_t>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(Slice(wide, 32, 4), (std::vector<uint8_t>{60, 0, 0, 0}));
    EXPECT_EQ(Slice(wide, 36, 10), cdb);
}

TEST(PassThroughRequests, AtaTaskFilesInBothForms)
{
    // CHS form: cylinder 0, head 0, sector 1 whatever sector is asked for.
    const auto chs = BytesOf(BuildAtaRequest<Pointer32>(false, 0x01234567, AtaReadSectors, 512, 0xAABBCCDD));
    ASSERT_EQ(chs.size(), 40u);
    EXPECT_EQ(Slice(chs, 0, 24), (std::vector<uint8_t>{40, 0, 2, 0, 0, 0, 0, 0, 0, 2, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,
                                                        0xDD, 0xCC, 0xBB, 0xAA}));
    EXPECT_EQ(Slice(chs, 32, 8), (std::vector<uint8_t>{0, 1, 1, 0, 0, 0x00, 0x20, 0}));

    // LBA form, 28 bits: 0x67, 0x45, 0x23 and device 0x40 | 0x1.
    const auto lba = BytesOf(BuildAtaRequest<Pointer32>(true, 0x01234567, AtaReadSectors, 512, 0));
    EXPECT_EQ(Slice(lba, 2, 2), (std::vector<uint8_t>{3, 0}));
    EXPECT_EQ(Slice(lba, 32, 8), (std::vector<uint8_t>{0, 1, 0x67, 0x45, 0x23, 0x41, 0x20, 0}));

    const auto wide = BytesOf(BuildAtaRequest<Pointer64>(true, 0x01234567, AtaReadSectors, 512, 0x0102030405060708));
    ASSERT_EQ(wide.size(), 48u);
    EXPECT_EQ(Slice(wide, 0, 2), (std::vector<uint8_t>{48, 0}));
    EXPECT_EQ(Slice(wide, 12, 4), (std::vector<uint8_t>{2, 0, 0, 0}));
    EXPECT_EQ(Slice(wide, 24, 8), (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(Slice(wide, 40, 8), (std::vector<uint8_t>{0, 1, 0x67, 0x45, 0x23, 0x41, 0x20, 0}));
}

TEST(PassThroughRequests, IdeRegisters)
{
    std::array<uint8_t, IdeRequestLength> request{};
    BuildIdeRequest(request.data(), 0x01234567, AtaReadSectors);
    EXPECT_EQ(std::vector<uint8_t>(request.begin(), request.begin() + 12),
              (std::vector<uint8_t>{0, 1, 0x67, 0x45, 0x23, 0xE0, 0x20, 0, 0, 2, 0, 0}));
}

TEST(SectorHelpers, AtaStatusErrorBits)
{
    const struct {
        uint8_t Status;
        bool Error;
    } cases[] = {
        {0x50, false},  // DRDY, DSC: a good read
        {0x51, true},   // ERR
        {0x70, true},   // DF
        {0x41, true},   // ERR without DSC
        {0x58, false},  // DRQ still set, no error bit
        {0x20, false},  // the command sent, not handed back: nothing to go by
        {0x00, false},
    };
    for (const auto& c : cases) EXPECT_EQ(AtaStatusShowsError(c.Status, AtaReadSectors), c.Error) << int{c.Status};
}

TEST(SectorHelpers, EmptinessAndPaths)
{
    std::vector<uint8_t> sector(1024, 0);
    sector[600] = 1;  // past the sector
    EXPECT_TRUE(IsSectorEmpty(sector.data()));
    sector[511] = 1;
    EXPECT_FALSE(IsSectorEmpty(sector.data()));
}

class BestReadTest : public TempFolderTest {
protected:
    void TearDown() override
    {
        standin::ResetMachine();
        TempFolderTest::TearDown();
    }
};

// The ATA LBA request carries 28 bits of the sector and the IDE request 24: a sector beyond them
// is read through the standard path, never as the sector its low bits name.
TEST_F(BestReadTest, SectorsBeyondThePassThroughFormsUseTheStandardPath)
{
    std::vector<uint8_t> image(16 * 512, 0);
    image[0] = 0xFA;      // an MBR, so the probe finds the pass-through paths working
    image[5 * 512] = 0x05;  // what a cut-off address would read
    WriteBytes(Folder() / "disk.img", image);
    const std::string marker(1024, 'b');  // sector shown by the standard path: 0xBB bytes
    const struct {
        const char* Ide;  // "answers" or "refuses"
        const char* Ata;
        uint64_t Sector;
    } cases[] = {
        {"answers", "answers", (uint64_t{1} << 28) + 5},
        {"answers", "refuses", (uint64_t{1} << 24) + 5},
    };
    for (const auto& c : cases) {
        const std::string json = R"({"version": 1, "disks": [{"hardDisk": 0, "dr": 0, "image": "disk.img",
            "size": 1099511627776, "readPaths": {"ata": ")" + std::string(c.Ata) + R"(", "ide": ")" + c.Ide + R"("},
            "standardView": [{"sector": )" + std::to_string(c.Sector) + R"(, "hex": ")" + marker + R"("}]}]})";
        ASSERT_EQ(standin::LoadMachineText(json, Folder().string(), "big.json"), "");
        const SectorBuffer sector = ReadSectorBest(0, 0, c.Sector);
        ASSERT_TRUE(sector);
        EXPECT_EQ(sector.get()[0], 0xBB) << c.Sector;
        // Within reach the pass-through path answers with what the drive holds.
        const SectorBuffer near = ReadSectorBest(0, 0, 5);
        ASSERT_TRUE(near);
        EXPECT_EQ(near.get()[0], 0x05);
    }
}

// The last sector each pass-through form can address goes through it; the first beyond goes the
// standard way. The drive shows 0xAA (ATA) or 0xCC (IDE: the image) there, the standard path 0xBB.
TEST_F(BestReadTest, PassThroughLimitsAreExact)
{
    std::vector<uint8_t> image(16 * 512, 0);
    image[0] = 0xFA;  // an MBR, so the probe finds the pass-through paths working
    WriteBytes(Folder() / "disk.img", image);
    const std::string standard(1024, 'B');
    const std::string ata(1024, 'A');
    const struct {
        const char* Ata;
        uint64_t Sector;
        uint8_t Expected;
    } cases[] = {
        {"answers", (uint64_t{1} << 28) - 1, 0xAA},
        {"answers", uint64_t{1} << 28, 0xBB},
        {"refuses", (uint64_t{1} << 24) - 1, 0x00},  // IDE reads the image: zeros past its end
        {"refuses", uint64_t{1} << 24, 0xBB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ATA " << c.Ata << ", sector " << c.Sector);
        const std::string sector = std::to_string(c.Sector);
        const std::string json = R"({"version": 1, "disks": [{"hardDisk": 0, "dr": 0, "image": "disk.img",
            "size": 1099511627776, "readPaths": {"ata": ")" + std::string(c.Ata) + R"(", "ide": "answers"},
            "standardView": [{"sector": )" + sector + R"(, "hex": ")" + standard + R"("}],
            "ataView": [{"sector": )" + sector + R"(, "hex": ")" + ata + R"("}]}]})";
        ASSERT_EQ(standin::LoadMachineText(json, Folder().string(), "big.json"), "");
        const SectorBuffer read = ReadSectorBest(0, 0, c.Sector);
        ASSERT_TRUE(read);
        EXPECT_EQ(read.get()[0], c.Expected);
        EXPECT_EQ(read.get()[511], c.Expected);
    }
}

// The probe's two requests: ATA LBA and IDE pass-through reads of sector 0.
std::size_t ProbesOf(const std::u16string& device)
{
    std::size_t idePasses = 0;
    for (const standin::AuditEntry& entry : standin::Audit()) {
        if (entry.Operation == "NtDeviceIoControlFile" && entry.Path == device &&
            entry.IoControlCode == IOCTL_IDE_PASS_THROUGH) {
            ++idePasses;
        }
    }
    return idePasses;
}

// A reader probes a disk at its first read and not again while the chosen path reads; when that
// path stops answering, it probes again and reads through the path the new probe chooses.
TEST_F(BestReadTest, ReaderProbesOnceAndAgainWhenThePathStopsAnswering)
{
    std::vector<uint8_t> image(64 * 512, 0);
    for (std::size_t sector = 0; sector < 64; ++sector) image[sector * 512] = static_cast<uint8_t>(sector + 1);
    WriteBytes(Folder() / "disk.img", image);
    ASSERT_EQ(standin::LoadMachineText(R"({"version": 1, "disks": [{"hardDisk": 0, "dr": 0, "image": "disk.img"},
        {"hardDisk": 0, "dr": 1, "image": "disk.img"}]})", Folder().string(), "m.json"), "");
    const std::u16string dr0 = u"\\Device\\Harddisk0\\DR0";
    const std::u16string dr1 = u"\\Device\\Harddisk0\\DR1";

    SectorReader reader;
    standin::ClearAudit();
    for (uint64_t sector = 1; sector < 8; ++sector) {
        const SectorBuffer read = reader.Read(0, 0, sector);
        ASSERT_TRUE(read);
        EXPECT_EQ(read.get()[0], sector + 1);
    }
    ASSERT_TRUE(reader.Read(0, 1, 3));
    EXPECT_EQ(ProbesOf(dr0), 1u);
    EXPECT_EQ(ProbesOf(dr1), 1u);

    // Pass-through on DR0 stops answering: the next read probes again and goes the standard way.
    standin::FailOperation("NtDeviceIoControlFile", dr0, native::StatusIoTimeout);
    for (uint64_t sector = 8; sector < 12; ++sector) {
        const SectorBuffer read = reader.Read(0, 0, sector);
        ASSERT_TRUE(read) << sector;
        EXPECT_EQ(read.get()[0], sector + 1);
    }
    EXPECT_EQ(ProbesOf(dr0), 2u);
    EXPECT_EQ(ProbesOf(dr1), 1u);

    // A read that fails on every path probes once more and gives nothing; it was not read twice.
    // The failures that follow it probe no more (a run of sectors past the end of a disk).
    standin::FailOperation("NtReadFile", dr0, native::StatusDeviceNotReady);
    standin::ClearAudit();
    EXPECT_FALSE(reader.Read(0, 0, 12));
    EXPECT_EQ(ProbesOf(dr0), 1u);
    std::size_t reads = 0;
    for (const standin::AuditEntry& entry : standin::Audit()) reads += entry.Operation == "NtReadFile";
    EXPECT_EQ(reads, 1u);
    EXPECT_FALSE(reader.Read(0, 0, 13));
    EXPECT_FALSE(reader.Read(0, 0, 14));
    EXPECT_EQ(ProbesOf(dr0), 1u);

    // A fresh reader, as a new scan has, probes afresh.
    standin::ClearFailures();
    standin::ClearAudit();
    SectorReader next;
    ASSERT_TRUE(next.Read(0, 0, 5));
    EXPECT_EQ(ProbesOf(dr0), 1u);
}

// A pass-through path that answers with an error status is not used, whatever bytes it brings:
// the reader goes on to the next path, as for a path that refuses.
TEST_F(BestReadTest, PathAnsweringWithAnErrorStatusIsNotUsed)
{
    std::vector<uint8_t> image(16 * 512, 0);
    image[0] = 0xFA;
    image[5 * 512] = 0x05;
    WriteBytes(Folder() / "disk.img", image);
    const std::string shown(1024, 'b');
    const struct {
        const char* Ata;
        const char* Ide;
        uint8_t Expected;  // 0x05 through pass-through, 0xBB through the standard path
    } cases[] = {
        {"answers", "answers", 0x05},
        {"error", "answers", 0x05},
        {"refuses", "answers", 0x05},
        {"error", "error", 0xBB},
        {"refuses", "refuses", 0xBB},
        {"answers", "error", 0x05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ATA " << c.Ata << ", IDE " << c.Ide);
        ASSERT_EQ(standin::LoadMachineText(R"({"version": 1, "disks": [{"hardDisk": 0, "dr": 0, "image": "disk.img",
            "readPaths": {"ata": ")" + std::string(c.Ata) + R"(", "ide": ")" + c.Ide + R"("},
            "standardView": [{"sector": 5, "hex": ")" + shown + R"("}]}]})", Folder().string(), "m.json"), "");
        const SectorBuffer read = ReadSectorBest(0, 0, 5);
        ASSERT_TRUE(read);
        EXPECT_EQ(read.get()[0], c.Expected);
        EXPECT_EQ(read.get()[511], c.Expected == 0xBB ? 0xBB : 0);
    }

    // Each pass-through read on its own: an error status is a failed read, the bytes notwithstanding.
    ASSERT_EQ(standin::LoadMachineText(R"({"version": 1, "disks": [{"hardDisk": 0, "dr": 0, "image": "disk.img",
        "readPaths": {"ata": "error", "scsi": "error", "ide": "error"}}]})", Folder().string(), "m.json"), "");
    std::array<uint8_t, 512> sector{};
    EXPECT_EQ(ReadDiskAtaLba(0, 0, 5, AtaReadSectors, 512, sector.data()), native::StatusIoDeviceError);
    EXPECT_EQ(ReadDiskAtaChs(0, 0, AtaReadSectors, 512, sector.data()), native::StatusIoDeviceError);
    EXPECT_EQ(ReadDiskScsi(0, 0, 5, ScsiRead10, 512, sector.data()), native::StatusIoDeviceError);
    EXPECT_EQ(ReadDiskIde(0, 0, 5, AtaReadSectors, sector.data()), native::StatusIoDeviceError);
    EXPECT_EQ(ReadDiskStandard(0, 0, 5, 512, sector.data()), 0);
}

}  // namespace

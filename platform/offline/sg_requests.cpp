/*
 * Builds command blocks for ATA pass-through reads, SCSI READ(10) and READ(16), and INQUIRY, runs
 * them through an SgTransport, and reads what came of each. DeviceSgTransport, made by
 * DeviceTransport around an open descriptor, sends one SgCommand with the SG_IO ioctl and fills an
 * SgOutcome. StatusOfOutcome turns that outcome into an NTSTATUS, and DescribeOutcome turns it
 * into a line of text. Both judge errno, adapter status, SCSI status with sense, then residual, in
 * that order, so the text names the failure that the status reports.
 */
#include "platform/offline/sg_requests.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <scsi/sg.h>
#include <sys/ioctl.h>

namespace offline {
namespace {

constexpr uint8_t AtaPassThrough16 = 0x85;
constexpr uint8_t PioDataIn = 4;              // protocol field
constexpr uint8_t AtaReadSectors = 0x20;
constexpr uint8_t AtaReadSectorsExt = 0x24;
constexpr uint8_t ScsiRead10 = 0x28;
constexpr uint8_t ScsiRead16 = 0x88;
constexpr uint8_t ScsiInquiry = 0x12;
constexpr uint8_t SenseIllegalRequest = 0x05;
constexpr uint8_t SenseRecoveredError = 0x01;
constexpr uint8_t StatusGood = 0x00;
constexpr uint8_t StatusCheckCondition = 0x02;

// Writes the low `length` bytes of `value` at `at`, most significant byte first.
void StoreBig(uint8_t* at, uint64_t value, int length)
{
    for (int i = length - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<uint8_t>(value);
}

class DeviceSgTransport final : public SgTransport {
public:
    // Holds the descriptor without closing it, so it must stay open while the transport is used.
    explicit DeviceSgTransport(int descriptor) : descriptor_(descriptor) {}
    SgOutcome Execute(const SgCommand& command, uint8_t* data) const override
    {
        SgOutcome outcome;
        uint8_t sense[64] = {};
        sg_io_hdr_t header{};
        header.interface_id = 'S';
        // A command with no transfer length moves no data; any other command fills `data`, which
        // must hold TransferLength bytes.
        header.dxfer_direction = command.TransferLength ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
        header.cmd_len = command.CdbLength;
        header.mx_sb_len = sizeof sense;
        header.dxfer_len = command.TransferLength;
        header.dxferp = data;
        header.cmdp = const_cast<uint8_t*>(command.Cdb.data());
        header.sbp = sense;
        // SG_IO takes its timeout in milliseconds: 20 seconds per command.
        header.timeout = 20000;
        // When the ioctl itself fails, only Errno is set, and the status fields keep their
        // defaults.
        if (::ioctl(descriptor_, SG_IO, &header) != 0) {
            outcome.Errno = errno;
            return outcome;
        }
        outcome.ScsiStatus = header.status;
        outcome.HostStatus = header.host_status;
        outcome.DriverStatus = header.driver_status;
        outcome.Residual = header.resid;
        // Only the sense bytes the driver wrote are kept, at most the 64 bytes of the buffer.
        outcome.Sense.assign(sense, sense + header.sb_len_wr);
        return outcome;
    }

private:
    int descriptor_;
};

}  // namespace

SgCommand AtaReadCommand(uint64_t lba, uint32_t count)
{
    SgCommand command;
    command.CdbLength = 16;
    command.TransferLength = count * 512;
    uint8_t* cdb = command.Cdb.data();
    // The 28-bit READ SECTORS reaches sectors below 2^28 with counts up to 256; beyond either
    // limit it becomes READ SECTORS EXT. LBA 0x0FFFFFF0 with 16 sectors ends exactly at 2^28 and
    // stays 28-bit.
    const bool extended = lba + count > (1ull << 28) || count > 256;
    cdb[0] = AtaPassThrough16;
    cdb[1] = static_cast<uint8_t>(PioDataIn << 1 | (extended ? 1 : 0));
    // T_DIR from the device, BYTE_BLOCK, T_LENGTH in the sector count field: blocks of 512 bytes.
    cdb[2] = 0x0E;
    const uint32_t sectors = count == 256 && !extended ? 0 : count;  // 0 means 256 in 28-bit form
    cdb[5] = extended ? static_cast<uint8_t>(sectors >> 8) : 0;
    cdb[6] = static_cast<uint8_t>(sectors);
    if (extended) {
        cdb[7] = static_cast<uint8_t>(lba >> 24);   // LBA 31:24
        cdb[8] = static_cast<uint8_t>(lba);         // LBA 7:0
        cdb[9] = static_cast<uint8_t>(lba >> 32);   // LBA 39:32
        cdb[10] = static_cast<uint8_t>(lba >> 8);   // LBA 15:8
        cdb[11] = static_cast<uint8_t>(lba >> 40);  // LBA 47:40
        cdb[12] = static_cast<uint8_t>(lba >> 16);  // LBA 23:16
        cdb[13] = 0x40;
        cdb[14] = AtaReadSectorsExt;
    } else {
        cdb[8] = static_cast<uint8_t>(lba);
        cdb[10] = static_cast<uint8_t>(lba >> 8);
        cdb[12] = static_cast<uint8_t>(lba >> 16);
        cdb[13] = static_cast<uint8_t>(0x40 | ((lba >> 24) & 0x0F));  // LBA mode, LBA 27:24
        cdb[14] = AtaReadSectors;
    }
    return command;
}

SgCommand ScsiReadCommand(uint64_t lba, uint32_t count)
{
    SgCommand command;
    command.TransferLength = count * 512;
    uint8_t* cdb = command.Cdb.data();
    // READ(10) is used when the last block fits 32 bits and the count fits 16. LBA 0xFFFFFFF0 with
    // 32 blocks ends past 0xFFFFFFFF and takes READ(16).
    if (lba + count <= 0xFFFFFFFFull && count <= 0xFFFF) {
        command.CdbLength = 10;
        cdb[0] = ScsiRead10;
        StoreBig(cdb + 2, lba, 4);
        StoreBig(cdb + 7, count, 2);
    } else {
        command.CdbLength = 16;
        cdb[0] = ScsiRead16;
        StoreBig(cdb + 2, lba, 8);
        StoreBig(cdb + 10, count, 4);
    }
    return command;
}

SgCommand InquiryCommand()
{
    SgCommand command;
    command.CdbLength = 6;
    command.TransferLength = 96;
    command.Cdb[0] = ScsiInquiry;
    // The allocation length matches TransferLength, so the device sends at most the 96 bytes the
    // buffer holds.
    command.Cdb[4] = 96;
    return command;
}

SenseFields ParseSense(const std::vector<uint8_t>& sense)
{
    SenseFields fields;
    // Sense that is too short, or in another format, leaves the fields as SenseFields makes them.
    if (sense.empty()) return fields;
    const uint8_t code = sense[0] & 0x7F;
    // In fixed format the key is in byte 2 and ASC and ASCQ are at 12 and 13; in descriptor format
    // they are in bytes 1 to 3.
    if ((code == 0x70 || code == 0x71) && sense.size() >= 14) {
        fields.Key = sense[2] & 0x0F;
        fields.Asc = sense[12];
        fields.Ascq = sense[13];
    } else if ((code == 0x72 || code == 0x73) && sense.size() >= 4) {
        fields.Key = sense[1] & 0x0F;
        fields.Asc = sense[2];
        fields.Ascq = sense[3];
    }
    return fields;
}

native::NTSTATUS StatusOfOutcome(const SgOutcome& outcome, uint32_t expected)
{
    if (outcome.Errno == EPERM || outcome.Errno == EACCES) return native::StatusAccessDenied;
    // No SG_IO on this device (virtio, NVMe without translation, a regular file) or a request
    // it does not take.
    if (outcome.Errno != 0) return native::StatusInvalidDeviceRequest;
    // Any host status, or a driver-status low nibble above 1, means the adapter failed the
    // command, whatever the device answered.
    if (outcome.HostStatus != 0 || (outcome.DriverStatus & 0x0F) > 1) return static_cast<native::NTSTATUS>(0xC0000185u);
    if (outcome.ScsiStatus == StatusCheckCondition) {
        const SenseFields sense = ParseSense(outcome.Sense);
        if (sense.Key == SenseIllegalRequest) return native::StatusInvalidDeviceRequest;
        // A recovered error is no failure: it goes on to the residual check, as a good status
        // does.
        if (sense.Key != SenseRecoveredError) return static_cast<native::NTSTATUS>(0xC0000185u);
    } else if (outcome.ScsiStatus != StatusGood) {
        return static_cast<native::NTSTATUS>(0xC0000185u);
    }
    // A short transfer is no sector: the rest of the buffer is not what the drive holds.
    if (outcome.Residual != 0 || expected == 0) return static_cast<native::NTSTATUS>(0xC0000185u);
    return native::StatusSuccess;
}

std::string DescribeOutcome(const SgOutcome& outcome, uint32_t expected)
{
    if (outcome.Errno != 0) return std::string("SG_IO failed: ") + std::strerror(outcome.Errno);
    if (outcome.HostStatus != 0 || (outcome.DriverStatus & 0x0F) > 1) {
        return "the adapter failed the command (host status " + std::to_string(outcome.HostStatus) + ", driver status " +
               std::to_string(outcome.DriverStatus) + ")";
    }
    if (outcome.ScsiStatus == StatusCheckCondition) {
        const SenseFields sense = ParseSense(outcome.Sense);
        char text[96];
        // snprintf cuts the text at 95 characters rather than overrun `text`.
        std::snprintf(text, sizeof text, "the device answered CHECK CONDITION, sense key %X, ASC %02X, ASCQ %02X%s",
                      sense.Key, sense.Asc, sense.Ascq, sense.Key == SenseIllegalRequest ? " (command not supported)" : "");
        // A recovered error gets no line of its own and falls through to the residual check.
        if (sense.Key != SenseRecoveredError) return text;
    } else if (outcome.ScsiStatus != StatusGood) {
        return "the device answered status " + std::to_string(outcome.ScsiStatus);
    }
    if (outcome.Residual != 0) {
        // Bytes moved are `expected` less the residual: expected 4096 with residual 512 reads
        // "3584 of 4096 bytes".
        return "short transfer: " + std::to_string(static_cast<int64_t>(expected) - outcome.Residual) + " of " +
               std::to_string(expected) + " bytes";
    }
    return "answered";
}

// The caller owns the transport, but the descriptor stays the caller's to close.
std::unique_ptr<SgTransport> DeviceTransport(int descriptor) { return std::make_unique<DeviceSgTransport>(descriptor); }

}  // namespace offline

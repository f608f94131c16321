// Pass-through reads of a Linux block device through SG_IO: the commands (ATA PASS-THROUGH(16)
// carrying READ SECTOR(S) or READ SECTOR(S) EXT, SCSI READ(10) or READ(16)), and what the answer
// means. The transport is a seam: the device's own ioctl, or a recorder in the tests.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/native.h"

namespace offline {

struct SgCommand {
    std::array<uint8_t, 16> Cdb{};
    uint8_t CdbLength = 0;
    uint32_t TransferLength = 0;  // bytes expected from the device
};

// ATA PASS-THROUGH(16), PIO data-in, the sector count in the count field: READ SECTOR(S) (0x20,
// 28-bit LBA) while the range ends below 2^28, READ SECTOR(S) EXT (0x24, 48-bit) beyond.
SgCommand AtaReadCommand(uint64_t lba, uint32_t count);
// SCSI READ(10) while the range ends below 2^32 blocks and counts at most 65535 of them, READ(16)
// beyond.
SgCommand ScsiReadCommand(uint64_t lba, uint32_t count);
// SCSI INQUIRY, standard data of 96 bytes.
SgCommand InquiryCommand();

// What the device and the kernel answered.
struct SgOutcome {
    int Errno = 0;              // the ioctl's failure (ENOTTY: no SG_IO here; EPERM, EACCES: not root)
    uint8_t ScsiStatus = 0;     // 0 GOOD, 2 CHECK CONDITION, ...
    uint16_t HostStatus = 0;
    uint16_t DriverStatus = 0;
    int32_t Residual = 0;       // bytes not transferred
    std::vector<uint8_t> Sense;  // as written by the device
};

struct SenseFields {
    uint8_t Key = 0;
    uint8_t Asc = 0;
    uint8_t Ascq = 0;
};
// Fixed (0x70, 0x71) or descriptor (0x72, 0x73) sense data; zeros for anything else.
SenseFields ParseSense(const std::vector<uint8_t>& sense);

// The status the stand-in gives for the outcome of a read of `expected` bytes: 0 when all of them
// came; StatusInvalidDeviceRequest when the path is refused (no SG_IO on this device, the command
// is not supported: ILLEGAL REQUEST); StatusAccessDenied without the rights; StatusIoDeviceError for
// a medium error, another failure or a short transfer.
native::NTSTATUS StatusOfOutcome(const SgOutcome& outcome, uint32_t expected);
// The outcome in words, for the note that says why a path did not answer.
std::string DescribeOutcome(const SgOutcome& outcome, uint32_t expected);

class SgTransport {
public:
    virtual ~SgTransport() = default;
    // Sends the command; `data` receives up to command.TransferLength bytes.
    virtual SgOutcome Execute(const SgCommand& command, uint8_t* data) const = 0;
};

// SG_IO on an open block device descriptor (not owned), with a timeout of 20 seconds.
std::unique_ptr<SgTransport> DeviceTransport(int descriptor);

}  // namespace offline

// Disk devices of the stand-in machine: names, the standard read path and the device controls.
//
// Requests are decoded from their bytes as a disk stack would decode them, at the layout of this
// process's pointer width, so a request built wrongly reads the wrong sector or fails.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>


#include "base/little_endian.h"
#include "platform/standin/host_files.h"
#include "platform/standin/standin_machine.h"

namespace standin::machine {
namespace {

using native::NTSTATUS;

// A command the drive aborts: unknown command, sector not found, an address past the end.
using native::StatusIoDeviceError;

constexpr uint32_t IOCTL_SCSI_PASS_THROUGH_DIRECT = 0x4D014;
constexpr uint32_t IOCTL_IDE_PASS_THROUGH = 0x4D028;
constexpr uint32_t IOCTL_ATA_PASS_THROUGH_DIRECT = 0x4D030;
constexpr uint32_t IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x70000;
constexpr uint32_t IOCTL_DISK_GET_PARTITION_INFO = 0x74004;
constexpr uint32_t IOCTL_DISK_GET_PARTITION_INFO_EX = 0x70048;
constexpr uint32_t IOCTL_STORAGE_QUERY_PROPERTY = 0x2D1400;

constexpr uint32_t FILE_READ_DATA = 0x0001;
constexpr uint32_t FILE_WRITE_DATA = 0x0002;

constexpr uint8_t ATA_READ_SECTORS = 0x20;
constexpr uint8_t SCSI_READ10 = 0x28;
constexpr uint8_t SCSI_IOCTL_DATA_IN = 1;
constexpr uint16_t ATA_FLAGS_DATA_IN = 0x02;
constexpr uint16_t ATA_FLAGS_DATA_OUT = 0x04;
constexpr uint8_t ATA_STATUS_READY = 0x50;  // DRDY and DSC, no error
constexpr uint8_t ATA_STATUS_ERROR = 0x51;  // DRDY and DSC, ERR
constexpr uint8_t ATA_ERROR_UNCORRECTABLE = 0x40;  // UNC: the data could not be corrected
constexpr uint8_t SCSI_STATUS_CHECK_CONDITION = 0x02;
// Fixed-format sense data: current error, sense key MEDIUM ERROR, additional sense code 0x11
// (unrecovered read error).
constexpr uint8_t MediumErrorSense[18] = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0, 0, 0, 0, 0};

// The geometry the disk reports and by which CHS addresses translate.
constexpr uint32_t TracksPerCylinder = 255;
constexpr uint32_t SectorsPerTrack = 63;

// Layouts of the records exchanged with the disk stack. Only offsetof and sizeof are taken from
// them; every field is read and written with explicit little-endian byte loads and stores. The
// pass-through records hold a pointer and so differ by pointer width.
template <typename Pointer>
struct AtaPassThroughDirectLayout {
    uint16_t Length;
    uint16_t AtaFlags;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t ReservedAsUchar;
    uint32_t DataTransferLength;
    uint32_t TimeOutValue;
    uint32_t ReservedAsUlong;
    alignas(sizeof(Pointer)) Pointer DataBuffer;
    uint8_t PreviousTaskFile[8];
    uint8_t CurrentTaskFile[8];
};
static_assert(sizeof(AtaPassThroughDirectLayout<uint32_t>) == 40);
static_assert(offsetof(AtaPassThroughDirectLayout<uint32_t>, DataTransferLength) == 8);
static_assert(offsetof(AtaPassThroughDirectLayout<uint32_t>, DataBuffer) == 20);
static_assert(offsetof(AtaPassThroughDirectLayout<uint32_t>, PreviousTaskFile) == 24);
static_assert(offsetof(AtaPassThroughDirectLayout<uint32_t>, CurrentTaskFile) == 32);
static_assert(sizeof(AtaPassThroughDirectLayout<uint64_t>) == 48);
static_assert(offsetof(AtaPassThroughDirectLayout<uint64_t>, DataTransferLength) == 8);
static_assert(offsetof(AtaPassThroughDirectLayout<uint64_t>, ReservedAsUlong) == 16);
static_assert(offsetof(AtaPassThroughDirectLayout<uint64_t>, DataBuffer) == 24);
static_assert(offsetof(AtaPassThroughDirectLayout<uint64_t>, PreviousTaskFile) == 32);
static_assert(offsetof(AtaPassThroughDirectLayout<uint64_t>, CurrentTaskFile) == 40);

template <typename Pointer>
struct ScsiPassThroughDirectLayout {
    uint16_t Length;
    uint8_t ScsiStatus;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t CdbLength;
    uint8_t SenseInfoLength;
    uint8_t DataIn;
    uint32_t DataTransferLength;
    uint32_t TimeOutValue;
    alignas(sizeof(Pointer)) Pointer DataBuffer;
    uint32_t SenseInfoOffset;
    uint8_t Cdb[16];
};
static_assert(sizeof(ScsiPassThroughDirectLayout<uint32_t>) == 44);
static_assert(offsetof(ScsiPassThroughDirectLayout<uint32_t>, DataIn) == 8);
static_assert(offsetof(ScsiPassThroughDirectLayout<uint32_t>, DataTransferLength) == 12);
static_assert(offsetof(ScsiPassThroughDirectLayout<uint32_t>, DataBuffer) == 20);
static_assert(offsetof(ScsiPassThroughDirectLayout<uint32_t>, SenseInfoOffset) == 24);
static_assert(offsetof(ScsiPassThroughDirectLayout<uint32_t>, Cdb) == 28);
static_assert(sizeof(ScsiPassThroughDirectLayout<uint64_t>) == 56);
static_assert(offsetof(ScsiPassThroughDirectLayout<uint64_t>, DataTransferLength) == 12);
static_assert(offsetof(ScsiPassThroughDirectLayout<uint64_t>, TimeOutValue) == 16);
static_assert(offsetof(ScsiPassThroughDirectLayout<uint64_t>, DataBuffer) == 24);
static_assert(offsetof(ScsiPassThroughDirectLayout<uint64_t>, SenseInfoOffset) == 32);
static_assert(offsetof(ScsiPassThroughDirectLayout<uint64_t>, Cdb) == 36);

// The layouts of this process.
using ProcessPointer = std::conditional_t<sizeof(void*) == 8, uint64_t, uint32_t>;
using AtaPassThroughDirect = AtaPassThroughDirectLayout<ProcessPointer>;
using ScsiPassThroughDirect = ScsiPassThroughDirectLayout<ProcessPointer>;
static_assert(sizeof(ProcessPointer) == sizeof(void*));

// IDE pass-through: the eight task file registers, the data size, the data. No pointer.
struct IdePassThroughLayout {
    uint8_t IdeReg[8];  // features, count, sector number, cylinder low, cylinder high, drive/head, command, reserved
    uint32_t DataBufferSize;
    uint8_t DataBuffer[1];
};
static_assert(offsetof(IdePassThroughLayout, DataBufferSize) == 8);
static_assert(offsetof(IdePassThroughLayout, DataBuffer) == 12);
constexpr uint32_t IdeHeaderLength = offsetof(IdePassThroughLayout, DataBuffer);

struct alignas(8) PartitionInformationLayout {
    int64_t StartingOffset;
    int64_t PartitionLength;
    uint32_t HiddenSectors;
    uint32_t PartitionNumber;
    uint8_t PartitionType;
    uint8_t BootIndicator;
    uint8_t RecognizedPartition;
    uint8_t RewritePartition;
};
static_assert(sizeof(PartitionInformationLayout) == 32);
static_assert(offsetof(PartitionInformationLayout, HiddenSectors) == 16);
static_assert(offsetof(PartitionInformationLayout, PartitionType) == 24);
static_assert(offsetof(PartitionInformationLayout, BootIndicator) == 25);

// PARTITION_INFORMATION_EX: the style, offsets and number, then the MBR or the GPT part.
struct alignas(8) PartitionInformationExLayout {
    uint32_t PartitionStyle;  // 0 MBR, 1 GPT
    int64_t StartingOffset;
    int64_t PartitionLength;
    uint32_t PartitionNumber;
    uint8_t RewritePartition;
    uint8_t IsServicePartition;
    uint8_t Padding[2];
    uint8_t PartitionType[16];  // GPT: the type GUID; MBR: the type byte, boot indicator, recognized
    uint8_t PartitionId[16];    // GPT: the partition's GUID; MBR: hidden sectors at the start
    uint64_t Attributes;        // GPT
    char16_t Name[36];          // GPT
};
static_assert(sizeof(PartitionInformationExLayout) == 144);
static_assert(offsetof(PartitionInformationExLayout, StartingOffset) == 8);
static_assert(offsetof(PartitionInformationExLayout, PartitionLength) == 16);
static_assert(offsetof(PartitionInformationExLayout, PartitionNumber) == 24);
static_assert(offsetof(PartitionInformationExLayout, PartitionType) == 32);
static_assert(offsetof(PartitionInformationExLayout, PartitionId) == 48);
static_assert(offsetof(PartitionInformationExLayout, Attributes) == 64);
static_assert(offsetof(PartitionInformationExLayout, Name) == 72);

struct alignas(8) DiskGeometryLayout {
    int64_t Cylinders;
    uint32_t MediaType;
    uint32_t TracksPerCylinder;
    uint32_t SectorsPerTrack;
    uint32_t BytesPerSector;
};
static_assert(sizeof(DiskGeometryLayout) == 24);
static_assert(offsetof(DiskGeometryLayout, MediaType) == 8);
static_assert(offsetof(DiskGeometryLayout, BytesPerSector) == 20);

struct StoragePropertyQueryLayout {
    uint32_t PropertyId;
    uint32_t QueryType;
    uint8_t AdditionalParameters[1];
};
static_assert(sizeof(StoragePropertyQueryLayout) == 12);

struct StorageDeviceDescriptorLayout {
    uint32_t Version;
    uint32_t Size;
    uint8_t DeviceType;
    uint8_t DeviceTypeModifier;
    uint8_t RemovableMedia;
    uint8_t CommandQueueing;
    uint32_t VendorIdOffset;
    uint32_t ProductIdOffset;
    uint32_t ProductRevisionOffset;
    uint32_t SerialNumberOffset;
    uint32_t BusType;
    uint32_t RawPropertiesLength;
    uint8_t RawDeviceProperties[1];
};
static_assert(sizeof(StorageDeviceDescriptorLayout) == 40);
static_assert(offsetof(StorageDeviceDescriptorLayout, VendorIdOffset) == 12);
static_assert(offsetof(StorageDeviceDescriptorLayout, BusType) == 28);
static_assert(offsetof(StorageDeviceDescriptorLayout, RawDeviceProperties) == 36);

struct StorageAdapterDescriptorLayout {
    uint32_t Version;
    uint32_t Size;
    uint32_t MaximumTransferLength;
    uint32_t MaximumPhysicalPages;
    uint32_t AlignmentMask;
    uint8_t AdapterUsesPio;
    uint8_t AdapterScansDown;
    uint8_t CommandQueueing;
    uint8_t AcceleratedTransfer;
    uint8_t BusType;
    uint16_t BusMajorVersion;
    uint16_t BusMinorVersion;
    uint8_t SrbType;
    uint8_t AddressType;
};
static_assert(sizeof(StorageAdapterDescriptorLayout) == 32);
static_assert(offsetof(StorageAdapterDescriptorLayout, AlignmentMask) == 16);
static_assert(offsetof(StorageAdapterDescriptorLayout, AdapterUsesPio) == 20);
static_assert(offsetof(StorageAdapterDescriptorLayout, BusType) == 24);
static_assert(offsetof(StorageAdapterDescriptorLayout, BusMajorVersion) == 26);
static_assert(offsetof(StorageAdapterDescriptorLayout, BusMinorVersion) == 28);

using little_endian::Load16;
using little_endian::Load32;
using little_endian::Store32;
using little_endian::Store64;
uint64_t LoadPointerBits(const uint8_t* at) { return little_endian::Load(at, sizeof(ProcessPointer)); }

uint64_t SectorCount(const Disk& disk) { return disk.Size / SectorLength; }

// The bytes a pass-through command moves for each sector it reads: the drive's own logical sector.
// A disk of the offline machine answers in 512-byte sectors through its medium.
uint64_t TransferPerSector(const Disk& disk) { return disk.Source ? SectorLength : disk.BytesPerSector; }

// What a path setting gives before the request reaches the medium; none for Answers and Empty.
std::optional<NTSTATUS> FailureOf(PathAnswer answer)
{
    switch (answer) {
    case PathAnswer::Refuses: return native::StatusInvalidDeviceRequest;
    case PathAnswer::Timeout: return native::StatusIoTimeout;
    case PathAnswer::Fails: return native::StatusDeviceNotReady;
    case PathAnswer::Answers:
    case PathAnswer::Empty:
    case PathAnswer::ErrorStatus: break;
    }
    return std::nullopt;
}

// The bytes the drive holds at a byte offset: the image, zeros past its end.
bool ReadMedium(const Disk& disk, uint64_t offset, uint8_t* out, std::size_t length)
{
    std::memset(out, 0, length);
    if (disk.Source) {
        if (offset >= disk.Size) return true;
        return disk.Source->Read(offset, out, static_cast<std::size_t>(std::min<uint64_t>(length, disk.Size - offset)));
    }
    return !disk.Image || disk.Image->Read(offset, out, length);
}

}  // namespace

HostImage::~HostImage()
{
    if (descriptor_ >= 0) host::CloseFile(descriptor_);
}

bool HostImage::Read(uint64_t offset, uint8_t* out, std::size_t length) const
{
    if (descriptor_ < 0) {
        descriptor_ = host::OpenToRead(path_);
        if (descriptor_ < 0) return false;
    }
    return host::ReadAt(descriptor_, offset, out, length) >= 0;
}

namespace {

// Reads whole sectors of the drive for a pass-through command: what the drive really holds, but for
// the sectors that the command's own view (ataView, scsiView) replaces.
NTSTATUS ReadSectorsRaw(const Disk& disk, uint64_t sector, uint64_t count, uint8_t* out,
                        const std::map<uint64_t, Sector>* view = nullptr,
                        std::optional<Medium::PassThrough> path = std::nullopt)
{
    // A medium of the offline machine answers the command through its own path.
    if (disk.Source && path) {
        if (sector > SectorCount(disk) || count > SectorCount(disk) - sector) return StatusIoDeviceError;
        return disk.Source->ReadPassThrough(*path, sector, static_cast<uint32_t>(count), out);
    }
    // A drive addresses its own logical sectors; views exist only on drives of 512-byte sectors.
    const uint64_t unit = TransferPerSector(disk);
    const uint64_t sectors = disk.Size / unit;
    if (sector > sectors || count > sectors - sector) return StatusIoDeviceError;
    if (!ReadMedium(disk, sector * unit, out, count * unit)) return native::StatusDeviceNotReady;
    if (view) {
        for (auto it = view->lower_bound(sector); it != view->end() && it->first < sector + count; ++it) {
            std::memcpy(out + (it->first - sector) * SectorLength, it->second.data(), SectorLength);
        }
    }
    return native::StatusSuccess;
}

// The address of a 28-bit ATA task file: LBA when the device/head register has bit 6, CHS
// otherwise (the sector register counts from 1). False for an address no sector has.
bool TaskFileSector(uint8_t low, uint8_t mid, uint8_t high, uint8_t deviceHead, uint64_t* sector)
{
    if (deviceHead & 0x40) {
        *sector = uint64_t{low} | uint64_t{mid} << 8 | uint64_t{high} << 16 | uint64_t{deviceHead & 0x0Fu} << 24;
        return true;
    }
    const uint64_t cylinder = uint64_t{mid} | uint64_t{high} << 8;
    const uint64_t head = deviceHead & 0x0Fu;
    if (low == 0 || low > SectorsPerTrack) return false;
    *sector = (cylinder * TracksPerCylinder + head) * SectorsPerTrack + low - 1;
    return true;
}

// Checks the data buffer that a direct pass-through names, as the port does before it maps it.
NTSTATUS CheckDataBuffer(const Disk& disk, uint64_t address, uint32_t length)
{
    if (length > disk.MaxTransfer) return native::StatusInvalidParameter;
    if (length > 0 && address == 0) return native::StatusInvalidParameter;
    if (address & disk.AlignmentMask) return native::StatusInvalidParameter;
    return native::StatusSuccess;
}

uint8_t* DataBufferAt(uint64_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }

NTSTATUS AtaPassThrough(const Disk& disk, uint8_t* system, uint32_t inputLength, uint32_t outputLength,
                        uint32_t* information)
{
    using Layout = AtaPassThroughDirect;
    if (disk.Ata == PathAnswer::Refuses) return native::StatusInvalidDeviceRequest;
    if (inputLength < sizeof(Layout) || outputLength < sizeof(Layout)) return native::StatusInvalidParameter;
    if (Load16(system + offsetof(Layout, Length)) != sizeof(Layout)) return native::StatusInvalidParameter;
    const uint16_t flags = Load16(system + offsetof(Layout, AtaFlags));
    if (!(flags & ATA_FLAGS_DATA_IN) || (flags & ATA_FLAGS_DATA_OUT)) return native::StatusInvalidParameter;
    const uint32_t transferLength = Load32(system + offsetof(Layout, DataTransferLength));
    const uint64_t address = LoadPointerBits(system + offsetof(Layout, DataBuffer));
    if (NTSTATUS status = CheckDataBuffer(disk, address, transferLength); status != native::StatusSuccess) {
        return status;
    }
    if (auto failure = FailureOf(disk.Ata)) return *failure;
    *information = sizeof(Layout);
    uint8_t* const taskFile = system + offsetof(Layout, CurrentTaskFile);
    if (disk.Ata == PathAnswer::Empty) {
        Store32(system + offsetof(Layout, DataTransferLength), 0);
        return native::StatusSuccess;
    }

    // Task file: features, count, sector/LBA low, cylinder low/LBA mid, cylinder high/LBA high,
    // device/head, command.
    if (taskFile[6] != ATA_READ_SECTORS) return StatusIoDeviceError;
    uint64_t sector = 0;
    if (!TaskFileSector(taskFile[2], taskFile[3], taskFile[4], taskFile[5], &sector)) return StatusIoDeviceError;
    const uint32_t count = taskFile[1] == 0 ? 256 : taskFile[1];
    if (count * TransferPerSector(disk) > transferLength) return native::StatusInvalidParameter;  // overrun
    if (NTSTATUS status = ReadSectorsRaw(disk, sector, count, DataBufferAt(address), &disk.AtaView, Medium::PassThrough::Ata);
        status != native::StatusSuccess) {
        return status;
    }
    Store32(system + offsetof(Layout, DataTransferLength), count * static_cast<uint32_t>(TransferPerSector(disk)));
    const bool error = disk.Ata == PathAnswer::ErrorStatus;
    taskFile[0] = error ? ATA_ERROR_UNCORRECTABLE : 0;  // error register
    taskFile[6] = error ? ATA_STATUS_ERROR : ATA_STATUS_READY;
    return native::StatusSuccess;
}

NTSTATUS ScsiPassThrough(const Disk& disk, uint8_t* system, uint32_t inputLength, uint32_t outputLength,
                         uint32_t* information)
{
    using Layout = ScsiPassThroughDirect;
    if (disk.Scsi == PathAnswer::Refuses) return native::StatusInvalidDeviceRequest;
    if (inputLength < sizeof(Layout) || outputLength < sizeof(Layout)) return native::StatusInvalidParameter;
    if (Load16(system + offsetof(Layout, Length)) != sizeof(Layout)) return native::StatusInvalidParameter;
    const uint8_t cdbLength = system[offsetof(Layout, CdbLength)];
    if (cdbLength == 0 || cdbLength > 16) return native::StatusInvalidParameter;
    if (system[offsetof(Layout, DataIn)] != SCSI_IOCTL_DATA_IN) return native::StatusInvalidParameter;
    // The sense area must lie inside the output buffer, even when no sense is returned.
    const uint32_t senseLength = system[offsetof(Layout, SenseInfoLength)];
    const uint32_t senseOffset = Load32(system + offsetof(Layout, SenseInfoOffset));
    if (senseLength > 0 && (senseOffset > outputLength || outputLength - senseOffset < senseLength)) {
        return native::StatusInvalidParameter;
    }
    const uint32_t transferLength = Load32(system + offsetof(Layout, DataTransferLength));
    const uint64_t address = LoadPointerBits(system + offsetof(Layout, DataBuffer));
    if (NTSTATUS status = CheckDataBuffer(disk, address, transferLength); status != native::StatusSuccess) {
        return status;
    }
    if (auto failure = FailureOf(disk.Scsi)) return *failure;
    *information = sizeof(Layout);
    if (disk.Scsi == PathAnswer::Empty) {
        Store32(system + offsetof(Layout, DataTransferLength), 0);
        return native::StatusSuccess;
    }

    const uint8_t* cdb = system + offsetof(Layout, Cdb);
    if (cdb[0] != SCSI_READ10 || cdbLength != 10) return StatusIoDeviceError;
    const uint64_t block = uint64_t{cdb[2]} << 24 | uint64_t{cdb[3]} << 16 | uint64_t{cdb[4]} << 8 | cdb[5];
    const uint32_t blocks = uint32_t{cdb[7]} << 8 | cdb[8];
    if (uint64_t{blocks} * TransferPerSector(disk) > transferLength) return native::StatusInvalidParameter;  // overrun
    if (NTSTATUS status = ReadSectorsRaw(disk, block, blocks, DataBufferAt(address), &disk.ScsiView, Medium::PassThrough::Scsi);
        status != native::StatusSuccess) {
        return status;
    }
    // READ(10) of 0 blocks transfers nothing and succeeds.
    Store32(system + offsetof(Layout, DataTransferLength), blocks * static_cast<uint32_t>(TransferPerSector(disk)));
    system[offsetof(Layout, ScsiStatus)] = 0;
    if (disk.Scsi == PathAnswer::ErrorStatus) {
        // The bytes arrived, but the target reports CHECK CONDITION and hands back its sense data.
        system[offsetof(Layout, ScsiStatus)] = SCSI_STATUS_CHECK_CONDITION;
        const uint32_t given = std::min<uint32_t>(senseLength, sizeof MediumErrorSense);
        if (given > 0) {
            std::memcpy(system + senseOffset, MediumErrorSense, given);
            *information = std::max<uint32_t>(*information, senseOffset + given);
        }
    }
    return native::StatusSuccess;
}

NTSTATUS IdePassThrough(const Disk& disk, uint8_t* system, uint32_t inputLength, uint32_t outputLength,
                        uint32_t* information)
{
    if (disk.Ide == PathAnswer::Refuses) return native::StatusInvalidDeviceRequest;
    if (inputLength < IdeHeaderLength || outputLength < IdeHeaderLength) return native::StatusInvalidParameter;
    uint8_t* const registers = system;
    const uint32_t count = registers[1] == 0 ? 256 : registers[1];
    const uint32_t dataSize = Load32(system + offsetof(IdePassThroughLayout, DataBufferSize));
    if (count * TransferPerSector(disk) > dataSize || outputLength - IdeHeaderLength < count * TransferPerSector(disk)) {
        return native::StatusInvalidParameter;
    }
    if (auto failure = FailureOf(disk.Ide)) return *failure;
    if (disk.Ide == PathAnswer::Empty) {
        Store32(system + offsetof(IdePassThroughLayout, DataBufferSize), 0);
        *information = IdeHeaderLength;
        return native::StatusSuccess;
    }

    // Registers: features, count, sector number, cylinder low, cylinder high, drive/head, command.
    if (registers[6] != ATA_READ_SECTORS) return StatusIoDeviceError;
    uint64_t sector = 0;
    if (!TaskFileSector(registers[2], registers[3], registers[4], registers[5], &sector)) return StatusIoDeviceError;
    if (NTSTATUS status = ReadSectorsRaw(disk, sector, count, system + IdeHeaderLength, nullptr, Medium::PassThrough::Ata);
        status != native::StatusSuccess) {
        return status;
    }
    Store32(system + offsetof(IdePassThroughLayout, DataBufferSize), count * static_cast<uint32_t>(TransferPerSector(disk)));
    const bool error = disk.Ide == PathAnswer::ErrorStatus;
    registers[0] = error ? ATA_ERROR_UNCORRECTABLE : 0;
    registers[6] = error ? ATA_STATUS_ERROR : ATA_STATUS_READY;
    *information = IdeHeaderLength + count * static_cast<uint32_t>(TransferPerSector(disk));
    return native::StatusSuccess;
}

NTSTATUS GetPartitionInfo(const Device& device, uint8_t* system, uint32_t outputLength, uint32_t* information)
{
    using Layout = PartitionInformationLayout;
    const Disk& disk = *device.Drive;
    if (!disk.PartitionQueryAnswers) return native::StatusInvalidDeviceRequest;
    if (outputLength < sizeof(Layout)) return native::StatusBufferTooSmall;
    std::memset(system, 0, sizeof(Layout));
    if (device.Partition == 0) {
        // The whole disk describes itself as one partition of type 0.
        Store64(system + offsetof(Layout, PartitionLength), disk.Size);
    } else {
        const Partition& partition = disk.Partitions[device.Partition - 1];
        // The MBR-only query does not describe a partition of a GUID partition table.
        if (partition.Gpt) return native::StatusInvalidDeviceRequest;
        Store64(system + offsetof(Layout, StartingOffset), partition.Start);
        Store64(system + offsetof(Layout, PartitionLength), partition.Length);
        Store32(system + offsetof(Layout, HiddenSectors), static_cast<uint32_t>(partition.Start / SectorLength));
        Store32(system + offsetof(Layout, PartitionNumber), device.Partition);
        system[offsetof(Layout, PartitionType)] = partition.Type;
        system[offsetof(Layout, BootIndicator)] = partition.Boot ? 0x80 : 0;
        system[offsetof(Layout, RecognizedPartition)] = partition.Type != 0 ? 1 : 0;
    }
    *information = sizeof(Layout);
    return native::StatusSuccess;
}

NTSTATUS GetPartitionInfoEx(const Device& device, uint8_t* system, uint32_t outputLength, uint32_t* information)
{
    using Layout = PartitionInformationExLayout;
    const Disk& disk = *device.Drive;
    // Only the disks of the offline machine answer the extended query: the described machines
    // keep answering as they always have.
    if (!disk.Source || !disk.PartitionQueryAnswers) return native::StatusInvalidDeviceRequest;
    if (outputLength < sizeof(Layout)) return native::StatusBufferTooSmall;
    std::memset(system, 0, sizeof(Layout));
    if (device.Partition == 0) {
        Store64(system + offsetof(Layout, PartitionLength), disk.Size);
    } else {
        const Partition& partition = disk.Partitions[device.Partition - 1];
        Store32(system + offsetof(Layout, PartitionStyle), partition.Gpt ? 1 : 0);
        Store64(system + offsetof(Layout, StartingOffset), partition.Start);
        Store64(system + offsetof(Layout, PartitionLength), partition.Length);
        Store32(system + offsetof(Layout, PartitionNumber), device.Partition);
        if (partition.Gpt) {
            std::memcpy(system + offsetof(Layout, PartitionType), partition.GptType.data(), 16);
            std::memcpy(system + offsetof(Layout, PartitionId), partition.GptId.data(), 16);
            Store64(system + offsetof(Layout, Attributes), partition.GptAttributes);
            for (std::size_t i = 0; i < partition.GptName.size() && i < 36; ++i) {
                little_endian::Store16(system + offsetof(Layout, Name) + 2 * i, partition.GptName[i]);
            }
        } else {
            system[offsetof(Layout, PartitionType)] = partition.Type;
            system[offsetof(Layout, PartitionType) + 1] = partition.Boot ? 1 : 0;
            system[offsetof(Layout, PartitionType) + 2] = partition.Type != 0 ? 1 : 0;
            Store32(system + offsetof(Layout, PartitionType) + 4, static_cast<uint32_t>(partition.Start / SectorLength));
        }
    }
    *information = sizeof(Layout);
    return native::StatusSuccess;
}

NTSTATUS GetDriveGeometry(const Disk& disk, uint8_t* system, uint32_t outputLength, uint32_t* information)
{
    using Layout = DiskGeometryLayout;
    if (!disk.GeometryQueryAnswers) return native::StatusInvalidDeviceRequest;
    if (outputLength < sizeof(Layout)) return native::StatusBufferTooSmall;
    std::memset(system, 0, sizeof(Layout));
    const uint32_t mediaType = disk.MediaKind == Media::Fixed ? 12 : disk.MediaKind == Media::Removable ? 11 : 0;
    Store64(system + offsetof(Layout, Cylinders), disk.Size / (uint64_t{TracksPerCylinder} * SectorsPerTrack * disk.BytesPerSector));
    Store32(system + offsetof(Layout, MediaType), mediaType);
    Store32(system + offsetof(Layout, TracksPerCylinder), TracksPerCylinder);
    Store32(system + offsetof(Layout, SectorsPerTrack), SectorsPerTrack);
    Store32(system + offsetof(Layout, BytesPerSector), disk.BytesPerSector);
    *information = sizeof(Layout);
    return native::StatusSuccess;
}

// The device descriptor: the fixed part, then the strings, each zero-terminated, in the raw
// properties area.
std::vector<uint8_t> DeviceDescriptor(const Disk& disk)
{
    if (disk.DeviceDescriptorBytes) return *disk.DeviceDescriptorBytes;
    using Layout = StorageDeviceDescriptorLayout;
    std::vector<uint8_t> bytes(offsetof(Layout, RawDeviceProperties));
    auto place = [&bytes](const std::optional<std::string>& text, std::size_t field) {
        if (!text) return;
        Store32(bytes.data() + field, static_cast<uint32_t>(bytes.size()));
        bytes.insert(bytes.end(), text->begin(), text->end());
        bytes.push_back(0);
    };
    place(disk.Vendor, offsetof(Layout, VendorIdOffset));
    place(disk.Product, offsetof(Layout, ProductIdOffset));
    place(disk.Revision, offsetof(Layout, ProductRevisionOffset));
    place(disk.Serial, offsetof(Layout, SerialNumberOffset));
    Store32(bytes.data() + offsetof(Layout, Version), sizeof(Layout));
    Store32(bytes.data() + offsetof(Layout, Size), static_cast<uint32_t>(bytes.size()));
    bytes[offsetof(Layout, RemovableMedia)] = disk.MediaKind == Media::Removable ? 1 : 0;
    Store32(bytes.data() + offsetof(Layout, BusType), disk.BusType);
    Store32(bytes.data() + offsetof(Layout, RawPropertiesLength),
            static_cast<uint32_t>(bytes.size() - offsetof(Layout, RawDeviceProperties)));
    return bytes;
}

std::vector<uint8_t> AdapterDescriptor(const Disk& disk)
{
    using Layout = StorageAdapterDescriptorLayout;
    std::vector<uint8_t> bytes(sizeof(Layout));
    Store32(bytes.data() + offsetof(Layout, Version), sizeof(Layout));
    Store32(bytes.data() + offsetof(Layout, Size), sizeof(Layout));
    Store32(bytes.data() + offsetof(Layout, MaximumTransferLength), disk.MaxTransfer);
    Store32(bytes.data() + offsetof(Layout, MaximumPhysicalPages), disk.MaxTransfer / 4096 + 1);
    Store32(bytes.data() + offsetof(Layout, AlignmentMask), disk.AlignmentMask);
    bytes[offsetof(Layout, AdapterUsesPio)] = disk.Pio ? 1 : 0;
    bytes[offsetof(Layout, BusType)] = static_cast<uint8_t>(disk.BusType);
    return bytes;
}

NTSTATUS QueryProperty(const Disk& disk, uint8_t* system, uint32_t inputLength, uint32_t outputLength,
                       uint32_t* information)
{
    if (inputLength < sizeof(StoragePropertyQueryLayout)) return native::StatusInvalidParameter;
    const uint32_t propertyId = Load32(system + offsetof(StoragePropertyQueryLayout, PropertyId));
    const uint32_t queryType = Load32(system + offsetof(StoragePropertyQueryLayout, QueryType));
    if (propertyId > 1) return native::StatusNotSupported;
    if (!(propertyId == 0 ? disk.DeviceQueryAnswers : disk.AdapterQueryAnswers)) {
        return native::StatusInvalidDeviceRequest;
    }
    if (queryType == 1) {  // PropertyExistsQuery
        *information = 0;
        return native::StatusSuccess;
    }
    if (queryType != 0) return native::StatusInvalidParameter;
    // Too short for the version and size words that start every descriptor.
    if (outputLength < 8) return native::StatusBufferTooSmall;
    const std::vector<uint8_t> descriptor = propertyId == 0 ? DeviceDescriptor(disk) : AdapterDescriptor(disk);
    // A descriptor longer than the output is cut; its Size word tells the whole length.
    const uint32_t length = static_cast<uint32_t>(std::min<std::size_t>(descriptor.size(), outputLength));
    std::memcpy(system, descriptor.data(), length);
    *information = length;
    return native::StatusSuccess;
}

// Device names: ASCII letters fold when the caller asked for case-insensitive lookup.
bool TakePrefix(std::u16string_view* rest, std::u16string_view prefix, bool caseInsensitive)
{
    if (rest->size() < prefix.size()) return false;
    // Names as the system spells them match at once; only others are compared letter by letter.
    if (rest->compare(0, prefix.size(), prefix) == 0) {
        rest->remove_prefix(prefix.size());
        return true;
    }
    if (!caseInsensitive) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char16_t a = (*rest)[i], b = prefix[i];
        if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - u'a' + u'A');
        if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - u'a' + u'A');
        if (a != b) return false;
    }
    rest->remove_prefix(prefix.size());
    return true;
}

// A decimal number as the system spells it in object names: no sign, no leading zero.
bool TakeNumber(std::u16string_view* rest, uint32_t* value)
{
    std::size_t digits = 0;
    uint64_t number = 0;
    while (digits < rest->size() && (*rest)[digits] >= u'0' && (*rest)[digits] <= u'9') {
        number = number * 10 + static_cast<uint32_t>((*rest)[digits] - u'0');
        if (number > UINT32_MAX) return false;
        ++digits;
    }
    if (digits == 0 || (digits > 1 && (*rest)[0] == u'0')) return false;
    rest->remove_prefix(digits);
    *value = static_cast<uint32_t>(number);
    return true;
}

}  // namespace

const Disk* PartitionDisk(const Model& model, uint32_t hardDisk, uint32_t partition)
{
    if (hardDisk > 15 || partition == 0) return nullptr;
    const auto at = model.DiskByNumber.lower_bound(hardDisk << 8);
    if (at == model.DiskByNumber.end() || at->second->HardDisk != hardDisk) return nullptr;
    return partition <= at->second->Partitions.size() ? at->second.get() : nullptr;
}

bool SplitPartitionPath(std::u16string_view name, bool caseInsensitive, uint32_t* hardDisk, uint32_t* partition,
                        std::u16string_view* within)
{
    if (!TakePrefix(&name, u"\\Device\\Harddisk", caseInsensitive) || !TakeNumber(&name, hardDisk) ||
        !TakePrefix(&name, u"\\Partition", caseInsensitive) || !TakeNumber(&name, partition) ||
        !TakePrefix(&name, u"\\", false)) {
        return false;
    }
    *within = name;
    return true;
}

bool FindDevice(std::u16string_view name, bool caseInsensitive, Device* device)
{
    uint32_t hardDisk = 0, number = 0;
    if (!TakePrefix(&name, u"\\Device\\Harddisk", caseInsensitive) || !TakeNumber(&name, &hardDisk)) return false;
    const bool wholeDisk = TakePrefix(&name, u"\\DR", caseInsensitive);
    if (!wholeDisk && !TakePrefix(&name, u"\\Partition", caseInsensitive)) return false;
    if (!TakeNumber(&name, &number) || !name.empty()) return false;

    // Hard disk and DR numbers beyond 15 and 255 name no disk a description can hold.
    if (hardDisk > 15 || (wholeDisk && number > 255)) return false;
    const std::shared_ptr<const Model> model = CurrentModel();
    // The whole disk by its DR number; a partition of the disk of the lowest DR number.
    const auto at = model->DiskByNumber.lower_bound(hardDisk << 8 | (wholeDisk ? number : 0));
    if (at == model->DiskByNumber.end() || at->second->HardDisk != hardDisk) return false;
    if (wholeDisk && at->second->Dr != number) return false;
    const std::shared_ptr<const Disk>& found = at->second;
    // Partition0 is the whole disk; the others are the partitions the system lists.
    if (!wholeDisk && number > found->Partitions.size()) return false;
    device->Drive = found;
    device->Partition = wholeDisk ? 0 : number;
    return true;
}

NTSTATUS ReadDevice(const Device& device, int64_t offset, void* buffer, uint32_t length, uint32_t* transferred)
{
    const Disk& disk = *device.Drive;
    if (disk.Standard == PathAnswer::Refuses) return native::StatusInvalidDeviceRequest;
    // A disk takes whole sectors at sector boundaries only.
    if (offset < 0 || offset % disk.BytesPerSector != 0 || length % disk.BytesPerSector != 0) {
        return native::StatusInvalidParameter;
    }
    if (auto failure = FailureOf(disk.Standard)) return *failure;
    if (disk.Standard == PathAnswer::Empty || length == 0) {
        *transferred = 0;
        return native::StatusSuccess;
    }
    uint64_t base = 0, end = SectorCount(disk) * SectorLength;
    if (device.Partition != 0) {
        const Partition& partition = disk.Partitions[device.Partition - 1];
        base = partition.Start;
        end = partition.Length / SectorLength * SectorLength;
    }
    const auto position = static_cast<uint64_t>(offset);
    if (position >= end) return native::StatusEndOfFile;
    const uint64_t take = std::min<uint64_t>(length, end - position);
    auto* out = static_cast<uint8_t*>(buffer);
    if (!ReadMedium(disk, base + position, out, take)) return native::StatusDeviceNotReady;
    // What the layers above the drive show instead.
    const uint64_t first = (base + position) / SectorLength;
    const uint64_t last = first + take / SectorLength;
    for (auto it = disk.StandardView.lower_bound(first); it != disk.StandardView.end() && it->first < last; ++it) {
        std::memcpy(out + (it->first - first) * SectorLength, it->second.data(), SectorLength);
    }
    *transferred = static_cast<uint32_t>(take);
    return native::StatusSuccess;
}

NTSTATUS ControlDevice(const Device& device, uint32_t grantedAccess, uint32_t ioControlCode, uint8_t* system,
                       uint32_t inputLength, uint32_t outputLength, uint32_t* information)
{
    // Bits 14 and 15 of a control code name the access the handle must have been opened with.
    const uint32_t requiredAccess = (ioControlCode >> 14) & 3;
    if (((requiredAccess & 1) && !(grantedAccess & FILE_READ_DATA)) ||
        ((requiredAccess & 2) && !(grantedAccess & FILE_WRITE_DATA))) {
        return native::StatusAccessDenied;
    }
    const Disk& disk = *device.Drive;
    *information = 0;
    switch (ioControlCode) {
    // Pass-through requests reach the drive whichever of its devices carries them; addresses
    // count from the start of the disk.
    case IOCTL_ATA_PASS_THROUGH_DIRECT: return AtaPassThrough(disk, system, inputLength, outputLength, information);
    case IOCTL_SCSI_PASS_THROUGH_DIRECT: return ScsiPassThrough(disk, system, inputLength, outputLength, information);
    case IOCTL_IDE_PASS_THROUGH: return IdePassThrough(disk, system, inputLength, outputLength, information);
    case IOCTL_DISK_GET_PARTITION_INFO: return GetPartitionInfo(device, system, outputLength, information);
    case IOCTL_DISK_GET_PARTITION_INFO_EX: return GetPartitionInfoEx(device, system, outputLength, information);
    case IOCTL_DISK_GET_DRIVE_GEOMETRY: return GetDriveGeometry(disk, system, outputLength, information);
    case IOCTL_STORAGE_QUERY_PROPERTY: return QueryProperty(disk, system, inputLength, outputLength, information);
    default: return native::StatusInvalidDeviceRequest;
    }
}

}  // namespace standin::machine

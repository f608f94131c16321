/*
 * Asks a disk or partition device, through native handles and device-control calls, for the values
 * shown about it: the partition's type, length and boot flag, the sector size and media type, and,
 * for a whole disk, its identity strings and adapter values. The answers arrive as Windows
 * structures in byte buffers and are read at the fixed offsets below with little-endian loads, so
 * those constants must match the layouts. QueryDiskInfo opens the device once, gathers the
 * partition and geometry answers, closes it and only then builds texts. QueryDiskSectorCount and
 * QueryBytesPerSector each open the device again and fall back to 0 or 512 when any step fails.
 */
#include "disk/disk_identity.h"

#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "analysis/disk_layout.h"
#include "analysis/partition_types.h"
#include "base/little_endian.h"
#include "base/text.h"
#include "disk/descriptor_text.h"
#include "disk/disk_id.h"
#include "disk/native_access.h"
#include "disk/native_handle.h"
#include "disk/sector_paths.h"

namespace {

using native::NTSTATUS;

using namespace native_access;

// PARTITION_INFORMATION
constexpr std::size_t PartitionInformationLength = 32;
constexpr std::size_t PartitionLengthOffset = 8;
constexpr std::size_t PartitionTypeOffset = 24;
constexpr std::size_t BootIndicatorOffset = 25;
// PARTITION_INFORMATION_EX
constexpr std::size_t PartitionInformationExLength = 144;
constexpr std::size_t ExStyleOffset = 0;
constexpr std::size_t ExLengthOffset = 16;
constexpr std::size_t ExGptTypeOffset = 32;
constexpr std::size_t ExGptAttributesOffset = 64;
constexpr uint32_t PartitionStyleGpt = 1;
constexpr uint64_t GptLegacyBootable = 4;  // attribute bit 2
// DISK_GEOMETRY
constexpr std::size_t DiskGeometryLength = 24;
constexpr std::size_t MediaTypeOffset = 8;
constexpr std::size_t BytesPerSectorOffset = 20;
// Media types other than these two leave DiskInfo::Media at its default.
constexpr uint32_t RemovableMedia = 11;
constexpr uint32_t FixedMedia = 12;
// STORAGE_PROPERTY_QUERY and the two descriptors
constexpr std::size_t PropertyQueryLength = 12;
constexpr uint32_t StorageDeviceProperty = 0;
constexpr uint32_t StorageAdapterProperty = 1;
// Both descriptors are read into this fixed buffer. CleanDescriptorText checks each string offset
// against this length, so a string the device places past the buffer gives an empty text.
constexpr std::size_t DescriptorLength = 512;
constexpr std::size_t VendorOffsetField = 12;
constexpr std::size_t ProductOffsetField = 16;
constexpr std::size_t RevisionOffsetField = 20;
constexpr std::size_t BusTypeField = 28;
constexpr std::size_t MaxTransferField = 8;
constexpr std::size_t AlignmentMaskField = 16;
constexpr std::size_t UsesPioField = 20;

using little_endian::Load32;
// The loaded value is signed, as the structures' lengths are LARGE_INTEGER; QueryDiskSectorCount
// turns a length of zero or below into 0 sectors.
int64_t Load64(const uint8_t* at) { return static_cast<int64_t>(little_endian::Load64(at)); }

NTSTATUS OpenDevice(NativeHandle& device, std::u16string_view path, uint32_t access, uint32_t attributes,
                    uint32_t share)
{
    // Every device here is opened as an existing one (FILE_OPEN), never created.
    return device.Open(path, access, attributes, share, FILE_OPEN, OPTIONS_SYNCHRONOUS);
}

NTSTATUS QueryProperty(const NativeHandle& device, uint32_t property, uint8_t* descriptor)
{
    // The zeroed query makes QueryType 0 and the rest of the query zero. The descriptor is zeroed
    // before the call, so any part the device leaves unwritten reads as 0, which
    // CleanDescriptorText treats as an absent string.
    uint8_t query[PropertyQueryLength] = {};
    little_endian::Store32(query, property);  // PropertyId; QueryType 0, standard query
    std::memset(descriptor, 0, DescriptorLength);
    return device.Control(IOCTL_STORAGE_QUERY_PROPERTY, query, sizeof query, descriptor, DescriptorLength);
}

// The logical sector a DISK_GEOMETRY reports: 512, 1024, 2048 or 4096 bytes; 512 for any other value.
uint32_t BytesPerSectorOf(const uint8_t* geometry)
{
    const uint32_t bytes = Load32(geometry + BytesPerSectorOffset);
    // For example, 4096 stays 4096, while 0 or 520 give 512.
    return bytes == 1024 || bytes == 2048 || bytes == 4096 ? bytes : 512;
}

std::string DescriptorString(const uint8_t* descriptor, std::size_t offsetField)
{
    return CleanDescriptorText(descriptor, DescriptorLength, Load32(descriptor + offsetField));
}

}  // namespace

// For example, "\Device\Harddisk0\DR0" counts as a whole disk, while
// "\Device\Harddisk0\Partition1" does not.
bool IsWholeDiskPath(std::u16string_view path) { return path.find(u"\\DR") != std::u16string_view::npos; }

NTSTATUS QueryDiskInfo(std::u16string_view path, DiskInfo& info)
{
    // The reset means that a call failing part-way leaves defaults in info, not the values of an
    // earlier disk.
    info = DiskInfo{};
    uint8_t partition[PartitionInformationLength] = {};
    uint8_t geometry[DiskGeometryLength] = {};
    std::optional<std::array<uint8_t, PartitionInformationExLength>> gpt;
    {
        NativeHandle device;
        if (NTSTATUS status = OpenDevice(device, path, SYNCHRONIZE_READ_DATA, 0, FILE_SHARE_READ_WRITE); status != 0) {
            return status;
        }
        if (NTSTATUS status = device.Control(IOCTL_DISK_GET_PARTITION_INFO, partition, sizeof partition, partition,
                                             sizeof partition);
            status != 0) {
            // A partition of a GUID partition table answers only the extended query.
            std::array<uint8_t, PartitionInformationExLength> extended{};
            // The extended query is tried only when a partition path rejects the plain query as an
            // invalid device request. Any other failure, or an extended answer whose style is not
            // GPT, returns the plain query's status.
            if (status != native::StatusInvalidDeviceRequest || IsWholeDiskPath(path) ||
                device.Control(IOCTL_DISK_GET_PARTITION_INFO_EX, extended.data(), extended.size(), extended.data(),
                               extended.size()) != 0 ||
                Load32(extended.data() + ExStyleOffset) != PartitionStyleGpt) {
                return status;
            }
            gpt = extended;
        }
        // A failed geometry query is reported as StatusGeometryUnavailable, not as the device's
        // own status.
        if (device.Control(IOCTL_DISK_GET_DRIVE_GEOMETRY, geometry, sizeof geometry, geometry, sizeof geometry) != 0) {
            return StatusGeometryUnavailable;
        }
    }
    info.DevicePath.assign(path);
    // A GPT partition leaves TypeByte, BytesPerSector and Media at their defaults.
    if (gpt) {
        Guid type;
        std::memcpy(type.data(), gpt->data() + ExGptTypeOffset, type.size());
        info.TypeText = GptTypeName(type);
        if (info.TypeText.empty()) info.TypeText = u"GPT type " + text::Widen(GuidText(type));
        info.Length = Load64(gpt->data() + ExLengthOffset);
        info.SizeText = FormatByteSize(info.Length);
        // Only attribute bit 2 counts, giving a BootIndicator of 1 or 0.
        info.BootIndicator = (little_endian::Load64(gpt->data() + ExGptAttributesOffset) & GptLegacyBootable) ? 1 : 0;
        return 0;
    }
    const uint8_t type = partition[PartitionTypeOffset];
    info.TypeByte = type;
    // For example, type 0x07 gives "0x07 " followed by its name, while type 0 gives the name
    // alone.
    if (type != 0) info.TypeText = text::Format("0x%.2X ", type);
    info.TypeText += PartitionTypeName(type);
    info.Length = Load64(partition + PartitionLengthOffset);
    info.SizeText = FormatByteSize(info.Length);
    info.BootIndicator = partition[BootIndicatorOffset];
    info.BytesPerSector = BytesPerSectorOf(geometry);
    if (IsWholeDiskPath(path)) {
        const uint32_t media = Load32(geometry + MediaTypeOffset);
        if (media == RemovableMedia) info.Media = DiskMedia::Removable;
        if (media == FixedMedia) info.Media = DiskMedia::Fixed;
    }
    return 0;
}

uint64_t QueryDiskSectorCount(std::u16string_view path)
{
    // The sector size comes through its own handle and is 512 when that fails, so the division
    // below never divides by zero.
    const uint32_t bytesPerSector = QueryBytesPerSector(path);
    NativeHandle device;
    if (OpenDevice(device, path, SYNCHRONIZE_READ_DATA, FILE_ATTRIBUTE_READONLY, FILE_SHARE_READ_WRITE) != 0) return 0;
    uint8_t partition[PartitionInformationLength] = {};
    if (device.Control(IOCTL_DISK_GET_PARTITION_INFO, nullptr, 0, partition, sizeof partition) != 0) return 0;
    const int64_t length = Load64(partition + PartitionLengthOffset);
    // For example, 1,000,204,886,016 bytes with 512-byte sectors gives 1,953,525,168 sectors.
    return length > 0 ? static_cast<uint64_t>(length) / bytesPerSector : 0;
}

uint32_t QueryBytesPerSector(std::u16string_view path)
{
    NativeHandle device;
    if (OpenDevice(device, path, SYNCHRONIZE_READ_DATA, FILE_ATTRIBUTE_READONLY, FILE_SHARE_READ_WRITE) != 0) return 512;
    uint8_t geometry[DiskGeometryLength] = {};
    if (device.Control(IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, geometry, sizeof geometry) != 0) return 512;
    return BytesPerSectorOf(geometry);
}

NTSTATUS QueryDiskProperties(uint32_t hardDisk, uint32_t dr, DiskProperties& properties)
{
    // Only the whole disk's DR path is opened here, with read sharing alone.
    const std::u16string path = DiskId{hardDisk, dr}.DevicePath();
    NativeHandle device;
    if (NTSTATUS status = OpenDevice(device, path, FILE_GENERIC_READ, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ);
        status != 0) {
        return status;
    }
    std::array<uint8_t, DescriptorLength> descriptor{};
    // One buffer serves both queries, so the device strings and the bus type are copied out before
    // the adapter query overwrites it.
    if (NTSTATUS status = QueryProperty(device, StorageDeviceProperty, descriptor.data()); status != 0) return status;
    const std::string vendor = DescriptorString(descriptor.data(), VendorOffsetField);
    const std::string product = DescriptorString(descriptor.data(), ProductOffsetField);
    const std::string revision = DescriptorString(descriptor.data(), RevisionOffsetField);
    // The vendor is shown only when its offset is non-zero and its cleaned text is longer than two
    // characters; a vendor "AB" leaves the product alone in VendorProduct.
    const bool vendorShown = Load32(descriptor.data() + VendorOffsetField) != 0 && vendor.size() > 2;
    DiskProperties read;
    read.DevicePath = path;
    read.Vendor = text::Widen(vendor);
    read.Product = text::Widen(product);
    read.Revision = text::Widen(revision);
    read.VendorProduct = vendorShown ? read.Vendor + u" " + read.Product : read.Product;
    read.BusType = Load32(descriptor.data() + BusTypeField);
    read.BusText = BusTypeText(read.BusType);

    // The results are gathered in read and moved into properties only at the end, so any failure
    // leaves properties as they were.
    if (NTSTATUS status = QueryProperty(device, StorageAdapterProperty, descriptor.data()); status != 0) return status;
    // Only the byte at UsesPioField is tested; any non-zero value counts as true.
    read.UsesPio = descriptor[UsesPioField] != 0;
    read.MaxTransfer = Load32(descriptor.data() + MaxTransferField);
    read.MaxTransferText = TransferText(read.MaxTransfer);
    read.AlignmentMask = Load32(descriptor.data() + AlignmentMaskField);
    read.AlignmentText = AlignmentText(read.AlignmentMask);
    properties = std::move(read);
    return 0;
}

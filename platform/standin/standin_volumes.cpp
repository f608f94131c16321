// The file systems of the stand-in's partitions, as the running system shows them through a
// partition's device (\Device\HarddiskN\PartitionM\EFI\Boot\...): the files that the description
// lists there and the folders they lie in, their listing and their bytes.
//
// What a file shows comes from a host file that the description names; the disk image underneath
// is never consulted, so a test can make the file system show something else than the partition's
// raw bytes hold, as a filter driver would.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/little_endian.h"
#include "base/text.h"
#include "platform/standin/host_files.h"
#include "platform/standin/standin_machine.h"

namespace standin::machine {
namespace {

using native::NTSTATUS;

// FILE_DIRECTORY_INFORMATION: the fixed part and where its fields stand; the name follows it, and
// each record starts at a multiple of 8.
constexpr uint32_t DirectoryRecordLength = 64;
constexpr std::size_t EndOfFileField = 40;
constexpr std::size_t AllocationSizeField = 48;
constexpr std::size_t FileAttributesField = 56;
constexpr std::size_t FileNameLengthField = 60;
constexpr uint32_t RecordAlignment = 8;

constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;

// The allocation unit that the sizes on disk are rounded up to.
constexpr uint64_t ClusterLength = 4096;

std::u16string Decimal(uint32_t number)
{
    const std::string digits = std::to_string(number);
    return std::u16string(digits.begin(), digits.end());
}

// The path of the folder that an entry lies in; empty for one in the root.
std::u16string_view ParentOf(std::u16string_view within)
{
    const std::size_t slash = within.rfind(u'\\');
    return slash == std::u16string_view::npos ? std::u16string_view() : within.substr(0, slash);
}

// The entry at `within` on a partition, spelt as asked when the open compares names exactly.
const VolumeEntry* Lookup(const Model& model, uint32_t hardDisk, uint32_t partition, std::u16string_view within,
                          bool caseInsensitive)
{
    const auto found = model.VolumeEntryByPath.find(VolumeKey(hardDisk, partition, within));
    if (found == model.VolumeEntryByPath.end()) return nullptr;
    const VolumeEntry& entry = model.VolumeEntries[found->second];
    return caseInsensitive || entry.Path == within ? &entry : nullptr;
}

}  // namespace

std::u16string VolumeKey(uint32_t hardDisk, uint32_t partition, std::u16string_view within)
{
    std::u16string key = u"\\DEVICE\\HARDDISK" + Decimal(hardDisk) + u"\\PARTITION" + Decimal(partition);
    if (!within.empty()) key += u'\\' + text::UpperAscii(within);
    return key;
}

NTSTATUS FindVolumeEntry(const Model& model, std::u16string_view name, bool caseInsensitive, std::size_t* entry)
{
    uint32_t hardDisk = 0, partition = 0;
    std::u16string_view within;
    if (!SplitPartitionPath(name, caseInsensitive, &hardDisk, &partition, &within) ||
        !PartitionDisk(model, hardDisk, partition)) {
        return native::StatusObjectPathNotFound;  // no device of that name to look in
    }
    if (!within.empty() && (within.front() == u'\\' || within.back() == u'\\' ||
                            within.find(u"\\\\") != std::u16string_view::npos ||
                            within.find(u'\0') != std::u16string_view::npos)) {
        return native::StatusObjectNameInvalid;
    }
    if (const VolumeEntry* found = Lookup(model, hardDisk, partition, within, caseInsensitive)) {
        *entry = static_cast<std::size_t>(found - model.VolumeEntries.data());
        return native::StatusSuccess;
    }
    // A missing name in a folder that exists is not found; one in a folder that does not, or on a
    // partition that shows no file system at all, lies on a path that is not found.
    if (within.empty()) return native::StatusObjectPathNotFound;
    const VolumeEntry* folder = Lookup(model, hardDisk, partition, ParentOf(within), caseInsensitive);
    return folder && folder->Folder ? native::StatusObjectNameNotFound : native::StatusObjectPathNotFound;
}

NTSTATUS ListFolderRecords(const Model& model, const VolumeEntry& folder, std::size_t* next, uint8_t* buffer,
                           uint32_t length, uint32_t* filled)
{
    if (*next >= folder.Children.size()) return native::StatusNoMoreFiles;
    uint64_t used = 0;
    uint64_t last = 0;  // where the record written last starts
    bool any = false;
    for (; *next < folder.Children.size(); ++*next) {
        const VolumeEntry& child = model.VolumeEntries[folder.Children[*next]];
        const uint64_t at = (used + RecordAlignment - 1) / RecordAlignment * RecordAlignment;
        const uint64_t nameLength = 2 * uint64_t{child.Name.size()};
        if (at + DirectoryRecordLength + nameLength > length) break;
        if (any) little_endian::Store32(buffer + last, static_cast<uint32_t>(at - last));
        std::memset(buffer + used, 0, static_cast<std::size_t>(at + DirectoryRecordLength - used));
        uint8_t* record = buffer + at;
        little_endian::Store64(record + EndOfFileField, child.Size);
        little_endian::Store64(record + AllocationSizeField, (child.Size + ClusterLength - 1) / ClusterLength * ClusterLength);
        little_endian::Store32(record + FileAttributesField, child.Folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
        little_endian::Store32(record + FileNameLengthField, static_cast<uint32_t>(nameLength));
        for (std::size_t i = 0; i < child.Name.size(); ++i) {
            little_endian::Store16(record + DirectoryRecordLength + 2 * i, static_cast<uint16_t>(child.Name[i]));
        }
        last = at;
        used = at + DirectoryRecordLength + nameLength;
        any = true;
    }
    if (!any) return native::StatusBufferOverflow;
    *filled = static_cast<uint32_t>(used);
    return native::StatusSuccess;
}

NTSTATUS ReadVolumeFile(const VolumeEntry& file, int64_t offset, void* buffer, uint32_t length, uint32_t* transferred)
{
    if (offset < 0) return native::StatusInvalidParameter;
    if (length == 0) {
        *transferred = 0;
        return native::StatusSuccess;
    }
    const auto position = static_cast<uint64_t>(offset);
    if (position >= file.Size) return native::StatusEndOfFile;
    const uint64_t take = std::min<uint64_t>(length, file.Size - position);
    // The image is opened for this read alone, and only ever for reading.
    const int image = host::OpenToRead(file.ImagePath);
    if (image < 0) return native::StatusDeviceNotReady;
    const int64_t read = host::ReadAt(image, position, static_cast<uint8_t*>(buffer), static_cast<std::size_t>(take));
    host::CloseFile(image);
    // An image cut short since the description was loaded no longer holds what the file shows.
    if (read != static_cast<int64_t>(take)) return native::StatusDeviceNotReady;
    *transferred = static_cast<uint32_t>(take);
    return native::StatusSuccess;
}

}  // namespace standin::machine

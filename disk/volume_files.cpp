#include "disk/volume_files.h"

#include <vector>

#include "base/little_endian.h"
#include "disk/native_access.h"

namespace {

using native::NTSTATUS;
using namespace native_access;

// FILE_DIRECTORY_INFORMATION: the fixed part and the fields read from it; the name follows it.
constexpr uint32_t RecordLength = 64;
constexpr std::size_t EndOfFileField = 40;
constexpr std::size_t FileAttributesField = 56;
constexpr std::size_t FileNameLengthField = 60;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;

// Room for many records of ordinary names a call, and for one record of the longest name taken.
constexpr uint32_t ListingBufferLength = 128 * 1024;
static_assert(ListingBufferLength >= RecordLength + 2 * MaxEntryNameLength);

// What a folder's records are taken as, one call's bytes at a time. False, with the status, when
// the listing must stop.
class RecordReader {
public:
    explicit RecordReader(std::vector<VolumeFileEntry>* entries) : entries_(entries) {}

    bool Take(const uint8_t* bytes, uint32_t filled, NTSTATUS* status)
    {
        uint32_t at = 0;
        for (;;) {
            // Every record the system gives counts, the dots too, so that an answer that repeats
            // itself cannot keep the listing going.
            if (++records_ > MaxFolderEntries + 2) return Stop(native::StatusBufferOverflow, status);
            if (filled - at < RecordLength) return Stop(native::StatusFileCorruptError, status);
            const uint8_t* record = bytes + at;
            const uint32_t next = little_endian::Load32(record);
            const uint32_t nameLength = little_endian::Load32(record + FileNameLengthField);
            // The record ends where the next starts, or with the bytes filled.
            const uint32_t room = next != 0 ? next : filled - at;
            if ((next != 0 && next > filled - at) || room < RecordLength || nameLength > room - RecordLength ||
                nameLength % 2 != 0 || nameLength == 0) {
                return Stop(native::StatusFileCorruptError, status);
            }
            if (nameLength / 2 > MaxEntryNameLength) return Stop(native::StatusBufferOverflow, status);
            std::u16string name(nameLength / 2, u'\0');
            for (std::size_t i = 0; i < name.size(); ++i) {
                name[i] = static_cast<char16_t>(little_endian::Load16(record + RecordLength + 2 * i));
            }
            // A name is one name: a backslash or NUL in it would lead a path built on it elsewhere.
            if (name.find_first_of(std::u16string_view(u"\\\0", 2)) != std::u16string::npos) {
                return Stop(native::StatusFileCorruptError, status);
            }
            if (name != u"." && name != u"..") {
                if (entries_->size() == MaxFolderEntries) return Stop(native::StatusBufferOverflow, status);
                const bool folder = little_endian::Load32(record + FileAttributesField) & FILE_ATTRIBUTE_DIRECTORY;
                entries_->push_back({std::move(name), folder, folder ? 0 : little_endian::Load64(record + EndOfFileField)});
            }
            if (next == 0) return true;
            at += next;
        }
    }

private:
    static bool Stop(NTSTATUS stop, NTSTATUS* status)
    {
        *status = stop;
        return false;
    }

    std::vector<VolumeFileEntry>* entries_;
    std::size_t records_ = 0;
};

}  // namespace

NTSTATUS ListVolumeFolder(std::u16string_view folderPath, std::vector<VolumeFileEntry>* entries)
{
    entries->clear();
    NativeHandle folder;
    NTSTATUS status = folder.Open(folderPath, FILE_LIST_DIRECTORY | SYNCHRONIZE, 0, FILE_SHARE_ALL, FILE_OPEN,
                                  OPTIONS_LIST_FOLDER);
    if (status != 0) return status;
    std::vector<uint8_t> buffer(ListingBufferLength);
    RecordReader reader(entries);
    for (bool first = true;; first = false) {
        uint32_t filled = 0;
        status = native::NtQueryDirectoryFile(folder.Get(), buffer.data(), ListingBufferLength,
                                              native::FileDirectoryInformation, first, &filled);
        if (status == native::StatusNoMoreFiles) return native::StatusSuccess;
        if (status != native::StatusSuccess) return status;
        // Nothing filled, or more than the buffer holds, is no answer to go on from.
        if (filled == 0 || filled > ListingBufferLength) return native::StatusFileCorruptError;
        if (!reader.Take(buffer.data(), filled, &status)) return status;
    }
}

NTSTATUS VolumeFileReader::Open(std::u16string_view path)
{
    return file_.Open(path, FILE_READ_DATA | SYNCHRONIZE, 0, FILE_SHARE_ALL, FILE_OPEN, OPTIONS_READ_FILE);
}

NTSTATUS VolumeFileReader::Read(uint64_t offset, uint32_t length, uint8_t* out, uint32_t* got) const
{
    if (!file_) return native::StatusInvalidHandle;
    if (offset > static_cast<uint64_t>(INT64_MAX)) return native::StatusEndOfFile;
    const auto at = static_cast<int64_t>(offset);
    uint32_t moved = 0;
    const NTSTATUS status = native::NtReadFile(file_.Get(), out, length, &at, &moved);
    if (status != native::StatusSuccess) return status;
    if (moved > length) return native::StatusFileCorruptError;
    *got = moved;
    return native::StatusSuccess;
}

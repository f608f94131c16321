#include "platform/offline/boot_files.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

#include <tsk/libtsk.h>

#include "analysis/disk_layout.h"
#include "analysis/fat/fat_volume.h"
#include "base/text.h"
#include "disk/disk_id.h"
#include "platform/offline/offline_machine.h"

namespace offline {
namespace {

using Kind = native::OfflineHive::Kind;

// C12A7328-F81F-11D2-BA4B-00A0C93EC93B as stored: the GPT type of an EFI system partition.
constexpr Guid EspTypeGuid = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                              0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
constexpr uint8_t EspMbrType = 0xEF;

constexpr std::u16string_view EspStorePath = u"\\EFI\\Microsoft\\Boot\\BCD";
constexpr std::u16string_view NtfsStorePath = u"\\Boot\\BCD";
constexpr std::u16string_view SystemHivePath = u"\\Windows\\System32\\config\\SYSTEM";

// The OEM id an NTFS boot sector carries at byte 3.
constexpr char NtfsOemId[8] = {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};

// Files are read in pieces of this many bytes.
constexpr std::size_t ReadChunk = 1u << 20;

std::u16string TooLargeText()
{
    return text::Format("larger than %llu MiB, not read", static_cast<unsigned long long>(MaxHiveFileBytes >> 20));
}

// Where a partition lies on its disk, in bytes; nothing when its start is past the disk's end.
struct ByteRange {
    uint64_t Start = 0;
    uint64_t Length = 0;  // up to the partition's end or the disk's, whichever comes first
};

std::optional<ByteRange> PartitionBytes(const LaidOutPartition& partition, const DiskSource& source)
{
    const uint64_t sectorSize = source.SectorSize();
    const uint64_t diskSectors = source.Size() / sectorSize;
    if (partition.StartSector >= diskSectors) return std::nullopt;
    const uint64_t sectors = std::min(partition.SectorCount, diskSectors - partition.StartSector);
    return ByteRange{partition.StartSector * sectorSize, sectors * sectorSize};
}

HiveFile Listed(Kind what, uint32_t hardDisk, const LaidOutPartition& partition, std::u16string_view path)
{
    HiveFile file;
    file.What = what;
    file.HardDisk = hardDisk;
    file.PartitionNumber = partition.Number;
    file.Partition = DiskId{hardDisk, hardDisk}.PartitionPath(partition.Number);
    file.Path = std::u16string(path);
    return file;
}

bool IsEsp(const LaidOutPartition& partition)
{
    return partition.Gpt ? partition.TypeGuid == EspTypeGuid : partition.MbrType == EspMbrType;
}

bool HoldsNtfs(const DiskSource& source, const ByteRange& range)
{
    std::vector<uint8_t> sector(source.SectorSize());
    if (range.Length < sector.size() || !source.Read(range.Start, sector.data(), sector.size())) return false;
    return std::memcmp(sector.data() + 3, NtfsOemId, sizeof NtfsOemId) == 0;
}

// --- The EFI system partition, through the program's own FAT reader -------------------------------

void ReadEspStore(const DiskSource& source, const ByteRange& range, HiveFile file, std::vector<HiveFile>& found)
{
    // The volume is the partition: no read leaves it.
    const fat::VolumeReader reader = [&source, range](uint64_t offset, uint32_t length, uint8_t* out) {
        if (offset > range.Length || length > range.Length - offset) return false;
        return source.Read(range.Start + offset, out, length);
    };
    std::string problem;
    const std::optional<fat::Volume> volume = fat::Volume::Open(reader, range.Length, &problem);
    if (!volume) {
        file.Problem = u"the EFI system partition could not be read: " + text::FromUtf8(problem);
        found.push_back(std::move(file));
        return;
    }
    const std::optional<fat::Entry> entry = volume->Find(file.Path);
    if (!entry || entry->Directory) return;
    if (entry->Size > MaxHiveFileBytes) {
        file.Problem = TooLargeText();
        found.push_back(std::move(file));
        return;
    }
    std::vector<fat::Extent> extents;
    if (!volume->FileExtents(*entry, &extents, &problem)) {
        file.Problem = text::FromUtf8(problem);
        found.push_back(std::move(file));
        return;
    }
    std::vector<uint8_t> bytes(static_cast<std::size_t>(entry->Size));
    std::size_t at = 0;
    for (const fat::Extent& extent : extents) {
        // FileExtents gives runs that hold exactly Size bytes; checked again, as nothing else bounds the copy.
        if (extent.Length > bytes.size() - at) {
            file.Problem = u"its clusters hold more than its size";
            found.push_back(std::move(file));
            return;
        }
        for (uint64_t done = 0; done < extent.Length;) {
            const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(ReadChunk, extent.Length - done));
            if (!reader(extent.Offset + done, piece, bytes.data() + at)) {
                file.Problem = text::Format("the disk could not be read at byte %llu",
                                            static_cast<unsigned long long>(range.Start + extent.Offset + done));
                found.push_back(std::move(file));
                return;
            }
            done += piece;
            at += piece;
        }
    }
    file.Bytes = std::move(bytes);
    found.push_back(std::move(file));
}

// --- NTFS, through The Sleuth Kit -------------------------------------------------------------------

// How far below the frame that hands a volume to TSK (ReadNtfsFiles) TSK's calls may go, in bytes
// of stack. TSK 4.11 recurses once for every file record whose attribute list names another record
// that holds an attribute list (ntfs_proc_attrlist: it passes over records it has seen, but sets no
// depth), 3.4 KiB a level; a volume whose records chain a few thousand such lists takes it past
// the end of an 8 MiB stack, and TSK loads every record of the volume when it first opens a folder,
// whatever folder. A sound volume has no such chain (an attribute list lives in its file's base
// record), and TSK needs a few dozen KiB.
constexpr uintptr_t MaxTskStackBytes = 1u << 20;

// The image TSK reads: its TSK_IMG_INFO first (TSK is handed a pointer to it and gives the same
// pointer back to the callbacks), then the source it is read from. TSK_IMG_INFO holds TSK's own
// read cache (2 MiB), so the record lives on the heap, zero-filled as TSK's own images are.
struct ExternalImage {
    TSK_IMG_INFO Info;
    const DiskSource* Source;
    // The frame below which TSK's calls for the volume run, and whether a read was refused
    // because TSK had gone deeper than MaxTskStackBytes below it.
    uintptr_t StackBase;
    bool TooDeep;
};
static_assert(std::is_standard_layout_v<ExternalImage> && offsetof(ExternalImage, Info) == 0);

const DiskSource& SourceOf(TSK_IMG_INFO* info) { return *reinterpret_cast<ExternalImage*>(info)->Source; }

ssize_t ReadImage(TSK_IMG_INFO* info, TSK_OFF_T offset, char* buffer, size_t length)
{
    // TSK asks for whole sectors and may ask past the image's end; what is past it is not read, and
    // the buffer is zero-filled first, since one of TSK's read paths copies a failed read's buffer.
    std::memset(buffer, 0, length);
    // TSK keeps 32 blocks of 64 KiB of the image and reads records from them without calling here:
    // it could go thousands of records deeper between two reads. Only the block being read now
    // stays (TSK holds its cache's lock while it calls).
    for (std::size_t& cached : info->cache_len) cached = 0;
    ExternalImage& image = *reinterpret_cast<ExternalImage*>(info);
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (image.StackBase > here && image.StackBase - here > MaxTskStackBytes) {
        image.TooDeep = true;
        tsk_error_reset();
        tsk_error_set_errno(TSK_ERR_IMG_READ);
        tsk_error_set_errstr("The Sleuth Kit went too deep into the volume's records");
        return -1;
    }
    if (offset < 0 || offset >= info->size) {
        tsk_error_reset();
        tsk_error_set_errno(TSK_ERR_IMG_READ_OFF);
        tsk_error_set_errstr("byte %lld is past the end of the partition", static_cast<long long>(offset));
        return -1;
    }
    const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(length, static_cast<uint64_t>(info->size - offset)));
    if (!SourceOf(info).Read(static_cast<uint64_t>(offset), reinterpret_cast<uint8_t*>(buffer), count)) {
        std::memset(buffer, 0, length);
        tsk_error_reset();
        tsk_error_set_errno(TSK_ERR_IMG_READ);
        tsk_error_set_errstr("the disk could not be read at byte %lld", static_cast<long long>(offset));
        return -1;
    }
    return static_cast<ssize_t>(count);
}

void CloseImage(TSK_IMG_INFO* info) { delete reinterpret_cast<ExternalImage*>(info); }

void ImageStatus(TSK_IMG_INFO*, FILE* out) { std::fprintf(out, "a disk of the offline machine\n"); }

struct ImageCloser {
    void operator()(TSK_IMG_INFO* image) const { tsk_img_close(image); }
};
struct FsCloser {
    void operator()(TSK_FS_INFO* fs) const { tsk_fs_close(fs); }
};
struct DirCloser {
    void operator()(TSK_FS_DIR* dir) const { tsk_fs_dir_close(dir); }
};
struct FileCloser {
    void operator()(TSK_FS_FILE* file) const { tsk_fs_file_close(file); }
};
using ImagePtr = std::unique_ptr<TSK_IMG_INFO, ImageCloser>;
using FsPtr = std::unique_ptr<TSK_FS_INFO, FsCloser>;
using DirPtr = std::unique_ptr<TSK_FS_DIR, DirCloser>;
using FilePtr = std::unique_ptr<TSK_FS_FILE, FileCloser>;

// TSK's error on one line, and TSK's error state cleared.
std::u16string TakeTskError()
{
    const char* error = tsk_error_get();
    std::string line = error ? error : "no reason given";
    tsk_error_reset();
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    const std::size_t end = line.find_last_not_of(' ');
    line.erase(end == std::string::npos ? 0 : end + 1);
    return text::FromUtf8(line);
}

// The disk's bytes up to the partition's end as an image for TSK, its calls to run no deeper than
// MaxTskStackBytes below `stackBase`; null (with TSK's error set) when TSK refuses it.
ImagePtr OpenExternalImage(const DiskSource& source, const ByteRange& range, uintptr_t stackBase)
{
    auto* image = new ExternalImage{};
    image->Source = &source;
    image->StackBase = stackBase;
    // Bounded at the partition's end: a volume that claims to be larger reads no other partition.
    TSK_IMG_INFO* opened = tsk_img_open_external(image, static_cast<TSK_OFF_T>(range.Start + range.Length),
                                                 source.SectorSize(), ReadImage, CloseImage, ImageStatus);
    if (!opened) delete image;
    return ImagePtr(opened);
}

enum class Lookup { Found, Absent, Failed };

// The allocated entry of `dir` named `name` (without regard to case), its record open. A deleted
// entry of the same name is passed over: the system would not open it. (tsk_fs_file_open does not
// pass it over: it settles on a deleted entry when no allocated one matches, and so this walk.)
Lookup OpenEntry(TSK_FS_INFO* fs, TSK_FS_DIR* dir, std::u16string_view name, FilePtr* entry)
{
    const std::size_t count = tsk_fs_dir_getsize(dir);
    for (std::size_t i = 0; i < count; ++i) {
        const TSK_FS_NAME* listed = tsk_fs_dir_get_name(dir, i);
        if (!listed || !listed->name || !(listed->flags & TSK_FS_NAME_FLAG_ALLOC)) continue;
        if (!text::EqualNoCase(text::FromUtf8(listed->name), name)) continue;
        entry->reset(tsk_fs_file_open_meta(fs, nullptr, listed->meta_addr));
        return *entry && (*entry)->meta ? Lookup::Found : Lookup::Failed;
    }
    return Lookup::Absent;
}

// Looks up `path` ("\Windows\System32\config\SYSTEM") from the root folder, folder by folder, and
// reads it when it is a regular file. Absent (or a folder): nothing is listed.
void ReadNtfsFile(TSK_FS_INFO* fs, HiveFile file, std::vector<HiveFile>& found)
{
    std::vector<std::u16string_view> parts;
    const std::u16string_view path = file.Path;
    for (std::size_t at = 1; at <= path.size();) {
        const std::size_t next = std::min(path.find(u'\\', at), path.size());
        parts.push_back(path.substr(at, next - at));
        at = next + 1;
    }
    auto fail = [&](std::u16string why) {
        file.Problem = std::move(why);
        found.push_back(std::move(file));
    };
    tsk_error_reset();
    DirPtr dir(tsk_fs_dir_open_meta(fs, fs->root_inum));
    if (!dir) return fail(u"the root folder could not be read: " + TakeTskError());
    FilePtr entry;
    std::u16string walked;  // the path so far, for the problem lines
    for (std::size_t i = 0; i < parts.size(); ++i) {
        walked += u"\\" + std::u16string(parts[i]);
        const Lookup lookup = OpenEntry(fs, dir.get(), parts[i], &entry);
        if (lookup == Lookup::Absent) return;
        if (lookup == Lookup::Failed) return fail(u"the record of " + walked + u" could not be read: " + TakeTskError());
        if (i + 1 == parts.size()) {
            if (entry->meta->type != TSK_FS_META_TYPE_REG) return;
            break;
        }
        if (!TSK_FS_IS_DIR_META(entry->meta->type)) return;
        dir.reset(tsk_fs_dir_open_meta(fs, entry->meta->addr));
        if (!dir) return fail(u"the folder " + walked + u" could not be read: " + TakeTskError());
    }
    // The default stream: the $DATA attribute without a name (TSK gives a named one when there is none).
    const TSK_FS_ATTR* data = tsk_fs_file_attr_get(entry.get());
    if (!data || data->type != TSK_FS_ATTR_TYPE_NTFS_DATA || data->name != nullptr) {
        tsk_error_reset();
        return fail(u"it has no unnamed data stream");
    }
    if (data->size < 0 || static_cast<uint64_t>(data->size) > MaxHiveFileBytes) return fail(TooLargeText());
    std::vector<uint8_t> bytes(static_cast<std::size_t>(data->size));
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t piece = std::min(ReadChunk, bytes.size() - at);
        const ssize_t got = tsk_fs_file_read(entry.get(), static_cast<TSK_OFF_T>(at), reinterpret_cast<char*>(bytes.data() + at),
                                             piece, TSK_FS_FILE_READ_FLAG_NONE);
        if (got <= 0) {
            return fail(text::Format("reading stopped at byte %zu of %zu: ", at, bytes.size()) + TakeTskError());
        }
        at += static_cast<std::size_t>(got);
    }
    file.Bytes = std::move(bytes);
    found.push_back(std::move(file));
}

void ReadNtfsFiles(const DiskSource& source, const ByteRange& range, uint32_t hardDisk, const LaidOutPartition& partition,
                   std::vector<HiveFile>& found)
{
    tsk_error_reset();
    ImagePtr image = OpenExternalImage(source, range, reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    FsPtr fs;
    if (image) fs.reset(tsk_fs_open_img(image.get(), static_cast<TSK_OFF_T>(range.Start), TSK_FS_TYPE_NTFS));
    const std::size_t first = found.size();
    if (!fs) {
        // One line for the volume, so that it says why nothing on it was checked.
        HiveFile file = Listed(Kind::SystemHive, hardDisk, partition, SystemHivePath);
        file.Problem = u"the NTFS volume could not be read: " + TakeTskError();
        found.push_back(std::move(file));
    } else {
        ReadNtfsFile(fs.get(), Listed(Kind::BcdStore, hardDisk, partition, NtfsStorePath), found);
        ReadNtfsFile(fs.get(), Listed(Kind::SystemHive, hardDisk, partition, SystemHivePath), found);
    }
    tsk_error_reset();
    // A volume whose records took TSK too deep is hostile, whatever TSK still read of it: nothing of
    // it is taken, and it gives the one line of a volume that could not be read.
    if (image && reinterpret_cast<const ExternalImage*>(image.get())->TooDeep) {
        found.resize(first);
        HiveFile file = Listed(Kind::SystemHive, hardDisk, partition, SystemHivePath);
        file.Problem = text::Format("the NTFS volume could not be read: its file records name one another deeper than "
                                    "The Sleuth Kit is let follow (%llu KiB of stack)",
                                    static_cast<unsigned long long>(MaxTskStackBytes >> 10));
        found.push_back(std::move(file));
    }
}

}  // namespace

std::vector<HiveFile> FindHiveFiles(const std::vector<std::shared_ptr<const DiskSource>>& sources)
{
    std::vector<HiveFile> found;
    for (std::size_t i = 0; i < sources.size() && i < MaxDisks; ++i) {
        const std::shared_ptr<const DiskSource>& source = sources[i];
        if (!source) continue;
        const uint32_t hardDisk = static_cast<uint32_t>(i);
        // The layout as the offline machine decodes it, so that the partition numbers are its own.
        const uint32_t sectorSize = source->SectorSize();
        const DiskLayout layout = DecodeDiskLayout(
            [&source, sectorSize](uint64_t first, uint32_t count, uint8_t* out) {
                return source->Read(first * sectorSize, out, std::size_t{count} * sectorSize);
            },
            source->Size() / sectorSize, sectorSize);
        for (const LaidOutPartition& partition : layout.Partitions) {
            const std::optional<ByteRange> range = PartitionBytes(partition, *source);
            if (!range) continue;
            // An NTFS boot sector decides, whatever the partition's type says.
            if (HoldsNtfs(*source, *range)) {
                ReadNtfsFiles(*source, *range, hardDisk, partition, found);
            } else if (IsEsp(partition)) {
                ReadEspStore(*source, *range, Listed(Kind::BcdStore, hardDisk, partition, EspStorePath), found);
            }
        }
    }
    return found;
}

}  // namespace offline

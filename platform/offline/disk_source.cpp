#include "platform/offline/disk_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <libewf.h>
// libqcow declares its file-IO handle entry point only when told that libbfio is there.
#ifndef HAVE_LIBBFIO
#define HAVE_LIBBFIO 1
#endif
#include <libbfio.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>

#include "base/little_endian.h"
#include "platform/offline/library_error.h"
#include "platform/offline/qcow_clusters.h"
#include "platform/offline/sg_requests.h"
#include "platform/standin/host_files.h"

namespace offline {
namespace {

std::vector<OpenRecord>& Records()
{
    static std::vector<OpenRecord> records;
    return records;
}

bool& DescriptorModesRecorded()
{
    static bool on = false;
    return on;
}

// The access modes of this process's descriptors that name `path` (the kernel's view, whatever a
// library asked for).
std::vector<int> DescriptorModesOf(const std::string& path)
{
    std::vector<int> modes;
    std::string target;
    if (!host::Canonical(path, target)) target = path;
    std::vector<std::string> descriptors;
    host::ListFolder("/proc/self/fd", descriptors);
    for (const std::string& descriptor : descriptors) {
        std::string named;
        if (!host::ReadLink("/proc/self/fd/" + descriptor, named) || named != target) continue;
        for (const std::string& line : host::ReadLines("/proc/self/fdinfo/" + descriptor)) {
            if (line.rfind("flags:", 0) == 0) {
                modes.push_back(static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8)) & O_ACCMODE);
                break;
            }
        }
    }
    return modes;
}

// Records a file opened as evidence: by our own `descriptor`, or (-1) by a library, by its path.
void Record(const std::string& path, ImageFormat format, int flags, int descriptor = -1)
{
    OpenRecord record;
    record.Path = path;
    record.Format = format;
    record.LibraryFlags = flags;
    if (DescriptorModesRecorded()) record.DescriptorModes = DescriptorModesOf(path);
    struct stat status {};
    if (descriptor >= 0 ? ::fstat(descriptor, &status) == 0 : ::stat(path.c_str(), &status) == 0) {
        record.Device = static_cast<uint64_t>(status.st_dev);
        record.Inode = static_cast<uint64_t>(status.st_ino);
    }
    Records().push_back(std::move(record));
}

constexpr const char* NotFileOrDevice = "is not a regular file or a block device";

// Opens an input for reading without waiting: a FIFO or a terminal would hold the open (or the
// first read) until someone wrote to it. Only a regular file or a block device is kept, and its
// descriptor then blocks as usual. -1 and *problem (one line) otherwise.
int OpenInput(const std::string& path, struct stat* status, std::string* problem)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        *problem = std::string("cannot be opened: ") + std::strerror(errno);
        return -1;
    }
    auto refuse = [&](const std::string& why) {
        *problem = why;
        ::close(descriptor);
        return -1;
    };
    if (::fstat(descriptor, status) != 0) return refuse(std::string("cannot be asked its size: ") + std::strerror(errno));
    if (S_ISDIR(status->st_mode)) return refuse("is a folder, not a disk image");
    if (!S_ISREG(status->st_mode) && !S_ISBLK(status->st_mode)) return refuse(NotFileOrDevice);
    const int now = ::fcntl(descriptor, F_GETFL);
    if (now < 0 || ::fcntl(descriptor, F_SETFL, now & ~O_NONBLOCK) != 0) {
        return refuse(std::string("cannot be opened: ") + std::strerror(errno));
    }
    return descriptor;
}

// The flags a descriptor of OpenInput keeps (O_NONBLOCK was cleared), as recorded.
constexpr int InputFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY;

// A file that a library is about to open by its name: empty when it is a regular file or a block
// device (links followed), else why not. The library's own open could wait forever on a FIFO.
std::string CheckLibraryInput(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::string("cannot be opened: ") + std::strerror(errno);
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) return NotFileOrDevice;
    return {};
}

// A raw image or a block device: the bytes of the file itself.
class FileSource final : public DiskSource {
public:
    FileSource(int descriptor, uint64_t size, uint32_t sectorSize, ImageFormat format)
        : descriptor_(descriptor), size_(size), sectorSize_(sectorSize), format_(format) {}
    ~FileSource() override { ::close(descriptor_); }
    uint64_t Size() const override { return size_; }
    uint32_t SectorSize() const override { return sectorSize_; }
    ImageFormat Format() const override { return format_; }
    bool Read(uint64_t offset, uint8_t* out, std::size_t length) const override
    {
        while (length > 0) {
            const ssize_t got = ::pread(descriptor_, out, length, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            out += got;
            offset += static_cast<uint64_t>(got);
            length -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int descriptor_;
    uint64_t size_;
    uint32_t sectorSize_;
    ImageFormat format_;
};

// A block device: the standard path is the kernel's block device; the pass-through paths are SG_IO
// requests to the drive itself, so that a drive whose kernel view differs from what it holds shows.
class BlockDeviceSource final : public DiskSource {
public:
    BlockDeviceSource(int descriptor, uint64_t size, uint32_t sectorSize, std::shared_ptr<const SgTransport> transport,
                      DeviceIdentity identity)
        : file_(descriptor, size, sectorSize, ImageFormat::BlockDevice), transport_(std::move(transport)),
          identity_(std::move(identity))
    {
        // Which paths answer, asked once with sector 0.
        uint8_t sector[512];
        for (const auto path : {PassThrough::Ata, PassThrough::Scsi}) {
            std::string why;
            if (Send(path, 0, 1, sector, &why) != native::StatusSuccess) {
                notes_.push_back(std::string(path == PassThrough::Ata ? "ATA" : "SCSI") +
                                 " pass-through does not answer (" + why + "); the scan goes on without it");
            }
        }
    }
    uint64_t Size() const override { return file_.Size(); }
    uint32_t SectorSize() const override { return file_.SectorSize(); }
    ImageFormat Format() const override { return ImageFormat::BlockDevice; }
    bool Read(uint64_t offset, uint8_t* out, std::size_t length) const override { return file_.Read(offset, out, length); }
    native::NTSTATUS ReadPassThrough(PassThrough path, uint64_t sector, uint32_t count, uint8_t* out) const override
    {
        std::string why;
        return Send(path, sector, count, out, &why);
    }
    const DeviceIdentity* Identity() const override { return &identity_; }
    std::vector<std::string> PathNotes() const override { return notes_; }

private:
    native::NTSTATUS Send(PassThrough path, uint64_t sector, uint32_t count, uint8_t* out, std::string* why) const
    {
        // The drive counts in its own logical blocks; these requests carry 512-byte sectors.
        if (file_.SectorSize() != 512) {
            *why = "the drive's logical sectors are of " + std::to_string(file_.SectorSize()) + " bytes";
            return native::StatusInvalidDeviceRequest;
        }
        const SgCommand command = path == PassThrough::Ata ? AtaReadCommand(sector, count) : ScsiReadCommand(sector, count);
        std::vector<uint8_t> data(command.TransferLength);
        const SgOutcome outcome = transport_->Execute(command, data.data());
        const native::NTSTATUS status = StatusOfOutcome(outcome, command.TransferLength);
        if (status == native::StatusSuccess) {
            std::memcpy(out, data.data(), data.size());
        } else {
            *why = DescribeOutcome(outcome, command.TransferLength);
        }
        return status;
    }

    FileSource file_;
    std::shared_ptr<const SgTransport> transport_;
    DeviceIdentity identity_;
    std::vector<std::string> notes_;
};

// A transport that keeps the descriptor it sends on alive (owned by the source's file).
class DescriptorTransport final : public SgTransport {
public:
    explicit DescriptorTransport(int descriptor) : inner_(DeviceTransport(descriptor)) {}
    SgOutcome Execute(const SgCommand& command, uint8_t* data) const override { return inner_->Execute(command, data); }

private:
    std::unique_ptr<SgTransport> inner_;
};

std::string ReadLine(const std::string& path)
{
    std::vector<std::string> lines = host::ReadLines(path);
    std::string line = lines.empty() ? std::string() : std::move(lines.front());
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// An image read through one of the format libraries: `read` reads at an offset, `close` frees the
// library's handle.
class LibrarySource final : public DiskSource {
public:
    using Reader = std::function<ssize_t(void* buffer, std::size_t length, off64_t offset)>;
    using Notes = std::function<std::vector<std::string>()>;
    LibrarySource(uint64_t size, uint32_t sectorSize, ImageFormat format, Reader read, std::function<void()> close,
                  Notes notes = nullptr)
        : size_(size), sectorSize_(sectorSize), format_(format), read_(std::move(read)), close_(std::move(close)),
          notes_(std::move(notes)) {}
    ~LibrarySource() override { close_(); }
    uint64_t Size() const override { return size_; }
    uint32_t SectorSize() const override { return sectorSize_; }
    ImageFormat Format() const override { return format_; }
    bool Read(uint64_t offset, uint8_t* out, std::size_t length) const override
    {
        return read_(out, length, static_cast<off64_t>(offset)) == static_cast<ssize_t>(length);
    }
    std::vector<std::string> PathNotes() const override { return notes_ ? notes_() : std::vector<std::string>{}; }

private:
    uint64_t size_;
    uint32_t sectorSize_;
    ImageFormat format_;
    Reader read_;
    std::function<void()> close_;
    Notes notes_;
};

// Reads the first and the last sector: a container whose data is cut short fails here, at open,
// rather than in the middle of a scan.
bool ProbeEnds(const DiskSource& source, std::string* problem)
{
    if (source.Size() < 512) {
        *problem = "holds " + std::to_string(source.Size()) + " bytes, less than one sector";
        return false;
    }
    uint8_t sector[512];
    if (!source.Read(0, sector, sizeof sector) || !source.Read(source.Size() - 512, sector, sizeof sector)) {
        // A container that is whole but holds damaged data (an E01 chunk that fails its checksum)
        // is scanned: the sectors that do not read are reported as unreadable, and the damage in
        // a note.
        if (!source.PathNotes().empty()) return true;
        *problem = std::string("is truncated or damaged: its ") + FormatName(source.Format()) +
                   " data cannot be read to the end of the disk it describes";
        return false;
    }
    return true;
}

std::shared_ptr<const DiskSource> Checked(std::shared_ptr<const DiskSource> source, std::string* problem)
{
    if (!ProbeEnds(*source, problem)) return nullptr;
    return source;
}

// libewf 20140813 parses the list of files of a logical evidence file (L01), its "ltree" section,
// as it opens the set, whatever the set calls itself, and recurses once for every level of nested
// entries with no bound: a list nested 100,000 levels deep (1.2 MB of text) takes it past the end
// of its stack (SIGSEGV). A disk image has no such list, so a set that holds one is refused before
// the library sees it. The sections are walked as libewf_handle_open walks each segment file: after
// the 13-byte file header, section starts of 76 bytes (a type of 16 bytes, the offset of the next
// section, the section's size), each section's size taken as libewf takes it, up to a "next" or
// "done" section or the file's end; where libewf would stop at a start it cannot use, so does the
// walk (its checksum is not checked: a start that fails it only makes libewf stop, and the set is
// then refused as damaged). True when a segment file holds an "ltree" section.
bool HoldsFileList(const std::string& segment)
{
    constexpr uint64_t FileHeaderLength = 13;
    constexpr uint64_t SectionStartLength = 76;
    const int descriptor = ::open(segment.c_str(), InputFlags);
    if (descriptor < 0) return false;  // the library cannot open it either
    const off_t end = ::lseek(descriptor, 0, SEEK_END);
    bool found = false;
    uint8_t start[SectionStartLength];
    for (uint64_t at = FileHeaderLength; end > 0 && at < static_cast<uint64_t>(end);) {
        if (::pread(descriptor, start, sizeof start, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof start)) break;
        const std::string type(reinterpret_cast<const char*>(start), strnlen(reinterpret_cast<const char*>(start), 16));
        const uint64_t next = little_endian::Load64(start + 16);
        uint64_t size = little_endian::Load64(start + 24);
        const bool last = type == "next" || type == "done";
        if (type == "ltree") found = true;
        if (found || next < at || next > uint64_t{INT64_MAX}) break;
        if (next == at) {
            // Only the last section names itself, and it is no more than its start.
            if (!last || (size != 0 && size != SectionStartLength)) break;
            size = SectionStartLength;
        } else if (size != 0) {
            if (size < SectionStartLength || size > uint64_t{INT64_MAX} || next - at != size) break;
        } else {
            if (next - at < SectionStartLength) break;
            size = next - at;
        }
        if (last) break;
        at += size;
    }
    ::close(descriptor);
    return found;
}

std::shared_ptr<const DiskSource> OpenEwf(const std::string& path, std::string* problem)
{
    libewf_error_t* error = nullptr;
    char** names = nullptr;
    int count = 0;
    auto fail = [&](const std::string& what) {
        *problem = what + ": " + LibraryError(error, libewf_error_backtrace_sprint, libewf_error_free);
        return nullptr;
    };
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error) != 1) {
        return fail("cannot find the E01 segment files");
    }
    // Every segment the library will open (x.E02 beside x.E01 may be anything).
    for (int i = 0; i < count; ++i) {
        const std::string why = CheckLibraryInput(names[i]);
        if (why.empty()) continue;
        *problem = "its E01 segment file " + host::FileName(names[i]) + " " + why;
        libewf_glob_free(names, count, nullptr);
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        if (!HoldsFileList(names[i])) continue;
        *problem = "is a logical evidence file (L01): its segment file " + host::FileName(names[i]) +
                   " lists files (an \"ltree\" section), and holds no disk";
        libewf_glob_free(names, count, nullptr);
        return nullptr;
    }
    libewf_handle_t* handle = nullptr;
    if (libewf_handle_initialize(&handle, &error) != 1) {
        libewf_glob_free(names, count, nullptr);
        return fail("cannot read E01");
    }
    const int flags = LIBEWF_OPEN_READ;
    const int opened = libewf_handle_open(handle, names, count, flags, &error);
    if (opened == 1) {
        for (int i = 0; i < count; ++i) Record(names[i], ImageFormat::Ewf, flags);
    }
    libewf_glob_free(names, count, nullptr);
    size64_t size = 0;
    uint32_t sectorSize = 512;
    if (opened != 1 || libewf_handle_get_media_size(handle, &size, &error) != 1) {
        libewf_handle_free(&handle, nullptr);
        return fail("cannot open it as E01");
    }
    libewf_handle_get_bytes_per_sector(handle, &sectorSize, nullptr);
    uint32_t sectorsPerChunk = 0;
    libewf_handle_get_sectors_per_chunk(handle, &sectorsPerChunk, nullptr);
    // A set whose last segment lacks its closing sections was cut short: its chunks cannot be
    // trusted to read.
    if (libewf_handle_segment_files_corrupted(handle, nullptr) == 1) {
        libewf_handle_close(handle, nullptr);
        libewf_handle_free(&handle, nullptr);
        *problem = "is truncated or damaged: its E01 segment files are incomplete (a segment missing, or cut short)";
        return nullptr;
    }
    auto source = std::make_shared<LibrarySource>(
        size, sectorSize, ImageFormat::Ewf,
        [handle, sectorSize](void* buffer, std::size_t length, off64_t offset) -> ssize_t {
            const ssize_t got = libewf_handle_read_random(handle, buffer, length, offset, nullptr);
            // The library hands out a chunk that fails its checksum (as it is, or as zeros) and
            // only counts it: a read that touches one fails.
            if (got <= 0 || sectorSize == 0) return got;
            const uint64_t first = static_cast<uint64_t>(offset) / sectorSize;
            const uint64_t last = (static_cast<uint64_t>(offset) + static_cast<uint64_t>(got) - 1) / sectorSize;
            uint32_t errors = 0;
            if (libewf_handle_get_number_of_checksum_errors(handle, &errors, nullptr) != 1) return -1;
            for (uint32_t i = 0; i < errors; ++i) {
                uint64_t start = 0, sectors = 0;
                if (libewf_handle_get_checksum_error(handle, i, &start, &sectors, nullptr) != 1) return -1;
                if (sectors != 0 && start <= last && (first <= start || first - start < sectors)) return -1;
            }
            return got;
        },
        [handle]() mutable {
            libewf_handle_close(handle, nullptr);
            libewf_handle_free(&handle, nullptr);
        },
        [handle, sectorsPerChunk]() {
            std::vector<std::string> notes;
            uint32_t errors = 0;
            if (libewf_handle_get_number_of_checksum_errors(handle, &errors, nullptr) != 1) return notes;
            for (uint32_t i = 0; i < errors; ++i) {
                uint64_t start = 0, sectors = 0;
                if (libewf_handle_get_checksum_error(handle, i, &start, &sectors, nullptr) != 1 || sectors == 0) continue;
                std::string chunk;
                if (sectorsPerChunk != 0) chunk = "chunk " + std::to_string(start / sectorsPerChunk) + " (";
                chunk += "sectors " + std::to_string(start) + " to " + std::to_string(start + sectors - 1);
                if (sectorsPerChunk != 0) chunk += ")";
                notes.push_back(chunk + " fails its checksum: its sectors are unreadable");
            }
            return notes;
        });
    return Checked(source, problem);
}

std::shared_ptr<const DiskSource> OpenVhdi(const std::string& path, ImageFormat format, std::string* problem)
{
    libvhdi_error_t* error = nullptr;
    libvhdi_file_t* file = nullptr;
    auto fail = [&](const std::string& what) {
        *problem = what + ": " + LibraryError(error, libvhdi_error_backtrace_sprint, libvhdi_error_free);
        if (file) libvhdi_file_free(&file, nullptr);
        return nullptr;
    };
    if (libvhdi_file_initialize(&file, &error) != 1) return fail("cannot read VHD");
    const int flags = LIBVHDI_OPEN_READ;
    if (libvhdi_file_open(file, path.c_str(), flags, &error) != 1) return fail("cannot open it as VHD or VHDX");
    Record(path, format, flags);
    uint32_t diskType = 0;
    if (libvhdi_file_get_disk_type(file, &diskType, nullptr) == 1 && diskType == LIBVHDI_DISK_TYPE_DIFFERENTIAL) {
        libvhdi_file_close(file, nullptr);
        libvhdi_file_free(&file, nullptr);
        *problem = std::string("is a differencing ") + FormatName(format) +
                   " image: it holds only changes to a parent image; give the parent merged into it "
                   "(qemu-img convert)";
        return nullptr;
    }
    size64_t size = 0;
    uint32_t sectorSize = 512;
    if (libvhdi_file_get_media_size(file, &size, &error) != 1) return fail("cannot read its size");
    libvhdi_file_get_bytes_per_sector(file, &sectorSize, nullptr);
    auto source = std::make_shared<LibrarySource>(
        size, sectorSize, format,
        [file](void* buffer, std::size_t length, off64_t offset) {
            return libvhdi_file_read_buffer_at_offset(file, buffer, length, offset, nullptr);
        },
        [file]() mutable {
            libvhdi_file_close(file, nullptr);
            libvhdi_file_free(&file, nullptr);
        });
    return Checked(source, problem);
}

// VMware's own limit is 62 TB.
constexpr uint64_t MaxVmdkBytes = uint64_t{64} << 40;

std::shared_ptr<const DiskSource> OpenVmdk(const std::string& path, std::string* problem)
{
    libvmdk_error_t* error = nullptr;
    libvmdk_handle_t* handle = nullptr;
    auto fail = [&](const std::string& what) {
        *problem = what + ": " + LibraryError(error, libvmdk_error_backtrace_sprint, libvmdk_error_free);
        if (handle) libvmdk_handle_free(&handle, nullptr);
        return nullptr;
    };
    if (libvmdk_handle_initialize(&handle, &error) != 1) return fail("cannot read VMDK");
    const int flags = LIBVMDK_OPEN_READ;
    if (libvmdk_handle_open(handle, path.c_str(), flags, &error) != 1) return fail("cannot open it as VMDK");
    // Opening a sparse extent costs the library about 6 MB and 25 ms of work for every TiB of the
    // disk (400 MB at 64 TiB, 760 MB at 127 TiB): the size the descriptor gives is held to the most
    // a VMDK can hold before any extent is opened.
    if (size64_t claimed = 0; libvmdk_handle_get_media_size(handle, &claimed, nullptr) == 1 && claimed > MaxVmdkBytes) {
        libvmdk_handle_close(handle, nullptr);
        libvmdk_handle_free(&handle, nullptr);
        *problem = "is a VMDK of " + std::to_string(claimed >> 30) + " GiB, more than a VMDK holds (64 TiB at most); "
                   "convert it (qemu-img convert -O qcow2) to scan it";
        return nullptr;
    }
    // The extent files the library will open: in the descriptor's folder (said explicitly, so that
    // what is checked here is what is opened), the last part of each name the descriptor gives, cut
    // as the library cuts it: to the length of the folder part before it (less its last '/').
    std::string folder = host::ParentPath(path);
    if (folder.empty()) folder = ".";
    if (libvmdk_handle_set_extent_data_files_path(handle, folder.c_str(), folder.size(), &error) != 1) {
        libvmdk_handle_close(handle, nullptr);
        return fail("cannot open the VMDK's extent files");
    }
    std::vector<std::string> extents;
    int extentCount = 0;
    if (libvmdk_handle_get_number_of_extents(handle, &extentCount, &error) != 1) {
        libvmdk_handle_close(handle, nullptr);
        return fail("cannot read the VMDK's extents");
    }
    for (int i = 0; i < extentCount; ++i) {
        libvmdk_extent_descriptor_t* extent = nullptr;
        if (libvmdk_handle_get_extent_descriptor(handle, i, &extent, &error) != 1) {
            libvmdk_handle_close(handle, nullptr);
            return fail("cannot read the VMDK's extents");
        }
        std::size_t nameSize = 0;
        std::string name;
        if (libvmdk_extent_descriptor_get_utf8_filename_size(extent, &nameSize, nullptr) == 1 && nameSize > 1) {
            name.resize(nameSize);
            if (libvmdk_extent_descriptor_get_utf8_filename(extent, reinterpret_cast<uint8_t*>(name.data()), nameSize,
                                                            nullptr) != 1) {
                name.clear();
            }
            name.resize(std::strlen(name.c_str()));
        }
        libvmdk_extent_descriptor_free(&extent, nullptr);
        if (name.empty()) continue;  // a zero extent: no file
        const std::size_t slash = name.rfind('/');
        if (slash != std::string::npos) name = name.substr(slash + 1, slash);
        const std::string file = folder + "/" + name;
        const std::string why = CheckLibraryInput(file);
        if (!why.empty()) {
            libvmdk_handle_close(handle, nullptr);
            libvmdk_handle_free(&handle, nullptr);
            *problem = "its VMDK extent file " + name + " " + why;
            return nullptr;
        }
        extents.push_back(file);
    }
    if (libvmdk_handle_open_extent_data_files(handle, &error) != 1) {
        libvmdk_handle_close(handle, nullptr);
        return fail("cannot open the VMDK's extent files");
    }
    Record(path, ImageFormat::Vmdk, flags);
    for (const std::string& file : extents) {
        if (!host::SameFile(file, path)) Record(file, ImageFormat::Vmdk, flags);
    }
    size64_t size = 0;
    if (libvmdk_handle_get_media_size(handle, &size, &error) != 1) {
        libvmdk_handle_close(handle, nullptr);
        return fail("cannot read its size");
    }
    auto source = std::make_shared<LibrarySource>(
        size, 512, ImageFormat::Vmdk,
        [handle](void* buffer, std::size_t length, off64_t offset) {
            return libvmdk_handle_read_buffer_at_offset(handle, buffer, length, offset, nullptr);
        },
        [handle]() mutable {
            libvmdk_handle_close(handle, nullptr);
            libvmdk_handle_free(&handle, nullptr);
        });
    return Checked(source, problem);
}

// Reads up to `length` bytes at `offset`; fewer at the end of the file.
std::string ReadAt(int descriptor, uint64_t offset, std::size_t length)
{
    std::string bytes(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(descriptor, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// The file under libqcow, read through our own descriptor. The library fits a cluster that runs
// past the end of the file to the file's size, reads that much and then copies a whole cluster out
// of it, past its heap block. So the size it is told is the file's size and one cluster more: no
// cluster starting in the file is fitted, a cluster cut by the end reads short, and a short read is
// an error to it.
//
// A compressed cluster is read otherwise: for as many bytes as its L2 entry gives sectors, counted
// from its first byte (qcow_clusters.h). For the compressed clusters in the last sector of a whole
// file, as `qemu-img convert -c` writes it, that runs past the end. Such a read is answered in
// full, the bytes past the end as zeros, only when it starts where a compressed cluster's entry
// says, asks no more than that entry gives, and the file holds the cluster's whole deflate stream
// within the entry's sectors (the zeros are then never inflated); a compressed cluster cut by the
// end still reads short.
struct QcowInput {
    int Descriptor = -1;
    uint64_t FileSize = 0;
    uint64_t Slack = 0;
    uint64_t Offset = 0;
    bool Compressed = false;  // Tables are known and compressed clusters are deflate data
    QcowTables Tables;
    bool EndRead = false;  // AtTheEnd holds what the tables give
    std::vector<CompressedCluster> AtTheEnd;

    // Whether the read of `length` bytes at `start`, of which the file held `held` up to its end,
    // is of a compressed cluster that is whole in the file.
    bool IsWholeCompressedRead(uint64_t start, const uint8_t* data, std::size_t held, std::size_t length)
    {
        if (!Compressed) return false;
        if (!EndRead) {
            const int descriptor = Descriptor;
            AtTheEnd = CompressedClustersAtTheEnd(Tables, FileSize, [descriptor](uint64_t offset, std::size_t count) {
                return ReadAt(descriptor, offset, count);
            });
            EndRead = true;
        }
        auto at = std::lower_bound(AtTheEnd.begin(), AtTheEnd.end(), start,
                                   [](const CompressedCluster& cluster, uint64_t offset) { return cluster.Offset < offset; });
        for (; at != AtTheEnd.end() && at->Offset == start; ++at) {
            if (length > uint64_t{at->Sectors} * 512) continue;
            const std::size_t own = static_cast<std::size_t>(std::min<uint64_t>(held, at->End() - start));
            if (IsWholeCompressedCluster(data, own, std::size_t{1} << Tables.ClusterBits)) return true;
        }
        return false;
    }

    static QcowInput* Of(intptr_t* io) { return reinterpret_cast<QcowInput*>(io); }
    static int Free(intptr_t** io, libbfio_error_t**)
    {
        if (io && *io) {
            ::close(Of(*io)->Descriptor);
            delete Of(*io);
            *io = nullptr;
        }
        return 1;
    }
    static int Clone(intptr_t**, intptr_t*, libbfio_error_t**) { return -1; }
    static int Open(intptr_t*, int access, libbfio_error_t**) { return (access & LIBBFIO_ACCESS_FLAG_WRITE) ? -1 : 1; }
    static int Close(intptr_t*, libbfio_error_t**) { return 0; }
    static ssize_t Read(intptr_t* io, uint8_t* buffer, size_t size, libbfio_error_t**)
    {
        QcowInput& input = *Of(io);
        if (size > static_cast<size_t>(SSIZE_MAX)) return -1;
        const uint64_t start = input.Offset;
        std::size_t done = 0;
        while (done < size && input.Offset < input.FileSize) {
            const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(size - done, input.FileSize - input.Offset));
            const ssize_t got = ::pread(input.Descriptor, buffer + done, want, static_cast<off_t>(input.Offset));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return -1;
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
            input.Offset += static_cast<uint64_t>(got);
        }
        if (done < size && done > 0 && input.Offset == input.FileSize && input.IsWholeCompressedRead(start, buffer, done, size)) {
            std::memset(buffer + done, 0, size - done);
            input.Offset = start + size;
            done = size;
        }
        return static_cast<ssize_t>(done);
    }
    static ssize_t Write(intptr_t*, const uint8_t*, size_t, libbfio_error_t**) { return -1; }
    static off64_t Seek(intptr_t* io, off64_t offset, int whence, libbfio_error_t**)
    {
        QcowInput& input = *Of(io);
        const int64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? static_cast<int64_t>(input.Offset)
                             : whence == SEEK_END ? static_cast<int64_t>(input.FileSize + input.Slack)
                                                  : -1;
        if (base < 0 || (offset < 0 && -offset > base) || (offset > 0 && offset > INT64_MAX - base)) return -1;
        input.Offset = static_cast<uint64_t>(base + offset);
        return static_cast<off64_t>(input.Offset);
    }
    static int Exists(intptr_t*, libbfio_error_t**) { return 1; }
    static int IsOpen(intptr_t*, libbfio_error_t**) { return 1; }
    static int GetSize(intptr_t* io, size64_t* size, libbfio_error_t**)
    {
        *size = Of(io)->FileSize + Of(io)->Slack;
        return 1;
    }
};

// The cluster size a QCOW2 header gives (2^bits), read from its first bytes; 0 for version 1, whose
// clusters the library does not fit to the file.
bool QcowClusterBits(const std::string& head, uint32_t* bits)
{
    if (head.size() < 24) return false;
    auto be32 = [&head](std::size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(head[at])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(head[at + 1])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(head[at + 2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(head[at + 3]));
    };
    *bits = be32(4) == 1 ? 0 : be32(20);
    return true;
}

std::shared_ptr<const DiskSource> OpenQcow(const std::string& path, const std::string& head, std::string* problem)
{
    uint32_t clusterBits = 0;
    if (!QcowClusterBits(head, &clusterBits)) {
        *problem = "cannot open it as QCOW: unable to read file header data (" + std::to_string(head.size()) + " bytes)";
        return nullptr;
    }
    // qemu writes clusters of 512 bytes to 2 MiB; larger ones would make the library allocate
    // blocks of up to 2^63 bytes.
    if (clusterBits != 0 && (clusterBits < 9 || clusterBits > 21)) {
        *problem = "is damaged: its QCOW2 header gives clusters of 2^" + std::to_string(clusterBits) +
                   " bytes, where QCOW2 has 512 bytes to 2 MiB";
        return nullptr;
    }
    struct stat status {};
    const int descriptor = OpenInput(path, &status, problem);
    if (descriptor < 0) return nullptr;
    auto* input = new QcowInput;
    input->Descriptor = descriptor;
    input->FileSize = static_cast<uint64_t>(status.st_size);
    input->Slack = clusterBits ? uint64_t{1} << clusterBits : 0;
    input->Compressed = ReadQcowTables(head, &input->Tables);
    libbfio_handle_t* io = nullptr;
    if (libbfio_handle_initialize(&io, reinterpret_cast<intptr_t*>(input), QcowInput::Free, QcowInput::Clone, QcowInput::Open,
                                  QcowInput::Close, QcowInput::Read, QcowInput::Write, QcowInput::Seek, QcowInput::Exists,
                                  QcowInput::IsOpen, QcowInput::GetSize, LIBBFIO_FLAG_IO_HANDLE_MANAGED, nullptr) != 1) {
        intptr_t* owned = reinterpret_cast<intptr_t*>(input);
        QcowInput::Free(&owned, nullptr);
        *problem = "cannot read QCOW: no memory";
        return nullptr;
    }
    libqcow_error_t* error = nullptr;
    libqcow_file_t* file = nullptr;
    auto fail = [&](const std::string& what) {
        *problem = what + ": " + LibraryError(error, libqcow_error_backtrace_sprint, libqcow_error_free);
        if (file) libqcow_file_free(&file, nullptr);
        libbfio_handle_free(&io, nullptr);
        return nullptr;
    };
    if (libqcow_file_initialize(&file, &error) != 1) return fail("cannot read QCOW");
    const int flags = LIBQCOW_OPEN_READ;
    if (libqcow_file_open_file_io_handle(file, io, flags, &error) != 1) return fail("cannot open it as QCOW");
    Record(path, ImageFormat::Qcow, flags, descriptor);
    size_t backingLength = 0;
    if (libqcow_file_get_utf8_backing_filename_size(file, &backingLength, nullptr) == 1 && backingLength > 1) {
        libqcow_file_close(file, nullptr);
        libqcow_file_free(&file, nullptr);
        libbfio_handle_free(&io, nullptr);
        *problem = "is a QCOW overlay on a backing image: give the backing image merged into it (qemu-img convert)";
        return nullptr;
    }
    size64_t size = 0;
    if (libqcow_file_get_media_size(file, &size, &error) != 1) {
        libqcow_file_close(file, nullptr);
        return fail("cannot read its size");
    }
    auto source = std::make_shared<LibrarySource>(
        size, 512, ImageFormat::Qcow,
        [file](void* buffer, std::size_t length, off64_t offset) {
            return libqcow_file_read_buffer_at_offset(file, buffer, length, offset, nullptr);
        },
        [file, io]() mutable {
            libqcow_file_close(file, nullptr);
            libqcow_file_free(&file, nullptr);
            libbfio_handle_free(&io, nullptr);
        });
    return Checked(source, problem);
}

bool StartsWith(const std::string& head, const char* magic, std::size_t length)
{
    return head.size() >= length && std::memcmp(head.data(), magic, length) == 0;
}

}  // namespace

const char* FormatName(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Raw: return "raw";
    case ImageFormat::Ewf: return "E01";
    case ImageFormat::Vhd: return "VHD";
    case ImageFormat::Vhdx: return "VHDX";
    case ImageFormat::Vmdk: return "VMDK";
    case ImageFormat::Qcow: return "QCOW2";
    case ImageFormat::BlockDevice: return "block device";
    }
    return "?";
}

const std::vector<OpenRecord>& OpenRecords() { return Records(); }
void ClearOpenRecords() { Records().clear(); }
void RecordDescriptorModes(bool on) { DescriptorModesRecorded() = on; }

namespace {

// An image whose sectors are of 4096 bytes, where its format says nothing of them (a raw image, a
// VMDK, a QCOW2) or says 512: the same bytes, counted in sectors of 4096.
class WideSectorImage final : public DiskSource {
public:
    explicit WideSectorImage(std::shared_ptr<const DiskSource> inner) : inner_(std::move(inner)) {}
    uint64_t Size() const override { return inner_->Size(); }
    uint32_t SectorSize() const override { return 4096; }
    ImageFormat Format() const override { return inner_->Format(); }
    bool Read(uint64_t offset, uint8_t* out, std::size_t length) const override { return inner_->Read(offset, out, length); }
    native::NTSTATUS ReadPassThrough(PassThrough path, uint64_t sector, uint32_t count, uint8_t* out) const override
    {
        return inner_->ReadPassThrough(path, sector, count, out);
    }
    std::vector<std::string> PathNotes() const override
    {
        std::vector<std::string> notes = {
            "its GPT header is at byte 4096 and not at 512: read as a disk of 4096-byte sectors"};
        for (std::string& note : inner_->PathNotes()) notes.push_back(std::move(note));
        return notes;
    }

private:
    std::shared_ptr<const DiskSource> inner_;
};

std::shared_ptr<const DiskSource> OpenImageBytes(const std::string& path, std::string* problem);

}  // namespace

std::shared_ptr<const DiskSource> OpenImage(const std::string& path, std::string* problem)
{
    std::shared_ptr<const DiskSource> source = OpenImageBytes(path, problem);
    if (!source || source->Format() == ImageFormat::BlockDevice || source->SectorSize() != 512) return source;
    // An image does not say how long the sectors of its disk were. A GPT does: its header is in
    // sector 1, so "EFI PART" at byte 4096 and not at 512 is a disk of 4096-byte sectors.
    uint8_t at512[8] = {}, at4096[8] = {};
    if (source->Size() >= 8192 && source->Read(512, at512, 8) && source->Read(4096, at4096, 8) &&
        std::memcmp(at4096, "EFI PART", 8) == 0 && std::memcmp(at512, "EFI PART", 8) != 0) {
        return std::make_shared<WideSectorImage>(std::move(source));
    }
    return source;
}

namespace {

std::shared_ptr<const DiskSource> OpenImageBytes(const std::string& path, std::string* problem)
{
    struct stat status {};
    int descriptor = OpenInput(path, &status, problem);
    if (descriptor < 0) return nullptr;
    if (S_ISBLK(status.st_mode)) {
        ::close(descriptor);
        return OpenBlockDevice(path, problem);
    }
    // The format is told by content: the signatures at the start and, for VHD, the footer.
    const std::string head = ReadAt(descriptor, 0, 1024);
    const std::string tail = status.st_size >= 512 ? ReadAt(descriptor, static_cast<uint64_t>(status.st_size) - 512, 512)
                                                   : std::string();
    ::close(descriptor);
    if (head.empty()) {
        *problem = "is empty";
        return nullptr;
    }
    if (StartsWith(head, "EVF\x09\x0d\x0a\xff\x00", 8) || StartsWith(head, "EVF2\x0d\x0a\x81\x00", 8)) {
        return OpenEwf(path, problem);
    }
    if (StartsWith(head, "LVF\x09\x0d\x0a\xff\x00", 8) || StartsWith(head, "LEF2\x0d\x0a\x81\x00", 8)) {
        *problem = "is an EWF logical evidence file (L01), a set of files rather than a disk";
        return nullptr;
    }
    if (StartsWith(head, "vhdxfile", 8)) return OpenVhdi(path, ImageFormat::Vhdx, problem);
    if (StartsWith(head, "conectix", 8) || StartsWith(tail, "conectix", 8)) return OpenVhdi(path, ImageFormat::Vhd, problem);
    if (StartsWith(head, "KDMV", 4) || StartsWith(head, "COWD", 4) || StartsWith(head, "# Disk DescriptorFile", 21)) {
        return OpenVmdk(path, problem);
    }
    if (StartsWith(head, "QFI\xfb", 4)) return OpenQcow(path, head, problem);
    // Formats recognised but not read: containers and compressed files.
    struct Unread {
        std::size_t At;
        const char* Magic;
        std::size_t Length;
        const char* Name;
    };
    static constexpr Unread Unreadable[] = {
        {0x40, "\x7f\x10\xda\xbe", 4, "a VirtualBox VDI image"},
        {0, "\x1f\x8b", 2, "gzip-compressed"},
        {0, "\xfd\x37\x7a\x58\x5a\x00", 6, "xz-compressed"},
        {0, "BZh", 3, "bzip2-compressed"},
        {0, "\x28\xb5\x2f\xfd", 4, "zstd-compressed"},
        {0, "PK\x03\x04", 4, "a zip archive"},
        {0, "7z\xbc\xaf\x27\x1c", 6, "a 7-Zip archive"},
        {0, "AFF10\r\n", 7, "an AFF image"},
    };
    for (const Unread& format : Unreadable) {
        if (head.size() >= format.At + format.Length && std::memcmp(head.data() + format.At, format.Magic, format.Length) == 0) {
            *problem = std::string("is ") + format.Name + ", a format this program does not read (unknown format)";
            return nullptr;
        }
    }
    if (status.st_size % 512 != 0) {
        *problem = "is truncated: " + std::to_string(status.st_size) +
                   " bytes is not a whole number of 512-byte sectors (raw image)";
        return nullptr;
    }
    // The formats read by a library open the file themselves; a raw image is read through a
    // descriptor of its own.
    descriptor = OpenInput(path, &status, problem);
    if (descriptor < 0) return nullptr;
    Record(path, ImageFormat::Raw, InputFlags, descriptor);
    return Checked(std::make_shared<FileSource>(descriptor, static_cast<uint64_t>(status.st_size), 512, ImageFormat::Raw),
                   problem);
}

}  // namespace

DeviceIdentity ReadDeviceIdentity(const std::string& sysDevice, const std::vector<uint8_t>& inquiry)
{
    DeviceIdentity identity;
    auto text = [](const std::vector<uint8_t>& bytes, std::size_t from, std::size_t to) {
        std::string value(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
        while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
        return value;
    };
    if (inquiry.size() >= 36) {
        identity.Vendor = text(inquiry, 8, 16);
        identity.Product = text(inquiry, 16, 32);
        identity.Revision = text(inquiry, 32, 36);
    } else {
        identity.Vendor = ReadLine(sysDevice + "/device/vendor");
        identity.Product = ReadLine(sysDevice + "/device/model");
        identity.Revision = ReadLine(sysDevice + "/device/rev");
        if (identity.Product.empty()) identity.Product = ReadLine(sysDevice + "/device/name");  // mmc
    }
    identity.Removable = ReadLine(sysDevice + "/removable") == "1";
    // The bus, from the path of the device in the kernel's tree.
    std::string where;  // empty when the kernel's tree does not have it
    host::Canonical(sysDevice, where);
    struct Bus {
        const char* Part;
        uint32_t Type;
    };
    static constexpr Bus Buses[] = {{"/usb", 7}, {"/nvme", 17}, {"/mmc", 12}, {"/virtio", 14}, {"/ata", 11},
                                    {"/loop", 14}, {"/host", 1}};
    for (const Bus& bus : Buses) {
        if (where.find(bus.Part) != std::string::npos) {
            identity.BusType = bus.Type;
            break;
        }
    }
    const std::string maxKb = ReadLine(sysDevice + "/queue/max_hw_sectors_kb");
    if (!maxKb.empty()) identity.MaxTransfer = static_cast<uint32_t>(std::stoul(maxKb) * 1024);
    const std::string alignment = ReadLine(sysDevice + "/queue/dma_alignment");
    if (!alignment.empty()) identity.AlignmentMask = static_cast<uint32_t>(std::stoul(alignment));
    // The kernel's partitions: the folders of the disk's own folder that hold a "partition" file.
    const std::string name = host::FileName(where);
    std::vector<std::string> entries;
    if (!where.empty()) host::ListFolder(where, entries);
    for (const std::string& entry : entries) {
        const std::string folder = host::Join(where, entry);
        const std::string number = ReadLine(folder + "/partition");
        if (number.empty() || entry.rfind(name, 0) != 0) continue;
        identity.Partitions.push_back({static_cast<uint32_t>(std::stoul(number)),
                                       std::stoull("0" + ReadLine(folder + "/start")),
                                       std::stoull("0" + ReadLine(folder + "/size"))});
    }
    std::sort(identity.Partitions.begin(), identity.Partitions.end(),
              [](const auto& a, const auto& b) { return a.Number < b.Number; });
    identity.KernelListing = !where.empty();
    return identity;
}

std::vector<std::string> LoopDevicesBeneath(const std::string& sysDevice)
{
    // Stacks of devices are a few levels deep; the bound stops a tree that names itself.
    constexpr std::size_t MaxDevices = 64;
    std::vector<std::string> loops, pending, seen;
    std::string start;
    if (host::Canonical(sysDevice, start)) pending.push_back(start);
    while (!pending.empty() && seen.size() < MaxDevices) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        if (std::find(seen.begin(), seen.end(), folder) != seen.end()) continue;
        seen.push_back(folder);
        if (host::LookAt(folder + "/loop").Type == host::Kind::Folder) {
            loops.push_back(folder);
            continue;
        }
        // A partition's folder lies in its disk's.
        if (!ReadLine(folder + "/partition").empty()) {
            pending.push_back(host::ParentPath(folder));
            continue;
        }
        std::vector<std::string> below;
        if (!host::ListFolder(folder + "/slaves", below)) continue;
        for (const std::string& name : below) {
            std::string resolved;
            if (host::Canonical(folder + "/slaves/" + name, resolved)) pending.push_back(resolved);
        }
    }
    return loops;
}

namespace {

// The file a loop device reads, as the device itself says (LOOP_GET_STATUS64 on a descriptor of
// it): its device and inode, whatever has become of its name since it was attached.
std::optional<OpenRecord::FileId> LoopBackingFile(int descriptor)
{
    loop_info64 info {};
    if (::ioctl(descriptor, LOOP_GET_STATUS64, &info) != 0) return std::nullopt;
    // The kernel gives the device number in its own encoding of 20-bit minors.
    const auto device = static_cast<uint32_t>(info.lo_device);
    const unsigned major = (device & 0xFFF00u) >> 8;
    const unsigned minor = (device & 0xFFu) | ((device >> 12) & 0xFFF00u);
    return OpenRecord::FileId{static_cast<uint64_t>(makedev(major, minor)), static_cast<uint64_t>(info.lo_inode)};
}

// The backing files of the loop devices beneath the block device `descriptor` (device number
// `device`). A loop device under a partition or a mapping is asked through its own node in /dev,
// opened read-only and only when it is that device; failing that, its backing file is looked up by
// the name the kernel keeps for it, unless the kernel says that name is gone.
std::vector<OpenRecord::FileId> BackingFilesOf(int descriptor, dev_t device)
{
    std::vector<OpenRecord::FileId> files;
    const std::string sysDevice = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    for (const std::string& loop : LoopDevicesBeneath(sysDevice)) {
        const std::string numbers = ReadLine(loop + "/dev");
        std::optional<OpenRecord::FileId> file;
        std::string own;
        if (host::Canonical(sysDevice, own) && own == loop) {
            file = LoopBackingFile(descriptor);
        } else {
            const int node = ::open(("/dev/" + host::FileName(loop)).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            struct stat status {};
            if (node >= 0 && ::fstat(node, &status) == 0 && S_ISBLK(status.st_mode) &&
                std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev)) == numbers) {
                file = LoopBackingFile(node);
            }
            if (node >= 0) ::close(node);
        }
        if (!file) {
            const std::string name = ReadLine(loop + "/loop/backing_file");
            const std::string gone = " (deleted)";
            struct stat status {};
            if (!name.empty() && !(name.size() > gone.size() && name.compare(name.size() - gone.size(), gone.size(), gone) == 0) &&
                ::stat(name.c_str(), &status) == 0) {
                file = OpenRecord::FileId{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
            }
        }
        if (file) files.push_back(*file);
    }
    return files;
}

}  // namespace

std::shared_ptr<const DiskSource> OpenBlockDevice(const std::string& path, std::string* problem,
                                                  std::shared_ptr<const SgTransport> transport)
{
    struct stat status {};
    const int descriptor = OpenInput(path, &status, problem);
    if (descriptor < 0) return nullptr;
    Record(path, ImageFormat::BlockDevice, InputFlags, descriptor);
    uint64_t size = static_cast<uint64_t>(status.st_size);
    int sectorSize = 512;
    if (!transport) transport = std::make_shared<DescriptorTransport>(descriptor);
    DeviceIdentity identity;
    if (S_ISBLK(status.st_mode)) {
        if (::ioctl(descriptor, BLKGETSIZE64, &size) != 0) {
            *problem = std::string("cannot be asked its size: ") + std::strerror(errno);
            ::close(descriptor);
            return nullptr;
        }
        if (::ioctl(descriptor, BLKSSZGET, &sectorSize) != 0 || (sectorSize != 512 && sectorSize != 4096)) sectorSize = 512;
        Records().back().BackingFiles = BackingFilesOf(descriptor, status.st_rdev);
        std::vector<uint8_t> inquiry(96);
        const SgOutcome answer = transport->Execute(InquiryCommand(), inquiry.data());
        if (answer.Errno != 0 || answer.ScsiStatus != 0) inquiry.clear();
        identity = ReadDeviceIdentity("/sys/dev/block/" + std::to_string(major(status.st_rdev)) + ":" +
                                          std::to_string(minor(status.st_rdev)),
                                      inquiry);
    } else if (!S_ISREG(status.st_mode)) {
        *problem = "is not a block device";
        ::close(descriptor);
        return nullptr;
    }
    return Checked(std::make_shared<BlockDeviceSource>(descriptor, size, static_cast<uint32_t>(sectorSize),
                                                       std::move(transport), std::move(identity)),
                   problem);
}

}  // namespace offline

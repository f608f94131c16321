#include "platform/offline/disk_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>

#include "platform/offline/sg_requests.h"

namespace offline {
namespace {

std::vector<OpenRecord>& Records()
{
    static std::vector<OpenRecord> records;
    return records;
}

// The access modes of this process's descriptors that name `path` (the kernel's view, whatever a
// library asked for).
std::vector<int> DescriptorModesOf(const std::string& path)
{
    std::vector<int> modes;
    std::error_code error;
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        const std::filesystem::path named = std::filesystem::read_symlink(entry.path(), linkError);
        if (linkError || named != target) continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key;
        while (info >> key) {
            if (key == "flags:") {
                std::string octal;
                info >> octal;
                modes.push_back(static_cast<int>(std::stol(octal, nullptr, 8)) & O_ACCMODE);
                break;
            }
        }
    }
    return modes;
}

void Record(const std::string& path, ImageFormat format, int flags)
{
    Records().push_back(OpenRecord{path, format, flags, DescriptorModesOf(path)});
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
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.pop_back();
    return line;
}

// An image read through one of the format libraries: `read` reads at an offset, `close` frees the
// library's handle.
class LibrarySource final : public DiskSource {
public:
    using Reader = std::function<ssize_t(void* buffer, std::size_t length, off64_t offset)>;
    LibrarySource(uint64_t size, uint32_t sectorSize, ImageFormat format, Reader read, std::function<void()> close)
        : size_(size), sectorSize_(sectorSize), format_(format), read_(std::move(read)), close_(std::move(close)) {}
    ~LibrarySource() override { close_(); }
    uint64_t Size() const override { return size_; }
    uint32_t SectorSize() const override { return sectorSize_; }
    ImageFormat Format() const override { return format_; }
    bool Read(uint64_t offset, uint8_t* out, std::size_t length) const override
    {
        return read_(out, length, static_cast<off64_t>(offset)) == static_cast<ssize_t>(length);
    }

private:
    uint64_t size_;
    uint32_t sectorSize_;
    ImageFormat format_;
    Reader read_;
    std::function<void()> close_;
};

// The first line of a library's error, freed.
template <typename Error, typename Sprint, typename Free>
std::string LibraryError(Error* error, Sprint sprint, Free release)
{
    if (!error) return "unknown error";
    char text[4096] = {};
    sprint(error, text, sizeof text);
    release(&error);
    // The libraries stack their messages, one a line, the innermost cause first: "function: what",
    // each. The first says why, the last what was being done; both, without function names.
    std::vector<std::string> lines;
    std::string current;
    for (const char* c = text; *c; ++c) {
        if (*c == '\n') {
            if (!current.empty()) lines.push_back(current);
            current.clear();
        } else {
            current += *c;
        }
    }
    if (!current.empty()) lines.push_back(current);
    auto clean = [](std::string line) {
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos && line.find(' ') > colon) line = line.substr(colon + 2);
        while (!line.empty() && (line.back() == '.' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
        return line;
    };
    if (lines.empty()) return "unknown error";
    std::string why = clean(lines.front());
    if (lines.size() > 1) why += " (" + clean(lines.back()) + ")";
    return why;
}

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
        [handle](void* buffer, std::size_t length, off64_t offset) {
            return libewf_handle_read_random(handle, buffer, length, offset, nullptr);
        },
        [handle]() mutable {
            libewf_handle_close(handle, nullptr);
            libewf_handle_free(&handle, nullptr);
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
    if (libvmdk_handle_open_extent_data_files(handle, &error) != 1) {
        libvmdk_handle_close(handle, nullptr);
        return fail("cannot open the VMDK's extent files");
    }
    Record(path, ImageFormat::Vmdk, flags);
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

std::shared_ptr<const DiskSource> OpenQcow(const std::string& path, std::string* problem)
{
    libqcow_error_t* error = nullptr;
    libqcow_file_t* file = nullptr;
    auto fail = [&](const std::string& what) {
        *problem = what + ": " + LibraryError(error, libqcow_error_backtrace_sprint, libqcow_error_free);
        if (file) libqcow_file_free(&file, nullptr);
        return nullptr;
    };
    if (libqcow_file_initialize(&file, &error) != 1) return fail("cannot read QCOW");
    const int flags = LIBQCOW_OPEN_READ;
    if (libqcow_file_open(file, path.c_str(), flags, &error) != 1) return fail("cannot open it as QCOW");
    Record(path, ImageFormat::Qcow, flags);
    size_t backingLength = 0;
    if (libqcow_file_get_utf8_backing_filename_size(file, &backingLength, nullptr) == 1 && backingLength > 1) {
        libqcow_file_close(file, nullptr);
        libqcow_file_free(&file, nullptr);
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
        [file]() mutable {
            libqcow_file_close(file, nullptr);
            libqcow_file_free(&file, nullptr);
        });
    return Checked(source, problem);
}

// Opens a file or device read-only; -1 and *problem on failure.
int OpenReadOnly(const std::string& path, ImageFormat format, struct stat* status, std::string* problem)
{
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
    const int descriptor = ::open(path.c_str(), flags);
    if (descriptor < 0) {
        *problem = std::string("cannot be opened: ") + std::strerror(errno);
        return -1;
    }
    if (::fstat(descriptor, status) != 0) {
        *problem = std::string("cannot be asked its size: ") + std::strerror(errno);
        ::close(descriptor);
        return -1;
    }
    Record(path, format, flags);
    return descriptor;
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

std::shared_ptr<const DiskSource> OpenImage(const std::string& path, std::string* problem)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        *problem = std::string("cannot be opened: ") + std::strerror(errno);
        return nullptr;
    }
    if (S_ISDIR(status.st_mode)) {
        *problem = "is a folder, not a disk image";
        return nullptr;
    }
    if (S_ISBLK(status.st_mode)) return OpenBlockDevice(path, problem);
    if (!S_ISREG(status.st_mode)) {
        *problem = "is not a regular file or a block device";
        return nullptr;
    }
    // The format is told by content: the signatures at the start and, for VHD, the footer.
    std::string head(1024, '\0'), tail(512, '\0');
    {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            *problem = std::string("cannot be opened: ") + std::strerror(errno);
            return nullptr;
        }
        file.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(file.gcount()));
        if (status.st_size >= 512) {
            file.clear();
            file.seekg(status.st_size - 512);
            file.read(tail.data(), 512);
        }
    }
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
    if (StartsWith(head, "QFI\xfb", 4)) return OpenQcow(path, problem);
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
    std::string openProblem;
    const int descriptor = OpenReadOnly(path, ImageFormat::Raw, &status, &openProblem);
    if (descriptor < 0) {
        *problem = openProblem;
        return nullptr;
    }
    return Checked(std::make_shared<FileSource>(descriptor, static_cast<uint64_t>(status.st_size), 512, ImageFormat::Raw),
                   problem);
}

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
    std::error_code error;
    const std::string where = std::filesystem::canonical(sysDevice, error).string();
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
    const std::string name = std::filesystem::path(where).filename().string();
    for (const auto& entry : std::filesystem::directory_iterator(where, error)) {
        const std::string number = ReadLine((entry.path() / "partition").string());
        if (number.empty() || entry.path().filename().string().rfind(name, 0) != 0) continue;
        identity.Partitions.push_back({static_cast<uint32_t>(std::stoul(number)),
                                       std::stoull("0" + ReadLine((entry.path() / "start").string())),
                                       std::stoull("0" + ReadLine((entry.path() / "size").string()))});
    }
    std::sort(identity.Partitions.begin(), identity.Partitions.end(),
              [](const auto& a, const auto& b) { return a.Number < b.Number; });
    identity.KernelListing = !where.empty();
    return identity;
}

std::shared_ptr<const DiskSource> OpenBlockDevice(const std::string& path, std::string* problem,
                                                  std::shared_ptr<const SgTransport> transport)
{
    struct stat status {};
    const int descriptor = OpenReadOnly(path, ImageFormat::BlockDevice, &status, problem);
    if (descriptor < 0) return nullptr;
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

// The offline machine: disk sources opened read-only, by content, and served as the disks of the
// stand-in, so that the same core scan runs on them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/partition_types.h"
#include "app/commands.h"
#include "app/result_lists.h"
#include "app/sector_viewer.h"
#include "base/little_endian.h"
#include "disk/disk_identity.h"
#include "disk/native_access.h"
#include "disk/native_files.h"
#include "platform/offline/disk_source.h"
#include "platform/offline/efivars.h"
#include "platform/offline/offline_machine.h"
#include "platform/offline/system_disks.h"
#include "platform/standin/standin.h"
#include "scan/disk_scan.h"
#include "tests/offline/loop_device.h"
#include "tests/test_support.h"

#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;

class Folder {
public:
    Folder()
    {
        char name[] = "/tmp/kestrel_offline_XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~Folder()
    {
        std::error_code error;
        fs::permissions(path_, fs::perms::owner_all, error);
        fs::remove_all(path_, error);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A 4 MiB disk: an MBR with a boot signature, code bytes, an active NTFS slot at 2048 and a FAT32
// slot.
std::vector<uint8_t> SmallDisk()
{
    std::vector<uint8_t> bytes(4u << 20);
    for (int i = 0; i < 440; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    uint8_t* slot = bytes.data() + 446;
    slot[0] = 0x80;
    slot[4] = 0x07;
    little_endian::Store32(slot + 8, 2048);
    little_endian::Store32(slot + 12, 4096);
    slot += 16;
    slot[4] = 0x0C;
    little_endian::Store32(slot + 8, 6144);
    little_endian::Store32(slot + 12, 2048);
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
    return bytes;
}

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

TEST(OfflineSources, EveryFormatOpensReadOnlyByContentWhateverItsName)
{
    Folder folder;
    WriteFile(folder / "disk.img", SmallDisk());
    // Names that say nothing of the format: the content decides.
    struct Case {
        const char* Name;
        const char* Make;  // a qemu-img output format, or "ewf"
        offline::ImageFormat Format;
        int Flags;
    };
    const Case cases[] = {
        {"a.bin", nullptr, offline::ImageFormat::Raw, O_RDONLY},
        {"b.bin", "vpc", offline::ImageFormat::Vhd, LIBVHDI_OPEN_READ},
        {"c.bin", "vhdx", offline::ImageFormat::Vhdx, LIBVHDI_OPEN_READ},
        {"d.bin", "vmdk", offline::ImageFormat::Vmdk, LIBVMDK_OPEN_READ},
        {"e.bin", "qcow2", offline::ImageFormat::Qcow, LIBQCOW_OPEN_READ},
        {"f.E01", "ewf", offline::ImageFormat::Ewf, LIBEWF_OPEN_READ},
    };
    const std::vector<uint8_t> expected = SmallDisk();
    for (const Case& c : cases) {
        const std::string path = folder / c.Name;
        if (!c.Make) {
            fs::copy_file(folder / "disk.img", path);
        } else if (std::string(c.Make) == "ewf") {
            ASSERT_TRUE(Shell("ewfacquire -u -q -t " + (folder / "f") + " -f encase6 -c none -S 1GiB " + (folder / "disk.img")))
                << "ewfacquire (scripts/setup installs it)";
        } else {
            const std::string options = std::string(c.Make) == "vpc" ? " -o force_size=on" : "";
            ASSERT_TRUE(Shell("qemu-img convert -O " + std::string(c.Make) + options + " " + (folder / "disk.img") + " " + path))
                << "qemu-img (scripts/setup installs it)";
        }
        ::chmod(path.c_str(), 0444);
        offline::ClearOpenRecords();
        offline::RecordDescriptorModes(true);
        std::string problem;
        std::shared_ptr<const offline::DiskSource> source = offline::OpenImage(path, &problem);
        offline::RecordDescriptorModes(false);
        ASSERT_TRUE(source) << c.Name << ": " << problem;
        EXPECT_EQ(source->Format(), c.Format) << c.Name;
        EXPECT_EQ(source->Size(), expected.size()) << c.Name;
        std::vector<uint8_t> read(expected.size());
        ASSERT_TRUE(source->Read(0, read.data(), read.size())) << c.Name;
        EXPECT_TRUE(read == expected) << c.Name;
        // Past the end: refused, not zeros.
        EXPECT_FALSE(source->Read(expected.size() - 512, read.data(), 1024)) << c.Name;

        // How it was opened: the library's read flag (or O_RDONLY), and every descriptor of this
        // process on the file read-only as the kernel sees it.
        ASSERT_FALSE(offline::OpenRecords().empty()) << c.Name;
        for (const offline::OpenRecord& record : offline::OpenRecords()) {
            EXPECT_EQ(record.LibraryFlags & O_ACCMODE, c.Format == offline::ImageFormat::Raw ? O_RDONLY : record.LibraryFlags);
            EXPECT_EQ(record.LibraryFlags, c.Flags | (c.Format == offline::ImageFormat::Raw ? O_CLOEXEC | O_NOCTTY : 0)) << c.Name;
            ASSERT_FALSE(record.DescriptorModes.empty()) << c.Name << ": no descriptor found for " << record.Path;
            for (int mode : record.DescriptorModes) EXPECT_EQ(mode, O_RDONLY) << c.Name;
        }
    }
}

TEST(OfflineSources, ImagesThatCannotBeUsedSayWhyInOneLine)
{
    Folder folder;
    std::vector<uint8_t> disk = SmallDisk();
    WriteFile(folder / "empty.img", {});
    WriteFile(folder / "short.img", std::vector<uint8_t>(disk.begin(), disk.begin() + 1000));
    WriteFile(folder / "packed", {0x1f, 0x8b, 8, 0, 0, 0, 0, 0});
    WriteFile(folder / "vdi", [] {
        std::vector<uint8_t> v(1024);
        const uint8_t magic[] = {0x7f, 0x10, 0xda, 0xbe};
        std::memcpy(v.data() + 0x40, magic, 4);
        return v;
    }());
    WriteFile(folder / "disk.img", disk);
    ASSERT_TRUE(Shell("qemu-img convert -O qcow2 " + (folder / "disk.img") + " " + (folder / "full.qcow2")));
    fs::copy_file(folder / "full.qcow2", folder / "cut.qcow2");
    fs::resize_file(folder / "cut.qcow2", 400);
    ASSERT_TRUE(Shell("qemu-img create -f qcow2 -F raw -b " + (folder / "disk.img") + " " + (folder / "overlay.qcow2")));
    ASSERT_TRUE(Shell("ewfacquire -u -q -t " + (folder / "full") + " -f encase6 -c none " + (folder / "disk.img")));
    fs::copy_file(folder / "full.E01", folder / "cut.E01");
    fs::resize_file(folder / "cut.E01", 3000);
    fs::create_directory(folder / "dir");
    const std::pair<std::string, std::string> cases[] = {
        {"empty.img", "is empty"},
        {"short.img", "is truncated: 1000 bytes is not a whole number of 512-byte sectors"},
        {"packed", "is gzip-compressed, a format this program does not read"},
        {"vdi", "is a VirtualBox VDI image"},
        {"cut.qcow2", "cannot open it as QCOW: unable to read file header data"},
        {"cut.E01", "is truncated or damaged: its E01 segment files are incomplete"},
        {"overlay.qcow2", "is a QCOW overlay on a backing image"},
        {"dir", "is a folder"},
        {"missing", "cannot be opened: No such file or directory"},
    };
    for (const auto& [name, why] : cases) {
        std::string problem;
        EXPECT_FALSE(offline::OpenImage(folder / name, &problem)) << name;
        EXPECT_NE(problem.find(why), std::string::npos) << name << ": " << problem;
        EXPECT_EQ(problem.find('\n'), std::string::npos) << name << ": " << problem;
    }
}

// A FIFO with its write end held open by this process: an open of it for reading does not wait,
// so code that does open it fails on its reads instead of hanging, and the test ends either way.
class HeldFifo {
public:
    explicit HeldFifo(const std::string& path)
    {
        ::mkfifo(path.c_str(), 0644);
        descriptor_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    ~HeldFifo() { ::close(descriptor_); }
    bool Open() const { return descriptor_ >= 0; }

private:
    int descriptor_ = -1;
};

// What the scan or a format library would open is a regular file or a block device, or the image
// is refused with one line and nothing waits on it.
TEST(OfflineSources, InputsThatAreNeitherFilesNorDevicesAreRefused)
{
    Folder folder;
    WriteFile(folder / "disk.img", SmallDisk());
    HeldFifo fifo(folder / "fifo");
    ASSERT_TRUE(fifo.Open());
    ASSERT_EQ(::symlink((folder / "fifo").c_str(), (folder / "to-fifo").c_str()), 0);
    // VMDK descriptors whose extent is the FIFO, directly and through the link (the library reads
    // the last part of the name, in the descriptor's folder).
    ASSERT_TRUE(Shell("qemu-img convert -O vmdk -o subformat=monolithicFlat " + (folder / "disk.img") + " " + (folder / "flat.vmdk")));
    std::string descriptor;
    {
        std::ifstream file(folder / "flat.vmdk");
        descriptor.assign(std::istreambuf_iterator<char>(file), {});
    }
    const std::size_t name = descriptor.find("\"flat-flat.vmdk\"");
    ASSERT_NE(name, std::string::npos) << descriptor;
    for (const auto& [file, extent] : {std::pair<std::string, std::string>{"fifo.vmdk", "\"fifo\""}, {"link.vmdk", "\"/elsewhere/to-fifo\""}}) {
        std::ofstream(folder / file) << std::string(descriptor).replace(name, 16, extent);
    }
    // An E01 set whose second segment is the FIFO.
    ASSERT_TRUE(Shell("ewfacquire -u -q -t " + (folder / "set") + " -f encase6 -c none -S 1MiB " + (folder / "disk.img")));
    ASSERT_TRUE(fs::exists(folder / "set.E02"));
    fs::remove(folder / "set.E02");
    HeldFifo segment(folder / "set.E02");
    ASSERT_TRUE(segment.Open());

    const std::pair<std::string, std::string> cases[] = {
        {"fifo", "is not a regular file or a block device"},
        {"to-fifo", "is not a regular file or a block device"},
        {"fifo.vmdk", "its VMDK extent file fifo is not a regular file or a block device"},
        {"link.vmdk", "its VMDK extent file to-fifo is not a regular file or a block device"},
        {"set.E01", "its E01 segment file set.E02 is not a regular file or a block device"},
    };
    for (const auto& [name, why] : cases) {
        offline::ClearOpenRecords();
        std::string problem;
        EXPECT_FALSE(offline::OpenImage(folder / name, &problem)) << name;
        EXPECT_EQ(problem, why) << name;
        EXPECT_TRUE(offline::OpenRecords().empty()) << name;
    }
    // The flat VMDK itself opens: the check is of what the descriptor names.
    std::string problem;
    EXPECT_TRUE(offline::OpenImage(folder / "flat.vmdk", &problem)) << problem;
    // --disk on a FIFO, and on a link to one.
    for (const char* name : {"fifo", "to-fifo"}) {
        EXPECT_FALSE(offline::OpenBlockDevice(folder / name, &problem)) << name;
        EXPECT_EQ(problem, "is not a regular file or a block device") << name;
    }
    // In a machine, the other disks are still scanned.
    const offline::LoadResult load =
        offline::LoadOfflineMachine({{folder / "fifo.vmdk", false}, {folder / "disk.img", false}, {folder / "fifo", true}});
    EXPECT_EQ(load.DisksOpened, 1u);
    EXPECT_EQ(load.Problems, (std::vector<std::string>{
                                 (folder / "fifo.vmdk") + ": its VMDK extent file fifo is not a regular file or a block device",
                                 (folder / "fifo") + ": is not a regular file or a block device"}));
    standin::ResetMachine();
}

// Every file read as evidence is recorded once opened, with its identity on the file system: the
// image, each E01 segment, each VMDK extent file.
TEST(OfflineSources, EveryFileReadAsEvidenceIsRecordedWithItsIdentity)
{
    Folder folder;
    WriteFile(folder / "disk.img", SmallDisk());
    ASSERT_TRUE(Shell("qemu-img convert -O vmdk -o subformat=monolithicFlat " + (folder / "disk.img") + " " + (folder / "flat.vmdk")));
    ASSERT_TRUE(Shell("qemu-img convert -O vmdk -o subformat=monolithicSparse " + (folder / "disk.img") + " " + (folder / "sparse.vmdk")));
    ASSERT_TRUE(Shell("qemu-img convert -O qcow2 " + (folder / "disk.img") + " " + (folder / "disk.qcow2")));
    ASSERT_TRUE(Shell("ewfacquire -u -q -t " + (folder / "set") + " -f encase6 -c none -S 1MiB " + (folder / "disk.img")));
    std::vector<std::string> segments;
    for (const char* extension : {"E01", "E02", "E03", "E04", "E05", "E06"}) {
        if (fs::exists(folder / (std::string("set.") + extension))) segments.push_back(folder / (std::string("set.") + extension));
    }
    ASSERT_GE(segments.size(), 3u);
    struct Case {
        std::string Image;
        std::vector<std::string> Files;
        bool Device;
    };
    const Case cases[] = {
        {folder / "disk.img", {folder / "disk.img"}, false},
        {folder / "disk.img", {folder / "disk.img"}, true},
        {folder / "disk.qcow2", {folder / "disk.qcow2"}, false},
        {folder / "flat.vmdk", {folder / "flat.vmdk", folder / "flat-flat.vmdk"}, false},
        {folder / "sparse.vmdk", {folder / "sparse.vmdk"}, false},
        {folder / "set.E01", segments, false},
    };
    for (const Case& c : cases) {
        offline::ClearOpenRecords();
        std::string problem;
        std::shared_ptr<const offline::DiskSource> source =
            c.Device ? offline::OpenBlockDevice(c.Image, &problem) : offline::OpenImage(c.Image, &problem);
        ASSERT_TRUE(source) << c.Image << ": " << problem;
        std::vector<std::string> recorded;
        for (const offline::OpenRecord& record : offline::OpenRecords()) {
            recorded.push_back(fs::weakly_canonical(record.Path).string());
            struct stat status {};
            ASSERT_EQ(::stat(record.Path.c_str(), &status), 0) << record.Path;
            EXPECT_EQ(record.Device, static_cast<uint64_t>(status.st_dev)) << record.Path;
            EXPECT_EQ(record.Inode, static_cast<uint64_t>(status.st_ino)) << record.Path;
            EXPECT_NE(record.Inode, 0u) << record.Path;
        }
        std::vector<std::string> expected;
        for (const std::string& file : c.Files) expected.push_back(fs::weakly_canonical(file).string());
        std::sort(recorded.begin(), recorded.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(recorded, expected) << c.Image;
    }
}

// The loop devices beneath a device, in a tree shaped like the kernel's: a partition leads to its
// disk, a mapping to the devices it is made of, down to the loop devices; a tree that names itself
// ends.
TEST(OfflineSources, LoopDevicesBeneathAreFoundThroughPartitionsAndMappings)
{
    Folder folder;
    const std::string block = folder / "devices/virtual/block";
    for (const char* made : {"loop0/loop", "loop0/loop0p1", "loop1/loop", "loop2/loop", "sda", "dm-0/slaves", "dm-1/slaves",
                             "dm-2/slaves", "md0/slaves"}) {
        fs::create_directories(block + "/" + made);
    }
    WriteFile(block + "/loop0/loop0p1/partition", {'1', '\n'});
    auto link = [&](const std::string& from, const std::string& to) { fs::create_directory_symlink(to, block + "/" + from); };
    link("dm-0/slaves/loop0p1", "../../loop0/loop0p1");
    link("dm-1/slaves/dm-0", "../../dm-0");
    link("dm-1/slaves/sda", "../../sda");
    link("dm-2/slaves/dm-2", "../../dm-2");
    link("md0/slaves/loop1", "../../loop1");
    link("md0/slaves/loop2", "../../loop2");
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"loop0", {block + "/loop0"}},          {"loop0/loop0p1", {block + "/loop0"}}, {"dm-0", {block + "/loop0"}},
        {"dm-1", {block + "/loop0"}},           {"sda", {}},                            {"dm-2", {}},
        {"md0", {block + "/loop1", block + "/loop2"}},
    };
    for (const auto& [device, loops] : cases) {
        std::vector<std::string> found = offline::LoopDevicesBeneath(block + "/" + device);
        std::sort(found.begin(), found.end());
        std::vector<std::string> expected;
        for (const std::string& loop : loops) expected.push_back(fs::canonical(loop).string());
        EXPECT_EQ(found, expected) << device;
    }
}

// The file a loop device reads is examined through it: no output may be it, by whatever name it is
// reached, and after its own name has gone.
TEST(OfflineMachine, TheBackingFileOfALoopDeviceIsEvidence)
{
    if (::geteuid() != 0 || !Shell("command -v losetup")) {
        RecordProperty("loop", "not run: needs root and losetup");
        return;
    }
    Folder folder;
    const std::string image = folder / "b.raw";
    WriteFile(image, SmallDisk());
    const std::optional<std::string> attached = AttachLoopDevice("-r", image);
    if (!attached) {
        RecordProperty("loop", "not run: no loop device can be set up here");
        return;
    }
    ASSERT_EQ(::link(image.c_str(), (folder / "Kestrel.log").c_str()), 0);
    ASSERT_EQ(::rename(image.c_str(), (folder / "moved.raw").c_str()), 0);
    const offline::LoadResult load = offline::LoadOfflineMachine({{*attached, true}});
    const bool listed = IsEvidence(folder / "moved.raw");
    NativeHandle output;
    const native::NTSTATUS refused = OpenOutputFile(output, standin::FromHost(folder / "Kestrel.log"),
                                                    native_access::FILE_GENERIC_WRITE, 0, native_access::FILE_OVERWRITE_IF);
    output.Reset();
    standin::ResetMachine();
    std::system(("losetup -d " + *attached).c_str());
    ASSERT_EQ(load.DisksOpened, 1u);
    EXPECT_TRUE(listed);
    EXPECT_EQ(refused, native::StatusOutputIsEvidence);
    std::ifstream kept(folder / "moved.raw", std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), SmallDisk());
}

// The disk of 8 MiB cut at 327,700 bytes of its QCOW2: the last data cluster is cut in the middle,
// which the library once fitted to the file and then copied whole.
TEST(OfflineSources, AQcowCutInsideAClusterIsRefusedNotReadPastTheFile)
{
    Folder folder;
    ASSERT_TRUE(Shell("truncate -s 8M " + (folder / "disk.img") + " && printf 'label: dos\\nstart=2048, size=8192, type=7, bootable\\n' | sfdisk -q " +
                      (folder / "disk.img")));
    ASSERT_TRUE(Shell("qemu-img convert -O qcow2 " + (folder / "disk.img") + " " + (folder / "full.qcow2")));
    fs::copy_file(folder / "full.qcow2", folder / "cut.qcow2");
    fs::resize_file(folder / "cut.qcow2", 327700);
    // The same header with clusters of 2^30 bytes, and of 2^8.
    std::vector<uint8_t> header(512);
    {
        std::ifstream file(folder / "full.qcow2", std::ios::binary);
        file.read(reinterpret_cast<char*>(header.data()), 512);
    }
    for (const auto& [name, bits] : {std::pair<std::string, uint8_t>{"huge.qcow2", 30}, {"tiny.qcow2", 8}}) {
        std::vector<uint8_t> bytes = header;
        bytes.resize(1u << 20);
        bytes[23] = bits;
        WriteFile(folder / name, bytes);
    }
    const std::pair<std::string, std::string> cases[] = {
        {"cut.qcow2", "is truncated or damaged: its QCOW2 data cannot be read to the end of the disk it describes"},
        {"huge.qcow2", "is damaged: its QCOW2 header gives clusters of 2^30 bytes, where QCOW2 has 512 bytes to 2 MiB"},
        {"tiny.qcow2", "is damaged: its QCOW2 header gives clusters of 2^8 bytes, where QCOW2 has 512 bytes to 2 MiB"},
    };
    for (const auto& [name, why] : cases) {
        std::string problem;
        EXPECT_FALSE(offline::OpenImage(folder / name, &problem)) << name;
        EXPECT_EQ(problem, why) << name;
    }
    std::string problem;
    std::shared_ptr<const offline::DiskSource> full = offline::OpenImage(folder / "full.qcow2", &problem);
    ASSERT_TRUE(full) << problem;
    uint8_t sector[512];
    EXPECT_TRUE(full->Read(full->Size() - 512, sector, 512));
}

// The compressed cluster whose data lies last in a QCOW2 file, found by a walk of its tables of the
// test's own: where its deflate stream starts and ends, where the sectors its entry gives end, and
// which cluster of the disk it holds. None when the file has none, or its stream does not inflate
// to one whole cluster.
struct LastCompressed {
    uint64_t Offset = 0;
    uint64_t StreamEnd = 0;
    uint64_t SectorsEnd = 0;
    uint64_t DiskCluster = 0;
};

std::optional<LastCompressed> FindLastCompressed(const std::vector<uint8_t>& file)
{
    auto load = [&file](uint64_t at, int count) {
        uint64_t value = 0;
        for (int i = 0; i < count; ++i) value = value << 8 | file.at(at + i);
        return value;
    };
    const uint32_t bits = static_cast<uint32_t>(load(20, 4));
    const uint64_t perTable = (uint64_t{1} << bits) / 8;
    const uint32_t shift = 62 - (bits - 8);
    std::optional<LastCompressed> last;
    for (uint64_t i = 0; i < load(36, 4); ++i) {
        const uint64_t table = load(load(40, 8) + 8 * i, 8) & 0x00fffffffffffe00ULL;
        for (uint64_t j = 0; table != 0 && j < perTable; ++j) {
            const uint64_t entry = load(table + 8 * j, 8);
            const uint64_t offset = entry & ((uint64_t{1} << shift) - 1);
            if (!(entry >> 62 & 1) || (last && offset < last->Offset)) continue;
            const uint64_t sectors = (entry >> shift & ((uint64_t{1} << (62 - shift)) - 1)) + 1;
            last = LastCompressed{offset, 0, (offset & ~uint64_t{511}) + sectors * 512, i * perTable + j};
        }
    }
    if (!last) return last;
    std::vector<uint8_t> cluster(std::size_t{1} << bits);
    z_stream stream{};
    inflateInit2(&stream, -12);
    stream.next_in = const_cast<uint8_t*>(file.data() + last->Offset);
    stream.avail_in = static_cast<uInt>(file.size() - last->Offset);
    stream.next_out = cluster.data();
    stream.avail_out = static_cast<uInt>(cluster.size());
    const int result = inflate(&stream, Z_FINISH);
    last->StreamEnd = last->Offset + stream.total_in;
    inflateEnd(&stream);
    if (result != Z_STREAM_END || stream.total_out != cluster.size()) return std::nullopt;
    return last;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Disks converted with `qemu-img convert -c`, with clusters of 512, 4096 and 65536 bytes: an MBR
// with logical partitions, the same with text in its last sectors, a GPT with text in a partition.
// The file ends right after its last compressed cluster, at the end of the sector holding the
// cluster's last byte, which is before the next cluster boundary and before where the entry's
// sector count runs when counted from the cluster's first byte. Every sector reads as
// `qemu-img convert -O raw` makes it of the same file; so it does when the file ends right after
// that cluster's deflate stream, in the middle of a sector (qemu reads such a file alike). A file
// cut inside that stream (by its last byte, or all but its first) is not read past its end: the
// disk's cluster it holds does not read, and the image is refused when that cluster holds the
// disk's last sector.
TEST(OfflineSources, CompressedQcowReadsEverySectorAsQemuImgConvertsIt)
{
    Folder folder;
    constexpr std::size_t DiskLength = 16u << 20;
    std::vector<uint8_t> text(300 * 512);
    std::minstd_rand random(7);
    const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = i % 77 == 76 ? '\n' : letters[random() % 64];
    std::vector<uint8_t> withText(DiskLength);
    std::copy(text.begin(), text.end(), withText.end() - static_cast<std::ptrdiff_t>(text.size()));
    WriteFile(folder / "mbr.img", std::vector<uint8_t>(DiskLength));
    WriteFile(folder / "mbr_text.img", withText);
    std::vector<uint8_t> gpt(DiskLength);
    std::copy(text.begin(), text.begin() + 200 * 512, gpt.begin() + 10240 * 512);
    WriteFile(folder / "gpt.img", gpt);
    const std::string table =
        "label: dos\nstart=2048, size=8192, type=7, bootable\nstart=10240, size=4096, type=c\nstart=14336, size=16384, type=5\n"
        "start=16384, size=4096, type=83\nstart=22528, size=4096, type=82\nstart=28672, size=2048, type=b\n";
    for (const char* name : {"mbr.img", "mbr_text.img"}) {
        ASSERT_TRUE(Shell("printf '" + table + "' | sfdisk -q " + (folder / name))) << "sfdisk (scripts/setup installs it)";
    }
    ASSERT_TRUE(Shell("sgdisk -n1:2048:+4M -t1:ef00 -n2:0:0 -t2:0700 " + (folder / "gpt.img"))) << "sgdisk";

    // Every sector of `path` against `expected`, but those of disk cluster `lost` (of
    // `clusterLength` bytes), which must not read.
    auto expectSectors = [](const std::string& path, const std::vector<uint8_t>& expected, uint64_t clusterLength,
                            std::optional<uint64_t> lost) {
        std::string problem;
        std::shared_ptr<const offline::DiskSource> source = offline::OpenImage(path, &problem);
        if (lost && (*lost + 1) * clusterLength >= expected.size()) {
            EXPECT_FALSE(source) << path << ": the disk's last sector is in the cut cluster";
            EXPECT_EQ(problem, "is truncated or damaged: its QCOW2 data cannot be read to the end of the disk it describes") << path;
            return;
        }
        ASSERT_TRUE(source) << path << ": " << problem;
        ASSERT_EQ(source->Size(), expected.size()) << path;
        uint8_t sector[512];
        std::size_t wrong = 0, unread = 0;
        for (uint64_t at = 0; at < expected.size(); at += 512) {
            const bool cut = lost && at / clusterLength == *lost;
            if (!source->Read(at, sector, 512)) {
                unread += !cut;
                continue;
            }
            EXPECT_FALSE(cut) << path << ": sector " << at / 512 << " of the cut cluster reads";
            wrong += std::memcmp(sector, expected.data() + at, 512) != 0;
        }
        EXPECT_EQ(wrong, 0u) << path << ": sectors that read otherwise than qemu-img's";
        EXPECT_EQ(unread, 0u) << path << ": sectors that do not read";
    };

    std::size_t cutsMade = 0;
    for (const char* disk : {"mbr", "mbr_text", "gpt"}) {
        for (const uint64_t clusterLength : {512u, 4096u, 65536u}) {
            const std::string name = std::string(disk) + "_" + std::to_string(clusterLength);
            const std::string image = folder / (name + ".qcow2");
            ASSERT_TRUE(Shell("qemu-img convert -c -O qcow2 -o cluster_size=" + std::to_string(clusterLength) + " " +
                              (folder / (std::string(disk) + ".img")) + " " + image)) << name;
            ASSERT_TRUE(Shell("qemu-img convert -O raw " + image + " " + (folder / (name + ".raw")))) << name;
            const std::vector<uint8_t> raw = ReadWholeFile(folder / (name + ".raw"));
            ASSERT_EQ(raw.size(), DiskLength) << name;
            expectSectors(image, raw, clusterLength, std::nullopt);

            // The cuts, where the last compressed cluster is the file's last data.
            const std::vector<uint8_t> bytes = ReadWholeFile(image);
            const std::optional<LastCompressed> last = FindLastCompressed(bytes);
            ASSERT_TRUE(last) << name << ": no whole compressed cluster";
            if (last->SectorsEnd != bytes.size()) continue;
            ++cutsMade;
            const std::string whole = folder / (name + "_stream.qcow2");
            WriteFile(whole, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(last->StreamEnd)));
            ASSERT_TRUE(Shell("qemu-img convert -O raw " + whole + " " + (folder / (name + "_stream.raw")))) << name;
            ASSERT_TRUE(ReadWholeFile(folder / (name + "_stream.raw")) == raw) << name << ": qemu-img reads the file otherwise";
            expectSectors(whole, raw, clusterLength, std::nullopt);
            for (const uint64_t end : {last->StreamEnd - 1, last->Offset + 1}) {
                const std::string cut = folder / (name + "_cut" + std::to_string(end) + ".qcow2");
                WriteFile(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end)));
                expectSectors(cut, raw, clusterLength, last->DiskCluster);
            }
        }
    }
    // The layouts are chosen so that the cuts are tried with every cluster size and on either side
    // of the disk's last sector.
    EXPECT_GE(cutsMade, 4u);
}

// One flipped byte in the first chunk of an E01: the chunk fails its checksum, so its sectors do not
// read (never as zeros or as the damaged bytes), the others do, and the damage is named.
TEST(OfflineSources, AnE01ChunkThatFailsItsChecksumDoesNotRead)
{
    Folder folder;
    const std::vector<uint8_t> disk = SmallDisk();
    WriteFile(folder / "disk.img", disk);
    ASSERT_TRUE(Shell("ewfacquire -u -q -t " + (folder / "good") + " -f encase6 -c none " + (folder / "disk.img")));
    std::vector<uint8_t> bytes;
    {
        std::ifstream file(folder / "good.E01", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), {});
    }
    // The chunk's data is the disk's first bytes, stored as they are.
    const auto at = std::search(bytes.begin(), bytes.end(), disk.begin(), disk.begin() + 512);
    ASSERT_NE(at, bytes.end());
    for (const std::size_t flip : {std::size_t{100}, std::size_t{4000}}) {
        std::vector<uint8_t> damaged = bytes;
        damaged[static_cast<std::size_t>(at - bytes.begin()) + flip] ^= 0x01;
        WriteFile(folder / "bad.E01", damaged);
        std::string problem;
        std::shared_ptr<const offline::DiskSource> source = offline::OpenImage(folder / "bad.E01", &problem);
        ASSERT_TRUE(source) << problem;
        uint8_t sector[512];
        EXPECT_FALSE(source->Read(0, sector, 512)) << flip;
        EXPECT_FALSE(source->Read(63 * 512, sector, 512)) << flip;
        std::vector<uint8_t> across(8 * 512);
        EXPECT_FALSE(source->Read(60 * 512, across.data(), across.size())) << flip;  // on into the next chunk
        std::vector<uint8_t> second(512);
        ASSERT_TRUE(source->Read(64 * 512, second.data(), 512)) << flip;
        EXPECT_TRUE(std::equal(second.begin(), second.end(), disk.begin() + 64 * 512));
        EXPECT_TRUE(source->Read(disk.size() - 512, sector, 512));
        EXPECT_EQ(source->PathNotes(),
                  std::vector<std::string>{"chunk 0 (sectors 0 to 63) fails its checksum: its sectors are unreadable"});
    }
    // In the machine: the note, and sector 0 unreadable.
    const offline::LoadResult load = offline::LoadOfflineMachine({{folder / "bad.E01", false}});
    ASSERT_EQ(load.DisksOpened, 1u);
    EXPECT_EQ(load.Notes, std::vector<std::string>{(folder / "bad.E01") +
                                                   ": chunk 0 (sectors 0 to 63) fails its checksum: its sectors are unreadable"});
    standin::ResetMachine();
}

// The machine built from images: numbering by place, the partition listing from the disk's tables,
// GPT partitions through the extended query, and a scan of the core on it.
TEST(OfflineMachine, DisksTakeTheNumberOfTheirPlaceAndListTheirPartitions)
{
    Folder folder;
    WriteFile(folder / "one.img", SmallDisk());
    WriteFile(folder / "three.img", SmallDisk());
    const offline::LoadResult load =
        offline::LoadOfflineMachine({{folder / "one.img", false}, {folder / "missing.img", false}, {folder / "three.img", false}});
    ASSERT_EQ(load.DisksOpened, 2u);
    ASSERT_EQ(load.Problems.size(), 1u);
    EXPECT_EQ(load.Problems[0], (folder / "missing.img") + ": cannot be opened: No such file or directory");

    DiskInfo info;
    EXPECT_EQ(QueryDiskInfo(u"\\Device\\Harddisk0\\DR0", info), 0);
    EXPECT_EQ(info.Media, DiskMedia::Fixed);
    EXPECT_EQ(info.Length, 4 << 20);
    EXPECT_NE(QueryDiskInfo(u"\\Device\\Harddisk1\\DR1", info), 0);
    EXPECT_EQ(QueryDiskInfo(u"\\Device\\Harddisk2\\DR2", info), 0);
    EXPECT_EQ(QueryDiskInfo(u"\\Device\\Harddisk2\\Partition1", info), 0);
    EXPECT_EQ(info.TypeText, u"0x07 NTFS / HPFS");
    EXPECT_EQ(info.BootIndicator, 0x80);
    EXPECT_EQ(info.Length, 4096 * 512);
    EXPECT_EQ(QueryDiskInfo(u"\\Device\\Harddisk2\\Partition2", info), 0);
    EXPECT_EQ(info.TypeText, u"0x0C FAT32 [LBA] ");
    EXPECT_NE(QueryDiskInfo(u"\\Device\\Harddisk2\\Partition3", info), 0);

    const std::optional<native::OfflineHost> host = native::QueryOfflineHost();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->System.rfind(u"Linux ", 0), 0u);
    ASSERT_EQ(host->Sources.size(), 2u);
    EXPECT_EQ(host->Sources[1].HardDisk, 2u);
    EXPECT_EQ(host->Sources[1].Format, u"raw");

    // Every read path answers from the image's bytes: nothing differs, nothing is FAKED.
    ClearScanLists();
    CommandOptions options;
    const CommandOutcome outcome = ScanAndReport(options, false);
    ASSERT_TRUE(outcome.Scan);
    ASSERT_EQ(outcome.Scan->Disks.size(), 2u);
    for (const DiskRecord& disk : outcome.Scan->Disks) {
        EXPECT_EQ(disk.Table, TableVerdict::Match);
        EXPECT_FALSE(disk.OldShown);
        EXPECT_TRUE(HasRead(disk.Readings, ReadAta));
        EXPECT_TRUE(HasRead(disk.Readings, ReadScsi));
        EXPECT_EQ(disk.Partitions.size(), 2u);
    }
    // The drivers check asks the running Windows: one line instead. The boot settings are read
    // from the disks' hives, and these disks hold none.
    std::vector<std::u16string> lines;
    for (const Finding& finding : outcome.Scan->Findings) lines.push_back(finding.Text);
    EXPECT_EQ(lines, (std::vector<std::u16string>{
                         u"Drivers: not checked, they ask the running Windows and these disks are offline",
                         u"BCD EmsSettings: not checked, no boot configuration store was found on these disks", u"\r\n",
                         u"System Start Options: not checked, no Windows installation was found on these disks", u"\r\n"}));
    EXPECT_EQ(outcome.Scan->Findings[0].Kind, FindingKind::NotApplicable);
    EXPECT_EQ(outcome.Scan->Findings[1].Kind, FindingKind::BootSettingsProblem);
    standin::ResetMachine();
    EXPECT_FALSE(native::QueryOfflineHost());
}

TEST(OfflineMachine, GptPartitionsAnswerOnlyTheExtendedQueryAsOnTheSystem)
{
    Folder folder;
    const std::string path = folder / "gpt.img";
    ASSERT_TRUE(Shell("truncate -s 8M " + path + " && sgdisk -n1:2048:+2M -t1:ef00 -n2:0:+1M -t2:01234567-89AB-CDEF-0123-456789ABCDEF -n3:0:0 -t3:8300 -A3:set:2 " + path));
    ASSERT_EQ(offline::LoadOfflineMachine({{path, false}}).DisksOpened, 1u);
    DiskInfo info;
    ASSERT_EQ(QueryDiskInfo(u"\\Device\\Harddisk0\\Partition1", info), 0);
    EXPECT_EQ(info.TypeText, u"EFI system");
    EXPECT_EQ(info.TypeByte, 0);
    EXPECT_EQ(info.Length, 2 << 20);
    EXPECT_EQ(info.BootIndicator, 0);
    ASSERT_EQ(QueryDiskInfo(u"\\Device\\Harddisk0\\Partition2", info), 0);
    EXPECT_EQ(info.TypeText.rfind(u"GPT type ", 0), 0u);  // a type this program has no name for
    ASSERT_EQ(QueryDiskInfo(u"\\Device\\Harddisk0\\Partition3", info), 0);
    EXPECT_EQ(info.TypeText, u"Linux filesystem");
    EXPECT_EQ(info.BootIndicator, 1);  // legacy BIOS bootable

    // The plain query is refused, as the system refuses it for a GPT partition.
    native::Handle handle = 0;
    ASSERT_EQ(native::NtCreateFile(&handle, 0x100001, {u"\\Device\\Harddisk0\\Partition1"}, 0, 3, 1, 0x20), 0);
    uint8_t partition[32] = {};
    EXPECT_EQ(native::NtDeviceIoControlFile(handle, IOCTL_DISK_GET_PARTITION_INFO, partition, 32, partition, 32),
              native::StatusInvalidDeviceRequest);
    native::NtClose(handle);
    standin::ResetMachine();
}

// A disk of logical partitions as the kernel lists it (sysfs, in 512-byte units: a two-sector stub
// for the extended slot, the logical ones from 5) is listed as Windows numbers it, from its tables.
TEST(OfflineMachine, KernelPartitionsAreListedAsWindowsNumbersThemWithTheDifferencesNoted)
{
    using Kernel = offline::DeviceIdentity::KernelPartition;
    // Table, in the disk's sectors: a primary at 2048 (4096 sectors), the extended slot at 8192
    // (16384), logicals at 10240 and 14336 (2048 each). The kernel counts 512-byte units.
    struct Case {
        const char* Name;
        uint32_t SectorSize;
        std::vector<Kernel> KernelList;  // starts and lengths in the disk's sectors, made 512-byte below
        std::vector<std::pair<uint64_t, uint64_t>> Listed;  // start and length, in the disk's sectors
        std::vector<std::string> Notes;  // the start of each note
        uint8_t ExtendedType = 0x05;
        std::vector<uint8_t> Types = {0x83, 0x83, 0x07};
    };
    const Case cases[] = {
        {"all listed, with the extended stub", 512,
         {{1, 2048, 4096}, {2, 8192, 2}, {5, 10240, 2048}, {6, 14336, 2048}},
         {{2048, 4096}, {10240, 2048}, {14336, 2048}}, {}},
        {"4096-byte sectors", 4096,
         {{1, 2048, 4096}, {2, 8192, 1}, {5, 10240, 2048}, {6, 14336, 2048}},
         {{2048, 4096}, {10240, 2048}, {14336, 2048}}, {}},
        {"a logical the kernel drops", 512,
         {{1, 2048, 4096}, {2, 8192, 2}, {5, 10240, 2048}},
         {{2048, 4096}, {10240, 2048}, {14336, 2048}},
         {"Partition3 (sectors 14336 to 16383) is in the disk's table but the kernel lists no partition there"}},
        {"a logical the kernel cuts short", 512,
         {{1, 2048, 4096}, {2, 8192, 2}, {5, 10240, 2048}, {6, 14336, 1000}},
         {{2048, 4096}, {10240, 2048}, {14336, 1000}},
         {"Partition3 has 2048 sectors in the disk's table; the kernel's partition 6 has 1000"}},
        {"a partition of the kernel's alone", 512,
         {{1, 2048, 4096}, {2, 8192, 2}, {5, 10240, 2048}, {6, 14336, 2048}, {7, 20000, 100}},
         {{2048, 4096}, {10240, 2048}, {14336, 2048}},
         {"the kernel's partition 7 (sectors 20000 to 20099) is in none of the disk's tables"}},
        // Linux follows a 0x85 chain, Windows lists the slot as a partition of its own.
        {"a Linux extended slot", 512,
         {{1, 2048, 4096}, {2, 8192, 2}, {5, 10240, 2048}, {6, 14336, 2048}},
         {{2048, 4096}, {8192, 16384}},
         {"the kernel's partition 5 (sectors 10240 to 12287) is in none of the disk's tables",
          "the kernel's partition 6 (sectors 14336 to 16383) is in none of the disk's tables"},
         0x85, {0x83, 0x85}},
    };
    for (const Case& c : cases) {
        const uint32_t size = c.SectorSize;
        std::vector<uint8_t> bytes(std::size_t{32768} * size);
        auto slot = [&](uint64_t sector, int index, uint8_t type, uint32_t start, uint32_t count) {
            uint8_t* raw = bytes.data() + sector * size + 446 + 16 * index;
            raw[4] = type;
            little_endian::Store32(raw + 8, start);
            little_endian::Store32(raw + 12, count);
            bytes[sector * size + 510] = 0x55;
            bytes[sector * size + 511] = 0xAA;
        };
        slot(0, 0, 0x83, 2048, 4096);
        slot(0, 1, c.ExtendedType, 8192, 16384);
        slot(8192, 0, 0x83, 2048, 2048);
        slot(8192, 1, 0x05, 4096, 4096);
        slot(12288, 0, 0x07, 2048, 2048);
        const DiskLayout layout = DecodeDiskLayout(
            [&](uint64_t first, uint32_t count, uint8_t* out) {
                std::memcpy(out, bytes.data() + first * size, std::size_t{count} * size);
                return true;
            },
            32768, size);
        ASSERT_EQ(layout.Partitions.size(), c.Types.size()) << c.Name;
        offline::DeviceIdentity identity;
        identity.KernelListing = true;
        for (const Kernel& kernel : c.KernelList) {
            // The stub's length is the kernel's own (two 512-byte units, or one sector of 4096).
            const uint64_t sectors = kernel.Number == 2 ? kernel.Sectors * (size == 512 ? 1 : 8) : kernel.Sectors * size / 512;
            identity.Partitions.push_back({kernel.Number, kernel.Start * size / 512, sectors});
        }
        std::vector<std::string> notes;
        const std::vector<standin::machine::Partition> listed = offline::KernelPartitions(identity, layout, size, &notes);
        ASSERT_EQ(listed.size(), c.Listed.size()) << c.Name;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].Start, c.Listed[i].first * size) << c.Name << " " << i;
            EXPECT_EQ(listed[i].Length, c.Listed[i].second * size) << c.Name << " " << i;
            EXPECT_EQ(listed[i].Type, c.Types[i]) << c.Name << " " << i;
        }
        ASSERT_EQ(notes.size(), c.Notes.size()) << c.Name << ": " << (notes.empty() ? "" : notes[0]);
        for (std::size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(notes[i].rfind(c.Notes[i], 0), 0u) << c.Name << ": " << notes[i];
    }
}

// The same through a real loop device with partition scanning: the device lists what the image
// lists. Where no loop device can be had, the property says so and the seam test above stands.
TEST(OfflineMachine, ALoopDeviceWithLogicalPartitionsListsWhatItsImageLists)
{
    if (::geteuid() != 0 || !Shell("command -v losetup && command -v sfdisk")) {
        RecordProperty("loop", "not run: needs root, losetup and sfdisk");
        return;
    }
    Folder folder;
    const std::string image = folder / "logical.img";
    ASSERT_TRUE(Shell("truncate -s 48M " + image + " && printf 'label: dos\\nstart=2048, size=16384, type=83\\n"
                      "start=20480, type=5\\nstart=22528, size=8192, type=7\\n' | sfdisk -q " + image));
    const std::optional<std::string> attached = AttachLoopDevice("-r -P", image);
    if (!attached) {
        RecordProperty("loop", "not run: no loop device can be set up here");
        return;
    }
    const std::string path = *attached;
    const std::string name = fs::path(path).filename().string();
    if (!fs::exists("/sys/block/" + name + "/" + name + "p1")) {
        std::system(("losetup -d " + path).c_str());
        RecordProperty("loop", "not run: this kernel lists no partition of a loop device");
        return;
    }
    auto rows = [](std::vector<std::u16string>* types, std::vector<int64_t>* lengths) {
        DiskInfo info;
        for (uint32_t i = 1; QueryDiskInfo(u"\\Device\\Harddisk0\\Partition" + standin::FromHost(std::to_string(i)), info) == 0; ++i) {
            types->push_back(info.TypeText);
            lengths->push_back(info.Length);
        }
    };
    const offline::LoadResult load = offline::LoadOfflineMachine({{path, true}});
    std::vector<std::u16string> deviceTypes, imageTypes;
    std::vector<int64_t> deviceLengths, imageLengths;
    rows(&deviceTypes, &deviceLengths);
    standin::ResetMachine();
    std::system(("losetup -d " + path).c_str());
    ASSERT_EQ(load.DisksOpened, 1u);
    for (const std::string& note : load.Notes) EXPECT_EQ(note.find("kernel"), std::string::npos) << note;
    ASSERT_EQ(offline::LoadOfflineMachine({{image, false}}).DisksOpened, 1u);
    rows(&imageTypes, &imageLengths);
    standin::ResetMachine();
    EXPECT_EQ(deviceTypes, (std::vector<std::u16string>{u"0x83 Linux ", u"0x07 NTFS / HPFS"}));
    EXPECT_EQ(deviceTypes, imageTypes);
    EXPECT_EQ(deviceLengths, (std::vector<int64_t>{16384 * 512, 8192 * 512}));
    EXPECT_EQ(deviceLengths, imageLengths);
}

// An image of a disk of 4096-byte sectors: its GPT header is in sector 1, at byte 4096. The image
// is made by sgdisk on a loop device of 4096-byte sectors.
TEST(OfflineMachine, AnImageWhoseGptHeaderIsAtByte4096IsReadInSectorsOf4096)
{
    if (::geteuid() != 0 || !Shell("command -v losetup && command -v sgdisk")) {
        RecordProperty("loop", "not run: needs root, losetup and sgdisk");
        return;
    }
    Folder folder;
    const std::string image = folder / "wide.img";
    ASSERT_TRUE(Shell("truncate -s 16M " + image));
    const std::optional<std::string> attached = AttachLoopDevice("--sector-size 4096", image);
    if (!attached) {
        RecordProperty("loop", "not run: no loop device of 4096-byte sectors can be set up here");
        return;
    }
    const std::string path = *attached;
    const bool made = Shell("sgdisk -n1:256:+2M -t1:ef00 -n2:0:+4M -t2:8300 " + path);
    std::system(("losetup -d " + path).c_str());
    ASSERT_TRUE(made);
    const offline::LoadResult load = offline::LoadOfflineMachine({{image, false}});
    ASSERT_EQ(load.DisksOpened, 1u);
    EXPECT_EQ(load.Notes, std::vector<std::string>{
                              image + ": its GPT header is at byte 4096 and not at 512: read as a disk of 4096-byte sectors"});
    DiskInfo info;
    ASSERT_EQ(QueryDiskInfo(u"\\Device\\Harddisk0\\Partition1", info), 0);
    EXPECT_EQ(info.TypeText, u"EFI system");
    EXPECT_EQ(info.Length, 2 << 20);
    ASSERT_EQ(QueryDiskInfo(u"\\Device\\Harddisk0\\Partition2", info), 0);
    EXPECT_EQ(info.TypeText, u"Linux filesystem");
    EXPECT_EQ(info.Length, 4 << 20);
    EXPECT_NE(QueryDiskInfo(u"\\Device\\Harddisk0\\Partition3", info), 0);
    standin::ResetMachine();
    // A disk of 512-byte sectors whose sector 8 happens to start with the same text is not one.
    std::vector<uint8_t> plain = SmallDisk();
    std::memcpy(plain.data() + 512, "EFI PART", 8);
    std::memcpy(plain.data() + 4096, "EFI PART", 8);
    WriteFile(folder / "plain.img", plain);
    const offline::LoadResult second = offline::LoadOfflineMachine({{folder / "plain.img", false}});
    EXPECT_TRUE(second.Notes.empty());
    ASSERT_EQ(QueryDiskInfo(u"\\Device\\Harddisk0\\Partition1", info), 0);
    EXPECT_EQ(info.Length, 4096 * 512);
    standin::ResetMachine();
}

// The current folder for the length of a scope: the scan and -S write their dumps there.
class InFolder {
public:
    explicit InFolder(const std::string& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

// A disk in memory whose logical sectors are of `sectorSize` bytes, as a block device of 4096-byte
// sectors is (BLKSSZGET) or an image found to hold one.
class MemorySource final : public offline::DiskSource {
public:
    MemorySource(std::vector<uint8_t> bytes, uint32_t sectorSize) : bytes_(std::move(bytes)), sectorSize_(sectorSize) {}
    uint64_t Size() const override { return bytes_.size(); }
    uint32_t SectorSize() const override { return sectorSize_; }
    offline::ImageFormat Format() const override { return offline::ImageFormat::Raw; }
    bool Read(uint64_t offset, uint8_t* out, std::size_t length) const override
    {
        if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
        std::memcpy(out, bytes_.data() + offset, length);
        return true;
    }

private:
    std::vector<uint8_t> bytes_;
    uint32_t sectorSize_;
};

// Sector numbers on a disk of 4096-byte sectors count in its own sectors: the VBR scan reads the
// partition's first sectors, the other-sector scan the sectors after the MBR, -S the sector named,
// and the geometry query reports the sector the reads are made in.
TEST(OfflineMachine, ScansAndSectorDumpsOfADiskOf4096ByteSectorsCountInItsSectors)
{
    constexpr uint32_t Size = 4096;
    std::vector<uint8_t> bytes(std::size_t{4096} * Size);  // 16 MiB
    uint8_t* slot = bytes.data() + 446;
    slot[4] = 0x07;
    little_endian::Store32(slot + 8, 256);   // 1 MiB in
    little_endian::Store32(slot + 12, 2048);
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
    // An executable's header at the start of sector 40 (before the partition) and of sector 256 (the
    // partition's first); read in 512-byte units, neither is where either scan looks.
    for (const uint64_t sector : {40u, 256u}) {
        uint8_t* at = bytes.data() + sector * Size;
        at[0] = 'M';
        at[1] = 'Z';
        at[60] = 0x80;
        std::memcpy(at + 0x80, "PE\0\0", 4);
    }
    for (int i = 0; i < 512; ++i) bytes[Size + i] = static_cast<uint8_t>(i * 3 + 1);  // sector 1
    offline::InstallOfflineMachine({std::make_shared<MemorySource>(bytes, Size)}, u"disk images", {"wide.img"});

    EXPECT_EQ(QueryDiskSectorCount(u"\\Device\\Harddisk0\\DR0"), 4096u);
    // The scan and -S write their dumps in the current folder.
    Folder folder;
    const InFolder inFolder(folder / "");
    ScanOptions options;
    options.OtherSectors = true;
    options.Vbr = true;
    const ScanResult scan = RunDiskScan(ScanMode::Report, options, {}, nullptr);
    ASSERT_EQ(scan.Disks.size(), 1u);
    EXPECT_TRUE(HasRead(scan.Disks[0].Readings, ReadStandard));
    std::vector<std::u16string> finds;
    for (const Finding& finding : scan.Findings) {
        if (finding.Kind == FindingKind::OtherSector || finding.Kind == FindingKind::VbrSector) finds.push_back(finding.Text);
    }
    EXPECT_EQ(finds, (std::vector<std::u16string>{u"Device\\Harddisk0\\DR0 => PE file found in sector 40",
                                                  u"Device\\Harddisk0\\Partition1\\VBR => PE file found in sector 256"}));

    // -S 0 0 1: the first 512 bytes of sector 1.
    const SectorOutcome outcome = ShowOrDumpSector(0, 0, 1, SectorAction::Dump);
    std::vector<uint8_t> dumped;
    for (const auto& entry : fs::directory_iterator(fs::current_path())) {
        if (entry.path().extension() != ".bin") continue;
        std::ifstream file(entry.path(), std::ios::binary);
        dumped.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    EXPECT_TRUE(outcome.SectorRead);
    EXPECT_EQ(dumped, std::vector<uint8_t>(bytes.begin() + Size, bytes.begin() + Size + 512));
    standin::ResetMachine();
}

// A table entry that the system does not list gets its row from the table: on a disk of 4096-byte
// sectors its sector count is of 4096-byte sectors.
TEST(OfflineMachine, TableRowsOfADiskOf4096ByteSectorsCountItsSectors)
{
    for (const uint32_t size : {512u, 4096u}) {
        std::vector<uint8_t> bytes(std::size_t{4096} * size);
        uint8_t* slot = bytes.data() + 446;
        slot[4] = 0x05;  // a container whose chain has no boot record: the system lists nothing
        little_endian::Store32(slot + 8, 256);
        little_endian::Store32(slot + 12, 2048);
        bytes[510] = 0x55;
        bytes[511] = 0xAA;
        offline::InstallOfflineMachine({std::make_shared<MemorySource>(bytes, size)}, u"disk images", {"table.img"});
        Folder folder;
        ScanResult scan;
        {
            const InFolder inFolder(folder / "");
            scan = RunDiskScan(ScanMode::Report, ScanOptions{}, {}, nullptr);
        }
        standin::ResetMachine();
        ASSERT_EQ(scan.Disks.size(), 1u) << size;
        ASSERT_EQ(scan.Disks[0].Partitions.size(), 1u) << size;
        const PartitionRecord& row = scan.Disks[0].Partitions[0];
        EXPECT_EQ(row.Source, PartitionSource::TableSlot) << size;
        EXPECT_EQ(row.SizeBytes, 2048u * size) << size;
        EXPECT_EQ(row.SizeText, FormatSize(2048 * size / 1024)) << size;
    }
}

TEST(OfflineMachine, WholeDisksLeaveOutLoopRamAndEmptyDevices)
{
    Folder folder;
    const std::string block = folder / "block";
    for (const auto& [name, size] : std::vector<std::pair<std::string, std::string>>{
             {"sdb", "100"}, {"sda", "200"}, {"loop0", "100"}, {"ram0", "100"}, {"zram0", "100"}, {"sr0", "0"}, {"nvme0n1", "5"}}) {
        fs::create_directories(block + "/" + name);
        std::ofstream(block + "/" + name + "/size") << size << "\n";
    }
    std::string problem;
    EXPECT_EQ(offline::WholeDisks(&problem, block), (std::vector<std::string>{"/dev/nvme0n1", "/dev/sda", "/dev/sdb"}));
    EXPECT_TRUE(problem.empty());
    EXPECT_TRUE(offline::WholeDisks(&problem, folder / "none").empty());
    EXPECT_NE(problem.find("cannot list"), std::string::npos);
}

TEST(OfflineMachine, ARegularFileServesAsABlockDeviceThroughTheSamePath)
{
    Folder folder;
    WriteFile(folder / "device", SmallDisk());
    const offline::LoadResult load = offline::LoadOfflineMachine({{folder / "device", true}});
    ASSERT_EQ(load.DisksOpened, 1u);
    const std::optional<native::OfflineHost> host = native::QueryOfflineHost();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->Sources[0].Format, u"block device");
    EXPECT_EQ(host->Disks, u"block devices read from this host");
    DiskInfo info;
    EXPECT_EQ(QueryDiskInfo(u"\\Device\\Harddisk0\\Partition1", info), 0);
    standin::ResetMachine();
}

// A file of an efivarfs folder: the 4 attribute bytes (non-volatile, boot and run-time access),
// then the data.
void WriteVariable(const std::string& path, std::vector<uint8_t> data)
{
    data.insert(data.begin(), {0x07, 0x00, 0x00, 0x00});
    WriteFile(path, data);
}

std::string VariableStatus(std::u16string_view name, std::u16string_view guid, std::vector<uint8_t>* data)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(native::GetFirmwareVariable(name, guid, data)));
    return text;
}

TEST(OfflineMachine, FirmwareVariablesAreReadFromAnEfivarsFolderOneFileAtATime)
{
    constexpr char Global[] = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
    constexpr char16_t GlobalWide[] = u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C";
    constexpr char16_t ImageSecurity[] = u"d719b2cb-3d3a-4596-a3bc-dad00e67656f";
    Folder folder;
    WriteFile(folder / "disk.img", SmallDisk());
    fs::create_directory(folder / "vars");
    const std::string vars = folder / "vars";
    WriteVariable(vars + "/SecureBoot-" + Global, {0x01});
    WriteVariable(vars + "/SetupMode-" + Global, {0x00});
    WriteVariable(vars + "/PK-" + Global, {0xA1, 0x59, 0xC0, 0xA5});
    WriteVariable(vars + "/db-d719b2cb-3d3a-4596-a3bc-dad00e67656f", std::vector<uint8_t>(1u << 20, 0x30));
    WriteVariable(vars + "/Big-" + Global, std::vector<uint8_t>((1u << 20) + 1));
    WriteVariable(vars + "/Empty-" + Global, {});
    WriteFile(vars + "/Short-" + std::string(Global), {0x07, 0x00, 0x00});
    ASSERT_EQ(::mkfifo((vars + "/Fifo-" + Global).c_str(), 0600), 0);
    fs::create_directory(vars + "/Folder-" + Global);
    WriteVariable(folder / "PK-outside", {0x66});

    std::string problem;
    std::optional<standin::machine::MachineFirmware> firmware = offline::OfflineFirmware(vars, false, &problem);
    ASSERT_TRUE(firmware) << problem;
    ASSERT_EQ(offline::LoadOfflineMachine({{folder / "disk.img", false}}, std::move(firmware)).DisksOpened, 1u);
    const std::optional<native::FirmwareFacts> facts = native::QueryFirmwareFacts();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->Type, native::FirmwareType::Uefi);
    EXPECT_EQ(facts->SecureBoot, true);
    EXPECT_EQ(facts->SetupMode, false);
    EXPECT_EQ(facts->Source, standin::FromHost(vars));

    const struct {
        std::u16string Name;
        std::u16string Guid;
        std::string Status;
        std::size_t Length;  // on success
    } cases[] = {
        {u"PK", GlobalWide, "00000000", 4},  // the file's name has the GUID in lower case
        {u"pk", GlobalWide, "C0000034", 0},
        {u"db", ImageSecurity, "00000000", 1u << 20},
        {u"Big", GlobalWide, "80000005", 0},
        {u"Empty", GlobalWide, "00000000", 0},
        {u"Short", GlobalWide, "C0000102", 0},
        {u"Fifo", GlobalWide, "C0000024", 0},  // not waited on
        {u"Folder", GlobalWide, "C0000024", 0},
        {u"KEK", GlobalWide, "C0000034", 0},
        {u"../PK", u"utside-0000-0000-0000-000000000000", "C000000D", 0},  // no GUID
        {u"../vars/PK", GlobalWide, "C0000034", 0},  // a slash names no variable
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> data = {0xEE};
        EXPECT_EQ(VariableStatus(c.Name, c.Guid, &data), c.Status) << standin::ToHost(c.Name);
        if (c.Status == "00000000") {
            EXPECT_EQ(data.size(), c.Length) << standin::ToHost(c.Name);
        } else {
            EXPECT_EQ(data, std::vector<uint8_t>{0xEE}) << standin::ToHost(c.Name);
        }
    }
    std::vector<uint8_t> data;
    ASSERT_EQ(VariableStatus(u"PK", GlobalWide, &data), "00000000");
    EXPECT_EQ(data, (std::vector<uint8_t>{0xA1, 0x59, 0xC0, 0xA5}));

    // A variable changed on the host is read anew; one gone is gone.
    WriteVariable(vars + "/SecureBoot-" + Global, {0x00});
    fs::remove(vars + "/SetupMode-" + std::string(Global));
    const std::optional<native::FirmwareFacts> later = native::QueryFirmwareFacts();
    ASSERT_TRUE(later);
    EXPECT_EQ(later->SecureBoot, false);
    EXPECT_EQ(later->SetupMode, std::nullopt);
    standin::ResetMachine();
}

TEST(OfflineMachine, FirmwareIsTheHostsForItsOwnDisksAndUnknownForImages)
{
    Folder folder;
    WriteFile(folder / "disk.img", SmallDisk());
    std::string problem;
    // Images alone: nothing can be told.
    EXPECT_FALSE(offline::OfflineFirmware("", false, &problem, folder / "efi"));
    ASSERT_EQ(offline::LoadOfflineMachine({{folder / "disk.img", false}}).DisksOpened, 1u);
    EXPECT_FALSE(native::QueryFirmwareFacts());
    std::vector<uint8_t> data;
    EXPECT_EQ(VariableStatus(u"PK", u"8be4df61-93ca-11d2-aa0d-00e098032b8c", &data), "C00000BB");

    // A host booted by BIOS has no /sys/firmware/efi.
    std::optional<standin::machine::MachineFirmware> firmware = offline::OfflineFirmware("", true, &problem, folder / "efi");
    ASSERT_TRUE(firmware);
    ASSERT_EQ(offline::LoadOfflineMachine({{folder / "disk.img", true}}, std::move(firmware)).DisksOpened, 1u);
    std::optional<native::FirmwareFacts> facts = native::QueryFirmwareFacts();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->Type, native::FirmwareType::Bios);
    EXPECT_EQ(facts->Source, standin::FromHost(folder / "efi"));
    EXPECT_EQ(facts->SecureBoot, std::nullopt);
    EXPECT_EQ(VariableStatus(u"PK", u"8be4df61-93ca-11d2-aa0d-00e098032b8c", &data), "C00000BB");

    // A host booted by UEFI: its own variables.
    fs::create_directories(folder / "efi/efivars");
    WriteVariable(folder / "efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c", {0x01});
    firmware = offline::OfflineFirmware("", true, &problem, folder / "efi");
    ASSERT_TRUE(firmware);
    ASSERT_EQ(offline::LoadOfflineMachine({{folder / "disk.img", true}}, std::move(firmware)).DisksOpened, 1u);
    facts = native::QueryFirmwareFacts();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->Type, native::FirmwareType::Uefi);
    EXPECT_EQ(facts->SecureBoot, true);
    EXPECT_EQ(facts->Source, standin::FromHost(folder / "efi/efivars"));

    // A folder given that is none.
    EXPECT_FALSE(offline::OfflineFirmware(folder / "missing", false, &problem));
    EXPECT_EQ(problem.rfind(folder / "missing: ", 0), 0u) << problem;
    problem.clear();
    EXPECT_FALSE(offline::OfflineFirmware(folder / "disk.img", true, &problem));
    EXPECT_EQ(problem, folder / "disk.img: not a folder");
    standin::ResetMachine();
}

}  // namespace

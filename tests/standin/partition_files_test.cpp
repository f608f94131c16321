// The file systems of the stand-in's partitions: the files that a description lists below a
// partition device, the folders they imply, how they open, list and read, and the faults of their
// description. Directory records are read back byte by byte at the offsets of the system's layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "base/little_endian.h"
#include "disk/native_access.h"
#include "disk/native_files.h"
#include "platform/native.h"
#include "platform/standin/standin.h"
#include "tests/test_support.h"

namespace {

using native::NTSTATUS;

constexpr uint32_t ListFolder = 0x100001;  // FILE_LIST_DIRECTORY | SYNCHRONIZE
constexpr uint32_t ReadData = 0x100001;    // FILE_READ_DATA | SYNCHRONIZE
constexpr uint32_t ShareAll = 7;
constexpr uint32_t FolderOptions = 0x21;   // FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT
constexpr uint32_t FileOptions = 0x60;     // FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT

constexpr char16_t Root[] = u"\\Device\\Harddisk0\\Partition1\\";
constexpr char16_t BootFolder[] = u"\\Device\\Harddisk0\\Partition1\\EFI\\Boot";
constexpr char16_t BootFile[] = u"\\Device\\Harddisk0\\Partition1\\EFI\\Boot\\bootx64.efi";

// The bytes of a test file: each depends on its offset, so a read from the wrong place shows.
std::vector<uint8_t> Pattern(std::size_t length, uint8_t seed)
{
    std::vector<uint8_t> bytes(length);
    // Each byte is i*7 plus i/256 plus the seed, kept to 8 bits. The i/256 term shifts every
    // 256-byte block by one, so a read that lands a multiple of 256 bytes off still differs. For
    // seed 1, byte 0 is 1 and byte 256 is 2.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256 + seed);
    return bytes;
}

// One FILE_DIRECTORY_INFORMATION record as read back.
struct Record {
    // Kept in the stored case: the expected lists below carry the case that the description gave.
    std::u16string Name;
    uint32_t Attributes = 0;
    uint64_t EndOfFile = 0;
    bool operator==(const Record& other) const
    {
        return Name == other.Name && Attributes == other.Attributes && EndOfFile == other.EndOfFile;
    }
};

// gtest calls this overload to print a Record in failure messages, in place of its raw bytes.
void PrintTo(const Record& record, std::ostream* out)
{
    *out << standin::ToHost(record.Name) << " " << record.Attributes << " " << record.EndOfFile;
}

// The records of one answer, each checked to start at a multiple of 8 and to end within it.
std::vector<Record> Records(const std::vector<uint8_t>& bytes, uint32_t filled)
{
    std::vector<Record> records;
    // Walks the chain by each record's next-entry offset at byte 0, and stops when that offset is
    // 0. It also stops when a record header of 64 bytes would run past what the call reported as
    // filled.
    for (uint32_t at = 0;;) {
        EXPECT_EQ(at % 8, 0u);
        EXPECT_LE(at + 64, filled);
        if (at + 64 > filled) break;
        const uint8_t* record = bytes.data() + at;
        // FILE_DIRECTORY_INFORMATION keeps EndOfFile at 40, AllocationSize at 48, FileAttributes
        // at 56, the name's byte length at 60 and the UTF-16 name from 64.
        const uint32_t nameLength = little_endian::Load32(record + 60);
        EXPECT_LE(at + 64 + nameLength, filled);
        Record read{{}, little_endian::Load32(record + 56), little_endian::Load64(record + 40)};
        // Stops at the reported fill even when the stated name length claims more, so a bad length
        // fails the check above rather than reading stale buffer bytes.
        for (uint32_t i = 0; i + 1 < nameLength && at + 64 + i + 1 < filled; i += 2) {
            read.Name.push_back(static_cast<char16_t>(little_endian::Load16(record + 64 + i)));
        }
        // The allocation is the end of file rounded up to whole clusters.
        EXPECT_EQ(little_endian::Load64(record + 48), (read.EndOfFile + 4095) / 4096 * 4096);
        records.push_back(read);
        const uint32_t next = little_endian::Load32(record);
        if (next == 0) break;
        at += next;
    }
    return records;
}

// Each test gets a fresh temporary folder holding the three images. The folder is also the base
// that image names in a description are resolved against.
class PartitionFilesTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // Written before any description is loaded, since loading opens each named image. The
        // "none.bin" case below fails at load for that reason.
        WriteBytes(Folder() / "boot.bin", Pattern(3000, 1));
        WriteBytes(Folder() / "manager.bin", Pattern(70000, 2));
        WriteBytes(Folder() / "startup.bin", Pattern(17, 3));
    }
    void TearDown() override
    {
        // Drops whatever machine a test loaded, so no partition files carry over into the next
        // test.
        standin::ResetMachine();
        TempFolderTest::TearDown();
    }

    // Gives the loader's error message, or an empty string when the description was accepted.
    std::string Load(const std::string& json) { return standin::LoadMachineText(json, Folder().string(), "machine.json"); }

    // A disk with an EFI system partition whose file system shows five files, a second partition
    // that shows none, and a file on drive C:.
    void LoadMachine()
    {
        // The fifth path spells the device in other cases yet lands in the same partition root.
        // Three files name no image, so they read as empty. Partition 2 is listed with no files.
        ASSERT_EQ(Load(R"({"version": 1,
            "disks": [{"hardDisk": 0, "dr": 0, "size": 1073741824, "partitions": [{"type": 239, "length": 104857600}, {}]}],
            "files": [
              {"path": "\\Device\\Harddisk0\\Partition1\\EFI\\Boot\\bootx64.efi", "image": "boot.bin"},
              {"path": "\\Device\\Harddisk0\\Partition1\\EFI\\Microsoft\\Boot\\bootmgfw.efi", "image": "manager.bin"},
              {"path": "\\Device\\Harddisk0\\Partition1\\EFI\\Boot\\fbx64.efi"},
              {"path": "\\Device\\Harddisk0\\Partition1\\EFI\\tools.txt"},
              {"path": "\\device\\HARDDISK0\\partition1\\startup.nsh", "image": "startup.bin"},
              {"path": "C:\\Windows\\system32\\ntoskrnl.exe"}]})"),
                  "");
    }

    // Defaults to disposition 1 with the case-insensitive attribute, so a plain open matches names
    // in any case.
    NTSTATUS Open(std::u16string_view path, native::Handle* handle, uint32_t access, uint32_t options,
                  uint32_t disposition = 1, uint32_t attributes = native::OBJ_CASE_INSENSITIVE)
    {
        return native::NtCreateFile(handle, access, native::ObjectAttributes{path, attributes}, 0, ShareAll, disposition,
                                    options);
    }

    // Every record of a folder, in as many calls as a buffer of `length` bytes takes.
    std::vector<Record> List(std::u16string_view path, uint32_t length = 4096)
    {
        native::Handle folder = 0;
        // A failed open leaves the handle 0, which skips the loop below, so the listing comes back
        // empty and the comparison fails too.
        EXPECT_EQ(Open(path, &folder, ListFolder, FolderOptions), 0) << standin::ToHost(path);
        std::vector<Record> records;
        std::vector<uint8_t> buffer(length);
        // Only the first call restarts the scan; later calls go on from where the previous one
        // stopped, until the listing reports no more files.
        for (bool first = true; folder; first = false) {
            uint32_t filled = 0;
            const NTSTATUS status = native::NtQueryDirectoryFile(folder, buffer.data(), length, 1, first, &filled);
            if (status == native::StatusNoMoreFiles) break;
            EXPECT_EQ(status, 0);
            if (status != 0) break;
            for (const Record& record : Records(buffer, filled)) records.push_back(record);
        }
        native::NtClose(folder);
        return records;
    }
};

TEST_F(PartitionFilesTest, FoldersListTheirFilesAndImpliedFoldersInDescriptionOrder)
{
    LoadMachine();
    // The expected order is the order in which a name first appears in the description, not
    // alphabetical. EFI lists Boot, Microsoft, then tools.txt, the order of the description lines
    // that create them. Folders carry attribute 0x10 and size 0, files 0x20 and their image's
    // length.
    const std::pair<std::u16string_view, std::vector<Record>> cases[] = {
        {Root, {{u"EFI", 0x10, 0}, {u"startup.nsh", 0x20, 17}}},
        {u"\\Device\\Harddisk0\\Partition1\\EFI", {{u"Boot", 0x10, 0}, {u"Microsoft", 0x10, 0}, {u"tools.txt", 0x20, 0}}},
        {BootFolder, {{u"bootx64.efi", 0x20, 3000}, {u"fbx64.efi", 0x20, 0}}},
        {u"\\DEVICE\\HARDDISK0\\PARTITION1\\efi\\microsoft\\boot", {{u"bootmgfw.efi", 0x20, 70000}}},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(standin::ToHost(path));
        // The second listing's 88 bytes hold bootmgfw.efi, the longest name here at 64 + 24, but
        // never two records. Even EFI (72 padded) with startup.nsh (86) would need 158.
        EXPECT_EQ(List(path), expected);
        // A buffer that takes one record at a time gives the same, a call a record.
        EXPECT_EQ(List(path, 64 + 2 * 12), expected);
    }
}

TEST_F(PartitionFilesTest, ListingGoesOnWhereItEndedFillsWhatFitsAndRestarts)
{
    LoadMachine();
    native::Handle folder = 0;
    ASSERT_EQ(Open(BootFolder, &folder, ListFolder, FolderOptions), 0);
    // bootx64.efi takes 64 + 22 bytes, padded to 88; fbx64.efi 64 + 18 after it: 170 for both.
    struct Step {
        uint32_t Length;
        bool Restart;
        NTSTATUS Status;
        std::vector<std::u16string> Names;
        uint32_t Filled;
    };
    // Each step names its buffer length and restart flag, then the expected status, names and
    // fill. The fill ends at the last record's unpadded end, so one bootx64.efi gives 86, not 88.
    // 169 bytes is one short of both records, so only the first is sent. The 81-byte restart shows
    // that a failed call after a restart still overflows rather than skipping ahead.
    const Step steps[] = {
        {85, true, native::StatusBufferOverflow, {}, 0},  // not even the first record fits
        {169, false, 0, {u"bootx64.efi"}, 86},            // the first, not the second
        {169, false, 0, {u"fbx64.efi"}, 82},              // on from there
        {169, false, native::StatusNoMoreFiles, {}, 0},
        {170, true, 0, {u"bootx64.efi", u"fbx64.efi"}, 170},
        {170, false, native::StatusNoMoreFiles, {}, 0},
        {81, true, native::StatusBufferOverflow, {}, 0},
    };
    std::vector<uint8_t> buffer(200);
    standin::ClearAudit();
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.Length << (step.Restart ? " restart" : ""));
        // A sentinel: a failing call must leave the fill count untouched.
        uint32_t filled = 12345;
        ASSERT_EQ(native::NtQueryDirectoryFile(folder, buffer.data(), step.Length, 1, step.Restart, &filled), step.Status);
        if (step.Status != 0) {
            EXPECT_EQ(filled, 12345u);
            continue;
        }
        EXPECT_EQ(filled, step.Filled);
        std::vector<std::u16string> names;
        for (const Record& record : Records(buffer, filled)) names.push_back(record.Name);
        EXPECT_EQ(names, step.Names);
    }
    // Every call is audited with where it started.
    ASSERT_EQ(standin::Audit().size(), std::size(steps));
    EXPECT_EQ(standin::Audit()[2].Operation, "NtQueryDirectoryFile");
    EXPECT_EQ(standin::Audit()[2].Path, BootFolder);
    EXPECT_EQ(standin::Audit()[2].Index, 1u);
    EXPECT_EQ(standin::Audit()[2].Length, 169u);
    // The fifth step asked for a restart and so began again at record 0.
    EXPECT_TRUE(standin::Audit()[4].RestartScan);
    EXPECT_EQ(standin::Audit()[4].Index, 0u);
    // After a record that did not fit, the listing gives it to a buffer that holds it.
    uint32_t filled = 0;
    // The previous call overflowed on bootx64.efi after a restart. The listing did not move past
    // it, so a larger buffer now gets that same record first.
    ASSERT_EQ(native::NtQueryDirectoryFile(folder, buffer.data(), 200, 1, false, &filled), 0);
    EXPECT_EQ(Records(buffer, filled).front().Name, u"bootx64.efi");

    // Only class 1, and only with a buffer to fill.
    EXPECT_EQ(native::NtQueryDirectoryFile(folder, buffer.data(), 200, 2, true, &filled), native::StatusInvalidParameter);
    // A null buffer is refused with the same status as an unknown information class.
    EXPECT_EQ(native::NtQueryDirectoryFile(folder, nullptr, 200, 1, true, &filled), native::StatusInvalidParameter);
    native::NtClose(folder);

    // A file, a disk device and a folder opened without FILE_LIST_DIRECTORY are not listed.
    native::Handle handle = 0;
    ASSERT_EQ(Open(BootFile, &handle, ReadData, FileOptions), 0);
    EXPECT_EQ(native::NtQueryDirectoryFile(handle, buffer.data(), 200, 1, true, &filled), native::StatusInvalidParameter);
    native::NtClose(handle);
    // The partition device without the root's backslash opens as a device, not a folder, and so
    // cannot be listed.
    ASSERT_EQ(Open(u"\\Device\\Harddisk0\\Partition1", &handle, ReadData, FileOptions), 0);
    EXPECT_EQ(native::NtQueryDirectoryFile(handle, buffer.data(), 200, 1, true, &filled), native::StatusInvalidParameter);
    native::NtClose(handle);
    ASSERT_EQ(Open(BootFolder, &handle, 0x100080 /* FILE_READ_ATTRIBUTES | SYNCHRONIZE */, FolderOptions), 0);
    // The folder opens, but listing needs the list access the handle lacks. That gives access
    // denied rather than invalid parameter.
    EXPECT_EQ(native::NtQueryDirectoryFile(handle, buffer.data(), 200, 1, true, &filled), native::StatusAccessDenied);
    native::NtClose(handle);
    // The handle was closed just above, so it no longer names anything.
    EXPECT_EQ(native::NtQueryDirectoryFile(handle, buffer.data(), 200, 1, true, &filled), native::StatusInvalidHandle);
}

TEST_F(PartitionFilesTest, OpensFindFoldersAndFilesAndNeverChangeThem)
{
    LoadMachine();
    // Attributes of 0 ask for an exact-case match, unlike the default in Open.
    constexpr uint32_t Exact = 0;
    constexpr uint32_t GenericWrite = 0x40100000;
    struct Case {
        std::u16string_view Path;
        uint32_t Access;
        uint32_t Options;
        uint32_t Disposition;
        uint32_t Attributes;
        NTSTATUS Status;
    };
    const NTSTATUS NameNotFound = native::StatusObjectNameNotFound;
    const NTSTATUS PathNotFound = native::StatusObjectPathNotFound;
    // Exact-case opens: BOOTX64.EFI finds its folder but not the file, so the name is not found.
    // The efi spelling fails one level up, so the path is not found. Options 0x20 carry only the
    // synchronous flag, asking for neither a folder nor a file. Partition 2 is listed but shows no
    // files, so even its root is not found. A doubled or trailing backslash below the root is an
    // invalid name, while Root's trailing backslash names the root itself. Any create, replace or
    // overwrite disposition is denied, even for a name that is not there. Disposition 3 is allowed
    // only on an existing file.
    const Case cases[] = {
        {Root, ListFolder, FolderOptions, 1, 0x40, 0},
        {u"\\device\\harddisk0\\PARTITION1\\efi\\BOOT", ListFolder, FolderOptions, 1, 0x40, 0},
        {u"\\Device\\Harddisk0\\Partition1\\EFI\\BOOT\\BOOTX64.EFI", ReadData, FileOptions, 1, 0x40, 0},
        {BootFile, ReadData, FileOptions, 3, Exact, 0},  // FILE_OPEN_IF of a file that is there
        {u"\\Device\\Harddisk0\\Partition1\\EFI\\Boot\\BOOTX64.EFI", ReadData, FileOptions, 1, Exact, NameNotFound},
        {u"\\Device\\Harddisk0\\Partition1\\efi\\Boot\\bootx64.efi", ReadData, FileOptions, 1, Exact, PathNotFound},
        // A folder only as a folder, a file only as a file; neither said: either.
        {BootFile, ReadData, FolderOptions, 1, 0x40, native::StatusNotADirectory},
        {BootFolder, ListFolder, FileOptions, 1, 0x40, native::StatusFileIsADirectory},
        {BootFolder, ListFolder, 0x20, 1, 0x40, 0},
        {BootFile, ReadData, 0x20, 1, 0x40, 0},
        // What is not there.
        {u"\\Device\\Harddisk0\\Partition1\\EFI\\Boot\\grubx64.efi", ReadData, FileOptions, 1, 0x40, NameNotFound},
        {u"\\Device\\Harddisk0\\Partition1\\EFI\\Linux\\grubx64.efi", ReadData, FileOptions, 1, 0x40, PathNotFound},
        {u"\\Device\\Harddisk0\\Partition1\\startup.nsh\\x", ReadData, FileOptions, 1, 0x40, PathNotFound},
        {u"\\Device\\Harddisk0\\Partition2\\", ListFolder, FolderOptions, 1, 0x40, PathNotFound},  // shows no files
        {u"\\Device\\Harddisk0\\Partition2\\EFI", ListFolder, FolderOptions, 1, 0x40, PathNotFound},
        {u"\\Device\\Harddisk0\\Partition3\\EFI", ListFolder, FolderOptions, 1, 0x40, PathNotFound},  // not listed
        {u"\\Device\\Harddisk0\\Partition0\\EFI", ListFolder, FolderOptions, 1, 0x40, PathNotFound},
        {u"\\Device\\Harddisk1\\Partition1\\EFI", ListFolder, FolderOptions, 1, 0x40, PathNotFound},
        {u"\\Device\\Harddisk0\\Partition1\\EFI\\\\Boot", ListFolder, FolderOptions, 1, 0x40, native::StatusObjectNameInvalid},
        {u"\\Device\\Harddisk0\\Partition1\\EFI\\", ListFolder, FolderOptions, 1, 0x40, native::StatusObjectNameInvalid},
        // The partition device itself, without the backslash of its root, is no folder.
        {u"\\Device\\Harddisk0\\Partition1", ListFolder, FolderOptions, 1, 0x40, native::StatusNotADirectory},
        // Nothing is written, created, replaced or deleted.
        {BootFile, GenericWrite, FileOptions, 1, 0x40, native::StatusAccessDenied},
        {BootFile, 0x100003 /* FILE_READ_DATA | FILE_WRITE_DATA */, FileOptions, 1, 0x40, native::StatusAccessDenied},
        {BootFile, 0x110000 /* DELETE */, FileOptions, 1, 0x40, native::StatusAccessDenied},
        {BootFile, 0x100100 /* FILE_WRITE_ATTRIBUTES */, FileOptions, 1, 0x40, native::StatusAccessDenied},
        {BootFile, 0x10000000 /* GENERIC_ALL */, FileOptions, 1, 0x40, native::StatusAccessDenied},
        {BootFolder, 0x100004 /* FILE_ADD_SUBDIRECTORY */, FolderOptions, 1, 0x40, native::StatusAccessDenied},
        {BootFile, ReadData, FileOptions, 5 /* FILE_OVERWRITE_IF */, 0x40, native::StatusAccessDenied},
        {BootFile, ReadData, FileOptions, 0 /* FILE_SUPERSEDE */, 0x40, native::StatusAccessDenied},
        {BootFile, ReadData, FileOptions, 2 /* FILE_CREATE */, 0x40, native::StatusAccessDenied},
        {u"\\Device\\Harddisk0\\Partition1\\EFI\\Boot\\new.efi", ReadData, FileOptions, 2, 0x40, native::StatusAccessDenied},
        {u"\\Device\\Harddisk0\\Partition1\\EFI\\Boot\\new.efi", ReadData, FileOptions, 3, 0x40, native::StatusAccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(standin::ToHost(c.Path));
        standin::ClearAudit();
        native::Handle handle = 0;
        EXPECT_EQ(Open(c.Path, &handle, c.Access, c.Options, c.Disposition, c.Attributes), c.Status)
            << std::hex << c.Access << " " << c.Options << " " << c.Disposition;
        if (c.Status == 0) native::NtClose(handle);
        // Every open is audited, whether it succeeds or not, with the path exactly as given and
        // the status returned.
        ASSERT_FALSE(standin::Audit().empty());
        EXPECT_EQ(standin::Audit()[0].Operation, "NtCreateFile");
        EXPECT_EQ(standin::Audit()[0].Path, c.Path);
        EXPECT_EQ(standin::Audit()[0].Status, c.Status);
    }

    // An open file refuses every change too.
    native::Handle handle = 0;
    ASSERT_EQ(Open(BootFile, &handle, ReadData, FileOptions), 0);
    const std::vector<uint8_t> bytes(16, 0x66);
    uint32_t moved = 0;
    const int64_t size = 0;
    EXPECT_EQ(native::NtWriteFile(handle, bytes.data(), 16, nullptr, &moved), native::StatusAccessDenied);
    EXPECT_EQ(native::NtSetInformationFile(handle, &size, 8, native::FileEndOfFileInformation), native::StatusAccessDenied);
    native::FileIdentity identity;
    ASSERT_EQ(native::QueryFileIdentity(handle, &identity), 0);
    // An image shown as a partition file is not reported as a regular file of the host.
    EXPECT_FALSE(identity.Regular);  // never an output
    native::NtClose(handle);
    // Deleting an existing partition file is denied; deleting a name that is not there reports it
    // missing instead.
    EXPECT_EQ(native::NtDeleteFile(native::ObjectAttributes{BootFile}), native::StatusAccessDenied);
    EXPECT_EQ(native::NtDeleteFile(native::ObjectAttributes{u"\\Device\\Harddisk0\\Partition1\\EFI\\x.efi"}),
              native::StatusObjectNameNotFound);
    // The image on the host keeps the bytes it was written with.
    EXPECT_EQ(ReadBytes(Folder() / "boot.bin"), Pattern(3000, 1));
}

TEST_F(PartitionFilesTest, FilesReadTheirImagesBytesAtAnyOffset)
{
    LoadMachine();
    const std::vector<uint8_t> image = Pattern(3000, 1);
    native::Handle file = 0;
    ASSERT_EQ(Open(BootFile, &file, ReadData, FileOptions), 0);
    struct Case {
        int64_t Offset;
        uint32_t Length;
        NTSTATUS Status;
        uint32_t Moved;
    };
    // A read past the end is cut short: 2990 plus 100 gives the last 10 bytes. A read starting at
    // or beyond 3000 fails with end of file, while a zero-length read inside the file succeeds
    // with 0 bytes. A negative offset is refused.
    const Case cases[] = {
        {0, 512, 0, 512},  {1, 7, 0, 7},       {2999, 1, 0, 1},    {2990, 100, 0, 10},  // short at the end
        {0, 4096, 0, 3000}, {3000, 1, native::StatusEndOfFile, 0}, {5000, 512, native::StatusEndOfFile, 0},
        {100, 0, 0, 0},    {-1, 1, native::StatusInvalidParameter, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Offset << " " << c.Length);
        // One spare byte beyond the requested length, filled with 0xEE, shows whether a read wrote
        // past what it reported.
        std::vector<uint8_t> buffer(c.Length + 1, 0xEE);
        uint32_t moved = 12345;
        ASSERT_EQ(native::NtReadFile(file, buffer.data(), c.Length, &c.Offset, &moved), c.Status);
        if (c.Status != 0) {
            EXPECT_EQ(moved, 12345u);
            // A failing read leaves both the count and the buffer as they were.
            EXPECT_EQ(buffer, std::vector<uint8_t>(c.Length + 1, 0xEE));
            continue;
        }
        ASSERT_EQ(moved, c.Moved);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + moved, image.begin() + c.Offset));
        EXPECT_EQ(buffer[moved], 0xEE);  // nothing past what was read
    }
    // Without an offset a read goes on where the last one ended, or where the position was set.
    std::vector<uint8_t> buffer(100);
    uint32_t moved = 0;
    const int64_t start = 200;
    // The read at 200 leaves the position at 300, so the read without an offset returns bytes 300
    // to 399.
    ASSERT_EQ(native::NtReadFile(file, buffer.data(), 100, &start, &moved), 0);
    ASSERT_EQ(native::NtReadFile(file, buffer.data(), 100, nullptr, &moved), 0);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), image.begin() + 300));
    // From 2950 only 50 of the 3000 bytes remain, so a 100-byte read moves 50.
    ASSERT_TRUE(native::SetFilePointerEx(file, 2950));
    ASSERT_EQ(native::NtReadFile(file, buffer.data(), 100, nullptr, &moved), 0);
    EXPECT_EQ(moved, 50u);
    // The standard information tells the size.
    std::vector<uint8_t> information(24);
    // Class 5 is FileStandardInformation: EndOfFile sits at byte 8 and the Directory flag at byte
    // 21, which is 0 for a file and 1 for a folder below.
    ASSERT_EQ(native::NtQueryInformationFile(file, information.data(), 24, 5), 0);
    EXPECT_EQ(little_endian::Load64(information.data() + 8), 3000u);
    EXPECT_EQ(information[21], 0);
    native::NtClose(file);

    // A file without an image is empty; a folder is no file to read; a file opened for its
    // attributes alone gives no data.
    ASSERT_EQ(Open(u"\\Device\\Harddisk0\\Partition1\\EFI\\Boot\\fbx64.efi", &file, ReadData, FileOptions), 0);
    // Even offset 200 is past the end of a file without an image, whose size is 0.
    EXPECT_EQ(native::NtReadFile(file, buffer.data(), 100, &start, &moved), native::StatusEndOfFile);
    native::NtClose(file);
    ASSERT_EQ(Open(BootFolder, &file, ListFolder, FolderOptions), 0);
    // A folder handle is refused as a request of the wrong kind, not as an access fault.
    EXPECT_EQ(native::NtReadFile(file, buffer.data(), 100, &start, &moved), native::StatusInvalidDeviceRequest);
    ASSERT_EQ(native::NtQueryInformationFile(file, information.data(), 24, 5), 0);
    EXPECT_EQ(information[21], 1);
    native::NtClose(file);
    // 0x100080 is the attributes-only access from the listing test, without read data.
    ASSERT_EQ(Open(BootFile, &file, 0x100080, FileOptions), 0);
    EXPECT_EQ(native::NtReadFile(file, buffer.data(), 100, &start, &moved), native::StatusAccessDenied);
    native::NtClose(file);

    // An image cut short since the description was loaded no longer gives what the file showed.
    WriteBytes(Folder() / "boot.bin", Pattern(1000, 1));
    // The file still shows the 3000 bytes known when the description was loaded, though the image
    // now holds 1000.
    ASSERT_EQ(Open(BootFile, &file, ReadData, FileOptions), 0);
    const int64_t late = 900;
    EXPECT_EQ(native::NtReadFile(file, buffer.data(), 100, &late, &moved), 0);
    // From 900, 100 bytes end exactly at the image's new end and read. 200 bytes would need bytes
    // the image no longer has, so the read fails as a device fault rather than coming up short.
    EXPECT_EQ(native::NtReadFile(file, buffer.data(), 200, &late, &moved), native::StatusDeviceNotReady);
    native::NtClose(file);
}

TEST_F(PartitionFilesTest, TheImagesAreEvidenceThatNoOutputOverwrites)
{
    LoadMachine();
    // Loading a description marks each image it names, so an output of the program cannot be
    // opened onto one.
    EXPECT_TRUE(IsEvidence(Folder() / "manager.bin"));
    NativeHandle output;
    // Overwrite-if with write access is refused with the evidence status before the file is
    // changed.
    EXPECT_EQ(OpenOutputFile(output, Wide(Folder() / "manager.bin"), native_access::FILE_GENERIC_WRITE, 0,
                             native_access::FILE_OVERWRITE_IF),
              native::StatusOutputIsEvidence);
    EXPECT_EQ(ReadBytes(Folder() / "manager.bin"), Pattern(70000, 2));
}

TEST_F(PartitionFilesTest, BadPartitionFilesNameTheField)
{
    // A folder with an image's name, so that an image which opens but is no file can be named.
    std::filesystem::create_directory(Folder() / "folder.bin");
    const std::string start = R"({"version": 1, "disks": [{"size": 1073741824, "partitions": [{}]}], "files": [)";
    const std::string file = R"({"path": "\\Device\\Harddisk0\\Partition1\\)";
    const std::string names = "expected names of 1 to 255 characters after the partition";
    // Each bad description gets a message of one line that starts with the description's name and
    // the faulting field. Harddisk00 is no partition device, so the path is judged as a drive path
    // instead. Two files that differ only in case are the same file. A file may neither lie below
    // another file nor share its name with a folder that another file implies. The messages for
    // unreadable images are checked only up to their opening quote.
    const std::pair<std::string, std::string> cases[] = {
        {start + file + R"(EFI\\\\x.efi"}]})", "machine.json: files[0].path: " + names},
        {start + file + R"("}]})", "machine.json: files[0].path: " + names},
        {start + file + R"(EFI\\"}]})", "machine.json: files[0].path: " + names},
        {start + file + R"(EFI\\..\\x.efi"}]})", "machine.json: files[0].path: " + names},
        {start + file + R"(EFI\\a:b"}]})", "machine.json: files[0].path: " + names},
        {start + file + R"(EFI\\a\u0001b"}]})", "machine.json: files[0].path: " + names},
        {start + file + std::string(256, 'x') + R"("}]})", "machine.json: files[0].path: " + names},
        {start + R"({"path": "\\Device\\Harddisk0\\Partition2\\x.efi"}]})",
         R"(machine.json: files[0].path: \Device\Harddisk0\Partition2 is no partition that the disks list)"},
        {start + R"({"path": "\\Device\\Harddisk0\\Partition0\\x.efi"}]})",
         R"(machine.json: files[0].path: \Device\Harddisk0\Partition0 is no partition that the disks list)"},
        {start + R"({"path": "\\Device\\Harddisk1\\Partition1\\x.efi"}]})",
         R"(machine.json: files[0].path: \Device\Harddisk1\Partition1 is no partition that the disks list)"},
        {start + R"({"path": "\\Device\\Harddisk00\\Partition1\\x.efi"}]})",
         "machine.json: files[0].path: expected the path of a file on a drive"},
        {start + file + R"(x.efi", "image": "none.bin"}]})", "machine.json: files[0].image: cannot open \""},
        {start + file + R"(x.efi", "image": "folder.bin"}]})", "machine.json: files[0].image: \""},
        {start + file + R"(x.efi", "image": 5}]})", "machine.json: files[0].image: expected a text"},
        {start + file + R"(x.efi", "state": "locked"}]})", "machine.json: files[0].state: only a file on a drive"},
        {start + R"({"path": "C:\\x.sys", "image": "boot.bin"}]})", "machine.json: files[0].image: a file on a drive holds no data"},
        {start + file + R"(EFI\\x.efi"}, )" + file + R"(efi\\X.EFI"}]})", "machine.json: files[1].path: the same file as files[0]"},
        {start + file + R"(EFI"}, )" + file + R"(EFI\\x.efi"}]})",
         "machine.json: files[1].path: lies below files[0], which is a file"},
        {start + file + R"(EFI\\Boot\\x.efi"}, )" + file + R"(EFI\\boot"}]})",
         "machine.json: files[1].path: names a folder: files[0] lies below it"},
    };
    // A good machine is loaded first, so the loop below also shows that a rejected description
    // leaves it in place.
    ASSERT_EQ(Load(start + file + R"(EFI\\Boot\\bootx64.efi", "image": "boot.bin"}]})"), "");
    for (const auto& [json, expected] : cases) {
        const std::string message = Load(json);
        // A start position of 0 for rfind means the message begins with the expected text;
        // whatever follows, such as a host path, is not compared.
        EXPECT_EQ(message.rfind(expected, 0), 0u) << json << "\n  gave: " << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    // The machine of the good description is still in place.
    native::Handle handle = 0;
    // The boot file still opens after every rejected load, and it opens without the
    // case-insensitive attribute, its exact-case path matching the good description.
    ASSERT_EQ(native::NtCreateFile(&handle, ReadData, native::ObjectAttributes{BootFile}, 0, ShareAll, 1, FileOptions), 0);
    native::NtClose(handle);
}

}  // namespace

// The listing and reading of a partition's files through the file system, over the stand-in's
// partitions, and over answers of the system that no file system gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "disk/volume_files.h"
#include "platform/native.h"
#include "platform/standin/standin.h"
#include "tests/test_support.h"

// Beside the record, where the comparisons of the containers find them.
bool operator==(const VolumeFileEntry& a, const VolumeFileEntry& b)
{
    // Equality covers only the name, the folder flag and the size, and EXPECT_EQ on whole vectors
    // of entries uses it, so a difference in order or count fails the comparison as well.
    return a.Name == b.Name && a.Directory == b.Directory && a.Size == b.Size;
}

// Google Test calls PrintTo to show a value in a failure message; without it a mismatched entry
// would be shown as raw bytes.
void PrintTo(const VolumeFileEntry& entry, std::ostream* out)
{
    *out << standin::ToHost(entry.Name) << (entry.Directory ? " folder " : " file ") << entry.Size;
}

namespace {

using native::NTSTATUS;

// Both paths come from the machine loaded in SetUp: the folder holds bootx64.efi, backed by the
// 3000 bytes of boot.bin, and fbx64.efi, which has no image and so lists with size 0.
constexpr char16_t BootFolder[] = u"\\Device\\Harddisk0\\Partition1\\EFI\\Boot";
constexpr char16_t BootFile[] = u"\\Device\\Harddisk0\\Partition1\\EFI\\Boot\\bootx64.efi";

std::vector<uint8_t> Pattern(std::size_t length)
{
    std::vector<uint8_t> bytes(length);
    // The i / 256 term moves the sequence on at each 256 bytes, since 7 * i alone repeats there:
    // byte 0 is 1 and byte 256 is 2, so a chunk read from the wrong offset shows.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256 + 1);
    return bytes;
}

// "name-0001-..." and so on: long enough that a folder of thousands takes several calls.
std::string NumberedName(std::size_t number)
{
    std::string digits = std::to_string(number);
    digits.insert(0, 4 - std::min<std::size_t>(digits.size(), 4), '0');
    return "name-" + digits + "-long-enough-to-fill-the-listing-buffer.efi";
}

class VolumeFilesTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        WriteBytes(Folder() / "boot.bin", Pattern(3000));
        std::string json = R"({"version": 1, "disks": [{"size": 1073741824, "partitions": [{"type": 239}]}], "files": [
            {"path": "\\Device\\Harddisk0\\Partition1\\EFI\\Boot\\bootx64.efi", "image": "boot.bin"},
            {"path": "\\Device\\Harddisk0\\Partition1\\EFI\\Microsoft\\Boot\\bootmgfw.efi", "image": "boot.bin"},
            {"path": "\\Device\\Harddisk0\\Partition1\\EFI\\Boot\\fbx64.efi"})";
        // A folder as full as a listing takes, and one fuller.
        for (std::size_t i = 0; i < MaxFolderEntries; ++i) {
            json += R"(, {"path": "\\Device\\Harddisk0\\Partition1\\full\\)" + NumberedName(i) + "\"}";
        }
        for (std::size_t i = 0; i <= MaxFolderEntries; ++i) {
            json += R"(, {"path": "\\Device\\Harddisk0\\Partition1\\over\\)" + NumberedName(i) + "\"}";
        }
        ASSERT_EQ(standin::LoadMachineText(json + "]}", Folder().string(), "machine.json"), "");
        // Clearing the audit after the load makes a test's first call audit[0].
        standin::ClearAudit();
    }
    void TearDown() override
    {
        // The raw-answer hook goes first so that no later test gets the answers one test
        // installed.
        standin::SetRawAnswers({});
        standin::ResetMachine();
        TempFolderTest::TearDown();
    }

    // Every handle that opened was closed again.
    void ExpectAllClosed()
    {
        int opened = 0, closed = 0;
        for (const standin::AuditEntry& entry : standin::Audit()) {
            // Only opens that succeeded are counted, since a failed open leaves no handle to
            // close.
            opened += entry.Operation == "NtCreateFile" && entry.Status == 0;
            closed += entry.Operation == "NtClose" && entry.Status == 0;
        }
        EXPECT_EQ(opened, closed);
    }
};

TEST_F(VolumeFilesTest, ListsAFolderOpenedForListingAndClosesIt)
{
    std::vector<VolumeFileEntry> entries;
    ASSERT_EQ(ListVolumeFolder(BootFolder, &entries), 0);
    EXPECT_EQ(entries, (std::vector<VolumeFileEntry>{{u"bootx64.efi", false, 3000}, {u"fbx64.efi", false, 0}}));
    // The same vector is passed again: the second listing replaces the first, and the partition's
    // root shows its three folders with size 0.
    ASSERT_EQ(ListVolumeFolder(u"\\Device\\Harddisk0\\Partition1\\", &entries), 0);
    EXPECT_EQ(entries, (std::vector<VolumeFileEntry>{{u"EFI", true, 0}, {u"full", true, 0}, {u"over", true, 0}}));

    const std::vector<standin::AuditEntry>& audit = standin::Audit();
    ASSERT_GE(audit.size(), 3u);
    EXPECT_EQ(audit[0].Operation, "NtCreateFile");
    EXPECT_EQ(audit[0].Path, BootFolder);
    EXPECT_EQ(audit[0].DesiredAccess, 0x100001u);  // FILE_LIST_DIRECTORY | SYNCHRONIZE
    EXPECT_EQ(audit[0].ShareAccess, 7u);
    EXPECT_EQ(audit[0].CreateDisposition, 1u);
    EXPECT_EQ(audit[0].CreateOptions, 0x21u);      // FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT
    EXPECT_EQ(audit[1].Operation, "NtQueryDirectoryFile");
    // Information class 1 is FileDirectoryInformation; only the first query restarts the scan, and
    // the StatusNoMoreFiles answer to the second ends the listing.
    EXPECT_TRUE(audit[1].RestartScan);
    EXPECT_EQ(audit[1].InformationClass, 1u);
    EXPECT_EQ(audit[2].Operation, "NtQueryDirectoryFile");
    EXPECT_FALSE(audit[2].RestartScan);
    EXPECT_EQ(audit[2].Status, native::StatusNoMoreFiles);
    EXPECT_EQ(audit[3].Operation, "NtClose");
    ExpectAllClosed();
}

TEST_F(VolumeFilesTest, AFolderOfThousandsTakesSeveralCallsUpToTheBound)
{
    std::vector<VolumeFileEntry> entries;
    ASSERT_EQ(ListVolumeFolder(u"\\Device\\Harddisk0\\Partition1\\full", &entries), 0);
    ASSERT_EQ(entries.size(), MaxFolderEntries);
    for (std::size_t i = 0; i < entries.size(); ++i) ASSERT_EQ(entries[i].Name, standin::FromHost(NumberedName(i)));
    int calls = 0;
    for (const standin::AuditEntry& entry : standin::Audit()) calls += entry.Operation == "NtQueryDirectoryFile";
    // More than two queries shows that one listing buffer held only part of the folder.
    EXPECT_GT(calls, 2);

    // One more is more than a listing takes: the ones before it are kept.
    EXPECT_EQ(ListVolumeFolder(u"\\Device\\Harddisk0\\Partition1\\over", &entries), native::StatusBufferOverflow);
    ASSERT_EQ(entries.size(), MaxFolderEntries);
    EXPECT_EQ(entries.back().Name, standin::FromHost(NumberedName(MaxFolderEntries - 1)));

    // A listing that fails part way keeps what it had and says why.
    standin::FailOperation("NtQueryDirectoryFile", u"full", native::StatusIoDeviceError, 1);
    EXPECT_EQ(ListVolumeFolder(u"\\Device\\Harddisk0\\Partition1\\full", &entries), native::StatusIoDeviceError);
    // An entry count between none and the bound shows that the entries gathered before the failing
    // query were kept.
    EXPECT_GT(entries.size(), 0u);
    EXPECT_LT(entries.size(), MaxFolderEntries);
    ExpectAllClosed();
}

TEST_F(VolumeFilesTest, WhatIsNoFolderGivesTheOpensStatus)
{
    // A missing last name gives StatusObjectNameNotFound, while a missing folder on the way or a
    // missing partition gives StatusObjectPathNotFound.
    const std::pair<std::u16string_view, NTSTATUS> cases[] = {
        {u"\\Device\\Harddisk0\\Partition1\\EFI\\Linux", native::StatusObjectNameNotFound},
        {u"\\Device\\Harddisk0\\Partition1\\EFI\\Linux\\x", native::StatusObjectPathNotFound},
        {u"\\Device\\Harddisk0\\Partition2\\EFI", native::StatusObjectPathNotFound},
        {BootFile, native::StatusNotADirectory},
    };
    for (const auto& [path, status] : cases) {
        // The stale entry shows that a failed open empties the vector rather than leaving what was
        // in it.
        std::vector<VolumeFileEntry> entries{{u"stale", false, 1}};
        EXPECT_EQ(ListVolumeFolder(path, &entries), status) << standin::ToHost(path);
        EXPECT_TRUE(entries.empty());
    }
    ExpectAllClosed();
}

// A FILE_DIRECTORY_INFORMATION record: the name's length may be given apart from the name.
std::vector<uint8_t> RawRecord(uint32_t next, std::u16string_view name, uint32_t attributes = 0x20, uint64_t size = 5,
                               std::optional<uint32_t> nameLength = std::nullopt)
{
    // The FILE_DIRECTORY_INFORMATION layout: next-entry offset at 0, end of file at 40, attributes
    // at 56 (0x20 archive, 0x10 folder), name length in bytes at 60 and the UTF-16 name from 64,
    // so "x.efi" gives a record of 74 bytes.
    std::vector<uint8_t> record(64 + 2 * name.size());
    little_endian::Store32(record.data(), next);
    little_endian::Store64(record.data() + 40, size);
    little_endian::Store32(record.data() + 56, attributes);
    little_endian::Store32(record.data() + 60, nameLength.value_or(static_cast<uint32_t>(2 * name.size())));
    for (std::size_t i = 0; i < name.size(); ++i) little_endian::Store16(record.data() + 64 + 2 * i, name[i]);
    return record;
}

std::vector<uint8_t> Joined(std::vector<std::vector<uint8_t>> records)
{
    std::vector<uint8_t> bytes;
    for (const std::vector<uint8_t>& record : records) {
        // Each record starts on an 8-byte boundary: "." is 66 bytes and is padded to 72, and ".."
        // ends at 140 and is padded to 144, which matches the next-record offsets of 72 in the
        // cases.
        bytes.resize((bytes.size() + 7) / 8 * 8);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    return bytes;
}

TEST_F(VolumeFilesTest, AnswersThatContradictThemselvesStopTheListing)
{
    const NTSTATUS Corrupt = native::StatusFileCorruptError;
    const NTSTATUS Overflow = native::StatusBufferOverflow;
    // A case with this value answers with the full length of its bytes as the length filled.
    const uint32_t Whole = 0xFFFFFFFF;  // ReturnLength: the bytes given
    struct Case {
        const char* What;
        std::vector<uint8_t> Bytes;
        uint32_t Filled;
        bool Forever;  // the same answer to every call, else no more files after it
        NTSTATUS Status;
        std::vector<VolumeFileEntry> Entries;
    };
    // For "next record at the end" the 74-byte record is kept and only then does the offset of 80,
    // equal to the 80 bytes filled, fail; for "name past its record" a 40-byte name overruns the
    // 72-byte record into the next one.
    const Case cases[] = {
        {"good, with the dots", Joined({RawRecord(72, u"."), RawRecord(72, u".."), RawRecord(0, u"x.efi", 0x20, 9)}), Whole,
         false, 0, {{u"x.efi", false, 9}}},
        {"a folder's size is not taken", RawRecord(0, u"EFI", 0x10, 4096), Whole, false, 0, {{u"EFI", true, 0}}},
        {"next record past the bytes filled", RawRecord(200, u"x.efi"), Whole, false, Corrupt, {}},
        {"next record at the end", RawRecord(80, u"x.efi"), 80, false, Corrupt, {{u"x.efi", false, 5}}},
        {"next record inside this one", RawRecord(8, u"x.efi"), Whole, false, Corrupt, {}},
        {"name past the bytes filled", RawRecord(0, u"x.efi", 0x20, 5, 100), Whole, false, Corrupt, {}},
        {"name past its record", Joined({RawRecord(72, u"x.efi", 0x20, 5, 40), RawRecord(0, u"y")}), Whole, false, Corrupt, {}},
        {"odd name length", RawRecord(0, u"x.efi", 0x20, 5, 9), Whole, false, Corrupt, {}},
        {"empty name", RawRecord(0, u""), Whole, false, Corrupt, {}},
        {"a path for a name", RawRecord(0, u"..\\..\\x.efi"), Whole, false, Corrupt, {}},
        {"a NUL in the name", RawRecord(0, std::u16string_view(u"x\0y", 3)), Whole, false, Corrupt, {}},
        {"less than a record", RawRecord(0, u"x.efi"), 40, false, Corrupt, {}},
        {"nothing filled", {}, 0, false, Corrupt, {}},
        {"more filled than the buffer", RawRecord(0, u"x.efi"), 1u << 20, false, Corrupt, {}},
        {"a name longer than taken", RawRecord(0, std::u16string(MaxEntryNameLength + 1, u'n')), Whole, false, Overflow, {}},
        {"dots without end", RawRecord(0, u"."), Whole, true, Overflow, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        int calls = 0;
        standin::SetRawAnswers([&c, &calls](std::string_view operation, uint32_t, uint32_t) -> std::optional<standin::RawAnswer> {
            if (operation != "NtQueryDirectoryFile") return std::nullopt;
            if (calls++ > 0 && !c.Forever) return standin::RawAnswer{native::StatusNoMoreFiles, 0, {}};
            const uint32_t filled = c.Filled == Whole ? static_cast<uint32_t>(c.Bytes.size()) : c.Filled;
            return standin::RawAnswer{0, filled, c.Bytes};
        });
        std::vector<VolumeFileEntry> entries;
        EXPECT_EQ(ListVolumeFolder(BootFolder, &entries), c.Status);
        EXPECT_EQ(entries, c.Entries);
    }
    // The same record over and over fills the listing to its bound, and no further.
    int calls = 0;
    standin::SetRawAnswers([&calls](std::string_view operation, uint32_t, uint32_t) -> std::optional<standin::RawAnswer> {
        if (operation != "NtQueryDirectoryFile") return std::nullopt;
        ++calls;
        // 80 bytes filled around one 74-byte record gives one entry per call, duplicates included,
        // so the bound is reached after MaxFolderEntries calls and one more call finds the entry
        // over it.
        return standin::RawAnswer{0, 80, RawRecord(0, u"x.efi")};
    });
    std::vector<VolumeFileEntry> entries;
    EXPECT_EQ(ListVolumeFolder(BootFolder, &entries), native::StatusBufferOverflow);
    EXPECT_EQ(entries.size(), MaxFolderEntries);
    EXPECT_EQ(calls, static_cast<int>(MaxFolderEntries) + 1);
    ExpectAllClosed();
}

TEST_F(VolumeFilesTest, ReaderReadsAFileInChunksWhileItIsOpen)
{
    VolumeFileReader reader;
    std::vector<uint8_t> chunk(1000);
    uint32_t got = 0;
    // A reader that has opened nothing answers StatusInvalidHandle rather than reading.
    EXPECT_EQ(reader.Read(0, 1000, chunk.data(), &got), native::StatusInvalidHandle);

    ASSERT_EQ(reader.Open(BootFile), 0);
    ASSERT_TRUE(reader.IsOpen());
    const standin::AuditEntry& open = standin::Audit().front();
    // FILE_READ_DATA has the same value as FILE_LIST_DIRECTORY, so this mask equals the one the
    // listing's open uses.
    EXPECT_EQ(open.DesiredAccess, 0x100001u);  // FILE_READ_DATA | SYNCHRONIZE
    EXPECT_EQ(open.ShareAccess, 7u);
    EXPECT_EQ(open.CreateDisposition, 1u);
    EXPECT_EQ(open.CreateOptions, 0x60u);      // FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT
    std::vector<uint8_t> bytes;
    // The offset advances by what each read gave: 1000-byte chunks over 3000 bytes take three
    // reads, and the fourth, at 3000, gives StatusEndOfFile.
    for (uint64_t offset = 0;; offset += got) {
        const NTSTATUS status = reader.Read(offset, 1000, chunk.data(), &got);
        if (status == native::StatusEndOfFile) break;
        ASSERT_EQ(status, 0);
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    }
    EXPECT_EQ(bytes, Pattern(3000));
    // A read that runs past the end gives status 0 and only the bytes there, here 1.
    EXPECT_EQ(reader.Read(2999, 1000, chunk.data(), &got), 0);
    EXPECT_EQ(got, 1u);
    // The largest offset gives StatusEndOfFile, not an error from adding the count to it.
    EXPECT_EQ(reader.Read(UINT64_MAX, 1000, chunk.data(), &got), native::StatusEndOfFile);

    // Another open closes the file held; one that fails leaves none.
    EXPECT_EQ(reader.Open(BootFolder), native::StatusFileIsADirectory);
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(reader.Open(u"\\Device\\Harddisk0\\Partition1\\EFI\\Boot\\grubx64.efi"), native::StatusObjectNameNotFound);
    ASSERT_EQ(reader.Open(u"\\Device\\Harddisk0\\Partition1\\EFI\\Boot\\fbx64.efi"), 0);
    // fbx64.efi has no image, so its first read is already at the end.
    EXPECT_EQ(reader.Read(0, 1000, chunk.data(), &got), native::StatusEndOfFile);
    reader.Close();
    ExpectAllClosed();
    // The reader and the listing only read: no call in the audit writes.
    for (const standin::AuditEntry& entry : standin::Audit()) EXPECT_NE(entry.Operation, "NtWriteFile");
}

}  // namespace

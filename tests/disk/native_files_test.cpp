#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include <sys/stat.h>

#include "disk/native_files.h"
#include "disk/native_handle.h"
#include "tests/test_support.h"

namespace {

using native::NTSTATUS;

class NativeFilesTest : public TempFolderTest {};

const standin::AuditEntry* LastOpen()
{
    const auto& audit = standin::Audit();
    for (auto it = audit.rbegin(); it != audit.rend(); ++it) {
        if (it->Operation == "NtCreateFile") return &*it;
    }
    return nullptr;
}

TEST(AllocBuffer, GivesZeroFilledWholePages)
{
    uint8_t* block = AllocBuffer(512);
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
    block[4095] = 1;  // the whole page is ours
    FreeBuffer(block);
    FreeBuffer(nullptr);
}

// A one-page block given back is handed out again, zero-filled; so is each of a few at once. A
// larger block is given back to the system, never reused.
TEST(AllocBuffer, ReusesOnePageBlocksZeroFilled)
{
    ReleasePooledBuffers();
    uint8_t* first = AllocBuffer(512);
    ASSERT_NE(first, nullptr);
    std::fill(first, first + 4096, uint8_t{0xA5});
    FreeBuffer(first);
    uint8_t* again = AllocBuffer(528);
    EXPECT_EQ(again, first);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(again[i], 0) << i;

    std::vector<uint8_t*> blocks = {again};
    for (int k = 0; k < 11; ++k) blocks.push_back(AllocBuffer(512));
    for (uint8_t* block : blocks) {
        ASSERT_NE(block, nullptr);
        std::fill(block, block + 4096, uint8_t{0x5A});
    }
    EXPECT_EQ(std::set<uint8_t*>(blocks.begin(), blocks.end()).size(), blocks.size());  // never handed out twice
    for (uint8_t* block : blocks) FreeBuffer(block);
    std::set<uint8_t*> reused;
    for (int k = 0; k < 12; ++k) {
        uint8_t* block = AllocBuffer(4096);
        ASSERT_NE(block, nullptr);
        for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
        if (std::find(blocks.begin(), blocks.end(), block) != blocks.end()) reused.insert(block);
        block[0] = 1;
        blocks.push_back(block);
    }
    EXPECT_GE(reused.size(), 8u);  // the pool keeps eight (the system may give back the others' pages too)
    for (std::size_t k = 12; k < blocks.size(); ++k) FreeBuffer(blocks[k]);

    uint8_t* large = AllocBuffer(8192);
    ASSERT_NE(large, nullptr);
    FreeBuffer(large);
    uint8_t* small = AllocBuffer(512);
    EXPECT_NE(small, large);
    FreeBuffer(small);
    ReleasePooledBuffers();
}

TEST_F(NativeFilesTest, DumpFileIsReplacedAndOpenedAsTheSystemExpects)
{
    std::vector<uint8_t> first(4096, 0x11), second(4096, 0x22);
    ASSERT_EQ(WriteDumpFile(u"Hdd1_DR1", u"old", first.data()), 0);
    ASSERT_EQ(WriteDumpFile(u"Hdd1_DR1", u"old", second.data()), 0);
    EXPECT_EQ(ReadBytes(Folder() / "Dump_Hdd1_DR1.old"), std::vector<uint8_t>(512, 0x22));

    const standin::AuditEntry* open = LastOpen();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->Path, u"\\??\\" + Wide(Folder()) + u"/Dump_Hdd1_DR1.old");
    EXPECT_EQ(open->Attributes, 0x40u);
    EXPECT_EQ(open->DesiredAccess, 0x120116u);
    EXPECT_EQ(open->ShareAccess, 2u);
    // Opened as it stands (FILE_OPEN_IF) and emptied only once it is known to be no file under
    // examination: the open itself never cuts a file short.
    EXPECT_EQ(open->CreateDisposition, 3u);
    EXPECT_EQ(open->CreateOptions, 0x200860u);  // with FILE_OPEN_REPARSE_POINT: a link is never followed
    std::vector<std::string> after;
    const auto& audit = standin::Audit();
    for (auto k = static_cast<std::size_t>(open - audit.data()); k < audit.size(); ++k) after.push_back(audit[k].Operation);
    EXPECT_EQ(after, (std::vector<std::string>{"NtCreateFile", "QueryFileIdentity", "NtSetInformationFile", "NtWriteFile",
                                               "NtClose"}));
}

TEST_F(NativeFilesTest, DumpFileFailureIsReported)
{
    std::vector<uint8_t> sector(512, 1);
    standin::FailOperation("NtWriteFile", u"Dump_", native::StatusDiskFull);
    EXPECT_EQ(WriteDumpFile(u"Hdd0_DR0", u"mbr", sector.data()), native::StatusDiskFull);
    int opened = 0, closed = 0;
    for (const auto& entry : standin::Audit()) {
        opened += entry.Operation == "NtCreateFile" && entry.Status == 0;
        closed += entry.Operation == "NtClose";
    }
    EXPECT_EQ(opened, closed);  // the handle is closed on the failing path too
}

TEST_F(NativeFilesTest, QueryFileSize)
{
    WriteBytes(Folder() / "five.bin", {1, 2, 3, 4, 5});
    int64_t size = -1;
    EXPECT_EQ(QueryFileSize(Wide(Folder() / "five.bin"), &size), 0);
    EXPECT_EQ(size, 5);
    const standin::AuditEntry* open = LastOpen();
    EXPECT_EQ(open->DesiredAccess, 0x80100000u);
    EXPECT_EQ(open->ShareAccess, 1u);
    EXPECT_EQ(open->CreateDisposition, 1u);
    EXPECT_EQ(open->CreateOptions, 0x68u);

    size = -1;
    EXPECT_EQ(QueryFileSize(Wide(Folder() / "missing.bin"), &size), native::StatusObjectNameNotFound);
    EXPECT_EQ(QueryFileSize(Wide(Folder()), &size), native::StatusFileIsADirectory);
    EXPECT_NE(QueryFileSize(u"relative.bin", &size), 0);  // a native path names a file from the root
    EXPECT_EQ(size, -1);  // untouched on failure
}

TEST_F(NativeFilesTest, ReadFileSectorKeepsTheBufferOnFailure)
{
    std::vector<uint8_t> content(600);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i);
    WriteBytes(Folder() / "sector.bin", content);

    std::vector<uint8_t> buffer(4096, 0xEE);
    EXPECT_EQ(ReadFileSector(Wide(Folder() / "sector.bin"), buffer.data()), 0);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 512, content.begin()));
    EXPECT_EQ(buffer[512], 0xEE);
    EXPECT_EQ(LastOpen()->DesiredAccess, 0x120089u);
    EXPECT_EQ(LastOpen()->FileAttributes, 0x80u);
    EXPECT_EQ(LastOpen()->CreateOptions, 0x20u);

    std::vector<uint8_t> untouched(512, 0xEE);
    EXPECT_NE(ReadFileSector(Wide(Folder() / "missing.bin"), untouched.data()), 0);
    EXPECT_EQ(untouched, std::vector<uint8_t>(512, 0xEE));
}

TEST_F(NativeFilesTest, PloverLogAppendsUtf16AndDeletes)
{
    const std::u16string folder = Wide(Folder());
    EXPECT_EQ(AppendPloverLog(folder, u""), 0);  // creates it
    EXPECT_TRUE(std::filesystem::exists(Folder() / "Plover.log"));
    EXPECT_EQ(AppendPloverLog(folder, u"a"), 0);
    EXPECT_EQ(AppendPloverLog(folder, u"b\u00E9"), 0);
    EXPECT_EQ(ReadBytes(Folder() / "Plover.log"), (std::vector<uint8_t>{'a', 0, 'b', 0, 0xE9, 0}));
    EXPECT_EQ(LastOpen()->DesiredAccess, 0x100004u);
    EXPECT_EQ(LastOpen()->CreateDisposition, 3u);

    EXPECT_EQ(DeletePloverLog(folder), 0);
    EXPECT_FALSE(std::filesystem::exists(Folder() / "Plover.log"));
    EXPECT_EQ(DeletePloverLog(folder), native::StatusObjectNameNotFound);
    EXPECT_EQ(AppendPloverLog(Wide(Folder() / "no-such-folder"), u"x"), native::StatusObjectPathNotFound);
}

TEST(NativePathOf, DriveLettersNetworkSharesAndNativePaths)
{
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"C:\\Windows\\System32", u"\\??\\C:\\Windows\\System32"},
        {u"C:\\", u"\\??\\C:\\"},
        {u"\\\\server\\share\\cases", u"\\??\\UNC\\server\\share\\cases"},
        {u"\\\\server\\share", u"\\??\\UNC\\server\\share"},
        {u"\\??\\C:\\x", u"\\??\\C:\\x"},                           // native already
        {u"\\??\\UNC\\server\\share", u"\\??\\UNC\\server\\share"},
        {u"\\\\?\\C:\\long", u"\\??\\C:\\long"},                   // the Win32 long form
        {u"\\\\?\\UNC\\server\\share", u"\\??\\UNC\\server\\share"},
        {u"\\\\.\\C:\\x", u"\\??\\C:\\x"},
        {u"/home/user/cases", u"\\??\\/home/user/cases"},         // the stand-in's host paths
        {u"//server/share", u"\\??\\//server/share"},
    };
    for (const auto& [win32, native] : cases) EXPECT_EQ(NativePathOf(win32), native) << standin::ToHost(win32);
}

// A link where an output file goes, to a file, to nowhere or to a folder: refused with its own
// status before anything is opened, and what it points to stays as it was.
TEST_F(NativeFilesTest, OutputFilesRefuseLinks)
{
    const std::vector<uint8_t> sector(512, 0x5A);
    const std::vector<uint8_t> precious{'k', 'e', 'e', 'p'};
    const std::u16string folder = Wide(Folder());
    struct Kind {
        const char* Name;
        NTSTATUS (*Write)(std::u16string_view folder, const uint8_t* sector);
    };
    const Kind kinds[] = {
        {"Dump_Hdd0_DR0.mbr", [](std::u16string_view, const uint8_t* data) { return WriteDumpFile(u"Hdd0_DR0", u"mbr", data); }},
        {"Plover.log", [](std::u16string_view f, const uint8_t*) { return AppendPloverLog(f, u"report"); }},
    };
    for (const Kind& kind : kinds) {
        for (const char* target : {"target.bin", "missing.bin", "folder"}) {
            SCOPED_TRACE(std::string(kind.Name) + " -> " + target);
            for (const auto& entry : std::filesystem::directory_iterator(Folder())) std::filesystem::remove_all(entry);
            WriteBytes(Folder() / "target.bin", precious);
            std::filesystem::create_directory(Folder() / "folder");
            std::filesystem::create_symlink(Folder() / target, Folder() / kind.Name);
            standin::ClearAudit();

            EXPECT_EQ(kind.Write(folder, sector.data()), native::StatusReparsePointEncountered);
            EXPECT_EQ(LastOpen(), nullptr);  // refused on the link's attributes, before any open
            EXPECT_EQ(ReadBytes(Folder() / "target.bin"), precious);
            EXPECT_FALSE(std::filesystem::exists(Folder() / "missing.bin"));
            EXPECT_TRUE(std::filesystem::is_empty(Folder() / "folder"));
            EXPECT_TRUE(std::filesystem::is_symlink(Folder() / kind.Name));
        }
    }
}

// The stand-in's host side on its own: asked not to follow a link (FILE_OPEN_REPARSE_POINT), the
// open never reaches the target, even when the caller did not look first; a loop of links gets its
// own status.
// An output named in the system's device namespace (a disk, a volume, NUL, a device object) is
// refused before anything is opened: only a file is ever written.
TEST_F(NativeFilesTest, OutputFilesRefuseDeviceNames)
{
    std::vector<std::u16string> paths{u"\\\\.\\PhysicalDrive0", u"\\\\.\\C:", u"\\\\.\\NUL", u"\\\\?\\GLOBALROOT\\Device\\Harddisk0\\DR0",
                                      u"\\\\?\\PhysicalDrive1", u"\\\\?\\C:", u"\\??\\PhysicalDrive0"};
    // Host devices, pipes and sockets are told by what stands at the path, before any open for
    // writing: opening a disk for writing is an event of its own, even with no byte written.
    ASSERT_EQ(::mkfifo((Folder() / "fifo").c_str(), 0600), 0);
    paths.push_back(u"/dev/null");
    paths.push_back(Wide(Folder() / "fifo"));
    for (const char* disk : {"/dev/loop0", "/dev/sda", "/dev/vda"}) {
        struct stat status {};
        if (::stat(disk, &status) == 0 && S_ISBLK(status.st_mode)) paths.push_back(standin::FromHost(disk));
    }
    for (const std::u16string& path : paths) {
        SCOPED_TRACE(standin::ToHost(path));
        standin::ClearAudit();
        NativeHandle file;
        EXPECT_EQ(OpenOutputFile(file, path, 0x120116, 2, 5), native::StatusObjectTypeMismatch);
        EXPECT_FALSE(file);
        EXPECT_EQ(LastOpen(), nullptr);
    }
    // No current folder: no path at all, which nothing completes elsewhere.
    standin::ClearAudit();
    NativeHandle file;
    EXPECT_EQ(OpenOutputFile(file, u"", 0x120116, 2, 5), native::StatusObjectPathNotFound);
    EXPECT_EQ(LastOpen(), nullptr);
}

TEST_F(NativeFilesTest, StandInOpenDoesNotFollowALinkWhenAskedNotTo)
{
    const std::vector<uint8_t> precious{'k', 'e', 'e', 'p'};
    WriteBytes(Folder() / "target.bin", precious);
    std::filesystem::create_symlink(Folder() / "target.bin", Folder() / "link.bin");
    std::filesystem::create_symlink(Folder() / "nowhere.bin", Folder() / "dangling.bin");
    std::filesystem::create_directory(Folder() / "folder");
    std::filesystem::create_symlink(Folder() / "folder", Folder() / "folder-link");
    std::filesystem::create_symlink(Folder() / "loop-a", Folder() / "loop-b");
    std::filesystem::create_symlink(Folder() / "loop-b", Folder() / "loop-a");
    for (const char* name : {"link.bin", "dangling.bin", "folder-link", "loop-a"}) {
        SCOPED_TRACE(name);
        NativeHandle file;
        EXPECT_EQ(file.Open(u"\\??\\" + Wide(Folder() / name), 0x120116, 0, 2, 5, 0x200860),
                  native::StatusReparsePointEncountered);
        EXPECT_FALSE(file);
    }
    EXPECT_EQ(ReadBytes(Folder() / "target.bin"), precious);
    EXPECT_FALSE(std::filesystem::exists(Folder() / "nowhere.bin"));
    EXPECT_TRUE(std::filesystem::is_empty(Folder() / "folder"));

    // Followed as usual without the option; the loop cannot be.
    NativeHandle file;
    EXPECT_EQ(file.Open(u"\\??\\" + Wide(Folder() / "loop-a"), 0x120089, 0, 1, 1, 0x20), native::StatusReparsePointNotResolved);
    EXPECT_EQ(file.Open(u"\\??\\" + Wide(Folder() / "link.bin"), 0x120089, 0, 1, 1, 0x20), 0);

    // The attributes of a link are its own, whether or not it leads anywhere.
    EXPECT_EQ(native::GetFileAttributesW(Wide(Folder() / "link.bin")), native::FileAttributeReparsePoint);
    EXPECT_EQ(native::GetFileAttributesW(Wide(Folder() / "dangling.bin")), native::FileAttributeReparsePoint);
    EXPECT_EQ(native::GetFileAttributesW(Wide(Folder() / "folder-link")),
              native::FileAttributeReparsePoint | native::FileAttributeDirectory);
    EXPECT_EQ(native::GetFileAttributesW(Wide(Folder() / "target.bin")), 0x80u);
}

TEST_F(NativeFilesTest, FileIndexFollowsLinksAndTellsFilesApart)
{
    WriteBytes(Folder() / "a.bin", {1});
    WriteBytes(Folder() / "b.bin", {1});
    std::filesystem::create_symlink(Folder() / "a.bin", Folder() / "link.bin");
    std::filesystem::create_hard_link(Folder() / "a.bin", Folder() / "hard.bin");
    const std::optional<uint64_t> a = QueryFileIndex(Wide(Folder() / "a.bin"));
    ASSERT_TRUE(a);
    EXPECT_EQ(QueryFileIndex(Wide(Folder() / "link.bin")), a);
    EXPECT_EQ(QueryFileIndex(Wide(Folder() / "hard.bin")), a);
    EXPECT_NE(QueryFileIndex(Wide(Folder() / "b.bin")), a);
    EXPECT_EQ(QueryFileIndex(Wide(Folder() / "missing.bin")), std::nullopt);
}

}  // namespace

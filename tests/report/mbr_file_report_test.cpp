#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <sys/resource.h>

#include "base/utf16.h"
#include "report/mbr_file_report.h"
#include "tests/test_support.h"

namespace {

const std::filesystem::path Fixtures = KESTREL_FIXTURES;

std::vector<uint8_t> Utf16Bytes(const std::vector<std::u16string>& pieces)
{
    std::vector<uint8_t> bytes;
    for (const std::u16string& piece : pieces) utf16::AppendLittleEndian(bytes, piece);
    return bytes;
}


// Each golden log is the report of a fixture as if it had been given as C:\cases\<name>.bin.
// KESTREL_UPDATE_GOLDEN=1 rewrites them; read every rewritten log before committing it.
TEST(MbrFileReport, MatchesGoldenLogs)
{
    struct Case {
        const char* Fixture;
        const char16_t* Path;
        const char* Golden;
    };
    const Case cases[] = {
        {"zeros.bin", u"C:\\cases\\zeros.bin", "zeros.log"},
        {"ntfs_boot.bin", u"C:\\cases\\ntfs_boot.bin", "ntfs_boot.log"},
        {"entry3_only.bin", u"C:\\cases\\entry3_only.bin", "entry3_only.log"},
        {"nosig_bootable.bin", u"C:\\cases\\nosig_bootable.bin", "nosig_bootable.log"},
        {"four_entries.bin", u"C:\\cases\\four_entries.bin", "four_entries.log"},
        {"empty_table.bin", u"C:\\cases\\empty_table.bin", "empty_table.log"},
        {"ntfs_boot.bin", u"C:\\asm\\ntfs_boot.bin", "ntfs_boot_asm.log"},
        {"zeros.bin", u"C:\\cases\\zeros_ASM.bin", "zeros_asm.log"},
    };
    const bool update = std::getenv("KESTREL_UPDATE_GOLDEN") != nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Golden);
        const std::vector<uint8_t> sector = ReadBytes(Fixtures / c.Fixture);
        ASSERT_EQ(sector.size(), 512u);
        const std::vector<uint8_t> report =
            Utf16Bytes(BuildMbrFileReport(c.Path, sector.data(), WantsAsmListing(c.Path)));
        const std::filesystem::path golden = Fixtures / "golden" / c.Golden;
        if (update) WriteBytes(golden, report);
        EXPECT_TRUE(SameAsGolden(report, golden));
    }
}

TEST(MbrFileReport, ListingFlagAndLogFolder)
{
    EXPECT_TRUE(WantsAsmListing(u"C:\\cases\\mbr_asm.bin"));
    EXPECT_TRUE(WantsAsmListing(u"D:\\ASM\\mbr.bin"));
    EXPECT_TRUE(WantsAsmListing(u"D:\\asm tests\\mbr.bin"));
    EXPECT_FALSE(WantsAsmListing(u"C:\\cases\\mbr_Asm.bin"));
    EXPECT_EQ(LogFolderOf(u"/cases/mbr.bin"), u"/cases");
    EXPECT_EQ(LogFolderOf(u"/mbr.bin"), u"");  // the log lands in the root: "/Plover.log"
    EXPECT_EQ(LogFolderOf(u"mbr.bin"), native::GetCurrentDirectoryW());
}

TEST(MbrFileReport, LongPartitionBlocksAreWhole)
{
    const std::vector<uint8_t> sector = ReadBytes(Fixtures / "four_entries.bin");
    std::u16string all;
    for (const std::u16string& piece : BuildMbrFileReport(u"C:\\x.bin", sector.data(), false)) all += piece;
    // The longest type name with ten-digit sector numbers needs more than 260 characters.
    const std::u16string block = u"\r\n-----------------------[ PARTITION 4 ]------------------------\r\n\r\n"
                                 u"BOOTABLE        : NO\r\n"
                                 u"PARTITION_TYPE  : 0xEE ( EFI GPT[1] )\r\n"
                                 u"PARTITION_SIZE  : 2.00 To\r\n"
                                 u"STARTING_SECTOR : 4294967295\r\n"
                                 u"ENDING_SECTOR   : 8589934590\r\n"
                                 u"TOTAL_SECTORS   : 4294967295\r\n";
    EXPECT_NE(all.find(block), std::u16string::npos);
    EXPECT_NE(all.find(u"PARTITION_TYPE  : 0xBB ( Boot Wizard/Acronis Hidden )\r\n"), std::u16string::npos);
}

class AnalyzeMbrFileTest : public TempFolderTest {};

TEST_F(AnalyzeMbrFileTest, WritesTheReportBesideTheFileReplacingAnOldOne)
{
    const std::filesystem::path file = Folder() / "caf\xC3\xA9 mbr.bin";
    WriteBytes(file, ReadBytes(Fixtures / "ntfs_boot.bin"));
    WriteBytes(Folder() / "Plover.log", std::vector<uint8_t>(5000, 'x'));
    const std::u16string path = Wide(file);

    const MbrFileAnalysis result = AnalyzeMbrFile(path, false);
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.LogPath, Wide(Folder() / "Plover.log"));
    const std::vector<uint8_t> sector = ReadBytes(file);
    EXPECT_EQ(ReadBytes(Folder() / "Plover.log"), Utf16Bytes(BuildMbrFileReport(path, sector.data(), false)));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder()), {}), 2);  // nothing else written
}

TEST_F(AnalyzeMbrFileTest, UnreadableFileReadsAsZeros)
{
    const std::filesystem::path file = Folder() / "locked.bin";
    WriteBytes(file, ReadBytes(Fixtures / "ntfs_boot.bin"));
    standin::FailOperation("NtCreateFile", u"locked.bin", native::StatusAccessDenied);
    const std::u16string path = Wide(file);
    EXPECT_EQ(AnalyzeMbrFile(path, false).Status, 0);
    const std::vector<uint8_t> zeros(512, 0);
    EXPECT_EQ(ReadBytes(Folder() / "Plover.log"), Utf16Bytes(BuildMbrFileReport(path, zeros.data(), false)));
}

TEST_F(AnalyzeMbrFileTest, AppendFailureIsReportedAndLaterPiecesAreStillTried)
{
    const std::filesystem::path file = Folder() / "mbr.bin";
    WriteBytes(file, ReadBytes(Fixtures / "zeros.bin"));
    standin::FailOperation("NtWriteFile", u"Plover.log", native::StatusDiskFull);
    const MbrFileAnalysis result = AnalyzeMbrFile(Wide(file), false);
    EXPECT_EQ(result.Status, native::StatusDiskFull);
    // The whole log's one write, then each piece on its own.
    int writes = 0;
    for (const auto& entry : standin::Audit()) writes += entry.Operation == "NtWriteFile";
    EXPECT_EQ(writes, 1 + static_cast<int>(BuildMbrFileReport(Wide(file), ReadBytes(file).data(), false).size()));
    EXPECT_EQ(ReadBytes(file), ReadBytes(Fixtures / "zeros.bin"));  // the analysed file is untouched
}

// The file size limit that the next test lifts again once it is reached, as a full disk that gets
// room again: the write that reaches it fails after putting part of its bytes in.
rlimit SavedFileSizeLimit{};
void LiftFileSizeLimit(int) { setrlimit(RLIMIT_FSIZE, &SavedFileSizeLimit); }

// The write of the whole log fails part way and the rest then goes in: the log is whole, with
// nothing written twice, also when the cut falls inside a piece and inside a code unit.
TEST_F(AnalyzeMbrFileTest, LogCutPartWayIsCompletedWithNothingTwice)
{
    const std::filesystem::path file = Folder() / "mbr.bin";
    WriteBytes(file, ReadBytes(Fixtures / "ntfs_boot.bin"));
    const std::vector<uint8_t> whole = Utf16Bytes(BuildMbrFileReport(Wide(file), ReadBytes(file).data(), false));
    constexpr rlim_t Limit = 3001;
    ASSERT_GT(whole.size(), Limit);

    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &SavedFileSizeLimit), 0);
    const auto previous = std::signal(SIGXFSZ, LiftFileSizeLimit);
    rlimit limited = SavedFileSizeLimit;
    limited.rlim_cur = Limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const MbrFileAnalysis result = AnalyzeMbrFile(Wide(file), false);
    setrlimit(RLIMIT_FSIZE, &SavedFileSizeLimit);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(result.Status, native::StatusFileTooLarge);  // what the write that reached the limit gave
    EXPECT_EQ(ReadBytes(Folder() / "Plover.log"), whole);
}

}  // namespace

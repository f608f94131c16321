#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/result_store_memory.h"
#include "base/text.h"
#include "platform/standin/standin.h"
#include "scan/disk_scan.h"
#include "tests/test_support.h"

namespace {

const std::filesystem::path Examples = KESTREL_EXAMPLES;

std::u16string Joined(const std::vector<std::u16string>& lines)
{
    std::u16string text;
    for (const std::u16string& line : lines) text += line + u"\n";
    return text;
}

// The demo's UEFI disk, whose pass-through paths stop answering while its ESP's files are read:
// the path that still answers takes over, every file is read whole and digested as before, and the
// partition's problems say where the paths changed.
class EspPathsTest : public TempFolderTest {
protected:
    void TearDown() override
    {
        standin::ResetMachine();
        ResetResultStore();
        TempFolderTest::TearDown();
    }
};

TEST_F(EspPathsTest, PassThroughStopsPartWayAndTheStandardPathTakesOver)
{
    const std::string make = std::string(KESTREL_PYTHON) + " " + (Examples / "make_uefi_example.py").string() + " " +
                             Folder().string() + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "the demo's UEFI disk could not be made (sgdisk, mkfs.fat, mtools)";
    ASSERT_EQ(standin::LoadMachine((Folder() / "uefi.json").string()), "");
    ScanOptions options;
    const ScanResult whole = RunDiskScan(ScanMode::Report, options);
    ASSERT_EQ(whole.Esps.size(), 1u);
    ASSERT_EQ(whole.Esps[0].ReadBy, EspPath::Ata);
    ASSERT_TRUE(whole.Esps[0].Problems.empty()) << text::ToUtf8(Joined(whole.Esps[0].Problems));

    // The device controls of the whole scan, counted; the last ten are reads of the last files.
    std::size_t controls = 0;
    for (const standin::AuditEntry& entry : standin::Audit()) {
        controls += entry.Operation == "NtDeviceIoControlFile" && entry.Path == u"\\Device\\Harddisk0\\DR0";
    }
    ASSERT_GT(controls, 10u);
    ResetResultStore();
    standin::FailOperation("NtDeviceIoControlFile", u"\\Device\\Harddisk0\\DR0", native::StatusIoTimeout,
                           static_cast<uint32_t>(controls - 10));
    const ScanResult stopped = RunDiskScan(ScanMode::Report, options);
    ASSERT_EQ(stopped.Esps.size(), 1u);
    const EspRecord& esp = stopped.Esps[0];
    EXPECT_EQ(esp.ReadBy, EspPath::Standard);
    ASSERT_EQ(esp.Problems.size(), 1u);
    EXPECT_EQ(esp.Problems[0].rfind(u"the ATA path stopped answering at byte ", 0), 0u);
    EXPECT_NE(esp.Problems[0].find(u": read by standard from there"), std::u16string::npos);
    for (const EspPathRecord& other : esp.OtherPaths) EXPECT_EQ(other.State, EspPathState::NoAnswer);
    ASSERT_EQ(esp.Files.size(), whole.Esps[0].Files.size());
    for (std::size_t i = 0; i < esp.Files.size(); ++i) {
        EXPECT_TRUE(esp.Files[i].Read);
        EXPECT_EQ(esp.Files[i].Sha256Hex, whole.Esps[0].Files[i].Sha256Hex);
        EXPECT_EQ(esp.Files[i].Findings, whole.Esps[0].Files[i].Findings);
    }
}

// A file that the file system lists but will not let be read is not judged to differ: nothing
// could be compared, and the partition's problems say so.
TEST_F(EspPathsTest, AFileTheFileSystemWillNotReadIsSaidNotJudged)
{
    const std::string make = std::string(KESTREL_PYTHON) + " " + (Examples / "make_uefi_example.py").string() + " " +
                             Folder().string() + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "the demo's UEFI disk could not be made (sgdisk, mkfs.fat, mtools)";
    ASSERT_EQ(standin::LoadMachine((Folder() / "uefi.json").string()), "");
    standin::FailOperation("NtReadFile", u"\\Partition1\\EFI\\Boot\\bootx64.efi", native::StatusAccessDenied, 0);
    const ScanResult scan = RunDiskScan(ScanMode::Report, ScanOptions{});
    ASSERT_EQ(scan.Esps.size(), 1u);
    const EspRecord& esp = scan.Esps[0];
    ASSERT_EQ(esp.Problems.size(), 1u);
    EXPECT_EQ(esp.Problems[0], u"\\EFI\\Boot\\bootx64.efi: not read through the file system (status 0xC0000022)");
    for (const EspFileRecord& file : esp.Files) {
        EXPECT_TRUE(file.Read) << text::ToUtf8(file.Path);
        const bool differs = std::find(file.Findings.begin(), file.Findings.end(), EspFileFinding::DiffersFromFileSystem) !=
                             file.Findings.end();
        EXPECT_FALSE(differs) << text::ToUtf8(file.Path);
    }
}

}  // namespace

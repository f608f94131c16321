// The console front end in this process, on files and folders whose native calls the stand-in makes
// fail: a file that cannot be opened or read, a full disk under the log, the dumps or the report.
// Each failure gets its exit code and one message, and nothing but the named files is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/result_lists.h"
#include "app/result_store_memory.h"
#include "base/utf16.h"
#include "cli/console.h"
#include "disk/native_files.h"
#include "report/mbr_file_report.h"
#include "scan/disk_scan.h"
#include "tests/test_support.h"

namespace {

std::u16string Out;
std::u16string Err;

}  // namespace

// The front end's host functions, as cli/main.cpp gives them, writing into the two texts above.
void WriteOut(std::u16string_view text) { Out += text; }
void WriteErr(std::u16string_view text) { Err += text; }
bool WriteOutBytes(std::string_view bytes, std::u16string*)
{
    Out.append(bytes.begin(), bytes.end());
    return true;
}
std::u16string CompletePath(const std::u16string& path)
{
    if (path.empty() || path[0] == u'/') return path;
    return native::GetCurrentDirectoryW() + u"/" + path;
}
bool SlashStartsSwitch() { return false; }

namespace {

const std::filesystem::path Examples = KESTREL_EXAMPLES;
const std::filesystem::path Fixtures = KESTREL_FIXTURES;

class ConsoleFailuresTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ResetResultStore();
    }
    void TearDown() override
    {
        standin::ResetMachine();
        ResetResultStore();
        TempFolderTest::TearDown();
    }

    int Run(std::vector<std::u16string> words)
    {
        Out.clear();
        Err.clear();
        words.insert(words.begin(), u"kestrel");
        return RunConsole(words, false);
    }

    // The folder's files and their sizes.
    std::map<std::string, std::uintmax_t> Files() const
    {
        std::map<std::string, std::uintmax_t> files;
        for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
            files[entry.path().filename()] = entry.is_regular_file() ? entry.file_size() : 0;
        }
        return files;
    }

    void EmptyFolder() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(Folder())) std::filesystem::remove_all(entry);
    }
};

std::vector<uint8_t> Utf16Bytes(const std::vector<std::u16string>& pieces)
{
    std::vector<uint8_t> bytes;
    for (const std::u16string& piece : pieces) utf16::AppendLittleEndian(bytes, piece);
    return bytes;
}

TEST_F(ConsoleFailuresTest, SingleFileAnalysisWhenTheSystemRefuses)
{
    struct Case {
        const char* What;
        const char* Operation;
        const char16_t* PathPart;
        native::NTSTATUS Status;
        int ExitCode;
        const char16_t* Message;  // the part after the path; empty: no message
        std::map<std::string, std::uintmax_t> FilesAfter;
    };
    const std::size_t logSize = Utf16Bytes(BuildMbrFileReport(Wide(Folder() / "mbr.bin"),
                                                             ReadBytes(Fixtures / "zeros.bin").data(), false)).size();
    const Case cases[] = {
        {"the file cannot be opened", "NtCreateFile", u"mbr.bin", native::StatusAccessDenied, 1,
         u"mbr.bin: access denied\n", {{"mbr.bin", 512}}},
        {"the file is locked by another program", "NtCreateFile", u"mbr.bin", native::StatusSharingViolation, 1,
         u"mbr.bin: system status 0xC0000043\n", {{"mbr.bin", 512}}},
        {"the file cannot be read: taken as 512 zero bytes", "NtReadFile", u"mbr.bin", native::StatusDeviceNotReady, 0,
         u"", {{"mbr.bin", 512}, {"Plover.log", logSize}}},
        {"the log cannot be created", "NtCreateFile", u"Plover.log", native::StatusAccessDenied, 1,
         u"Plover.log: access denied\n", {{"mbr.bin", 512}}},
        {"the disk under the log is full", "NtWriteFile", u"Plover.log", native::StatusDiskFull, 1,
         u"Plover.log: the disk is full\n", {{"mbr.bin", 512}, {"Plover.log", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EmptyFolder();
        standin::ClearFailures();
        WriteBytes(Folder() / "mbr.bin", ReadBytes(Fixtures / "ntfs_boot.bin"));
        standin::FailOperation(c.Operation, c.PathPart, c.Status);

        EXPECT_EQ(Run({Wide(Folder() / "mbr.bin")}), c.ExitCode);
        const std::u16string message(c.Message);
        if (message.empty()) {
            EXPECT_EQ(Err, u"");
            EXPECT_EQ(Out, Wide(Folder() / "Plover.log") + u"\n");
        } else {
            EXPECT_EQ(Err.rfind(u"kestrel: ", 0), 0u) << standin::ToHost(Err);
            EXPECT_EQ(Err.substr(Err.size() - std::min(Err.size(), message.size())), message) << standin::ToHost(Err);
            EXPECT_EQ(Out, u"");
        }
        EXPECT_EQ(Files(), c.FilesAfter);
        EXPECT_EQ(ReadBytes(Folder() / "mbr.bin"), ReadBytes(Fixtures / "ntfs_boot.bin"));  // never touched
    }
}

// The log that the analysis would replace: the file analysed itself (by name or through a link),
// an old log that cannot be deleted, an old log that is a link. Each is refused with exit code 1
// and one message, before anything is written, and every file stays as it was.
TEST_F(ConsoleFailuresTest, SingleFileAnalysisLeavesTheOldLogAlone)
{
    const std::vector<uint8_t> sector = ReadBytes(Fixtures / "ntfs_boot.bin");
    struct Case {
        const char* What;
        void (*Setup)(const std::filesystem::path& folder, const std::vector<uint8_t>& sector);
        const char* Input;
        const char16_t* Message;  // the end of the message
    };
    const Case cases[] = {
        {"the file is the log", [](const std::filesystem::path& f, const std::vector<uint8_t>& s) { WriteBytes(f / "Plover.log", s); },
         "Plover.log", u"Plover.log: is the analysis log itself, which the analysis replaces; analyse a copy under another name\n"},
        {"the file is a link to the log",
         [](const std::filesystem::path& f, const std::vector<uint8_t>& s) {
             WriteBytes(f / "Plover.log", s);
             std::filesystem::create_symlink("Plover.log", f / "mbr.bin");
         },
         "mbr.bin", u"mbr.bin: is the analysis log itself, which the analysis replaces; analyse a copy under another name\n"},
        {"the file is another name of the log",
         [](const std::filesystem::path& f, const std::vector<uint8_t>& s) {
             WriteBytes(f / "Plover.log", s);
             std::filesystem::create_hard_link(f / "Plover.log", f / "mbr.bin");
         },
         "mbr.bin", u"is the analysis log itself, which the analysis replaces; analyse a copy under another name\n"},
        {"the old log cannot be deleted",
         [](const std::filesystem::path& f, const std::vector<uint8_t>& s) {
             WriteBytes(f / "mbr.bin", s);
             WriteBytes(f / "Plover.log", Utf16Bytes({u"Plover v1.1.1\r\n\r\nan old report"}));
             standin::FailOperation("NtDeleteFile", u"Plover.log", native::StatusAccessDenied);
         },
         "mbr.bin", u"Plover.log: access denied; no analysis written\n"},
        {"the old log is a link",
         [](const std::filesystem::path& f, const std::vector<uint8_t>& s) {
             WriteBytes(f / "mbr.bin", s);
             WriteBytes(f / "target.txt", {'k', 'e', 'e', 'p'});
             std::filesystem::create_symlink(f / "target.txt", f / "Plover.log");
         },
         "mbr.bin", u"Plover.log: a link stands there (output files never follow links); no analysis written\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EmptyFolder();
        standin::ClearFailures();
        c.Setup(Folder(), sector);
        const auto before = Files();
        std::map<std::string, std::vector<uint8_t>> contents;
        for (const auto& [name, size] : before) contents[name] = ReadBytes(Folder() / name);

        EXPECT_EQ(Run({Wide(Folder() / c.Input)}), 1);
        const std::u16string message(c.Message);
        EXPECT_EQ(Err.rfind(u"kestrel: ", 0), 0u) << standin::ToHost(Err);
        EXPECT_EQ(Err.substr(Err.size() - std::min(Err.size(), message.size())), message) << standin::ToHost(Err);
        EXPECT_EQ(Out, u"");
        EXPECT_EQ(Files(), before);
        for (const auto& [name, bytes] : contents) EXPECT_EQ(ReadBytes(Folder() / name), bytes) << name;
    }

    // A folder where nothing can be deleted but where there is no old log: there is nothing to
    // delete, and the analysis is written.
    EmptyFolder();
    standin::ClearFailures();
    WriteBytes(Folder() / "mbr.bin", sector);
    standin::FailOperation("NtDeleteFile", u"Plover.log", native::StatusAccessDenied);
    EXPECT_EQ(Run({Wide(Folder() / "mbr.bin")}), 0) << standin::ToHost(Err);
    EXPECT_TRUE(std::filesystem::exists(Folder() / "Plover.log"));

    // A name that differs from the log's only in letter case is another file on this host: analysed.
    EmptyFolder();
    standin::ClearFailures();
    WriteBytes(Folder() / "plover.log", sector);
    EXPECT_EQ(Run({Wide(Folder() / "plover.log")}), 0) << standin::ToHost(Err);
    EXPECT_EQ(ReadBytes(Folder() / "plover.log"), sector);
    EXPECT_TRUE(std::filesystem::exists(Folder() / "Plover.log"));
}

// A full disk under the dump files: the scan still reads and shows every disk, writes nothing to a
// device, and leaves the dump files it could not fill empty; the console says which.
TEST_F(ConsoleFailuresTest, DumpFilesOnAFullDisk)
{
    ASSERT_EQ(standin::LoadMachine((Examples / "clean.json").string()), "");
    const CommandOutcome written = ScanAndReport(CommandOptions{}, false);
    std::vector<std::u16string> rows;
    for (std::size_t row = 0; row < ListRowCount(ResultList::DiskList); ++row) {
        for (std::size_t column = 0; column < ListColumnCount; ++column) rows.push_back(ListCellText(ResultList::DiskList, row, column));
    }
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(written.Scan->DisksFound, 2u);
    EXPECT_TRUE(written.FilesFailed.empty());
    EXPECT_EQ(written.FilesWritten.size(), 2u);
    EmptyFolder();
    ResetResultStore();

    standin::FailOperation("NtWriteFile", u"Dump_", native::StatusDiskFull);
    standin::ClearAudit();
    const CommandOutcome unwritten = ScanAndReport(CommandOptions{}, false);
    std::vector<std::u16string> failedRows;
    for (std::size_t row = 0; row < ListRowCount(ResultList::DiskList); ++row) {
        for (std::size_t column = 0; column < ListColumnCount; ++column) failedRows.push_back(ListCellText(ResultList::DiskList, row, column));
    }
    EXPECT_EQ(failedRows, rows);
    EXPECT_EQ(unwritten.Scan->DisksFound, 2u);
    EXPECT_TRUE(unwritten.FilesWritten.empty());
    std::vector<std::u16string> failed;
    for (const DumpFileFailure& failure : unwritten.FilesFailed) {
        EXPECT_EQ(failure.Status, native::StatusDiskFull);
        failed.push_back(failure.Name);
    }
    EXPECT_EQ(failed, (std::vector<std::u16string>{u"Dump_Hdd0_DR0.mbr", u"Dump_Hdd1_DR1.mbr"}));
    for (const standin::AuditEntry& entry : standin::Audit()) {
        if (entry.Operation == "NtWriteFile") {
            EXPECT_EQ(entry.Path.find(u"\\Device\\"), std::u16string::npos);
        }
    }
    EXPECT_EQ(Files(), (std::map<std::string, std::uintmax_t>{{"Dump_Hdd0_DR0.mbr", 0}, {"Dump_Hdd1_DR1.mbr", 0}}));

    // Through the console: the results and the report as ever, then exit 1 and a line per dump.
    const std::u16string folder = Wide(Folder());
    struct Case {
        std::vector<std::u16string> Words;
        std::vector<std::u16string> Messages;
        bool Report;
    };
    const Case cases[] = {
        {{u"-R"},
         {u"kestrel: cannot write " + folder + u"/Dump_Hdd0_DR0.mbr: the disk is full\n",
          u"kestrel: cannot write " + folder + u"/Dump_Hdd1_DR1.mbr: the disk is full\n"},
         true},
        {{u"-D"},
         {u"kestrel: cannot write " + folder + u"/Dump_Hdd0_DR0.mbr: the disk is full\n",
          u"kestrel: cannot write " + folder + u"/Dump_Hdd1_DR1.mbr: the disk is full\n",
          u"kestrel: cannot write " + folder + u"/Dump_DR0.mbr: the disk is full\n",
          u"kestrel: cannot write " + folder + u"/Dump_DR1.mbr: the disk is full\n"},
         false},
        {{u"-S", u"0", u"0", u"1"}, {u"kestrel: cannot write " + folder + u"/Dump_Hdd0_DR0_Sector1.bin: the disk is full\n"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(standin::ToHost(c.Words[0]));
        EmptyFolder();
        ResetResultStore();
        EXPECT_EQ(Run(c.Words), 1);
        std::u16string expected;
        for (const std::u16string& message : c.Messages) expected += message;
        EXPECT_EQ(Err, expected);
        EXPECT_EQ(Files().count("Kestrel.log"), c.Report ? 1u : 0u);
        if (c.Report) {
            EXPECT_NE(Out.find(folder + u"/Kestrel.log\n"), std::u16string::npos);
        }
        for (const auto& [name, size] : Files()) {
            if (name != "Kestrel.log") {
                EXPECT_EQ(size, 0u) << name;
            }
        }
    }

    // The report itself on a full disk: cut short, said so.
    standin::ClearFailures();
    standin::FailOperation("NtWriteFile", u"Kestrel.log", native::StatusDiskFull);
    EmptyFolder();
    ResetResultStore();
    EXPECT_EQ(Run({u"-R"}), 1);
    EXPECT_EQ(Err, u"kestrel: cannot write " + folder + u"/Kestrel.log: the disk is full\n");

    // ... with the JSON report on the same full disk: both named, and no empty JSON file is left
    // to be read as a report. An old JSON report emptied for the new one goes too.
    standin::FailOperation("NtWriteFile", u"r.json", native::StatusDiskFull);
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old ? "an old JSON report" : "no JSON report before");
        EmptyFolder();
        ResetResultStore();
        if (old) WriteBytes(Folder() / "r.json", std::vector<uint8_t>(100, '{'));
        EXPECT_EQ(Run({u"-R", u"--json", u"r.json"}), 1);
        EXPECT_EQ(Err, u"kestrel: cannot write " + folder + u"/Kestrel.log: the disk is full\n" + u"kestrel: cannot write " +
                           folder + u"/r.json: the disk is full\n");
        EXPECT_EQ(Files().count("r.json"), 0u);
    }
}

// A machine none of whose disks can be opened: -R shows and writes the one line that says why, and
// -R, -D and -S end with exit code 1 and a message.
TEST_F(ConsoleFailuresTest, NoDiskIsAFailure)
{
    ASSERT_EQ(standin::LoadMachine((Examples / "clean.json").string()), "");
    standin::FailOperation("NtCreateFile", u"\\Device\\Harddisk", native::StatusAccessDenied);
    const std::u16string line = u"No disk could be opened (status 0xC0000022: access denied); run Kestrel as administrator";

    EXPECT_EQ(Run({u"-R"}), 1);
    EXPECT_EQ(Err, u"kestrel: " + line + u"\n");
    EXPECT_NE(Out.find(line), std::u16string::npos);
    EXPECT_NE(Out.find(Wide(Folder()) + u"/Kestrel.log\n"), std::u16string::npos);
    const std::vector<uint8_t> log = ReadBytes(Folder() / "Kestrel.log");
    EXPECT_EQ(std::vector<uint8_t>(log.end() - std::min<std::ptrdiff_t>(log.size(), 2 * (line.size() + 9)), log.end()),
              Utf16Bytes({line, u"\r\n[/code]"}));
    EXPECT_EQ(Files(), (std::map<std::string, std::uintmax_t>{{"Kestrel.log", log.size()}}));

    EmptyFolder();
    EXPECT_EQ(Run({u"-D"}), 1);
    EXPECT_EQ(Err, u"kestrel: " + line + u"\n");
    EXPECT_TRUE(Files().empty());

    EXPECT_EQ(Run({u"-S", u"0", u"0", u"0"}), 1);
    EXPECT_EQ(Err, u"kestrel: cannot read sector 0 of \\Device\\Harddisk0\\DR0\n");
    EXPECT_TRUE(Files().empty());
}

}  // namespace

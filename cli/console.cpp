#include "cli/console.h"

#include <algorithm>
#include <cinttypes>
#include <initializer_list>
#include <tuple>

#include "app/command_line.h"
#include "app/list_rows.h"
#include "app/result_lists.h"
#include "app/result_store_memory.h"
#include "app/sector_viewer.h"
#include "app/status_text.h"
#include "base/text.h"
#include "disk/native_files.h"
#include "disk/sector_paths.h"
#include "report/mbr_file_report.h"
#include "report/scan_report.h"
#include "scan/disk_scan.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

const char16_t* const Usage =
    u"usage: kestrel PATH\n"
    u"       kestrel [--machine FILE] SWITCHES\n"
    u"\n"
    u"  PATH  the full path of a file of exactly 512 bytes, read as a master boot record;\n"
    u"        the analysis is written to Plover.log in the file's folder (with a 16-bit\n"
    u"        listing when the path contains \"asm\" or \"ASM\"), and the log's path is printed.\n"
    u"\n"
    u"  -R, --report     scan every disk, show the results, write Kestrel.log in the current folder\n"
    u"  -A, --asm        add the 16-bit listing of each MBR to the report\n"
    u"  -D, --dump-all   write every MBR, and every MBR hidden from ordinary readers, to dump files\n"
    u"  -S H D N         dump sector N of hard disk H, DR D to Dump_HddH_DRD_SectorN.bin\n"
    u"  --machine FILE   the simulated machine to scan (where there are no real disks)\n"
    u"\n"
    u"  Extra scans of -R (as the window's option boxes):\n"
    u"  --other-sectors       search the sectors before the first partition\n"
    u"  --vbr                 search the first sectors of every partition\n"
    u"  --no-drivers          leave out the loaded drivers check (on by default)\n"
    u"  --no-bcd              leave out the boot configuration's EmsSettings (on by default)\n"
    u"  --no-start-options    leave out the system start options (on by default)\n"
    u"  --white-list-drivers  skip known harmless drivers\n"
    u"  --white-list-bcd      skip the EmsEnabled element\n"
    u"\n"
    u"  Several letters may share one switch (-ra). Dump files and Kestrel.log are written in the\n"
    u"  current folder.\n";

int Fail(int code, std::u16string_view message)
{
    WriteErr(u"kestrel: ");
    WriteErr(message);
    WriteErr(u"\n");
    return code;
}

bool IsSwitchWord(const std::u16string& word)
{
    return word.size() > 1 && (word[0] == u'-' || (word[0] == u'/' && SlashStartsSwitch()));
}

int AnalyzeFile(const std::u16string& argument)
{
    const std::u16string path = CompletePath(argument);
    int64_t size = 0;
    if (const native::NTSTATUS status = QueryFileSize(path, &size); status != 0) {
        return Fail(ExitFailed, path + u": " + StatusReason(status));
    }
    if (size != 512) {
        return Fail(ExitFailed,
                    path + text::Format(": %" PRId64 " bytes; the analysis takes a file of exactly 512 bytes", size));
    }
    const MbrFileAnalysis analysis = AnalyzeMbrFile(path, WantsAsmListing(path));
    if (analysis.Status != 0) {
        return Fail(ExitFailed, u"cannot write " + analysis.LogPath + u": " + StatusReason(analysis.Status));
    }
    WriteOut(analysis.LogPath);
    WriteOut(u"\n");
    return ExitOk;
}

// A COLORREF as a terminal's 24-bit foreground colour.
std::u16string Foreground(uint32_t colour)
{
    return text::Format("\x1b[38;2;%u;%u;%um", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

// A shown list as an aligned table: the columns the window shows (width above 0), cells padded to
// the widest text of their column, coloured by the window's rules when `colour` is set.
void PrintList(ResultList list, bool colour)
{
    const auto columns = ListColumns(list);
    std::vector<std::size_t> shown;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].Width > 0) shown.push_back(c);
    }
    std::vector<std::size_t> width(columns.size(), 0);
    for (std::size_t c : shown) {
        width[c] = std::char_traits<char16_t>::length(columns[c].Heading);
        for (std::size_t row = 0; row < ListRowCount(list); ++row) {
            width[c] = std::max(width[c], ListCellText(list, row, c).size());
        }
    }
    auto pad = [&](std::u16string cell, std::size_t c) {
        const std::size_t gap = width[c] - cell.size();
        switch (columns[c].Align) {
        case ColumnAlign::Right: return std::u16string(gap, u' ') + cell;
        case ColumnAlign::Centre: return std::u16string(gap / 2, u' ') + cell + std::u16string(gap - gap / 2, u' ');
        case ColumnAlign::Left: break;
        }
        return cell + std::u16string(gap, u' ');
    };
    auto trimmed = [](std::u16string line) {
        while (!line.empty() && line.back() == u' ') line.pop_back();
        return line + u"\n";
    };
    std::u16string out;
    std::u16string heading;
    for (std::size_t c : shown) heading += pad(columns[c].Heading, c) + u"  ";
    out += trimmed(heading);
    for (std::size_t row = 0; row < ListRowCount(list); ++row) {
        std::u16string line;
        for (std::size_t c : shown) {
            const std::u16string cell = ListCellText(list, row, c);
            const CellColours colours = ListCellColours(list, static_cast<int>(c), cell);
            const bool tinted = colour && colours.Text != colour::White && !cell.empty();
            line += tinted ? Foreground(colours.Text) + pad(cell, c) + u"\x1b[0m" : pad(cell, c);
            line += u"  ";
        }
        out += trimmed(line);
    }
    WriteOut(out);
}

// The dump files the scans could not write: one message for each (a name once), exit code 1.
int ReportDumpFailures(std::initializer_list<const DumpFileJournal*> journals)
{
    int code = ExitOk;
    std::vector<std::u16string> named;
    for (const DumpFileJournal* journal : journals) {
        for (const DumpFileFailure& failure : journal->Failed) {
            if (std::find(named.begin(), named.end(), failure.Name) != named.end()) continue;
            named.push_back(failure.Name);
            code = Fail(ExitFailed, u"cannot write " + native::GetCurrentDirectoryW() + native::PathSeparator() +
                                        failure.Name + u": " + StatusReason(failure.Status));
        }
    }
    return code;
}

int Report(bool colour)
{
    for (ResultList list : {ResultList::PropertyList, ResultList::DiskList, ResultList::MbrHexList,
                            ResultList::AdditionalScanList}) {
        ClearList(list);
    }
    const DiskScanOutcome scan = RunDiskScan(ScanMode::Report);
    int code = ReportDumpFailures({&scan.DumpFiles});
    PrintList(ResultList::DiskList, colour);
    WriteOut(u"\n");
    PrintList(ResultList::PropertyList, colour);
    WriteOut(u"\n");
    const ScanReportResult report = WriteScanReport();
    if (report.Status != 0) return Fail(ExitFailed, u"cannot write " + report.Path + u": " + StatusReason(report.Status));
    WriteOut(report.Path + u"\n");
    // The report says so too: it is written all the same.
    if (scan.DisksFound == 0) code = Fail(ExitFailed, NoDiskText(scan.NoDiskStatus));
    return code;
}

int DumpAll()
{
    ClearCombo(ComboBox::DumpCombo);
    ClearCombo(ComboBox::DeviceCombo);
    const DiskScanOutcome listed = RunDiskScan(ScanMode::ListDisks);
    const DiskScanOutcome dumped = RunDiskScan(ScanMode::DumpAll);
    std::vector<std::u16string> files = listed.DumpFiles.Written;
    files.insert(files.end(), dumped.DumpFiles.Written.begin(), dumped.DumpFiles.Written.end());
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    std::u16string out = u"Dump files in " + native::GetCurrentDirectoryW() + u":\n";
    for (const std::u16string& file : files) out += u"  " + file + u"\n";
    WriteOut(out);
    const int code = ReportDumpFailures({&listed.DumpFiles, &dumped.DumpFiles});
    if (listed.DisksFound == 0) return Fail(ExitFailed, NoDiskText(listed.NoDiskStatus));
    return code;
}

int DumpSector(const StartupOptions& options)
{
    if (options.DumpSectorDisk < 0 || options.DumpSectorDr < 0 || options.DumpSectorNumber < 0) {
        return Fail(ExitUsage, u"-S takes three numbers that are not negative: hard disk, DR and sector");
    }
    const auto sector = static_cast<uint64_t>(options.DumpSectorNumber);
    const SectorOutcome outcome =
        ShowOrDumpSector(options.DumpSectorDisk, options.DumpSectorDr, sector, SectorAction::Dump);
    if (!outcome.SectorRead) {
        return Fail(ExitFailed, text::Format("cannot read sector %" PRIu64 " of ", sector) +
                                    DiskDevicePath(static_cast<uint32_t>(options.DumpSectorDisk),
                                                   static_cast<uint32_t>(options.DumpSectorDr)));
    }
    if (!outcome.DumpFiles.Failed.empty()) {
        const DumpFileFailure& failure = outcome.DumpFiles.Failed.front();
        return Fail(ExitFailed, u"cannot write " + failure.Name + u": " + StatusReason(failure.Status));
    }
    for (const std::u16string& name : outcome.DumpFiles.Written) {
        WriteOut(native::GetCurrentDirectoryW() + native::PathSeparator() + name + u"\n");
    }
    return ExitOk;
}

// Long forms and the letters of the switch words. False for a word that is not a switch.
bool NormaliseSwitch(std::u16string& word)
{
    static const std::pair<std::u16string_view, std::u16string_view> LongForms[] = {
        {u"--report", u"-R"}, {u"--asm", u"-A"}, {u"--dump-all", u"-D"}, {u"--dump-sector", u"-S"}};
    for (const auto& [longForm, letter] : LongForms) {
        if (word == longForm) {
            word = letter;
            return true;
        }
    }
    if (word.size() > 1 && word[1] == u'-') return false;
    return std::all_of(word.begin() + 1, word.end(), [](char16_t c) {
        return std::u16string_view(u"AaHhRrDdSs").find(c) != std::u16string_view::npos;
    });
}

bool IsWholeNumber(const std::u16string& word)
{
    std::size_t i = word.size() > 1 && (word[0] == u'-' || word[0] == u'+') ? 1 : 0;
    if (i == word.size()) return false;
    return std::all_of(word.begin() + static_cast<std::ptrdiff_t>(i), word.end(),
                       [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// The window takes the three numbers of S from the 2nd, 3rd and 4th words whatever the place of S;
// a console user writes them right after the switch. Moves the S word and its numbers to the front
// so that both read the same. False when S lacks three numbers after it.
bool PlaceSectorNumbers(std::vector<std::u16string>& words)
{
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (!IsSwitchWord(words[i]) || words[i].find_first_of(u"Ss") == std::u16string::npos) continue;
        if (i + 3 >= words.size()) return false;
        for (std::size_t k = i + 1; k <= i + 3; ++k) {
            if (!IsWholeNumber(words[k])) return false;
        }
        std::rotate(words.begin() + 1, words.begin() + static_cast<std::ptrdiff_t>(i),
                    words.begin() + static_cast<std::ptrdiff_t>(i + 4));
        return true;
    }
    return true;
}

// The option boxes of the window as long options. True when the word was one of them.
bool TakeScanOption(const std::u16string& word)
{
    static const std::tuple<std::u16string_view, ScanOption, bool> Boxes[] = {
        {u"--other-sectors", ScanOption::OtherSectors, true},
        {u"--vbr", ScanOption::Vbr, true},
        {u"--no-drivers", ScanOption::Drivers, false},
        {u"--no-bcd", ScanOption::BcdEmsSettings, false},
        {u"--no-start-options", ScanOption::SystemStartOptions, false},
        {u"--white-list-drivers", ScanOption::WhiteListDrivers, true},
        {u"--white-list-bcd", ScanOption::WhiteListBcd, true},
    };
    for (const auto& [name, option, ticked] : Boxes) {
        if (word == name) {
            SetOptionChecked(option, ticked);
            return true;
        }
    }
    return false;
}

}  // namespace

int RunConsole(const std::vector<std::u16string>& args, bool colour)
{
    if (args.size() == 2 && (args[1] == u"--help" || args[1] == u"-?" || args[1] == u"-h")) {
        WriteOut(Usage);
        return ExitOk;
    }
    if (args.size() < 2 || !CommandTextAllowsFileTest(args[1])) {
        WriteErr(Usage);
        return ExitUsage;
    }
    if (!IsSwitchWord(args[1])) {
        if (args.size() != 2) return Fail(ExitUsage, u"give one file to analyse, or switches (see --help)");
        return AnalyzeFile(args[1]);
    }

    std::vector<std::u16string> words;
    for (const std::u16string& word : args) {
        if (!TakeScanOption(word)) words.push_back(word);
    }
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (IsSwitchWord(words[i]) && !IsWholeNumber(words[i]) && !NormaliseSwitch(words[i])) {
            return Fail(ExitUsage, u"unknown switch " + words[i] + u" (see --help)");
        }
    }
    const bool numbersPlaced = PlaceSectorNumbers(words);
    const StartupOptions options = ReadSwitches(words);
    if (!numbersPlaced || options.DumpSectorArgumentsMissing) {
        return Fail(ExitUsage, u"-S needs three numbers after it: hard disk, DR and sector");
    }
    if (!options.ReportAndClose && !options.DumpAllAndClose && !options.DumpSectorAndClose) {
        return Fail(ExitUsage, u"nothing to do: give -R, -D or -S (see --help)");
    }
    // The window acts on the switches in this order whatever their order on the command line.
    SetOptionChecked(ScanOption::AsmListing, options.CheckAsmListing);
    int code = ExitOk;
    if (options.ReportAndClose) code = std::max(code, Report(colour));
    if (options.DumpAllAndClose) code = std::max(code, DumpAll());
    if (options.DumpSectorAndClose) code = std::max(code, DumpSector(options));
    for (const std::u16string& warning : TakeWarnings()) Fail(ExitFailed, warning);
    return code;
}

/*
 * The console front end: it reads the command line, then either analyses one 512-byte file as a
 * master boot record or runs the report scan, the dump of every MBR and the dump of one sector.
 * RunConsole first takes out --json and the long scan options wherever they stand, checks and
 * normalises the other switch words, and gives them to ReadSwitches; SwitchCommands then names the
 * commands to run, each through its Show function, and the run's exit code is the largest any of
 * them returned. Every failure message goes through Fail, which prefixes "kestrel: " and escapes
 * control characters. When --json - puts the JSON on standard output, the console's other output
 * goes to standard error instead.
 */
#include "cli/console.h"

#include <algorithm>
#include <cinttypes>
#include <tuple>

#include "app/command_line.h"
#include "app/commands.h"
#include "app/list_rows.h"
#include "app/result_lists.h"
#include "app/result_rows.h"
#include "app/status_text.h"
#include "app/sector_viewer.h"
#include "app/status_text.h"
#include "base/text.h"
#include "disk/disk_id.h"
#include "disk/native_files.h"
#include "disk/sector_paths.h"
#include "report/mbr_file_report.h"
#include "report/scan_report.h"
#include "scan/disk_scan.h"

namespace {

// Printed to standard output for a lone help switch, and to standard error when the arguments are
// too few or the first one fails CommandTextAllowsFileTest.
const char16_t* const Usage =
    u"usage: kestrel PATH\n"
    u"       kestrel [--machine FILE | --image PATH... | --disk DEVICE... | --all-disks] SWITCHES\n"
    u"\n"
    u"  PATH  the full path of a file of exactly 512 bytes, read as a master boot record;\n"
    u"        the analysis is written to Plover.log in the file's folder (with a 16-bit\n"
    u"        listing when the path contains \"asm\" or \"ASM\"), and the log's path is printed.\n"
    u"\n"
    u"  -R, --report     scan every disk, show the results, write Kestrel.log in the current folder\n"
    u"  -A, --asm        add the 16-bit listing of each MBR to the report\n"
    u"  -D, --dump-all   write every MBR, and every MBR hidden from ordinary readers, to dump files\n"
    u"  -S H D N         dump sector N of hard disk H, DR D to Dump_HddH_DRD_SectorN.bin\n"
    u"  --json FILE      also write the scan's records as JSON to FILE (docs/json-report.md);\n"
    u"                   implies -R. With FILE \"-\" the JSON goes to standard output and\n"
    u"                   nothing else does (for collection tools)\n"
    u"  --machine FILE   the simulated machine to scan (where there are no real disks)\n"
    u"\n"
    u"  The disks of a machine that is not running (Linux; docs/command-line.md):\n"
    u"  --image PATH     a disk image (raw, E01, VHD, VHDX, VMDK, QCOW2), read-only; one\n"
    u"                   --image a disk, hard disk N being the Nth\n"
    u"  --disk DEVICE    a block device such as /dev/sda, read-only (as root); one --disk a disk\n"
    u"  --all-disks      every whole disk of this host, without loop, ram and zram devices\n"
    u"  --efivars DIR    the machine's UEFI variables: a folder laid out as efivarfs\n"
    u"                   (/sys/firmware/efi/efivars), read-only\n"
    u"\n"
    u"  A fleet's reports (Linux; docs/command-line.md):\n"
    u"  --summary FOLDER one row for each JSON report under FOLDER, the host named by its folder\n"
    u"  --csv            with --summary: comma-separated values\n"
    u"\n"
    u"  Extra scans of -R (as the window's option boxes):\n"
    u"  --other-sectors       search the sectors before the first partition\n"
    u"  --vbr                 search the first sectors of every partition\n"
    u"  --no-drivers          leave out the loaded drivers check (on by default)\n"
    u"  --no-bcd              leave out the boot configuration's EmsSettings (on by default)\n"
    u"  --no-start-options    leave out the system start options (on by default)\n"
    u"  --white-list-drivers  skip known harmless drivers\n"
    u"  --white-list-bcd      skip the EmsEnabled element\n"
    u"  --no-uefi             leave out the EFI system partitions and their boot files\n"
    u"                        (on by default)\n"
    u"\n"
    u"  Several letters may share one switch (-ra). Dump files and Kestrel.log are written in the\n"
    u"  current folder.\n";

// A text for the terminal: control characters (a file name may hold any) written as escapes, so
// that a name cannot move the cursor, clear the screen or split a message over lines. The bytes of
// a host name that is not UTF-8 are written back as they are, so that a path printed is the path.
std::u16string Shown(std::u16string_view text) { return text::EscapeControls(text, text::HostBytes::Kept); }

// A word of one character, even "-", is not a switch. A leading slash counts only where
// SlashStartsSwitch says so; elsewhere "/path" stays a file path.
bool IsSwitchWord(const std::u16string& word)
{
    return word.size() > 1 && (word[0] == u'-' || (word[0] == u'/' && SlashStartsSwitch()));
}

// The current folder is gone (deleted while the shell stood in it): relative paths lead nowhere
// and the outputs that belong there have no place.
constexpr std::u16string_view NoCurrentFolder =
    u"the current folder cannot be found (was it deleted?): change to a folder that exists; nothing was written";

// The checks run in order: the path is completed (empty when there is no current folder), its size
// is queried, and only a file of exactly 512 bytes reaches AnalyzeMbrFile. A 1024-byte file, for
// example, fails with "...: 1024 bytes; the analysis takes a file of exactly 512 bytes".
int AnalyzeFile(const std::u16string& argument)
{
    const std::u16string path = CompletePath(argument);
    if (path.empty()) return Fail(ExitFailed, argument + u": " + std::u16string(NoCurrentFolder));
    int64_t size = 0;
    if (const native::NTSTATUS status = QueryFileSize(path, &size); status != 0) {
        return Fail(ExitFailed, path + u": " + StatusReason(status));
    }
    if (size != 512) {
        return Fail(ExitFailed,
                    path + text::Format(": %" PRId64 " bytes; the analysis takes a file of exactly 512 bytes", size));
    }
    const MbrFileAnalysis analysis = AnalyzeMbrFile(path, WantsAsmListing(path));
    // Refusals are checked before the status. For OldLogKept the status is that of the failed
    // deletion; for None a non-zero status means the new log could not be written.
    switch (analysis.Refusal) {
    case MbrFileRefusal::InputIsLog:
        return Fail(ExitFailed, path + u": is the analysis log itself, which the analysis replaces; "
                                      u"analyse a copy under another name");
    case MbrFileRefusal::OldLogKept:
        return Fail(ExitFailed, u"cannot delete the old " + analysis.LogPath + u": " + StatusReason(analysis.Status) +
                                    u"; no analysis written");
    case MbrFileRefusal::None: break;
    }
    if (analysis.Status != 0) {
        return Fail(ExitFailed, u"cannot write " + analysis.LogPath + u": " + StatusReason(analysis.Status));
    }
    // On success the only output is the log's path, escaped, on standard output.
    WriteOut(Shown(analysis.LogPath));
    WriteOut(u"\n");
    return ExitOk;
}

// A COLORREF as a terminal's 24-bit foreground colour.
std::u16string Foreground(uint32_t colour)
{
    // A COLORREF holds red in its low byte, then green, then blue: 0x0000FF gives
    // ESC[38;2;255;0;0m, and 0xFF0000 gives blue.
    return text::Format("\x1b[38;2;%u;%u;%um", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

// Rows of a shown list as an aligned table: the columns the window shows (width above 0), cells
// padded to the widest text of their column, coloured by the window's rules when `colour` is set.
void PrintList(ResultList list, const std::vector<ShownRow>& rows, bool colour)
{
    // `width` keeps one slot per column, hidden ones included, so an index c means the same column
    // in ListColumns, in row.Texts and in ListCellColours.
    const auto columns = ListColumns(list);
    std::vector<std::size_t> shown;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].Width > 0) shown.push_back(c);
    }
    // A null text pointer is shown as an empty cell.
    auto cellText = [](const ShownRow& row, std::size_t c) { return row.Texts[c] ? *row.Texts[c] : std::u16string(); };
    std::vector<std::size_t> width(columns.size(), 0);
    for (std::size_t c : shown) {
        // Each width starts at the heading's length, so a column of short cells still fits its
        // heading.
        width[c] = std::char_traits<char16_t>::length(columns[c].Heading);
        for (const ShownRow& row : rows) width[c] = std::max(width[c], cellText(row, c).size());
    }
    auto pad = [&](std::u16string cell, std::size_t c) {
        // This cannot underflow, because width[c] is already the largest cell or heading of the
        // column. A centred gap of 5 puts 2 spaces before the text and 3 after it.
        const std::size_t gap = width[c] - cell.size();
        switch (columns[c].Align) {
        case ColumnAlign::Right: return std::u16string(gap, u' ') + cell;
        case ColumnAlign::Centre: return std::u16string(gap / 2, u' ') + cell + std::u16string(gap - gap / 2, u' ');
        case ColumnAlign::Left: break;
        }
        return cell + std::u16string(gap, u' ');
    };
    // Strips the two-space separator after the last column and the padding of a left-aligned last
    // cell, so that no line ends in spaces.
    auto trimmed = [](std::u16string line) {
        while (!line.empty() && line.back() == u' ') line.pop_back();
        return line + u"\n";
    };
    std::u16string out;
    std::u16string heading;
    for (std::size_t c : shown) heading += pad(columns[c].Heading, c) + u"  ";
    out += trimmed(heading);
    for (const ShownRow& row : rows) {
        std::u16string line;
        const DiskRowClass rowClass = UnpackRowClass(row.Class);
        for (std::size_t c : shown) {
            const std::u16string cell = cellText(row, c);
            const CellColours colours = ListCellColours(list, static_cast<int>(c), rowClass);
            // White, the default text colour, and empty cells get no escape. A tinted cell has its
            // padding inside the colour and is followed by the reset ESC[0m.
            const bool tinted = colour && colours.Text != colour::White && !cell.empty();
            line += tinted ? Foreground(colours.Text) + pad(cell, c) + u"\x1b[0m" : pad(cell, c);
            line += u"  ";
        }
        out += trimmed(line);
    }
    // The whole table is built first and written in one call.
    WriteOut(out);
}

// The dump files a command could not write: one message for each (a name once), exit code 1.
int ReportDumpFailures(const CommandOutcome& outcome)
{
    // Each distinct name gets its own Fail message and its first failure's status; a later failure
    // of the same name is skipped. Any failure makes the result ExitFailed.
    int code = ExitOk;
    std::vector<std::u16string> named;
    for (const DumpFileFailure& failure : outcome.FilesFailed) {
        if (std::find(named.begin(), named.end(), failure.Name) != named.end()) continue;
        named.push_back(failure.Name);
        code = Fail(ExitFailed, u"cannot write " + native::GetCurrentDirectoryW() + native::PathSeparator() +
                                    failure.Name + u": " + StatusReason(failure.Status));
    }
    return code;
}

// Where the console's own output goes: standard output, or standard error when standard output
// carries the JSON report (--json -).
using TextSink = void (*)(std::u16string_view);

// The order is fixed: dump failures, then the two tables, the report's path, the JSON, and last
// the no-disk message. A failing output sets ExitFailed, but the outputs after it are still
// attempted.
int ShowReport(const CommandOptions& options, bool colour)
{
    const CommandOutcome outcome = ScanAndReport(options, true);
    const ScanResult& scan = *outcome.Scan;
    int code = ReportDumpFailures(outcome);
    // With the JSON on standard output the tables are left out (the JSON holds their records) and
    // the paths go to standard error.
    const TextSink say = options.JsonAsText ? WriteErr : WriteOut;
    if (!options.JsonAsText) {
        PrintList(ResultList::DiskList, DiskListRows(scan), colour);
        WriteOut(u"\n");
        PrintList(ResultList::PropertyList, PropertyListRows(scan), colour);
        WriteOut(u"\n");
    }
    // Each output that could not be written is named; the others stand.
    const ScanReportResult& report = *outcome.Report;
    if (report.Status != 0) {
        code = Fail(ExitFailed, u"cannot write " + report.Path + u": " + StatusReason(report.Status));
    } else {
        say(Shown(report.Path) + u"\n");
    }
    // The JSON text goes out as bytes through WriteOutBytes, which hands back a description of the
    // problem when the write fails.
    if (outcome.JsonText) {
        if (std::u16string problem; !WriteOutBytes(*outcome.JsonText, &problem)) {
            code = Fail(ExitFailed, u"cannot write the JSON report to standard output: " + problem);
        }
    }
    if (outcome.Json) {
        if (outcome.Json->Status != 0) {
            std::u16string message = u"cannot write " + outcome.Json->Path + u": " + StatusReason(outcome.Json->Status);
            // "/dev/stdout" is a link to a device, or a pipe: standard output has a name of its own.
            if (outcome.Json->Status == native::StatusReparsePointEncountered ||
                outcome.Json->Status == native::StatusObjectTypeMismatch) {
                message += u"; for the JSON on standard output, give --json -";
            }
            code = Fail(ExitFailed, message);
        } else {
            WriteOut(Shown(outcome.Json->Path) + u"\n");
        }
    }
    // The report says so too: it is written all the same.
    if (scan.DisksFound == 0) code = Fail(ExitFailed, NoDiskText(scan.NoDiskStatus));
    return code;
}

// FilesWritten is sorted and stripped of repeats, so each file is listed once and in name order,
// before any failure is reported.
int ShowDumpAll(const CommandOptions& options, TextSink say)
{
    const CommandOutcome outcome = DumpAll(options);
    std::vector<std::u16string> files = outcome.FilesWritten;
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    std::u16string out = u"Dump files in " + Shown(native::GetCurrentDirectoryW()) + u":\n";
    for (const std::u16string& file : files) out += u"  " + Shown(file) + u"\n";
    say(out);
    int code = ReportDumpFailures(outcome);
    // With no disk found, the code returns at once, without the per-disk messages below.
    if (!DisksFound(outcome)) return Fail(ExitFailed, NoDiskText(outcome.Scan->NoDiskStatus));
    for (const std::u16string& disk : UnreadableDisks(outcome)) {
        code = Fail(ExitFailed, u"no dump of " + disk + u": no read path could read its MBR");
    }
    return code;
}

// A failed read returns before any file failure is checked. The message names the device through
// DiskId, whose numbers are cast to uint32_t for that purpose only.
int ShowDumpSector(const StartupOptions& options, TextSink say)
{
    const uint64_t sector = options.DumpSectorNumber;
    const CommandOutcome outcome = DumpSector(options.DumpSectorDisk, options.DumpSectorDr, sector);
    if (!outcome.SectorRead) {
        return Fail(ExitFailed, text::Format("cannot read sector %" PRIu64 " of ", sector) +
                                    DiskId{static_cast<uint32_t>(options.DumpSectorDisk),
                                           static_cast<uint32_t>(options.DumpSectorDr)}.DevicePath());
    }
    if (!outcome.FilesFailed.empty()) {
        return ReportDumpFailures(outcome);
    }
    for (const std::u16string& name : outcome.FilesWritten) {
        // Each file is printed as the current folder, the separator and the name joined.
        say(Shown(native::GetCurrentDirectoryW() + native::PathSeparator() + name) + u"\n");
    }
    return ExitOk;
}

// Long forms and the letters of the switch words. False for a word that is not a switch.
bool NormaliseSwitch(std::u16string& word)
{
    // Each long form is rewritten to its letter, so ReadSwitches only ever sees short forms.
    static const std::pair<std::u16string_view, std::u16string_view> LongForms[] = {
        {u"--report", u"-R"}, {u"--asm", u"-A"}, {u"--dump-all", u"-D"}, {u"--dump-sector", u"-S"}};
    for (const auto& [longForm, letter] : LongForms) {
        if (word == longForm) {
            word = letter;
            return true;
        }
    }
    // Any other "--" word is unknown. In a short word, every character after the first must be one
    // of A, H, R, D or S in either case, so "-ra" passes and "-rx" does not; a word of one
    // character never reaches here.
    if (word.size() > 1 && word[1] == u'-') return false;
    return std::all_of(word.begin() + 1, word.end(), [](char16_t c) {
        return std::u16string_view(u"AaHhRrDdSs").find(c) != std::u16string_view::npos;
    });
}

bool IsWholeNumber(const std::u16string& word)
{
    // A sign counts only when more follows it, so "-" and "+" alone are not numbers but "-5" is.
    // This lets a signed number after -S skip the switch check and be judged by ReadSwitches
    // instead.
    std::size_t i = word.size() > 1 && (word[0] == u'-' || word[0] == u'+') ? 1 : 0;
    if (i == word.size()) return false;
    return std::all_of(word.begin() + static_cast<std::ptrdiff_t>(i), word.end(),
                       [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// The option boxes of the window as long options. True when the word was one of them.
bool TakeScanOption(const std::u16string& word, ScanOptions& boxes)
{
    // Each entry holds the long name, the member it sets and the value: the "--no-" forms clear a
    // box and the others tick one. When options repeat, the last word given wins.
    static const std::tuple<std::u16string_view, bool ScanOptions::*, bool> Boxes[] = {
        {u"--other-sectors", &ScanOptions::OtherSectors, true},
        {u"--vbr", &ScanOptions::Vbr, true},
        {u"--no-drivers", &ScanOptions::Drivers, false},
        {u"--no-bcd", &ScanOptions::BcdEmsSettings, false},
        {u"--no-start-options", &ScanOptions::SystemStartOptions, false},
        {u"--white-list-drivers", &ScanOptions::WhiteListDrivers, true},
        {u"--white-list-bcd", &ScanOptions::WhiteListBcd, true},
        {u"--no-uefi", &ScanOptions::Uefi, false},
    };
    for (const auto& [name, box, ticked] : Boxes) {
        if (word == name) {
            boxes.*box = ticked;
            return true;
        }
    }
    return false;
}

}  // namespace

// Returns `code` so that callers can write `return Fail(...)`. The message is escaped, so a file
// name cannot disturb the terminal.
int Fail(int code, std::u16string_view message)
{
    WriteErr(u"kestrel: ");
    WriteErr(Shown(message));
    WriteErr(u"\n");
    return code;
}

int RunConsole(const std::vector<std::u16string>& args, bool colour)
{
    // Help is given only when the switch stands alone. "--help -R", for example, goes on to the
    // switch check and fails as an unknown switch, because it begins with "--".
    if (args.size() == 2 && (args[1] == u"--help" || args[1] == u"-?" || args[1] == u"-h")) {
        WriteOut(Usage);
        return ExitOk;
    }
    if (args.size() < 2 || !CommandTextAllowsFileTest(args[1])) {
        WriteErr(Usage);
        return ExitUsage;
    }
    // A first word that is not a switch is the MBR file to analyse, and it must be the only
    // argument.
    if (!IsSwitchWord(args[1])) {
        if (args.size() != 2) return Fail(ExitUsage, u"give one file to analyse, or switches (see --help)");
        return AnalyzeFile(args[1]);
    }

    CommandOptions commandOptions;
    std::vector<std::u16string> words;
    // Starts at 0, so words[0] keeps the program's name and ReadSwitches sees the same layout as
    // args; the switch check below starts at 1 for that reason.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::u16string& word = args[i];
        if (word == u"--json" || word.starts_with(u"--json=")) {
            // Both "--json FILE" and "--json=FILE" are accepted; substr(7) drops "--json=". A
            // --json with nothing after it yields an empty name, which is refused.
            std::u16string file = word == u"--json" ? (i + 1 < args.size() ? args[++i] : u"") : word.substr(7);
            if (file.empty()) return Fail(ExitUsage, u"--json needs the file to write (see --help)");
            // A second --json is refused whether the first one named a file or "-".
            if (commandOptions.JsonPath || commandOptions.JsonAsText) {
                return Fail(ExitUsage, u"--json given twice: give one file for the JSON report");
            }
            // "-" is standard output, as for most tools; a file of that name is "./-".
            if (file == u"-") {
                commandOptions.JsonAsText = true;
            } else {
                commandOptions.JsonPath = CompletePath(file);
            }
            continue;
        }
        // Scan options are removed wherever they stand; every other word, numbers included, stays
        // in order for the switch reading.
        if (!TakeScanOption(word, commandOptions.Boxes)) words.push_back(word);
    }
    int sectorSwitches = 0;
    for (std::size_t i = 1; i < words.size(); ++i) {
        // Numbers are left for ReadSwitches. Each switch word is normalised in place, and its S
        // letters are counted in either case: "-SS", or "-S" and later "-s", makes two.
        if (IsSwitchWord(words[i]) && !IsWholeNumber(words[i])) {
            if (!NormaliseSwitch(words[i])) return Fail(ExitUsage, u"unknown switch " + words[i] + u" (see --help)");
            sectorSwitches += static_cast<int>(std::count_if(words[i].begin() + 1, words[i].end(),
                                                             [](char16_t c) { return c == u'S' || c == u's'; }));
        }
    }
    // One run dumps one sector: a second -S would be dropped without a word.
    if (sectorSwitches > 1) return Fail(ExitUsage, u"-S given twice: one run dumps one sector (give -S H D N once)");
    // The three numbers of -S are read from the words that follow it.
    StartupOptions options = ReadSwitches(words, SectorNumbersPlace::AfterSwitch);
    // The JSON report is the report scan's.
    if (commandOptions.JsonPath || commandOptions.JsonAsText) options.ReportAndClose = true;
    if (options.DumpSectorArgumentsMissing) {
        return Fail(ExitUsage, u"-S needs three numbers after it: hard disk, DR and sector");
    }
    if (options.DumpSectorNumbersInvalid) return Fail(ExitUsage, u"-S: " + options.DumpSectorProblem);
    // This check comes after the -S checks, so a broken -S reports its own problem rather than
    // "nothing to do".
    if (!options.ReportAndClose && !options.DumpAllAndClose && !options.DumpSectorAndClose) {
        return Fail(ExitUsage, u"nothing to do: give -R, -D or -S (see --help)");
    }
    // Kestrel.log and the dumps are written in the current folder.
    if (native::GetCurrentDirectoryW().empty()) return Fail(ExitFailed, NoCurrentFolder);
    commandOptions.Switches = options;
    // The -A switch sets the listing option box.
    commandOptions.Boxes.AsmListing = options.CheckAsmListing;
    // Used for the two dump commands; ShowReport chooses its own output.
    const TextSink say = commandOptions.JsonAsText ? WriteErr : WriteOut;
    int code = ExitOk;
    // Every command named runs even after one has failed, and the run's code is the largest one
    // returned.
    for (SwitchCommand command : SwitchCommands(options)) {
        switch (command) {
        case SwitchCommand::Report: code = std::max(code, ShowReport(commandOptions, colour)); break;
        case SwitchCommand::DumpAll: code = std::max(code, ShowDumpAll(commandOptions, say)); break;
        case SwitchCommand::DumpSector: code = std::max(code, ShowDumpSector(options, say)); break;
        }
    }
    return code;
}

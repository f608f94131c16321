/*
 * Carries out each front-end command by running a disk scan or a sector read and gathering what it
 * produced into a CommandOutcome. Every scan goes through the local Scan helper, which disables
 * the command buttons, reports progress, puts the records into the lists and shows its warnings
 * before the buttons come back. TakeFiles then appends the scan's files and warnings to the
 * outcome. Commands that fill a list or combo box empty it first, so a repeated command shows only
 * fresh records. Dump all needs two scans in order: the disk listing fills DumpCombo, whose
 * entries then name what the second scan dumps.
 */
#include "app/commands.h"

#include <utility>

#include "app/result_lists.h"
#include "app/result_rows.h"
#include "app/sector_viewer.h"
#include "scan/disk_scan.h"

namespace {

// One scan with the command buttons disabled and the progress bar following it; its records put
// into the lists.
ScanResult Scan(ScanMode mode, const CommandOptions& options, const std::vector<std::u16string>& entries = {})
{
    EnableScanButtons(false);
    ScanResult scan = RunDiskScan(mode, options.Boxes, entries, &SetScanProgress);
    ShowScanResult(scan, mode);
    for (const std::u16string& warning : scan.Warnings) ShowWarning(warning);
    EnableScanButtons(true);
    return scan;
}

void TakeFiles(CommandOutcome& outcome, const ScanResult& scan)
{
    // Appends rather than replaces, so dump all collects the files of both its scans in the order
    // they were written.
    outcome.FilesWritten.insert(outcome.FilesWritten.end(), scan.FilesWritten.begin(), scan.FilesWritten.end());
    outcome.FilesFailed.insert(outcome.FilesFailed.end(), scan.FilesFailed.begin(), scan.FilesFailed.end());
    outcome.Warnings.insert(outcome.Warnings.end(), scan.Warnings.begin(), scan.Warnings.end());
}

CommandOutcome SectorOutcomeOf(SectorOutcome&& sector)
{
    // A sector outcome has no Scan and no warnings; only SectorRead and the two dump file lists
    // are filled, moved out of the sector result.
    CommandOutcome outcome;
    outcome.SectorRead = sector.SectorRead;
    outcome.FilesWritten = std::move(sector.DumpFiles.Written);
    outcome.FilesFailed = std::move(sector.DumpFiles.Failed);
    return outcome;
}

}  // namespace

// False when the command ran no scan, as the sector dumps do.
bool DisksFound(const CommandOutcome& outcome) { return outcome.Scan && outcome.Scan->DisksFound > 0; }

std::vector<std::u16string> UnreadableDisks(const CommandOutcome& outcome)
{
    std::vector<std::u16string> paths;
    // A command without a scan has no disks to name, so the list comes back empty.
    if (!outcome.Scan) return paths;
    for (const DiskRecord& disk : outcome.Scan->Disks) {
        if (disk.Code == CodeClass::Unreadable) paths.push_back(disk.DevicePath);
    }
    return paths;
}

void ClearScanLists()
{
    // SectorHexList is left alone here; only the disk listing for the sector viewer empties it.
    for (ResultList list : {ResultList::PropertyList, ResultList::DiskList, ResultList::MbrHexList,
                            ResultList::AdditionalScanList}) {
        ClearList(list);
    }
}

CommandOutcome ScanAndReport(const CommandOptions& options, bool writeReport)
{
    ClearScanLists();
    CommandOutcome outcome;
    outcome.Scan = Scan(ScanMode::Report, options);
    TakeFiles(outcome, *outcome.Scan);
    // The facts are gathered once and passed to both the text report and the JSON rendering.
    const SystemFacts facts = GatherSystemFacts();
    if (writeReport) outcome.Report = WriteScanReport(*outcome.Scan, facts);
    if (options.JsonPath || options.JsonAsText) {
        JsonReportContext context{options.Boxes, native::GetCurrentDirectoryW(), {}};
        // The JSON names the text report only when that report was written and its status is 0.
        if (outcome.Report && outcome.Report->Status == 0) context.Reports.push_back(outcome.Report->Path);
        std::string text = RenderJsonReport(*outcome.Scan, facts, context);
        // JsonAsText takes precedence over JsonPath. Otherwise JsonPath must hold a value, which
        // the condition above ensures.
        if (options.JsonAsText) {
            outcome.JsonText = std::move(text);
        } else {
            outcome.Json = WriteJsonReportFile(*options.JsonPath, text);
        }
    }
    return outcome;
}

CommandOutcome ListDisks(const CommandOptions& options, DiskListUse use)
{
    if (use == DiskListUse::Dump) {
        ClearCombo(ComboBox::DumpCombo);
    } else {
        ClearList(ResultList::SectorHexList);
        ClearCombo(ComboBox::DeviceCombo);
    }
    CommandOutcome outcome;
    outcome.Scan = Scan(ScanMode::ListDisks, options);
    TakeFiles(outcome, *outcome.Scan);
    return outcome;
}

CommandOutcome DumpSelected(const CommandOptions& options)
{
    std::vector<std::u16string> entries;
    // With nothing selected, the scan receives an empty entry list.
    if (std::u16string entry = SelectedComboText(ComboBox::DumpCombo); !entry.empty()) entries.push_back(std::move(entry));
    CommandOutcome outcome;
    outcome.Scan = Scan(ScanMode::DumpSelected, options, entries);
    TakeFiles(outcome, *outcome.Scan);
    return outcome;
}

CommandOutcome DumpAll(const CommandOptions& options)
{
    ClearCombo(ComboBox::DumpCombo);
    ClearCombo(ComboBox::DeviceCombo);
    CommandOutcome outcome;
    // This first scan fills DumpCombo; outcome.Scan keeps it, not the dump scan that follows.
    outcome.Scan = Scan(ScanMode::ListDisks, options);
    TakeFiles(outcome, *outcome.Scan);

    std::vector<std::u16string> entries;
    for (std::size_t k = 0; k < ComboCount(ComboBox::DumpCombo); ++k) {
        // Each entry is selected in turn to read its text, so the last entry stays selected
        // afterwards.
        SelectComboEntry(ComboBox::DumpCombo, k);
        entries.push_back(SelectedComboText(ComboBox::DumpCombo));
    }
    const ScanResult dumped = Scan(ScanMode::DumpAll, options, entries);
    TakeFiles(outcome, dumped);
    return outcome;
}

CommandOutcome DumpSector(int32_t hardDisk, int32_t dr, uint64_t sector)
{
    return SectorOutcomeOf(ShowOrDumpSector(hardDisk, dr, sector, SectorAction::Dump));
}

CommandOutcome DumpViewedSector(std::u16string_view sectorText, std::u16string_view device)
{
    return SectorOutcomeOf(DumpSectorOnView(sectorText, device));
}

std::vector<SwitchCommand> SwitchCommands(const StartupOptions& switches)
{
    std::vector<SwitchCommand> commands;
    // Pushed in a fixed order, whatever the order of the letters on the command line.
    if (switches.ReportAndClose) commands.push_back(SwitchCommand::Report);
    if (switches.DumpAllAndClose) commands.push_back(SwitchCommand::DumpAll);
    if (switches.DumpSectorAndClose) commands.push_back(SwitchCommand::DumpSector);
    return commands;
}

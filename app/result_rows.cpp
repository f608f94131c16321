/*
 * Turns a scan's records into the rows each result list shows, and puts them into the lists and
 * combo boxes. Builders for disks, partitions, ESPs, ESP folders and files, and firmware each fill
 * a ShownRow's nine texts and pack a DiskRowClass into its class number. The public row functions
 * collect those rows in list order, and AddListRows appends them through the list seam.
 * ShowScanResult is the entry point: it adds the property rows in every mode, then either fills
 * DiskList, MbrHexList and AdditionalScanList or fills the two combo boxes. Nothing here clears a
 * list, so rows are appended to whatever the lists already hold.
 */
#include "app/result_rows.h"

#include <utility>

#include "base/text.h"
#include "app/list_rows.h"
#include "report/mbr_hex_rows.h"
#include "report/scan_report.h"
#include "analysis/partition_types.h"
#include "scan/boot_file_trust.h"
#include "scan/uefi_scan.h"

namespace {

ShownRow DiskRow(const DiskRecord& disk)
{
    ShownRow row;
    // Column 4 gets an empty text rather than no text: the cell is present but blank, and
    // ListCellText reads it as empty either way.
    row.Texts = {disk.DevicePath,
                 disk.SizeText,
                 MediaText(disk.Media),
                 disk.TypeText,
                 u"",
                 DiskCodeText(disk),
                 disk.Table == TableVerdict::Faked ? u"FAKED" : u"-",
                 DiskMd5Text(disk),
                 text::Widen(disk.Sha1Hex)};
    // Fields not assigned here keep whatever DiskRowClass gives them by default, so the class
    // carries only the disk's media, type byte, code, bootkit family and table verdict.
    DiskRowClass rowClass;
    rowClass.Media = disk.Media;
    rowClass.TypeByte = disk.TypeByte;
    rowClass.Code = disk.Code;
    rowClass.BootkitFamily = disk.BootkitFamily;
    rowClass.Table = disk.Table;
    row.Class = PackRowClass(rowClass);
    return row;
}

ShownRow PartitionRow(const PartitionRecord& partition)
{
    ShownRow row;
    // Only columns 0 to 4 are filled; columns 5 to 8 stay absent, and the class carries nothing
    // but the partition's type byte.
    row.Texts[0] = partition.DevicePath;
    row.Texts[1] = partition.SizeText;
    row.Texts[2] = u"";
    row.Texts[3] = partition.TypeText;
    row.Texts[4] = partition.Bootable ? u"YES" : u"";
    DiskRowClass rowClass;
    rowClass.TypeByte = partition.TypeByte;
    row.Class = PackRowClass(rowClass);
    return row;
}

// How an ESP was read, short enough for the list: the path it was read by and what differs.
std::u16string EspReadText(const EspRecord& esp)
{
    // An unreadable ESP shows its first recorded problem, with control characters escaped, or "not
    // read" when no problem was recorded.
    if (!esp.Readable) return esp.Problems.empty() ? u"not read" : text::EscapeControls(esp.Problems.front());
    std::u16string text = u"read by " + std::u16string(EspPathName(esp.ReadBy));
    // Each other read path whose state is Differs is named in turn, so two differing paths give
    // "read by A, DIFFERS by B, DIFFERS by C".
    for (const EspPathRecord& other : esp.OtherPaths) {
        if (other.State == EspPathState::Differs) text += u", DIFFERS by " + std::u16string(EspPathName(other.Path));
    }
    if (esp.View == FileSystemView::Compared) text += u", file system compared";
    return text;
}

bool EspPathsDiffer(const EspRecord& esp)
{
    // With no other paths recorded this gives false, and the ESP counts as not differing.
    for (const EspPathRecord& other : esp.OtherPaths) {
        if (other.State == EspPathState::Differs) return true;
    }
    return false;
}

ShownRow EspRow(const EspRecord& esp)
{
    ShownRow row;
    const bool differs = EspPathsDiffer(esp);
    row.Texts[0] = esp.DevicePath;
    row.Texts[1] = esp.SizeText;
    row.Texts[2] = u"";
    row.Texts[3] = u"EFI system" + (esp.FatText.empty() ? std::u16string() : u" " + text::Widen(esp.FatText));
    row.Texts[4] = u"";
    row.Texts[5] = EspReadText(esp);
    row.Texts[6] = differs ? u"DIFFERS" : u"-";
    DiskRowClass rowClass;
    // A differing path makes the row a Finding even when problems are also recorded; otherwise
    // being unreadable or having any problem gives Caution.
    rowClass.Esp = differs                                   ? EspRowVerdict::Finding
                   : !esp.Readable || !esp.Problems.empty() ? EspRowVerdict::Caution
                                                             : EspRowVerdict::Clean;
    // The table verdict follows the same flag, so a differing ESP's class also carries Faked.
    rowClass.Table = differs ? TableVerdict::Faked : TableVerdict::Match;
    row.Class = PackRowClass(rowClass);
    return row;
}

// A file's findings in a few words each, for the list's narrow cell (the report words them whole).
std::u16string EspFindingsShortText(const EspFileRecord& file)
{
    std::u16string text;
    // Findings are joined with "; " in record order, and None adds nothing: [HiddenFromFileSystem,
    // None, LoaderRevoked] gives "HIDDEN; REVOKED loader".
    for (EspFileFinding finding : file.Findings) {
        std::u16string part;
        switch (finding) {
        case EspFileFinding::None: break;
        case EspFileFinding::NotWindowsBootApp: part = u"not a Windows boot file"; break;
        case EspFileFinding::ForeignLoader: part = u"another system's loader"; break;
        case EspFileFinding::RootFolder: part = u"foreign folder"; break;
        case EspFileFinding::LoaderNotPe: part = u"loader not a PE image"; break;
        case EspFileFinding::HiddenFromFileSystem: part = u"HIDDEN"; break;
        case EspFileFinding::DiffersFromFileSystem: part = u"file system shows OTHER BYTES"; break;
        case EspFileFinding::DiffersByPath: part = u"DIFFERS by path"; break;
        case EspFileFinding::OnlyInFileSystem: part = u"only in the file system"; break;
        // The untrusted-loader text is built from the signature's own short verdict, with "
        // loader" after it.
        case EspFileFinding::LoaderNotTrusted: part = SignatureShortText(file.Signature) + u" loader"; break;
        case EspFileFinding::LoaderRevoked: part = u"REVOKED loader"; break;
        }
        if (part.empty()) continue;
        text += (text.empty() ? u"" : u"; ") + part;
    }
    return text;
}

// A folder of an ESP, above the rows of its files.
ShownRow EspFolderRow(std::u16string_view folder)
{
    ShownRow row;
    // A folder row is indented two spaces and ends in a backslash, so "EFI\Boot" shows as "
    // EFI\Boot\".
    row.Texts[0] = u"  " + text::EscapeControls(folder) + u"\\";
    return row;
}

// A file of an ESP, by its name under its folder's row; a folder that is a finding by its path.
ShownRow EspFileRow(const EspFileRecord& file)
{
    ShownRow row;
    const std::size_t slash = file.Path.rfind(u'\\');
    // Directories, and paths without a backslash, keep their whole path indented two spaces; other
    // files show only the name after the last backslash, indented four spaces under their folder's
    // row. For example, "EFI\Boot\bootx64.efi" shows as "    bootx64.efi", followed by
    // EspShortPathText's text.
    row.Texts[0] = (file.Directory || slash == std::u16string::npos
                        ? u"  " + text::EscapeControls(file.Path)
                        : u"    " + text::EscapeControls(std::u16string_view(file.Path).substr(slash + 1))) +
                   EspShortPathText(file);
    row.Texts[1] = file.Directory ? u"" : FormatByteSize(static_cast<int64_t>(file.Size));
    row.Texts[2] = u"";
    // A PE file shows its machine and subsystem texts joined by a space; any other file leaves the
    // cell blank.
    row.Texts[3] = file.Directory ? u"folder" : file.Pe ? text::Widen(file.MachineText + " " + file.SubsystemText) : u"";
    row.Texts[4] = u"";
    const SignatureVerdict verdict = file.Signature.Verdict;
    // A Revoked or Invalid signature makes the row a Finding even when the file has no findings of
    // its own.
    const bool finding = !file.Findings.empty() || verdict == SignatureVerdict::Revoked || verdict == SignatureVerdict::Invalid;
    // The findings; else the signature's verdict in short; else "-", or why the file was not read.
    const bool judged = verdict != SignatureVerdict::NotChecked;
    row.Texts[5] = !file.Findings.empty() ? EspFindingsShortText(file)
                   : judged               ? SignatureShortText(file.Signature)
                   : file.Read || file.Directory ? file.FindingText
                                                  : file.NotReadText;
    row.Texts[6] = u"";
    // A file counts as doubtful when it was not read (and is not a folder), when its signature was
    // checked but is not trusted by db, or when a certificate in its chain is revoked.
    const bool doubtful = (!file.Read && !file.Directory) || (judged && !TrustedByDb(verdict)) ||
                          !file.Signature.ChainCertificateRevoked.empty();
    DiskRowClass rowClass;
    // Finding outranks Caution, so a revoked loader with an unread chain still shows as a Finding.
    rowClass.Esp = finding ? EspRowVerdict::Finding : doubtful ? EspRowVerdict::Caution : EspRowVerdict::Clean;
    row.Class = PackRowClass(rowClass);
    return row;
}

ShownRow FirstColumnRow(std::u16string text)
{
    ShownRow row;
    // Every other cell stays absent and the class stays 0.
    row.Texts[0] = std::move(text);
    return row;
}

// The firmware's state and keys, before the ESPs: a row of its facts with what is wrong in short,
// and a row per key.
void AddFirmwareRows(const FirmwareRecord& firmware, std::vector<ShownRow>& rows)
{
    ShownRow row;
    row.Texts[0] = u"Firmware";
    // When the firmware facts are unavailable, the type column reads "unknown" instead of the
    // facts text.
    row.Texts[3] = firmware.Facts ? firmware.FactsText : u"unknown";
    std::u16string found;
    bool serious = false;
    for (const FirmwareFindingRecord& finding : firmware.Findings) {
        std::u16string part;
        switch (finding.Kind) {
        case FirmwareFinding::SecureBootOff: part = u"Secure Boot OFF"; break;
        case FirmwareFinding::SetupMode: part = u"SETUP MODE"; break;
        case FirmwareFinding::TestPlatformKey: part = u"TEST platform key"; break;
        case FirmwareFinding::NoWindowsCa2023: part = u"no Windows UEFI CA 2023"; break;
        case FirmwareFinding::DbxOutOfDate:
            part = text::Format("dbx lacks %u revocations", static_cast<unsigned>(firmware.DbxMissing));
            break;
        }
        // Only a missing Windows UEFI CA 2023 stays at Caution; any other finding makes the row a
        // Finding. A list holding just NoWindowsCa2023 leaves found non-empty and serious false,
        // so the row is Caution.
        serious = serious || finding.Kind != FirmwareFinding::NoWindowsCa2023;
        found += (found.empty() ? u"" : u"; ") + part;
    }
    row.Texts[5] = found.empty() ? u"-" : found;
    DiskRowClass rowClass;
    rowClass.Esp = serious ? EspRowVerdict::Finding : !found.empty() ? EspRowVerdict::Caution : EspRowVerdict::Clean;
    row.Class = PackRowClass(rowClass);
    rows.push_back(std::move(row));
    for (const FirmwareKeyRecord& key : firmware.Keys) {
        ShownRow keyRow;
        keyRow.Texts[0] = u"  " + key.Name;
        const std::size_t colon = key.Text.find(u" : ");
        // A key's type column shows its text after the first " : ", so "db : x" gives "x"; a text
        // without that separator is shown whole.
        keyRow.Texts[3] = colon == std::u16string::npos ? key.Text : key.Text.substr(colon + 3);
        rows.push_back(std::move(keyRow));
    }
    // A blank row closes the firmware block before the first ESP row.
    rows.emplace_back();
}

}  // namespace

std::vector<ShownRow> DiskListRows(const ScanResult& scan)
{
    std::vector<ShownRow> rows;
    // The decision goes by DisksFound, and a zero count gives only this one row: the firmware and
    // ESP rows are not listed either.
    if (scan.DisksFound == 0) {
        rows.push_back(FirstColumnRow(NoDiskText(scan.NoDiskStatus)));
        return rows;
    }
    for (const DiskRecord& disk : scan.Disks) {
        rows.push_back(DiskRow(disk));
        for (const PartitionRecord& partition : disk.Partitions) rows.push_back(PartitionRow(partition));
        // A blank row follows each disk's partitions to separate it from the next disk.
        rows.emplace_back();
    }
    // The UEFI boot path after the disks: the firmware's keys, then each ESP, its files, and a
    // blank row.
    if (scan.Firmware) AddFirmwareRows(*scan.Firmware, rows);
    for (const EspRecord& esp : scan.Esps) {
        rows.push_back(EspRow(esp));
        std::u16string_view folder = u"\\";  // the folder whose row the last file stands under
        for (const EspFileRecord& file : esp.Files) {
            const std::u16string_view path = file.Path;
            const std::size_t slash = path.rfind(u'\\');
            const std::u16string_view parent = slash == std::u16string_view::npos ? path : path.substr(0, slash);
            // A folder row is inserted only for a file whose parent differs from the folder of the
            // entry before it. Directory entries never get one, but they become the current
            // folder, so files directly in a listed directory follow it without a second header. A
            // path like "\x.efi" has an empty parent, gets no folder row, and leaves the folder at
            // "\".
            if (!file.Directory && !parent.empty() && parent != folder) rows.push_back(EspFolderRow(parent));
            rows.push_back(EspFileRow(file));
            // The views point into esp.Files, which stays unchanged for the whole loop.
            folder = file.Directory ? path : parent.empty() ? std::u16string_view(u"\\") : parent;
        }
        // A blank row closes each ESP's block.
        rows.emplace_back();
    }
    return rows;
}

std::vector<ShownRow> PropertyListRows(const ScanResult& scan)
{
    std::vector<ShownRow> rows;
    for (const DiskRecord& disk : scan.Disks) {
        // Disks without read properties are skipped, so a row's index need not match its disk's
        // index in scan.Disks.
        if (!disk.Properties) continue;
        const PropertyRecord& properties = *disk.Properties;
        ShownRow row;
        // The first character of the path is dropped.
        row.Texts[0] = properties.DevicePath.substr(1);
        row.Texts[1] = properties.VendorProduct;
        row.Texts[2] = properties.Revision;
        row.Texts[3] = properties.BusText;
        row.Texts[4] = properties.UsesPio ? u"YES" : u"NO";
        row.Texts[5] = properties.MaxTransferText;
        row.Texts[6] = properties.AlignmentText;
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// The texts of an MbrHexList row.
RowTexts HexTexts(const HexListRow& hex)
{
    RowTexts texts;
    // Only the first three columns are used, and an empty part leaves its cell absent rather than
    // present but empty.
    if (!hex.First.empty()) texts[0] = std::u16string(hex.First);
    if (!hex.Second.empty()) texts[1] = std::u16string(hex.Second);
    if (!hex.Third.empty()) texts[2] = std::u16string(hex.Third);
    return texts;
}

// The MbrHexList rows of one disk.
void AddMbrHexRows(const DiskRecord& disk, std::vector<ShownRow>& rows)
{
    // These rows keep class 0, because this list colours by column.
    ForEachMbrHexRow(disk, [&](const HexListRow& hex) { rows.push_back({HexTexts(hex)}); });
}

}  // namespace

std::vector<ShownRow> MbrHexListRows(const ScanResult& scan)
{
    std::vector<ShownRow> rows;
    for (const DiskRecord& disk : scan.Disks) AddMbrHexRows(disk, rows);
    return rows;
}

std::vector<ShownRow> AdditionalScanRows(const ScanResult& scan)
{
    std::vector<ShownRow> rows;
    // Each finding's text fills the first column only, in the order of scan.Findings.
    for (const Finding& finding : scan.Findings) rows.push_back(FirstColumnRow(finding.Text));
    return rows;
}

void AddListRows(ResultList list, const std::vector<ShownRow>& rows)
{
    // Rows are appended in vector order, each with its own texts and class.
    for (const ShownRow& row : rows) AddListRow(list, row.Texts, row.Class);
}

void ShowScanResult(const ScanResult& scan, ScanMode mode)
{
    // This runs before the mode switch, so dump modes add the property rows too.
    AddListRows(ResultList::PropertyList, PropertyListRows(scan));
    switch (mode) {
    case ScanMode::Report:
        AddListRows(ResultList::DiskList, DiskListRows(scan));
        // A row at a time: the rows of every disk at once would double what the list itself holds.
        for (const DiskRecord& disk : scan.Disks) {
            ForEachMbrHexRow(disk, [](const HexListRow& hex) { AddListRow(ResultList::MbrHexList, HexTexts(hex)); });
        }
        AddListRows(ResultList::AdditionalScanList, AdditionalScanRows(scan));
        break;
    case ScanMode::ListDisks:
        for (const DiskRecord& disk : scan.Disks) {
            AddComboText(ComboBox::DumpCombo, disk.DevicePath);
            // When an old MBR is shown for a disk, the dump combo also gets a second entry: the
            // disk path with OldEntryPrefix in front.
            if (disk.OldShown) AddComboText(ComboBox::DumpCombo, OldEntryPrefix + disk.DevicePath);
            // Index 0 is selected again after each insert; because the combo keeps its texts
            // sorted, the final selection is the first entry in sorted order, not the first disk.
            SelectComboEntry(ComboBox::DumpCombo, 0);
            AddComboText(ComboBox::DeviceCombo, disk.DevicePath);
            SelectComboEntry(ComboBox::DeviceCombo, 0);
        }
        break;
    case ScanMode::DumpSelected:
    // The dump modes add nothing beyond the property rows here.
    case ScanMode::DumpAll: break;
    }
}

#include "report/scan_report.h"

#include <algorithm>
#include <cinttypes>
#include <vector>

#include "base/text.h"
#include "base/utf16.h"
#include "disk/native_access.h"
#include "disk/native_files.h"
#include "disk/native_handle.h"
#include "analysis/trust/trust_data.h"
#include "report/mbr_hex_rows.h"
#include "scan/disk_scan.h"
#include "scan/firmware_scan.h"
#include "scan/uefi_scan.h"

namespace {

using namespace native_access;
using native::NTSTATUS;

const std::u16string Rule = std::u16string(80, u'_') + u"\r\n";

// The report's UTF-16LE text, gathered and written out in pieces of about 64 KiB: a report of a
// few disks is a handful of writes where a write a line made hundreds. Every text added ends at a
// line end (but the closing "[/code]"), so a write holds whole lines; the first write that fails
// sets the status, and nothing is written after it.
// The text with every lone surrogate as "\uXXXX"; pairs are kept.
std::u16string WholeCharacters(std::u16string_view text)
{
    std::u16string whole;
    whole.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            whole += c;
            whole += text[++i];
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            text::AppendFormat(whole, "\\u%04X", static_cast<unsigned>(c));
        } else {
            whole += c;
        }
    }
    return whole;
}

class ReportOutput {
public:
    ReportOutput(const NativeHandle& file, NTSTATUS& status) : file_(file), status_(status) { bytes_.reserve(FlushAt + 4096); }

    bool Add(std::u16string_view text)
    {
        if (status_ != 0) return false;
        // Kestrel.log is UTF-16 that every reader takes: a lone half of a character that a text
        // still holds (a damaged name the scan read) goes in as the escape the names are shown with.
        if (std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= 0xD800 && c <= 0xDFFF; })) {
            utf16::AppendLittleEndian(bytes_, WholeCharacters(text));
        } else {
            utf16::AppendLittleEndian(bytes_, text);
        }
        return bytes_.size() < FlushAt || Flush();
    }

    bool Flush()
    {
        if (status_ == 0 && !bytes_.empty()) status_ = file_.Write(bytes_.data(), bytes_.size());
        bytes_.clear();
        return status_ == 0;
    }

private:
    static constexpr std::size_t FlushAt = 64 * 1024;
    const NativeHandle& file_;
    NTSTATUS& status_;
    std::vector<uint8_t> bytes_;
};

std::u16string Header(const SystemFacts& facts)
{
    std::u16string text = u"[code]\r\nKestrel v1.1.1\r\n\r\nOS             : ";
    text += facts.OsText.value_or(u"unknown (the version query failed)");
    text += u"\r\nPROCESSOR      : ";
    text += facts.Processor;
    text += u"\r\nBOOT           : ";
    text += facts.BootMode;
    text += u"\r\n";
    if (facts.Firmware) text += u"FIRMWARE       : " + FirmwareFactsText(*facts.Firmware) + u"\r\n";
    if (facts.Offline) {
        // Which image or device each disk was read from.
        for (const native::OfflineHost::Source& source : facts.Offline->Sources) {
            text::AppendFormat(text, "DISK SOURCE    : Harddisk%u\\DR%u = ", source.HardDisk, source.HardDisk);
            // A name may hold any byte: one that is not UTF-8, or a line end, is shown as an escape.
            text += text::EscapeControls(source.Path, text::HostBytes::Escaped) + u" (" + source.Format;
            // Sectors of 512 bytes go without saying; the sector numbers of a disk of others count
            // in its own.
            if (source.SectorSize != 512) text::AppendFormat(text, ", %u-byte sectors", source.SectorSize);
            text += u")\r\n";
        }
    }
    const native::LocalTime& now = facts.Date;
    text::AppendFormat(text, "DATE           : %04u/%02u/%02u (ISO 8601) at %02u:%02u:%02u\r\n", now.Year, now.Month,
                       now.Day, now.Hour, now.Minute, now.Second);
    text += Rule + u"\r\n";
    return text;
}

// The property lines leave out every text shorter than two characters: an alignment mask shown as
// "?", an empty vendor or revision.
bool PropertyShown(std::u16string_view text) { return text.size() >= 2; }

std::u16string PropertyText(const PropertyRecord& properties)
{
    std::u16string text = u"DISK           : " + properties.DevicePath.substr(1) + u" __";
    if (PropertyShown(properties.VendorProduct)) text += properties.VendorProduct;
    if (PropertyShown(properties.Revision)) text += u" (" + properties.Revision + u")";
    if (PropertyShown(properties.BusText)) text += u"\r\nBUS_TYPE       : " + properties.BusText + u"\r\n";
    text += properties.UsesPio ? u"USE_PIO        : YES\r\n" : u"USE_PIO        : NO\r\n";
    if (PropertyShown(properties.MaxTransferText)) text += u"MAX_TRANSFER   : " + properties.MaxTransferText + u"\r\n";
    if (PropertyShown(properties.AlignmentText)) text += u"ALIGNMENT_MASK : " + properties.AlignmentText;
    return text + u"\r\n" + Rule + u"\r\n";
}

// The disk and partition lines leave out every text of two characters or fewer: the table's "-",
// a partition type 0 (named " "), an empty media kind.
bool DiskTextShown(std::u16string_view text) { return text.size() > 2; }

// The start of a disk or partition line: the path without its leading backslash, size, media and
// type.
std::u16string DeviceText(const std::u16string& path, const std::u16string& size, MediaKind media,
                          const std::u16string& type)
{
    std::u16string text = path.substr(1) + u"\t";
    if (DiskTextShown(size)) text += size;
    if (media != MediaKind::None) text += u"  " + MediaText(media);
    if (DiskTextShown(type)) text += u"  \t" + type;
    return text;
}

std::u16string DiskText(const DiskRecord& disk)
{
    std::u16string text = DeviceText(disk.DevicePath, disk.SizeText, disk.Media, disk.TypeText);
    text += u" ==> " + DiskCodeText(disk);
    if (disk.Table == TableVerdict::Faked) text += u" ==> PARTITION TABLE FAKED !!";
    text += u"\r\n\r\nMBR_MD5   : " + DiskMd5Text(disk);
    text += u"\r\nMBR_SHA1  : " + text::Widen(disk.Sha1Hex) + u"\r\n";
    return text + u"\r\n";
}

std::u16string PartitionText(const PartitionRecord& partition)
{
    std::u16string text = DeviceText(partition.DevicePath, partition.SizeText, MediaKind::None, partition.TypeText);
    if (partition.Bootable) text += u" __ BOOTABLE __";
    return text + u"\r\n";
}

std::u16string AdditionalScanText(const std::vector<Finding>& findings)
{
    std::u16string text = u"############################### Additional scan ################################\r\n\r\n";
    for (const Finding& finding : findings) {
        // The empty lines that close a list add nothing here.
        if (finding.Kind == FindingKind::ListEnd) continue;
        text += finding.Text + u"\r\n";
    }
    return text + Rule;
}

// The UEFI boot path: the firmware's state and keys with what is wrong with them; then per ESP
// its line, its problems, and a line per file.
std::u16string UefiText(const std::vector<EspRecord>& esps, const std::optional<FirmwareRecord>& firmware)
{
    std::u16string text = u"################################ UEFI boot path ################################\r\n\r\n";
    if (firmware) {
        text += u"FIRMWARE : " + (firmware->Facts ? firmware->FactsText : std::u16string(u"unknown")) + u"\r\n";
        for (const FirmwareKeyRecord& key : firmware->Keys) {
            text += u"  " + key.Text + u"\r\n";
            for (const std::string& problem : key.Problems) text += u"    ! " + text::FromUtf8(problem) + u"\r\n";
        }
        for (const FirmwareFindingRecord& finding : firmware->Findings) text += u"  => " + finding.Text + u"\r\n";
        text += u"\r\n";
    }
    if (firmware && firmware->OwnKeysUsed) {
        text += u"Signatures judged by this machine's own db and dbx, read from its firmware\r\n\r\n";
    } else {
        text += u"Signatures judged by Microsoft's db certificates of 2011 and 2023 and the revocation list of " +
                text::Widen(trust::BuiltInRevocationList().Date) + u"\r\n\r\n";
    }
    for (const EspRecord& esp : esps) {
        text += esp.Text + u"\r\n";
        // A problem may name a file, whose name may hold anything: one line each, in its own order.
        for (const std::u16string& problem : esp.Problems) text += u"  ! " + text::EscapeControls(problem) + u"\r\n";
        for (const EspFileRecord& file : esp.Files) text += EspFileLine(file) + u"\r\n";
        text += u"\r\n";
    }
    return text + Rule;
}

// A hex row as a report line: the texts it has, each set off from the next.
void AddHexRowText(const HexListRow& row, std::u16string& text)
{
    text.clear();
    if (!row.First.empty()) text.append(row.First).append(u"   ");
    if (!row.Second.empty()) text.append(row.Second).append(u"  ");
    text.append(row.Third).append(u"\r\n");
}

std::u16string OsName(const native::OsVersionInfo& version)
{
    const uint32_t major = version.MajorVersion;
    const uint32_t minor = version.MinorVersion;
    const bool workstation = version.ProductType == 1;
    const bool server = version.ProductType == 2 || version.ProductType == 3;
    if (major == 5) {
        if (minor == 0) return u"Windows 2000";
        if (minor == 1) return u"Windows XP Home";
        if (minor == 2 && workstation) return u"Windows XP Pro";
        if (minor == 2 && server && version.SuiteMask == 0x8000) return u"Windows Home Server";
        return u"";
    }
    if (major == 6 && minor <= 3) {
        static constexpr const char16_t* Workstations[] = {u"Windows Vista", u"Windows 7", u"Windows 8", u"Windows 8.1"};
        if (workstation) return Workstations[minor];
        // The server editions of 6.0 to 6.2 go unnamed in this line.
        return minor == 3 && server ? u"Windows Server 2012 R2" : u"";
    }
    if (major == 10 && minor == 0) {
        // Windows 10 and 11 share the version 10.0; 11 begins with build 22000. The servers are
        // told apart by their build alone.
        if (workstation) return version.BuildNumber < 22000 ? u"Windows 10" : u"Windows 11";
        if (server) {
            switch (version.BuildNumber) {
            case 14393: return u"Windows Server 2016";
            case 17763: return u"Windows Server 2019";
            case 20348: return u"Windows Server 2022";
            case 26100: return u"Windows Server 2025";
            default: return text::Format("Windows Server (build %u)", version.BuildNumber);
            }
        }
        return u"";
    }
    // A system newer than every one above.
    if (major > 6) return u"NEW Windows ?";
    return major == 6 && workstation ? u"NEW Windows ?" : u"";
}

}  // namespace

int NativeBitness()
{
    switch (native::GetNativeProcessorArchitecture()) {
    case 0:             // x86
    case 5: return 32;  // ARM
    case 6:             // Itanium
    case 9:             // x64
    case 12: return 64; // ARM64
    default: return 0;
    }
}

std::optional<std::u16string> OsVersionText()
{
    native::OsVersionInfo version;
    if (!native::QueryOsVersion(&version)) return std::nullopt;
    return OsName(version) + u" " + version.CsdVersion + text::Format(" (%d bit)", NativeBitness());
}

SystemFacts GatherSystemFacts()
{
    SystemFacts facts;
    facts.OsText = OsVersionText();
    facts.Processor = native::GetEnvironmentVariableW(u"PROCESSOR_IDENTIFIER").value_or(u"unknown");
    facts.BootMode = BootModeText();
    facts.Bitness = NativeBitness();
    facts.Date = native::GetLocalTime();
    facts.Offline = native::QueryOfflineHost();
    if (facts.Offline) {
        // The disks are not those of the system that reads them: the header names the host that
        // read them and says what they are.
        facts.OsText = facts.Offline->System;
        facts.Processor = facts.Offline->Processor;
        facts.BootMode = u"Offline scan: the disks are " + facts.Offline->Disks + u", not those of a running Windows";
    }
    facts.Firmware = native::QueryFirmwareFacts();
    return facts;
}

std::u16string BootModeText()
{
    switch (native::GetSystemMetrics(native::SystemMetricCleanBoot)) {
    case 0: return u"Normal Boot";
    case 1: return u"Safe Boot";
    case 2: return u"Safe Boot with network";
    default: return u"Unknown Boot mode";
    }
}

std::u16string MediaText(MediaKind media)
{
    switch (media) {
    case MediaKind::Fixed: return u"[Fixed]";
    case MediaKind::Removable: return u"[Removable]";
    case MediaKind::None: break;
    }
    return u"";
}

std::u16string DiskCodeText(const DiskRecord& disk)
{
    std::u16string text = text::Widen(disk.CodeName);
    // On a fixed disk, a failed ATA reading is marked " ." and a failed SCSI reading "...".
    if (HasRead(disk.Readings, ReadPassThroughTried)) {
        if (!HasRead(disk.Readings, ReadAta)) text += u" .";
        if (!HasRead(disk.Readings, ReadScsi)) text += u"...";
    }
    return text;
}

std::u16string EspFileLine(const EspFileRecord& file)
{
    std::u16string line = u"  " + text::EscapeControls(file.Path) + EspShortPathText(file) + u"  ";
    if (file.Directory) {
        line += u"folder";
    } else {
        text::AppendFormat(line, "%" PRIu64 " bytes", file.Size);
        if (file.Pe) line += u"  " + text::Widen(file.MachineText + " " + file.SubsystemText);
        line += file.Read ? u"  sha256 " + text::Widen(file.Sha256Hex) : u"  " + file.NotReadText;
        if (file.Pe) line += u"  authenticode " + text::Widen(file.AuthenticodeSha256Hex);
        if (file.Signature.Verdict != SignatureVerdict::NotChecked) line += u"  signature: " + file.Signature.Text;
    }
    return line + u"  => " + file.FindingText;
}

std::u16string DiskMd5Text(const DiskRecord& disk)
{
    return disk.Md5Hex ? text::Widen(*disk.Md5Hex) : std::u16string(u"MD5 unavailable");
}

ScanReportResult WriteScanReport(const ScanResult& scan, const SystemFacts& facts)
{
    ScanReportResult result;
    result.Path = PathInCurrentFolder(u"Kestrel.log");
    // The shell gets the path from the root of the current drive, which names the same file.
    const bool drivePath = result.Path.size() >= 2 && result.Path[1] == u':';
    result.ShellPath = drivePath ? result.Path.substr(2) : result.Path;

    NativeHandle file;
    if ((result.Status = OpenOutputFile(file, result.Path, FILE_GENERIC_READ_WRITE, FILE_SHARE_READ_WRITE,
                                        FILE_OVERWRITE_IF)) != 0) {
        return result;
    }
    ReportOutput output(file, result.Status);
    auto write = [&](std::u16string_view text) { return output.Add(text); };
    if (!write(Header(facts))) return result;
    for (const DiskRecord& disk : scan.Disks) {
        if (disk.Properties && !write(PropertyText(*disk.Properties))) return result;
    }
    // The notice that no disk could be opened stands alone in place of the disks.
    if (scan.DisksFound == 0 && !write(NoDiskText(scan.NoDiskStatus) + u"\r\n")) return result;
    for (const DiskRecord& disk : scan.Disks) {
        if (!write(DiskText(disk))) return result;
        for (const PartitionRecord& partition : disk.Partitions) {
            if (!write(PartitionText(partition))) return result;
        }
        // The blank row after each disk's partitions becomes a separator line.
        if (!write(Rule + u"\r\n")) return result;
    }
    if (!scan.Findings.empty() && !write(AdditionalScanText(scan.Findings))) return result;
    if ((!scan.Esps.empty() || scan.Firmware) && !write(UefiText(scan.Esps, scan.Firmware))) return result;
    std::u16string line;
    for (const DiskRecord& disk : scan.Disks) {
        ForEachMbrHexRow(disk, [&](const HexListRow& row) {
            AddHexRowText(row, line);
            write(line);
        });
        if (result.Status != 0) return result;
    }
    write(u"[/code]");
    output.Flush();
    return result;
}

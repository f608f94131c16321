/*
 * Renders a finished scan as one JSON document and stores it in a file. RenderJsonReport emits the
 * top-level members in a fixed order through a single json::Writer and hands each disk, finding,
 * ESP and firmware record to its own writer function. ObjectWriter pairs a key with a value on
 * that same writer, so helpers mix its calls with raw Begin/End calls and the output follows call
 * order exactly. Many absent or meaningless values are written as explicit null rather than left
 * out. WriteJsonReportFile then writes the rendered text and removes the file if the write fails;
 * the build must define KESTREL_VERSION or compilation stops.
 */
#include "report/json_report.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "base/text.h"
#include "disk/native_access.h"
#include "disk/native_files.h"
#include "disk/native_handle.h"
#include "analysis/trust/trust_data.h"
#include "report/json_writer.h"
#include "scan/disk_scan.h"

#ifndef KESTREL_VERSION
#error "KESTREL_VERSION is set by the build (the project's version)"
#endif

namespace {

using native::NTSTATUS;

// Divisor for the whole-sector count in WriteSize; sizes here are counted in 512-byte units
// whatever the disk's own sector size.
constexpr int64_t SectorLength = 512;

// None, and any value outside the listed enumerators, is reported as "other".
const char* MediaName(MediaKind media)
{
    switch (media) {
    case MediaKind::Fixed: return "fixed";
    case MediaKind::Removable: return "removable";
    case MediaKind::None: break;
    }
    return "other";
}

// A value outside the enumeration is written as "unknown", the same as CodeClass::Unknown.
const char* CodeClassName(CodeClass code)
{
    switch (code) {
    case CodeClass::Unknown: return "unknown";
    case CodeClass::Known: return "known";
    case CodeClass::Bootkit: return "bootkit";
    case CodeClass::Hidden: return "hidden";
    case CodeClass::Suspected: return "suspected";
    case CodeClass::Unreadable: return "unreadable";
    }
    return "unknown";
}

// Uppercase hex, two digits per byte, high nibble first, no separators: a byte 0x3F becomes "3F",
// so 512 bytes give exactly 1024 characters.
std::string SectorHex(const std::array<uint8_t, 512>& sector)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(sector.size() * 2);
    for (uint8_t byte : sector) {
        hex += Digits[byte >> 4];
        hex += Digits[byte & 0x0F];
    }
    return hex;
}

// Formats into a 64-byte stack buffer; snprintf truncates longer output and always terminates it,
// and the fixed-width status hex and timestamp formats used here fit well within it.
std::string Printf(const char* format, auto... values)
{
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Writes a member: its key, then its value through the writer.
class ObjectWriter {
public:
    // Holds a reference only: the json::Writer must outlive this object, and several ObjectWriters
    // over one writer all append to the same output.
    explicit ObjectWriter(json::Writer& writer) : w_(writer) {}

    void String(const char* key, std::u16string_view value)
    {
        w_.Key(key);
        w_.String(value);
    }
    void Latin1(const char* key, std::string_view value)
    {
        w_.Key(key);
        w_.Latin1(value);
    }
    void Integer(const char* key, int64_t value)
    {
        w_.Key(key);
        w_.Integer(value);
    }
    void Unsigned(const char* key, uint64_t value)
    {
        w_.Key(key);
        w_.Unsigned(value);
    }
    void Boolean(const char* key, bool value)
    {
        w_.Key(key);
        w_.Boolean(value);
    }
    void Null(const char* key)
    {
        w_.Key(key);
        w_.Null();
    }
    void Strings(const char* key, const std::vector<std::u16string>& values)
    {
        w_.Key(key);
        w_.BeginArray();
        for (const std::u16string& value : values) w_.String(value);
        w_.EndArray();
    }
    // Narrow texts that are UTF-8 (names from certificates, lines of the trust data).
    void Utf8Strings(const char* key, const std::vector<std::string>& values)
    {
        w_.Key(key);
        w_.BeginArray();
        // Each UTF-8 text is converted to UTF-16 with text::FromUtf8 before it is written as a
        // JSON string.
        for (const std::string& value : values) w_.String(text::FromUtf8(value));
        w_.EndArray();
    }
    // An object member whose members `body` writes.
    template <typename Body>
    void Object(const char* key, Body body)
    {
        // body runs between BeginObject and EndObject, so it must write only key/value members; it
        // may nest further Object calls.
        w_.Key(key);
        w_.BeginObject();
        body();
        w_.EndObject();
    }

private:
    json::Writer& w_;
};

// The code is the status's 32-bit pattern as an unsigned number, so error statuses with the high
// bit set stay positive: 0xC0000001 is written as code 3221225473 with hex "0xC0000001".
void WriteStatus(json::Writer& w, const char* key, NTSTATUS status)
{
    ObjectWriter o(w);
    o.Object(key, [&] {
        o.Unsigned("code", static_cast<uint32_t>(status));
        // The double cast keeps the bit pattern and matches the unsigned argument %X expects.
        o.Latin1("hex", Printf("0x%08X", static_cast<unsigned>(static_cast<uint32_t>(status))));
    });
}

// Bytes, whole sectors of 512 bytes (rounded down), and the list's text.
void WriteSize(ObjectWriter& o, int64_t bytes, const std::u16string& text)
{
    o.Object("size", [&] {
        o.Integer("bytes", bytes);
        // Integer division rounds down: 1000 bytes gives 1 sector.
        o.Integer("sectors", bytes / SectorLength);
        o.String("text", text);
    });
}

void WriteType(ObjectWriter& o, uint8_t typeByte, const std::u16string& text)
{
    o.Object("type", [&] {
        o.Unsigned("byte", typeByte);
        o.String("text", text);
    });
}

void WritePartition(json::Writer& w, const PartitionRecord& partition)
{
    ObjectWriter o(w);
    // A partition is an array element, so its object is opened on the raw writer without a key.
    w.BeginObject();
    o.String("devicePath", partition.DevicePath);
    o.Latin1("source", partition.Source == PartitionSource::TableSlot ? "tableSlot" : "listed");
    o.Unsigned("number", partition.Number);
    // A partition longer than 2^63 bytes is no partition any system makes.
    WriteSize(o, static_cast<int64_t>(std::min<uint64_t>(partition.SizeBytes, std::numeric_limits<int64_t>::max())),
              partition.SizeText);
    WriteType(o, partition.TypeByte, partition.TypeText);
    o.Boolean("bootable", partition.Bootable);
    // A missing start or count is written as null, so both keys are always present.
    if (partition.StartSector) {
        o.Unsigned("startSector", *partition.StartSector);
    } else {
        o.Null("startSector");
    }
    if (partition.SectorCount) {
        o.Unsigned("sectorCount", *partition.SectorCount);
    } else {
        o.Null("sectorCount");
    }
    w.EndObject();
}

void WriteProperties(json::Writer& w, const std::optional<PropertyRecord>& properties)
{
    // The key is written first so that both branches supply its value: null when no properties
    // were gathered, an object otherwise.
    w.Key("properties");
    if (!properties) {
        w.Null();
        return;
    }
    ObjectWriter o(w);
    w.BeginObject();
    o.String("vendorProduct", properties->VendorProduct);
    o.String("vendor", properties->Vendor);
    o.String("product", properties->Product);
    o.String("revision", properties->Revision);
    // Numeric values travel with their display text as pairs such as code and text, bytes and
    // text, value and text.
    o.Object("busType", [&] {
        o.Unsigned("code", properties->BusType);
        o.String("text", properties->BusText);
    });
    o.Boolean("usesPio", properties->UsesPio);
    o.Object("maxTransfer", [&] {
        o.Unsigned("bytes", properties->MaxTransferBytes);
        o.String("text", properties->MaxTransferText);
    });
    o.Object("alignmentMask", [&] {
        o.Unsigned("value", properties->AlignmentMask);
        o.String("text", properties->AlignmentText);
    });
    w.EndObject();
}

// Writes one disk as an array element. Members that depend on sector contents (table, digests,
// sectors, listing) become null for an Unreadable disk, while identification, readings,
// partitions, properties and dump files are written regardless.
void WriteDisk(json::Writer& w, const DiskRecord& disk)
{
    ObjectWriter o(w);
    w.BeginObject();
    o.Unsigned("hardDisk", disk.HardDisk);
    o.Unsigned("dr", disk.Dr);
    o.String("devicePath", disk.DevicePath);
    WriteSize(o, disk.SizeBytes, disk.SizeText);
    o.Latin1("media", MediaName(disk.Media));
    WriteType(o, disk.TypeByte, disk.TypeText);
    o.Object("readings", [&] {
        // Each flag tests one bit of the Readings set through HasRead.
        o.Boolean("standard", HasRead(disk.Readings, ReadStandard));
        o.Boolean("passThroughTried", HasRead(disk.Readings, ReadPassThroughTried));
        o.Boolean("ata", HasRead(disk.Readings, ReadAta));
        o.Boolean("scsi", HasRead(disk.Readings, ReadScsi));
        o.Object("statuses", [&] {
            // A status object is written only for a path that recorded one; otherwise that key is
            // null.
            auto status = [&](const char* key, const std::optional<NTSTATUS>& value) {
                if (value) {
                    // WriteStatus builds its own ObjectWriter over the same writer, so its object
                    // lands inside the current statuses object.
                    WriteStatus(w, key, *value);
                } else {
                    o.Null(key);
                }
            };
            status("standard", disk.StandardStatus);
            status("ata", disk.AtaStatus);
            status("scsi", disk.ScsiStatus);
        });
    });
    // A disk that no path could read has no sector: its buffers' zeros are not one, so no digest
    // and no comparison is made of them.
    const bool unread = disk.Code == CodeClass::Unreadable;
    o.Object("code", [&] {
        o.Latin1("class", CodeClassName(disk.Code));
        o.Latin1("name", disk.CodeName);
        o.Boolean("bootkitFamily", disk.BootkitFamily);
    });
    if (unread) {
        o.Null("table");
    } else {
        // Any verdict other than Faked is written as "match".
        o.Latin1("table", disk.Table == TableVerdict::Faked ? "faked" : "match");
    }
    o.Boolean("oldShown", disk.OldShown);
    o.Object("digests", [&] {
        // md5 is optional even for a read disk, whereas sha1 is written whenever the disk was
        // read.
        if (disk.Md5Hex && !unread) {
            o.Latin1("md5", *disk.Md5Hex);
        } else {
            o.Null("md5");
        }
        if (unread) {
            o.Null("sha1");
        } else {
            o.Latin1("sha1", disk.Sha1Hex);
        }
    });
    if (unread) {
        o.Null("mbrSector");
    } else {
        o.Latin1("mbrSector", SectorHex(disk.MbrSector));
    }
    // The standard read's sector is written only when it differs from the MBR sector; null means
    // the two were equal or the disk was unread.
    if (!unread && disk.StandardSector != disk.MbrSector) {
        o.Latin1("standardSector", SectorHex(disk.StandardSector));
    } else {
        o.Null("standardSector");
    }
    w.Key("partitions");
    w.BeginArray();
    for (const PartitionRecord& partition : disk.Partitions) WritePartition(w, partition);
    w.EndArray();
    WriteProperties(w, disk.Properties);
    // The listing is null when none was made or the disk was unread; otherwise complete false
    // means the decoder refused part of the sector, with the earlier lines kept.
    w.Key("listing");
    if (disk.Listing && !unread) {
        w.BeginObject();
        o.Boolean("complete", disk.Listing->Complete);
        o.Strings("lines", disk.Listing->Lines);
        w.EndObject();
    } else {
        w.Null();
    }
    // dumpFiles is always written, as an empty array when there are none.
    o.Strings("dumpFiles", disk.DumpFiles);
    w.EndObject();
}

// The members of a finding of a sector read from a disk (before the first partition or of a VBR).
void WriteSectorFinding(ObjectWriter& o, const Finding& finding, bool withSlot)
{
    o.Unsigned("hardDisk", finding.HardDisk);
    o.Unsigned("dr", finding.Dr);
    // Only VBR sector findings carry the slot; other-sector findings pass withSlot false and have
    // no slot key at all.
    if (withSlot) o.Unsigned("slot", finding.Slot);
    o.Unsigned("sector", finding.Sector);
    o.Boolean("peFile", finding.PeFile);
    // A sector that is a PE file has no code name, so null takes its place.
    if (finding.PeFile) {
        o.Null("codeName");
    } else {
        o.Latin1("codeName", finding.CodeName);
    }
}

// The hive an offline line comes from, or null on a running machine.
void WriteSource(ObjectWriter& o, const Finding& finding)
{
    if (finding.Source.empty()) {
        o.Null("source");
    } else {
        o.String("source", finding.Source);
    }
}

void WriteFinding(json::Writer& w, const Finding& finding)
{
    ObjectWriter o(w);
    w.BeginObject();
    // Every object starts with its kind string, then that kind's members; Finding fields are
    // reused under kind-specific keys, so for a BCD element Path becomes "subkey" and Verdict
    // "element".
    switch (finding.Kind) {
    case FindingKind::Driver:
        o.Latin1("kind", "driver");
        o.String("text", finding.Text);
        o.String("path", finding.Path);
        o.String("verdict", finding.Verdict);
        o.Unsigned("imageBase", finding.Address);
        o.Unsigned("imageSize", finding.Size);
        break;
    case FindingKind::OtherSector:
        o.Latin1("kind", "otherSector");
        o.String("text", finding.Text);
        WriteSectorFinding(o, finding, false);
        break;
    case FindingKind::VbrSector:
        o.Latin1("kind", "vbrSector");
        o.String("text", finding.Text);
        WriteSectorFinding(o, finding, true);
        break;
    case FindingKind::VolumeBootRecord:
        o.Latin1("kind", "volumeBootRecord");
        o.String("text", finding.Text);
        o.Unsigned("hardDisk", finding.HardDisk);
        o.Unsigned("dr", finding.Dr);
        o.Unsigned("slot", finding.Slot);
        o.Unsigned("sector", finding.Sector);
        o.String("description", finding.Description);
        o.Latin1("codeName", finding.CodeName);
        break;
    case FindingKind::BcdElement:
        o.Latin1("kind", "bcdElement");
        o.String("text", finding.Text);
        o.String("subkey", finding.Path);
        o.String("element", finding.Verdict);
        // These two kinds leave out an empty source entirely, whereas the kinds that use
        // WriteSource write it as null.
        if (!finding.Source.empty()) o.String("source", finding.Source);
        break;
    case FindingKind::StartOptions:
        o.Latin1("kind", "startOptions");
        o.String("text", finding.Text);
        o.String("value", finding.Value);
        if (!finding.Source.empty()) o.String("source", finding.Source);
        break;
    case FindingKind::BcdSetting:
        o.Latin1("kind", "bcdSetting");
        o.String("text", finding.Text);
        o.Latin1("setting", finding.Setting);
        o.String("value", finding.Value);
        o.String("element", finding.Element);
        o.String("object", finding.Object);
        o.String("objectKind", finding.ObjectKind);
        o.String("description", finding.Description);
        o.Boolean("default", finding.DefaultObject);
        // Null marks a setting that was not inherited from another object.
        if (finding.InheritedFrom.empty()) {
            o.Null("inheritedFrom");
        } else {
            o.String("inheritedFrom", finding.InheritedFrom);
        }
        WriteSource(o, finding);
        break;
    case FindingKind::WindowsState:
        o.Latin1("kind", "windowsState");
        o.String("text", finding.Text);
        o.Latin1("setting", finding.Setting);
        o.String("value", finding.Value);
        o.String("path", finding.Path);
        WriteSource(o, finding);
        break;
    case FindingKind::BootSettingsSource:
        o.Latin1("kind", "bootSettingsSource");
        o.String("text", finding.Text);
        // Here the source is written as a string even when it is empty.
        o.String("source", finding.Source);
        break;
    case FindingKind::BootSettingsProblem:
        o.Latin1("kind", "bootSettingsProblem");
        o.String("text", finding.Text);
        WriteSource(o, finding);
        break;
    case FindingKind::BootSettingsSummary:
        o.Latin1("kind", "bootSettingsSummary");
        o.String("text", finding.Text);
        WriteSource(o, finding);
        break;
    case FindingKind::ListFailed:
        o.Latin1("kind", "listFailed");
        o.String("text", finding.Text);
        // Any listing other than Drivers or BcdEmsSettings is named "systemStartOptions".
        o.Latin1("listing", finding.Failed == Listing::Drivers          ? "drivers"
                            : finding.Failed == Listing::BcdEmsSettings ? "bcdEmsSettings"
                                                                        : "systemStartOptions");
        o.Unsigned("entries", finding.Entries);
        // The failure's status goes out as a nested object on the same writer.
        WriteStatus(w, "status", finding.Status);
        break;
    case FindingKind::NotApplicable:
        o.Latin1("kind", "notApplicable");
        o.String("text", finding.Text);
        break;
    case FindingKind::ListEnd: break;  // not written: see RenderJsonReport
    }
    w.EndObject();
}

// A value outside the enumeration falls back to "standard".
const char* EspPathKey(EspPath path)
{
    switch (path) {
    case EspPath::Standard: return "standard";
    case EspPath::Ata: return "ata";
    case EspPath::Scsi: return "scsi";
    }
    return "standard";
}

// None and any unlisted value both give "none".
const char* EspFindingKey(EspFileFinding finding)
{
    switch (finding) {
    case EspFileFinding::None: break;
    case EspFileFinding::NotWindowsBootApp: return "notWindowsBootApp";
    case EspFileFinding::ForeignLoader: return "foreignLoader";
    case EspFileFinding::RootFolder: return "rootFolder";
    case EspFileFinding::LoaderNotPe: return "loaderNotPe";
    case EspFileFinding::HiddenFromFileSystem: return "hiddenFromFileSystem";
    case EspFileFinding::DiffersFromFileSystem: return "differsFromFileSystem";
    case EspFileFinding::DiffersByPath: return "differsByPath";
    case EspFileFinding::OnlyInFileSystem: return "onlyInFileSystem";
    case EspFileFinding::LoaderNotTrusted: return "loaderNotTrusted";
    case EspFileFinding::LoaderRevoked: return "loaderRevoked";
    }
    return "none";
}

// Called only for verdicts other than NotChecked, since WriteEsp writes null for those, so
// "notChecked" comes out only for a value outside the enumeration.
const char* SignatureVerdictKey(SignatureVerdict verdict)
{
    switch (verdict) {
    case SignatureVerdict::NotChecked: break;
    case SignatureVerdict::MicrosoftWindows: return "microsoftWindows";
    case SignatureVerdict::ThirdPartyCa: return "thirdPartyCa";
    case SignatureVerdict::OptionRomCa: return "optionRomCa";
    case SignatureVerdict::OtherAuthority: return "otherAuthority";
    case SignatureVerdict::SelfSigned: return "selfSigned";
    case SignatureVerdict::Unsigned: return "unsigned";
    case SignatureVerdict::Invalid: return "invalid";
    case SignatureVerdict::Revoked: return "revoked";
    case SignatureVerdict::OtherDbCertificate: return "otherDbCertificate";
    }
    return "notChecked";
}

// Writes one EFI system partition with its read paths, the file-system comparison, its problems
// and a result for each file.
void WriteEsp(json::Writer& w, const EspRecord& esp)
{
    ObjectWriter o(w);
    w.BeginObject();
    o.Unsigned("hardDisk", esp.HardDisk);
    o.Unsigned("dr", esp.Dr);
    o.Unsigned("partition", esp.PartitionNumber);
    o.Latin1("table", esp.Gpt ? "gpt" : "mbr");
    o.String("devicePath", esp.DevicePath);
    o.Unsigned("startSector", esp.StartSector);
    o.Unsigned("sectorCount", esp.SectorCount);
    o.Unsigned("sectorSize", esp.BytesPerSector);
    o.String("sizeText", esp.SizeText);
    if (esp.FatText.empty()) {
        o.Null("fileSystem");
    } else {
        o.Latin1("fileSystem", esp.FatText);
    }
    // readBy names the path that read the partition; it is null when no path could.
    if (esp.Readable) {
        o.Latin1("readBy", EspPathKey(esp.ReadBy));
    } else {
        o.Null("readBy");
    }
    w.Key("otherPaths");
    w.BeginArray();
    for (const EspPathRecord& other : esp.OtherPaths) {
        w.BeginObject();
        o.Latin1("path", EspPathKey(other.Path));
        // Any state other than the three named ones is written as "notTried".
        o.Latin1("state", other.State == EspPathState::Same       ? "same"
                          : other.State == EspPathState::Differs  ? "differs"
                          : other.State == EspPathState::NoAnswer ? "noAnswer"
                                                                  : "notTried");
        // firstDifference is written only for a differing path; every other state writes null.
        if (other.State == EspPathState::Differs) {
            o.Unsigned("firstDifference", other.FirstDifference);
        } else {
            o.Null("firstDifference");
        }
        w.EndObject();
    }
    w.EndArray();
    o.Latin1("fileSystemView", esp.View == FileSystemView::Compared  ? "compared"
                               : esp.View == FileSystemView::Offline ? "offline"
                                                                     : "unavailable");
    // A status explains the file-system view only when it is unavailable; compared and offline
    // views write null.
    if (esp.View == FileSystemView::Unavailable) {
        WriteStatus(w, "fileSystemViewStatus", esp.ViewStatus);
    } else {
        o.Null("fileSystemViewStatus");
    }
    o.Strings("problems", esp.Problems);
    o.Unsigned("bytesRead", esp.BytesRead);
    o.String("text", esp.Text);
    w.Key("files");
    w.BeginArray();
    for (const EspFileRecord& file : esp.Files) {
        w.BeginObject();
        // File names come from the partition and pass through text::EscapeControls before writing,
        // as does the short name.
        o.String("path", text::EscapeControls(file.Path));
        if (file.ShortPath.empty()) {
            o.Null("shortPath");
        } else {
            o.String("shortPath", text::EscapeControls(file.ShortPath));
        }
        o.Boolean("folder", file.Directory);
        o.Unsigned("size", file.Size);
        o.Boolean("read", file.Read);
        // Exactly one of notRead and sha256 is non-null: the hash for a read file, the reason text
        // otherwise.
        if (file.Read) {
            o.Null("notRead");
            o.Latin1("sha256", file.Sha256Hex);
        } else {
            o.String("notRead", file.NotReadText);
            o.Null("sha256");
        }
        // The pe object appears only for PE files, with machine and subsystem each given as a
        // number plus text.
        if (file.Pe) {
            o.Object("pe", [&] {
                o.Unsigned("machine", file.Machine);
                o.Latin1("machineText", file.MachineText);
                o.Unsigned("subsystem", file.Subsystem);
                o.Latin1("subsystemText", file.SubsystemText);
                o.Latin1("authenticodeSha256", file.AuthenticodeSha256Hex);
            });
        } else {
            o.Null("pe");
        }
        // An unchecked signature is null. Otherwise the two revocation members are null when
        // empty, and signers, anchors and problems are arrays that may be empty.
        if (file.Signature.Verdict == SignatureVerdict::NotChecked) {
            o.Null("signature");
        } else {
            const SignatureRecord& signature = file.Signature;
            o.Object("signature", [&] {
                o.Latin1("verdict", SignatureVerdictKey(signature.Verdict));
                o.String("text", signature.Text);
                o.Utf8Strings("signers", signature.Signers);
                o.Utf8Strings("anchors", signature.Anchors);
                if (signature.RevokedBy.empty()) {
                    o.Null("revokedBy");
                } else {
                    o.String("revokedBy", text::FromUtf8(signature.RevokedBy));
                }
                if (signature.ChainCertificateRevoked.empty()) {
                    o.Null("chainCertificateRevoked");
                } else {
                    o.String("chainCertificateRevoked", text::FromUtf8(signature.ChainCertificateRevoked));
                }
                o.Utf8Strings("problems", signature.Problems);
            });
        }
        w.Key("findings");
        w.BeginArray();
        // Findings are written as key strings in the record's order.
        for (EspFileFinding finding : file.Findings) w.Latin1(EspFindingKey(finding));
        w.EndArray();
        o.String("findingText", file.FindingText);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
}

// An unlisted finding is written as "?".
const char* FirmwareFindingKey(FirmwareFinding finding)
{
    switch (finding) {
    case FirmwareFinding::SecureBootOff: return "secureBootOff";
    case FirmwareFinding::SetupMode: return "setupMode";
    case FirmwareFinding::TestPlatformKey: return "testPlatformKey";
    case FirmwareFinding::NoWindowsCa2023: return "noWindowsCa2023";
    case FirmwareFinding::DbxOutOfDate: return "dbxOutOfDate";
    }
    return "?";
}

// An empty optional, an unknown flag, becomes null; true and false are written as such.
void WriteOptionalBoolean(ObjectWriter& o, const char* key, const std::optional<bool>& value)
{
    if (value) {
        o.Boolean(key, *value);
    } else {
        o.Null(key);
    }
}

void WriteFirmware(json::Writer& w, const FirmwareRecord& firmware)
{
    ObjectWriter o(w);
    o.Object("firmware", [&] {
        if (firmware.Facts) {
            const native::FirmwareFacts& facts = *firmware.Facts;
            // Any firmware type other than UEFI or BIOS is written as "unknown".
            o.Latin1("type", facts.Type == native::FirmwareType::Uefi   ? "uefi"
                             : facts.Type == native::FirmwareType::Bios ? "bios"
                                                                        : "unknown");
            WriteOptionalBoolean(o, "secureBoot", facts.SecureBoot);
            WriteOptionalBoolean(o, "setupMode", facts.SetupMode);
            o.String("source", facts.Source);
            o.String("text", firmware.FactsText);
        } else {
            // Without facts the same five keys are written as null, so the object keeps the same
            // shape either way.
            for (const char* key : {"type", "secureBoot", "setupMode", "source", "text"}) o.Null(key);
        }
        w.Key("keys");
        w.BeginArray();
        for (const FirmwareKeyRecord& key : firmware.Keys) {
            w.BeginObject();
            o.String("name", key.Name);
            WriteStatus(w, "status", key.Status);
            // read is true only for a zero status, which is success.
            o.Boolean("read", key.Status == 0);
            o.Unsigned("bytes", key.Bytes);
            o.Unsigned("certificates", key.Certificates);
            o.Unsigned("hashes", key.Hashes);
            o.Unsigned("others", key.Others);
            o.Utf8Strings("subjects", key.Subjects);
            o.Utf8Strings("problems", key.Problems);
            o.String("text", key.Text);
            w.EndObject();
        }
        w.EndArray();
        w.Key("findings");
        w.BeginArray();
        for (const FirmwareFindingRecord& finding : firmware.Findings) {
            w.BeginObject();
            o.Latin1("kind", FirmwareFindingKey(finding.Kind));
            o.String("text", finding.Text);
            w.EndObject();
        }
        w.EndArray();
        o.Boolean("ownKeysUsed", firmware.OwnKeysUsed);
        o.Unsigned("dbxCompared", firmware.DbxCompared);
        o.Unsigned("dbxMissing", firmware.DbxMissing);
        o.Unsigned("dbxMissingBlackLotus", firmware.DbxMissingBlackLotus);
    });
}

}  // namespace

// Top-level members follow a fixed order: format, program, system, options, disksFound and noDisk,
// disks, findings, esps, revocationListDate, firmware, files, warnings.
std::string RenderJsonReport(const ScanResult& scan, const SystemFacts& system, const JsonReportContext& context)
{
    json::Writer w;
    ObjectWriter o(w);
    w.BeginObject();
    o.Integer("format", JsonReportFormat);
    o.Object("program", [&] {
        o.Latin1("name", "Kestrel");
        o.Latin1("version", KESTREL_VERSION);
    });
    o.Object("system", [&] {
        // An OS text that was not found becomes null.
        if (system.OsText) {
            o.String("os", *system.OsText);
        } else {
            o.Null("os");
        }
        o.String("processor", system.Processor);
        o.String("bootMode", system.BootMode);
        o.Integer("bitness", system.Bitness);
        const native::LocalTime& t = system.Date;
        // Local time as YYYY-MM-DDThh:mm:ss with no zone offset, each field zero-padded by the
        // format.
        o.Latin1("date", Printf("%04u-%02u-%02uT%02u:%02u:%02u", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second));
        // The offline member is present only for an offline scan; otherwise the key is left out,
        // not written as null.
        if (system.Offline) {
            o.Object("offline", [&] {
                o.String("host", system.Offline->System);
                o.String("processor", system.Offline->Processor);
                o.String("disks", system.Offline->Disks);
                w.Key("sources");
                w.BeginArray();
                for (const native::OfflineHost::Source& source : system.Offline->Sources) {
                    w.BeginObject();
                    o.Unsigned("hardDisk", source.HardDisk);
                    // Host-supplied paths are escaped with HostBytes::Escaped before being
                    // written.
                    o.String("path", text::EscapeControls(source.Path, text::HostBytes::Escaped));
                    o.String("format", source.Format);
                    o.Unsigned("sectorSize", source.SectorSize);
                    w.EndObject();
                }
                w.EndArray();
            });
        }
    });
    const ScanOptions& options = context.Options;
    o.Object("options", [&] {
        o.Boolean("asmListing", options.AsmListing);
        o.Boolean("otherSectors", options.OtherSectors);
        o.Boolean("vbr", options.Vbr);
        o.Boolean("drivers", options.Drivers);
        o.Boolean("bcdEmsSettings", options.BcdEmsSettings);
        o.Boolean("systemStartOptions", options.SystemStartOptions);
        o.Boolean("whiteListDrivers", options.WhiteListDrivers);
        o.Boolean("whiteListBcd", options.WhiteListBcd);
        o.Boolean("uefi", options.Uefi);
    });
    o.Unsigned("disksFound", scan.DisksFound);
    // noDisk explains an empty scan with its status and text; when any disk was found it is null.
    if (scan.DisksFound == 0) {
        o.Object("noDisk", [&] {
            WriteStatus(w, "status", scan.NoDiskStatus);
            o.String("text", NoDiskText(scan.NoDiskStatus));
        });
    } else {
        o.Null("noDisk");
    }
    w.Key("disks");
    w.BeginArray();
    for (const DiskRecord& disk : scan.Disks) WriteDisk(w, disk);
    w.EndArray();
    // The empty lines that close a list in Kestrel.log are layout, not findings.
    w.Key("findings");
    w.BeginArray();
    for (const Finding& finding : scan.Findings) {
        if (finding.Kind != FindingKind::ListEnd) WriteFinding(w, finding);
    }
    w.EndArray();
    w.Key("esps");
    w.BeginArray();
    for (const EspRecord& esp : scan.Esps) WriteEsp(w, esp);
    w.EndArray();
    // The date of the trust data that judged the signatures on the ESPs.
    if (scan.Esps.empty()) {
        o.Null("revocationListDate");
    } else {
        // With no ESP the date is null; otherwise it comes from the built-in revocation list.
        o.Latin1("revocationListDate", trust::BuiltInRevocationList().Date);
    }
    // WriteFirmware writes its own "firmware" key, so only the absent case needs the key here.
    if (scan.Firmware) {
        WriteFirmware(w, *scan.Firmware);
    } else {
        o.Null("firmware");
    }
    // files lists the output folder, the files written, each failure with its status, and the
    // reports named by the context.
    o.Object("files", [&] {
        o.String("folder", context.Folder);
        o.Strings("written", scan.FilesWritten);
        w.Key("failed");
        w.BeginArray();
        for (const DumpFileFailure& failure : scan.FilesFailed) {
            w.BeginObject();
            o.String("name", failure.Name);
            WriteStatus(w, "status", failure.Status);
            w.EndObject();
        }
        w.EndArray();
        o.Strings("reports", context.Reports);
    });
    o.Strings("warnings", scan.Warnings);
    w.EndObject();
    return w.Text();
}

// The output is opened with overwrite-if, so an existing file is replaced; a non-zero Status from
// any step is returned together with the path.
JsonReportFileResult WriteJsonReportFile(std::u16string_view path, std::string_view text)
{
    JsonReportFileResult result;
    result.Path = path;
    NativeHandle file;
    result.Status = OpenOutputFile(file, result.Path, native_access::FILE_GENERIC_READ_WRITE,
                                   native_access::FILE_SHARE_READ_WRITE, native_access::FILE_OVERWRITE_IF);
    // A failed open leaves nothing to remove.
    if (result.Status != 0) return result;
    result.Status = file.Write(text.data(), text.size());
    if (result.Status != 0) {
        // A JSON report cut short is no report: the file (ours, emptied or made for it) goes.
        file.Reset();
        // The handle is reset before the delete by path; the delete's own result is not checked,
        // so Status keeps the write failure.
        native::NtDeleteFile(native::ObjectAttributes{NativePathOf(result.Path)});
    }
    return result;
}

std::u16string JsonReportPathInCurrentFolder()
{
    // The default report path: JsonReportName in the current folder.
    return PathInCurrentFolder(JsonReportName);
}

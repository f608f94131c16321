// The typed records a scan returns. The result lists, the console tables, "Kestrel.log" and the
// machine-readable report are renderings of these records; no renderer reads another's text.
//
// Plain data only. Texts of the system are UTF-16 (std::u16string); digests and code names that are
// ASCII by nature are narrow (std::string). A "Text" field holds exactly what the lists show for the
// value beside it, so that renderers need not rebuild it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/native_files.h"
#include "platform/native.h"

// What the geometry query says a whole disk is. Partitions have no media kind.
enum class MediaKind : uint32_t {
    None = 0,       // a partition, or a media type that is neither of the two below
    Fixed = 1,      // "[Fixed]"
    Removable = 2,  // "[Removable]"
};

// The class of a sector's boot code. The first five keep the values IdentifyBootCode returns.
enum class CodeClass : uint32_t {
    Unknown = 1,     // no digest and no pattern matched: "Unknown MBR Code"
    Known = 2,       // a standard or vendor loader, by digest
    Bootkit = 3,     // a known bootkit, by digest
    Hidden = 4,      // a sector of zeros: "Hidden MBR Code !!"
    Suspected = 5,   // no digest matched, but a pattern points to a bootkit family or to a vendor
    Unreadable = 6,  // no reading of the sector succeeded: "UNREADABLE MBR"
};

// Whether the partition table that ordinary readers are shown (bytes 446 to 508) is the one the
// disk holds.
enum class TableVerdict : uint32_t {
    Match = 0,  // "-"
    Faked = 1,  // "FAKED"
};

// Which readings of sector 0 succeeded, as bits of DiskRecord::Readings. The ATA and SCSI
// pass-through readings are tried on fixed disks only; a pass-through reading that answers with a
// sector of zeros counts as failed.
enum ReadFlag : uint32_t {
    ReadStandard = 1u << 0,        // the standard path (NtReadFile on the disk device)
    ReadAta = 1u << 1,             // ATA pass-through, CHS form
    ReadScsi = 1u << 2,            // SCSI pass-through, READ(10)
    ReadPassThroughTried = 1u << 3,  // the disk is fixed, so ATA and SCSI were tried
};
inline constexpr bool HasRead(uint32_t readings, ReadFlag flag) { return (readings & flag) != 0; }

// Where a partition row comes from.
enum class PartitionSource : uint32_t {
    Listed = 0,     // a "\Device\Harddisk%u\Partition%u" device that the system lists
    TableSlot = 1,  // a valid entry of the MBR's own table beyond those the system lists
};

struct PartitionRecord {
    std::u16string DevicePath;  // "\Device\Harddisk%u\Partition%u"
    PartitionSource Source = PartitionSource::Listed;
    uint32_t Number = 0;        // the partition number, or the table slot (1 to 4)
    uint64_t SizeBytes = 0;     // the device's length; for a table slot, its sector count times 512
    std::u16string SizeText;    // as the list shows it ("1.50 Go", "512.0 Mo", ...); for a table slot,
                                // whole kilobytes of whole 1024-sector blocks
    uint8_t TypeByte = 0;
    std::u16string TypeText;    // "0x%.2X name", or the name alone for type 0
    bool Bootable = false;
    // From the table entry: known for table slots only.
    std::optional<uint64_t> StartSector;
    std::optional<uint64_t> SectorCount;
};

// The storage and adapter descriptors of a disk: one row of PropertyList.
struct PropertyRecord {
    std::u16string DevicePath;   // the disk's path, with its leading backslash
    std::u16string VendorProduct;  // "vendor product", or the product alone (vendor absent or shorter than 3)
    std::u16string Vendor;       // the cleaned descriptor strings
    std::u16string Product;
    std::u16string Revision;
    uint32_t BusType = 0;        // STORAGE_BUS_TYPE
    std::u16string BusText;      // "(0x%.2X)  name"
    bool UsesPio = false;
    uint32_t MaxTransferBytes = 0;
    std::u16string MaxTransferText;  // "%ld Kb"
    uint32_t AlignmentMask = 0;
    std::u16string AlignmentText;    // "byte aligned" ... "double dword aligned", "?"
};

// The 16-bit listing of a disk's MBR, asked for with the " 16 bit ASM code" box.
struct ListingRecord {
    bool Complete = true;             // false when the decoder refused its input
    std::vector<std::u16string> Lines;  // one per instruction, without line ends
};

struct DiskRecord {
    uint32_t HardDisk = 0;
    uint32_t Dr = 0;
    std::u16string DevicePath;  // "\Device\Harddisk%u\DR%u"
    int64_t SizeBytes = 0;      // the length the partition query reports for the whole disk
    uint32_t BytesPerSector = 512;  // the logical sector, as the geometry query reports it
    std::u16string SizeText;
    MediaKind Media = MediaKind::None;
    uint8_t TypeByte = 0;
    std::u16string TypeText;
    uint32_t Readings = 0;      // ReadFlag bits
    // The status each read of sector 0 ended with: 0 when the path answered (a pass-through path
    // that answered with zeros too, which Readings does not count as read); none for a path not
    // tried (pass-through on disks that are not fixed).
    std::optional<native::NTSTATUS> StandardStatus, AtaStatus, ScsiStatus;
    CodeClass Code = CodeClass::Unknown;
    // The code is a bootkit's: a bootkit digest, or a pattern that points to a bootkit family
    // (rather than to a vendor). Always false for the other classes.
    bool BootkitFamily = false;
    std::string CodeName;       // "XP MBR Code", "UNREADABLE MBR", ...; no reading marks
    TableVerdict Table = TableVerdict::Match;
    // A pass-through reading succeeded and differs from what ordinary readers are shown, which is
    // itself a readable sector with code: an "old" MBR is shown and dumped.
    bool OldShown = false;
    std::optional<std::string> Md5Hex;  // 32 upper-case digits; absent when the MD5 provider is missing
    std::string Sha1Hex;                // 40 upper-case digits
    std::array<uint8_t, 512> MbrSector{};       // the reading the scan settled on (ATA, SCSI, standard)
    std::array<uint8_t, 512> StandardSector{};  // what ordinary readers are shown
    std::vector<PartitionRecord> Partitions;
    std::optional<PropertyRecord> Properties;  // absent when the descriptors could not be read
    std::optional<ListingRecord> Listing;      // present when a listing was asked for
    // The hex rows of MbrSector and, when OldShown, of StandardSector, made once by the report scan
    // for the list and the report (report/mbr_hex_rows.h); empty otherwise.
    std::u16string HexRows;
    std::vector<std::u16string> DumpFiles;     // the dump files written for this disk
};

// A line of AdditionalScanList.
enum class FindingKind : uint32_t {
    Driver = 0,        // a loaded module whose file is missing ("Invisible on the disk") or locked
    OtherSector = 1,   // boot code or a PE file in a sector between the MBR and the first partition
    VbrSector = 2,     // likewise in the first sectors of a partition
    BcdElement = 3,    // an element of the boot configuration's EmsSettings object
    StartOptions = 4,  // the SystemStartOptions value
    ListEnd = 5,       // the empty line that closes the boot configuration or start options list
    ListFailed = 6,    // a listing that the system's answers ended early: the driver check, the
                       // boot configuration or the start options
    NotApplicable = 7, // an asked-for check of the running Windows, on disks of a machine not running
    BcdSetting = 8,    // a boot setting that weakens Windows, of the boot manager or a Windows loader
    BootSettingsSource = 9,   // offline disks: the hive the boot-settings lines below it come from
    WindowsState = 10,        // Secure Boot or memory integrity as the SYSTEM hive records them
    BootSettingsProblem = 11, // a boot configuration or SYSTEM hive that could not be read or does
                              // not hold together (an inherit list that loops), or none found offline
    BootSettingsSummary = 12, // what the boot configuration check looked at, when nothing was found
    VolumeBootRecord = 13,    // what the first sector of a partition is: its file system and loader
};

// The listing a ListFailed finding belongs to.
enum class Listing : uint32_t {
    Drivers = 0,
    BcdEmsSettings = 1,
    StartOptions = 2,
};

struct Finding {
    FindingKind Kind = FindingKind::Driver;
    std::u16string Text;       // the line exactly as listed (line ends included where it has them)
    uint32_t HardDisk = 0;     // OtherSector, VbrSector: the disk read
    uint32_t Dr = 0;
    uint32_t Slot = 0;         // VbrSector, VolumeBootRecord: the partition's table slot (1 to 4)
    uint64_t Sector = 0;       // OtherSector, VbrSector: the sector the find is in
    bool PeFile = false;       // OtherSector, VbrSector: a PE file rather than boot code
    std::string CodeName;      // OtherSector, VbrSector: the code's name when it is boot code
    std::u16string Path;       // Driver: the file's path; BcdElement: the subkey name
    std::u16string Verdict;    // Driver: "Invisible on the disk" or "LOCKED!"; BcdElement: element name
    uint64_t Address = 0;      // Driver: the image base
    uint64_t Size = 0;         // Driver: the image size in bytes
    std::u16string Value;      // StartOptions: the value's text; BcdSetting, WindowsState: see below
    Listing Failed = Listing::Drivers;  // ListFailed: which listing stopped
    uint32_t Entries = 0;      // ListFailed: the entries read before it stopped
    // ListFailed: the status of the call that ended the listing; 0 when the call succeeded but its
    // answer did not hold together (a module list shorter than its count).
    native::NTSTATUS Status = 0;
    // Offline disks: the hive the line comes from, "\Device\Harddisk0\Partition1\EFI\Microsoft\Boot\BCD";
    // empty on a running machine (and for lines that name no hive).
    std::u16string Source;
    // BcdSetting: the object and the element that weakens Windows.
    std::u16string Object;          // the object's key name, "{9dea862c-5cdd-4e70-acc1-f32b344d4795}"
    std::u16string ObjectKind;      // "Windows Boot Manager", "Windows Boot Loader"
    std::u16string Description;     // the object's description element; empty when it has none
    bool DefaultObject = false;     // the loader the boot manager starts by default
    std::u16string Element;         // the element's subkey name, "16000049"
    std::string Setting;            // "testsigning", "nointegritychecks", ...
    std::u16string InheritedFrom;   // the object the element is inherited from; empty for its own
    // BcdSetting: the element's value as the line shows it ("Yes", "0x100000", "\"...\""); WindowsState:
    // the value's number; StartOptions: the value's text (above).
};

// The facts of the system that head a report.
struct SystemFacts {
    std::optional<std::u16string> OsText;  // name, service pack, bitness; absent when the query failed
    std::u16string Processor;              // PROCESSOR_IDENTIFIER, "unknown" when unset
    std::u16string BootMode;               // "Normal Boot", "Safe Boot", ...
    int Bitness = 0;                       // 32, 64, or 0 when unknown
    native::LocalTime Date;
    // The disks are images or devices read offline: the host that read them.
    std::optional<native::OfflineHost> Offline;
    // What the machine tells of its firmware; absent when it tells nothing.
    std::optional<native::FirmwareFacts> Firmware;
};

// The UEFI boot path: the EFI system partitions (ESPs) of the disks and the files on them.

// A read path by which an ESP was read.
enum class EspPath : uint32_t {
    Standard = 0,  // the disk device read like a file
    Ata = 1,       // ATA pass-through, LBA form
    Scsi = 2,      // SCSI pass-through, READ(10)
};

// How one read path's bytes compared with those of the path the ESP was read by.
enum class EspPathState : uint32_t {
    Same = 0,       // every byte read by both paths is the same
    Differs = 1,    // some bytes differ: the files they belong to carry a finding
    NoAnswer = 2,   // the path did not answer (refused, failed, or gave nothing)
    NotTried = 3,   // not a path for this disk: not fixed, sectors other than 512 bytes, or
                    // past what the path can address
};

struct EspPathRecord {
    EspPath Path = EspPath::Standard;
    EspPathState State = EspPathState::NotTried;
    uint64_t FirstDifference = 0;  // Differs: the first differing byte, from the partition's start
};

// What the running system's file system shows of the ESP.
enum class FileSystemView : uint32_t {
    Compared = 0,     // the folders were listed and the files read through the partition's volume
    Offline = 1,      // the disks are offline: there is no running system to ask
    Unavailable = 2,  // the volume did not open (Status says why)
};

// Why a file on an ESP is named.
enum class EspFileFinding : uint32_t {
    None = 0,
    NotWindowsBootApp = 1,   // an executable in \EFI\Microsoft\Boot that is not one of Windows' own
    ForeignLoader = 2,       // grubx64.efi, shim or another loader in \EFI\Microsoft\Boot
    RootFolder = 3,          // a folder that does not belong at the ESP's root (\system32, ...)
    LoaderNotPe = 4,         // not a valid PE image where a loader is expected
    HiddenFromFileSystem = 5,  // in the FAT, but the running file system does not show it
    DiffersFromFileSystem = 6, // the file system shows other bytes than the FAT holds
    DiffersByPath = 7,       // another read path gives other bytes for it
    OnlyInFileSystem = 8,    // the running file system shows it, the FAT does not hold it
    LoaderNotTrusted = 9,    // the boot manager or the fallback loader, not trusted by the db
    LoaderRevoked = 10,      // the boot manager or the fallback loader, revoked
};

// Who signed a PE file of an ESP, and whether firmware with Microsoft's keys would run it.
enum class SignatureVerdict : uint32_t {
    NotChecked = 0,        // not a PE image, or not read
    MicrosoftWindows = 1,  // chains to Windows Production PCA 2011 or Windows UEFI CA 2023
    ThirdPartyCa = 2,      // chains to Microsoft Corporation UEFI CA 2011 or Microsoft UEFI CA 2023
    OptionRomCa = 3,       // chains to Microsoft Option ROM UEFI CA 2023
    OtherAuthority = 4,    // a valid signature whose chain reaches no db certificate
    SelfSigned = 5,        // a valid signature by a self-signed certificate that is in no db
    Unsigned = 6,          // no certificate table, or no signature in it
    Invalid = 7,           // no signature holds: the file was changed after signing, or the
                           // signature does not verify
    Revoked = 8,           // the revocation list (dbx) names the file, or SBAT revokes it
    OtherDbCertificate = 9, // judged by a machine's own db: chains to a certificate of it that is
                            // none of Microsoft's (a PC maker's)
};

struct SignatureRecord {
    SignatureVerdict Verdict = SignatureVerdict::NotChecked;
    std::u16string Text;               // the verdict as the report words it
    std::vector<std::string> Signers;  // the common name of each signature's signer, in order
    std::vector<std::string> Anchors;  // the db certificates the signatures chain to, in order
    std::string RevokedBy;             // Revoked: what revokes it (the list's description, SBAT)
    // A certificate of its chain is revoked by the latest list (Microsoft Windows Production PCA
    // 2011, CVE-2023-24932): firmware that applied that revocation refuses the file.
    std::string ChainCertificateRevoked;
    std::vector<std::string> Problems;  // of signatures that do not hold, one line each
    bool MachineKeys = false;  // judged by the machine's own db and dbx, not by the built-in ones
};

struct EspFileRecord {
    std::u16string Path;        // "\EFI\Boot\bootx64.efi", by the long names the FAT holds
    // Its path by the 8.3 names, "\EFI\BOOT\BOOTX64.EFI", kept when firmware takes it for a loader
    // (or a file of Windows' boot folder) by them and not by its long names; else empty.
    std::u16string ShortPath;
    bool Directory = false;     // listed only when it is a finding (a folder at the root)
    uint64_t Size = 0;
    bool Read = false;          // its bytes were read and digested
    std::u16string NotReadText; // why not: "not read: larger than 64 MiB", a damaged chain, ...
    std::string Sha256Hex;      // of the whole file; empty when not read
    // PE images: the headers' facts and the Authenticode image hash.
    bool Pe = false;
    uint16_t Machine = 0;
    std::string MachineText;    // "x64", "x86", "ARM64", "ARM", ...
    uint16_t Subsystem = 0;
    std::string SubsystemText;  // "EFI application", "EFI boot service driver", ...
    std::string AuthenticodeSha256Hex;
    std::vector<EspFileFinding> Findings;
    uint32_t DifferingPaths = 0;  // DiffersByPath: the paths that gave other bytes, as bits by EspPath
    std::u16string NotPeText;     // LoaderNotPe: what is wrong with its headers
    SignatureRecord Signature;    // PE images that were read
    std::u16string FindingText;  // the findings as the report and the lists show them; "-" when none
};

struct EspRecord {
    uint32_t HardDisk = 0;
    uint32_t Dr = 0;
    uint32_t PartitionNumber = 0;  // as the system numbers it
    bool Gpt = false;              // a GPT entry, else an MBR slot of type 0xEF
    std::u16string DevicePath;     // "\Device\Harddisk%u\Partition%u"
    uint64_t StartSector = 0;      // in the disk's own sectors
    uint64_t SectorCount = 0;
    uint32_t BytesPerSector = 512;
    std::u16string SizeText;       // as the disk list writes sizes
    bool Readable = false;         // a FAT volume was found and listed
    std::string FatText;           // "FAT12", "FAT16", "FAT32"; empty when none was found
    EspPath ReadBy = EspPath::Standard;
    std::vector<EspPathRecord> OtherPaths;  // the other paths, compared with ReadBy
    FileSystemView View = FileSystemView::Offline;
    native::NTSTATUS ViewStatus = 0;        // Unavailable: the open's status
    std::vector<std::u16string> Problems;   // the volume's damage and the limits reached, one line each
    uint64_t BytesRead = 0;                 // file bytes read by ReadBy
    std::vector<EspFileRecord> Files;       // in the FAT's order, folders before their contents
    std::u16string Text;                    // the ESP's line as the report and the lists show it
};

// The firmware's own Secure Boot state and keys.

// What is wrong with them.
enum class FirmwareFinding : uint32_t {
    SecureBootOff = 0,     // a UEFI machine whose firmware runs any boot code
    SetupMode = 1,         // no platform key: anyone may enrol keys
    TestPlatformKey = 2,   // the platform key says it is a test key ("DO NOT TRUST", "DO NOT SHIP")
    NoWindowsCa2023 = 3,   // information: db lacks Windows UEFI CA 2023
    DbxOutOfDate = 4,      // dbx lacks entries of the built-in revocation list
};

// One of the variables PK, KEK, db, dbx.
struct FirmwareKeyRecord {
    std::u16string Name;            // "PK", "KEK", "db", "dbx"
    native::NTSTATUS Status = 0;    // of reading it; 0 when read
    uint64_t Bytes = 0;             // its data's length
    uint32_t Certificates = 0;      // X.509 entries
    uint32_t Hashes = 0;            // SHA-256 entries
    uint32_t Others = 0;            // entries of other types
    std::vector<std::string> Subjects;  // the X.509 entries' common names (their subjects when they
                                        // have none), in order
    std::vector<std::string> Problems;  // of its signature lists, one line each
    std::u16string Text;            // its line as the report shows it
};

struct FirmwareFindingRecord {
    FirmwareFinding Kind = FirmwareFinding::SecureBootOff;
    std::u16string Text;
};

struct FirmwareRecord {
    std::optional<native::FirmwareFacts> Facts;
    std::u16string FactsText;                  // "UEFI, Secure Boot ON, setup mode off (the running Windows)"
    std::vector<FirmwareKeyRecord> Keys;       // PK, KEK, db, dbx, in that order
    std::vector<FirmwareFindingRecord> Findings;
    // The boot files were judged by the machine's own db and dbx (both read), else by the built-in ones.
    bool OwnKeysUsed = false;
    // dbx compared with the built-in revocation list of the machine's architecture: its entries
    // with an Authenticode hash, those the machine's dbx lacks, and the Black Lotus boot managers
    // among them. All 0 when dbx was not read.
    uint32_t DbxCompared = 0;
    uint32_t DbxMissing = 0;
    uint32_t DbxMissingBlackLotus = 0;
};

// What one scan found and did.
struct ScanResult {
    std::vector<DiskRecord> Disks;  // in the order found: hard disk 0 to 15, DR 0 to 255
    std::vector<Finding> Findings;  // in the order found
    std::vector<EspRecord> Esps;    // the EFI system partitions, disk by disk, in layout order
    // The firmware's Secure Boot state and keys, where the machine lets them be read (asked for
    // with the ESPs); absent when it tells nothing of its firmware.
    std::optional<FirmwareRecord> Firmware;
    uint32_t DisksFound = 0;
    // When no disk was found: why. The status of the first device that refused to be opened for a
    // reason other than not being there (access denied, for one), else that of the first device
    // tried; StatusNoMemory when the scan could not get its buffers. 0 when a disk was found.
    native::NTSTATUS NoDiskStatus = 0;
    std::vector<std::u16string> FilesWritten;  // every dump file written, in order
    std::vector<DumpFileFailure> FilesFailed;  // every dump file that could not be written
    std::vector<std::u16string> Warnings;      // what the window shows in a message box
};

// The option check boxes that steer a scan.
struct ScanOptions {
    bool AsmListing = false;          // " 16 bit ASM code"
    bool OtherSectors = false;        // " Other sectors"
    bool Vbr = false;                 // " VBR"
    bool Drivers = true;              // " Drivers"
    bool BcdEmsSettings = true;       // " BCD EmsSettings"
    bool SystemStartOptions = true;   // " System Start Options"
    bool WhiteListDrivers = false;    // " White list Drivers"
    bool WhiteListBcd = false;        // " White list BCD EmsSettings"
    bool Uefi = true;                 // the EFI system partitions and their boot files
};

// The simulated machine inside the stand-in: what a machine description holds, and the disk
// devices built on it. Internal to platform/standin/; tests and front ends use standin.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/native.h"

namespace standin::machine {

inline constexpr uint32_t SectorLength = 512;

// How a disk answers one way of reading it.
enum class PathAnswer {
    Answers,
    Refuses,  // the driver does not take the request: StatusInvalidDeviceRequest
    Empty,    // status 0, nothing transferred
    Timeout,  // StatusIoTimeout
    Fails,    // StatusDeviceNotReady
    // Pass-through only: the request succeeds and the sector's bytes arrive, but the device's status
    // reports an error (ATA and IDE: status ERR with UNC in the error register; SCSI: CHECK
    // CONDITION with medium error sense data).
    ErrorStatus,
};

enum class Media { Fixed, Removable, Other };

struct Partition {
    uint8_t Type = 0x07;
    bool Boot = false;
    uint64_t Start = 0;   // bytes from the start of the disk, a whole number of sectors
    uint64_t Length = 0;  // bytes
    // A partition of a GUID partition table: the system answers only the extended partition query
    // for it, with its type and identifier GUIDs (as stored), attributes and name.
    bool Gpt = false;
    std::array<uint8_t, 16> GptType{};
    std::array<uint8_t, 16> GptId{};
    uint64_t GptAttributes = 0;
    std::u16string GptName;
};

// What a drive holds when it is not an image file read whole: a disk image of another format or a
// block device (platform/offline/). Reads `length` bytes at byte `offset` within the medium's size;
// false when the medium cannot give them.
class Medium {
public:
    virtual ~Medium() = default;
    virtual bool Read(uint64_t offset, uint8_t* out, std::size_t length) const = 0;
    // Reads whole 512-byte sectors through a pass-through path of the drive itself. An image has
    // no drive behind it: the same bytes as Read. A block device sends the drive its own command.
    // Returns 0, StatusInvalidDeviceRequest when the path is refused, or another failure.
    enum class PassThrough { Ata, Scsi };
    virtual native::NTSTATUS ReadPassThrough(PassThrough, uint64_t sector, uint32_t count, uint8_t* out) const
    {
        return Read(sector * SectorLength, out, std::size_t{count} * SectorLength) ? native::StatusSuccess
                                                                                    : native::StatusDeviceNotReady;
    }
};

using Sector = std::array<uint8_t, SectorLength>;

// A drive's image file, opened for reading at its first read and kept open while the machine is
// loaded: a scan reads a hundred sectors a disk, and opening the file for each cost more than the
// reads. Like the rest of the stand-in, used from one thread.
class HostImage {
public:
    explicit HostImage(std::string path) : path_(std::move(path)) {}
    ~HostImage();
    HostImage(const HostImage&) = delete;
    HostImage& operator=(const HostImage&) = delete;
    // Reads up to `length` bytes at `offset`; what lies past the file's end is left as it is. False
    // when the file cannot be opened or read.
    bool Read(uint64_t offset, uint8_t* out, std::size_t length) const;

private:
    std::string path_;
    mutable int descriptor_ = -1;  // opened read-only at the first read
};

struct Disk {
    uint32_t HardDisk = 0;
    uint32_t Dr = 0;
    std::string ImagePath;  // host path of what the drive holds; empty for a blank drive
    std::shared_ptr<const HostImage> Image;  // ImagePath's file, when it is set
    std::shared_ptr<const Medium> Source;  // what the drive holds instead of ImagePath, when set
    uint64_t Size = 0;      // bytes the system reports
    uint32_t BytesPerSector = SectorLength;  // the logical sector: what the geometry query reports, and
                                             // the unit of the standard path's offsets and lengths
    Media MediaKind = Media::Fixed;
    PathAnswer Standard = PathAnswer::Answers;
    PathAnswer Ata = PathAnswer::Answers;
    PathAnswer Scsi = PathAnswer::Answers;
    PathAnswer Ide = PathAnswer::Answers;
    std::map<uint64_t, Sector> StandardView;  // what the standard path shows instead, by sector
    std::map<uint64_t, Sector> AtaView;       // what ATA pass-through reads instead, by sector
    std::map<uint64_t, Sector> ScsiView;      // what SCSI pass-through reads instead, by sector
    std::vector<Partition> Partitions;        // Partition1, Partition2, ... in order
    bool PartitionQueryAnswers = true;
    bool GeometryQueryAnswers = true;
    // The storage device descriptor's strings as the drive reports them; none gives offset 0.
    std::optional<std::string> Vendor;
    std::optional<std::string> Product;
    std::optional<std::string> Revision;
    std::optional<std::string> Serial;
    uint32_t BusType = 11;
    std::optional<std::vector<uint8_t>> DeviceDescriptorBytes;  // replaces the built descriptor
    bool DeviceQueryAnswers = true;
    uint32_t MaxTransfer = 131072;
    uint32_t AlignmentMask = 1;
    bool Pio = false;
    bool AdapterQueryAnswers = true;
};

struct OsFacts {
    uint32_t Major = 6;
    uint32_t Minor = 1;
    uint32_t Build = 7601;
    uint8_t ProductType = 1;
    uint16_t SuiteMask = 0x0100;
    std::string ServicePack = "Service Pack 1";
    uint16_t ServicePackMajor = 1;
    uint16_t ServicePackMinor = 0;
    uint16_t Architecture = 9;
    int BootMode = 0;
    std::optional<std::string> ProcessorIdentifier = "Intel64 Family 6 Model 42 Stepping 7, GenuineIntel";
    std::string WindowsFolder = "C:\\Windows";
    bool VersionQueryFails = false;
    // The process runs as a 32-bit one on this 64-bit system: file-system redirection shows it
    // <WindowsFolder>\SysWOW64 under the name <WindowsFolder>\System32 until it turns that off.
    bool Wow64Process = false;
};

// A loaded kernel module as the system lists it.
struct Module {
    std::string Path;   // narrow text as the system reports it, at most MaxModulePathLength bytes
    uint64_t Base = 0;  // ImageBase; a 32-bit process sees its low 32 bits
    uint32_t Size = 0;
};
inline constexpr std::size_t MaxModulePathLength = 255;  // FullPathName holds 256 bytes with its zero

// A file on a simulated drive, such as C:\Windows\system32\ntoskrnl.exe. It holds no data.
struct DriveFile {
    std::u16string Path;
    bool Locked = false;  // another holder keeps it open without sharing: data access is refused
};

// A file or folder of a partition's file system, as the running system shows it through the
// partition's device: a files[] entry that names \Device\HarddiskN\PartitionM\..., or a folder
// that such a file lies below (the partition's root among them).
struct VolumeEntry {
    uint32_t HardDisk = 0;
    uint32_t Partition = 0;  // 1-based
    std::u16string Path;     // below the root, as the description spells it ("EFI\Boot"); empty: the root
    std::u16string Name;     // the last name of Path
    bool Folder = false;
    std::string ImagePath;   // a file: the host file whose bytes it shows; empty: an empty file
    uint64_t Size = 0;       // a file: its bytes
    std::vector<std::size_t> Children;  // a folder: its entries in Model::VolumeEntries, in files[] order
    std::size_t Described = 0;  // the files[] index of the file, or of the first file below the folder
};

inline constexpr uint32_t RegSz = 1;
inline constexpr uint32_t RegBinary = 3;
inline constexpr uint32_t RegDword = 4;

struct RegistryValue {
    std::u16string Name;
    uint32_t Type = RegSz;
    std::vector<uint8_t> Data;  // as the system stores it: REG_SZ in UTF-16LE with its zero
};

struct RegistryKey {
    std::u16string Path;                  // the full native path as the description spells it
    std::vector<std::u16string> Subkeys;  // names, in the order the system enumerates them
    std::vector<RegistryValue> Values;
};

// A UEFI variable of a described machine.
struct FirmwareVariable {
    std::u16string Name;        // compared exactly, as UEFI compares names
    std::string Guid;           // the vendor GUID in lower case, as VendorGuidText gives it
    std::vector<uint8_t> Data;  // without the attributes
};

// At most this much data in one UEFI variable: the limit of GetFirmwareVariable.
inline constexpr std::size_t MaxFirmwareVariableLength = 1u << 20;
// The vendor GUID of the variables that UEFI itself defines (SecureBoot, SetupMode, PK, KEK, ...).
inline constexpr char EfiGlobalVariableGuid[] = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

// Where an offline machine's UEFI variables are read from: a folder of the host laid out as
// efivarfs (platform/offline/efivars.h). Each variable is read anew when it is asked for, with the
// statuses of GetFirmwareVariable; `guid` is in lower case.
class VariableStore {
public:
    virtual ~VariableStore() = default;
    virtual native::NTSTATUS Read(std::u16string_view name, const std::string& guid, std::vector<uint8_t>* data) const = 0;
};

// The firmware that boots the machine.
struct MachineFirmware {
    native::FirmwareType Type = native::FirmwareType::Uefi;
    // Without a Store, as the description says; with one, read from its variables SecureBoot and
    // SetupMode whenever the facts are asked for.
    std::optional<bool> SecureBoot;
    std::optional<bool> SetupMode;
    std::u16string Source;                       // where the facts come from (FirmwareFacts::Source)
    std::vector<FirmwareVariable> Variables;     // the description's variables
    std::shared_ptr<const VariableStore> Store;  // when set, the variables are its, not Variables
};

struct Model {
    OsFacts Os;
    std::optional<native::LocalTime> Clock;  // none: the host's own clock
    std::vector<std::shared_ptr<const Disk>> Disks;
    std::map<uint32_t, std::shared_ptr<const Disk>> DiskByNumber;  // by hard disk number << 8 | DR number
    std::vector<Module> Modules;      // in load order
    std::vector<DriveFile> Files;
    std::unordered_map<std::u16string, std::size_t> FileByPath;  // index in Files, by path folded with text::UpperAscii
    std::vector<VolumeEntry> VolumeEntries;
    // Index in VolumeEntries, by VolumeKey of the partition and the path below its root.
    std::unordered_map<std::u16string, std::size_t> VolumeEntryByPath;
    std::map<std::u16string, RegistryKey> Registry;  // by path folded with text::UpperAscii; empty: no registry at all
    std::optional<native::OfflineHost> Offline;  // set for the offline machine of platform/offline/
    // The offline machine's registry hives, found and read each time they are asked for.
    std::function<std::vector<native::OfflineHive>()> OfflineHives;
    // The firmware and its UEFI variables: a description's "firmware", or the offline machine's
    // (an efivarfs folder, or the BIOS of a rescue system's host); none: nothing can be told.
    std::optional<MachineFirmware> Firmware;
    // Host paths of the files the disks are read from (the description and its images; an offline
    // machine's images, their segments and extents, and devices): what no output may be.
    std::vector<std::string> EvidencePaths;
    // Files examined that are known by identity alone: the backing files of the loop devices an
    // offline machine reads, which may have no name left to look up.
    std::vector<native::FileIdentity> EvidenceFiles;
};

// A path on a simulated drive: a drive letter and a colon first.
bool IsDrivePath(std::u16string_view path);
// The file of the machine now in place at a drive path, or null.
const DriveFile* FindDriveFile(const Model& model, std::u16string_view path);
// The drive path that a process of the machine reaches by `path`: under WOW64 file-system
// redirection (the process is a 32-bit one and has not turned it off), a path in
// <WindowsFolder>\System32 names the same path in <WindowsFolder>\SysWOW64, save the folders
// that stay shared (drivers\etc, spool, catroot, catroot2, logfiles). Otherwise the path itself.
std::u16string RedirectedDrivePath(const Model& model, std::u16string_view path, bool redirectionOff);
// The key at a full native path ("\Registry\Machine\..."), or null. Names compare without regard
// to case, whatever the open asks: the registry always does.
const RegistryKey* FindKey(const Model& model, std::u16string_view path);

// A vendor GUID as UEFI variables name it ("8be4df61-93ca-11d2-aa0d-00e098032b8c", either case,
// without braces) in lower case; empty when the text is not one.
std::string VendorGuidText(std::u16string_view guid);

// The facts of the machine's firmware (native::QueryFirmwareFacts), and one of its variables
// (native::GetFirmwareVariable, with its statuses; StatusInvalidParameter for an empty name, a
// name with a NUL, or a vendor that is no GUID).
std::optional<native::FirmwareFacts> QueryFirmware(const Model& model);
native::NTSTATUS ReadFirmwareVariable(const Model& model, std::u16string_view name, std::u16string_view vendorGuid,
                                      std::vector<uint8_t>* data);

// The machine now in place. Never null.
std::shared_ptr<const Model> CurrentModel();
// Puts a machine built by other means (the offline disks of platform/offline/) in place.
void InstallModel(std::shared_ptr<const Model> model);
// Adds a disk to a model being built, with its index by number.
void AddDisk(Model& model, std::shared_ptr<const Disk> disk);

// A disk device as a handle holds it: the disk (kept alive by the handle) and which of its
// devices was opened.
struct Device {
    std::shared_ptr<const Disk> Drive;
    uint32_t Partition = 0;  // 0 the whole disk, else the 1-based partition number
};

// The disk whose partition devices carry hard disk number `hardDisk` (the one of the lowest DR
// number), when it lists partition `partition` (1-based); else null.
const Disk* PartitionDisk(const Model& model, uint32_t hardDisk, uint32_t partition);

// A native name below a partition device, "\Device\Harddisk%u\Partition%u\" and what follows: the
// numbers and the path within the partition's file system (empty for its root). False for any other
// name, the partition device itself among them.
bool SplitPartitionPath(std::u16string_view name, bool caseInsensitive, uint32_t* hardDisk, uint32_t* partition,
                        std::u16string_view* within);

// The key of an entry in Model::VolumeEntryByPath: the partition and the path below its root,
// folded with text::UpperAscii.
std::u16string VolumeKey(uint32_t hardDisk, uint32_t partition, std::u16string_view within);

// The entry of the machine's file systems that a native name below a partition device names. Not
// found: StatusObjectNameNotFound when the folder it would lie in exists, else
// StatusObjectPathNotFound (a partition that is not listed or shows no file system among them);
// StatusObjectNameInvalid for an empty name between backslashes or a backslash at the end of a
// name other than the root.
native::NTSTATUS FindVolumeEntry(const Model& model, std::u16string_view name, bool caseInsensitive, std::size_t* entry);

// FileDirectoryInformation records of a folder's entries, from the one at *next on, as many as fit
// whole in `length` bytes; *next moves past them and *filled gets the bytes filled.
// StatusNoMoreFiles when none is left, StatusBufferOverflow when the next one does not fit.
native::NTSTATUS ListFolderRecords(const Model& model, const VolumeEntry& folder, std::size_t* next, uint8_t* buffer,
                                   uint32_t length, uint32_t* filled);

// Reads a file's bytes at a byte offset: a short read at its end, StatusEndOfFile from there on.
native::NTSTATUS ReadVolumeFile(const VolumeEntry& file, int64_t offset, void* buffer, uint32_t length,
                                uint32_t* transferred);

// Resolves "\Device\Harddisk%u\DR%u" and "\Device\Harddisk%u\Partition%u" on the machine now in
// place. Touches no file, so that probing thousands of names stays cheap.
bool FindDevice(std::u16string_view name, bool caseInsensitive, Device* device);

// A read through the standard path at a byte offset of the device.
native::NTSTATUS ReadDevice(const Device& device, int64_t offset, void* buffer, uint32_t length,
                            uint32_t* transferred);

// One device control as the driver sees a buffered request: `system` holds the input bytes
// (inputLength) and room for the output (outputLength); on success *information is the number of
// bytes of `system` that go back to the caller's output buffer. `grantedAccess` is what the handle
// was opened with (generic rights already mapped).
native::NTSTATUS ControlDevice(const Device& device, uint32_t grantedAccess, uint32_t ioControlCode,
                               uint8_t* system, uint32_t inputLength, uint32_t outputLength,
                               uint32_t* information);

// The module list of NtQuerySystemInformation(SystemModuleInformation) at this process's pointer
// width. Writes nothing when `length` is short of the whole list; *needed is always set.
native::NTSTATUS QueryModules(const Model& model, void* buffer, uint32_t length, uint32_t* needed);

// One registry record (KeyBasicInformation of a subkey, KeyValueFullInformation of a value) of the
// entry at `index`. *resultLength is set whenever the entry exists; a record that does not fit is
// cut to `length`.
native::NTSTATUS EnumerateKey(const RegistryKey& key, uint32_t index, uint32_t informationClass, uint8_t* buffer,
                              uint32_t length, uint32_t* resultLength);
native::NTSTATUS EnumerateValueKey(const RegistryKey& key, uint32_t index, uint32_t informationClass,
                                   uint8_t* buffer, uint32_t length, uint32_t* resultLength);

}  // namespace standin::machine

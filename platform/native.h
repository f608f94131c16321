// The native layer: every operation of the operating system that Kestrel uses.
//
// One header, two implementations chosen at link time:
//   platform/windows/  forwards to ntdll, kernel32, shell32 and Cryptdll;
//   platform/standin/  a simulated Windows machine over the host's files (Linux).
//
// Core code passes exactly the values that the Windows calls take (access masks, share modes,
// dispositions, create options, information classes), so that the same core runs on Windows and
// tests on the stand-in can check what was passed.
//
// Contracts shared by every operation:
//   - A status of 0 is success; anything else is an NTSTATUS failure code.
//   - An out-parameter is written only on success.
//   - A Length is in bytes, a Count in elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace registry {
class View;
}

namespace native {

using NTSTATUS = int32_t;

// Status codes that core code and tests name (spelt in our own way: the system headers define the
// STATUS_ names as macros).
inline constexpr NTSTATUS StatusSuccess = 0;
inline constexpr NTSTATUS StatusUnsuccessful = static_cast<NTSTATUS>(0xC0000001u);
inline constexpr NTSTATUS StatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004u);
inline constexpr NTSTATUS StatusInvalidHandle = static_cast<NTSTATUS>(0xC0000008u);
inline constexpr NTSTATUS StatusInvalidParameter = static_cast<NTSTATUS>(0xC000000Du);
inline constexpr NTSTATUS StatusInvalidDeviceRequest = static_cast<NTSTATUS>(0xC0000010u);
inline constexpr NTSTATUS StatusEndOfFile = static_cast<NTSTATUS>(0xC0000011u);
inline constexpr NTSTATUS StatusNoMemory = static_cast<NTSTATUS>(0xC0000017u);
inline constexpr NTSTATUS StatusAccessDenied = static_cast<NTSTATUS>(0xC0000022u);
inline constexpr NTSTATUS StatusBufferTooSmall = static_cast<NTSTATUS>(0xC0000023u);
inline constexpr NTSTATUS StatusObjectNameInvalid = static_cast<NTSTATUS>(0xC0000033u);
inline constexpr NTSTATUS StatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034u);
inline constexpr NTSTATUS StatusObjectPathNotFound = static_cast<NTSTATUS>(0xC000003Au);
inline constexpr NTSTATUS StatusObjectPathSyntaxBad = static_cast<NTSTATUS>(0xC000003Bu);
inline constexpr NTSTATUS StatusDiskFull = static_cast<NTSTATUS>(0xC000007Fu);
inline constexpr NTSTATUS StatusIoTimeout = static_cast<NTSTATUS>(0xC00000B5u);
inline constexpr NTSTATUS StatusIoDeviceError = static_cast<NTSTATUS>(0xC0000185u);
inline constexpr NTSTATUS StatusDeviceNotReady = static_cast<NTSTATUS>(0xC00000A3u);
inline constexpr NTSTATUS StatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAu);
inline constexpr NTSTATUS StatusNotSupported = static_cast<NTSTATUS>(0xC00000BBu);
inline constexpr NTSTATUS StatusNotADirectory = static_cast<NTSTATUS>(0xC0000103u);
// A file or folder that cannot be read as what it claims to be; also an answer of the system whose
// records contradict themselves (a name that runs past its record).
inline constexpr NTSTATUS StatusFileCorruptError = static_cast<NTSTATUS>(0xC0000102u);
inline constexpr NTSTATUS StatusSharingViolation = static_cast<NTSTATUS>(0xC0000043u);
inline constexpr NTSTATUS StatusNoMoreEntries = static_cast<NTSTATUS>(0x8000001Au);
inline constexpr NTSTATUS StatusBufferOverflow = static_cast<NTSTATUS>(0x80000005u);
inline constexpr NTSTATUS StatusDllNotFound = static_cast<NTSTATUS>(0xC0000135u);
inline constexpr NTSTATUS StatusEntrypointNotFound = static_cast<NTSTATUS>(0xC0000139u);
inline constexpr NTSTATUS StatusNoSuchDevice = static_cast<NTSTATUS>(0xC000000Eu);
inline constexpr NTSTATUS StatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035u);
inline constexpr NTSTATUS StatusDeviceDataError = static_cast<NTSTATUS>(0xC000009Cu);
inline constexpr NTSTATUS StatusDirectoryNotEmpty = static_cast<NTSTATUS>(0xC0000101u);
inline constexpr NTSTATUS StatusTooManyOpenedFiles = static_cast<NTSTATUS>(0xC000011Fu);
inline constexpr NTSTATUS StatusReparsePointNotResolved = static_cast<NTSTATUS>(0xC0000280u);  // a loop of links
inline constexpr NTSTATUS StatusReparsePointEncountered = static_cast<NTSTATUS>(0xC000050Bu);  // a link refused
inline constexpr NTSTATUS StatusFileTooLarge = static_cast<NTSTATUS>(0xC0000904u);
inline constexpr NTSTATUS StatusObjectTypeMismatch = static_cast<NTSTATUS>(0xC0000024u);
// Kestrel's own (customer bit set): an output refused because it is a file being examined.
inline constexpr NTSTATUS StatusOutputIsEvidence = static_cast<NTSTATUS>(0xE0000001u);

// An open file or device. Zero is no handle.
using Handle = std::uintptr_t;

// What every open passes besides the path: the attribute word of the object attributes
// (OBJ_CASE_INSENSITIVE is 0x40). The record itself (its length, the counted string of the path,
// no root, no security) is built by the implementation from these values.
inline constexpr uint32_t OBJ_CASE_INSENSITIVE = 0x40;

struct ObjectAttributes {
    std::u16string_view ObjectName;  // a native path: "\??\" + Win32 path, or a device path
    uint32_t Attributes = OBJ_CASE_INSENSITIVE;
};

// NtCreateFile. Allocation size, extended attributes and their length are always absent.
// On success *handle is an open handle that the caller closes with NtClose.
NTSTATUS NtCreateFile(Handle* handle, uint32_t desiredAccess, const ObjectAttributes& attributes,
                      uint32_t fileAttributes, uint32_t shareAccess, uint32_t createDisposition,
                      uint32_t createOptions);

// NtReadFile / NtWriteFile, synchronous. byteOffset null means the current position (the start for
// a freshly opened file; the end for a file opened for appending). The number of bytes moved is
// stored in *transferred (when given) on success; a short read at the end of a file succeeds.
NTSTATUS NtReadFile(Handle handle, void* buffer, uint32_t length, const int64_t* byteOffset,
                    uint32_t* transferred);
NTSTATUS NtWriteFile(Handle handle, const void* buffer, uint32_t length, const int64_t* byteOffset,
                     uint32_t* transferred);

// NtQueryInformationFile with an information class (5 is FileStandardInformation, 24 bytes on a
// 32-bit process: allocation size, end of file, links, delete pending, directory).
NTSTATUS NtQueryInformationFile(Handle handle, void* buffer, uint32_t length,
                                uint32_t informationClass);

// NtDeviceIoControlFile, synchronous, with no event and no APC routine or context. The input and
// output buffers may be the same block.
NTSTATUS NtDeviceIoControlFile(Handle handle, uint32_t ioControlCode, void* input, uint32_t inputLength,
                               void* output, uint32_t outputLength);

// SetFilePointerEx with FILE_BEGIN: the next read without a byte offset starts `distance` bytes from
// the start. Returns false when the system refuses the position.
bool SetFilePointerEx(Handle handle, int64_t distance);

// NtSetInformationFile with an information class; Kestrel sets only the end of file (class 20,
// FileEndOfFileInformation: a 64-bit size), to empty a file it opened for writing.
inline constexpr uint32_t FileEndOfFileInformation = 20;
NTSTATUS NtSetInformationFile(Handle handle, const void* buffer, uint32_t length, uint32_t informationClass);

// Which file an open handle names: its volume and its number there (the volume serial and file
// index on Windows; the device and inode on the stand-in), and whether it is a regular file, not
// a folder, a disk, a volume, a pipe, a socket or another device. A handle that cannot be asked
// fails, and counts as no regular file.
struct FileIdentity {
    uint64_t Volume = 0;
    uint64_t Index = 0;
    bool Regular = false;
};
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) { return a.Volume == b.Volume && a.Index == b.Index; }
NTSTATUS QueryFileIdentity(Handle handle, FileIdentity* identity);

// The files that the machine's disks are read from, which nothing may write: the description and
// the disk images of a simulated machine, the images and devices of an offline one. None on
// Windows, whose disks are devices (no output is ever a device).
std::vector<FileIdentity> QueryEvidenceFiles();

// NtQueryDirectoryFile, synchronous, for a folder opened with FILE_LIST_DIRECTORY and
// FILE_DIRECTORY_FILE. Kestrel asks for class 1, FileDirectoryInformation: records of
// NextEntryOffset (4 bytes, 0 in the last), FileIndex (4), CreationTime, LastAccessTime,
// LastWriteTime, ChangeTime, EndOfFile, AllocationSize (8 each), FileAttributes (4),
// FileNameLength (4, in bytes), then the name in UTF-16 at byte 64; each record starts at a multiple
// of 8. `restartScan` starts from the folder's first entry; each later call goes on where the last
// ended. StatusNoMoreFiles when none is left; StatusBufferOverflow or StatusBufferTooSmall when not
// even one record fits. *returned gets the bytes filled.
inline constexpr uint32_t FileDirectoryInformation = 1;
inline constexpr NTSTATUS StatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006u);
NTSTATUS NtQueryDirectoryFile(Handle handle, void* buffer, uint32_t length, uint32_t informationClass,
                              bool restartScan, uint32_t* returned);

// NtDeleteFile: deletes the object that the attributes name; no handle is opened.
NTSTATUS NtDeleteFile(const ObjectAttributes& attributes);

NTSTATUS NtClose(Handle handle);

// NtAllocateVirtualMemory / NtFreeVirtualMemory for the current process (handle value -1).
// On success *base and *size hold the region as granted (size rounded up to whole pages).
NTSTATUS NtAllocateVirtualMemory(void** base, std::size_t* size, uint32_t allocationType,
                                 uint32_t protect);
NTSTATUS NtFreeVirtualMemory(void** base, std::size_t* size, uint32_t freeType);

// GetCurrentDirectoryW: the current directory as a Win32 path without trailing separator
// (except at a root). Empty when the system cannot tell.
std::u16string GetCurrentDirectoryW();

// The separator between a folder and a name in a Win32 path of this platform: a backslash on
// Windows; a slash on the stand-in, whose Win32 paths are the host's own paths.
char16_t PathSeparator();

// The loaded kernel modules: NtQuerySystemInformation with SystemModuleInformation (11). Asked with
// no buffer, it answers StatusInfoLengthMismatch and the size needed in *returnLength. The records
// are laid out for this process's pointer width: a 32-bit count (padded to the pointer size), then
// per module Section, MappedBase and ImageBase (pointers), ImageSize, Flags (32-bit), LoadOrderIndex,
// InitOrderIndex, LoadCount, OffsetToFileName (16-bit), FullPathName (256 narrow characters):
// 284 bytes in a 32-bit process, 296 in a 64-bit one.
inline constexpr uint32_t SystemModuleInformation = 11;
NTSTATUS NtQuerySystemInformation(uint32_t informationClass, void* buffer, uint32_t length,
                                  uint32_t* returnLength);

// GetWindowsDirectoryW: the Windows folder, for instance C:\Windows; empty when unknown.
std::u16string GetWindowsDirectoryW();

// GetFileAttributesW; InvalidFileAttributes when the file does not exist or cannot be asked. A link
// (a reparse point) is not followed: its own attributes carry FileAttributeReparsePoint.
inline constexpr uint32_t InvalidFileAttributes = 0xFFFFFFFFu;
inline constexpr uint32_t FileAttributeDirectory = 0x10;
inline constexpr uint32_t FileAttributeReparsePoint = 0x400;
// A device, pipe or socket rather than a file or folder (FILE_ATTRIBUTE_DEVICE): on Windows the
// system keeps the bit for itself; the stand-in sets it for a host path that names one.
inline constexpr uint32_t FileAttributeDevice = 0x40;
uint32_t GetFileAttributesW(std::u16string_view path);

// The file-system redirection of a 32-bit process on 64-bit Windows (WOW64), which shows it the
// SysWOW64 folder under the name of System32 (and System32\drivers as SysWOW64\drivers).
// Wow64DisableWow64FsRedirection turns it off for the calling thread and stores what
// Wow64RevertWow64FsRedirection needs to turn it back on; it returns false, and nothing is to be
// reverted, when the process has none (a 64-bit process, a 32-bit system, or Windows 2000, which
// lacks both functions: they are looked up at run time). Nothing that loads a library may run while
// it is off.
bool Wow64DisableWow64FsRedirection(void** previous);
void Wow64RevertWow64FsRedirection(void* previous);

// The registry: NtOpenKey with a desired access (0x20019 KEY_READ, 1 KEY_QUERY_VALUE), and the
// enumeration of a key's subkeys (class 0, KeyBasicInformation: LastWriteTime 8 bytes, TitleIndex 4,
// NameLength 4, the name in UTF-16 at byte 16) and values (class 1, KeyValueFullInformation:
// TitleIndex, Type, DataOffset, DataLength, NameLength, 4 bytes each, the name at byte 20, then
// the data). An index past the last gives StatusNoMoreEntries; a record that does not fit the
// buffer gives StatusBufferOverflow or StatusBufferTooSmall. The key is closed with NtClose.
NTSTATUS NtOpenKey(Handle* key, uint32_t desiredAccess, const ObjectAttributes& attributes);
NTSTATUS NtEnumerateKey(Handle key, uint32_t index, uint32_t informationClass, void* buffer, uint32_t length,
                        uint32_t* resultLength);
NTSTATUS NtEnumerateValueKey(Handle key, uint32_t index, uint32_t informationClass, void* buffer, uint32_t length,
                             uint32_t* resultLength);

// Sleep, in milliseconds.
void Sleep(uint32_t milliseconds);

// The system description of the scan report.

// The version record of OSVERSIONINFOEXW (size field 284).
struct OsVersionInfo {
    uint32_t MajorVersion = 0;
    uint32_t MinorVersion = 0;
    uint32_t BuildNumber = 0;
    uint32_t PlatformId = 0;
    std::u16string CsdVersion;  // the service pack text, empty when there is none
    uint16_t ServicePackMajor = 0;
    uint16_t ServicePackMinor = 0;
    uint16_t SuiteMask = 0;
    uint8_t ProductType = 0;  // 1 workstation, 2 domain controller, 3 server
};
// The system's true version: RtlGetVersion of ntdll, looked up at run time, and GetVersionExW
// where ntdll lacks it. (GetVersionExW alone tells a program whose manifest does not name the
// newer systems that it runs on 6.2, whatever it really runs on.) False when the query fails;
// *info is then untouched.
bool QueryOsVersion(OsVersionInfo* info);

// GetNativeSystemInfo's wProcessorArchitecture: 0 x86, 6 Itanium, 9 x64, 0xFFFF unknown.
uint16_t GetNativeProcessorArchitecture();

// GetSystemMetrics.
inline constexpr int SystemMetricCleanBoot = 67;  // SM_CLEANBOOT
int GetSystemMetrics(int index);

// _wgetenv: the value of an environment variable, or nothing when it is not set.
std::optional<std::u16string> GetEnvironmentVariableW(std::u16string_view name);

// time() and localtime(): the current local time.
struct LocalTime {
    uint32_t Year = 0;  // four digits
    uint32_t Month = 0; // 1 to 12
    uint32_t Day = 0;
    uint32_t Hour = 0;
    uint32_t Minute = 0;
    uint32_t Second = 0;
};
LocalTime GetLocalTime();

// A machine that is not running: its disks are images or devices read from another system (the
// Linux host of platform/offline/), which the report then describes. None on Windows, and none for
// a described stand-in machine.
struct OfflineHost {
    std::u16string System;     // the host's system, release and processor architecture
    std::u16string Processor;  // the host's processor model
    std::u16string Disks;      // what the disks are: "disk images", "block devices", ...
    struct Source {
        uint32_t HardDisk = 0;     // the disk is hard disk N, DR N
        std::u16string Path;       // the image file or device, as given
        std::u16string Format;     // "raw", "E01", "VHD", "VHDX", "VMDK", "QCOW2", "block device"
        uint32_t SectorSize = 512; // the disk's logical sector, in bytes
    };
    std::vector<Source> Sources;  // the disks opened, in order
};
std::optional<OfflineHost> QueryOfflineHost();

// The registry hives found on an offline machine's disks, to read its boot settings as a running
// Windows would show them: each boot configuration store (\EFI\Microsoft\Boot\BCD on an EFI system
// partition, \Boot\BCD on an NTFS partition) and each Windows installation's SYSTEM hive
// (\Windows\System32\config\SYSTEM), disk by disk in layout order, a partition's store before its
// SYSTEM hive. None on Windows, and none for a described stand-in machine.
struct OfflineHive {
    enum class Kind : uint32_t { BcdStore = 0, SystemHive = 1 };
    Kind What = Kind::BcdStore;
    std::u16string Partition;  // "\Device\Harddisk0\Partition1"
    std::u16string Path;       // the file on it: "\EFI\Microsoft\Boot\BCD"
    // The hive, read: null when it could not be, and then Problem says why in one line ("larger
    // than 256 MiB", "not a registry hive: ...", "not read: ...").
    std::shared_ptr<const registry::View> View;
    std::u16string Problem;
};
std::vector<OfflineHive> QueryOfflineHives();

// The firmware that boots the machine, and its Secure Boot variables.
enum class FirmwareType : uint32_t { Unknown = 0, Bios = 1, Uefi = 2 };
struct FirmwareFacts {
    FirmwareType Type = FirmwareType::Unknown;
    std::optional<bool> SecureBoot;  // Secure Boot enforced; none when it cannot be told
    std::optional<bool> SetupMode;   // no platform key is enrolled: anyone may enrol keys
    std::u16string Source;           // where the facts were read: "the running Windows",
                                     // "/sys/firmware/efi/efivars", "the machine description"
};
// None when the back end cannot tell: a Windows older than Vista, disk images without a variables
// folder, a described machine without firmware facts.
std::optional<FirmwareFacts> QueryFirmwareFacts();

// The data of the UEFI variable `name` of the vendor `vendorGuid` ("8be4df61-93ca-11d2-aa0d-00e098032b8c",
// either case, without braces), without its attributes: GetFirmwareEnvironmentVariableW with the
// system-environment privilege on Windows, efivarfs on Linux. 0; StatusObjectNameNotFound when the
// variable does not exist; StatusNotSupported when the machine has no UEFI variables or the system
// cannot read them (Windows before Vista); StatusAccessDenied when the privilege is not held; at
// most 1 MiB of data (StatusBufferOverflow for a larger variable).
NTSTATUS GetFirmwareVariable(std::u16string_view name, std::u16string_view vendorGuid, std::vector<uint8_t>* data);

// ShellExecuteW with no owner window, the verb "OPEN", no parameters, no directory and
// show command 1. Returns true when the shell accepted the request.
bool ShellExecuteOpen(std::u16string_view target);

// The system's MD5 provider (Cryptdll's MD5Init, MD5Update and MD5Final).
//
// The context is a plain record of 104 bytes that the caller zero-fills before MD5Init; after
// MD5Final the digest stands in its last 16 bytes. Being plain data, a context may be copied to
// continue two digests from a common prefix.
struct Md5Context {
    uint8_t Bytes[104];
};
inline constexpr std::size_t Md5DigestOffset = 88;

// The three entry points, looked up anew by every LoadMd5Provider (the library is loaded from the
// system folder by its full path, never from the program's folder, and never released). Addresses
// are opaque to core code.
struct Md5Provider {
    const void* Init = nullptr;
    const void* Update = nullptr;
    const void* Final = nullptr;
};

// Loads the provider. StatusDllNotFound or StatusEntrypointNotFound when it is missing.
NTSTATUS LoadMd5Provider(Md5Provider* provider);
void Md5Init(const Md5Provider& provider, Md5Context* context);
void Md5Update(const Md5Provider& provider, Md5Context* context, const void* data, uint32_t length);
void Md5Final(const Md5Provider& provider, Md5Context* context);

}  // namespace native

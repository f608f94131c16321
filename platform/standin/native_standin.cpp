// The native layer of the stand-in machine: files are the host's own files, reached by the
// native path "\??\" followed by a host path, or the files of the simulated drives ("\??\C:\...")
// that the machine description lists; disks are the devices of the machine description
// (standin_devices.cpp); loaded modules and registry keys are the description's too
// (standin_system.cpp), and so are the files that the file systems of its partitions show
// (standin_volumes.cpp); memory is the host's; the shell only records what it was asked to open and
// Sleep what it was asked to wait; MD5 is computed with nettle behind a context laid out as the
// system's.
#include <cerrno>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nettle/md5.h>

#include "platform/native.h"
#include "platform/standin/standin.h"
#include "platform/standin/standin_machine.h"

namespace {

using native::NTSTATUS;

// Access rights, dispositions and options that the stand-in tells apart.
constexpr uint32_t FILE_READ_DATA = 0x0001;
constexpr uint32_t FILE_WRITE_DATA = 0x0002;
constexpr uint32_t FILE_APPEND_DATA = 0x0004;
constexpr uint32_t FILE_EXECUTE = 0x0020;
constexpr uint32_t FILE_WRITE_EA = 0x0010;
constexpr uint32_t FILE_DELETE_CHILD = 0x0040;
constexpr uint32_t FILE_WRITE_ATTRIBUTES = 0x0100;
constexpr uint32_t DELETE = 0x00010000;
constexpr uint32_t WRITE_DAC = 0x00040000;
constexpr uint32_t WRITE_OWNER = 0x00080000;
constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
constexpr uint32_t GENERIC_EXECUTE = 0x20000000u;
constexpr uint32_t GENERIC_ALL = 0x10000000u;
constexpr uint32_t MAXIMUM_ALLOWED = 0x02000000u;

// The generic rights as files and devices map them.
constexpr uint32_t FILE_GENERIC_READ = 0x120089;
constexpr uint32_t FILE_GENERIC_WRITE = 0x120116;
constexpr uint32_t FILE_GENERIC_EXECUTE = 0x1200A0;
constexpr uint32_t FILE_ALL_ACCESS = 0x1F01FF;

constexpr uint32_t FILE_SUPERSEDE = 0;
constexpr uint32_t FILE_OPEN = 1;
constexpr uint32_t FILE_CREATE = 2;
constexpr uint32_t FILE_OPEN_IF = 3;
constexpr uint32_t FILE_OVERWRITE = 4;
constexpr uint32_t FILE_OVERWRITE_IF = 5;

constexpr uint32_t FILE_DIRECTORY_FILE = 0x01;
constexpr uint32_t FILE_NON_DIRECTORY_FILE = 0x40;

constexpr uint32_t FileStandardInformation = 5;
constexpr uint32_t FileInternalInformation = 6;

constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

constexpr uint32_t FILE_OPEN_REPARSE_POINT = 0x200000;

constexpr uint32_t MEM_COMMIT = 0x1000;
constexpr uint32_t MEM_RESERVE = 0x2000;
constexpr uint32_t MEM_RELEASE = 0x8000;
constexpr uint32_t PAGE_READWRITE = 0x04;

// Key rights: listing subkeys and reading values, and what the generic rights give on a key.
constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t KEY_WRITE = 0x20006;
constexpr uint32_t KEY_EXECUTE = 0x20019;
constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

constexpr std::u16string_view DosDevicesPrefix = u"\\??\\";
constexpr std::u16string_view DevicePrefix = u"\\Device\\";

// An open host file; or, with Descriptor -1, an open disk device, a file of a simulated drive, a
// file or folder of a partition's file system or a registry key.
struct OpenFile {
    int Descriptor = -1;
    std::u16string Path;
    bool AppendOnly = false;
    std::optional<standin::machine::Device> Device;
    bool OnDrive = false;
    std::shared_ptr<const standin::machine::RegistryKey> Key;  // keeps the machine it belongs to
    // A file or folder of a partition: its entry, which keeps the machine it belongs to.
    std::shared_ptr<const standin::machine::VolumeEntry> Entry;
    std::shared_ptr<const standin::machine::Model> EntryModel;
    std::size_t NextListed = 0;  // a folder: the entry that the next listing without restart starts at
    int64_t Position = 0;        // devices and files of the machine: where the next read without byte offset starts
    uint32_t GrantedAccess = 0;  // devices, files of the machine, keys: the access asked for, generic rights mapped
};

// A disk device, or a file or folder of the machine's drives or partitions: what nothing writes.
bool OfTheMachine(const OpenFile& file) { return file.Device || file.OnDrive || file.Entry; }

struct Failure {
    std::string Operation;
    std::u16string PathPart;
    NTSTATUS Status;
    uint32_t CallsBefore = 0;  // matching calls still to go through before the failures start
};

struct Machine {
    std::map<native::Handle, OpenFile> Files;
    native::Handle NextHandle = 0x100;
    std::map<void*, std::size_t> Regions;
    std::vector<standin::AuditEntry> Audit;
    bool Auditing = true;
    std::vector<Failure> Failures;
    bool RedirectionOff = false;          // WOW64 file-system redirection turned off by the process
    standin::RawAnswerSource RawAnswers;  // when set, asked before the machine answers a query
};

Machine& TheMachine()
{
    static Machine machine;
    return machine;
}

// The failure that a call of `operation` on `path` meets, if any. Called once a call.
const Failure* FindFailure(std::string_view operation, std::u16string_view path)
{
    for (Failure& failure : TheMachine().Failures) {
        if (failure.Operation == operation && path.find(failure.PathPart) != std::u16string_view::npos) {
            if (failure.CallsBefore > 0) {
                --failure.CallsBefore;
                continue;
            }
            return &failure;
        }
    }
    return nullptr;
}

// The file of a simulated drive that the process reaches by `path`, WOW64 redirection applied.
const standin::machine::DriveFile* FindSeenDriveFile(const standin::machine::Model& model, std::u16string_view path)
{
    return standin::machine::FindDriveFile(model,
                                           standin::machine::RedirectedDrivePath(model, path, TheMachine().RedirectionOff));
}

// A raw answer in place of the machine's, when a source is set and gives one.
std::optional<standin::RawAnswer> AskRawAnswer(std::string_view operation, uint32_t code, uint32_t length)
{
    const standin::RawAnswerSource& source = TheMachine().RawAnswers;
    if (!source) return std::nullopt;
    return source(operation, code, length);
}

// Puts a raw answer's bytes into the caller's buffer, as the system does for a success or a
// warning (a status whose two top bits are not both set), cut to the buffer's length.
void GiveRawBytes(const standin::RawAnswer& answer, void* buffer, uint32_t length)
{
    const bool error = (static_cast<uint32_t>(answer.Status) >> 30) == 3;
    if (error || buffer == nullptr || answer.Bytes.empty()) return;
    std::memcpy(buffer, answer.Bytes.data(), std::min<std::size_t>(length, answer.Bytes.size()));
}

NTSTATUS StatusFromErrno(int error) { return standin::StatusFromHostError(error); }

// The host path behind a native path, or an error status for names the stand-in cannot reach.
NTSTATUS HostPathOf(std::u16string_view objectName, std::string* hostPath)
{
    if (objectName.substr(0, DosDevicesPrefix.size()) != DosDevicesPrefix) {
        return native::StatusObjectPathNotFound;  // no device of that name on this machine
    }
    const std::u16string_view win32 = objectName.substr(DosDevicesPrefix.size());
    // Like the system, the native form of a path names it from the root; a relative path
    // does not survive the prefix.
    if (win32.empty() || win32.front() != u'/') return native::StatusObjectNameInvalid;
    if (win32.find(u'\0') != std::u16string_view::npos) return native::StatusObjectNameInvalid;
    *hostPath = standin::ToHost(win32);
    return native::StatusSuccess;
}

// What each generic right stands for on one kind of object.
struct GenericMapping {
    uint32_t Read;
    uint32_t Write;
    uint32_t Execute;
    uint32_t All;
};
constexpr GenericMapping FileMapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
constexpr GenericMapping KeyMapping{KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS};

uint32_t MapGenericAccess(uint32_t access, const GenericMapping& mapping)
{
    uint32_t mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
    if (access & GENERIC_READ) mapped |= mapping.Read;
    if (access & GENERIC_WRITE) mapped |= mapping.Write;
    if (access & GENERIC_EXECUTE) mapped |= mapping.Execute;
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED)) mapped |= mapping.All;
    return mapped;
}

bool IsDeviceName(std::u16string_view name)
{
    if (name.size() < DevicePrefix.size()) return false;
    if (name.compare(0, DevicePrefix.size(), DevicePrefix) == 0) return true;
    for (std::size_t i = 0; i < DevicePrefix.size(); ++i) {
        char16_t c = name[i];
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        char16_t d = DevicePrefix[i];
        if (d >= u'a' && d <= u'z') d = static_cast<char16_t>(d - u'a' + u'A');
        if (c != d) return false;
    }
    return true;
}

native::Handle AddHandle(OpenFile file)
{
    Machine& machine = TheMachine();
    const native::Handle opened = machine.NextHandle;
    machine.NextHandle += 4;
    machine.Files[opened] = std::move(file);
    return opened;
}

// Opens a disk device. A name that the machine does not have is not found; that is how the
// system answers a probe for a disk that is not there.
NTSTATUS OpenDevice(native::Handle* handle, uint32_t desiredAccess, const native::ObjectAttributes& attributes,
                    uint32_t createDisposition, uint32_t createOptions)
{
    standin::machine::Device device;
    if (!standin::machine::FindDevice(attributes.ObjectName, attributes.Attributes & native::OBJ_CASE_INSENSITIVE,
                                      &device)) {
        return native::StatusObjectNameNotFound;
    }
    if (createOptions & FILE_DIRECTORY_FILE) return native::StatusNotADirectory;
    // A device exists already: it can be opened, never created or replaced.
    if (createDisposition != FILE_OPEN && createDisposition != FILE_OPEN_IF) return native::StatusAccessDenied;
    OpenFile file;
    file.Path = std::u16string(attributes.ObjectName);
    file.Device = std::move(device);
    file.GrantedAccess = MapGenericAccess(desiredAccess, FileMapping);
    *handle = AddHandle(std::move(file));
    return native::StatusSuccess;
}

// Opens a file or folder of a partition's file system. Nothing there is created, replaced or
// written: what the file systems show is examined, as the disks are.
NTSTATUS OpenVolumeEntry(native::Handle* handle, uint32_t desiredAccess, const native::ObjectAttributes& attributes,
                         uint32_t createDisposition, uint32_t createOptions)
{
    if (createDisposition > FILE_OVERWRITE_IF) return native::StatusInvalidParameter;
    const bool creates = createDisposition != FILE_OPEN && createDisposition != FILE_OVERWRITE;
    const auto model = standin::machine::CurrentModel();
    std::size_t index = 0;
    const NTSTATUS found = standin::machine::FindVolumeEntry(
        *model, attributes.ObjectName, attributes.Attributes & native::OBJ_CASE_INSENSITIVE, &index);
    if (found == native::StatusObjectNameNotFound && creates) return native::StatusAccessDenied;
    if (found != native::StatusSuccess) return found;
    const standin::machine::VolumeEntry& entry = model->VolumeEntries[index];
    if (entry.Folder && (createOptions & FILE_NON_DIRECTORY_FILE)) return native::StatusFileIsADirectory;
    if (!entry.Folder && (createOptions & FILE_DIRECTORY_FILE)) return native::StatusNotADirectory;
    if (createDisposition != FILE_OPEN && createDisposition != FILE_OPEN_IF) return native::StatusAccessDenied;
    const uint32_t access = MapGenericAccess(desiredAccess, FileMapping);
    constexpr uint32_t Changes = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                 FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER;
    if (access & Changes) return native::StatusAccessDenied;
    OpenFile file;
    file.Path = std::u16string(attributes.ObjectName);
    file.Entry = std::shared_ptr<const standin::machine::VolumeEntry>(model, &entry);
    file.EntryModel = model;
    file.GrantedAccess = access;
    *handle = AddHandle(std::move(file));
    return native::StatusSuccess;
}

NTSTATUS Record(standin::AuditEntry entry, NTSTATUS status)
{
    Machine& machine = TheMachine();
    if (!machine.Auditing) return status;
    entry.Status = status;
    machine.Audit.push_back(std::move(entry));
    return status;
}

// A handle of a file or device; a key handle is not one.
OpenFile* FindFile(native::Handle handle)
{
    auto it = TheMachine().Files.find(handle);
    return it == TheMachine().Files.end() || it->second.Key ? nullptr : &it->second;
}

// A handle of a registry key, or null.
OpenFile* FindKeyHandle(native::Handle handle)
{
    auto it = TheMachine().Files.find(handle);
    return it == TheMachine().Files.end() || !it->second.Key ? nullptr : &it->second;
}

// NtEnumerateKey and NtEnumerateValueKey: the same checks, then the record of the machine.
template <typename Enumerate>
NTSTATUS EnumerateOnKey(const char* operation, uint32_t neededAccess, native::Handle key, uint32_t index,
                        uint32_t informationClass, void* buffer, uint32_t length, uint32_t* resultLength,
                        Enumerate enumerate)
{
    OpenFile* open = FindKeyHandle(key);
    standin::AuditEntry entry{operation, open ? open->Path : u""};
    entry.Length = length;
    entry.InformationClass = informationClass;
    entry.Index = index;
    if (!open) return Record(entry, native::StatusInvalidHandle);
    if (const Failure* failure = FindFailure(operation, open->Path)) return Record(entry, failure->Status);
    if (!(open->GrantedAccess & neededAccess)) return Record(entry, native::StatusAccessDenied);
    if ((buffer == nullptr && length != 0) || resultLength == nullptr) return Record(entry, native::StatusInvalidParameter);
    if (const auto raw = AskRawAnswer(operation, informationClass, length)) {
        GiveRawBytes(*raw, buffer, length);
        *resultLength = raw->ReturnLength;
        return Record(entry, raw->Status);
    }
    return Record(entry, enumerate(*open->Key, index, informationClass, static_cast<uint8_t*>(buffer), length,
                                   resultLength));
}

// The Win32 path of a simulated drive that a native path names, if it names one.
std::optional<std::u16string_view> DrivePathOf(std::u16string_view objectName)
{
    if (objectName.substr(0, DosDevicesPrefix.size()) != DosDevicesPrefix) return std::nullopt;
    const std::u16string_view win32 = objectName.substr(DosDevicesPrefix.size());
    if (!standin::machine::IsDrivePath(win32)) return std::nullopt;
    return win32;
}

// Opens a file of a simulated drive. The drives are read-only: nothing on them is created,
// replaced or written. A locked file is held open by another without sharing, so an open that
// asks for its data (read, write, execute or delete) fails; one for its attributes alone succeeds.
NTSTATUS OpenDriveFile(native::Handle* handle, uint32_t desiredAccess, std::u16string_view objectName,
                       std::u16string_view drivePath, uint32_t createDisposition, uint32_t createOptions)
{
    if (createDisposition > FILE_OVERWRITE_IF) return native::StatusInvalidParameter;
    const auto model = standin::machine::CurrentModel();
    const standin::machine::DriveFile* found = FindSeenDriveFile(*model, drivePath);
    const bool creates = createDisposition != FILE_OPEN && createDisposition != FILE_OVERWRITE;
    if (!found) return creates ? native::StatusAccessDenied : native::StatusObjectNameNotFound;
    if (createOptions & FILE_DIRECTORY_FILE) return native::StatusNotADirectory;
    const uint32_t access = MapGenericAccess(desiredAccess, FileMapping);
    if (found->Locked && (access & (FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_EXECUTE | DELETE))) {
        return native::StatusSharingViolation;
    }
    if (createDisposition == FILE_CREATE) return native::StatusObjectNameCollision;
    if (createDisposition != FILE_OPEN && createDisposition != FILE_OPEN_IF) return native::StatusAccessDenied;
    if (access & (FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE)) return native::StatusAccessDenied;
    OpenFile file;
    file.Path = std::u16string(objectName);
    file.OnDrive = true;
    file.GrantedAccess = access;
    *handle = AddHandle(std::move(file));
    return native::StatusSuccess;
}

// Cryptdll's context: the message length in bits (two 32-bit words), the four state words, the
// partial block, and the digest.
struct CryptdllMd5 {
    uint32_t BitCount[2];
    uint32_t State[4];
    uint8_t Block[64];
    uint8_t Digest[16];
};
static_assert(sizeof(CryptdllMd5) == sizeof(native::Md5Context));
static_assert(offsetof(CryptdllMd5, Digest) == native::Md5DigestOffset);

void StandinMd5Init(native::Md5Context* context)
{
    CryptdllMd5 md5{};
    md5.State[0] = 0x67452301;
    md5.State[1] = 0xEFCDAB89;
    md5.State[2] = 0x98BADCFE;
    md5.State[3] = 0x10325476;
    std::memcpy(context->Bytes, &md5, sizeof md5);
}

void StandinMd5Update(native::Md5Context* context, const void* data, uint32_t length)
{
    CryptdllMd5 md5;
    std::memcpy(&md5, context->Bytes, sizeof md5);
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t used = (md5.BitCount[0] >> 3) & 63;
    const uint64_t bits = (uint64_t{md5.BitCount[1]} << 32 | md5.BitCount[0]) + uint64_t{length} * 8;
    md5.BitCount[0] = static_cast<uint32_t>(bits);
    md5.BitCount[1] = static_cast<uint32_t>(bits >> 32);
    while (length > 0) {
        const uint32_t take = std::min<uint32_t>(64 - used, length);
        std::memcpy(md5.Block + used, bytes, take);
        used += take;
        bytes += take;
        length -= take;
        if (used == 64) {
            nettle_md5_compress(md5.State, md5.Block);
            used = 0;
        }
    }
    std::memcpy(context->Bytes, &md5, sizeof md5);
}

void StandinMd5Final(native::Md5Context* context)
{
    CryptdllMd5 md5;
    std::memcpy(&md5, context->Bytes, sizeof md5);
    uint8_t lengthBytes[8];
    for (int i = 0; i < 8; ++i) {
        lengthBytes[i] = static_cast<uint8_t>((i < 4 ? md5.BitCount[0] >> (8 * i)
                                                     : md5.BitCount[1] >> (8 * (i - 4))));
    }
    static const uint8_t padding[64] = {0x80};
    const uint32_t used = (md5.BitCount[0] >> 3) & 63;
    StandinMd5Update(context, padding, used < 56 ? 56 - used : 120 - used);
    StandinMd5Update(context, lengthBytes, 8);
    std::memcpy(&md5, context->Bytes, sizeof md5);
    for (int i = 0; i < 16; ++i) md5.Digest[i] = static_cast<uint8_t>(md5.State[i / 4] >> (8 * (i % 4)));
    std::memcpy(context->Bytes, &md5, sizeof md5);
}

}  // namespace

namespace standin {

const std::vector<AuditEntry>& Audit() { return TheMachine().Audit; }
void ClearAudit() { TheMachine().Audit.clear(); }
void SetAuditing(bool on) { TheMachine().Auditing = on; }
bool Auditing() { return TheMachine().Auditing; }

void FailOperation(std::string_view operation, std::u16string_view pathPart, native::NTSTATUS status,
                   uint32_t callsBefore)
{
    TheMachine().Failures.push_back({std::string(operation), std::u16string(pathPart), status, callsBefore});
}

void ClearFailures() { TheMachine().Failures.clear(); }

void SetRawAnswers(RawAnswerSource source) { TheMachine().RawAnswers = std::move(source); }

}  // namespace standin

namespace native {

NTSTATUS NtCreateFile(Handle* handle, uint32_t desiredAccess, const ObjectAttributes& attributes,
                      uint32_t fileAttributes, uint32_t shareAccess, uint32_t createDisposition,
                      uint32_t createOptions)
{
    // The call's record, made only when the audit is kept: the scan probes thousands of names.
    auto record = [&](NTSTATUS status) {
        if (!TheMachine().Auditing) return status;
        return Record({"NtCreateFile", std::u16string(attributes.ObjectName), attributes.Attributes, desiredAccess,
                       fileAttributes, shareAccess, createDisposition, createOptions},
                      status);
    };
    if (const Failure* failure = FindFailure("NtCreateFile", attributes.ObjectName)) {
        return record(failure->Status);
    }
    if (IsDeviceName(attributes.ObjectName)) {
        uint32_t hardDisk = 0, partition = 0;
        std::u16string_view within;
        if (standin::machine::SplitPartitionPath(attributes.ObjectName, attributes.Attributes & OBJ_CASE_INSENSITIVE,
                                                 &hardDisk, &partition, &within)) {
            return record(OpenVolumeEntry(handle, desiredAccess, attributes, createDisposition, createOptions));
        }
        return record(OpenDevice(handle, desiredAccess, attributes, createDisposition, createOptions));
    }
    if (const auto drivePath = DrivePathOf(attributes.ObjectName)) {
        return record(OpenDriveFile(handle, desiredAccess, attributes.ObjectName, *drivePath, createDisposition,
                                           createOptions));
    }
    std::string hostPath;
    if (NTSTATUS status = HostPathOf(attributes.ObjectName, &hostPath); status != StatusSuccess) {
        return record(status);
    }

    const bool wantsRead = desiredAccess & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL);
    const bool wantsWrite = desiredAccess & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL);
    const bool wantsAppend = (desiredAccess & FILE_APPEND_DATA) && !wantsWrite;

    // FILE_OPEN_REPARSE_POINT asks for a link at the path itself, not what it points to. The host
    // cannot open a link as a file, so the stand-in refuses it, as the system does when told not to
    // follow one; the target is never reached.
    const bool noFollow = createOptions & FILE_OPEN_REPARSE_POINT;
    struct stat info{};
    const bool exists = (noFollow ? ::lstat(hostPath.c_str(), &info) : ::stat(hostPath.c_str(), &info)) == 0;
    if (exists && noFollow && S_ISLNK(info.st_mode)) return record(native::StatusReparsePointEncountered);
    if (exists && S_ISDIR(info.st_mode) && (createOptions & FILE_NON_DIRECTORY_FILE)) {
        return record(StatusFileIsADirectory);
    }
    if (exists && !S_ISDIR(info.st_mode) && (createOptions & FILE_DIRECTORY_FILE)) {
        return record(StatusNotADirectory);
    }

    int flags = O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
    if ((wantsWrite || wantsAppend) && wantsRead) flags |= O_RDWR;
    else if (wantsWrite || wantsAppend) flags |= O_WRONLY;
    else flags |= O_RDONLY;
    if (wantsAppend) flags |= O_APPEND;
    switch (createDisposition) {
    case FILE_OPEN: break;
    case FILE_CREATE: flags |= O_CREAT | O_EXCL; break;
    case FILE_OPEN_IF: flags |= O_CREAT; break;
    case FILE_OVERWRITE: flags |= O_TRUNC; break;
    case FILE_SUPERSEDE:
    case FILE_OVERWRITE_IF: flags |= O_CREAT | O_TRUNC; break;
    default: return record(StatusInvalidParameter);
    }
    if ((flags & O_TRUNC) && !(wantsWrite || wantsAppend)) return record(StatusAccessDenied);

    // Opening a host file never waits: a FIFO without a writer (or, for writing, without a reader),
    // even one put there since the look above, would otherwise hold the open forever. The reads
    // and writes that follow block as usual: the flag is taken off again, except from what the look
    // above found to be a regular file, which it does not affect (one that became something else
    // since has its reads and writes fail rather than wait).
    const int descriptor = ::open(hostPath.c_str(), flags | O_NONBLOCK, 0644);
    if (descriptor >= 0 && !(exists && S_ISREG(info.st_mode))) ::fcntl(descriptor, F_SETFL, flags & O_APPEND);
    if (descriptor < 0) {
        const int error = errno;
        // A link put there since the look above.
        if (error == ELOOP && noFollow && ::lstat(hostPath.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            return record(native::StatusReparsePointEncountered);
        }
        // A missing file in a missing folder is a missing path, as the system tells it.
        if (error == ENOENT) {
            const auto slash = hostPath.rfind('/');
            struct stat parent{};
            if (slash != std::string::npos && slash > 0 && ::stat(hostPath.substr(0, slash).c_str(), &parent) != 0) {
                return record(StatusObjectPathNotFound);
            }
        }
        return record(StatusFromErrno(error));
    }
    OpenFile file;
    file.Descriptor = descriptor;
    file.Path = std::u16string(attributes.ObjectName);
    file.AppendOnly = wantsAppend;
    *handle = AddHandle(std::move(file));
    return record(StatusSuccess);
}

NTSTATUS NtReadFile(Handle handle, void* buffer, uint32_t length, const int64_t* byteOffset,
                    uint32_t* transferred)
{
    OpenFile* file = FindFile(handle);
    standin::AuditEntry entry{"NtReadFile", file ? file->Path : u""};
    entry.Length = length;
    entry.HasByteOffset = byteOffset != nullptr;
    if (!file) return Record(entry, StatusInvalidHandle);
    if (const Failure* failure = FindFailure("NtReadFile", file->Path)) return Record(entry, failure->Status);
    if (file->Device) {
        entry.ByteOffset = byteOffset ? *byteOffset : file->Position;
        if (!(file->GrantedAccess & FILE_READ_DATA)) return Record(entry, StatusAccessDenied);
        if (const auto raw = AskRawAnswer("NtReadFile", 0, length)) {
            GiveRawBytes(*raw, buffer, length);
            if (raw->Status == StatusSuccess && transferred) *transferred = raw->ReturnLength;
            return Record(entry, raw->Status);
        }
        uint32_t moved = 0;
        const NTSTATUS status = standin::machine::ReadDevice(*file->Device, entry.ByteOffset, buffer, length, &moved);
        if (status != StatusSuccess) return Record(entry, status);
        file->Position = entry.ByteOffset + moved;
        if (transferred) *transferred = moved;
        return Record(entry, StatusSuccess);
    }
    if (file->Entry) {
        entry.ByteOffset = byteOffset ? *byteOffset : file->Position;
        if (file->Entry->Folder) return Record(entry, StatusInvalidDeviceRequest);
        if (!(file->GrantedAccess & FILE_READ_DATA)) return Record(entry, StatusAccessDenied);
        uint32_t moved = 0;
        const NTSTATUS status = standin::machine::ReadVolumeFile(*file->Entry, entry.ByteOffset, buffer, length, &moved);
        if (status != StatusSuccess) return Record(entry, status);
        file->Position = entry.ByteOffset + moved;
        if (transferred) *transferred = moved;
        return Record(entry, StatusSuccess);
    }
    if (file->OnDrive) {
        // A drive file holds no data: every read is at or past its end.
        entry.ByteOffset = byteOffset ? *byteOffset : file->Position;
        if (!(file->GrantedAccess & FILE_READ_DATA)) return Record(entry, StatusAccessDenied);
        if (length > 0) return Record(entry, StatusEndOfFile);
        if (transferred) *transferred = 0;
        return Record(entry, StatusSuccess);
    }
    uint32_t done = 0;
    while (done < length) {
        auto* at = static_cast<uint8_t*>(buffer) + done;
        const ssize_t got = byteOffset ? ::pread(file->Descriptor, at, length - done, *byteOffset + done)
                                       : ::read(file->Descriptor, at, length - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Record(entry, StatusFromErrno(errno));
        }
        if (got == 0) break;
        done += static_cast<uint32_t>(got);
    }
    if (done == 0 && length > 0) return Record(entry, StatusEndOfFile);
    if (transferred) *transferred = done;
    return Record(entry, StatusSuccess);
}

NTSTATUS NtWriteFile(Handle handle, const void* buffer, uint32_t length, const int64_t* byteOffset,
                     uint32_t* transferred)
{
    OpenFile* file = FindFile(handle);
    standin::AuditEntry entry{"NtWriteFile", file ? file->Path : u""};
    entry.Length = length;
    entry.HasByteOffset = byteOffset != nullptr;
    if (!file) return Record(entry, StatusInvalidHandle);
    if (const Failure* failure = FindFailure("NtWriteFile", file->Path)) return Record(entry, failure->Status);
    if (OfTheMachine(*file)) {
        // Nothing writes to a disk, a simulated drive or a partition's file system of this machine.
        entry.ByteOffset = byteOffset ? *byteOffset : file->Position;
        return Record(entry, StatusAccessDenied);
    }
    uint32_t done = 0;
    while (done < length) {
        const auto* at = static_cast<const uint8_t*>(buffer) + done;
        const ssize_t put = byteOffset && !file->AppendOnly
                                ? ::pwrite(file->Descriptor, at, length - done, *byteOffset + done)
                                : ::write(file->Descriptor, at, length - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return Record(entry, StatusFromErrno(errno));
        }
        done += static_cast<uint32_t>(put);
    }
    if (transferred) *transferred = done;
    return Record(entry, StatusSuccess);
}

NTSTATUS NtQueryInformationFile(Handle handle, void* buffer, uint32_t length, uint32_t informationClass)
{
    OpenFile* file = FindFile(handle);
    standin::AuditEntry entry{"NtQueryInformationFile", file ? file->Path : u""};
    entry.Length = length;
    entry.InformationClass = informationClass;
    if (!file) return Record(entry, StatusInvalidHandle);
    if (file->Device) return Record(entry, StatusInvalidDeviceRequest);
    if (informationClass == FileInternalInformation) {
        // The file's number in its file system: the host's inode number.
        if (length < 8) return Record(entry, StatusBufferTooSmall);
        struct stat info{};
        if (file->OnDrive || file->Entry || ::fstat(file->Descriptor, &info) != 0) {
            return Record(entry, StatusInvalidDeviceRequest);
        }
        const uint64_t index = static_cast<uint64_t>(info.st_ino);
        std::memcpy(buffer, &index, 8);
        return Record(entry, StatusSuccess);
    }
    if (informationClass != FileStandardInformation) return Record(entry, StatusNotSupported);
    if (length < 24) return Record(entry, StatusBufferTooSmall);
    struct stat info{};
    if (file->Entry) {
        info.st_size = static_cast<off_t>(file->Entry->Size);
        info.st_blocks = static_cast<blkcnt_t>((file->Entry->Size + 4095) / 4096 * 8);
        info.st_nlink = 1;
        info.st_mode = file->Entry->Folder ? S_IFDIR : S_IFREG;
    } else if (file->OnDrive) {
        info.st_nlink = 1;  // an empty file with one name
    } else if (::fstat(file->Descriptor, &info) != 0) {
        return Record(entry, StatusFromErrno(errno));
    }
    // FileStandardInformation: allocation size, end of file, links, delete pending, directory.
    uint8_t record[24] = {};
    const int64_t allocation = static_cast<int64_t>(info.st_blocks) * 512;
    const int64_t endOfFile = info.st_size;
    const uint32_t links = static_cast<uint32_t>(info.st_nlink);
    std::memcpy(record + 0, &allocation, 8);
    std::memcpy(record + 8, &endOfFile, 8);
    std::memcpy(record + 16, &links, 4);
    record[21] = S_ISDIR(info.st_mode) ? 1 : 0;
    std::memcpy(buffer, record, sizeof record);
    return Record(entry, StatusSuccess);
}

NTSTATUS NtDeviceIoControlFile(Handle handle, uint32_t ioControlCode, void* input, uint32_t inputLength,
                               void* output, uint32_t outputLength)
{
    OpenFile* file = FindFile(handle);
    standin::AuditEntry entry{"NtDeviceIoControlFile", file ? file->Path : u""};
    entry.Length = outputLength;
    entry.IoControlCode = ioControlCode;
    entry.InputLength = inputLength;
    entry.OutputLength = outputLength;
    if ((input == nullptr && inputLength != 0) || (output == nullptr && outputLength != 0)) {
        return Record(entry, StatusInvalidParameter);
    }
    if (input && TheMachine().Auditing) {
        const auto* bytes = static_cast<const uint8_t*>(input);
        entry.Input.assign(bytes, bytes + inputLength);
    }
    if (!file) return Record(entry, StatusInvalidHandle);
    if (const Failure* failure = FindFailure("NtDeviceIoControlFile", file->Path)) {
        return Record(entry, failure->Status);
    }
    // The file system of a host file knows none of the disk controls.
    if (!file->Device) return Record(entry, StatusInvalidDeviceRequest);
    if (const auto raw = AskRawAnswer("NtDeviceIoControlFile", ioControlCode, outputLength)) {
        GiveRawBytes(*raw, output, outputLength);
        return Record(entry, raw->Status);
    }

    // The request travels as a buffered one: the input is copied into a system buffer that is
    // large enough for both directions, and on success the bytes the driver returned are copied
    // out. Input and output may be the same block.
    std::vector<uint8_t> system(std::max(inputLength, outputLength));
    if (inputLength) std::memcpy(system.data(), input, inputLength);
    uint32_t information = 0;
    const NTSTATUS status = standin::machine::ControlDevice(*file->Device, file->GrantedAccess, ioControlCode,
                                                            system.data(), inputLength, outputLength, &information);
    if (status == StatusSuccess && information > 0 && outputLength > 0) {
        std::memcpy(output, system.data(), std::min(information, outputLength));
    }
    return Record(entry, status);
}

bool SetFilePointerEx(Handle handle, int64_t distance)
{
    OpenFile* file = FindFile(handle);
    standin::AuditEntry entry{"SetFilePointerEx", file ? file->Path : u""};
    entry.ByteOffset = distance;
    if (!file) return Record(entry, StatusInvalidHandle) == StatusSuccess;
    // Like the system, a position before the start is refused; one past the end is not.
    if (distance < 0) return Record(entry, StatusInvalidParameter) == StatusSuccess;
    if (OfTheMachine(*file)) {
        file->Position = distance;
    } else if (::lseek(file->Descriptor, distance, SEEK_SET) < 0) {
        return Record(entry, StatusFromErrno(errno)) == StatusSuccess;
    }
    return Record(entry, StatusSuccess) == StatusSuccess;
}

NTSTATUS NtSetInformationFile(Handle handle, const void* buffer, uint32_t length, uint32_t informationClass)
{
    OpenFile* file = FindFile(handle);
    standin::AuditEntry entry{"NtSetInformationFile", file ? file->Path : u""};
    entry.Length = length;
    entry.InformationClass = informationClass;
    if (!file) return Record(entry, StatusInvalidHandle);
    if (const Failure* failure = FindFailure("NtSetInformationFile", file->Path)) return Record(entry, failure->Status);
    if (informationClass != FileEndOfFileInformation) return Record(entry, StatusNotSupported);
    if (length < 8) return Record(entry, StatusInfoLengthMismatch);
    // Nothing changes the size of a disk or a file of the machine.
    if (OfTheMachine(*file)) return Record(entry, StatusAccessDenied);
    int64_t size = 0;
    std::memcpy(&size, buffer, 8);
    if (size < 0) return Record(entry, StatusInvalidParameter);
    if (::ftruncate(file->Descriptor, size) != 0) return Record(entry, StatusFromErrno(errno));
    return Record(entry, StatusSuccess);
}

NTSTATUS QueryFileIdentity(Handle handle, FileIdentity* identity)
{
    OpenFile* file = FindFile(handle);
    standin::AuditEntry entry{"QueryFileIdentity", file ? file->Path : u""};
    if (!file) return Record(entry, StatusInvalidHandle);
    if (OfTheMachine(*file)) {
        // A disk device, or a file of the machine: nothing an output may be.
        *identity = FileIdentity{};
        return Record(entry, StatusSuccess);
    }
    struct stat info{};
    if (::fstat(file->Descriptor, &info) != 0) return Record(entry, StatusFromErrno(errno));
    *identity = FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), S_ISREG(info.st_mode)};
    return Record(entry, StatusSuccess);
}

std::vector<FileIdentity> QueryEvidenceFiles()
{
    // Looked at once for each machine put in place, at the first output opened: every output's
    // open asks, and a machine of many images made that a look at every image for every output.
    static std::weak_ptr<const standin::machine::Model> seen;
    static std::vector<FileIdentity> files;
    const std::shared_ptr<const standin::machine::Model> model = standin::machine::CurrentModel();
    if (seen.lock() == model) return files;
    files.clear();
    for (const std::string& path : model->EvidencePaths) {
        struct stat info{};
        if (::stat(path.c_str(), &info) == 0) {
            files.push_back({static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), S_ISREG(info.st_mode)});
        }
    }
    files.insert(files.end(), model->EvidenceFiles.begin(), model->EvidenceFiles.end());
    seen = model;
    return files;
}

NTSTATUS NtQueryDirectoryFile(Handle handle, void* buffer, uint32_t length, uint32_t informationClass, bool restartScan,
                              uint32_t* returned)
{
    OpenFile* file = FindFile(handle);
    standin::AuditEntry entry{"NtQueryDirectoryFile", file ? file->Path : u""};
    entry.Length = length;
    entry.InformationClass = informationClass;
    entry.RestartScan = restartScan;
    if (!file) return Record(entry, StatusInvalidHandle);
    if (restartScan) file->NextListed = 0;
    entry.Index = static_cast<uint32_t>(file->NextListed);
    if (const Failure* failure = FindFailure("NtQueryDirectoryFile", file->Path)) return Record(entry, failure->Status);
    // Only the folders of the partitions' file systems are listed.
    if (!file->Entry || !file->Entry->Folder) return Record(entry, StatusInvalidParameter);
    if (!(file->GrantedAccess & FILE_READ_DATA)) return Record(entry, StatusAccessDenied);  // FILE_LIST_DIRECTORY
    if (informationClass != FileDirectoryInformation) return Record(entry, StatusInvalidParameter);
    if ((buffer == nullptr && length != 0) || returned == nullptr) return Record(entry, StatusInvalidParameter);
    if (const auto raw = AskRawAnswer("NtQueryDirectoryFile", informationClass, length)) {
        GiveRawBytes(*raw, buffer, length);
        if (raw->Status == StatusSuccess) *returned = raw->ReturnLength;
        return Record(entry, raw->Status);
    }
    uint32_t filled = 0;
    const NTSTATUS status = standin::machine::ListFolderRecords(*file->EntryModel, *file->Entry, &file->NextListed,
                                                                static_cast<uint8_t*>(buffer), length, &filled);
    if (status == StatusSuccess) *returned = filled;
    return Record(entry, status);
}

NTSTATUS NtDeleteFile(const ObjectAttributes& attributes)
{
    standin::AuditEntry entry{"NtDeleteFile", std::u16string(attributes.ObjectName), attributes.Attributes};
    if (const Failure* failure = FindFailure("NtDeleteFile", attributes.ObjectName)) {
        return Record(entry, failure->Status);
    }
    if (const auto drivePath = DrivePathOf(attributes.ObjectName)) {
        const bool exists = FindSeenDriveFile(*standin::machine::CurrentModel(), *drivePath) != nullptr;
        return Record(entry, exists ? StatusAccessDenied : StatusObjectNameNotFound);
    }
    uint32_t hardDisk = 0, partition = 0;
    std::u16string_view within;
    const bool caseInsensitive = attributes.Attributes & OBJ_CASE_INSENSITIVE;
    if (standin::machine::SplitPartitionPath(attributes.ObjectName, caseInsensitive, &hardDisk, &partition, &within)) {
        // Nothing on a partition's file system is deleted.
        std::size_t found = 0;
        const NTSTATUS status =
            standin::machine::FindVolumeEntry(*standin::machine::CurrentModel(), attributes.ObjectName, caseInsensitive, &found);
        return Record(entry, status == StatusSuccess ? StatusAccessDenied : status);
    }
    std::string hostPath;
    if (NTSTATUS status = HostPathOf(attributes.ObjectName, &hostPath); status != StatusSuccess) {
        return Record(entry, status);
    }
    struct stat info{};
    if (::lstat(hostPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return Record(entry, ::rmdir(hostPath.c_str()) == 0 ? StatusSuccess : StatusFromErrno(errno));
    }
    return Record(entry, ::unlink(hostPath.c_str()) == 0 ? StatusSuccess : StatusFromErrno(errno));
}

NTSTATUS NtClose(Handle handle)
{
    Machine& machine = TheMachine();
    auto it = machine.Files.find(handle);
    standin::AuditEntry entry{"NtClose", it == machine.Files.end() ? u"" : it->second.Path};
    if (it == machine.Files.end()) return Record(entry, StatusInvalidHandle);
    if (it->second.Descriptor >= 0) ::close(it->second.Descriptor);
    machine.Files.erase(it);
    return Record(entry, StatusSuccess);
}

NTSTATUS NtAllocateVirtualMemory(void** base, std::size_t* size, uint32_t allocationType, uint32_t protect)
{
    if (allocationType != (MEM_COMMIT | MEM_RESERVE) || protect != PAGE_READWRITE || *base != nullptr ||
        *size == 0) {
        return StatusInvalidParameter;
    }
    const std::size_t page = 4096;
    if (*size > SIZE_MAX - page) return StatusNoMemory;
    const std::size_t granted = (*size + page - 1) / page * page;
    void* region = ::mmap(nullptr, granted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return StatusNoMemory;
    TheMachine().Regions[region] = granted;
    *base = region;
    *size = granted;
    return StatusSuccess;
}

NTSTATUS NtFreeVirtualMemory(void** base, std::size_t* size, uint32_t freeType)
{
    auto& regions = TheMachine().Regions;
    auto it = regions.find(*base);
    if (freeType != MEM_RELEASE || *size != 0 || it == regions.end()) return StatusInvalidParameter;
    ::munmap(it->first, it->second);
    *size = it->second;
    regions.erase(it);
    return StatusSuccess;
}

std::u16string GetCurrentDirectoryW()
{
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() >= (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
    return standin::FromHost(buffer.data());
}

char16_t PathSeparator() { return u'/'; }

NTSTATUS NtQuerySystemInformation(uint32_t informationClass, void* buffer, uint32_t length, uint32_t* returnLength)
{
    standin::AuditEntry entry{"NtQuerySystemInformation", u""};
    entry.Length = length;
    entry.InformationClass = informationClass;
    if (const Failure* failure = FindFailure("NtQuerySystemInformation", u"")) return Record(entry, failure->Status);
    if (informationClass != SystemModuleInformation) return Record(entry, StatusInvalidParameter);
    if (const auto raw = AskRawAnswer("NtQuerySystemInformation", informationClass, length)) {
        GiveRawBytes(*raw, buffer, length);
        if (returnLength) *returnLength = raw->ReturnLength;
        return Record(entry, raw->Status);
    }
    uint32_t needed = 0;
    const NTSTATUS status = standin::machine::QueryModules(*standin::machine::CurrentModel(), buffer, length, &needed);
    if (returnLength && (status == StatusSuccess || status == StatusInfoLengthMismatch)) *returnLength = needed;
    return Record(entry, status);
}

uint32_t GetFileAttributesW(std::u16string_view path)
{
    standin::AuditEntry entry{"GetFileAttributesW", std::u16string(path)};
    auto answer = [&entry](uint32_t attributes, NTSTATUS status) {
        entry.FileAttributes = attributes;
        Record(entry, status);
        return attributes;
    };
    if (const Failure* failure = FindFailure("GetFileAttributesW", path)) {
        return answer(InvalidFileAttributes, failure->Status);
    }
    // A locked file still answers: asking for attributes does not touch its data.
    if (standin::machine::IsDrivePath(path)) {
        return FindSeenDriveFile(*standin::machine::CurrentModel(), path)
                   ? answer(FILE_ATTRIBUTE_NORMAL, StatusSuccess)
                   : answer(InvalidFileAttributes, StatusObjectNameNotFound);
    }
    if (path.empty() || path.find(u'\0') != std::u16string_view::npos) {
        return answer(InvalidFileAttributes, StatusObjectNameInvalid);
    }
    // Like the system, a link answers for itself (a reparse point, and a folder when it points to
    // one), even when what it points to is missing.
    const std::string hostPath = standin::ToHost(path);
    struct stat info{};
    if (::lstat(hostPath.c_str(), &info) != 0) return answer(InvalidFileAttributes, StatusFromErrno(errno));
    if (S_ISLNK(info.st_mode)) {
        struct stat target{};
        const bool folder = ::stat(hostPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        return answer(FileAttributeReparsePoint | (folder ? FILE_ATTRIBUTE_DIRECTORY : 0), StatusSuccess);
    }
    if (S_ISDIR(info.st_mode)) return answer(FILE_ATTRIBUTE_DIRECTORY, StatusSuccess);
    return answer(S_ISREG(info.st_mode) ? FILE_ATTRIBUTE_NORMAL : FileAttributeDevice, StatusSuccess);
}

std::optional<FirmwareFacts> QueryFirmwareFacts()
{
    standin::AuditEntry entry{"QueryFirmwareFacts", u""};
    if (const Failure* failure = FindFailure("QueryFirmwareFacts", u"")) {
        Record(entry, failure->Status);
        return std::nullopt;
    }
    std::optional<FirmwareFacts> facts = standin::machine::QueryFirmware(*standin::machine::CurrentModel());
    Record(entry, facts ? StatusSuccess : StatusNotSupported);
    return facts;
}

NTSTATUS GetFirmwareVariable(std::u16string_view name, std::u16string_view vendorGuid, std::vector<uint8_t>* data)
{
    // The audit names the variable as efivarfs does: "Name-guid".
    standin::AuditEntry entry{"GetFirmwareVariable", std::u16string(name) + u"-" + std::u16string(vendorGuid)};
    if (const Failure* failure = FindFailure("GetFirmwareVariable", entry.Path)) return Record(entry, failure->Status);
    std::vector<uint8_t> read;
    const NTSTATUS status =
        standin::machine::ReadFirmwareVariable(*standin::machine::CurrentModel(), name, vendorGuid, &read);
    if (status == StatusSuccess) {
        entry.Length = static_cast<uint32_t>(read.size());
        *data = std::move(read);
    }
    return Record(entry, status);
}

bool Wow64DisableWow64FsRedirection(void** previous)
{
    standin::AuditEntry entry{"Wow64DisableWow64FsRedirection", u""};
    // Only a 32-bit process on 64-bit Windows has a redirection to turn off.
    if (!standin::machine::CurrentModel()->Os.Wow64Process) return Record(entry, StatusNotSupported) == StatusSuccess;
    Machine& machine = TheMachine();
    *previous = reinterpret_cast<void*>(static_cast<std::uintptr_t>(machine.RedirectionOff ? 1 : 0));
    machine.RedirectionOff = true;
    return Record(entry, StatusSuccess) == StatusSuccess;
}

void Wow64RevertWow64FsRedirection(void* previous)
{
    Record({"Wow64RevertWow64FsRedirection", u""}, StatusSuccess);
    TheMachine().RedirectionOff = reinterpret_cast<std::uintptr_t>(previous) != 0;
}

NTSTATUS NtOpenKey(Handle* key, uint32_t desiredAccess, const ObjectAttributes& attributes)
{
    standin::AuditEntry entry{"NtOpenKey", std::u16string(attributes.ObjectName), attributes.Attributes, desiredAccess};
    if (const Failure* failure = FindFailure("NtOpenKey", attributes.ObjectName)) return Record(entry, failure->Status);
    const auto model = standin::machine::CurrentModel();
    const standin::machine::RegistryKey* found = standin::machine::FindKey(*model, attributes.ObjectName);
    if (!found) return Record(entry, StatusObjectNameNotFound);
    OpenFile file;
    file.Path = std::u16string(attributes.ObjectName);
    file.Key = std::shared_ptr<const standin::machine::RegistryKey>(model, found);
    file.GrantedAccess = MapGenericAccess(desiredAccess, KeyMapping);
    *key = AddHandle(std::move(file));
    return Record(entry, StatusSuccess);
}

NTSTATUS NtEnumerateKey(Handle key, uint32_t index, uint32_t informationClass, void* buffer, uint32_t length,
                        uint32_t* resultLength)
{
    return EnumerateOnKey("NtEnumerateKey", KEY_ENUMERATE_SUB_KEYS, key, index, informationClass, buffer, length,
                          resultLength, standin::machine::EnumerateKey);
}

NTSTATUS NtEnumerateValueKey(Handle key, uint32_t index, uint32_t informationClass, void* buffer, uint32_t length,
                             uint32_t* resultLength)
{
    return EnumerateOnKey("NtEnumerateValueKey", KEY_QUERY_VALUE, key, index, informationClass, buffer, length,
                          resultLength, standin::machine::EnumerateValueKey);
}

void Sleep(uint32_t milliseconds)
{
    // The machine's time does not pass: tests never wait.
    standin::AuditEntry entry{"Sleep", u""};
    entry.Milliseconds = milliseconds;
    Record(std::move(entry), StatusSuccess);
}

bool ShellExecuteOpen(std::u16string_view target)
{
    Record({"ShellExecuteW", std::u16string(target)}, StatusSuccess);
    return true;
}

NTSTATUS LoadMd5Provider(Md5Provider* provider)
{
    provider->Init = reinterpret_cast<const void*>(&StandinMd5Init);
    provider->Update = reinterpret_cast<const void*>(&StandinMd5Update);
    provider->Final = reinterpret_cast<const void*>(&StandinMd5Final);
    return StatusSuccess;
}

void Md5Init(const Md5Provider& provider, Md5Context* context)
{
    reinterpret_cast<void (*)(Md5Context*)>(const_cast<void*>(provider.Init))(context);
}

void Md5Update(const Md5Provider& provider, Md5Context* context, const void* data, uint32_t length)
{
    reinterpret_cast<void (*)(Md5Context*, const void*, uint32_t)>(const_cast<void*>(provider.Update))(context, data, length);
}

void Md5Final(const Md5Provider& provider, Md5Context* context)
{
    reinterpret_cast<void (*)(Md5Context*)>(const_cast<void*>(provider.Final))(context);
}

}  // namespace native

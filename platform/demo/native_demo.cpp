// The native layer of the demo window: the real Windows layer for files, memory, the shell and
// MD5, with the disks, the registry, the loaded modules and the system facts of a simulated
// machine. The machine description is named by the environment variable KESTREL_MACHINE; it lets
// the window be seen with a detection on any Windows, or under Wine.
//
// The real layer is compiled into the namespace realnative (see CMakeLists.txt); this file gives
// the native operations, routing device and key handles to the machine model.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/native.h"
#include "platform/standin/standin.h"
#include "platform/standin/standin_machine.h"

namespace realnative {
using native::NTSTATUS;
// The real layer's operations that this file forwards to (declared in platform/native.h, compiled
// into this namespace).
NTSTATUS NtCreateFile(native::Handle*, uint32_t, const native::ObjectAttributes&, uint32_t, uint32_t, uint32_t, uint32_t);
NTSTATUS NtReadFile(native::Handle, void*, uint32_t, const int64_t*, uint32_t*);
NTSTATUS NtWriteFile(native::Handle, const void*, uint32_t, const int64_t*, uint32_t*);
NTSTATUS NtQueryInformationFile(native::Handle, void*, uint32_t, uint32_t);
NTSTATUS NtSetInformationFile(native::Handle, const void*, uint32_t, uint32_t);
NTSTATUS QueryFileIdentity(native::Handle, native::FileIdentity*);
NTSTATUS NtQueryDirectoryFile(native::Handle, void*, uint32_t, uint32_t, bool, uint32_t*);
NTSTATUS NtDeviceIoControlFile(native::Handle, uint32_t, void*, uint32_t, void*, uint32_t);
bool SetFilePointerEx(native::Handle, int64_t);
NTSTATUS NtDeleteFile(const native::ObjectAttributes&);
NTSTATUS NtClose(native::Handle);
NTSTATUS NtAllocateVirtualMemory(void**, std::size_t*, uint32_t, uint32_t);
NTSTATUS NtFreeVirtualMemory(void**, std::size_t*, uint32_t);
std::u16string GetCurrentDirectoryW();
char16_t PathSeparator();
bool ShellExecuteOpen(std::u16string_view);
uint32_t GetFileAttributesW(std::u16string_view);
bool Wow64DisableWow64FsRedirection(void**);
void Wow64RevertWow64FsRedirection(void*);
void Sleep(uint32_t);
NTSTATUS NtQuerySystemInformation(uint32_t, void*, uint32_t, uint32_t*);
NTSTATUS LoadMd5Provider(native::Md5Provider*);
void Md5Init(const native::Md5Provider&, native::Md5Context*);
void Md5Update(const native::Md5Provider&, native::Md5Context*, const void*, uint32_t);
void Md5Final(const native::Md5Provider&, native::Md5Context*);
}  // namespace realnative

namespace {

using native::NTSTATUS;

constexpr uint32_t GenericRead = 0x80000000u;
constexpr uint32_t GenericWrite = 0x40000000u;
constexpr uint32_t FileGenericRead = 0x120089;
constexpr uint32_t FileGenericWrite = 0x120116;

struct SimulatedObject {
    std::optional<standin::machine::Device> Device;
    std::shared_ptr<const standin::machine::RegistryKey> Key;
    bool DriveFile = false;  // a file of the machine's drives, which holds no data
    // A file or folder of a partition's file system, which keeps the machine it belongs to.
    std::shared_ptr<const standin::machine::VolumeEntry> Entry;
    std::shared_ptr<const standin::machine::Model> EntryModel;
    std::size_t NextListed = 0;
    uint32_t GrantedAccess = 0;
    int64_t Position = 0;
};

// Handles of simulated objects lie far above those the system gives out.
constexpr native::Handle FirstSimulatedHandle = 0x40000000;
std::map<native::Handle, SimulatedObject> Objects;
native::Handle NextHandle = FirstSimulatedHandle;

SimulatedObject* Find(native::Handle handle)
{
    auto it = Objects.find(handle);
    return it == Objects.end() ? nullptr : &it->second;
}

native::Handle Add(SimulatedObject object)
{
    const native::Handle handle = NextHandle;
    NextHandle += 4;
    Objects[handle] = std::move(object);
    return handle;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && text::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

using Enumeration = NTSTATUS (*)(const standin::machine::RegistryKey&, uint32_t, uint32_t, uint8_t*, uint32_t, uint32_t*);

NTSTATUS EnumerateOnKey(native::Handle key, uint32_t index, uint32_t informationClass, void* buffer, uint32_t length,
                        uint32_t* resultLength, Enumeration enumerate)
{
    SimulatedObject* object = Find(key);
    if (!object || !object->Key) return native::StatusInvalidHandle;
    uint32_t used = 0;
    const NTSTATUS status = enumerate(*object->Key, index, informationClass, static_cast<uint8_t*>(buffer), length, &used);
    if (resultLength) *resultLength = used;
    return status;
}

// A run with switches or a file: it must end by itself, so no box waits for a click.
bool HasArguments()
{
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words) ::LocalFree(words);
    return count > 1;
}

// Loads the machine named by KESTREL_MACHINE before the window opens. Without it the window would
// scan a machine without disks and say only that no disk could be opened; it says how to name one.
struct MachineLoader {
    MachineLoader()
    {
        const wchar_t* named = ::_wgetenv(L"KESTREL_MACHINE");
        if (!named || !*named) {
            if (HasArguments()) return;
            ::MessageBoxW(nullptr,
                          L"No simulated machine is named, so the demo has no disk to show.\n\n"
                          L"Set the environment variable KESTREL_MACHINE to the path of a machine description "
                          L"(one of the .json files in the examples folder, for example examples\\full.json) "
                          L"and start KestrelDemo.exe again.",
                          L"Kestrel demo machine", MB_ICONINFORMATION);
            return;
        }
        const std::string error = standin::LoadMachine(standin::ToHost(reinterpret_cast<const char16_t*>(named)));
        if (!error.empty()) ::MessageBoxA(nullptr, error.c_str(), "Kestrel demo machine", MB_ICONWARNING);
    }
} LoadMachineAtStart;

std::u16string WithoutTrailingBackslash(std::u16string folder)
{
    while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
    return folder;
}

// Anywhere below the folder.
bool InFolder(std::u16string_view path, const std::u16string& folder)
{
    const std::u16string prefix = WithoutTrailingBackslash(folder) + u'\\';
    return folder.size() > 0 && path.size() > prefix.size() && text::EqualNoCase(path.substr(0, prefix.size()), prefix);
}

// Right in the folder, not in one below it.
bool DirectlyInFolder(std::u16string_view path, const std::u16string& folder)
{
    const std::size_t slash = path.rfind(u'\\');
    return slash != std::u16string_view::npos && text::EqualNoCase(path.substr(0, slash), WithoutTrailingBackslash(folder));
}

// The folder itself, or one of the folders above it.
bool FolderOrAbove(std::u16string_view path, const std::u16string& folder)
{
    const std::u16string_view wanted = path.substr(0, path.find_last_not_of(u'\\') + 1);
    const std::u16string whole = WithoutTrailingBackslash(folder);
    if (wanted.empty() || wanted.size() > whole.size()) return false;
    return text::EqualNoCase(std::u16string_view(whole).substr(0, wanted.size()), wanted) &&
           (wanted.size() == whole.size() || whole[wanted.size()] == u'\\');
}

// A path of the machine's own files, as the console's stand-in sees it: a file its description
// lists, or any other path in its Windows folder (where the drivers check looks). Those are answered
// from the description, so the demo finds the same hidden and locked drivers as the console. Every
// other path is the real system's, and so are the files right in the current folder, the dumps and
// the reports, even when it lies in that Windows folder (as System32 does for an elevated prompt),
// and the folders on the way to it, which the report's checks look at; its subfolders
// (System32\drivers) stay the machine's.
bool IsMachineFile(std::u16string_view path)
{
    const auto model = standin::machine::CurrentModel();
    if (!standin::machine::IsDrivePath(path)) return false;
    if (standin::machine::FindDriveFile(*model, path)) return true;
    const std::u16string current = realnative::GetCurrentDirectoryW();
    return InFolder(path, standin::FromHost(model->Os.WindowsFolder)) && !DirectlyInFolder(path, current) &&
           !FolderOrAbove(path, current);
}

constexpr std::u16string_view DosDevicesPrefix = u"\\??\\";

// The drive path of a native path "\??\C:\...", or empty.
std::u16string_view DrivePathOf(std::u16string_view objectName)
{
    if (objectName.substr(0, DosDevicesPrefix.size()) != DosDevicesPrefix) return {};
    return objectName.substr(DosDevicesPrefix.size());
}

// Opens a file of the machine as the console's stand-in does: one it does not list is not found; a
// locked one refuses every open that asks for its data; nothing on its drives is written.
NTSTATUS OpenMachineFile(native::Handle* handle, uint32_t desiredAccess, std::u16string_view drivePath)
{
    constexpr uint32_t DataAccess = GenericRead | GenericWrite | 0x20000000u /* GENERIC_EXECUTE */ |
                                    0x10000000u /* GENERIC_ALL */ | 0x0001 /* FILE_READ_DATA */ |
                                    0x0002 /* FILE_WRITE_DATA */ | 0x0004 /* FILE_APPEND_DATA */ |
                                    0x0020 /* FILE_EXECUTE */ | 0x00010000 /* DELETE */;
    constexpr uint32_t WriteAccess = GenericWrite | 0x10000000u | 0x0002 | 0x0004 | 0x00010000;
    const standin::machine::DriveFile* file = standin::machine::FindDriveFile(*standin::machine::CurrentModel(), drivePath);
    if (!file) return native::StatusObjectNameNotFound;
    if (file->Locked && (desiredAccess & DataAccess)) return native::StatusSharingViolation;
    if (desiredAccess & WriteAccess) return native::StatusAccessDenied;
    SimulatedObject object;
    object.DriveFile = true;
    object.GrantedAccess = desiredAccess;
    *handle = Add(std::move(object));
    return native::StatusSuccess;
}

// Opens a file or folder of a partition's file system as the console's stand-in does: found by
// its path, a folder only as a folder and a file only as a file, never for a change.
NTSTATUS OpenVolumeEntry(native::Handle* handle, uint32_t desiredAccess, const native::ObjectAttributes& attributes,
                         uint32_t createDisposition, uint32_t createOptions)
{
    constexpr uint32_t Changes = GenericWrite | 0x10000000u /* GENERIC_ALL */ | 0x02000000u /* MAXIMUM_ALLOWED */ |
                                 0x0002 /* FILE_WRITE_DATA */ | 0x0004 /* FILE_APPEND_DATA */ | 0x0010 /* FILE_WRITE_EA */ |
                                 0x0040 /* FILE_DELETE_CHILD */ | 0x0100 /* FILE_WRITE_ATTRIBUTES */ |
                                 0x00010000 /* DELETE */ | 0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */;
    const auto model = standin::machine::CurrentModel();
    std::size_t index = 0;
    const NTSTATUS found = standin::machine::FindVolumeEntry(
        *model, attributes.ObjectName, attributes.Attributes & native::OBJ_CASE_INSENSITIVE, &index);
    if (found != native::StatusSuccess) return found;
    const standin::machine::VolumeEntry& entry = model->VolumeEntries[index];
    if (entry.Folder && (createOptions & 0x40 /* FILE_NON_DIRECTORY_FILE */)) return native::StatusFileIsADirectory;
    if (!entry.Folder && (createOptions & 0x01 /* FILE_DIRECTORY_FILE */)) return native::StatusNotADirectory;
    if (createDisposition != 1 /* FILE_OPEN */ && createDisposition != 3 /* FILE_OPEN_IF */) return native::StatusAccessDenied;
    if (desiredAccess & Changes) return native::StatusAccessDenied;
    SimulatedObject object;
    object.Entry = std::shared_ptr<const standin::machine::VolumeEntry>(model, &entry);
    object.EntryModel = model;
    object.GrantedAccess = (desiredAccess & ~GenericRead) | (desiredAccess & GenericRead ? FileGenericRead : 0);
    *handle = Add(std::move(object));
    return native::StatusSuccess;
}

}  // namespace

namespace native {

NTSTATUS NtCreateFile(Handle* handle, uint32_t desiredAccess, const ObjectAttributes& attributes, uint32_t fileAttributes,
                      uint32_t shareAccess, uint32_t createDisposition, uint32_t createOptions)
{
    if (const std::u16string_view drivePath = DrivePathOf(attributes.ObjectName); IsMachineFile(drivePath)) {
        return OpenMachineFile(handle, desiredAccess, drivePath);
    }
    if (!StartsWithNoCase(attributes.ObjectName, u"\\Device\\")) {
        return realnative::NtCreateFile(handle, desiredAccess, attributes, fileAttributes, shareAccess, createDisposition,
                                        createOptions);
    }
    uint32_t hardDisk = 0, partition = 0;
    std::u16string_view within;
    if (standin::machine::SplitPartitionPath(attributes.ObjectName, attributes.Attributes & OBJ_CASE_INSENSITIVE, &hardDisk,
                                             &partition, &within)) {
        return OpenVolumeEntry(handle, desiredAccess, attributes, createDisposition, createOptions);
    }
    SimulatedObject object;
    standin::machine::Device device;
    if (!standin::machine::FindDevice(attributes.ObjectName, attributes.Attributes & OBJ_CASE_INSENSITIVE, &device)) {
        return StatusObjectNameNotFound;
    }
    object.Device = device;
    object.GrantedAccess = (desiredAccess & ~(GenericRead | GenericWrite)) | (desiredAccess & GenericRead ? FileGenericRead : 0) |
                           (desiredAccess & GenericWrite ? FileGenericWrite : 0);
    *handle = Add(std::move(object));
    return StatusSuccess;
}

NTSTATUS NtReadFile(Handle handle, void* buffer, uint32_t length, const int64_t* byteOffset, uint32_t* transferred)
{
    SimulatedObject* object = Find(handle);
    if (!object) return realnative::NtReadFile(handle, buffer, length, byteOffset, transferred);
    if (object->DriveFile) return StatusEndOfFile;  // a file of the machine holds no data
    if (object->Entry && object->Entry->Folder) return StatusInvalidDeviceRequest;
    if (!object->Device && !object->Entry) return StatusInvalidHandle;
    uint32_t moved = 0;
    const int64_t at = byteOffset ? *byteOffset : object->Position;
    const NTSTATUS status = object->Entry ? standin::machine::ReadVolumeFile(*object->Entry, at, buffer, length, &moved)
                                          : standin::machine::ReadDevice(*object->Device, at, buffer, length, &moved);
    if (status == StatusSuccess) {
        object->Position = at + moved;
        if (transferred) *transferred = moved;
    }
    return status;
}

NTSTATUS NtWriteFile(Handle handle, const void* buffer, uint32_t length, const int64_t* byteOffset, uint32_t* transferred)
{
    if (Find(handle)) return StatusAccessDenied;  // nothing writes to a simulated disk
    return realnative::NtWriteFile(handle, buffer, length, byteOffset, transferred);
}

NTSTATUS NtQueryInformationFile(Handle handle, void* buffer, uint32_t length, uint32_t informationClass)
{
    if (Find(handle)) return StatusInvalidDeviceRequest;
    return realnative::NtQueryInformationFile(handle, buffer, length, informationClass);
}

NTSTATUS NtDeviceIoControlFile(Handle handle, uint32_t ioControlCode, void* input, uint32_t inputLength, void* output,
                               uint32_t outputLength)
{
    SimulatedObject* object = Find(handle);
    if (!object) return realnative::NtDeviceIoControlFile(handle, ioControlCode, input, inputLength, output, outputLength);
    if (!object->Device) return StatusInvalidHandle;
    // As a buffered request: the input copied into a system buffer, the answer copied back.
    std::vector<uint8_t> system(std::max(inputLength, outputLength));
    if (inputLength && input) std::memcpy(system.data(), input, inputLength);
    uint32_t information = 0;
    const NTSTATUS status = standin::machine::ControlDevice(*object->Device, object->GrantedAccess, ioControlCode,
                                                            system.data(), inputLength, outputLength, &information);
    if (status == StatusSuccess && information > 0 && output) std::memcpy(output, system.data(), std::min(information, outputLength));
    return status;
}

bool SetFilePointerEx(Handle handle, int64_t distance)
{
    SimulatedObject* object = Find(handle);
    if (!object) return realnative::SetFilePointerEx(handle, distance);
    if (distance < 0) return false;
    object->Position = distance;
    return true;
}

NTSTATUS NtSetInformationFile(Handle handle, const void* buffer, uint32_t length, uint32_t informationClass)
{
    if (Find(handle)) return StatusAccessDenied;  // nothing changes a simulated disk
    return realnative::NtSetInformationFile(handle, buffer, length, informationClass);
}

NTSTATUS QueryFileIdentity(Handle handle, FileIdentity* identity)
{
    if (Find(handle)) {
        *identity = FileIdentity{};  // a simulated disk: no regular file
        return StatusSuccess;
    }
    return realnative::QueryFileIdentity(handle, identity);
}

// The machine's description and images, asked of the real file system.
std::vector<FileIdentity> QueryEvidenceFiles()
{
    std::vector<FileIdentity> files;
    for (const std::string& path : standin::machine::CurrentModel()->EvidencePaths) {
        const std::u16string wide = standin::FromHost(path);
        const HANDLE file = ::CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                          nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        FileIdentity identity;
        if (realnative::QueryFileIdentity(reinterpret_cast<Handle>(file), &identity) == StatusSuccess) files.push_back(identity);
        ::CloseHandle(file);
    }
    return files;
}

NTSTATUS NtQueryDirectoryFile(Handle handle, void* buffer, uint32_t length, uint32_t informationClass, bool restartScan,
                              uint32_t* returned)
{
    SimulatedObject* object = Find(handle);
    if (!object) return realnative::NtQueryDirectoryFile(handle, buffer, length, informationClass, restartScan, returned);
    if (!object->Entry || !object->Entry->Folder || informationClass != FileDirectoryInformation || !returned ||
        (!buffer && length != 0)) {
        return StatusInvalidParameter;
    }
    if (restartScan) object->NextListed = 0;
    uint32_t filled = 0;
    const NTSTATUS status = standin::machine::ListFolderRecords(*object->EntryModel, *object->Entry, &object->NextListed,
                                                                static_cast<uint8_t*>(buffer), length, &filled);
    if (status == StatusSuccess) *returned = filled;
    return status;
}

NTSTATUS NtDeleteFile(const ObjectAttributes& attributes) { return realnative::NtDeleteFile(attributes); }

NTSTATUS NtClose(Handle handle)
{
    if (Objects.erase(handle)) return StatusSuccess;
    return realnative::NtClose(handle);
}

NTSTATUS NtAllocateVirtualMemory(void** base, std::size_t* size, uint32_t allocationType, uint32_t protect)
{
    return realnative::NtAllocateVirtualMemory(base, size, allocationType, protect);
}

NTSTATUS NtFreeVirtualMemory(void** base, std::size_t* size, uint32_t freeType)
{
    return realnative::NtFreeVirtualMemory(base, size, freeType);
}

std::u16string GetCurrentDirectoryW() { return realnative::GetCurrentDirectoryW(); }
char16_t PathSeparator() { return realnative::PathSeparator(); }
bool ShellExecuteOpen(std::u16string_view target) { return realnative::ShellExecuteOpen(target); }
uint32_t GetFileAttributesW(std::u16string_view path)
{
    // A locked file of the machine still answers: asking for attributes does not touch its data.
    if (IsMachineFile(path)) {
        return standin::machine::FindDriveFile(*standin::machine::CurrentModel(), path) ? 0x80 /* FILE_ATTRIBUTE_NORMAL */
                                                                                      : InvalidFileAttributes;
    }
    return realnative::GetFileAttributesW(path);
}
// The drive files are the real system's, and so is their redirection.
bool Wow64DisableWow64FsRedirection(void** previous) { return realnative::Wow64DisableWow64FsRedirection(previous); }
void Wow64RevertWow64FsRedirection(void* previous) { realnative::Wow64RevertWow64FsRedirection(previous); }
void Sleep(uint32_t milliseconds) { realnative::Sleep(milliseconds); }

NTSTATUS NtQuerySystemInformation(uint32_t informationClass, void* buffer, uint32_t length, uint32_t* returnLength)
{
    if (informationClass != SystemModuleInformation) {
        return realnative::NtQuerySystemInformation(informationClass, buffer, length, returnLength);
    }
    uint32_t needed = 0;
    const NTSTATUS status = standin::machine::QueryModules(*standin::machine::CurrentModel(), buffer, length, &needed);
    if (returnLength) *returnLength = needed;
    return status;
}

NTSTATUS NtOpenKey(Handle* key, uint32_t desiredAccess, const ObjectAttributes& attributes)
{
    const auto model = standin::machine::CurrentModel();
    const standin::machine::RegistryKey* found = standin::machine::FindKey(*model, attributes.ObjectName);
    if (!found) return StatusObjectNameNotFound;
    SimulatedObject object;
    object.Key = std::shared_ptr<const standin::machine::RegistryKey>(model, found);
    object.GrantedAccess = desiredAccess;
    *key = Add(std::move(object));
    return StatusSuccess;
}

NTSTATUS NtEnumerateKey(Handle key, uint32_t index, uint32_t informationClass, void* buffer, uint32_t length,
                        uint32_t* resultLength)
{
    return EnumerateOnKey(key, index, informationClass, buffer, length, resultLength, standin::machine::EnumerateKey);
}

NTSTATUS NtEnumerateValueKey(Handle key, uint32_t index, uint32_t informationClass, void* buffer, uint32_t length,
                             uint32_t* resultLength)
{
    return EnumerateOnKey(key, index, informationClass, buffer, length, resultLength,
                          standin::machine::EnumerateValueKey);
}

// The firmware is the simulated machine's, like its disks.
std::optional<FirmwareFacts> QueryFirmwareFacts()
{
    return standin::machine::QueryFirmware(*standin::machine::CurrentModel());
}

NTSTATUS GetFirmwareVariable(std::u16string_view name, std::u16string_view vendorGuid, std::vector<uint8_t>* data)
{
    return standin::machine::ReadFirmwareVariable(*standin::machine::CurrentModel(), name, vendorGuid, data);
}

NTSTATUS LoadMd5Provider(Md5Provider* provider) { return realnative::LoadMd5Provider(provider); }
void Md5Init(const Md5Provider& provider, Md5Context* context) { realnative::Md5Init(provider, context); }
void Md5Update(const Md5Provider& provider, Md5Context* context, const void* data, uint32_t length)
{
    realnative::Md5Update(provider, context, data, length);
}
void Md5Final(const Md5Provider& provider, Md5Context* context) { realnative::Md5Final(provider, context); }

}  // namespace native

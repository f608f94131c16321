// The native layer on Windows: thin forwarders to ntdll, kernel32, shell32 and Cryptdll.
//
// The ntdll entry points and their records are declared here by hand, from their documented
// shapes; nothing else of the system's private headers is needed.
#include <windows.h>
#include <shellapi.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/native.h"

namespace {

// Both lengths count bytes, not characters, and Buffer need not end in a zero; NativeName sets
// both lengths to twice the name's length.
struct CountedString {  // UNICODE_STRING
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
};

// NativeName fills only Length, ObjectName and Attributes. The null RootDirectory makes every name
// resolve from the root of the object namespace, and the null security fields leave the defaults
// in force.
struct NativeObjectAttributes {  // OBJECT_ATTRIBUTES
    ULONG Length;
    HANDLE RootDirectory;
    CountedString* ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};

// The union gives the status slot the width of a pointer, so Information lands at 8 in a 64-bit
// build and at 4 in a 32-bit one; the forwarders take the count of bytes moved from Information.
struct IoStatus {  // IO_STATUS_BLOCK
    union {
        LONG Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
};

#if defined(_WIN64)
// In 64 bits, Length is padded to 8, pointers follow at 8 and 16, Attributes sits at 24 padded to
// 32, and two more pointers reach 48. In 32 bits the six fields take 4 bytes each, 24 in all.
static_assert(sizeof(NativeObjectAttributes) == 48);
static_assert(sizeof(IoStatus) == 16);
#else
static_assert(sizeof(NativeObjectAttributes) == 24);
static_assert(sizeof(IoStatus) == 8);
#endif

}  // namespace

extern "C" {
// Declared extern "C" with NTAPI so the names and calling convention match ntdll's exports. Each
// call answers an NTSTATUS in which a negative value is an error or a warning; most forwarders
// below treat 0 and above as success.
LONG NTAPI NtCreateFile(PHANDLE, ACCESS_MASK, NativeObjectAttributes*, IoStatus*, PLARGE_INTEGER, ULONG, ULONG,
                        ULONG, ULONG, PVOID, ULONG);
LONG NTAPI NtReadFile(HANDLE, HANDLE, PVOID, PVOID, IoStatus*, PVOID, ULONG, PLARGE_INTEGER, PULONG);
LONG NTAPI NtWriteFile(HANDLE, HANDLE, PVOID, PVOID, IoStatus*, const VOID*, ULONG, PLARGE_INTEGER, PULONG);
LONG NTAPI NtQueryInformationFile(HANDLE, IoStatus*, PVOID, ULONG, ULONG);
LONG NTAPI NtQueryDirectoryFile(HANDLE, HANDLE, PVOID, PVOID, IoStatus*, PVOID, ULONG, ULONG, BOOLEAN, CountedString*,
                                BOOLEAN);
LONG NTAPI NtQuerySystemInformation(ULONG, PVOID, ULONG, PULONG);
LONG NTAPI NtOpenKey(PHANDLE, ACCESS_MASK, NativeObjectAttributes*);
LONG NTAPI NtEnumerateKey(HANDLE, ULONG, ULONG, PVOID, ULONG, PULONG);
LONG NTAPI NtEnumerateValueKey(HANDLE, ULONG, ULONG, PVOID, ULONG, PULONG);
LONG NTAPI NtDeviceIoControlFile(HANDLE, HANDLE, PVOID, PVOID, IoStatus*, ULONG, PVOID, ULONG, PVOID, ULONG);
LONG NTAPI NtDeleteFile(NativeObjectAttributes*);
LONG NTAPI NtSetInformationFile(HANDLE, IoStatus*, PVOID, ULONG, ULONG);
LONG NTAPI NtClose(HANDLE);
LONG NTAPI NtAllocateVirtualMemory(HANDLE, PVOID*, ULONG_PTR, PSIZE_T, ULONG, ULONG);
LONG NTAPI NtFreeVirtualMemory(HANDLE, PVOID*, PSIZE_T, ULONG);
}

namespace {

// -1 is the pseudo-handle that stands for the calling process; it needs no closing.
HANDLE CurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

// char16_t and wchar_t are both 16-bit UTF-16 units on Windows, so the text can be passed on
// without conversion.
const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// The counted string of an object name. The name must outlive the record; a name of more than
// 32,767 characters cannot be counted and is refused.
struct NativeName {
    // Counted.Buffer points into Text and Attributes.ObjectName points at Counted, so a NativeName
    // must stay where it is between Init and the call it serves; each forwarder keeps it in its
    // own stack frame.
    std::u16string Text;
    CountedString Counted{};
    NativeObjectAttributes Attributes{};

    bool Init(const native::ObjectAttributes& from)
    {
        Text.assign(from.ObjectName);
        // 0x7FFE characters are 65,532 bytes, still within a USHORT. The check comes before any
        // field is set, so a refused name never reaches the system.
        if (Text.size() > 0x7FFE) return false;
        Counted.Length = static_cast<USHORT>(Text.size() * 2);
        Counted.MaximumLength = static_cast<USHORT>(Text.size() * 2);
        Counted.Buffer = reinterpret_cast<PWSTR>(Text.data());
        Attributes.Length = sizeof(NativeObjectAttributes);
        Attributes.ObjectName = &Counted;
        Attributes.Attributes = from.Attributes;
        return true;
    }
};

HANDLE AsHandle(native::Handle handle) { return reinterpret_cast<HANDLE>(handle); }

using Md5InitEntry = void(WINAPI*)(native::Md5Context*);
using Md5UpdateEntry = void(WINAPI*)(native::Md5Context*, const void*, unsigned int);
using Md5FinalEntry = void(WINAPI*)(native::Md5Context*);
// RtlGetVersion fills an OSVERSIONINFOEXW when its size field says so; it answers an NTSTATUS.
using RtlGetVersionEntry = LONG(WINAPI*)(OSVERSIONINFOEXW*);

}  // namespace

// The demo window compiles this file into another namespace and puts a router in front of it
// (platform/demo/native_demo.cpp).
#ifndef KESTREL_NATIVE_IMPL
#define KESTREL_NATIVE_IMPL native
#endif

namespace KESTREL_NATIVE_IMPL {
using namespace ::native;

// No allocation size and no extended attributes are passed. The handle is written only on a status
// of 0 or above, so after a failure the caller's variable keeps its old value.
NTSTATUS NtCreateFile(Handle* handle, uint32_t desiredAccess, const ObjectAttributes& attributes,
                      uint32_t fileAttributes, uint32_t shareAccess, uint32_t createDisposition,
                      uint32_t createOptions)
{
    NativeName name;
    if (!name.Init(attributes)) return StatusObjectNameInvalid;
    // The call needs an I/O status block, but what it reports about how the file was opened is not
    // passed back.
    IoStatus io{};
    HANDLE opened = nullptr;
    const NTSTATUS status = ::NtCreateFile(&opened, desiredAccess, &name.Attributes, &io, nullptr, fileAttributes,
                                           shareAccess, createDisposition, createOptions, nullptr, 0);
    if (status >= 0) *handle = reinterpret_cast<Handle>(opened);
    return status;
}

NTSTATUS NtReadFile(Handle handle, void* buffer, uint32_t length, const int64_t* byteOffset, uint32_t* transferred)
{
    IoStatus io{};
    LARGE_INTEGER offset{};
    // Without a byteOffset no offset goes to the system, which then reads from the handle's
    // current position when the handle was opened for synchronous I/O.
    if (byteOffset) offset.QuadPart = *byteOffset;
    const NTSTATUS status = ::NtReadFile(AsHandle(handle), nullptr, nullptr, nullptr, &io, buffer, length,
                                         byteOffset ? &offset : nullptr, nullptr);
    // transferred comes from io.Information and is written only on success; a caller that needs no
    // count may pass null.
    if (status >= 0 && transferred) *transferred = static_cast<uint32_t>(io.Information);
    return status;
}

NTSTATUS NtWriteFile(Handle handle, const void* buffer, uint32_t length, const int64_t* byteOffset,
                     uint32_t* transferred)
{
    IoStatus io{};
    LARGE_INTEGER offset{};
    if (byteOffset) offset.QuadPart = *byteOffset;
    const NTSTATUS status = ::NtWriteFile(AsHandle(handle), nullptr, nullptr, nullptr, &io, buffer, length,
                                          byteOffset ? &offset : nullptr, nullptr);
    if (status >= 0 && transferred) *transferred = static_cast<uint32_t>(io.Information);
    return status;
}

// The number of bytes the system wrote is not passed back, so callers learn sizes from the record
// itself.
NTSTATUS NtQueryInformationFile(Handle handle, void* buffer, uint32_t length, uint32_t informationClass)
{
    IoStatus io{};
    return ::NtQueryInformationFile(AsHandle(handle), &io, buffer, length, informationClass);
}

NTSTATUS NtDeviceIoControlFile(Handle handle, uint32_t ioControlCode, void* input, uint32_t inputLength, void* output,
                               uint32_t outputLength)
{
    IoStatus io{};
    return ::NtDeviceIoControlFile(AsHandle(handle), nullptr, nullptr, nullptr, &io, ioControlCode, input, inputLength,
                                   output, outputLength);
}

// The position is absolute, counted from the start of the file; the new position is not asked for.
bool SetFilePointerEx(Handle handle, int64_t distance)
{
    LARGE_INTEGER position{};
    position.QuadPart = distance;
    return ::SetFilePointerEx(AsHandle(handle), position, nullptr, FILE_BEGIN) != 0;
}

NTSTATUS NtSetInformationFile(Handle handle, const void* buffer, uint32_t length, uint32_t informationClass)
{
    IoStatus io{};
    return ::NtSetInformationFile(AsHandle(handle), &io, const_cast<void*>(buffer), length, informationClass);
}

// Always answers StatusSuccess; a zeroed FileIdentity is how a caller learns that the handle had
// no identity to give.
NTSTATUS QueryFileIdentity(Handle handle, FileIdentity* identity)
{
    // A file of a file system is of the disk type and answers with its volume and index; a pipe or
    // a console is of another type, and a disk or volume opened as a device has no file index.
    *identity = FileIdentity{};
    if (::GetFileType(AsHandle(handle)) != FILE_TYPE_DISK) return StatusSuccess;
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(AsHandle(handle), &information)) return StatusSuccess;
    identity->Volume = information.dwVolumeSerialNumber;
    // The index halves join with the high one on top: a high of 1 and a low of 2 give 0x100000002.
    identity->Index = static_cast<uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
    // Regular is false for a directory or a device and true for any other file.
    identity->Regular = !(information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    return StatusSuccess;
}

// The live system offers no evidence files, so the list is always empty here.
std::vector<FileIdentity> QueryEvidenceFiles() { return {}; }

NTSTATUS NtQueryDirectoryFile(Handle handle, void* buffer, uint32_t length, uint32_t informationClass, bool restartScan,
                              uint32_t* returned)
{
    // Every entry (no name pattern), as many records as fit.
    IoStatus io{};
    // ReturnSingleEntry is FALSE, so one call fills as many records as fit; restartScan starts
    // again from the folder's first entry instead of after the last one returned.
    const NTSTATUS status = ::NtQueryDirectoryFile(AsHandle(handle), nullptr, nullptr, nullptr, &io, buffer, length,
                                                   informationClass, FALSE, nullptr, restartScan ? TRUE : FALSE);
    // returned is written only on exactly StatusSuccess; on any other status, including a warning,
    // it keeps its value.
    if (status == StatusSuccess && returned) *returned = static_cast<uint32_t>(io.Information);
    return status;
}

NTSTATUS NtDeleteFile(const ObjectAttributes& attributes)
{
    NativeName name;
    if (!name.Init(attributes)) return StatusObjectNameInvalid;
    // The file is deleted by name, without this code opening a handle to it.
    return ::NtDeleteFile(&name.Attributes);
}

NTSTATUS NtClose(Handle handle) { return ::NtClose(AsHandle(handle)); }

NTSTATUS NtAllocateVirtualMemory(void** base, std::size_t* size, uint32_t allocationType, uint32_t protect)
{
    // A null *base lets the system choose the address, and a ZeroBits of 0 puts no limit on it.
    // The region the system grants, which it may round to whole pages, comes back only on success.
    PVOID region = *base;
    SIZE_T granted = *size;
    const NTSTATUS status = ::NtAllocateVirtualMemory(CurrentProcess(), &region, 0, &granted, allocationType, protect);
    if (status >= 0) {
        *base = region;
        *size = granted;
    }
    return status;
}

NTSTATUS NtFreeVirtualMemory(void** base, std::size_t* size, uint32_t freeType)
{
    PVOID region = *base;
    SIZE_T freed = *size;
    const NTSTATUS status = ::NtFreeVirtualMemory(CurrentProcess(), &region, &freed, freeType);
    if (status >= 0) *size = freed;
    return status;
}

std::u16string GetCurrentDirectoryW()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        // When the buffer is too small, the call answers the length it needs including the
        // terminating zero. The loop grows the buffer to one more and asks again, because the
        // folder may change between calls: a 300-character folder answers 301 to the first
        // 260-unit buffer, then 300 to a 302-unit one.
        const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) return {};
        if (length < buffer.size()) {
            std::u16string text(reinterpret_cast<const char16_t*>(buffer.data()), length);
            // A drive root comes back as "C:\"; callers append the separator themselves.
            if (text.size() > 1 && text.back() == u'\\') text.pop_back();
            return text;
        }
        buffer.resize(length + 1);
    }
}

char16_t PathSeparator() { return u'\\'; }

// returnLength gets the length the system reports even on failure, so a caller can size its buffer
// from a refused first query.
NTSTATUS NtQuerySystemInformation(uint32_t informationClass, void* buffer, uint32_t length, uint32_t* returnLength)
{
    ULONG needed = 0;
    const NTSTATUS status = ::NtQuerySystemInformation(informationClass, buffer, length, &needed);
    if (returnLength) *returnLength = needed;
    return status;
}

// Grows its buffer as GetCurrentDirectoryW does, but returns the text as the system gives it,
// without trimming a trailing backslash.
std::u16string GetWindowsDirectoryW()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const UINT length = ::GetWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), length);
        buffer.resize(length + 1);
    }
}

// The view is copied to get a terminating zero. A failure answers INVALID_FILE_ATTRIBUTES, all
// bits set, which callers must test for before reading any attribute bit.
uint32_t GetFileAttributesW(std::u16string_view path)
{
    const std::u16string text(path);
    return ::GetFileAttributesW(Wide(text.c_str()));
}

// Windows XP x64, Server 2003 SP1 and later have both; Windows 2000 (x86 only, no WOW64) has
// neither, so they are looked up rather than imported.
using Wow64DisableEntry = BOOL(WINAPI*)(PVOID*);
using Wow64RevertEntry = BOOL(WINAPI*)(PVOID);

// The entry is looked up on every call. previous is written only when the call succeeds, and it
// must be handed back unchanged to Wow64RevertWow64FsRedirection.
bool Wow64DisableWow64FsRedirection(void** previous)
{
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    const auto disable = kernel32 ? reinterpret_cast<Wow64DisableEntry>(reinterpret_cast<void*>(
                                        ::GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection")))
                                  : nullptr;
    if (!disable) return false;
    PVOID old = nullptr;
    if (!disable(&old)) return false;  // a 64-bit process, or a 32-bit system: nothing redirected
    *previous = old;
    return true;
}

// Does nothing when kernel32 has no such entry; the result of the revert is not checked.
void Wow64RevertWow64FsRedirection(void* previous)
{
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    const auto revert = kernel32 ? reinterpret_cast<Wow64RevertEntry>(reinterpret_cast<void*>(
                                       ::GetProcAddress(kernel32, "Wow64RevertWow64FsRedirection")))
                                 : nullptr;
    if (revert) revert(previous);
}

NTSTATUS NtOpenKey(Handle* key, uint32_t desiredAccess, const ObjectAttributes& attributes)
{
    NativeName name;
    if (!name.Init(attributes)) return StatusObjectNameInvalid;
    HANDLE opened = nullptr;
    const NTSTATUS status = ::NtOpenKey(&opened, desiredAccess, &name.Attributes);
    if (status >= 0) *key = reinterpret_cast<Handle>(opened);
    return status;
}

NTSTATUS NtEnumerateKey(Handle key, uint32_t index, uint32_t informationClass, void* buffer, uint32_t length,
                        uint32_t* resultLength)
{
    ULONG used = 0;
    const NTSTATUS status = ::NtEnumerateKey(AsHandle(key), index, informationClass, buffer, length, &used);
    // resultLength gets the size the record needs even when the buffer is too small, which is how
    // a caller learns how far to grow it.
    if (resultLength) *resultLength = used;
    return status;
}

NTSTATUS NtEnumerateValueKey(Handle key, uint32_t index, uint32_t informationClass, void* buffer, uint32_t length,
                             uint32_t* resultLength)
{
    ULONG used = 0;
    const NTSTATUS status = ::NtEnumerateValueKey(AsHandle(key), index, informationClass, buffer, length, &used);
    if (resultLength) *resultLength = used;
    return status;
}

void Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

bool QueryOsVersion(OsVersionInfo* info)
{
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;  // 284
    bool answered = false;
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
        if (FARPROC entry = ::GetProcAddress(ntdll, "RtlGetVersion")) {
            // RtlGetVersion is asked first, and only a status of 0 counts as an answer.
            answered = reinterpret_cast<RtlGetVersionEntry>(reinterpret_cast<void*>(entry))(&version) == 0;
        }
    }
    if (!answered) {
        // The record is cleared before the fallback, so nothing left by a failed first call mixes
        // into the answer, and the size field is set again.
        version = OSVERSIONINFOEXW{};
        version.dwOSVersionInfoSize = sizeof version;
        // GetVersionExW takes the extended record through the base pointer; the size field tells
        // it to fill the extended part too.
        if (!::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) return false;
    }
    info->MajorVersion = version.dwMajorVersion;
    info->MinorVersion = version.dwMinorVersion;
    info->BuildNumber = version.dwBuildNumber;
    info->PlatformId = version.dwPlatformId;
    // The service pack text up to its zero, never past the 128 characters of the record.
    std::size_t csdLength = 0;
    while (csdLength < sizeof version.szCSDVersion / sizeof(WCHAR) && version.szCSDVersion[csdLength] != 0) ++csdLength;
    info->CsdVersion.assign(reinterpret_cast<const char16_t*>(version.szCSDVersion), csdLength);
    info->ServicePackMajor = version.wServicePackMajor;
    info->ServicePackMinor = version.wServicePackMinor;
    info->SuiteMask = version.wSuiteMask;
    info->ProductType = version.wProductType;
    return true;
}
// Five DWORDs (20 bytes), the 128-character text (256), three WORDs (6) and two BYTEs (2) make
// 284.
static_assert(sizeof(OSVERSIONINFOEXW) == 284);

uint16_t GetNativeProcessorArchitecture()
{
    // GetNativeSystemInfo came with Windows XP; on Windows 2000, which runs only on x86 and has no
    // WOW64, GetSystemInfo tells the same. Looked up, not imported, so that the exe still starts there.
    using NativeSystemInfoEntry = void(WINAPI*)(LPSYSTEM_INFO);
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    const auto getNativeSystemInfo = kernel32 ? reinterpret_cast<NativeSystemInfoEntry>(reinterpret_cast<void*>(
                                                    ::GetProcAddress(kernel32, "GetNativeSystemInfo")))
                                              : nullptr;
    SYSTEM_INFO system{};
    if (getNativeSystemInfo)
        getNativeSystemInfo(&system);
    else
        ::GetSystemInfo(&system);
    // Under WOW64, GetSystemInfo reports the emulated x86 architecture, while GetNativeSystemInfo
    // reports the processor's own.
    return system.wProcessorArchitecture;
}

int GetSystemMetrics(int index) { return ::GetSystemMetrics(index); }

std::optional<std::u16string> GetEnvironmentVariableW(std::u16string_view name)
{
    const std::u16string key(name);
    // The value comes from the C runtime's copy of the environment and is copied into the answer
    // at once; an unset variable answers nullopt.
    const wchar_t* value = ::_wgetenv(Wide(key.c_str()));
    if (!value) return std::nullopt;
    return std::u16string(reinterpret_cast<const char16_t*>(value));
}

// The live system is never an offline one, so there is no offline host and there are no hives.
std::optional<OfflineHost> QueryOfflineHost() { return std::nullopt; }
std::vector<OfflineHive> QueryOfflineHives() { return {}; }

namespace {

constexpr ULONG SeSystemEnvironmentPrivilege = 22;  // SE_SYSTEM_ENVIRONMENT_PRIVILEGE
// The buffer starts at 64 KiB and doubles up to 1 MiB: 64, 128, 256, 512 and 1024 KiB. At most
// five calls are made before the answer is StatusBufferOverflow.
constexpr DWORD FirstVariableBuffer = 64u << 10;
constexpr DWORD MaxVariableBuffer = 1u << 20;
constexpr DWORD ErrorEnvvarNotFound = 203;  // ERROR_ENVVAR_NOT_FOUND

using GetFirmwareVariableEntry = DWORD(WINAPI*)(LPCWSTR, LPCWSTR, PVOID, DWORD);
using RtlAdjustPrivilegeEntry = LONG(NTAPI*)(ULONG, BOOLEAN, BOOLEAN, PBOOLEAN);

// Reading firmware variables needs the system-environment privilege enabled in the process's
// token; an administrator holds it disabled. Tried once: a token without it stays without it.
void EnableSystemEnvironmentPrivilege()
{
    // The flag lets only the first call try; its result is not kept, and later calls return at
    // once.
    static bool tried = false;
    if (tried) return;
    tried = true;
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto adjust = ntdll ? reinterpret_cast<RtlAdjustPrivilegeEntry>(
                                    reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlAdjustPrivilege")))
                              : nullptr;
    BOOLEAN was = FALSE;
    // The privilege is enabled for the process token, since the third argument is FALSE. When the
    // token lacks it the call fails quietly, and the reads then fail with a privilege error that
    // GetFirmwareVariable turns into StatusAccessDenied.
    if (adjust) adjust(SeSystemEnvironmentPrivilege, TRUE, FALSE, &was);
}

// "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}" from the GUID in either case; empty when it is none.
std::wstring BracedGuid(std::u16string_view guid)
{
    // The GUID needs exactly 36 characters, with dashes at 8, 13, 18 and 23 and hex digits
    // elsewhere, which are upper-cased. Anything else answers an empty string, which
    // GetFirmwareVariable refuses as an invalid parameter.
    if (guid.size() != 36) return {};
    std::wstring text = L"{";
    for (std::size_t i = 0; i < guid.size(); ++i) {
        const char16_t c = guid[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') return {};
            text += L'-';
        } else if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) {
            text += static_cast<wchar_t>(c);
        } else if (c >= u'a' && c <= u'f') {
            text += static_cast<wchar_t>(c - u'a' + u'A');
        } else {
            return {};
        }
    }
    return text + L"}";
}

}  // namespace

NTSTATUS GetFirmwareVariable(std::u16string_view name, std::u16string_view vendorGuid, std::vector<uint8_t>* data)
{
    // GetFirmwareEnvironmentVariableW came with Windows XP; on Windows 2000 nothing reads them.
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    const auto get = kernel32 ? reinterpret_cast<GetFirmwareVariableEntry>(reinterpret_cast<void*>(
                                    ::GetProcAddress(kernel32, "GetFirmwareEnvironmentVariableW")))
                              : nullptr;
    if (!get) return StatusNotSupported;
    const std::wstring guid = BracedGuid(vendorGuid);
    // A zero inside the name would end it early once it reaches the system as a zero-terminated
    // string, so such a name is refused.
    if (guid.empty() || name.empty() || name.find(u'\0') != std::u16string_view::npos) return StatusInvalidParameter;
    const std::u16string variable(name);
    // Enabled before the first read, because without the privilege the read fails.
    EnableSystemEnvironmentPrivilege();
    // The size of a variable cannot be asked: the buffer grows until the variable fits.
    std::vector<uint8_t> buffer(FirstVariableBuffer);
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        // The last error is cleared just before this call because a length of 0 is also the answer
        // for a variable with no data; only a clear error tells the two apart.
        const DWORD length = get(Wide(variable.c_str()), guid.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        const DWORD error = length == 0 ? ::GetLastError() : ERROR_SUCCESS;
        if (error == ERROR_SUCCESS) {
            // A variable of no data answers 0 with no error.
            buffer.resize(length <= buffer.size() ? length : 0);
            *data = std::move(buffer);
            return StatusSuccess;
        }
        if (error == ERROR_INSUFFICIENT_BUFFER) {
            if (buffer.size() >= MaxVariableBuffer) return StatusBufferOverflow;
            buffer.resize(buffer.size() * 2);
            continue;
        }
        switch (error) {
        case ErrorEnvvarNotFound: return StatusObjectNameNotFound;
        case ERROR_INVALID_FUNCTION:  // a BIOS machine
        case ERROR_NOT_SUPPORTED: return StatusNotSupported;
        case ERROR_PRIVILEGE_NOT_HELD:
        case ERROR_ACCESS_DENIED: return StatusAccessDenied;
        default: return StatusUnsuccessful;
        }
    }
}

// SystemBootEnvironmentInformation (Vista and later): the boot identifier GUID, then the
// FIRMWARE_TYPE (4 bytes at byte 16: 1 BIOS, 2 UEFI), then 8 bytes of boot flags at byte 24.
constexpr ULONG SystemBootEnvironmentInformation = 90;
// 16 bytes of GUID, the 4-byte type, 4 bytes of padding and 8 bytes of flags.
constexpr std::size_t BootEnvironmentLength = 32;
constexpr std::size_t FirmwareTypeOffset = 16;
// SystemSecureBootInformation (Windows 8 and later): BOOLEAN SecureBootEnabled, BOOLEAN
// SecureBootCapable.
constexpr ULONG SystemSecureBootInformation = 145;

std::optional<FirmwareFacts> QueryFirmwareFacts()
{
    // Older systems refuse the class (an invalid information class): nothing can be told there.
    alignas(8) unsigned char boot[BootEnvironmentLength] = {};
    ULONG returned = 0;
    // A refusal here gives no facts at all, rather than facts with an unknown type.
    if (::NtQuerySystemInformation(SystemBootEnvironmentInformation, boot, sizeof boot, &returned) < 0) return std::nullopt;
    FirmwareFacts facts;
    // The four bytes are read low first: 02 00 00 00 gives 2, which is Uefi.
    const uint32_t type = static_cast<uint32_t>(boot[FirmwareTypeOffset]) | static_cast<uint32_t>(boot[FirmwareTypeOffset + 1]) << 8 |
                          static_cast<uint32_t>(boot[FirmwareTypeOffset + 2]) << 16 |
                          static_cast<uint32_t>(boot[FirmwareTypeOffset + 3]) << 24;
    facts.Type = type == 1 ? FirmwareType::Bios : type == 2 ? FirmwareType::Uefi : FirmwareType::Unknown;
    unsigned char secureBoot[2] = {};
    // SecureBoot is set only when the class is answered; otherwise it keeps the default of
    // FirmwareFacts.
    if (::NtQuerySystemInformation(SystemSecureBootInformation, secureBoot, sizeof secureBoot, &returned) >= 0) {
        facts.SecureBoot = secureBoot[0] != 0;
    }
    std::vector<uint8_t> setupMode;
    // SetupMode is taken only from a variable of exactly one byte; a failed read or any other size
    // leaves the default.
    if (GetFirmwareVariable(u"SetupMode", u"8be4df61-93ca-11d2-aa0d-00e098032b8c", &setupMode) == StatusSuccess &&
        setupMode.size() == 1) {
        facts.SetupMode = setupMode[0] != 0;
    }
    facts.Source = u"the running Windows";
    return facts;
}

LocalTime GetLocalTime()
{
    const std::time_t now = std::time(nullptr);
    // localtime returns a record that later calls may overwrite, so its fields are copied out at
    // once; a null answer gives a zeroed LocalTime.
    const std::tm* local = std::localtime(&now);
    if (!local) return {};
    // tm counts years from 1900 and months from 0, and the record counts both in the usual way.
    return {static_cast<uint32_t>(local->tm_year + 1900), static_cast<uint32_t>(local->tm_mon + 1),
            static_cast<uint32_t>(local->tm_mday), static_cast<uint32_t>(local->tm_hour),
            static_cast<uint32_t>(local->tm_min), static_cast<uint32_t>(local->tm_sec)};
}

bool ShellExecuteOpen(std::u16string_view target)
{
    const std::u16string text(target);
    const HINSTANCE result = ::ShellExecuteW(nullptr, L"OPEN", Wide(text.c_str()), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW answers a value above 32 on success and an error code of 32 or less on
    // failure.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

NTSTATUS LoadMd5Provider(Md5Provider* provider)
{
    // By its full path in the system folder: a bare name is looked for in the program's folder
    // first, where anyone who can write there could plant a library of that name and have it run
    // with the administrator's rights. (LOAD_LIBRARY_SEARCH_SYSTEM32 is younger than Windows 2000.)
    std::vector<wchar_t> folder(MAX_PATH);
    UINT length = 0;
    for (;;) {
        length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
        if (length == 0) return StatusDllNotFound;
        if (length < folder.size()) break;
        folder.resize(length + 1);
    }
    std::wstring path(folder.data(), length);
    // A system folder at a drive root already ends in a backslash, so no second one is added.
    if (path.back() != L'\\') path += L'\\';
    path += L"cryptdll.dll";
    HMODULE library = ::LoadLibraryW(path.c_str());
    // The library is never freed here, because the three entry points stay in use through
    // Md5Provider.
    if (!library) return StatusDllNotFound;
    Md5Provider found;
    found.Init = reinterpret_cast<const void*>(::GetProcAddress(library, "MD5Init"));
    found.Update = reinterpret_cast<const void*>(::GetProcAddress(library, "MD5Update"));
    found.Final = reinterpret_cast<const void*>(::GetProcAddress(library, "MD5Final"));
    // The provider is written only when all three entries are found.
    if (!found.Init || !found.Update || !found.Final) return StatusEntrypointNotFound;
    *provider = found;
    return StatusSuccess;
}

void Md5Init(const Md5Provider& provider, Md5Context* context)
{
    reinterpret_cast<Md5InitEntry>(const_cast<void*>(provider.Init))(context);
}

void Md5Update(const Md5Provider& provider, Md5Context* context, const void* data, uint32_t length)
{
    reinterpret_cast<Md5UpdateEntry>(const_cast<void*>(provider.Update))(context, data, length);
}

void Md5Final(const Md5Provider& provider, Md5Context* context)
{
    reinterpret_cast<Md5FinalEntry>(const_cast<void*>(provider.Final))(context);
}

}  // namespace KESTREL_NATIVE_IMPL

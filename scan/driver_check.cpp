#include "scan/driver_check.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "analysis/partition_types.h"
#include "base/little_endian.h"
#include "base/text.h"
#include "disk/native_access.h"
#include "disk/native_files.h"
#include "disk/native_handle.h"

namespace {

using native::NTSTATUS;

// The module list never needs more than this; a larger answer is not trusted.
constexpr uint32_t MaxModuleListLength = 64u << 20;
// The list is asked for its length, then filled; modules loaded between the calls make it longer
// than asked for, and it is asked for again in the length the system then says it needs.
constexpr int MaxModuleQueries = 4;

constexpr std::size_t PointerSize = sizeof(void*);
// RTL_PROCESS_MODULES: the count, then the records, aligned to the pointer size.
constexpr std::size_t FirstModuleOffset = PointerSize;
// RTL_PROCESS_MODULE_INFORMATION: Section, MappedBase, ImageBase, then ImageSize, Flags, four
// 16-bit fields and the 256-character path.
constexpr std::size_t ImageBaseOffset = 2 * PointerSize;
constexpr std::size_t ImageSizeOffset = 3 * PointerSize;
constexpr std::size_t FullPathOffset = 3 * PointerSize + 16;
constexpr std::size_t FullPathLength = 256;
constexpr std::size_t ModuleRecordLength = (FullPathOffset + FullPathLength + PointerSize - 1) / PointerSize * PointerSize;
static_assert(PointerSize != 4 || ModuleRecordLength == 284);
static_assert(PointerSize != 8 || ModuleRecordLength == 296);

constexpr std::u16string_view WhiteList[] = {
    u"Drivers\\dump_atapi.sys",     u"Drivers\\dump_WMILIB.sys",    u"Drivers\\hiber_WMILIB.sys",
    u"Drivers\\dump_diskdump.sys",  u"Drivers\\dump_nvatabus.sys",  u"Drivers\\dump_nvstor32.sys",
    u"Drivers\\dump_nvstor.sys",    u"Drivers\\dump_iaStor.sys",    u"Drivers\\dump_dumpfve.sys",
    u"Drivers\\sptd.sys",           u"Drivers\\PROCEXP113.SYS",     u"ComboFix\\catchme.sys",
    u"Temp\\mbr.sys",               u"DAEMON Tools Pro\\Engine.dll",
};

bool Contains(std::u16string_view text, std::u16string_view part) { return text.find(part) != std::u16string_view::npos; }

// A path the system reports as narrow text; bytes above 0x7F are taken as Latin-1.
std::u16string ModulePath(const uint8_t* record)
{
    const uint8_t* path = record + FullPathOffset;
    const std::size_t length = strnlen(reinterpret_cast<const char*>(path), FullPathLength);
    return text::Widen(std::string_view(reinterpret_cast<const char*>(path), length));
}

// The file exists and can be opened for reading.
bool OpensForReading(const std::u16string& drivePath)
{
    using namespace native_access;
    NativeHandle file;
    return file.Open(u"\\??\\" + drivePath, GENERIC_READ_SYNCHRONIZE, 0, FILE_SHARE_READ, FILE_OPEN, OPTIONS_QUERY) == 0;
}

std::u16string ModuleRow(const std::u16string& drivePath, const char16_t* verdict, uint64_t base, uint64_t size)
{
    return u"DRIVER  : " + drivePath + u" => " + verdict + text::Format("\r\nADDRESS : 0x%.8" PRIX64 "\r\nSIZE    : ", base) +
           FormatByteSize(static_cast<int64_t>(size)) + u"\r\n";
}

// The module list: on success `list` holds it and *length is the number of bytes the system says it
// wrote, never more than the buffer holds.
NTSTATUS QueryModuleList(SectorBuffer& list, uint32_t* length)
{
    uint32_t size = 0;
    NTSTATUS status = native::StatusInfoLengthMismatch;
    for (int query = 1; query <= MaxModuleQueries; ++query) {
        uint32_t returned = 0;
        status = native::NtQuerySystemInformation(native::SystemModuleInformation, list.get(), size, &returned);
        if (status == native::StatusSuccess) {
            *length = std::min(returned, size);
            return status;
        }
        if (status != native::StatusInfoLengthMismatch) return status;
        // A length no larger than the buffer that was too short cannot be right: ask with more room.
        const uint64_t next = returned > size ? returned : uint64_t{size} * 2 + ModuleRecordLength;
        if (next > MaxModuleListLength) return status;
        list.reset(AllocBuffer(static_cast<std::size_t>(next)));
        if (!list) return native::StatusNoMemory;
        size = static_cast<uint32_t>(next);
    }
    return status;
}

Finding ModuleListFailed(NTSTATUS status, std::u16string text)
{
    Finding finding;
    finding.Kind = FindingKind::ListFailed;
    finding.Failed = Listing::Drivers;
    finding.Status = status;
    finding.Text = u"DRIVERS => module list " + text + u"\r\n";
    return finding;
}

// While it lives, a 32-bit process on 64-bit Windows sees the real System32 folder (and its drivers)
// rather than SysWOW64; elsewhere it does nothing.
class RealSystemFolder {
public:
    RealSystemFolder() : turnedOff(native::Wow64DisableWow64FsRedirection(&previous)) {}
    ~RealSystemFolder()
    {
        if (turnedOff) native::Wow64RevertWow64FsRedirection(previous);
    }
    RealSystemFolder(const RealSystemFolder&) = delete;
    RealSystemFolder& operator=(const RealSystemFolder&) = delete;

private:
    void* previous = nullptr;
    bool turnedOff;
};

}  // namespace

std::u16string DrivePathOf(std::u16string_view modulePath, std::u16string_view windowsFolder)
{
    // The cuts are fixed counts from the start of the path, whatever the marker's place.
    std::u16string drivePath;
    if (text::FindTextNoCase(modulePath, u"\\SystemRoot\\")) {
        drivePath = std::u16string(windowsFolder) + std::u16string(modulePath.substr(std::min<std::size_t>(11, modulePath.size())));
    } else if (text::FindTextNoCase(modulePath, u":\\Windows\\")) {
        drivePath = modulePath;
    } else if (text::FindTextNoCase(modulePath, u"\\Windows\\")) {
        drivePath = std::u16string(windowsFolder) + std::u16string(modulePath.substr(std::min<std::size_t>(8, modulePath.size())));
    } else {
        drivePath = modulePath;
    }
    if (text::FindTextNoCase(modulePath, u"\\??\\")) drivePath = modulePath.substr(std::min<std::size_t>(4, modulePath.size()));
    return drivePath;
}

bool IsWhiteListedModule(std::u16string_view modulePath)
{
    for (std::u16string_view entry : WhiteList) {
        if (text::FindTextNoCase(modulePath, entry)) return true;
    }
    return false;
}

void CheckDrivers(bool whiteList, std::vector<Finding>& findings)
{
    SectorBuffer list;
    uint32_t length = 0;
    const NTSTATUS status = QueryModuleList(list, &length);
    if (status != native::StatusSuccess) {
        findings.push_back(ModuleListFailed(status, text::Format("unreadable (status 0x%08" PRIX32 ")", static_cast<uint32_t>(status))));
        return;
    }
    // Only the records that lie wholly inside the answer are read.
    const uint32_t count = length >= FirstModuleOffset ? little_endian::Load32(list.get()) : 0;
    const uint64_t fits = length >= FirstModuleOffset ? (length - FirstModuleOffset) / ModuleRecordLength : 0;
    const std::u16string windowsFolder = native::GetWindowsDirectoryW();
    {
        const RealSystemFolder realFolder;
        for (uint64_t index = 0; index < count && index < fits; ++index) {
            const uint8_t* record = list.get() + FirstModuleOffset + index * ModuleRecordLength;
            const std::u16string modulePath = ModulePath(record);
            const std::u16string drivePath = DrivePathOf(modulePath, windowsFolder);
            if (whiteList && IsWhiteListedModule(modulePath)) continue;
            if (!Contains(drivePath, u":") || !Contains(modulePath, u"\\")) continue;
            const char16_t* verdict = nullptr;
            if (native::GetFileAttributesW(drivePath) == native::InvalidFileAttributes) {
                verdict = u"Invisible on the disk";
            } else if (!OpensForReading(drivePath)) {
                verdict = u"LOCKED!";
            }
            if (!verdict) continue;
            Finding finding;
            finding.Kind = FindingKind::Driver;
            finding.Path = drivePath;
            finding.Verdict = verdict;
            finding.Address = little_endian::Load(record + ImageBaseOffset, PointerSize);
            finding.Size = little_endian::Load(record + ImageSizeOffset, 4);
            finding.Text = ModuleRow(drivePath, verdict, finding.Address, finding.Size);
            findings.push_back(std::move(finding));
        }
    }
    // An answer that does not hold the records its count announces: a module list that was tampered
    // with, or a system that lies about what it wrote.
    if (length < FirstModuleOffset) {
        findings.push_back(ModuleListFailed(native::StatusSuccess,
                                            text::Format("malformed (answer of %" PRIu32 " bytes)", length)));
    } else if (count > fits) {
        findings.push_back(ModuleListFailed(
            native::StatusSuccess, text::Format("malformed (%" PRIu32 " modules announced, room for %" PRIu64
                                                " in %" PRIu32 " bytes)",
                                                count, fits, length)));
    }
}

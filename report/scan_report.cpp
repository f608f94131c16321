#include "report/scan_report.h"

#include <vector>

#include "app/result_lists.h"
#include "base/text.h"

namespace {

using native::NTSTATUS;

constexpr uint32_t FILE_GENERIC_READ_WRITE = 0x12019F;
constexpr uint32_t FILE_SHARE_READ_WRITE = 3;
constexpr uint32_t FILE_OVERWRITE_IF = 5;
constexpr uint32_t OPTIONS_WRITE = 0x860;

const std::u16string Rule = std::u16string(80, u'_') + u"\r\n";

class ReportFile {
public:
    ReportFile() = default;
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    ~ReportFile()
    {
        if (handle_) native::NtClose(handle_);
    }
    NTSTATUS Open(std::u16string_view nativePath)
    {
        return native::NtCreateFile(&handle_, FILE_GENERIC_READ_WRITE, native::ObjectAttributes{nativePath}, 0,
                                    FILE_SHARE_READ_WRITE, FILE_OVERWRITE_IF, OPTIONS_WRITE);
    }
    // One write of the UTF-16LE code units of the text.
    NTSTATUS Write(std::u16string_view text)
    {
        std::vector<uint8_t> bytes;
        bytes.reserve(text.size() * 2);
        for (char16_t unit : text) {
            bytes.push_back(static_cast<uint8_t>(unit));
            bytes.push_back(static_cast<uint8_t>(unit >> 8));
        }
        if (bytes.size() > UINT32_MAX) return native::StatusInvalidParameter;
        return native::NtWriteFile(handle_, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, nullptr);
    }

private:
    native::Handle handle_ = 0;
};

std::u16string Header()
{
    std::u16string text = u"[code]\r\nKestrel v1.1.1\r\n\r\nOS             : ";
    text += OsVersionText().value_or(u"unknown (the version query failed)");
    text += u"\r\nPROCESSOR      : ";
    text += native::GetEnvironmentVariableW(u"PROCESSOR_IDENTIFIER").value_or(u"unknown");
    text += u"\r\nBOOT           : ";
    text += BootModeText();
    text += u"\r\n";
    const native::LocalTime now = native::GetLocalTime();
    text::AppendFormat(text, "DATE           : %04u/%02u/%02u (ISO 8601) at %02u:%02u:%02u\r\n", now.Year, now.Month,
                       now.Day, now.Hour, now.Minute, now.Second);
    text += Rule + u"\r\n";
    return text;
}

std::u16string PropertyRowText(std::size_t row)
{
    std::u16string text;
    for (std::size_t column = 0; column < ListColumnCount; ++column) {
        const std::u16string cell = ListCellText(ResultList::PropertyList, row, column);
        if (cell.size() < 2) continue;
        switch (column) {
        case 0: text += u"DISK           : " + cell + u" __"; break;
        case 1: text += cell; break;
        case 2: text += u" (" + cell + u")"; break;
        case 3: text += u"\r\nBUS_TYPE       : " + cell + u"\r\n"; break;
        case 4: text += u"USE_PIO        : " + cell + u"\r\n"; break;
        case 5: text += u"MAX_TRANSFER   : " + cell + u"\r\n"; break;
        case 6: text += u"ALIGNMENT_MASK : " + cell; break;
        default: break;
        }
    }
    return text + u"\r\n" + Rule + u"\r\n";
}

std::u16string DiskRowText(std::size_t row)
{
    std::u16string text;
    // Every disk and partition row starts with its device path. A row that names no device is the
    // scan's notice that it could open no disk: it is written whole.
    const std::u16string first = ListCellText(ResultList::DiskList, row, 0);
    if (first.size() >= 2 && first[0] != u'\\') return first + u"\r\n";
    // The empty row after each disk's partitions becomes a separator line.
    if (first.size() < 2) text += Rule;
    for (std::size_t column = 0; column < ListColumnCount; ++column) {
        const std::u16string cell = ListCellText(ResultList::DiskList, row, column);
        if (cell.size() <= 2) continue;
        switch (column) {
        case 0: text += cell.substr(1) + u"\t"; break;
        case 1: text += cell; break;
        case 2: text += u"  " + cell; break;
        case 3: text += u"  \t" + cell; break;
        case 4: text += u" __ BOOTABLE __"; break;
        case 5: text += u" ==> " + cell; break;
        case 6: text += u" ==> PARTITION TABLE FAKED !!"; break;
        case 7: text += u"\r\n\r\nMBR_MD5   : " + cell; break;
        case 8: text += u"\r\nMBR_SHA1  : " + cell + u"\r\n"; break;
        default: break;
        }
    }
    return text + u"\r\n";
}

std::u16string AdditionalScanText()
{
    std::u16string text = u"############################### Additional scan ################################\r\n\r\n";
    for (std::size_t row = 0; row < ListRowCount(ResultList::AdditionalScanList); ++row) {
        const std::u16string cell = ListCellText(ResultList::AdditionalScanList, row, 0);
        if (cell.size() > 2) text += cell + u"\r\n";
    }
    return text + Rule;
}

std::u16string HexRowText(std::size_t row)
{
    std::u16string text;
    const std::u16string offset = ListCellText(ResultList::MbrHexList, row, 0);
    const std::u16string bytes = ListCellText(ResultList::MbrHexList, row, 1);
    const std::u16string characters = ListCellText(ResultList::MbrHexList, row, 2);
    if (!offset.empty()) text += offset + u"   ";
    if (!bytes.empty()) text += bytes + u"  ";
    text += characters;
    return text + u"\r\n";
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
    case 0: return 32;  // x86
    case 6:             // Itanium
    case 9: return 64;  // x64
    default: return 0;
    }
}

std::optional<std::u16string> OsVersionText()
{
    native::OsVersionInfo version;
    if (!native::QueryOsVersion(&version)) return std::nullopt;
    return OsName(version) + u" " + version.CsdVersion + text::Format(" (%d bit)", NativeBitness());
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

ScanReportResult WriteScanReport()
{
    ScanReportResult result;
    result.Path = native::GetCurrentDirectoryW() + native::PathSeparator() + u"Kestrel.log";
    const std::u16string nativePath = u"\\??\\" + result.Path;
    // The shell gets the path from the root of the current drive, which names the same file.
    const bool drivePath = result.Path.size() >= 2 && result.Path[1] == u':';
    result.ShellPath = drivePath ? result.Path.substr(2) : result.Path;

    ReportFile file;
    if ((result.Status = file.Open(nativePath)) != 0) return result;
    auto write = [&](std::u16string_view text) {
        if (result.Status == 0) result.Status = file.Write(text);
        return result.Status == 0;
    };
    if (!write(Header())) return result;
    for (std::size_t row = 0; row < ListRowCount(ResultList::PropertyList); ++row) {
        if (!write(PropertyRowText(row))) return result;
    }
    for (std::size_t row = 0; row < ListRowCount(ResultList::DiskList); ++row) {
        if (!write(DiskRowText(row))) return result;
    }
    if (ListRowCount(ResultList::AdditionalScanList) > 0 && !write(AdditionalScanText())) return result;
    for (std::size_t row = 0; row < ListRowCount(ResultList::MbrHexList); ++row) {
        if (!write(HexRowText(row))) return result;
    }
    write(u"[/code]");
    return result;
}

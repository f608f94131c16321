/*
 * Lists boot settings as findings, from the live registry or from offline hives. For a running
 * Windows it enumerates the element subkeys of the EmsSettings object and the values of the
 * Control key through native registry calls, turning each record into a Finding whose text ends in
 * a line break. It then hands the same stores to CheckBcdSettings and ListWindowsState. For
 * offline disks it walks the hives that QueryOfflineHives returns and puts each under a heading
 * line that names its file. Each listing ends with an empty ListEnd line, and an enumeration that
 * stops early adds a ListFailed line before it.
 */
#include "scan/boot_settings.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <optional>
#include <tuple>

#include "base/little_endian.h"
#include "base/text.h"
#include "base/utf16.h"
#include "disk/native_access.h"
#include "disk/native_handle.h"
#include "scan/bcd_check.h"
#include "scan/driver_check.h"
#include "scan/live_registry.h"

namespace {

using native::NTSTATUS;

using native_access::KEY_QUERY_VALUE;
using native_access::KEY_READ;
using namespace registry_record;

// The record buffer starts at this size; according to the header, EnumerateRecord asks again in a
// larger buffer when a record does not fit.
constexpr std::size_t RecordLength = FirstLength;
// How many leading bytes of the record buffer are zeroed after an entry is read, before the next
// one is asked for.
constexpr std::size_t ClearedAfterRecord = 260;

// The live registry path of the EmsSettings object's Elements key; it is opened for
// ListBcdEmsSettings only.
constexpr char16_t EmsElementsKey[] =
    u"\\Registry\\Machine\\BCD00000000\\Objects\\{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}\\Elements";
// The label that opens every EmsSettings line and the ListFailed line of that listing.
constexpr char16_t EmsObjectLabel[] = u"EmsSettings {0CE4991B-E6B3-4B16-B23C-5E0D9250E5D9}";
// The live Control key, which is searched for StartOptionsName.
constexpr char16_t ControlKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control";
constexpr char16_t StartOptionsName[] = u"SystemStartOptions";

// Both views point into string literals, so the table entries never dangle.
struct ElementPair {
    std::u16string_view Id;
    std::u16string_view Name;
};

// Element ids of the boot configuration and their names, searched in this order.
constexpr ElementPair ElementNames[] = {
    {u"24000001", u"BcdBootMgrObjectList_DisplayOrder"},
    {u"24000002", u"BcdBootMgrObjectList_BootSequence"},
    {u"23000003", u"BcdBootMgrObject_DefaultObject"},
    {u"25000004", u"BcdBootMgrInteger_Timeout"},
    {u"26000005", u"BcdBootMgrBoolean_AttemptResume"},
    {u"23000006", u"BcdBootMgrObject_ResumeObject"},
    {u"24000010", u"BcdBootMgrObjectList_ToolsDisplayOrder"},
    {u"21000022", u"BcdBootMgrDevice_BcdDevice"},
    {u"22000023", u"BcdBootMgrString_BcdFilePath"},
    {u"26000020", u"BcdBootMgrBoolean_DisplayBootMenu"},
    {u"26000021", u"BcdBootMgrBoolean_NoErrorDisplay"},
    {u"27000030", u"BcdBootMgrObjectList_CustomActions"},
    {u"35000001", u"BcdDeviceInteger_RamdiskImageOffset"},
    {u"35000002", u"BcdDeviceInteger_TftpClientPort"},
    {u"31000003", u"BcdDeviceInteger_SdiDevice"},
    {u"32000004", u"BcdDeviceInteger_SdiPath"},
    {u"35000005", u"BcdDeviceInteger_RamdiskImageLength"},
    {u"36000006", u"BcdDeviceBoolean_ExportAsCdRamdiskImageOffset"},
    {u"36000009", u"BcdDeviceInteger_MulticastEnabled"},
    {u"3600000a", u"BcdDeviceInteger_MulticastTftpFallback"},
    {u"35000007", u"BcdDeviceInteger_TftpBlockSize"},
    {u"35000008", u"BcdDeviceInteger_TftpWindowSize"},
    {u"16000050", u"BcdLibraryBoolean_ConsoleExtendedInput"},
    {u"16000031", u"BcdLibraryBoolean_AttemptNonBcdStart"},
    {u"16000049", u"BcdLibraryBoolean_AllowPrereleaseSignatures"},
    {u"16000048", u"BcdLibraryBoolean_DisableIntegrityChecks"},
    {u"15000047", u"BcdLibraryInteger_ConfigAccessPolicy"},
    {u"16000046", u"BcdLibraryBoolean_GraphicsModeDisabled"},
    {u"16000041", u"BcdLibraryBoolean_DisplayOptionsEdit"},
    {u"16000040", u"BcdLibraryBoolean_DisplayAdvancedOptions"},
    {u"12000030", u"BcdLibraryString_LoadOptionsString"},
    {u"15000023", u"BcdLibraryInteger_EmsBaudRate"},
    {u"15000022", u"BcdLibraryInteger_EmsPort"},
    {u"16000020", u"BcdLibraryBoolean_EmsEnabled"},
    {u"15000018", u"BcdLibraryInteger_DebuggerStartPolicy"},
    {u"16000017", u"BcdLibraryBoolean_DebuggerIgnoreUsermodeExceptions"},
    {u"12000016", u"BcdLibraryString_UsbDebuggerTargetName"},
    {u"15000015", u"BcdLibraryInteger_1394DebuggerChannel"},
    {u"15000014", u"BcdLibraryInteger_SerialDebuggerBaudRate"},
    {u"15000013", u"BcdLibraryInteger_SerialDebuggerPort"},
    {u"15000012", u"BcdLibraryInteger_SerialDebuggerPortAddress"},
    {u"15000011", u"BcdLibraryInteger_DebuggerType"},
    {u"16000010", u"BcdLibraryBoolean_DebuggerEnabled"},
    {u"1500000c", u"BcdLibraryInteger_FirstMegabytePolicy"},
    {u"1600000b", u"BcdLibraryBoolean_AllowBadMemoryAccess"},
    {u"1700000a", u"BcdLibraryIntegerList_BadMemoryList"},
    {u"16000009", u"BcdLibraryBoolean_AutoRecoveryEnabled"},
    {u"14000008", u"BcdLibraryObjectList_RecoverySequence"},
    {u"15000007", u"BcdLibraryInteger_TruncatePhysicalMemory"},
    {u"14000006", u"BcdLibraryObjectList_InheritedObjects"},
    {u"12000005", u"BcdLibraryString_PreferredLocale"},
    {u"12000004", u"BcdLibraryString_Description"},
    {u"12000002", u"BcdLibraryString_ApplicationPath"},
    {u"11000001", u"BcdLibraryDevice_ApplicationDevice"},
    {u"25000001", u"BcdMemDiagInteger_PassCount"},
    {u"25000003", u"BcdMemDiagInteger_FailureCount"},
    {u"25000002", u"BcdMemDiagInteger_TestMix"},
    {u"21000001", u"BcdOSLoaderDevice_OSDevice"},
    {u"22000002", u"BcdOSLoaderString_SystemRoot"},
    {u"26000010", u"BcdOSLoaderBoolean_DetectKernelAndHal"},
    {u"22000011", u"BcdOSLoaderString_KernelPath"},
    {u"22000012", u"BcdOSLoaderString_HalPath"},
    {u"22000013", u"BcdOSLoaderString_DbgTransportPath"},
    {u"25000020", u"BcdOSLoaderInteger_NxPolicy"},
    {u"25000021", u"BcdOSLoaderInteger_PAEPolicy"},
    {u"26000022", u"BcdOSLoaderBoolean_WinPEMode"},
    {u"26000024", u"BcdOSLoaderBoolean_DisableCrashAutoReboot"},
    {u"26000025", u"BcdOSLoaderBoolean_UseLastGoodSettings"},
    {u"26000027", u"BcdOSLoaderBoolean_AllowPrereleaseSignatures"},
    {u"26000030", u"BcdOSLoaderBoolean_NoLowMemory"},
    {u"25000031", u"BcdOSLoaderInteger_RemoveMemory"},
    {u"25000032", u"BcdOSLoaderInteger_IncreaseUserVa"},
    {u"26000040", u"BcdOSLoaderBoolean_UseVgaDriver"},
    {u"26000041", u"BcdOSLoaderBoolean_DisableBootDisplay"},
    {u"26000042", u"BcdOSLoaderBoolean_DisableVesaBios"},
    {u"25000050", u"BcdOSLoaderInteger_ClusterModeAddressing"},
    {u"26000051", u"BcdOSLoaderBoolean_UsePhysicalDestination"},
    {u"25000052", u"BcdOSLoaderInteger_RestrictApicCluster"},
    {u"26000060", u"BcdOSLoaderBoolean_UseBootProcessorOnly"},
    {u"25000061", u"BcdOSLoaderInteger_NumberOfProcessors"},
    {u"26000062", u"BcdOSLoaderBoolean_ForceMaximumProcessors"},
    {u"25000063", u"BcdOSLoaderBoolean_ProcessorConfigurationFlags"},
    {u"26000070", u"BcdOSLoaderInteger_UseFirmwarePciSettings"},
    {u"26000071", u"BcdOSLoaderInteger_MsiPolicy"},
    {u"25000080", u"BcdOSLoaderInteger_SafeBoot"},
    {u"26000081", u"BcdOSLoaderBoolean_SafeBootAlternateShell"},
    {u"26000090", u"BcdOSLoaderBoolean_BootLogInitialization"},
    {u"26000091", u"BcdOSLoaderBoolean_VerboseObjectLoadMode"},
    {u"260000a0", u"BcdOSLoaderBoolean_KernelDebuggerEnabled"},
    {u"260000a1", u"BcdOSLoaderBoolean_DebuggerHalBreakpoint"},
    {u"260000b0", u"BcdOSLoaderBoolean_EmsEnabled"},
    {u"250000c1", u"BcdOSLoaderInteger_DriverLoadFailurePolicy"},
    {u"250000E0", u"BcdOSLoaderInteger_BootStatusPolicy"},
};
// Pins the table at 93 pairs; adding or removing a pair means changing this count too.
static_assert(std::size(ElementNames) == 93);

using little_endian::Load32;

// A key of the boot configuration holds a few dozen entries at most, the Control key a few hundred
// values; a registry that goes on answering past this many is not believed, and the listing stops.
constexpr uint32_t MaxListedEntries = 65536;

// UTF-16 text of `length` bytes at `offset` of the record, up to its first zero, never past the
// `valid` bytes of the record.
std::u16string RecordText(const uint8_t* record, std::size_t valid, std::size_t offset, std::size_t length)
{
    // An offset at or past the valid bytes gives empty text. Otherwise the length is cut to what
    // is left: with valid 20, offset 16 and length 100, only 4 bytes are decoded.
    if (offset >= valid) return {};
    return utf16::FromLittleEndian(record + offset, std::min(length, valid - offset));
}

// The line of a listing that the registry ended with a failure after `entries` entries.
Finding ListFailed(Listing listing, std::u16string_view label, uint32_t entries, const char* entryName,
                   NTSTATUS status)
{
    // With the entry cap, the text reads "<label> => listing stopped after 65536 subkeys (status
    // 0x00000000)".
    Finding finding;
    finding.Kind = FindingKind::ListFailed;
    finding.Failed = listing;
    finding.Entries = entries;
    finding.Status = status;
    finding.Text = std::u16string(label) +
                   text::Format(" => listing stopped after %" PRIu32 " %s (status 0x%08" PRIX32 ")\r\n", entries,
                                entryName, static_cast<uint32_t>(status));
    return finding;
}

// The lines that close a listing, when the listing added any since `before`.
void CloseListing(std::vector<Finding>& findings, std::size_t before)
{
    // An added check that produced nothing therefore leaves no stray empty line.
    if (findings.size() > before) findings.push_back(ListEndFinding());
}

}  // namespace

// A linear search in table order: the first id that occurs anywhere in the subkey name wins, so
// the order of the pairs decides between ids that both occur in one name.
std::u16string ElementName(std::u16string_view subkeyName)
{
    for (const ElementPair& pair : ElementNames) {
        if (text::FindTextNoCase(subkeyName, pair.Id)) return std::u16string(pair.Name);
    }
    return u"UNKNOWN Type";
}

// Path keeps the raw subkey name for the record, while Text carries the escaped copy.
Finding EmsElementFinding(const std::u16string& subkeyName)
{
    Finding finding;
    finding.Kind = FindingKind::BcdElement;
    finding.Path = subkeyName;
    finding.Verdict = ElementName(subkeyName);
    // A key's name, like a value's data, may hold line ends: escaped, so that it cannot add a line.
    finding.Text = u"BCD " + std::u16string(EmsObjectLabel) + u" => " + finding.Verdict + u" (" + PrintableSetting(subkeyName) +
                   u")\r\n";
    return finding;
}

// Value keeps the raw text, and only the displayed line is escaped.
Finding StartOptionsFinding(const std::u16string& value)
{
    Finding finding;
    finding.Kind = FindingKind::StartOptions;
    finding.Value = value;
    finding.Text = std::u16string(StartOptionsName) + u" : " + PrintableSetting(value) + u"\r\n";
    return finding;
}

Finding ListEndFinding()
{
    Finding finding;
    finding.Kind = FindingKind::ListEnd;
    finding.Text = u"\r\n";
    return finding;
}

// When the key cannot be opened, nothing is appended and the open status is returned.
native::NTSTATUS ListBcdEmsSettings(bool whiteList, std::vector<Finding>& findings)
{
    NativeHandle key;
    NTSTATUS status = key.OpenKey(EmsElementsKey, KEY_READ);
    if (status != 0) return status;  // no boot configuration store: no line at all
    std::vector<uint8_t> record(RecordLength);
    uint32_t index = 0;
    for (;; ++index) {
        std::size_t valid = 0;
        // Reaching the cap counts as success, so the check after the loop still adds a ListFailed
        // line, with status 0.
        if (index == MaxListedEntries) {
            status = native::StatusSuccess;
            break;
        }
        status = EnumerateRecord(native::NtEnumerateKey, key.Get(), index, KeyBasicInformation, record, &valid);
        if (status != 0) break;
        const std::u16string name =
            RecordText(record.data(), valid, KeyNameOffset, valid >= KeyNameOffset ? Load32(record.data() + KeyNameLengthField) : 0);
        // Zeroes the buffer before the next enumeration call; the name has already been copied
        // out.
        std::memset(record.data(), 0, ClearedAfterRecord);
        // A substring match: any subkey name holding 16000020 is skipped when the white list is
        // on.
        if (whiteList && name.find(WhiteListedEmsElement) != std::u16string::npos) continue;
        findings.push_back(EmsElementFinding(name));
    }
    // The normal end is StatusNoMoreEntries. Any other status, including the 0 from the cap,
    // records how many subkeys were reached in index.
    if (status != native::StatusNoMoreEntries) {
        findings.push_back(ListFailed(Listing::BcdEmsSettings, u"BCD " + std::u16string(EmsObjectLabel), index,
                                      "subkeys", status));
    }
    // Added whenever the key opened, so a store with no elements still gives one empty line.
    findings.push_back(ListEndFinding());
    return status;
}

// Only the first value whose name equals StartOptionsName is reported, and the search stops there.
native::NTSTATUS ListStartOptions(std::vector<Finding>& findings)
{
    NativeHandle key;
    NTSTATUS status = key.OpenKey(ControlKey, KEY_QUERY_VALUE);
    if (status != 0) return status;
    std::vector<uint8_t> record(RecordLength);
    uint32_t index = 0;
    bool found = false;
    for (;; ++index) {
        std::size_t valid = 0;
        if (index == MaxListedEntries) {
            status = native::StatusSuccess;
            break;
        }
        status = EnumerateRecord(native::NtEnumerateValueKey, key.Get(), index, KeyValueFullInformation, record, &valid);
        if (status != 0) break;
        const uint8_t* bytes = record.data();
        // Without the fixed part, the name length is taken as 0, which gives an empty name that
        // cannot match.
        const bool fixedPart = valid >= ValueNameOffset;
        // The whole name, in any letter case: a value whose name merely holds it is another value.
        const std::u16string name = RegistryRecordName(bytes, valid, ValueNameOffset, fixedPart ? Load32(bytes + ValueNameLengthField) : 0);
        // The whole name must be equal, so a value whose name merely contains SystemStartOptions
        // is passed over.
        if (text::EqualNoCase(name, StartOptionsName)) {
            // The data offset and length come from the record. RecordText keeps the read within
            // the valid bytes, and an offset past them gives empty text.
            const std::u16string value = RecordText(bytes, valid, Load32(bytes + ValueDataOffsetField),
                                                    Load32(bytes + ValueDataLengthField));
            findings.push_back(StartOptionsFinding(value));
            found = true;
            break;
        }
        // Reached only for values that did not match.
        std::memset(record.data(), 0, ClearedAfterRecord);
    }
    // After a match, status is the success of the last call; only a failed search with an
    // unexpected end adds ListFailed.
    if (!found && status != native::StatusNoMoreEntries) {
        findings.push_back(ListFailed(Listing::StartOptions, StartOptionsName, index, "values", status));
    }
    findings.push_back(ListEndFinding());
    // Returns the status of the last registry call, or 0 when the entry cap was reached.
    return status;
}

// Each option adds its raw listing, which closes itself, and then its check. The check's lines are
// counted from before, so CloseListing adds a closing line only when the check added some.
void ListLiveBootSettings(const ScanOptions& options, std::vector<Finding>& findings)
{
    if (options.BcdEmsSettings) {
        ListBcdEmsSettings(options.WhiteListBcd, findings);
        const std::size_t before = findings.size();
        // The empty source marks these lines as coming from the running machine.
        CheckBcdSettings(LiveRegistryView(u"\\Registry\\Machine\\BCD00000000"), u"", findings);
        CloseListing(findings, before);
    }
    if (options.SystemStartOptions) {
        ListStartOptions(findings);
        const std::size_t before = findings.size();
        ListWindowsState(LiveRegistryView(u"\\Registry\\Machine\\System\\CurrentControlSet"), u"Control", u"", findings);
        CloseListing(findings, before);
    }
}

void ListOfflineBootSettings(const ScanOptions& options, std::vector<Finding>& findings)
{
    // Returns early when neither listing is asked for, so the disks are not searched for hives
    // needlessly.
    if (!options.BcdEmsSettings && !options.SystemStartOptions) return;
    const std::vector<native::OfflineHive> hives = native::QueryOfflineHives();
    // Goes through the two kinds in a fixed order, boot stores first, each with its heading prefix
    // and its line for when none was found.
    for (const auto& [kind, asked, label, none] :
         {std::tuple{native::OfflineHive::Kind::BcdStore, options.BcdEmsSettings, u"BCD store : ",
                     u"BCD EmsSettings: not checked, no boot configuration store was found on these disks"},
          std::tuple{native::OfflineHive::Kind::SystemHive, options.SystemStartOptions, u"Windows installation : ",
                     u"System Start Options: not checked, no Windows installation was found on these disks"}}) {
        // A kind that was not asked for adds nothing, not even its line for when none was found.
        if (!asked) continue;
        bool any = false;
        for (const native::OfflineHive& hive : hives) {
            if (hive.What != kind) continue;
            any = true;
            const std::u16string source = hive.Partition + hive.Path;
            std::u16string heading = std::u16string(label) + source;
            std::optional<std::u16string> controlSet;
            // The current control set's name is looked up only for system hives that could be
            // read, and it is appended to the heading in parentheses.
            if (hive.View && kind == native::OfflineHive::Kind::SystemHive) {
                controlSet = CurrentControlSetName(*hive.View);
                if (controlSet) heading += u" (" + *controlSet + u")";
            }
            // The heading itself is not counted in before, so a hive whose listings add nothing
            // still gets its closing line.
            findings.push_back(SourcedFinding(FindingKind::BootSettingsSource, source, heading));
            findings.back().Path = source;
            const std::size_t before = findings.size();
            // A hive that could not be read gets one problem line that carries the reason from
            // hive.Problem.
            if (!hive.View) {
                findings.push_back(SourcedFinding(FindingKind::BootSettingsProblem, source,
                                                  std::u16string(label) + source + u" => not read: " + hive.Problem));
            } else if (kind == native::OfflineHive::Kind::BcdStore) {
                ListStoreEmsSettings(*hive.View, options.WhiteListBcd, source, findings);
                CheckBcdSettings(*hive.View, source, findings);
            } else if (!controlSet) {
                findings.push_back(SourcedFinding(
                    FindingKind::BootSettingsProblem, source,
                    std::u16string(label) + source + u" => no current control set (Select\\Current) in the hive"));
            } else {
                // Both listings read the same Control key below the control set found above.
                ListViewStartOptions(*hive.View, *controlSet + u"\\Control", source, findings);
                ListWindowsState(*hive.View, *controlSet + u"\\Control", source, findings);
            }
            // The called listings may end with their own ListEnd; one is added only when the hive
            // added nothing or its last line is something else, so two closing lines never follow
            // one another.
            if (findings.size() == before || findings.back().Kind != FindingKind::ListEnd) findings.push_back(ListEndFinding());
        }
        // The disks hold no hive of this kind: one problem line with an empty source, then its
        // closing line.
        if (!any) {
            findings.push_back(SourcedFinding(FindingKind::BootSettingsProblem, u"", none));
            findings.push_back(ListEndFinding());
        }
    }
}

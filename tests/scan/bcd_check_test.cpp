// The boot settings that weaken Windows, read from a boot configuration store in the stand-in
// machine's registry through the running system's calls, as on Windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/standin/standin.h"
#include "scan/bcd_check.h"
#include "scan/disk_scan.h"
#include "scan/live_registry.h"
#include "tests/test_support.h"

namespace {

constexpr char BootManager[] = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
constexpr char Loader[] = "{11111111-2222-3333-4444-555555555555}";
constexpr char OtherLoader[] = "{66666666-7777-8888-9999-aaaaaaaaaaaa}";
constexpr char Settings[] = "{7ea2e1ac-2e61-4728-aaa3-896d9d0a9f0e}";

// Returns two upper-case hex digits of the low byte. The buffer of 3 holds those digits and the
// terminator, and every caller passes a value from 0 to 255.
std::string HexByte(uint64_t byte)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(byte));
    return text;
}

// An element's value as the machine description writes it: "type" and "data" or "hex".
struct ElementValue {
    std::string Id;
    std::string Json;
};

// Booleans are stored as a one-byte binary value: 01 when on, 00 when off.
ElementValue Bool(const std::string& id, bool on) { return {id, std::string(R"("type": "binary", "hex": ")") + (on ? "01" : "00") + "\""}; }
// Writes the number as eight bytes, least significant first. For example, 0x10000000 becomes
// 0000001000000000.
ElementValue Integer(const std::string& id, uint64_t number)
{
    std::string hex;
    // Shift binds tighter than &, so each step shifts byte i down and then masks it to one byte.
    for (int i = 0; i < 8; ++i) hex += HexByte(number >> (8 * i) & 0xFF);
    return {id, R"("type": "binary", "hex": ")" + hex + "\""};
}
// The text is written into the JSON as given, so callers double their backslashes. "\\\\EFI" in
// the source reaches the registry as \EFI, which is how the expected lines quote it.
ElementValue String(const std::string& id, const std::string& text) { return {id, R"("type": "sz", "data": ")" + text + "\""}; }
// A multi-string of object names, in UTF-16LE with its two closing zeros.
ElementValue Objects(const std::string& id, const std::vector<std::string>& names)
{
    std::string hex;
    for (const std::string& name : names) {
        // Each character becomes its byte followed by 00, the little-endian UTF-16 form of an
        // ASCII character. The following 0000 ends each name.
        for (char c : name) hex += HexByte(static_cast<unsigned char>(c)) + "00";
        hex += "0000";
    }
    // The type is given as the number 7. The last 0000 closes the whole list, so {"A"} gives
    // 410000000000.
    return {id, R"("type": 7, "hex": ")" + hex + "0000\""};
}

// An object with Type 0 gets no Description key, so it has elements but no type. The objects built
// by ManagerWith and LoaderWith always carry one.
struct StoreObject {
    std::string Name;
    uint32_t Type = 0;
    std::vector<ElementValue> Elements;
};

// The registry keys of a store holding `objects`, as members of the description's "registry".
std::string StoreKeys(const std::vector<StoreObject>& objects)
{
    // Backslashes are doubled for JSON; each pair becomes one separator in the key name.
    const std::string root = R"(\\Registry\\Machine\\BCD00000000\\Objects\\)";
    std::string json;
    for (const StoreObject& object : objects) {
        if (object.Type != 0) {
            // Every piece begins with a comma because LoadRegistry places the result after its
            // "note" member.
            json += ",\"" + root + object.Name + R"(\\Description": {"values": [{"name": "Type", "type": "dword", "data": )" +
                    std::to_string(object.Type) + "}]}";
        }
        std::string subkeys;
        for (const ElementValue& element : object.Elements) {
            subkeys += (subkeys.empty() ? "\"" : ",\"") + element.Id + "\"";
            json += ",\"" + root + object.Name + R"(\\Elements\\)" + element.Id + R"(": {"values": [{"name": "Element", )" +
                    element.Json + "}]}";
        }
        // The Elements key lists each element id as a subkey. It is written even for an object
        // with no elements, so every object has an Elements key.
        json += ",\"" + root + object.Name + R"(\\Elements": {"subkeys": [)" + subkeys + "]}";
    }
    return json;
}

class BcdCheckTest : public TempFolderTest {
protected:
    void TearDown() override
    {
        standin::ResetMachine();
        TempFolderTest::TearDown();
    }

    void LoadRegistry(const std::string& keys)
    {
        // The "note" member comes first so the keys from StoreKeys, each led by a comma, still
        // form valid JSON. An empty keys string leaves only the note.
        const std::string json = R"({"version": 1, "registry": {"note": "boot settings")" + keys + "}}";
        ASSERT_EQ(standin::LoadMachineText(json, Folder().string(), "machine.json"), "");
    }

    std::vector<std::u16string> Check(const std::vector<StoreObject>& objects)
    {
        LoadRegistry(StoreKeys(objects));
        std::vector<Finding> findings;
        // Reads the store through the registry calls under the BCD00000000 key. Findings are
        // appended to the vector in the order the check emits them.
        CheckBcdSettings(LiveRegistryView(u"\\Registry\\Machine\\BCD00000000"), u"", findings);
        // Keeps the whole findings so tests can assert Kind, Setting, ObjectKind and
        // InheritedFrom, which the returned text lines drop.
        found = findings;
        std::vector<std::u16string> lines;
        for (const Finding& finding : findings) lines.push_back(finding.Text);
        return lines;
    }

    std::vector<Finding> found;
};

// Puts the description element 12000004 first; its text appears quoted in the expected lines. The
// type given here is the one the tests expect to be reported as "Windows Boot Manager".
StoreObject ManagerWith(std::vector<ElementValue> elements)
{
    elements.insert(elements.begin(), String("12000004", "Windows Boot Manager"));
    return {BootManager, 0x10100002, std::move(elements)};
}
// Same as ManagerWith, for the object the tests expect to be reported as "Windows Boot Loader",
// described as "Windows 10".
StoreObject LoaderWith(std::vector<ElementValue> elements)
{
    elements.insert(elements.begin(), String("12000004", "Windows 10"));
    return {Loader, 0x10200003, std::move(elements)};
}

// Each setting that weakens Windows, on the object it belongs to, and a harmless value of it.
TEST_F(BcdCheckTest, EachSettingThatWeakensWindowsGivesOneLine)
{
    // The object's name is printed in upper case although it is stored in lower case.
    const std::u16string manager = u"BCD Windows Boot Manager {9DEA862C-5CDD-4E70-ACC1-F32B344D4795} \"Windows Boot Manager\" => ";
    const std::u16string loader = u"BCD Windows Boot Loader {11111111-2222-3333-4444-555555555555} \"Windows 10\" => ";
    struct Case {
        bool OnManager;
        ElementValue Element;
        std::string Setting;  // "" for none
        std::u16string Line;
    };
    // Each case places one element on one object. A non-empty Setting expects exactly one
    // BcdSetting line; an empty one expects only the summary line.
    const Case cases[] = {
        {false, Bool("16000048", true), "nointegritychecks",
         loader + u"nointegritychecks Yes (16000048): driver signatures are NOT CHECKED"},
        {false, Bool("16000049", true), "testsigning", loader + u"testsigning Yes (16000049): TEST-SIGNED code is loaded"},
        {true, Bool("16000049", true), "testsigning", manager + u"testsigning Yes (16000049): TEST-SIGNED code is loaded"},
        {false, Bool("260000a0", true), "debug", loader + u"debug Yes (260000a0): the kernel debugger is ON"},
        {false, Bool("16000010", true), "bootdebug", loader + u"bootdebug Yes (16000010): the boot debugger is ON"},
        {false, String("12000030", " DISABLE_INTEGRITY_CHECKS"), "loadoptions",
         loader + u"loadoptions \" DISABLE_INTEGRITY_CHECKS\" (12000030): driver signatures are NOT CHECKED"},
        {false, String("12000030", "/noexecute=optin testsigning"), "loadoptions",
         loader + u"loadoptions \"/noexecute=optin testsigning\" (12000030): TEST-SIGNED code is loaded"},
        {true, String("22000023", "\\\\EFI\\\\x\\\\BCD"), "bcdfilepath",
         manager + u"bcdfilepath \"\\EFI\\x\\BCD\" (22000023): the boot manager reads ANOTHER boot configuration store"},
        {false, Integer("15000007", 0x10000000), "truncatememory",
         loader + u"truncatememory 0x10000000 (15000007): memory above this address is left unused, as the Baton Drop "
                  u"exploit (CVE-2022-21894) sets it"},
        {false, Integer("1500000E", 0x100000), "avoidlowmemory",
         loader + u"avoidlowmemory 0x100000 (1500000E): memory below this address is left unused, as the Baton Drop "
                  u"exploit (CVE-2022-21894) sets it"},
        {false, String("12000002", "\\\\EFI\\\\evil\\\\loader.efi"), "path",
         loader + u"path \"\\EFI\\evil\\loader.efi\" (12000002): NOT Windows' own loader (winload)"},
        {false, Integer("250000E0", 1), "bootstatuspolicy",
         loader + u"bootstatuspolicy IgnoreAllFailures (250000E0): failed boots are ignored, so Windows recovery never starts"},
        {false, Bool("16000009", false), "recoveryenabled", loader + u"recoveryenabled No (16000009): Windows recovery is turned OFF"},
        // Harmless values: nothing but the summary.
        {false, Bool("16000049", false), "", u""},
        {false, String("12000002", "\\\\Windows\\\\system32\\\\WINLOAD.EFI"), "", u""},
        {false, String("12000030", "/noexecute=optin"), "", u""},
        {false, Integer("250000e0", 0), "", u""},
        {false, Bool("16000009", true), "", u""},
        // Elements of the loader only, on the boot manager, mean nothing there; and the other way round.
        {true, Bool("260000a0", true), "", u""},
        {false, String("22000023", "\\\\BCD"), "", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Element.Id + " " + c.Element.Json);
        const std::vector<std::u16string> lines =
            Check({c.OnManager ? ManagerWith({c.Element}) : ManagerWith({}), c.OnManager ? LoaderWith({}) : LoaderWith({c.Element})});
        if (c.Setting.empty()) {
            ASSERT_EQ(lines, std::vector<std::u16string>{
                                 u"BCD => the boot manager and 1 Windows loader checked: no setting that weakens Windows"});
            // ASSERT_EQ has already proved there is exactly one finding, so found[0] exists.
            EXPECT_EQ(found[0].Kind, FindingKind::BootSettingsSummary);
            continue;
        }
        ASSERT_EQ(lines, std::vector<std::u16string>{c.Line});
        EXPECT_EQ(found[0].Kind, FindingKind::BcdSetting);
        EXPECT_EQ(found[0].Setting, c.Setting);
        EXPECT_EQ(found[0].ObjectKind, c.OnManager ? u"Windows Boot Manager" : u"Windows Boot Loader");
        // None of these elements come through an inherit list, so no object is named as their
        // source.
        EXPECT_TRUE(found[0].InheritedFrom.empty());
    }
}

// Settings come from the inherit lists too, followed in order and to any depth; the object's own
// element wins over an inherited one, and the first list entry over a later one.
TEST_F(BcdCheckTest, InheritedSettingsNameTheObjectTheyComeFrom)
{
    // The loader's list is walked in order: entry 1 leads to entry 2, which gives testsigning on,
    // before Settings is reached with its testsigning off. The loader's own recoveryenabled Yes
    // beats entry 2's No, so only nointegritychecks and testsigning remain.
    const std::vector<std::u16string> lines = Check({
        ManagerWith({}),
        LoaderWith({Objects("14000006", {"{aaaaaaaa-0000-0000-0000-000000000001}", Settings}), Bool("16000009", true)}),
        {"{aaaaaaaa-0000-0000-0000-000000000001}", 0x20200003, {Objects("14000006", {"{aaaaaaaa-0000-0000-0000-000000000002}"})}},
        {"{aaaaaaaa-0000-0000-0000-000000000002}", 0x20200003, {Bool("16000049", true), Bool("16000009", false)}},
        {Settings, 0x20100000, {Bool("16000049", false), Bool("16000048", true)}},
    });
    // The lines come in the order of the settings (16000048 before 16000049), not in the order the
    // list walk reaches them.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], u"BCD Windows Boot Loader {11111111-2222-3333-4444-555555555555} \"Windows 10\" => nointegritychecks Yes "
                        u"(16000048, inherited from {7EA2E1AC-2E61-4728-AAA3-896D9D0A9F0E}): driver signatures are NOT CHECKED");
    EXPECT_EQ(lines[1], u"BCD Windows Boot Loader {11111111-2222-3333-4444-555555555555} \"Windows 10\" => testsigning Yes "
                        u"(16000049, inherited from {AAAAAAAA-0000-0000-0000-000000000002}): TEST-SIGNED code is loaded");
    // InheritedFrom keeps the name in the case the store holds, while the line prints it in upper
    // case.
    EXPECT_EQ(found[1].InheritedFrom, u"{aaaaaaaa-0000-0000-0000-000000000002}");
}

// An inherit list that loops back is said once and not followed; the settings on the way still count.
TEST_F(BcdCheckTest, InheritListsThatLoopAreNotFollowed)
{
    // There is no boot manager in this store. The loader inherits from object 1, whose list points
    // back at the loader.
    const std::vector<std::u16string> lines = Check({
        LoaderWith({Objects("14000006", {"{aaaaaaaa-0000-0000-0000-000000000001}"})}),
        {"{aaaaaaaa-0000-0000-0000-000000000001}", 0x20200003, {Objects("14000006", {Loader}), Bool("16000049", true)}},
    });
    // Two findings: the loop problem, then testsigning from object 1, which the walk read on the
    // way. No summary line appears once a setting is found.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], u"BCD Windows Boot Loader {11111111-2222-3333-4444-555555555555} => its inherit list (14000006) loops "
                        u"back to {11111111-2222-3333-4444-555555555555}; the loop is not followed");
    EXPECT_EQ(found[0].Kind, FindingKind::BootSettingsProblem);
    EXPECT_EQ(found[1].Setting, "testsigning");
}

// The boot manager comes first, then the loader it starts by default (marked), then the others;
// objects of other kinds are not checked, and a store with neither kind says nothing.
TEST_F(BcdCheckTest, TheDefaultLoaderIsResolvedAndComesFirst)
{
    // The loaders are stored before the manager, and the manager's 23000003 element names
    // OtherLoader in upper case. Yet OtherLoader is the one marked (default) and listed right
    // after the manager. The object of type 0x10200005 is skipped.
    const std::vector<std::u16string> lines = Check({
        {Loader, 0x10200003, {String("12000004", "First"), Bool("16000049", true)}},
        {OtherLoader, 0x10200003, {String("12000004", "Second"), Bool("16000049", true)}},
        ManagerWith({String("23000003", "{66666666-7777-8888-9999-AAAAAAAAAAAA}"), Bool("16000049", true)}),
        {"{bbbbbbbb-0000-0000-0000-000000000000}", 0x10200005, {Bool("16000049", true)}},
    });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(found[0].ObjectKind, u"Windows Boot Manager");
    EXPECT_EQ(lines[1], u"BCD Windows Boot Loader {66666666-7777-8888-9999-AAAAAAAAAAAA} \"Second\" (default) => testsigning Yes "
                        u"(16000049): TEST-SIGNED code is loaded");
    EXPECT_TRUE(found[1].DefaultObject);
    EXPECT_EQ(found[2].Description, u"First");

    // A store holding only an object of another kind produces no line at all, not even the
    // summary.
    EXPECT_TRUE(Check({{"{bbbbbbbb-0000-0000-0000-000000000000}", 0x10200005, {Bool("16000049", true)}}}).empty());
}

// On a running machine the new lines follow the EmsSettings lines, and Secure Boot and memory
// integrity follow the start options, each listing closed by its empty line.
TEST_F(BcdCheckTest, TheScanListsTheSettingsAfterTheEmsSettingsAndTheStartOptions)
{
    // A zeroed 512-byte image gives the scan one disk to open.
    WriteBytes(Folder() / "disk.img", std::vector<uint8_t>(512, 0));
    const std::string control = R"(\\Registry\\Machine\\System\\CurrentControlSet\\Control)";
    // The registry holds one EmsSettings element, SystemStartOptions with TESTSIGNING, Secure Boot
    // state 0, memory integrity 1, and a loader with testsigning on.
    const std::string json = R"({"version": 1, "disks": [{"hardDisk": 0, "dr": 0, "image": "disk.img", "size": 1000000}],
        "registry": {")" + std::string(R"(\\Registry\\Machine\\BCD00000000\\Objects\\{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}\\Elements)") +
                             R"(": {"subkeys": ["16000020"]}, ")" + control + R"(": {"values": [{"name": "SystemStartOptions", "type": "sz", "data": " TESTSIGNING"}]}, ")" +
                             control + R"(\\SecureBoot\\State": {"values": [{"name": "UEFISecureBootEnabled", "type": "dword", "data": 0}]}, ")" +
                             control + R"(\\DeviceGuard\\Scenarios\\HypervisorEnforcedCodeIntegrity": {"values": [{"name": "Enabled", "type": "dword", "data": 1}]})" +
                             StoreKeys({LoaderWith({Bool("16000049", true)})}) + "}}";
    ASSERT_EQ(standin::LoadMachineText(json, Folder().string(), "machine.json"), "");
    ScanOptions options;
    // Drivers and UEFI are turned off so that only these listings appear among the findings.
    options.Drivers = false;
    options.Uefi = false;
    const ScanResult scan = RunDiskScan(ScanMode::Report, options);
    std::vector<std::u16string> lines;
    for (const Finding& finding : scan.Findings) lines.push_back(finding.Text);
    // Each group ends with its own "\r\n" entry. The BCD setting line itself has no line ending,
    // unlike the EmsSettings and start-options lines.
    const std::vector<std::u16string> expected = {
        u"BCD EmsSettings {0CE4991B-E6B3-4B16-B23C-5E0D9250E5D9} => BcdLibraryBoolean_EmsEnabled (16000020)\r\n",
        u"\r\n",
        u"BCD Windows Boot Loader {11111111-2222-3333-4444-555555555555} \"Windows 10\" => testsigning Yes (16000049): "
        u"TEST-SIGNED code is loaded",
        u"\r\n",
        u"SystemStartOptions :  TESTSIGNING\r\n",
        u"\r\n",
        u"Secure Boot : OFF (SecureBoot\\State\\UEFISecureBootEnabled = 0)",
        u"Memory integrity (hypervisor-enforced code integrity) : on "
        u"(DeviceGuard\\Scenarios\\HypervisorEnforcedCodeIntegrity\\Enabled = 1)",
        u"\r\n",
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace

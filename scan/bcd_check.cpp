/*
 * Reads a boot configuration store through a registry view and turns the settings that weaken
 * Windows into findings. It also reads EMS elements, start options and Secure Boot and
 * memory-integrity state from a SYSTEM hive. Store lists the object names once, reads each object
 * only when it is first asked for, caches it by its upper-case name, and resolves an object's
 * settings by walking its inherit lists depth first, keeping a path of names to catch loops.
 * CheckBcdSettings orders boot managers first, then the default loader, then the other loaders,
 * and hands each object's resolved settings to WeakSettings, which decides the lines. Each line
 * becomes a BcdSetting finding whose text names the element and the object it was inherited from,
 * if any. Every function appends to the caller's findings vector.
 */
#include "scan/bcd_check.h"

#include <algorithm>
#include <cinttypes>
#include <map>
#include <tuple>

#include "base/text.h"
#include "base/utf16.h"
#include "scan/boot_settings.h"

namespace {

using native::NTSTATUS;

// Object types of the Description key's value "Type".
constexpr uint32_t BootManagerType = 0x10100002;
constexpr uint32_t OsLoaderType = 0x10200003;
constexpr char16_t BootManagerGuid[] = u"{9dea862c-5cdd-4e70-acc1-f32b344d4795}";

// Elements read.
constexpr uint32_t DescriptionElement = 0x12000004;
constexpr uint32_t DefaultObjectElement = 0x23000003;
constexpr uint32_t InheritElement = 0x14000006;
constexpr uint32_t ApplicationPathElement = 0x12000002;
constexpr uint32_t LoadOptionsElement = 0x12000030;
constexpr uint32_t BcdFilePathElement = 0x22000023;
constexpr uint32_t NoIntegrityChecksElement = 0x16000048;
constexpr uint32_t TestSigningElement = 0x16000049;
constexpr uint32_t BootDebugElement = 0x16000010;
constexpr uint32_t KernelDebugElement = 0x260000A0;
constexpr uint32_t TruncateMemoryElement = 0x15000007;
constexpr uint32_t AvoidLowMemoryElement = 0x1500000E;
constexpr uint32_t BootStatusPolicyElement = 0x250000E0;
constexpr uint32_t RecoveryEnabledElement = 0x16000009;

// The bootstatuspolicy value that WeakSettings reports; any other value gives no line.
constexpr uint64_t IgnoreAllFailures = 1;
// Inherit lists hold a handful of objects; more than this many names in one is not read further.
constexpr std::size_t MaxInheritEntries = 64;
// Strings are shown whole up to this many characters.
constexpr std::size_t MaxShownCharacters = 1024;

// An element as the store holds it: the subkey's name and the value "Element".
struct Element {
    // The subkey's name as stored, so a finding shows the element key with the store's own
    // spelling rather than the parsed id.
    std::u16string Name;
    registry::Value Data;
};

// Elements is keyed by the parsed id; when two subkeys parse to the same id, the first one listed
// is kept (see Object).
struct StoreObject {
    std::u16string Name;  // the key's name as stored
    uint32_t Type = 0;    // 0 when the Description key gives none
    std::map<uint32_t, Element> Elements;
};

// An element as an object sees it: its own, or one it inherits.
struct Setting {
    // Points into an object held in Store's cache, so it stays valid as long as the Store lives;
    // never null in a map built by Gather.
    const Element* Found = nullptr;
    std::u16string From;  // the object it is inherited from; empty for the object's own
};

// Needs exactly eight hex digits in either case and builds the id from the most significant digit
// down, so "1600004a" gives 0x1600004A. A name of another length or with a non-hex character gives
// none, and Object skips that subkey.
std::optional<uint32_t> ElementId(std::u16string_view name)
{
    if (name.size() != 8) return std::nullopt;
    uint32_t id = 0;
    for (char16_t c : name) {
        uint32_t digit = 0;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (text::UpperAscii(c) >= u'A' && text::UpperAscii(c) <= u'F') {
            digit = text::UpperAscii(c) - u'A' + 10;
        } else {
            return std::nullopt;
        }
        id = id << 4 | digit;
    }
    return id;
}

// Returns the first value whose name matches ignoring case. The pointer is into `values`, so it is
// valid only until that vector is filled again.
const registry::Value* FindValue(const std::vector<registry::Value>& values, std::u16string_view name)
{
    for (const registry::Value& value : values) {
        if (text::EqualNoCase(value.Name, name)) return &value;
    }
    return nullptr;
}

// Text of a string value, up to its first zero.
std::u16string StringOf(const registry::Value& value)
{
    // Any other type reads as empty text, so a wrongly typed description or path shows as "".
    if (value.Type != registry::RegSz && value.Type != registry::RegExpandSz) return {};
    return utf16::FromLittleEndian(value.Data.data(), value.Data.size());
}

// The strings of a multi-string value, at most `limit` of them.
std::vector<std::u16string> StringsOf(const registry::Value& value, std::size_t limit)
{
    std::vector<std::u16string> strings;
    // RegSz is accepted too, so a single-string inherit list reads as one name. The loop decodes
    // UTF-16LE pairs and ignores an odd last byte. For example, the bytes 'A',0,0,0,'B',0 give
    // ["A", "B"], 'A',0,0,0,0,0 give ["A"], and a leading zero character gives an empty list.
    if (value.Type != registry::RegMultiSz && value.Type != registry::RegSz) return strings;
    std::u16string current;
    for (std::size_t at = 0; at + 1 < value.Data.size() && strings.size() < limit; at += 2) {
        const char16_t c = static_cast<char16_t>(value.Data[at] | value.Data[at + 1] << 8);
        if (c != 0) {
            current.push_back(c);
        } else if (!current.empty()) {
            strings.push_back(std::move(current));
            current.clear();
        } else {
            break;  // two zeros end the list
        }
    }
    // A last string without its terminating zero still counts.
    if (!current.empty() && strings.size() < limit) strings.push_back(std::move(current));
    return strings;
}

// An integer of up to eight bytes, little-endian, as elements store them; none for other data.
std::optional<uint64_t> IntegerOf(const registry::Value& value)
{
    // Only 1 to 8 bytes are read. The loop runs from the last byte down, so the first byte is the
    // least significant: {0x01, 0x00} gives 1.
    if (value.Type != registry::RegBinary && value.Type != registry::RegDword && value.Type != registry::RegQword) {
        return std::nullopt;
    }
    if (value.Data.empty() || value.Data.size() > 8) return std::nullopt;
    uint64_t number = 0;
    for (std::size_t i = value.Data.size(); i-- > 0;) number = number << 8 | value.Data[i];
    return number;
}

// Any nonzero integer is true. Data that is not an integer gives none, which isTrue treats as
// false and which makes the recoveryenabled check give no line.
std::optional<bool> BooleanOf(const registry::Value& value)
{
    const std::optional<uint64_t> number = IntegerOf(value);
    if (!number) return std::nullopt;
    return *number != 0;
}

}  // namespace

// Each C0 control and DEL becomes \x with two upper-case hex digits, so a line feed becomes \x0A
// and a tab \x09.
std::u16string PrintableSetting(std::u16string_view text)
{
    std::u16string shown;
    for (char16_t c : text) {
        if (c < 0x20 || c == 0x7F) {
            text::AppendFormat(shown, "\\x%02X", static_cast<unsigned>(c));
        } else {
            shown.push_back(c);
        }
    }
    // What is left to escape (halves of characters, reordering controls) as every name is.
    return text::EscapeControls(shown);
}

namespace {

// The text is cut to MaxShownCharacters before escaping, so the limit counts stored characters,
// not escaped ones. A 1500-character text shows its first 1024 characters followed by ..." (1500
// characters).
std::u16string Quoted(const std::u16string& text)
{
    std::u16string quoted(1, u'"');
    quoted += PrintableSetting(std::u16string_view(text).substr(0, MaxShownCharacters));
    if (text.size() <= MaxShownCharacters) return quoted + u'"';
    quoted += text::Format("...\" (%zu characters)", text.size());
    return quoted;
}

// Holds references to the view, the source and the findings vector, so it must not outlive them.
// ListObjects must run first, because Object finds names only in byFolded_, which ListObjects
// fills.
class Store {
public:
    Store(const registry::View& view, std::u16string_view source, std::vector<Finding>& findings)
        : view_(view), source_(source), findings_(findings)
    {
    }

    // The objects' names in stored order; false when they cannot be listed.
    bool ListObjects()
    {
        // Not-found means there is no Objects key, so the view is not a store and no finding is
        // added; any other failure is reported.
        const NTSTATUS status = view_.Subkeys(u"Objects", &names_);
        if (status == native::StatusObjectNameNotFound) return false;
        if (status != 0) {
            Problem(text::Format("BCD => the store's objects could not be listed (status 0x%08" PRIX32 ")",
                                 static_cast<uint32_t>(status)));
            return false;
        }
        // Only the first BcdMaxObjects names are kept; the rest are never read.
        if (names_.size() > BcdMaxObjects) names_.resize(BcdMaxObjects);
        // Maps each upper-case name to its stored spelling. When two names differ only in case,
        // emplace keeps the first.
        for (const std::u16string& name : names_) byFolded_.emplace(text::UpperAscii(name), name);
        return true;
    }

    const std::vector<std::u16string>& Names() const { return names_; }

    // The object of that name (any letter case), read once; null when the store has none.
    const StoreObject* Object(std::u16string_view name)
    {
        // Objects are cached under the folded name, so an object named by many inherit lists has
        // its keys read only once.
        const std::u16string folded = text::UpperAscii(name);
        if (const auto cached = objects_.find(folded); cached != objects_.end()) return &cached->second;
        const auto stored = byFolded_.find(folded);
        if (stored == byFolded_.end()) return nullptr;
        StoreObject object;
        object.Name = stored->second;
        const std::u16string key = u"Objects\\" + object.Name;
        std::vector<registry::Value> values;
        // A missing Description key, a missing Type value, non-integer data or a value wider than
        // 32 bits all leave Type at 0.
        if (view_.Values(key + u"\\Description", &values) == 0) {
            if (const registry::Value* type = FindValue(values, u"Type")) {
                if (const std::optional<uint64_t> number = IntegerOf(*type); number && *number <= UINT32_MAX) {
                    object.Type = static_cast<uint32_t>(*number);
                }
            }
        }
        std::vector<std::u16string> elements;
        const NTSTATUS status = view_.Subkeys(key + u"\\Elements", &elements);
        // An object without an Elements key simply has no elements. Any other failure adds a
        // finding, and the object is still cached with no elements.
        if (status != 0 && status != native::StatusObjectNameNotFound) {
            Problem(u"BCD " + PrintableSetting(text::UpperAscii(object.Name)) +
                    text::Format(" => its elements could not be listed (status 0x%08" PRIX32 ")", static_cast<uint32_t>(status)));
        }
        // Subkeys whose name is not an id, repeated ids, unreadable keys and keys without an
        // "Element" value are skipped without a finding. `values` is reused here, so the value is
        // copied before the next read.
        for (const std::u16string& element : elements) {
            const std::optional<uint32_t> id = ElementId(element);
            if (!id || object.Elements.count(*id) != 0) continue;
            if (view_.Values(key + u"\\Elements\\" + element, &values) != 0) continue;
            const registry::Value* data = FindValue(values, u"Element");
            if (!data) continue;
            object.Elements.emplace(*id, Element{element, *data});
        }
        // Nodes of a std::map do not move when other entries are inserted, so the returned pointer
        // and any Element pointers into it stay valid.
        return &objects_.emplace(folded, std::move(object)).first->second;
    }

    // The object's settings: its own elements, then those of its inherit list's objects, each
    // followed in turn before the next, for the ids not set yet. Says so when a list loops back to
    // an object on the way or goes deeper than BcdMaxInheritDepth.
    std::map<uint32_t, Setting> Settings(const StoreObject& object, const std::u16string& label)
    {
        // The path starts with the object itself, so an inherit list that names the checked object
        // is reported as a loop.
        std::map<uint32_t, Setting> settings;
        std::vector<std::u16string> path{text::UpperAscii(object.Name)};
        Gather(object, true, label, settings, path);
        return settings;
    }

    void Problem(std::u16string text)
    {
        findings_.push_back(SourcedFinding(FindingKind::BootSettingsProblem, source_, std::move(text)));
    }

private:
    // try_emplace keeps the first setting seen for each id. Own elements therefore win over
    // inherited ones, and an earlier inherited object, followed through its own list first, wins
    // over a later one. If A inherits [B, C] and B inherits [D], the order is A, B, D, C. From
    // names the object that actually holds the element.
    void Gather(const StoreObject& object, bool own, const std::u16string& label, std::map<uint32_t, Setting>& settings,
                std::vector<std::u16string>& path)
    {
        for (const auto& [id, element] : object.Elements) {
            settings.try_emplace(id, Setting{&element, own ? std::u16string() : object.Name});
        }
        const auto inherit = object.Elements.find(InheritElement);
        if (inherit == object.Elements.end()) return;
        for (const std::u16string& name : StringsOf(inherit->second.Data, MaxInheritEntries)) {
            const std::u16string folded = text::UpperAscii(name);
            // Only a name already on the current path counts as a loop. An object reached twice
            // through different branches is gathered again from the cache and adds nothing new.
            if (std::find(path.begin(), path.end(), folded) != path.end()) {
                Problem(label + u" => its inherit list (14000006) loops back to " + PrintableSetting(text::UpperAscii(name)) +
                        u"; the loop is not followed");
                continue;
            }
            // The path holds the chain from the checked object down. Once it holds more than
            // BcdMaxInheritDepth names, the rest of this list is dropped with one finding, and the
            // caller's level carries on with its own list.
            if (path.size() > BcdMaxInheritDepth) {
                Problem(label + text::Format(" => its inherit list (14000006) goes deeper than %" PRIu32
                                             " objects; the rest is not followed",
                                             BcdMaxInheritDepth));
                return;
            }
            const StoreObject* inherited = Object(name);
            if (!inherited) continue;  // the system skips a name that is no object, and so do we
            path.push_back(folded);
            Gather(*inherited, false, label, settings, path);
            path.pop_back();
        }
    }

    const registry::View& view_;
    std::u16string_view source_;
    std::vector<Finding>& findings_;
    std::vector<std::u16string> names_;
    std::map<std::u16string, std::u16string> byFolded_;
    // The object cache keyed by folded name; Settings hands out pointers into it.
    std::map<std::u16string, StoreObject> objects_;
};

// Chooses which lines apply: debug, path and bootstatuspolicy only for loaders, bcdfilepath only
// for boot managers.
enum class Checked { BootManager, Loader };

// Setting and Meaning point to string literals; Value is the text shown after the setting's name.
struct SettingLine {
    const char* Setting;
    std::u16string Value;
    const char* Meaning;
};

// The settings of one object that weaken Windows, in the order the lines list them.
std::vector<std::pair<uint32_t, SettingLine>> WeakSettings(Checked checked, const std::map<uint32_t, Setting>& settings)
{
    // At most one line per id, pushed in report order. The id is returned so that the caller can
    // look up the element's stored name and where it was inherited from.
    std::vector<std::pair<uint32_t, SettingLine>> lines;
    auto value = [&settings](uint32_t id) -> const registry::Value* {
        const auto it = settings.find(id);
        return it == settings.end() ? nullptr : &it->second.Found->Data;
    };
    auto isTrue = [&value](uint32_t id) {
        const registry::Value* data = value(id);
        // A boolean stored as non-integer data counts as not set.
        return data && BooleanOf(*data).value_or(false);
    };
    if (isTrue(NoIntegrityChecksElement)) {
        lines.push_back({NoIntegrityChecksElement, {"nointegritychecks", u"Yes", "driver signatures are NOT CHECKED"}});
    }
    if (isTrue(TestSigningElement)) {
        lines.push_back({TestSigningElement, {"testsigning", u"Yes", "TEST-SIGNED code is loaded"}});
    }
    if (checked == Checked::Loader && isTrue(KernelDebugElement)) {
        lines.push_back({KernelDebugElement, {"debug", u"Yes", "the kernel debugger is ON"}});
    }
    if (isTrue(BootDebugElement)) {
        lines.push_back({BootDebugElement, {"bootdebug", u"Yes", "the boot debugger is ON"}});
    }
    if (const registry::Value* data = value(LoadOptionsElement)) {
        const std::u16string options = StringOf(*data);
        // This is a case-insensitive substring search, so options such as "/testsigning" or
        // "DDISABLE_INTEGRITY_CHECKS=1" both match.
        const bool integrity = text::FindTextNoCase(options, u"DISABLE_INTEGRITY_CHECKS").has_value();
        const bool testSigning = text::FindTextNoCase(options, u"TESTSIGNING").has_value();
        if (integrity || testSigning) {
            lines.push_back({LoadOptionsElement,
                             {"loadoptions", Quoted(options),
                              integrity && testSigning ? "driver signatures are NOT CHECKED and TEST-SIGNED code is loaded"
                              : integrity              ? "driver signatures are NOT CHECKED"
                                                       : "TEST-SIGNED code is loaded"}});
        }
    }
    if (checked == Checked::BootManager) {
        // Any bcdfilepath on a boot manager is reported, whatever it holds.
        if (const registry::Value* data = value(BcdFilePathElement)) {
            lines.push_back({BcdFilePathElement, {"bcdfilepath", Quoted(StringOf(*data)),
                                                  "the boot manager reads ANOTHER boot configuration store"}});
        }
    }
    // The third member only picks the meaning text. A present element always gives a line, and a
    // non-integer value shows "?".
    for (const auto& [id, name, below] : {std::tuple{TruncateMemoryElement, "truncatememory", "above"},
                                          std::tuple{AvoidLowMemoryElement, "avoidlowmemory", "below"}}) {
        if (const registry::Value* data = value(id)) {
            const std::optional<uint64_t> address = IntegerOf(*data);
            lines.push_back({id, {name, address ? text::Format("0x%" PRIX64, *address) : std::u16string(u"?"),
                                  std::string_view(below) == "above"
                                      ? "memory above this address is left unused, as the Baton Drop exploit "
                                        "(CVE-2022-21894) sets it"
                                      : "memory below this address is left unused, as the Baton Drop exploit "
                                        "(CVE-2022-21894) sets it"}});
        }
    }
    if (checked == Checked::Loader) {
        if (const registry::Value* data = value(ApplicationPathElement)) {
            const std::u16string path = StringOf(*data);
            // The file name is whatever follows the last slash or backslash and is compared
            // ignoring case. "\Windows\system32\winload.efi" gives no line, while a non-string
            // value reads as empty and so is reported.
            const std::size_t slash = path.find_last_of(u"\\/");
            const std::u16string file = slash == std::u16string::npos ? path : path.substr(slash + 1);
            if (!text::EqualNoCase(file, u"winload.efi") && !text::EqualNoCase(file, u"winload.exe")) {
                lines.push_back({ApplicationPathElement, {"path", Quoted(path), "NOT Windows' own loader (winload)"}});
            }
        }
        if (const registry::Value* data = value(BootStatusPolicyElement)) {
            // An optional compared with 1 is equal only when it holds 1, so non-integer data never
            // matches.
            if (IntegerOf(*data) == IgnoreAllFailures) {
                lines.push_back({BootStatusPolicyElement, {"bootstatuspolicy", u"IgnoreAllFailures",
                                                           "failed boots are ignored, so Windows recovery never starts"}});
            }
        }
    }
    if (const registry::Value* data = value(RecoveryEnabledElement)) {
        // This holds only when the value is an integer equal to zero; an absent integer gives no
        // line.
        if (BooleanOf(*data) == false) {
            lines.push_back({RecoveryEnabledElement, {"recoveryenabled", u"No", "Windows recovery is turned OFF"}});
        }
    }
    return lines;
}

std::u16string KindName(Checked checked)
{
    return checked == Checked::BootManager ? u"Windows Boot Manager" : u"Windows Boot Loader";
}


}  // namespace

// Only Kind, Source and Text are set; every other field keeps its default.
Finding SourcedFinding(FindingKind kind, std::u16string_view source, std::u16string text)
{
    Finding finding;
    finding.Kind = kind;
    finding.Source = std::u16string(source);
    finding.Text = std::move(text);
    return finding;
}

// Two passes over the stored names: the first finds boot managers, the second places loaders. An
// untyped object counts as a boot manager only if its name is the boot manager's GUID.
void CheckBcdSettings(const registry::View& view, std::u16string_view source, std::vector<Finding>& findings)
{
    Store store(view, source, findings);
    if (!store.ListObjects()) return;

    // The boot manager first, then the loader it starts by default, then the other loaders.
    std::vector<std::pair<const StoreObject*, Checked>> checked;
    std::u16string defaultObject;
    for (const std::u16string& name : store.Names()) {
        const StoreObject* object = store.Object(name);
        if (!object) continue;
        const bool manager = object->Type == BootManagerType || (object->Type == 0 && text::EqualNoCase(name, BootManagerGuid));
        if (!manager) continue;
        checked.push_back({object, Checked::BootManager});
        // The first boot manager that names a default object decides it; the name is folded for
        // the comparisons below.
        if (const auto it = object->Elements.find(DefaultObjectElement); it != object->Elements.end() && defaultObject.empty()) {
            defaultObject = text::UpperAscii(StringOf(it->second.Data));
        }
    }
    const std::size_t managers = checked.size();
    for (const std::u16string& name : store.Names()) {
        const StoreObject* object = store.Object(name);
        if (!object || object->Type != OsLoaderType) continue;
        const bool isDefault = !defaultObject.empty() && text::UpperAscii(name) == defaultObject;
        // The default loader goes right after the managers, and the other loaders follow in stored
        // order. Names [L1, BM, L2] with BM defaulting to L2 give BM, L2, L1.
        checked.insert(isDefault ? checked.begin() + static_cast<std::ptrdiff_t>(managers) : checked.end(),
                       {object, Checked::Loader});
    }
    // With no boot manager and no loader, nothing is added, not even the summary line.
    if (checked.empty()) return;

    std::size_t found = 0;
    for (const auto& [object, kind] : checked) {
        const bool isDefault = kind == Checked::Loader && text::UpperAscii(object->Name) == defaultObject;
        std::u16string label = u"BCD " + KindName(kind) + u" " + PrintableSetting(text::UpperAscii(object->Name));
        // Settings are resolved with inheritance, so the description itself may come from an
        // inherited object.
        const std::map<uint32_t, Setting> settings = store.Settings(*object, label);
        std::u16string description;
        if (const auto it = settings.find(DescriptionElement); it != settings.end()) {
            description = StringOf(it->second.Found->Data);
            label += u" " + Quoted(description);
        }
        if (isDefault) label += u" (default)";
        // settings.at cannot throw, because WeakSettings returns only ids it found in settings.
        for (auto& [id, line] : WeakSettings(kind, settings)) {
            const Setting& setting = settings.at(id);
            Finding finding;
            finding.Kind = FindingKind::BcdSetting;
            finding.Source = std::u16string(source);
            finding.Object = object->Name;
            finding.ObjectKind = KindName(kind);
            finding.Description = description;
            finding.DefaultObject = isDefault;
            finding.Element = setting.Found->Name;
            finding.Setting = line.Setting;
            finding.Value = line.Value;
            finding.InheritedFrom = setting.From;
            // Gives text such as: BCD Windows Boot Loader {…} "Windows 11" (default) =>
            // testsigning Yes (16000049): TEST-SIGNED code is loaded. The element is shown as
            // stored, and the inherited-from name is upper-cased.
            finding.Text = label + u" => " + text::Widen(line.Setting) + u" " + line.Value + u" (" + PrintableSetting(setting.Found->Name) +
                           (setting.From.empty() ? u"" : u", inherited from " + PrintableSetting(text::UpperAscii(setting.From))) + u"): " +
                           text::Widen(line.Meaning);
            findings.push_back(std::move(finding));
            ++found;
        }
    }
    // Problem findings such as loops do not count toward found. With one boot manager and two
    // loaders, the line reads "BCD => the boot manager and 2 Windows loaders checked: …"; with
    // loaders only, "BCD => 1 Windows loader checked: …".
    if (found == 0) {
        const std::size_t loaders = checked.size() - managers;
        findings.push_back(SourcedFinding(
            FindingKind::BootSettingsSummary, source,
            text::Format("BCD => %s%s%zu Windows loader%s checked: no setting that weakens Windows",
                         managers != 0 ? "the boot manager" : "", managers != 0 ? " and " : "", loaders,
                         loaders == 1 ? "" : "s")));
    }
}

// Not-found means the store has no EmsSettings object, so nothing is added. Any other failure
// still lists whatever names were returned, then a problem line, then the closing line. With
// whiteList set, names containing WhiteListedEmsElement are skipped.
void ListStoreEmsSettings(const registry::View& store, bool whiteList, std::u16string_view source,
                          std::vector<Finding>& findings)
{
    std::vector<std::u16string> elements;
    const NTSTATUS status = store.Subkeys(std::u16string(EmsObjectKey) + u"\\Elements", &elements);
    if (status == native::StatusObjectNameNotFound) return;
    for (const std::u16string& name : elements) {
        if (whiteList && name.find(WhiteListedEmsElement) != std::u16string::npos) continue;
        findings.push_back(EmsElementFinding(name));
        findings.back().Source = std::u16string(source);
    }
    if (status != 0) {
        findings.push_back(SourcedFinding(FindingKind::BootSettingsProblem, source,
                                          text::Format("BCD EmsSettings => the elements could not be listed (status 0x%08" PRIX32 ")",
                                                       static_cast<uint32_t>(status))));
    }
    findings.push_back(ListEndFinding());
}

// A value from 1 to 999 is zero-padded to three digits, so 1 gives "ControlSet001". Zero, more
// than 999, or non-integer data give none.
std::optional<std::u16string> CurrentControlSetName(const registry::View& system)
{
    std::vector<registry::Value> values;
    if (system.Values(u"Select", &values) != 0) return std::nullopt;
    const registry::Value* current = FindValue(values, u"Current");
    if (!current) return std::nullopt;
    const std::optional<uint64_t> number = IntegerOf(*current);
    if (!number || *number == 0 || *number > 999) return std::nullopt;
    return text::Format("ControlSet%03" PRIu64, *number);
}

// A missing Control key or a missing value adds nothing.
void ListViewStartOptions(const registry::View& system, std::u16string_view control, std::u16string_view source,
                          std::vector<Finding>& findings)
{
    std::vector<registry::Value> values;
    if (system.Values(control, &values) != 0) return;
    const registry::Value* options = FindValue(values, u"SystemStartOptions");
    if (!options) return;
    findings.push_back(StartOptionsFinding(StringOf(*options)));
    findings.back().Source = std::u16string(source);
}

// Each of the two values present adds one line. A nonzero value shows "on", zero shows "OFF", and
// non-integer data shows "?": Enabled = 0 gives "Memory integrity (…) : OFF
// (DeviceGuard\Scenarios\HypervisorEnforcedCodeIntegrity\Enabled = 0)".
void ListWindowsState(const registry::View& system, std::u16string_view control, std::u16string_view source,
                      std::vector<Finding>& findings)
{
    struct StateValue {
        const char16_t* Key;
        const char16_t* Name;
        const char* Setting;
        const char* Label;
    };
    for (const StateValue& state :
         {StateValue{u"SecureBoot\\State", u"UEFISecureBootEnabled", "secureBoot", "Secure Boot"},
          StateValue{u"DeviceGuard\\Scenarios\\HypervisorEnforcedCodeIntegrity", u"Enabled", "memoryIntegrity",
                     "Memory integrity (hypervisor-enforced code integrity)"}}) {
        std::vector<registry::Value> values;
        if (system.Values(std::u16string(control) + u"\\" + state.Key, &values) != 0) continue;
        const registry::Value* value = FindValue(values, state.Name);
        if (!value) continue;
        const std::optional<uint64_t> number = IntegerOf(*value);
        Finding finding;
        finding.Kind = FindingKind::WindowsState;
        finding.Source = std::u16string(source);
        finding.Setting = state.Setting;
        finding.Path = std::u16string(state.Key) + u"\\" + state.Name;
        finding.Value = number ? text::Format("%" PRIu64, *number) : std::u16string(u"?");
        finding.Text = text::Widen(state.Label) + u" : " + (!number ? u"?" : *number != 0 ? u"on" : u"OFF") + u" (" +
                       finding.Path + u" = " + finding.Value + u")";
        findings.push_back(std::move(finding));
    }
}

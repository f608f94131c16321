// The boot configuration check on stores made from the input: objects of a few names (so that
// inherit lists name each other, loops included) and types, with the elements the check reads
// holding data of any type and length; and the SYSTEM hive readers on control sets made likewise.
// Every line must stay one line, and the check must end.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "base/text.h"
#include "platform/registry_view.h"
#include "scan/bcd_check.h"

namespace {

// Keys by their path folded to upper case: the names of their subkeys, and their values.
class MemoryView : public registry::View {
public:
    struct Key {
        std::vector<std::u16string> Subkeys;
        std::vector<registry::Value> Values;
    };

    // Makes the key at `path` and every key above it, each listed by its parent once.
    Key& Add(const std::u16string& path)
    {
        const std::u16string folded = text::UpperAscii(path);
        if (const auto it = keys_.find(folded); it != keys_.end()) return it->second;
        const std::size_t slash = path.rfind(u'\\');
        if (slash != std::u16string::npos) Add(path.substr(0, slash)).Subkeys.push_back(path.substr(slash + 1));
        else keys_[u""].Subkeys.push_back(path);
        return keys_[folded];
    }

    native::NTSTATUS Subkeys(std::u16string_view path, std::vector<std::u16string>* names) const override
    {
        const auto it = keys_.find(text::UpperAscii(path));
        if (it == keys_.end()) return native::StatusObjectNameNotFound;
        *names = it->second.Subkeys;
        return 0;
    }
    native::NTSTATUS Values(std::u16string_view path, std::vector<registry::Value>* values) const override
    {
        const auto it = keys_.find(text::UpperAscii(path));
        if (it == keys_.end()) return native::StatusObjectNameNotFound;
        *values = it->second.Values;
        return 0;
    }

private:
    std::map<std::u16string, Key> keys_;
};

const char16_t* const Names[] = {u"{9dea862c-5cdd-4e70-acc1-f32b344d4795}", u"{11111111-0000-0000-0000-000000000001}",
                                 u"{11111111-0000-0000-0000-000000000002}", u"{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}",
                                 u"{7EA2E1AC-2E61-4728-AAA3-896D9D0A9F0E}", u"x\r\ny"};
const uint32_t Types[] = {0x10100002, 0x10200003, 0x20200003, 0x10100001, 0};
const char16_t* const Elements[] = {u"12000004", u"23000003", u"14000006", u"12000002", u"12000030", u"22000023",
                                    u"16000048", u"16000049", u"16000010", u"260000a0", u"15000007", u"1500000E",
                                    u"250000E0", u"16000009", u"16000020", u"zz", u"123456789"};
const uint32_t ValueTypes[] = {registry::RegSz, registry::RegBinary, registry::RegDword, registry::RegMultiSz,
                               registry::RegQword, 0x12345678};

registry::Value FuzzedValue(FuzzedDataProvider& input, const char16_t* name)
{
    registry::Value value;
    value.Name = name;
    value.Type = input.PickValueInArray(ValueTypes);
    if (input.ConsumeBool()) {
        // An inherit list or an object name: names of the store, in UTF-16LE.
        const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 4);
        for (std::size_t i = 0; i < count; ++i) {
            for (const char16_t* c = input.PickValueInArray(Names); *c; ++c) {
                value.Data.push_back(static_cast<uint8_t>(*c));
                value.Data.push_back(static_cast<uint8_t>(*c >> 8));
            }
            value.Data.insert(value.Data.end(), {0, 0});
        }
    } else {
        const std::string bytes = input.ConsumeRandomLengthString(64);
        value.Data.assign(bytes.begin(), bytes.end());
    }
    return value;
}

void CheckLines(const std::vector<Finding>& findings)
{
    for (const Finding& finding : findings) {
        if (finding.Kind == FindingKind::ListEnd || finding.Kind == FindingKind::BcdElement ||
            finding.Kind == FindingKind::StartOptions) {
            continue;  // their texts are the system's own, as the running system's listings show them
        }
        if (finding.Text.find(u'\n') != std::u16string::npos || finding.Text.find(u'\r') != std::u16string::npos) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    MemoryView store;
    const std::size_t objects = input.ConsumeIntegralInRange<std::size_t>(0, 6);
    for (std::size_t i = 0; i < objects; ++i) {
        const std::u16string key = std::u16string(u"Objects\\") + input.PickValueInArray(Names);
        if (input.ConsumeBool()) {
            registry::Value type;
            type.Name = u"Type";
            type.Type = registry::RegDword;
            const uint32_t number = input.PickValueInArray(Types);
            for (int b = 0; b < 4; ++b) type.Data.push_back(static_cast<uint8_t>(number >> (8 * b)));
            store.Add(key + u"\\Description").Values.push_back(type);
        }
        const std::size_t elements = input.ConsumeIntegralInRange<std::size_t>(0, 8);
        for (std::size_t e = 0; e < elements; ++e) {
            MemoryView::Key& element = store.Add(key + u"\\Elements\\" + input.PickValueInArray(Elements));
            element.Values.push_back(FuzzedValue(input, input.ConsumeBool() ? u"Element" : u"element"));
        }
    }
    std::vector<Finding> findings;
    CheckBcdSettings(store, u"", findings);
    ListStoreEmsSettings(store, input.ConsumeBool(), u"", findings);
    CheckLines(findings);

    MemoryView system;
    system.Add(u"Select").Values.push_back(FuzzedValue(input, u"Current"));
    for (const char16_t* key : {u"ControlSet001\\Control", u"ControlSet001\\Control\\SecureBoot\\State",
                                u"ControlSet001\\Control\\DeviceGuard\\Scenarios\\HypervisorEnforcedCodeIntegrity"}) {
        MemoryView::Key& added = system.Add(key);
        for (const char16_t* name : {u"SystemStartOptions", u"UEFISecureBootEnabled", u"Enabled"}) {
            if (input.ConsumeBool()) added.Values.push_back(FuzzedValue(input, name));
        }
    }
    findings.clear();
    if (const std::optional<std::u16string> controlSet = CurrentControlSetName(system)) {
        ListViewStartOptions(system, *controlSet + u"\\Control", u"", findings);
        ListWindowsState(system, *controlSet + u"\\Control", u"", findings);
    }
    CheckLines(findings);
    return 0;
}

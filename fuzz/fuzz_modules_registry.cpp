// The readers of what the system hands back about loaded modules and the registry: the driver check
// and the two boot settings listings, on a machine whose module list, drive files, boot
// configuration elements and Control values are made from the input.
//
// The input is read as a sequence of choices (FuzzedDataProvider); the machine is built as JSON and
// loaded like any description, so every record the readers see is one the stand-in lays out.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "app/result_lists.h"
#include "app/result_store_memory.h"
#include "platform/standin/standin.h"
#include "scan/boot_settings.h"
#include "scan/driver_check.h"

namespace {

using Json = nlohmann::json;

// UTF-8 of code points U+0001 to U+00FF: what a module path may hold.
std::string Latin1(const std::string& bytes)
{
    std::string text;
    for (unsigned char c : bytes) {
        if (c == 0) c = 1;
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else {
            text.push_back(static_cast<char>(0xC0 | c >> 6));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

std::string Piece(FuzzedDataProvider& input, std::size_t longest)
{
    static const char* const Words[] = {"\\SystemRoot\\", "\\??\\", "C:\\Windows\\", "\\Windows\\", "system32\\",
                                        "Drivers\\", "dump_atapi.sys", ".sys", ":\\", "\\", "16000020",
                                        "SystemStartOptions", "250000E0", "c:"};
    if (input.ConsumeBool()) return input.PickValueInArray(Words);
    return Latin1(input.ConsumeRandomLengthString(longest));
}

std::string Text(FuzzedDataProvider& input, std::size_t pieces, std::size_t longest)
{
    std::string text;
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(1, pieces);
    for (std::size_t i = 0; i < count; ++i) text += Piece(input, longest);
    return text;
}

Json Machine(FuzzedDataProvider& input)
{
    Json machine = {{"version", 1}};
    const std::string windowsFolder = input.ConsumeBool() ? "C:\\Windows" : Text(input, 3, 20);
    machine["os"] = {{"windowsFolder", windowsFolder}};

    Json modules = Json::array();
    Json files = Json::array();
    const std::size_t moduleCount = input.ConsumeIntegralInRange<std::size_t>(0, 8);
    for (std::size_t i = 0; i < moduleCount; ++i) {
        const std::string path = Text(input, 6, 80);
        modules.push_back({{"path", path}, {"base", input.ConsumeIntegral<uint64_t>()},
                           {"size", input.ConsumeIntegral<uint32_t>()}});
        if (input.ConsumeBool()) {
            // Mostly the file the driver check will look for, so that it finds it present or locked.
            const std::string file = input.ConsumeBool() ? Text(input, 4, 40)
                                                         : standin::ToHost(DrivePathOf(standin::FromHost(path),
                                                                                       standin::FromHost(windowsFolder)));
            files.push_back({{"path", file}, {"state", input.ConsumeBool() ? "present" : "locked"}});
        }
    }
    machine["modules"] = modules;
    machine["files"] = files;

    Json registry = Json::object();
    if (input.ConsumeBool()) {
        Json subkeys = Json::array();
        const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 8);
        for (std::size_t i = 0; i < count; ++i) subkeys.push_back(Text(input, 3, 300));
        registry["\\Registry\\Machine\\BCD00000000\\Objects\\{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}\\Elements"] =
            {{"subkeys", subkeys}};
    }
    if (input.ConsumeBool()) {
        Json values = Json::array();
        const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 6);
        for (std::size_t i = 0; i < count; ++i) {
            Json value = {{"name", Text(input, 3, 300)}};
            switch (input.ConsumeIntegralInRange<int>(0, 3)) {
            case 0: value["type"] = "sz"; value["data"] = Text(input, 4, 600); break;
            case 1: value["type"] = "dword"; value["data"] = input.ConsumeIntegral<uint32_t>(); break;
            case 2: {
                value["type"] = input.ConsumeIntegral<uint32_t>();
                static constexpr char Digits[] = "0123456789abcdef";
                std::string hex;
                for (unsigned char c : input.ConsumeRandomLengthString(700)) {
                    hex.push_back(Digits[c >> 4]);
                    hex.push_back(Digits[c & 0x0F]);
                }
                value["hex"] = hex;
                break;
            }
            default: value["type"] = "binary"; value["hex"] = ""; break;
            }
            values.push_back(value);
        }
        registry["\\Registry\\Machine\\System\\CurrentControlSet\\Control"] = {{"values", values}};
    }
    if (!registry.empty()) machine["registry"] = registry;
    return machine;
}

bool StartsWith(const std::u16string& text, std::u16string_view start) { return text.rfind(start, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const bool whiteLists = input.ConsumeBool();
    const std::string description = Machine(input).dump();
    if (!standin::LoadMachineText(description, "/", "fuzz.json").empty()) return 0;

    std::vector<Finding> found;
    CheckDrivers(whiteLists, found);
    for (const Finding& finding : found) {
        const bool driver = finding.Kind == FindingKind::Driver && StartsWith(finding.Text, u"DRIVER  : ");
        const bool failed = finding.Kind == FindingKind::ListFailed && StartsWith(finding.Text, u"DRIVERS => module list ");
        if (!driver && !failed) std::abort();
    }
    found.clear();
    ListBcdEmsSettings(whiteLists, found);
    for (std::size_t row = 0; row < found.size(); ++row) {
        const std::u16string& line = found[row].Text;
        if (row + 1 == found.size() ? line != u"\r\n" : !StartsWith(line, u"BCD EmsSettings {")) std::abort();
    }
    found.clear();
    ListStartOptions(found);
    // The stand-in lays out every record whole and ends each enumeration as the system does: no
    // listing of it stops early.
    for (const Finding& finding : found) {
        if (finding.Kind == FindingKind::ListFailed) std::abort();
    }
    standin::ClearAudit();
    standin::ResetMachine();
    return 0;
}

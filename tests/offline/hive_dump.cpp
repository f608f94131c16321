// A test-only tool over the offline hive view (platform/offline/hive_view.h), for
// tests/offline/hive_view_test.sh:
//
//   hive_dump HIVE [PATH]
//
// Opens the hive file through offline::OpenHive and prints the key PATH (default: the root) and
// every key below it, depth first, subkeys in the view's order, one line each, in UTF-8:
//   key<TAB>path
//   value<TAB>path<TAB>name<TAB>type<TAB>whole|cut<TAB>data in hexadecimal
//   status<TAB>path<TAB>subkeys|values<TAB>0xXXXXXXXX     a call that did not give 0
// A key's path is PATH as given, then the names as the view gives them, joined by backslashes; the
// root's is empty. Names have their control characters escaped. A hive that does not open gives
// "problem: ..." on the standard error. The exit code is 1 when the hive does not open or any call
// gave a status, 2 on bad usage.
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/offline/hive_view.h"

namespace {

// Keys deeper than this are not walked: a damaged hive can hold a key among its own subkeys.
constexpr int MaxDepth = 512;

std::string Show(const std::u16string& text) { return text::ToUtf8(text::EscapeControls(text)); }

bool Walk(const registry::View& view, const std::u16string& path, int depth)
{
    std::printf("key\t%s\n", Show(path).c_str());
    bool clean = true;
    std::vector<registry::Value> values;
    if (const native::NTSTATUS status = view.Values(path, &values)) {
        std::printf("status\t%s\tvalues\t0x%08" PRIX32 "\n", Show(path).c_str(), static_cast<uint32_t>(status));
        clean = false;
    }
    for (const registry::Value& value : values) {
        std::printf("value\t%s\t%s\t%" PRIu32 "\t%s\t", Show(path).c_str(), Show(value.Name).c_str(), value.Type,
                    value.Cut ? "cut" : "whole");
        for (const uint8_t byte : value.Data) std::printf("%02x", byte);
        std::printf("\n");
    }
    std::vector<std::u16string> names;
    if (const native::NTSTATUS status = view.Subkeys(path, &names)) {
        std::printf("status\t%s\tsubkeys\t0x%08" PRIX32 "\n", Show(path).c_str(), static_cast<uint32_t>(status));
        return false;
    }
    if (depth >= MaxDepth) return clean;
    for (const std::u16string& name : names) {
        clean = Walk(view, path.empty() ? name : path + u'\\' + name, depth + 1) && clean;
    }
    return clean;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: hive_dump HIVE [PATH]\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "problem: %s cannot be opened\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string problem;
    auto view = offline::OpenHive(std::move(bytes), &problem);
    if (!view) {
        std::fprintf(stderr, "problem: %s\n", problem.c_str());
        return 1;
    }
    return Walk(*view, argc == 3 ? text::FromUtf8(argv[2]) : std::u16string(), 0) ? 0 : 1;
}

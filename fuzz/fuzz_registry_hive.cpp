// A registry hive of any bytes (platform/offline/hive_view.h): opened with offline::OpenHive, then
// walked depth first from the root, at most 32 keys deep and 10,000 keys in all, every key's
// subkeys listed and values read, and a few fixed paths looked up.
//
// The input: one byte of choices, then the hive file.
//   byte 0, bit 0   the target writes the base block's checksum (over the first 508 bytes) before
//                   opening, so that a mutated base block (root offset, bins size, version) gets
//                   past libregf's check of it
//
// A refused hive gives one line "not a registry hive: ..."; a key gives 0 or its status, never a
// listing past MaxEntries or data past MaxValueData (exactly MaxValueData bytes when Cut); a name
// that a key lists is found by its path (or the key turns out damaged).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "platform/offline/hive_view.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

constexpr int MaxDepth = 32;
constexpr int MaxKeys = 10000;

bool Acceptable(native::NTSTATUS status)
{
    return status == native::StatusSuccess || status == native::StatusFileCorruptError;
}

void Walk(const registry::View& view, const std::u16string& path, int depth, int* keys)
{
    if (++*keys > MaxKeys) return;
    std::vector<registry::Value> values;
    const native::NTSTATUS valuesStatus = view.Values(path, &values);
    if (!Acceptable(valuesStatus)) Fail();
    if (values.size() > registry::MaxEntries) Fail();
    for (const registry::Value& value : values) {
        if (value.Data.size() > registry::MaxValueData) Fail();
        if (value.Cut && value.Data.size() != registry::MaxValueData) Fail();
    }
    std::vector<std::u16string> names;
    const native::NTSTATUS subkeysStatus = view.Subkeys(path, &names);
    if (!Acceptable(subkeysStatus)) Fail();
    if (names.size() > registry::MaxEntries) Fail();
    if (depth >= MaxDepth) return;
    for (const std::u16string& name : names) {
        // A damaged hive can hold a name that no path can give: empty, or with a backslash.
        if (name.empty() || name.find(u'\\') != std::u16string::npos) continue;
        Walk(view, path.empty() ? name : path + u'\\' + name, depth + 1, keys);
        if (*keys > MaxKeys) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    if ((data[0] & 1) && bytes.size() >= 512) {
        uint32_t sum = 0;
        for (std::size_t at = 0; at < 508; at += 4) sum ^= little_endian::Load32(bytes.data() + at);
        little_endian::Store32(bytes.data() + 508, sum == 0 ? 1 : sum == 0xFFFFFFFF ? 0xFFFFFFFE : sum);
    }
    std::string problem;
    auto view = offline::OpenHive(std::move(bytes), &problem);
    if (!view) {
        if (problem.rfind("not a registry hive: ", 0) != 0 || problem.find('\n') != std::string::npos) Fail();
        return 0;
    }
    int keys = 0;
    Walk(*view, u"", 0, &keys);
    std::vector<std::u16string> names;
    std::vector<registry::Value> values;
    for (const char16_t* path : {u"objects", u"OBJECTS\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\\Elements", u"Objects\\",
                                 u"\\Objects", u"Select", u"ControlSet001\\Control"}) {
        const native::NTSTATUS status = view->Subkeys(path, &names);
        if (!Acceptable(status) && status != native::StatusObjectNameNotFound && status != native::StatusObjectNameInvalid) Fail();
        view->Values(path, &values);
    }
    return 0;
}

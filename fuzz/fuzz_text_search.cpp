// Texts the system hands back about drivers and boot settings: module paths and registry subkey
// names. The input is split in two UTF-16 texts at its first 0x0000 unit: a text and a pattern.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "scan/boot_settings.h"
#include "scan/driver_check.h"

namespace {

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::u16string units;
    for (std::size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    const std::size_t split = units.find(u'\0');
    const std::u16string text = units.substr(0, split);
    const std::u16string pattern = split == std::u16string::npos ? std::u16string() : units.substr(split + 1);

    // A position found is a real occurrence, folding a to z only; none for an empty pattern.
    const std::optional<std::size_t> found = text::FindTextNoCase(text, pattern);
    if (pattern.empty() && found) std::abort();
    if (found) {
        if (*found + pattern.size() > text.size()) std::abort();
        for (std::size_t k = 0; k < pattern.size(); ++k) {
            if (Upper(text[*found + k]) != Upper(pattern[k])) std::abort();
        }
    }

    if (ElementName(text).empty()) std::abort();
    IsWhiteListedModule(text);
    DrivePathOf(text, pattern);
    DrivePathOf(text, u"C:\\Windows");
    return 0;
}

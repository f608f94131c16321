// The 16-bit listing of a sector, in its text form and in its record form: any 512 bytes decode,
// and the two forms carry the same lines.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "report/boot_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    auto* sector = static_cast<uint8_t*>(std::calloc(512, 1));
    std::memcpy(sector, data, size < 512 ? size : 512);

    const std::optional<std::u16string> text = ListBootCode(sector);
    const ListingRecord record = ListBootCodeRecord(sector);

    // The record form: the same lines, complete when the text form is there.
    if (!text) {
        if (record.Complete) std::abort();
    } else {
        if (!record.Complete) std::abort();
        std::u16string joined;
        for (const std::u16string& line : record.Lines) joined += line + u"\r\n";
        if (joined != *text) std::abort();
        // Every line starts with its offset inside the sector.
        std::size_t at = 0;
        while (at < text->size()) {
            if (text->compare(at, 2, u"0x") != 0) std::abort();
            const std::size_t end = text->find(u"\r\n", at);
            if (end == std::u16string::npos) std::abort();
            at = end + 2;
        }
    }
    std::free(sector);
    return 0;
}

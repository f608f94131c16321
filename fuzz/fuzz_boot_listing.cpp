// The 16-bit listing of a sector, in its text form and in its list form: any 512 bytes decode, and
// the two forms carry the same lines.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/result_lists.h"
#include "report/boot_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    auto* sector = static_cast<uint8_t*>(std::calloc(512, 1));
    std::memcpy(sector, data, size < 512 ? size : 512);

    const std::optional<std::u16string> text = ListBootCode(sector);
    ClearList(ResultList::MbrHexList);
    ListBootCodeRows(sector);

    // The list form: a heading row, one row per line, a closing empty row.
    const std::size_t rows = ListRowCount(ResultList::MbrHexList);
    if (!text) {
        if (rows != 1) std::abort();
    } else {
        if (rows < 2 || !ListCellText(ResultList::MbrHexList, rows - 1, 0).empty()) std::abort();
        std::u16string joined;
        for (std::size_t row = 1; row + 1 < rows; ++row) joined += ListCellText(ResultList::MbrHexList, row, 0) + u"\r\n";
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
    ClearList(ResultList::MbrHexList);
    std::free(sector);
    return 0;
}

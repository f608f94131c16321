// The whole Plover.log of the single-file analysis, built in memory: a sector (the first 512 bytes
// of the input, padded with zeros), a path (the rest, as UTF-16 code units) and the listing flag.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "report/mbr_file_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    auto* sector = static_cast<uint8_t*>(std::calloc(512, 1));
    std::memcpy(sector, data, size < 512 ? size : 512);
    std::u16string path;
    for (std::size_t i = 512; i + 1 < size; i += 2) path.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));

    const bool withListing = WantsAsmListing(path);
    const std::vector<std::u16string> pieces = BuildMbrFileReport(path, sector, withListing);
    // The path stands whole in the report, never cut.
    if (pieces.size() < 3 || pieces[2] != path) std::abort();
    std::size_t length = 0;
    for (const std::u16string& piece : pieces) length += piece.size();
    if (length < 32 * 64) std::abort();  // the hex dump alone is 32 lines of 64 characters

    LogFolderOf(path);
    std::free(sector);
    return 0;
}

// A FAT volume of any bytes (fat_volume.h): opened, listed, a few paths found, and the extents of
// every entry. The reader must end, read only whole sectors within the volume, and give extents
// that cover exactly a file's size inside the volume.
//
// The input: seven bytes of choices, then the volume's bytes.
//   byte 0, bits 0-3   k: when not 0, the volume goes on past its bytes in zeros up to 2^(k+15)
//                      bytes (up to 1 GiB), so that boot sectors that claim large volumes are read
//   byte 0, bits 4-5   which reads fail: none; every read from the 8th on; every read longer than
//                      512 bytes (the boot sector's read of 4096 bytes among them); every third
//   byte 0, bit 6      the partition is 1,536 bytes shorter than the volume's bytes (a boot sector
//                      that claims more than the partition holds)
//   bytes 1-2          a hole: at this sector (little-endian) ...
//   bytes 3-6          ... this many sectors of zeros (little-endian, at most 2^21) are put between
//                      the input's bytes. A FAT32 volume's FATs are at least 256 KiB, mostly zeros:
//                      a seed holds their first sector, then a hole, then the data clusters.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/fat/fat_volume.h"
#include "base/little_endian.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

bool OneLine(const std::string& line) { return !line.empty() && line.find('\n') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 7) return 0;
    const uint8_t choices = data[0];
    const uint64_t holeAt = uint64_t(little_endian::Load16(data + 1)) * 512;
    const uint64_t holeBytes = uint64_t(std::min<uint32_t>(little_endian::Load32(data + 3), 1u << 21)) * 512;
    const uint8_t* bytes = data + 7;
    const uint64_t stored = size - 7;
    uint64_t volumeBytes = (stored > holeAt ? stored + holeBytes : stored + 511) / 512 * 512;
    if (const uint32_t k = choices & 0x0F) volumeBytes = std::max<uint64_t>(volumeBytes, uint64_t(1) << (k + 15));
    if ((choices & 0x40) && volumeBytes > 2048) volumeBytes -= 1536;
    const uint32_t failing = (choices >> 4) & 3;

    uint32_t sectorSize = 512;
    uint64_t reads = 0;
    auto reader = [&](uint64_t offset, uint32_t length, uint8_t* out) {
        // Whole sectors within the volume, and a bounded number of them.
        if (offset % sectorSize || length % sectorSize || length == 0) Fail();
        if (offset > volumeBytes || length > volumeBytes - offset) Fail();
        if (length > 1024 * 1024) Fail();
        if (++reads > 200000) Fail();
        if (failing == 1 && reads >= 8) return false;
        if (failing == 2 && length > 512) return false;
        if (failing == 3 && reads % 3 == 0) return false;
        for (uint32_t i = 0; i < length;) {
            const uint64_t p = offset + i;
            uint64_t q;          // the input's byte at p, when there is one
            uint64_t run;        // bytes from p that are alike (all the input's, or all zeros)
            bool zero = false;
            if (p < holeAt) {
                q = p;
                run = holeAt - p;
            } else if (p < holeAt + holeBytes) {
                zero = true;
                q = 0;
                run = holeAt + holeBytes - p;
            } else {
                q = p - holeBytes;
                run = UINT64_MAX;
            }
            if (!zero && q >= stored) zero = true;
            else if (!zero) run = std::min(run, stored - q);
            const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(run, length - i));
            if (zero) std::memset(out + i, 0, take);
            else std::memcpy(out + i, bytes + q, take);
            i += take;
        }
        return true;
    };

    std::string problem;
    auto volume = fat::Volume::Open(reader, volumeBytes, &problem);
    if (!volume) {
        if (!OneLine(problem)) Fail();
        return 0;
    }
    const fat::Geometry& shape = volume->Shape();
    sectorSize = shape.BytesPerSector;
    if (shape.BytesPerCluster % sectorSize || shape.ClusterCount == 0) Fail();

    fat::Limits limits;
    limits.MaxEntries = 600;
    limits.MaxDepth = 8;
    const fat::Listing listing = volume->List(limits);
    if (listing.Entries.size() > limits.MaxEntries) Fail();
    for (const std::string& line : listing.Problems)
        if (!OneLine(line)) Fail();
    const uint64_t readable = std::min(volumeBytes, shape.VolumeBytes);
    std::size_t index = 0;
    for (const fat::Entry& entry : listing.Entries) {
        if (entry.Depth == 0 || entry.Depth > limits.MaxDepth || entry.Path.empty() || entry.Path[0] != u'\\') Fail();
        if (entry.Directory && entry.Size != 0) Fail();
        // One name a part, none holding a separator: the 8.3 path has as many parts as the long one.
        if (std::count(entry.Path.begin(), entry.Path.end(), u'\\') != entry.Depth ||
            std::count(entry.ShortPath.begin(), entry.ShortPath.end(), u'\\') != entry.Depth ||
            entry.Path.find(u'/') != std::u16string::npos) {
            Fail();
        }
        std::vector<fat::Extent> extents;
        if (volume->FileExtents(entry, &extents, &problem)) {
            uint64_t total = 0;
            for (std::size_t i = 0; i < extents.size(); ++i) {
                const fat::Extent& e = extents[i];
                if (e.Length == 0 || e.Offset > readable || e.Length > readable - e.Offset) Fail();
                if (i > 0 && extents[i - 1].Offset + extents[i - 1].Length == e.Offset) Fail();  // not joined
                total += e.Length;
            }
            if (total != entry.Size) Fail();
        } else if (!OneLine(problem) || !extents.empty()) {
            Fail();
        }
        // Find on the first entries, their paths upper-cased.
        if (index++ < 8) {
            std::u16string upper = entry.Path;
            for (char16_t& c : upper)
                if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
            auto found = volume->Find(upper);
            if (found && (found->Depth == 0 || found->Directory != ((found->Attributes & 0x10) != 0))) Fail();
        }
    }
    for (const char16_t* path : {u"\\EFI\\BOOT\\BOOTX64.EFI", u"\\efi\\microsoft\\boot\\bootmgfw.efi", u"\\EFI", u"\\"}) {
        auto found = volume->Find(path);
        if (found) {
            std::vector<fat::Extent> extents;
            volume->FileExtents(*found, &extents, &problem);
        }
    }
    return 0;
}

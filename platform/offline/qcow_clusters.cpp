/*
 * Finds the compressed clusters of a QCOW2 file that a reader counting sectors from the data's
 * first byte would read past the file's end, and checks whether given bytes hold one whole
 * compressed cluster. ReadQcowTables turns the header into a QcowTables, which
 * CompressedClustersAtTheEnd needs first. That function pulls the L1 table, then every L2 table
 * the L1 table names, through the caller's ReadFileAt, and runs each L2 entry through
 * DecodeCompressedEntry. IsWholeCompressedCluster stands apart and inflates bytes with zlib.
 */
#include "platform/offline/qcow_clusters.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <zlib.h>

namespace offline {
namespace {

// Folds `count` bytes into one number, most significant first; with `count` above 8 the first
// bytes are shifted out.
uint64_t LoadBigEndian(const uint8_t* bytes, std::size_t count)
{
    uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

// qemu refuses L1 tables of more than 32 MiB; so does this reader, rather than read a table a
// damaged header makes up.
constexpr uint64_t MaxL1Length = uint64_t{32} << 20;

// Offsets in L1 entries and in L2 entries of uncompressed clusters: bits 9 to 55.
constexpr uint64_t TableOffsetMask = 0x00fffffffffffe00ULL;

}  // namespace

bool ReadQcowTables(const std::string& header, QcowTables* tables)
{
    // Every field read below, up to the L1 offset at bytes 40 to 47, lies within these 72 bytes.
    if (header.size() < 72) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(header.data());
    const uint64_t version = LoadBigEndian(bytes + 4, 4);
    if (version != 2 && version != 3) return false;
    QcowTables read;
    read.ClusterBits = static_cast<uint32_t>(LoadBigEndian(bytes + 20, 4));
    if (read.ClusterBits < 9 || read.ClusterBits > 21) return false;
    if (LoadBigEndian(bytes + 32, 4) != 0) return false;  // encrypted
    read.L1Count = static_cast<uint32_t>(LoadBigEndian(bytes + 36, 4));
    read.L1Offset = LoadBigEndian(bytes + 40, 8);
    // Version 3 features other than the dirty and corrupt marks (data in another file, extended
    // L2 entries, zstd) change where or how clusters are stored; libqcow opens none of them.
    if (version == 3 && (header.size() < 80 || (LoadBigEndian(bytes + 72, 8) & ~uint64_t{3}) != 0)) return false;
    *tables = read;
    return true;
}

bool DecodeCompressedEntry(uint64_t entry, uint32_t clusterBits, CompressedCluster* cluster)
{
    if (!(entry >> 62 & 1) || clusterBits < 9 || clusterBits > 21) return false;
    // The offset in bits 0 to x - 1, the count of sectors less one in bits x to 61.
    const uint32_t x = 62 - (clusterBits - 8);
    cluster->Offset = entry & ((uint64_t{1} << x) - 1);
    cluster->Sectors = static_cast<uint32_t>((entry >> x) & ((uint64_t{1} << (62 - x)) - 1)) + 1;
    return true;
}

std::vector<CompressedCluster> CompressedClustersAtTheEnd(const QcowTables& tables, uint64_t fileSize,
                                                          const ReadFileAt& read)
{
    std::vector<CompressedCluster> found;
    const uint64_t l1Length = uint64_t{tables.L1Count} * 8;
    // Ordered so that no subtraction wraps: fileSize - L1Offset is taken only once L1Offset is
    // known not to exceed fileSize.
    if (l1Length > MaxL1Length || tables.L1Offset > fileSize || l1Length > fileSize - tables.L1Offset) return found;
    const std::string l1 = read(tables.L1Offset, static_cast<std::size_t>(l1Length));
    if (l1.size() != l1Length) return found;
    const uint64_t clusterLength = uint64_t{1} << tables.ClusterBits;
    std::vector<uint64_t> l2Offsets;
    for (std::size_t at = 0; at < l1.size(); at += 8) {
        const uint64_t offset = LoadBigEndian(reinterpret_cast<const uint8_t*>(l1.data()) + at, 8) & TableOffsetMask;
        if (offset != 0 && offset <= fileSize && clusterLength <= fileSize - offset) l2Offsets.push_back(offset);
    }
    // Sorted and made unique, so an L2 table that several L1 entries name is read, and its
    // clusters counted, once.
    std::sort(l2Offsets.begin(), l2Offsets.end());
    l2Offsets.erase(std::unique(l2Offsets.begin(), l2Offsets.end()), l2Offsets.end());
    for (const uint64_t offset : l2Offsets) {
        const std::string l2 = read(offset, static_cast<std::size_t>(clusterLength));
        if (l2.size() != clusterLength) continue;
        for (std::size_t at = 0; at + 8 <= l2.size(); at += 8) {
            CompressedCluster cluster;
            const uint64_t entry = LoadBigEndian(reinterpret_cast<const uint8_t*>(l2.data()) + at, 8);
            if (!DecodeCompressedEntry(entry, tables.ClusterBits, &cluster)) continue;
            // Offset 1000 with 2 sectors in a 1500-byte file gives 1024 > 500 and is kept; in a
            // 3000-byte file it is passed over.
            if (cluster.Offset >= fileSize || uint64_t{cluster.Sectors} * 512 <= fileSize - cluster.Offset) continue;
            found.push_back(cluster);
            if (found.size() == MaxCompressedClustersAtTheEnd) break;
        }
        if (found.size() == MaxCompressedClustersAtTheEnd) break;
    }
    std::sort(found.begin(), found.end(), [](const CompressedCluster& a, const CompressedCluster& b) {
        return a.Offset != b.Offset ? a.Offset < b.Offset : a.Sectors < b.Sectors;
    });
    return found;
}

bool IsWholeCompressedCluster(const uint8_t* data, std::size_t length, std::size_t clusterLength)
{
    // z_stream counts in uInt, so longer buffers are refused rather than cut.
    if (length > UINT_MAX || clusterLength == 0 || clusterLength > UINT_MAX) return false;
    std::unique_ptr<uint8_t[]> out(new uint8_t[clusterLength]);
    z_stream stream{};
    // Negative window bits ask zlib for a raw deflate stream, with no header, and a window of 2^12
    // bytes.
    if (inflateInit2(&stream, -12) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = out.get();
    stream.avail_out = static_cast<uInt>(clusterLength);
    const int result = inflate(&stream, Z_FINISH);
    // Z_STREAM_END comes only when the stream ends within the output, so one needing more than
    // clusterLength bytes fails; total_out rules out fewer.
    const bool whole = result == Z_STREAM_END && stream.total_out == clusterLength;
    inflateEnd(&stream);
    return whole;
}

}  // namespace offline

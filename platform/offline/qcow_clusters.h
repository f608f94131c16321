// Compressed clusters of a QCOW2 file, as its tables give them.
//
// A compressed cluster's L2 entry holds where its deflate data starts in the file and how many
// 512-byte sectors of the file that data spans, counted from the sector holding its first byte. The
// data ends anywhere in the last of those sectors, and the next compressed cluster may start right
// after it. qemu reads exactly those sectors and lets the last one run past the end of the file;
// `qemu-img convert -c` ends the file with the sector that holds the last compressed data's last
// byte, often before the next cluster boundary.
//
// libqcow counts the same sectors from the data's first byte instead, so it asks for up to 511
// bytes more, and for the compressed clusters in the file's last sector that is past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace offline {

// Where a QCOW2 file's tables are, from its header.
struct QcowTables {
    uint32_t ClusterBits = 0;  // 9 to 21
    uint64_t L1Offset = 0;
    uint32_t L1Count = 0;  // entries
};

// The tables of a version 2 or 3 header; false for version 1, an encrypted image, clusters outside
// 512 bytes to 2 MiB, or a version 3 feature that changes where or how clusters are stored (data in
// another file, extended L2 entries, zstd), whose compressed clusters are left to the library.
bool ReadQcowTables(const std::string& header, QcowTables* tables);

struct CompressedCluster {
    uint64_t Offset = 0;   // of its first byte in the file
    uint32_t Sectors = 0;  // 512-byte sectors of the file, from the one holding Offset
    // The end of the sector that holds its last byte: its data ends at or before this.
    uint64_t End() const { return (Offset & ~uint64_t{511}) + uint64_t{Sectors} * 512; }
};

// An L2 entry (its first eight bytes, as a number) of an image with clusters of 2^clusterBits
// bytes: true and *cluster when it is a compressed cluster.
bool DecodeCompressedEntry(uint64_t entry, uint32_t clusterBits, CompressedCluster* cluster);

// Reads up to `length` bytes at `offset`; fewer at the end of the file.
using ReadFileAt = std::function<std::string(uint64_t offset, std::size_t length)>;

// Of the clusters CompressedClustersAtTheEnd finds, at most this many are kept. They all start
// less than a cluster and a sector before the end of the file, and each of qemu's compressed
// clusters holds at least a few bytes there, so a few thousand at most; more is a made-up table,
// and a cluster not kept is never read past the end.
constexpr std::size_t MaxCompressedClustersAtTheEnd = 65536;

// Every compressed cluster whose data starts before `fileSize` and that a reader counting its
// sectors from the data's first byte would read past `fileSize`, sorted by Offset. The L1 table
// and each L2 table it names are read whole from the file (bounded by its size); tables that
// are not whole in the file are passed over.
std::vector<CompressedCluster> CompressedClustersAtTheEnd(const QcowTables& tables, uint64_t fileSize,
                                                          const ReadFileAt& read);

// True when `data` starts with one raw deflate stream (windows of 2^12 bytes, as qemu compresses
// clusters) that ends within `length` bytes and inflates to exactly `clusterLength` bytes: a
// compressed cluster that is whole. A stream cut short, one that inflates to more or fewer bytes,
// or bytes that are no such stream are false.
bool IsWholeCompressedCluster(const uint8_t* data, std::size_t length, std::size_t clusterLength);

}  // namespace offline

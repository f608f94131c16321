// Compressed QCOW2 clusters: when the bytes the file holds of one are the whole cluster.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/offline/qcow_clusters.h"

namespace {

// Raw deflate with windows of 2^12 bytes, as qemu compresses a cluster.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& data)
{
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -12, 9, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&stream, data.size()));
    stream.next_in = const_cast<uint8_t*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A stream that ends before its cluster is full would leave the rest of the cluster as whatever
// the reader's buffer held; one cut short may still fill the cluster with the bytes it has, but
// the file lacks some of what was written.
TEST(QcowClusters, OnlyAStreamThatEndsInTheFileWithExactlyAClusterIsWhole)
{
    constexpr std::size_t ClusterLength = 4096;
    std::vector<uint8_t> cluster(2 * ClusterLength);
    uint32_t state = 1;
    for (uint8_t& byte : cluster) {
        state = state * 1103515245 + 12345;
        byte = static_cast<uint8_t>('A' + (state >> 16) % 26);
    }
    auto prefix = [](const std::vector<uint8_t>& bytes, std::size_t count) {
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    };
    const std::vector<uint8_t> whole = Compress(prefix(cluster, ClusterLength));
    std::vector<uint8_t> followed = whole;
    followed.insert(followed.end(), cluster.begin(), cluster.begin() + 700);
    struct Case {
        const char* What;
        std::vector<uint8_t> Data;
        bool Whole;
    };
    const Case cases[] = {
        {"the stream alone", whole, true},
        {"the stream and the next cluster's bytes", followed, true},
        {"the stream without its last byte", prefix(whole, whole.size() - 1), false},
        {"the stream's first half", prefix(whole, whole.size() / 2), false},
        {"a stream of half a cluster", Compress(prefix(cluster, ClusterLength / 2)), false},
        {"a stream of two clusters", Compress(cluster), false},
        {"bytes that are no stream", prefix(cluster, ClusterLength), false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(offline::IsWholeCompressedCluster(c.Data.data(), c.Data.size(), ClusterLength), c.Whole) << c.What;
    }
}

}  // namespace

// The true floor of a scan: a plain program that opens the disk's image, preads the sectors a scan
// of that disk reads, in the same order and as often, and hashes each one (MD5, and SHA-1 of
// sector 0 as the report gives both), with nothing of Kestrel in between: no native layer, no
// stand-in, no identification. A scan's cost per disk is measured against this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <unistd.h>

namespace io_floor {

// Sector numbers from `first` to `last`, both included.
inline void AddRange(std::vector<uint64_t>& sectors, uint64_t first, uint64_t last)
{
    for (uint64_t sector = first; sector <= last; ++sector) sectors.push_back(sector);
}

// Reads and hashes the sectors of one disk, each read by `read(sector, offset)` (the bytes it
// gave, or a negative number); false when one cannot be read. The digests go into `sink` so that
// none is left out by the compiler.
template <typename Read>
bool ReadAndHash(Read&& read, const std::vector<uint64_t>& sectors, uint64_t& sink)
{
    alignas(64) uint8_t sector[512];
    uint8_t digest[SHA1_DIGEST_SIZE];
    for (const uint64_t number : sectors) {
        // A sector past the image's end reads as zeros, as the disk it stands for holds them.
        const ssize_t got = read(sector, number * 512);
        if (got < 0) return false;
        if (static_cast<std::size_t>(got) < sizeof sector) std::memset(sector + got, 0, sizeof sector - got);
        md5_ctx md5;
        md5_init(&md5);
        md5_update(&md5, sizeof sector, sector);
        md5_digest(&md5, MD5_DIGEST_SIZE, digest);
        sink += digest[0];
        if (number == 0) {
            sha1_ctx sha1;
            sha1_init(&sha1);
            sha1_update(&sha1, sizeof sector, sector);
            sha1_digest(&sha1, SHA1_DIGEST_SIZE, digest);
            sink += digest[0];
        }
    }
    return true;
}

// The same with pread of an open file.
inline bool ReadAndHash(int descriptor, const std::vector<uint64_t>& sectors, uint64_t& sink)
{
    return ReadAndHash(
        [descriptor](uint8_t* sector, uint64_t offset) {
            return ::pread(descriptor, sector, 512, static_cast<off_t>(offset));
        },
        sectors, sink);
}

// Opens `image` for reading: -1 when it cannot be opened.
inline int OpenImage(const std::string& image) { return ::open(image.c_str(), O_RDONLY | O_CLOEXEC); }

}  // namespace io_floor

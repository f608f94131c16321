// A whole disk's layout from any bytes: the MBR, an extended chain that may loop or run off the
// disk, a GPT with any header and entries, on a disk of 512-byte or of 4096-byte sectors whose
// reads may fail. The decode must end, read only sectors of the disk, and give partitions that lie
// on it; what it gives must not depend on the bytes a failed read left in the buffer.
//
// The input: five bytes of choices, then the disk.
//   byte 0, bit 0      the disk's sector size: 512, or 4096 when set (every sector number and count
//                      the decoder sees is then in 4096-byte sectors)
//   byte 0, bits 1-2   which reads fail: none; every read from read N on (N = byte 1, the first
//                      read is read 0); read i when bit i % 32 of the mask is set; a read that
//                      covers a sector s whose bit s % 32 of the mask is set
//   byte 0, bits 3-6   k: when not 0, the disk goes on past its bytes for 2^(2k+6) more sectors of
//                      zeros (up to 2^36), which puts far sectors and large counts on it
//   byte 0, bit 7      the GPT headers in sector 1, in the sector that one names as its alternate
//                      and in the last sector get the CRCs they should have (of their entry array,
//                      then of themselves), so that entries other than the seeds' get decoded
//   bytes 1-4          the mask (little-endian)
// The disk is the rest of the input in whole sectors, then zeros; it has at least 3 sectors, so that
// GPT headers have somewhere to be, and its last sector is the disk's sector 1 (a backup GPT header
// often sits there).
//
// Each input is decoded three times: with reads that all succeed (the reference); with the plan's
// failures, a failed read filling its buffer with a poison sector that would itself decode (a boot
// record with a logical partition and a link, a GPT header of its own sector with no entries); and
// with the same failures, a failed read filling its buffer with the disk's own bytes. The last two
// must give the same layout, notes and all: a decoder that took anything from a failed read would
// list the poison in one and the disk's bytes in the other. Failed reads only take away: with them
// a GPT is found only where the whole disk has one, and an MBR listing is the whole disk's cut
// short. A disk of 4096-byte sectors without a 0xEE slot decodes as the disk of 512-byte sectors
// made of the first 512 bytes of each of its sectors, which holds the MBR path to counting in the
// disk's own sectors.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/disk_layout.h"
#include "base/little_endian.h"

namespace {

using little_endian::Load32;
using little_endian::Load64;
using little_endian::Store32;
using little_endian::Store64;

enum class FailWhen { Never, FromReadN, ReadsInMask, SectorsInMask };

struct Disk {
    uint32_t SectorSize = 512;
    uint64_t Sectors = 0;
    std::vector<uint8_t> Stored;  // the sectors from 0 that the input fills (and zeros up to them)
    std::vector<uint8_t> Last;    // the disk's last sector
    std::vector<uint8_t> Zeros;

    const uint8_t* Sector(uint64_t s) const
    {
        if (s == Sectors - 1) return Last.data();
        if (s < Stored.size() / SectorSize) return Stored.data() + s * SectorSize;
        return Zeros.data();
    }
    uint8_t* Writable(uint64_t s)
    {
        if (s == Sectors - 1) return Last.data();
        if (s < Stored.size() / SectorSize) return Stored.data() + s * SectorSize;
        return nullptr;
    }
};

// Writes into the GPT header in sector `s`, if there is one, the CRC of the entry array it names
// (when the array lies on the disk and is small enough to be read), then its own CRC. An array that
// holds a header sealed after it keeps a CRC that no longer fits.
void SealGptHeader(Disk& disk, uint64_t s)
{
    uint8_t* header = disk.Writable(s);
    if (header == nullptr || std::memcmp(header, "EFI PART", 8) != 0) return;
    const uint64_t entriesLba = Load64(header + 72);
    const uint64_t bytes = uint64_t{Load32(header + 80)} * Load32(header + 84);
    const uint64_t sectors = (bytes + disk.SectorSize - 1) / disk.SectorSize;
    if (bytes <= MaxGptEntryArrayBytes && entriesLba < disk.Sectors && sectors <= disk.Sectors - entriesLba) {
        std::vector<uint8_t> array;
        array.reserve(sectors * disk.SectorSize);
        for (uint64_t i = 0; i < sectors; ++i) {
            const uint8_t* sector = disk.Sector(entriesLba + i);
            array.insert(array.end(), sector, sector + disk.SectorSize);
        }
        Store32(header + 88, Crc32(array.data(), bytes));
    }
    const uint32_t headerSize = Load32(header + 12);
    if (headerSize >= 92 && headerSize <= disk.SectorSize) {
        Store32(header + 16, 0);
        Store32(header + 16, Crc32(header, headerSize));
    }
}

struct Plan {
    FailWhen When = FailWhen::Never;
    uint32_t Mask = 0;

    bool Fails(uint64_t readIndex, uint64_t first, uint32_t count) const
    {
        switch (When) {
        case FailWhen::Never: return false;
        case FailWhen::FromReadN: return readIndex >= (Mask & 0xFF);
        case FailWhen::ReadsInMask: return (Mask >> (readIndex % 32)) & 1;
        case FailWhen::SectorsInMask:
            for (uint64_t s = first; s < first + count; ++s) {
                if ((Mask >> (s % 32)) & 1) return true;
            }
            return false;
        }
        return false;
    }
};

enum class FailedBuffer { Poison, DiskBytes };

constexpr uint32_t PoisonStart = 0x00B0150E;
constexpr uint32_t PoisonCount = 0x0BAD5EC7;

// What a failed read leaves in each sector of the buffer: a boot record whose first slot is a
// partition and whose second links on, and a sound GPT header that names `lba` as its own and holds
// no entries (its entry array needs no read and checks out).
void WritePoison(uint8_t* sector, uint32_t sectorSize, uint64_t lba)
{
    std::memset(sector, 0xA5, sectorSize);
    std::memset(sector, 0, 512);
    std::memcpy(sector, "EFI PART", 8);
    Store32(sector + 8, 0x00010000);
    Store32(sector + 12, 92);
    Store64(sector + 24, lba);
    Store64(sector + 72, lba);
    Store32(sector + 84, 128);
    Store32(sector + 16, Crc32(sector, 92));
    uint8_t* slot = sector + 446;
    slot[4] = 0x83;
    Store32(slot + 8, PoisonStart);
    Store32(slot + 12, PoisonCount);
    slot += 16;
    slot[4] = 0x05;
    Store32(slot + 8, 1);
    Store32(slot + 12, 1);
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

struct Decoded {
    DiskLayout Layout;
    uint64_t Reads = 0;
    bool MbrReadFailed = false;  // the first read, of sector 0, failed
};

Decoded Decode(const Disk& disk, const Plan& plan, FailedBuffer failed)
{
    Decoded result;
    result.Layout = DecodeDiskLayout(
        [&](uint64_t first, uint32_t count, uint8_t* out) {
            if (first >= disk.Sectors || count > disk.Sectors - first) std::abort();  // asked past the disk's end
            const uint64_t index = result.Reads++;
            const bool fails = plan.Fails(index, first, count);
            if (fails && index == 0 && first == 0) result.MbrReadFailed = true;
            for (uint32_t k = 0; k < count; ++k) {
                uint8_t* sector = out + std::size_t{k} * disk.SectorSize;
                if (fails && failed == FailedBuffer::Poison) {
                    WritePoison(sector, disk.SectorSize, first + k);
                } else {
                    std::memcpy(sector, disk.Sector(first + k), disk.SectorSize);
                }
            }
            return !fails;
        },
        disk.Sectors, disk.SectorSize);
    return result;
}

bool SamePartition(const LaidOutPartition& a, const LaidOutPartition& b)
{
    return a.Number == b.Number && a.StartSector == b.StartSector && a.SectorCount == b.SectorCount && a.Gpt == b.Gpt &&
           a.MbrType == b.MbrType && a.Bootable == b.Bootable && a.Logical == b.Logical && a.TypeGuid == b.TypeGuid &&
           a.PartitionGuid == b.PartitionGuid && a.Attributes == b.Attributes && a.Name == b.Name &&
           a.EntryIndex == b.EntryIndex;
}

bool SameLayout(const DiskLayout& a, const DiskLayout& b)
{
    if (a.Style != b.Style || a.GptBackupUsed != b.GptBackupUsed || a.HybridMbr != b.HybridMbr || a.Notes != b.Notes ||
        a.Partitions.size() != b.Partitions.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.Partitions.size(); ++i) {
        if (!SamePartition(a.Partitions[i], b.Partitions[i])) return false;
    }
    return true;
}

bool HasProtectiveSlot(const uint8_t* mbr)
{
    for (std::size_t i = 0; i < 4; ++i) {
        if (mbr[446 + 16 * i + 4] == 0xEE) return true;
    }
    return false;
}

// The disk of 512-byte sectors whose sector s is the first 512 bytes of the disk's sector s.
Disk HeadsOf(const Disk& disk)
{
    Disk heads;
    heads.SectorSize = 512;
    heads.Sectors = disk.Sectors;
    const std::size_t stored = disk.Stored.size() / disk.SectorSize;
    heads.Stored.resize(stored * 512);
    for (std::size_t s = 0; s < stored; ++s) std::memcpy(heads.Stored.data() + s * 512, disk.Stored.data() + s * disk.SectorSize, 512);
    heads.Last.assign(disk.Last.begin(), disk.Last.begin() + 512);
    heads.Zeros.assign(512, 0);
    return heads;
}

// What holds of any decode, whatever failed.
void CheckLayout(const Decoded& decoded, const Disk& disk)
{
    // Sector 0, the GPT headers and entry arrays of three places, and the extended chain.
    if (decoded.Reads > MaxLogicalPartitions + 8) std::abort();
    const DiskLayout& layout = decoded.Layout;
    uint32_t number = 0;
    for (const LaidOutPartition& partition : layout.Partitions) {
        if (partition.Number != ++number) std::abort();
        if (partition.Gpt != (layout.Style == LayoutStyle::Gpt)) std::abort();
        if (partition.Gpt && (partition.SectorCount == 0 || partition.StartSector >= disk.Sectors ||
                              partition.SectorCount > disk.Sectors - partition.StartSector)) {
            std::abort();
        }
        if (partition.Name.size() > 36) std::abort();
        GptTypeName(partition.TypeGuid);
        GuidText(partition.PartitionGuid);
    }
    if (layout.Partitions.size() > 4 + MaxLogicalPartitions && layout.Style == LayoutStyle::Mbr) std::abort();
    if (layout.Style == LayoutStyle::None && !layout.Partitions.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    uint8_t choices[5] = {};
    const std::size_t taken = size < sizeof choices ? size : sizeof choices;
    std::memcpy(choices, data, taken);
    data += taken;
    size -= taken;

    Disk disk;
    disk.SectorSize = (choices[0] & 1) ? 4096 : 512;
    Plan plan;
    plan.When = static_cast<FailWhen>((choices[0] >> 1) & 3);
    plan.Mask = Load32(choices + 1);
    const uint32_t k = (choices[0] >> 3) & 15;
    const bool seal = (choices[0] & 0x80) != 0;

    const uint32_t length = disk.SectorSize;
    disk.Stored.assign((2 + size / length) * length, 0);
    std::memcpy(disk.Stored.data(), data, size);
    disk.Zeros.assign(length, 0);
    disk.Last.assign(length, 0);
    if (size >= 2 * std::size_t{length}) std::memcpy(disk.Last.data(), data + length, length);
    disk.Sectors = disk.Stored.size() / length + 1 + (k == 0 ? 0 : uint64_t{1} << (2 * k + 6));
    if (seal) {
        SealGptHeader(disk, disk.Sectors - 1);
        const uint64_t alternate = Load64(disk.Sector(1) + 32);
        if (alternate != 1 && alternate != disk.Sectors - 1) SealGptHeader(disk, alternate);
        SealGptHeader(disk, 1);
    }

    const Decoded reference = Decode(disk, Plan{}, FailedBuffer::DiskBytes);
    CheckLayout(reference, disk);
    if (disk.SectorSize == 4096 && !HasProtectiveSlot(disk.Sector(0))) {
        // Without a GPT the decoder reads only the first 512 bytes of each sector it reads (the
        // boot records), and counts in the disk's own sectors: the disk of those 512-byte heads,
        // as many sectors as the disk has, decodes the same, notes and all.
        const Disk heads = HeadsOf(disk);
        if (!SameLayout(Decode(heads, Plan{}, FailedBuffer::DiskBytes).Layout, reference.Layout)) std::abort();
    }
    if (plan.When == FailWhen::Never) return 0;

    const Decoded poisoned = Decode(disk, plan, FailedBuffer::Poison);
    const Decoded misreported = Decode(disk, plan, FailedBuffer::DiskBytes);
    CheckLayout(poisoned, disk);
    CheckLayout(misreported, disk);
    if (!SameLayout(poisoned.Layout, misreported.Layout)) std::abort();
    const DiskLayout& failing = poisoned.Layout;
    // Without sector 0 there is no table to read.
    if (poisoned.MbrReadFailed && (failing.Style != LayoutStyle::None || !failing.Partitions.empty())) std::abort();
    // Failed reads take away, never add: a GPT is found only where the whole disk has one, and an MBR
    // listing is the whole disk's cut short (a failed extended boot record ends the chain there).
    if (failing.Style == LayoutStyle::Gpt && reference.Layout.Style != LayoutStyle::Gpt) std::abort();
    if (failing.Style == LayoutStyle::Mbr && reference.Layout.Style == LayoutStyle::Mbr) {
        if (failing.Partitions.size() > reference.Layout.Partitions.size()) std::abort();
        for (std::size_t i = 0; i < failing.Partitions.size(); ++i) {
            if (!SamePartition(failing.Partitions[i], reference.Layout.Partitions[i])) std::abort();
        }
    }
    return 0;
}

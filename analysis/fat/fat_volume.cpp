// The FAT reader (fat_volume.h). Layout as Microsoft's "FAT: General Overview of On-Disk Format"
// (1.03) gives it: reserved sectors (the boot sector first), the FATs, for FAT12 and FAT16 the
// fixed root folder, then the data clusters numbered from 2.
//
// Bounds kept here, whatever the volume says:
//   - the FAT is read in blocks of up to 32 KiB through a cache of 16 blocks (512 KiB at most);
//   - a cluster chain is walked with Brent's cycle test (no memory that grows with the chain), and
//     never further than the volume has clusters;
//   - a folder is read up to 2 MiB (65,536 entries of 32 bytes, the most a FAT folder may hold), in
//     reads of up to 64 KiB, stopping at its end marker;
//   - the listing keeps at most Limits::MaxEntries entries and goes Limits::MaxDepth folders deep.
//
// Names: long names are UTF-16 as stored. The bytes of 8.3 names are widened one to one (code page
// 437 and Latin-1 agree on ASCII; a byte from 0x80 up becomes U+0080 to U+00FF, which is its Latin-1
// reading, not its code page 437 one).
#include "analysis/fat/fat_volume.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <list>
#include <unordered_set>

#include "base/little_endian.h"
#include "base/text.h"

namespace fat {

using little_endian::Load16;
using little_endian::Load32;

const char* FatKindText(FatKind kind)
{
    switch (kind) {
    case FatKind::Fat12: return "FAT12";
    case FatKind::Fat16: return "FAT16";
    case FatKind::Fat32: return "FAT32";
    }
    return "FAT";
}

namespace {

constexpr uint32_t EntryBytes = 32;
constexpr uint64_t MaxFolderBytes = 65536ull * EntryBytes;
constexpr uint32_t FatBlockTarget = 32 * 1024;
constexpr std::size_t FatCacheBlocks = 16;
constexpr uint32_t FolderReadTarget = 64 * 1024;

constexpr uint8_t AttrReadOnly = 0x01;
constexpr uint8_t AttrHidden = 0x02;
constexpr uint8_t AttrSystem = 0x04;
constexpr uint8_t AttrVolumeId = 0x08;
constexpr uint8_t AttrDirectory = 0x10;
constexpr uint8_t AttrLongName = AttrReadOnly | AttrHidden | AttrSystem | AttrVolumeId;

// UTF-16 to UTF-8 for the problem lines, control characters escaped ("\n", "\x1B") so that a line
// stays one line.
std::string Utf8(std::u16string_view text) { return text::ToUtf8(text::EscapeControls(text)); }

std::string Number(uint64_t value) { return std::to_string(value); }

// The folding of Find: a to z, and the Latin-1 letters U+00E0 to U+00FE (but U+00F7) to their
// capitals.
char16_t Fold(char16_t c)
{
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    return c;
}

bool SameName(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The checksum of an 8.3 name that its long-name entries carry.
uint8_t ShortNameChecksum(const uint8_t* name)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

// One entry of a folder as read, before it has a path.
struct RawEntry {
    std::u16string Name;       // the long name when valid, else the 8.3 name for display
    std::u16string ShortName;  // as stored
    // A long name that holds a path separator ("\" or "/"), which no name may: no path can reach
    // the entry by it, so the entry goes by its 8.3 name; empty otherwise.
    std::u16string SeparatorName;
    uint8_t Attributes = 0;
    uint32_t Size = 0;
    uint32_t FirstCluster = 0;
};

// Reads the 32-byte entries of one folder in order, long-name pieces gathered into the 8.3 entry
// that follows them.
class FolderParser {
public:
    explicit FolderParser(bool fat32) : fat32_(fat32) {}

    // False at the end marker (an entry whose first byte is 0).
    bool Take(const uint8_t* e, std::vector<RawEntry>& out)
    {
        const uint8_t first = e[0];
        if (first == 0x00) return false;
        const uint8_t attributes = e[11];
        if (first == 0xE5) {  // deleted, and so are any long-name pieces before it
            count_ = 0;
            return true;
        }
        if ((attributes & 0x3F) == AttrLongName) {
            TakeLongPiece(e);
            return true;
        }
        const bool longValid = count_ != 0 && next_ == 0 && sum_ == ShortNameChecksum(e);
        const std::u16string longName = longValid ? LongName() : std::u16string();
        count_ = 0;
        if ((attributes & AttrVolumeId) && !(attributes & AttrDirectory)) return true;  // the label
        if (first == '.' && (e[1] == ' ' || (e[1] == '.' && e[2] == ' '))) {
            bool dots = true;
            for (int i = first == '.' && e[1] == '.' ? 2 : 1; i < 11; ++i) dots = dots && e[i] == ' ';
            if (dots) return true;
        }
        RawEntry entry;
        std::u16string base, extension;
        for (int i = 0; i < 8; ++i) base += static_cast<char16_t>(i == 0 && first == 0x05 ? 0xE5 : e[i]);
        for (int i = 8; i < 11; ++i) extension += static_cast<char16_t>(e[i]);
        while (!base.empty() && base.back() == u' ') base.pop_back();
        while (!extension.empty() && extension.back() == u' ') extension.pop_back();
        entry.ShortName = extension.empty() ? base : base + u'.' + extension;
        if (longName.find_first_of(u"\\/") != std::u16string::npos) entry.SeparatorName = longName;
        if (!longName.empty() && entry.SeparatorName.empty()) {
            entry.Name = longName;
        } else {
            // Windows NT's flags for a name all in lower case: bit 3 the base, bit 4 the extension.
            auto lower = [](std::u16string& part) {
                for (char16_t& c : part)
                    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 0x20);
            };
            if (e[12] & 0x08) lower(base);
            if (e[12] & 0x10) lower(extension);
            entry.Name = extension.empty() ? base : base + u'.' + extension;
        }
        entry.Attributes = attributes;
        entry.Size = Load32(e + 28);
        entry.FirstCluster = Load16(e + 26) | (fat32_ ? static_cast<uint32_t>(Load16(e + 20)) << 16 : 0);
        out.push_back(std::move(entry));
        return true;
    }

private:
    void TakeLongPiece(const uint8_t* e)
    {
        const uint8_t order = e[0];
        const uint32_t index = order & 0x1F;
        if (order & 0x40) {  // the last piece, stored first
            count_ = 0;
            if (index == 0 || index > 20) return;
            count_ = index;
            next_ = index;
            sum_ = e[13];
        } else if (count_ == 0 || next_ == 0 || index != next_ || e[13] != sum_ || (order & 0x80)) {
            count_ = 0;  // an orphan piece
            return;
        }
        static constexpr int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int i = 0; i < 13; ++i) pieces_[(index - 1) * 13 + i] = Load16(e + offsets[i]);
        --next_;
    }

    std::u16string LongName() const
    {
        std::u16string name;
        for (uint32_t i = 0; i < count_ * 13; ++i) {
            if (pieces_[i] == 0) break;
            name += pieces_[i];
        }
        return name;
    }

    bool fat32_;
    uint32_t count_ = 0;  // pieces the long name has; 0 when none is being gathered
    uint32_t next_ = 0;   // the number of the piece expected next; 0 when all came
    uint8_t sum_ = 0;
    std::array<char16_t, 20 * 13> pieces_{};
};

}  // namespace

struct Volume::State {
    VolumeReader Reader;
    Geometry Shape;
    std::vector<std::string> Notes;  // found at Open, given with every listing
    uint64_t Readable = 0;           // bytes of the volume that may be read: within the partition and
                                     // the boot sector's size, in whole sectors
    uint64_t FatOffset = 0;          // the FAT in use
    uint64_t FatBytes = 0;
    uint64_t RootOffset = 0;         // FAT12/16's root folder
    uint64_t RootBytes = 0;
    uint32_t RootCluster = 0;        // FAT32's
    uint64_t DataOffset = 0;         // cluster 2
    uint32_t LastCluster = 0;        // the highest cluster number a chain may hold

    struct Block {
        uint64_t Index = 0;
        std::vector<uint8_t> Bytes;
    };
    uint32_t BlockBytes = 0;
    mutable std::list<Block> Cache;  // the most recently used first

    bool Read(uint64_t offset, uint64_t length, uint8_t* out) const
    {
        if (length == 0 || offset > Readable || length > Readable - offset || length > UINT32_MAX) return false;
        return Reader(offset, static_cast<uint32_t>(length), out);
    }

    // The block of the FAT that holds byte `at`, read when not cached; null when it cannot be read.
    const Block* FatBlock(uint64_t at) const
    {
        const uint64_t index = at / BlockBytes;
        for (auto it = Cache.begin(); it != Cache.end(); ++it) {
            if (it->Index != index) continue;
            if (it != Cache.begin()) Cache.splice(Cache.begin(), Cache, it);
            return &Cache.front();
        }
        const uint64_t start = index * BlockBytes;
        const uint64_t length = std::min<uint64_t>(BlockBytes, FatBytes - start);
        Block block;
        block.Index = index;
        block.Bytes.resize(length);
        if (!Read(FatOffset + start, length, block.Bytes.data())) return nullptr;
        if (Cache.size() >= FatCacheBlocks) Cache.pop_back();
        Cache.push_front(std::move(block));
        return &Cache.front();
    }

    bool FatByte(uint64_t at, uint8_t* value) const
    {
        if (at >= FatBytes) return false;
        const Block* block = FatBlock(at);
        if (!block) return false;
        *value = block->Bytes[at - block->Index * BlockBytes];
        return true;
    }

    // The FAT's entry for `cluster`, FAT32's top four bits cleared; false when it cannot be read.
    bool FatEntry(uint32_t cluster, uint32_t* value) const
    {
        uint8_t b[4] = {};
        switch (Shape.Kind) {
        case FatKind::Fat12: {
            const uint64_t at = cluster + cluster / 2;
            if (!FatByte(at, b) || !FatByte(at + 1, b + 1)) return false;
            const uint32_t pair = b[0] | b[1] << 8;
            *value = cluster & 1 ? pair >> 4 : pair & 0xFFF;
            return true;
        }
        case FatKind::Fat16:
            for (int i = 0; i < 2; ++i)
                if (!FatByte(uint64_t(cluster) * 2 + i, b + i)) return false;
            *value = b[0] | b[1] << 8;
            return true;
        case FatKind::Fat32:
            for (int i = 0; i < 4; ++i)
                if (!FatByte(uint64_t(cluster) * 4 + i, b + i)) return false;
            *value = Load32(b) & 0x0FFFFFFF;
            return true;
        }
        return false;
    }

    uint32_t BadMark() const
    {
        return Shape.Kind == FatKind::Fat12 ? 0xFF7 : Shape.Kind == FatKind::Fat16 ? 0xFFF7 : 0x0FFFFFF7;
    }

    uint64_t ClusterOffset(uint32_t cluster) const
    {
        return DataOffset + uint64_t(cluster - 2) * Shape.BytesPerCluster;
    }

    bool InRange(uint32_t cluster) const { return cluster >= 2 && cluster <= LastCluster; }

    // Walks the chain from `first`, giving its first `take` clusters to `clusters` (in order). The
    // walk goes on past them until the chain ends, loops or has gone far enough to be sure that the
    // clusters given hold no repeat (Brent's test finds a loop of μ + λ ≤ take clusters within
    // 3·take + 2 steps). False, with `*damage` (what was found, after "cluster chain "), when the
    // chain is damaged within the clusters taken or loops; `*endedEarly` tells whether the chain ended
    // before `take` clusters.
    bool Walk(uint32_t first, uint64_t take, std::vector<uint32_t>* clusters, std::string* damage,
              bool* endedEarly) const
    {
        *endedEarly = false;
        const uint64_t bound = std::min<uint64_t>(take * 4 + 16, uint64_t(LastCluster) + 2);
        uint32_t cluster = first;
        uint32_t tortoise = first;
        uint64_t power = 1, lambda = 0;
        for (uint64_t step = 0;; ++step) {
            if (!InRange(cluster)) {
                if (step < take || step == 0) {
                    *damage = "points to cluster " + Number(cluster) + ", outside the volume";
                    return false;
                }
                return true;  // what comes after the clusters taken is not the file's
            }
            if (step < take) clusters->push_back(cluster);
            uint32_t next = 0;
            if (!FatEntry(cluster, &next)) {
                if (step < take) {
                    *damage = "cannot be read: the FAT entry of cluster " + Number(cluster) + " is unreadable";
                    return false;
                }
                return true;
            }
            const bool end = next >= BadMark() + 1;
            if (end) {
                *endedEarly = step + 1 < take;
                return true;
            }
            if (next == 0 || next == BadMark() || !InRange(next)) {
                if (step + 1 < take) {
                    *damage = next == 0 ? "meets a free cluster after cluster " + Number(cluster)
                              : next == BadMark() ? "meets a bad cluster after cluster " + Number(cluster)
                                                  : "leaves the volume after cluster " + Number(cluster) +
                                                        " (next " + Number(next) + ")";
                    return false;
                }
                return true;
            }
            if (next == tortoise) {
                *damage = "loops at cluster " + Number(next);
                return false;
            }
            if (++lambda == power) {
                tortoise = next;
                power *= 2;
                lambda = 0;
            }
            if (step + 1 >= bound) {
                if (step + 1 >= uint64_t(LastCluster)) {
                    // Longer than the volume has clusters: it must repeat one.
                    *damage = "loops (longer than the volume's " + Number(Shape.ClusterCount) + " clusters)";
                    return false;
                }
                return true;
            }
            cluster = next;
        }
    }

    struct FolderRead {
        std::vector<RawEntry> Entries;
        std::string Problem;  // after the folder's name
        bool Complete = true; // every entry up to the end marker was read
    };

    // The entries of the folder at `cluster` (0: the root), at most `budget` of them.
    FolderRead ReadFolder(uint32_t cluster, std::size_t budget) const
    {
        FolderRead result;
        std::vector<std::pair<uint64_t, uint64_t>> regions;  // offset, length
        const bool root = cluster == 0 || (Shape.Kind == FatKind::Fat32 && cluster == RootCluster);
        if (root && Shape.Kind != FatKind::Fat32) {
            regions.emplace_back(RootOffset, RootBytes);
        } else {
            const uint32_t first = root ? RootCluster : cluster;
            const uint64_t most = std::max<uint64_t>(1, MaxFolderBytes / Shape.BytesPerCluster);
            std::vector<uint32_t> clusters;
            std::string damage;
            bool early = false;
            if (!Walk(first, most, &clusters, &damage, &early)) {
                result.Problem = "cluster chain " + damage;
                result.Complete = false;
            } else if (!early && clusters.size() == most) {
                uint32_t next = 0;
                if (FatEntry(clusters.back(), &next) && next < BadMark() + 1 && next != 0) {
                    result.Problem = "longer than a folder may be (65536 entries); the rest not read";
                    result.Complete = false;
                }
            }
            if (!result.Complete) {
                // A chain that loops has given some clusters twice: each is read once, up to the
                // first repeat.
                std::unordered_set<uint32_t> seen;
                for (std::size_t i = 0; i < clusters.size(); ++i) {
                    if (!seen.insert(clusters[i]).second) {
                        clusters.resize(i);
                        break;
                    }
                }
            }
            for (uint32_t c : clusters) {
                const uint64_t offset = ClusterOffset(c);
                if (!regions.empty() && regions.back().first + regions.back().second == offset)
                    regions.back().second += Shape.BytesPerCluster;
                else
                    regions.emplace_back(offset, Shape.BytesPerCluster);
            }
        }
        FolderParser parser(Shape.Kind == FatKind::Fat32);
        const uint64_t chunkBytes = std::max<uint64_t>(
            Shape.BytesPerCluster, FolderReadTarget / Shape.BytesPerCluster * Shape.BytesPerCluster);
        std::vector<uint8_t> buffer;
        for (const auto& [offset, length] : regions) {
            for (uint64_t done = 0; done < length;) {
                const uint64_t part = std::min(chunkBytes, length - done);
                // Whole sectors: FAT12/16's root entries need not fill their last sector.
                const uint64_t whole = (part + Shape.BytesPerSector - 1) / Shape.BytesPerSector * Shape.BytesPerSector;
                buffer.resize(whole);
                if (!Read(offset + done, whole, buffer.data())) {
                    if (result.Problem.empty()) {
                        result.Problem = offset + done + whole > Readable
                                             ? "lies past the end of the partition at byte " + Number(offset + done)
                                             : "cannot be read at byte " + Number(offset + done);
                    }
                    result.Complete = false;
                    return result;
                }
                for (uint64_t at = 0; at + EntryBytes <= part; at += EntryBytes) {
                    if (!parser.Take(buffer.data() + at, result.Entries)) return result;
                    if (result.Entries.size() > budget) {
                        result.Entries.resize(budget);
                        result.Complete = false;
                        return result;
                    }
                }
                done += part;
            }
        }
        return result;
    }
};

std::optional<Volume> Volume::Open(VolumeReader reader, uint64_t volumeBytes, std::string* problem)
{
    std::string ignored;
    if (!problem) problem = &ignored;
    problem->clear();
    if (!reader) {
        *problem = "FAT: no reader";
        return std::nullopt;
    }
    if (volumeBytes < 512) {
        *problem = "FAT: the partition is too small to hold a boot sector";
        return std::nullopt;
    }
    // The boot sector, in a read that is whole sectors of any size the volume may have.
    std::vector<uint8_t> boot(volumeBytes >= 4096 ? 4096 : 512);
    if (!reader(0, static_cast<uint32_t>(boot.size()), boot.data())) {
        boot.resize(512);
        if (!reader(0, 512, boot.data())) {
            *problem = "FAT: the boot sector cannot be read";
            return std::nullopt;
        }
    }
    const uint8_t* b = boot.data();
    if (b[0] != 0xEB && b[0] != 0xE9) {
        *problem = "FAT: the boot sector does not start with a jump (no FAT volume)";
        return std::nullopt;
    }
    const uint32_t bytesPerSector = Load16(b + 11);
    if (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 && bytesPerSector != 4096) {
        *problem = "FAT: the boot sector gives " + Number(bytesPerSector) + " bytes per sector";
        return std::nullopt;
    }
    if (b[510] != 0x55 || b[511] != 0xAA) {
        *problem = "FAT: the boot sector lacks its signature 55 AA";
        return std::nullopt;
    }
    const uint32_t sectorsPerCluster = b[13];
    if (!IsPowerOfTwo(sectorsPerCluster)) {
        *problem = "FAT: the boot sector gives " + Number(sectorsPerCluster) + " sectors per cluster";
        return std::nullopt;
    }
    const uint32_t reserved = Load16(b + 14);
    const uint32_t fats = b[16];
    const uint32_t rootEntries = Load16(b + 17);
    const uint32_t totalSectors = Load16(b + 19) ? Load16(b + 19) : Load32(b + 32);
    const uint32_t fatSectors = Load16(b + 22) ? Load16(b + 22) : Load32(b + 36);
    if (reserved == 0) {
        *problem = "FAT: the boot sector gives no reserved sectors";
        return std::nullopt;
    }
    if (fats == 0) {
        *problem = "FAT: the boot sector gives no FAT";
        return std::nullopt;
    }
    if (fatSectors == 0) {
        *problem = "FAT: the boot sector gives a FAT of 0 sectors";
        return std::nullopt;
    }
    if (totalSectors == 0) {
        *problem = "FAT: the boot sector gives a volume of 0 sectors";
        return std::nullopt;
    }
    const uint64_t rootSectors = (uint64_t(rootEntries) * EntryBytes + bytesPerSector - 1) / bytesPerSector;
    const uint64_t metaSectors = reserved + uint64_t(fats) * fatSectors + rootSectors;
    if (metaSectors >= totalSectors) {
        *problem = "FAT: the boot sector's FATs and root folder leave no room for data";
        return std::nullopt;
    }
    const uint64_t clusterCount = (totalSectors - metaSectors) / sectorsPerCluster;
    if (clusterCount == 0) {
        *problem = "FAT: the volume has no data cluster";
        return std::nullopt;
    }

    auto state = std::make_unique<State>();
    State& s = *state;
    Geometry& g = s.Shape;
    g.Kind = clusterCount < 4085 ? FatKind::Fat12 : clusterCount < 65525 ? FatKind::Fat16 : FatKind::Fat32;
    g.BytesPerSector = bytesPerSector;
    g.BytesPerCluster = bytesPerSector * sectorsPerCluster;
    g.ClusterCount = static_cast<uint32_t>(std::min<uint64_t>(clusterCount, UINT32_MAX));
    g.VolumeBytes = uint64_t(totalSectors) * bytesPerSector;

    uint32_t activeFat = 0;
    if (g.Kind == FatKind::Fat32) {
        if (rootEntries != 0) {
            *problem = "FAT: a FAT32 volume with a root entry count of " + Number(rootEntries);
            return std::nullopt;
        }
        if (clusterCount > 0x0FFFFFF5) {
            *problem = "FAT: the volume has more clusters than FAT32 can number";
            return std::nullopt;
        }
        const uint16_t flags = Load16(b + 40);
        if (flags & 0x80) activeFat = flags & 0x0F;  // mirroring off: one FAT is in use
        if (activeFat >= fats) {
            *problem = "FAT: the boot sector names FAT " + Number(activeFat) + " of " + Number(fats) + " as in use";
            return std::nullopt;
        }
        s.RootCluster = Load32(b + 44);
        if (s.RootCluster < 2 || s.RootCluster > clusterCount + 1) {
            *problem = "FAT: the root folder's cluster " + Number(s.RootCluster) + " lies outside the volume";
            return std::nullopt;
        }
    } else if (rootEntries == 0) {
        *problem = std::string("FAT: a ") + FatKindText(g.Kind) + " volume with no root folder entries";
        return std::nullopt;
    }
    const int labelAt = g.Kind == FatKind::Fat32 ? 71 : 43;
    if (b[labelAt - 5] == 0x29) {
        std::u16string label;
        for (int i = 0; i < 11; ++i) label += static_cast<char16_t>(b[labelAt + i]);
        while (!label.empty() && label.back() == u' ') label.pop_back();
        g.Label = Utf8(label);
    }

    s.Reader = std::move(reader);
    s.FatOffset = (uint64_t(reserved) + uint64_t(activeFat) * fatSectors) * bytesPerSector;
    s.FatBytes = uint64_t(fatSectors) * bytesPerSector;
    s.RootOffset = (uint64_t(reserved) + uint64_t(fats) * fatSectors) * bytesPerSector;
    s.RootBytes = uint64_t(rootEntries) * EntryBytes;
    s.DataOffset = (metaSectors)*bytesPerSector;
    s.Readable = std::min(volumeBytes, g.VolumeBytes) / bytesPerSector * bytesPerSector;
    if (g.VolumeBytes > volumeBytes) {
        s.Notes.push_back("FAT: the boot sector gives " + Number(g.VolumeBytes) + " bytes but the partition holds " +
                          Number(volumeBytes) + "; what lies past its end is not read");
    }
    if (s.FatOffset + s.FatBytes > s.Readable || (g.Kind != FatKind::Fat32 && s.DataOffset > s.Readable)) {
        *problem = "FAT: the FAT" + std::string(g.Kind != FatKind::Fat32 ? " or the root folder" : "") +
                   " lies past the end of the partition (" + Number(volumeBytes) + " bytes)";
        return std::nullopt;
    }
    const uint64_t bits = g.Kind == FatKind::Fat12 ? 12 : g.Kind == FatKind::Fat16 ? 16 : 32;
    const uint64_t fatEntries = s.FatBytes * 8 / bits;
    s.LastCluster = static_cast<uint32_t>(std::min<uint64_t>(clusterCount + 1, fatEntries - 1));
    if (fatEntries < clusterCount + 2) {
        s.Notes.push_back("FAT: the FAT has entries for " + Number(fatEntries > 2 ? fatEntries - 2 : 0) +
                          " clusters but the volume has " + Number(clusterCount) + "; the rest are out of reach");
    }
    if (g.Kind == FatKind::Fat32 && s.RootCluster > s.LastCluster) {
        *problem = "FAT: the root folder's cluster " + Number(s.RootCluster) + " has no FAT entry";
        return std::nullopt;
    }
    s.BlockBytes = std::max<uint32_t>(bytesPerSector, FatBlockTarget / bytesPerSector * bytesPerSector);
    return Volume(std::move(state));
}

Volume::Volume(std::unique_ptr<State> state) : state_(std::move(state)) {}
Volume::Volume(Volume&&) noexcept = default;
Volume& Volume::operator=(Volume&&) noexcept = default;
Volume::~Volume() = default;

const Geometry& Volume::Shape() const { return state_->Shape; }

Listing Volume::List(const Limits& limits) const
{
    const State& s = *state_;
    Listing listing;
    listing.Problems = s.Notes;
    const uint32_t rootId = s.Shape.Kind == FatKind::Fat32 ? s.RootCluster : 0;
    // The folders being listed, root first: their first clusters (0 for a FAT12/16 root).
    std::vector<uint32_t> ancestors;
    std::unordered_set<uint32_t> listed;  // folders listed already, by first cluster
    bool full = false, tooDeep = false;

    // Recursion bounded by MaxDepth (and a hard 64 besides).
    auto walk = [&](auto&& self, uint32_t cluster, const std::u16string& path, const std::u16string& shortPath,
                    uint32_t depth) -> void {
        const std::size_t room = limits.MaxEntries > listing.Entries.size() ? limits.MaxEntries - listing.Entries.size() : 0;
        State::FolderRead folder = s.ReadFolder(cluster, room + 1);
        const std::string name = path.empty() ? "\\" : Utf8(path);
        if (!folder.Problem.empty()) listing.Problems.push_back("folder " + name + ": " + folder.Problem);
        ancestors.push_back(cluster);
        for (RawEntry& raw : folder.Entries) {
            if (full) break;
            if (listing.Entries.size() >= limits.MaxEntries) {
                listing.Problems.push_back("FAT: more than " + Number(limits.MaxEntries) + " entries, the rest not listed");
                full = true;
                break;
            }
            // A separator inside a name would make folders of its pieces: a long name that holds one
            // gave way to the 8.3 name (SeparatorName); an 8.3 name that holds one, which no path
            // can reach, is listed with U+FFFD in its place.
            const bool shortSeparator = raw.ShortName.find_first_of(u"\\/") != std::u16string::npos;
            std::u16string shortPart = raw.ShortName;
            if (shortSeparator) {
                std::replace_if(raw.Name.begin(), raw.Name.end(), [](char16_t c) { return c == u'\\' || c == u'/'; }, u'\uFFFD');
                shortPart = raw.Name;
            }
            Entry entry;
            entry.Path = path + u'\\' + raw.Name;
            entry.ShortPath = shortPath + u'\\' + shortPart;
            if (!raw.SeparatorName.empty()) {
                listing.Problems.push_back(Utf8(entry.Path) + ": its long name holds a path separator, which no name may (\"" +
                                           Utf8(raw.SeparatorName) + "\"): listed by its 8.3 name");
            }
            if (shortSeparator) {
                listing.Problems.push_back(Utf8(entry.Path) + ": its 8.3 name holds a path separator, which no name may (\"" +
                                           Utf8(raw.ShortName) + "\")");
            }
            entry.ShortName = std::move(raw.ShortName);
            entry.Directory = (raw.Attributes & AttrDirectory) != 0;
            entry.Attributes = raw.Attributes;
            entry.Size = entry.Directory ? 0 : raw.Size;
            entry.FirstCluster = raw.FirstCluster;
            entry.Depth = depth;
            listing.Entries.push_back(entry);
            if (!entry.Directory) continue;
            const uint32_t id = entry.FirstCluster == 0 ? rootId : entry.FirstCluster;
            const std::string child = Utf8(entry.Path);
            if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) {
                listing.Problems.push_back("folder " + child + " points at a folder above it");
                continue;
            }
            if (!s.InRange(id)) {
                listing.Problems.push_back("folder " + child + ": its cluster " + Number(id) + " lies outside the volume");
                continue;
            }
            if (!listed.insert(id).second) {
                listing.Problems.push_back("folder " + child + " shares its clusters with a folder listed before");
                continue;
            }
            if (depth >= limits.MaxDepth || depth >= 64) {
                if (!tooDeep && !s.ReadFolder(id, 1).Entries.empty()) {
                    tooDeep = true;
                    listing.Problems.push_back("FAT: folders more than " + Number(limits.MaxDepth) +
                                               " levels deep not listed (first " + child + ")");
                }
                continue;
            }
            self(self, id, entry.Path, entry.ShortPath, depth + 1);
        }
        ancestors.pop_back();
    };
    walk(walk, rootId, u"", u"", 1);
    return listing;
}

std::optional<Entry> Volume::Find(const std::u16string& path) const
{
    const State& s = *state_;
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t c : path) {
        if (c == u'\\' || c == u'/') {
            if (!part.empty()) parts.push_back(std::move(part));
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(std::move(part));
    if (parts.empty()) return std::nullopt;

    const uint32_t rootId = s.Shape.Kind == FatKind::Fat32 ? s.RootCluster : 0;
    uint32_t folder = rootId;
    std::u16string found, foundShort;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        State::FolderRead read = s.ReadFolder(folder, 65536);
        const RawEntry* match = nullptr;
        for (const RawEntry& raw : read.Entries) {
            if (SameName(raw.Name, parts[i]) || SameName(raw.ShortName, parts[i])) {
                match = &raw;
                break;
            }
        }
        if (!match) return std::nullopt;
        found += u'\\';
        found += match->Name;
        foundShort += u'\\';
        foundShort += match->ShortName.find_first_of(u"\\/") == std::u16string::npos ? match->ShortName : match->Name;
        const bool directory = (match->Attributes & AttrDirectory) != 0;
        if (i + 1 == parts.size()) {
            Entry entry;
            entry.Path = found;
            entry.ShortPath = foundShort;
            entry.ShortName = match->ShortName;
            entry.Directory = directory;
            entry.Attributes = match->Attributes;
            entry.Size = directory ? 0 : match->Size;
            entry.FirstCluster = match->FirstCluster;
            entry.Depth = static_cast<uint32_t>(i + 1);
            return entry;
        }
        if (!directory) return std::nullopt;
        folder = match->FirstCluster == 0 ? rootId : match->FirstCluster;
        if (folder != rootId && !s.InRange(folder)) return std::nullopt;
    }
    return std::nullopt;
}

bool Volume::FileExtents(const Entry& entry, std::vector<Extent>* extents, std::string* problem) const
{
    const State& s = *state_;
    std::string ignored;
    if (!problem) problem = &ignored;
    problem->clear();
    std::vector<Extent> runs;
    const std::string name = Utf8(entry.Path);
    auto fail = [&](const std::string& line) {
        *problem = name + ": " + line;
        if (extents) extents->clear();
        return false;
    };
    if (entry.Size == 0) {
        if (extents) extents->clear();
        return true;
    }
    if (entry.FirstCluster == 0) return fail("holds " + Number(entry.Size) + " bytes but no cluster");
    const uint64_t clusterBytes = s.Shape.BytesPerCluster;
    const uint64_t take = (entry.Size + clusterBytes - 1) / clusterBytes;
    if (take > uint64_t(s.Shape.ClusterCount))
        return fail("holds " + Number(entry.Size) + " bytes, more than the volume's clusters");
    std::vector<uint32_t> clusters;
    clusters.reserve(static_cast<std::size_t>(std::min<uint64_t>(take, 1 << 20)));
    std::string damage;
    bool early = false;
    if (!s.Walk(entry.FirstCluster, take, &clusters, &damage, &early)) return fail("cluster chain " + damage);
    if (early || clusters.size() < take) {
        return fail("cluster chain ends after " + Number(clusters.size()) + " clusters, before its " +
                    Number(entry.Size) + " bytes");
    }
    uint64_t left = entry.Size;
    for (uint32_t c : clusters) {
        const uint64_t offset = s.ClusterOffset(c);
        const uint64_t length = std::min(left, clusterBytes);
        if (offset + length > s.Readable)
            return fail("cluster " + Number(c) + " lies past the end of the partition");
        if (!runs.empty() && runs.back().Offset + runs.back().Length == offset)
            runs.back().Length += length;
        else
            runs.push_back({offset, length});
        left -= length;
    }
    if (extents) *extents = std::move(runs);
    return true;
}

}  // namespace fat

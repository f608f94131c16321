// The FAT reader on volumes built here byte by byte: names (long, 8.3, lower-case flags, 0x05,
// deleted, orphan pieces), damaged chains and folders, bad boot sectors, the limits, and what the
// reads cost. Volumes made by mkfs.fat and mtools are checked against The Sleuth Kit by
// tests/analysis/fat_images_test.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/fat/fat_volume.h"
#include "base/little_endian.h"

namespace {

using fat::FatKind;
using little_endian::Store16;
using little_endian::Store32;

// A FAT volume in memory: 512-byte sectors, two FATs, 512 root entries (FAT12/16) or the root at
// cluster 2 (FAT32).
struct Image {
    // Decides the FAT entry width in SetFat and Eoc, and whether the root folder lives in a fixed
    // area (FAT12/16) or at cluster 2 (FAT32).
    FatKind Kind;
    // Bytes per sector stays 512, and the tests' offsets and sizes assume it. Total and FatSectors
    // are filled in by the constructor; RootEntries drops to 0 on FAT32.
    uint32_t Bps = 512, Spc = 1, Reserved = 1, Fats = 2, RootEntries = 512, Total = 0, FatSectors = 0;
    // The whole volume, from the boot sector to the last cluster; Reader serves reads from it and
    // the helpers write into it in place.
    std::vector<uint8_t> Bytes;
    // Cluster handed out by the next Allocate. It starts at 3 because on FAT32 cluster 2 is the
    // root, so no allocated cluster overlaps it on any kind. Chain and SetFat with explicit
    // numbers do not move it.
    uint32_t NextFree = 3;

    Image(FatKind kind, uint32_t totalSectors, uint32_t spc = 1) : Kind(kind), Spc(spc), Total(totalSectors)
    {
        if (kind == FatKind::Fat32) {
            Reserved = 32;
            RootEntries = 0;
        }
        // Counts every sector as a cluster, plus the two reserved FAT entries, so the FAT is never
        // too small. Example, FAT16 of 5000 sectors: 5002 entries, 10004 bytes, 20 sectors.
        const uint64_t entries = totalSectors / spc + 2;
        // A FAT12 entry takes a byte and a half. The +1 covers the byte cut off by the integer
        // halving: 2050 entries give 3076 bytes.
        const uint64_t fatBytes = kind == FatKind::Fat12 ? entries * 3 / 2 + 1 : entries * (kind == FatKind::Fat16 ? 2 : 4);
        FatSectors = static_cast<uint32_t>((fatBytes + Bps - 1) / Bps);
        // Zero-filled, so every FAT entry past the ones set below reads as a free cluster, and
        // every folder starts out empty.
        Bytes.assign(uint64_t(totalSectors) * Bps, 0);
        uint8_t* b = Bytes.data();
        // A jump opcode at byte 0; BadBootSectors zeroes it to get "does not start with a jump".
        b[0] = 0xEB;
        b[1] = 0x3C;
        b[2] = 0x90;
        std::copy_n("MSDOS5.0", 8, b + 3);
        // These boot-sector fields sit at the offsets that BadBootSectors patches: 11 bytes per
        // sector, 13 sectors per cluster, 14 reserved sectors, 16 FAT count, 17 root entries.
        Store16(b + 11, static_cast<uint16_t>(Bps));
        b[13] = static_cast<uint8_t>(Spc);
        Store16(b + 14, static_cast<uint16_t>(Reserved));
        b[16] = static_cast<uint8_t>(Fats);
        Store16(b + 17, static_cast<uint16_t>(RootEntries));
        // The 16-bit total at offset 19 holds only counts below 65536. Larger FAT32 images, such
        // as the 70000-sector ones, store the total at offset 32 instead.
        if (totalSectors < 65536) Store16(b + 19, static_cast<uint16_t>(totalSectors));
        else Store32(b + 32, totalSectors);
        // Media byte; the low byte of FAT entry 0, set below, repeats it.
        b[21] = 0xF8;
        // The extended boot signature 0x29 sits five bytes before the label: 38/43 on FAT12/16 and
        // 66/71 on FAT32, with the serial number left zero between them.
        const int labelAt = kind == FatKind::Fat32 ? 71 : 43;
        if (kind == FatKind::Fat32) {
            // FAT32 keeps its sectors per FAT at 36 and its root cluster at 44; the 16-bit FAT
            // size at 22 stays zero.
            Store32(b + 36, FatSectors);
            Store32(b + 44, 2);
        } else {
            Store16(b + 22, static_cast<uint16_t>(FatSectors));
        }
        b[labelAt - 5] = 0x29;
        // Eleven bytes padded with spaces; GeometryOfEachKind expects the label back as "TEST
        // ESP", without the padding.
        std::copy_n("TEST ESP   ", 11, b + labelAt);
        // The 55 AA signature at the end of the boot sector, which the "signature" case spoils.
        b[510] = 0x55;
        b[511] = 0xAA;
        // SetFat masks to the entry width, so entry 0 becomes 0xFF8 on FAT12 and 0xFFF8 on FAT16.
        SetFat(0, 0x0FFFFFF8);
        SetFat(1, 0x0FFFFFFF);
        // The FAT32 root folder is a one-cluster chain at cluster 2.
        if (kind == FatKind::Fat32) SetFat(2, 0x0FFFFFFF);
    }

    // Rounds up to whole sectors: 512 entries give 32 sectors, 20 entries (640 bytes) give 2, and
    // FAT32's 0 gives none.
    uint32_t RootSectors() const { return (RootEntries * 32 + Bps - 1) / Bps; }
    uint64_t FatOffset() const { return uint64_t(Reserved) * Bps; }
    // Past the reserved sectors and every FAT copy. On FAT32 it equals DataOffset, because
    // RootSectors is 0 there.
    uint64_t RootOffset() const { return (uint64_t(Reserved) + uint64_t(Fats) * FatSectors) * Bps; }
    uint64_t DataOffset() const { return RootOffset() + uint64_t(RootSectors()) * Bps; }
    uint32_t ClusterBytes() const { return Bps * Spc; }
    // Data clusters are numbered from 2, so cluster 2 starts at DataOffset itself.
    uint64_t ClusterOffset(uint32_t cluster) const { return DataOffset() + uint64_t(cluster - 2) * ClusterBytes(); }
    // Whole clusters after the data start: 2001 for the 2048-sector FAT12, 4927 for the
    // 5000-sector FAT16 (73 sectors before the data), 68874 for the 70000-sector FAT32.
    uint32_t Clusters() const { return static_cast<uint32_t>((Bytes.size() - DataOffset()) / ClusterBytes()); }
    // The end-of-chain value at each entry width, which Chain writes into the last link.
    uint32_t Eoc() const { return Kind == FatKind::Fat12 ? 0xFFF : Kind == FatKind::Fat16 ? 0xFFFF : 0x0FFFFFFF; }

    // Writes the same value into every FAT copy, so the copies agree.
    // Fat32MirroringOffReadsTheActiveFat writes the second copy by hand to make them differ.
    void SetFat(uint32_t cluster, uint32_t value)
    {
        for (uint32_t f = 0; f < Fats; ++f) {
            uint8_t* fat = Bytes.data() + FatOffset() + uint64_t(f) * FatSectors * Bps;
            if (Kind == FatKind::Fat12) {
                // A FAT12 entry starts at byte cluster*1.5, rounded down. An odd cluster takes the
                // high nibble of that byte and all of the next; an even one takes all of the first
                // byte and the low nibble of the next. Example: cluster 3 with value 0xABC puts
                // 0xC in the high nibble of byte 4 and 0xAB in byte 5.
                uint8_t* at = fat + cluster + cluster / 2;
                value &= 0xFFF;
                if (cluster & 1) {
                    at[0] = static_cast<uint8_t>((at[0] & 0x0F) | (value << 4));
                    at[1] = static_cast<uint8_t>(value >> 4);
                } else {
                    at[0] = static_cast<uint8_t>(value);
                    at[1] = static_cast<uint8_t>((at[1] & 0xF0) | (value >> 8));
                }
            } else if (Kind == FatKind::Fat16) {
                Store16(fat + cluster * 2, static_cast<uint16_t>(value));
            } else {
                // The top four bits of a FAT32 entry are kept zero.
                Store32(fat + uint64_t(cluster) * 4, value & 0x0FFFFFFF);
            }
        }
    }

    // Links each cluster to the one listed after it, and the last to end-of-chain. Clusters need
    // not be neighbours; a single cluster just gets end-of-chain, and an empty list writes
    // nothing.
    void Chain(const std::vector<uint32_t>& clusters)
    {
        for (std::size_t i = 0; i < clusters.size(); ++i)
            SetFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : Eoc());
    }

    // `count` clusters one after another from the next free one, chained.
    uint32_t Allocate(uint32_t count)
    {
        // The clusters are consecutive, so a folder written with Folder past its first cluster
        // flows into the next cluster of its own chain.
        std::vector<uint32_t> clusters;
        for (uint32_t i = 0; i < count; ++i) clusters.push_back(NextFree + i);
        NextFree += count;
        Chain(clusters);
        return clusters.front();
    }

    // The lambda holds `this`, so the Image must outlive the volume and stay where it is. Byte
    // changes made after Open are seen by later reads. Every request is logged in `reads`, refused
    // ones too.
    fat::VolumeReader Reader(std::vector<std::pair<uint64_t, uint32_t>>* reads = nullptr) const
    {
        return [this, reads](uint64_t offset, uint32_t length, uint8_t* out) {
            if (reads) reads->emplace_back(offset, length);
            // Only whole, sector-aligned reads inside the image succeed, so a reader that asks for
            // part of a sector fails here. `offset` is checked against the size first, so
            // `Bytes.size() - offset` cannot wrap.
            if (offset % Bps || length % Bps || offset > Bytes.size() || length > Bytes.size() - offset) return false;
            std::copy_n(Bytes.data() + offset, length, out);
            return true;
        };
    }

    // When no `problem` is passed, the reason is caught in `line` and shown by the expectation. A
    // failed open is only a non-fatal expectation, so callers still ASSERT on the result.
    std::optional<fat::Volume> Open(std::string* problem = nullptr,
                                    std::vector<std::pair<uint64_t, uint32_t>>* reads = nullptr) const
    {
        std::string line;
        auto volume = fat::Volume::Open(Reader(reads), Bytes.size(), problem ? problem : &line);
        EXPECT_TRUE(volume.has_value()) << line;
        return volume;
    }
};

// Writes a folder's entries one after another from `offset`.
struct Folder {
    // The image written into, and the byte offset of the next 32-byte entry slot. Nothing checks
    // where the folder's clusters end.
    Image* Owner;
    Image& Img() { return *Owner; }
    uint64_t At;

    // The long-name checksum over the 11 stored bytes: rotate the sum right by one bit, then add
    // the next byte, modulo 256.
    static uint8_t Checksum(const uint8_t* name)
    {
        uint8_t sum = 0;
        for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
        return sum;
    }

    // Hands out the current slot and moves on by one entry. Fields the caller does not write stay
    // as they were, zero in a fresh image.
    uint8_t* Next()
    {
        uint8_t* e = Img().Bytes.data() + At;
        At += 32;
        return e;
    }

    // An 8.3 entry; `name` is the 11 bytes as stored.
    uint8_t* Short(const char* name, uint8_t attributes, uint32_t cluster, uint32_t size, uint8_t ntFlags = 0)
    {
        // Byte 12 holds the lower-case flags (0x08 base, 0x10 extension, as NamesAndFolders uses
        // them). The cluster is split into its low half at 26 and its high half at 20, and the
        // size goes at 28.
        uint8_t* e = Next();
        std::copy_n(name, 11, e);
        e[11] = attributes;
        e[12] = ntFlags;
        Store16(e + 26, static_cast<uint16_t>(cluster));
        Store16(e + 20, static_cast<uint16_t>(cluster >> 16));
        Store32(e + 28, size);
        return e;
    }

    // The long-name entries of `longName` for the 8.3 name `name`, last piece first, then the 8.3
    // entry. `sumDelta` spoils the checksum.
    uint8_t* Long(const std::u16string& longName, const char* name, uint8_t attributes, uint32_t cluster,
                  uint32_t size, int sumDelta = 0)
    {
        const uint8_t sum = static_cast<uint8_t>(Checksum(reinterpret_cast<const uint8_t*>(name)) + sumDelta);
        // Thirteen UTF-16 units per piece, rounded up: "bootx64.efi" (11) needs one piece, "Folder
        // number 0" (15) needs two.
        const std::size_t pieces = (longName.size() + 12) / 13;
        // Counts down, so the highest-numbered piece is written first on disk and piece 1 sits
        // just before the 8.3 entry.
        for (std::size_t p = pieces; p-- > 0;) {
            uint8_t* e = Next();
            // Sequence numbers start at 1; the piece written first also carries 0x40. For two
            // pieces the first bytes are 0x42, then 0x01.
            e[0] = static_cast<uint8_t>((p + 1) | (p + 1 == pieces ? 0x40 : 0));
            // Attribute 0x0F marks a long-name piece. The checksum at 13 ties every piece to the
            // 8.3 entry that follows.
            e[11] = 0x0F;
            e[13] = sum;
            // The 13 UTF-16 units of a piece sit two bytes each in three runs: bytes 1-10, 14-25
            // and 28-31.
            static constexpr int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
            for (int i = 0; i < 13; ++i) {
                const std::size_t at = p * 13 + i;
                // One 0 ends the name, and 0xFFFF fills the rest. With "bootx64.efi", unit 11 is 0
                // and unit 12 is 0xFFFF; a name whose length is a multiple of 13 gets neither.
                const char16_t c = at < longName.size() ? longName[at] : at == longName.size() ? 0 : 0xFFFF;
                Store16(e + offsets[i], c);
            }
        }
        // Returns the 8.3 entry, not the pieces, so a caller that marks it deleted leaves the
        // long-name pieces in place.
        return Short(name, attributes, cluster, size);
    }

    // "." points at the folder itself and ".." at its parent, where 0 stands for the root. Call it
    // first so the dots come before the other entries.
    void Dots(uint32_t self, uint32_t parent)
    {
        Short(".          ", 0x10, self, 0);
        Short("..         ", 0x10, parent, 0);
    }
};

Folder Root(Image& img)
{
    // FAT32's root is the cluster chain starting at 2; FAT12/16 keep it in the fixed area after
    // the FATs.
    return Folder{&img, img.Kind == FatKind::Fat32 ? img.ClusterOffset(2) : img.RootOffset()};
}

// Writes start at the cluster's first byte; entries past one cluster spill into the next cluster
// by number.
Folder At(Image& img, uint32_t cluster) { return Folder{&img, img.ClusterOffset(cluster)}; }

// Keeps the reader's order, so the comparisons below also test the order of listing.
std::vector<std::u16string> Paths(const fat::Listing& listing)
{
    std::vector<std::u16string> paths;
    for (const fat::Entry& e : listing.Entries) paths.push_back(e.Path);
    return paths;
}

// Matches a part of a line, so expectations can leave out the parts they do not test.
bool HasLine(const fat::Listing& listing, const std::string& part)
{
    for (const std::string& line : listing.Problems)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// All problem lines joined, for the failure messages of expectations.
std::string Lines(const fat::Listing& listing)
{
    std::string all;
    for (const std::string& line : listing.Problems) all += line + "\n";
    return all;
}

// FAT12: 2,048 sectors of one cluster each.
Image SmallFat12() { return Image(FatKind::Fat12, 2048); }
// FAT16: 5,000 sectors of one cluster each.
Image SmallFat16() { return Image(FatKind::Fat16, 5000); }

// The sizes give 2001, 4927 and 68874 clusters, one count in each kind's range. An empty root area
// lists no entry and no problem.
TEST(FatVolume, GeometryOfEachKind)
{
    for (FatKind kind : {FatKind::Fat12, FatKind::Fat16, FatKind::Fat32}) {
        Image img(kind, kind == FatKind::Fat12 ? 2048 : kind == FatKind::Fat16 ? 5000 : 70000);
        auto volume = img.Open();
        ASSERT_TRUE(volume);
        EXPECT_EQ(volume->Shape().Kind, kind);
        // The reader's count matches whole clusters after the data start, so partial clusters at
        // the end are not counted.
        EXPECT_EQ(volume->Shape().ClusterCount, img.Clusters());
        EXPECT_EQ(volume->Shape().BytesPerCluster, 512u);
        EXPECT_EQ(volume->Shape().VolumeBytes, img.Bytes.size());
        EXPECT_EQ(volume->Shape().Label, "TEST ESP");
        const fat::Listing listing = volume->List();
        EXPECT_TRUE(listing.Entries.empty());
        EXPECT_TRUE(listing.Problems.empty()) << Lines(listing);
    }
    EXPECT_STREQ(fat::FatKindText(FatKind::Fat12), "FAT12");
    EXPECT_STREQ(fat::FatKindText(FatKind::Fat32), "FAT32");
}

// The kind comes from the cluster count alone: fewer than 4,085 clusters is FAT12.
TEST(FatVolume, KindByClusterCount)
{
    // Starts from the FAT16 image so the FATs (2 x 20 sectors) and the root (32 sectors) stay
    // fixed. Only the total, and with it the cluster count, changes.
    auto kindOf = [](uint32_t clusters) {
        Image img(FatKind::Fat16, 5000);
        // Reserved + FATs + root = 1 + 40 + 32 sectors; total = that + clusters.
        const uint32_t total = 1 + 2 * img.FatSectors + img.RootSectors() + clusters;
        // Cuts the image to the new total, so the size passed to Open and the sector count in the
        // boot sector agree: 4157 sectors for 4084 clusters.
        img.Bytes.resize(uint64_t(total) * 512);
        Store16(img.Bytes.data() + 19, static_cast<uint16_t>(total));
        std::string problem;
        auto volume = fat::Volume::Open(img.Reader(), img.Bytes.size(), &problem);
        EXPECT_TRUE(volume) << problem;
        EXPECT_EQ(volume->Shape().ClusterCount, clusters);
        return volume->Shape().Kind;
    };
    // Either side of 4085: 4084 clusters is FAT12 and 4085 is FAT16, whatever the FAT's size
    // suggests.
    EXPECT_EQ(kindOf(4084), FatKind::Fat12);
    EXPECT_EQ(kindOf(4085), FatKind::Fat16);
}

TEST(FatVolume, NamesAndFolders)
{
    for (FatKind kind : {FatKind::Fat12, FatKind::Fat16, FatKind::Fat32}) {
        Image img(kind, kind == FatKind::Fat12 ? 2048 : kind == FatKind::Fat16 ? 5000 : 70000);
        Folder root = Root(img);
        // Attribute 0x08 marks the volume label; the expected paths leave it out.
        root.Short("TEST ESP   ", 0x08, 0, 0);  // the volume label
        // With NextFree at 3 this gives EFI cluster 3, BOOT cluster 4 and the loader clusters 5-7,
        // on each kind.
        const uint32_t efi = img.Allocate(1);
        const uint32_t boot = img.Allocate(1);
        const uint32_t loader = img.Allocate(3);
        root.Short("EFI        ", 0x10, efi, 0);
        // A deleted file with its long name: both skipped.
        uint8_t* deleted = root.Long(u"Deleted long name.txt", "DELETE~1TXT", 0x20, 0, 0);
        // Marks only the 8.3 entry deleted; the long-name pieces before it stay intact and must
        // still be skipped.
        deleted[0] = 0xE5;
        // A long name whose checksum does not match: the 8.3 name is used.
        root.Long(u"Wrong checksum.txt", "WRONGC~1TXT", 0x20, 0, 0, 1);
        // Lower-case flags: base lower, extension upper, and the other way round.
        root.Short("README  TXT", 0x20, 0, 0, 0x08);
        root.Short("NOTES   MD ", 0x20, 0, 0, 0x10);
        // 0x05 stands for a first byte 0xE5.
        root.Short("\x05T      BIN", 0x20, 0, 0);
        root.Long(u"Ünïcode näme with a rather long tail.efi", "UNICOD~1EFI", 0x20, 0, 0);

        Folder efiFolder = At(img, efi);
        // Parent 0, because EFI sits in the root.
        efiFolder.Dots(efi, 0);
        efiFolder.Short("BOOT       ", 0x10, boot, 0);
        Folder bootFolder = At(img, boot);
        bootFolder.Dots(boot, efi);
        // 1300 bytes over three consecutive clusters (1536 bytes of room).
        bootFolder.Long(u"bootx64.efi", "BOOTX64 EFI", 0x20, loader, 1300);
        // An orphan piece (its first piece lacks the 0x40 mark) before a plain 8.3 entry.
        {
            // Sequence 2 without 0x40 and no checksum. GRUBX64.EFI after it keeps its upper-case
            // 8.3 name and gets no long name from the piece.
            uint8_t* piece = bootFolder.Next();
            piece[0] = 0x02;
            piece[11] = 0x0F;
        }
        bootFolder.Short("GRUBX64 EFI", 0x20, 0, 0);

        auto volume = img.Open();
        ASSERT_TRUE(volume);
        const fat::Listing listing = volume->List();
        EXPECT_TRUE(listing.Problems.empty()) << Lines(listing);
        // Depth first in on-disk order: a folder's whole subtree comes right after it, before the
        // next entry of its parent.
        const std::vector<std::u16string> expected = {
            u"\\EFI", u"\\EFI\\BOOT", u"\\EFI\\BOOT\\bootx64.efi", u"\\EFI\\BOOT\\GRUBX64.EFI",
            u"\\WRONGC~1.TXT", u"\\readme.TXT", u"\\NOTES.md", u"\\\u00E5T.BIN",
            u"\\Ünïcode näme with a rather long tail.efi"};
        EXPECT_EQ(Paths(listing), expected) << fat::FatKindText(kind);
        ASSERT_EQ(listing.Entries.size(), expected.size());
        const fat::Entry& file = listing.Entries[2];
        // ShortName keeps the 8.3 form with its dot, even when the long name is used for the path.
        EXPECT_EQ(file.ShortName, u"BOOTX64.EFI");
        EXPECT_FALSE(file.Directory);
        EXPECT_EQ(file.Size, 1300u);
        EXPECT_EQ(file.FirstCluster, loader);
        // Depth counts the parts of the path: \EFI is 1 and \EFI\BOOT\bootx64.efi is 3.
        EXPECT_EQ(file.Depth, 3u);
        EXPECT_TRUE(listing.Entries[0].Directory);
        EXPECT_EQ(listing.Entries[0].Depth, 1u);
        // The 8.3 form ignores the lower-case flags that changed the path.
        EXPECT_EQ(listing.Entries[5].ShortName, u"README.TXT");

        // Find: long or 8.3 names, any case, '\' or '/'.
        for (const std::u16string path : {u"\\EFI\\BOOT\\BOOTX64.EFI", u"efi\\boot\\bootx64.efi", u"/Efi/Boot/BootX64.Efi"}) {
            auto found = volume->Find(path);
            ASSERT_TRUE(found) << fat::FatKindText(kind);
            // Whatever spelling is asked for, the entry comes back with the path as listed.
            EXPECT_EQ(found->Path, u"\\EFI\\BOOT\\bootx64.efi");
            EXPECT_EQ(found->Depth, 3u);
        }
        // Case is folded beyond ASCII: Ü, Ï and Ä match ü, ï and ä.
        EXPECT_TRUE(volume->Find(u"\\ÜNÏCODE NÄME WITH A RATHER LONG TAIL.EFI"));
        // The 8.3 alias is found even where a long name exists.
        EXPECT_TRUE(volume->Find(u"\\unicod~1.efi"));
        EXPECT_TRUE(volume->Find(u"\\README.TXT"));
        EXPECT_FALSE(volume->Find(u"\\Deleted long name.txt"));
        EXPECT_FALSE(volume->Find(u"\\EFI\\BOOT\\bootx64.efi\\x"));
        // The "." entry written by Dots is not reachable by name.
        EXPECT_FALSE(volume->Find(u"\\EFI\\."));
        // An empty path finds nothing, not even the root.
        EXPECT_FALSE(volume->Find(u""));

        std::vector<fat::Extent> extents;
        std::string problem;
        ASSERT_TRUE(volume->FileExtents(file, &extents, &problem)) << problem;
        ASSERT_EQ(extents.size(), 1u);
        // The three clusters are neighbours, so they form one extent, cut to the file's 1300
        // bytes.
        EXPECT_EQ(extents[0].Offset, img.ClusterOffset(loader));
        EXPECT_EQ(extents[0].Length, 1300u);
    }
}

TEST(FatVolume, ExtentsJoinNeighboursAndCoverTheSize)
{
    Image img = SmallFat16();
    // The chain is 10-12, 20-21, 5: three runs, in chain order rather than in cluster order.
    img.Chain({10, 11, 12, 20, 21, 5});
    Folder root = Root(img);
    // 2567 bytes: 1536 in the first run, 1024 in the second, and the last 7 in cluster 5.
    root.Short("SPLIT   BIN", 0x20, 10, 5 * 512 + 7);
    // No cluster and no bytes: FileExtents succeeds with no extents.
    root.Short("EMPTY   BIN", 0x20, 0, 0);
    auto volume = img.Open();
    ASSERT_TRUE(volume);
    const fat::Listing listing = volume->List();
    ASSERT_EQ(listing.Entries.size(), 2u);
    std::vector<fat::Extent> extents;
    std::string problem;
    ASSERT_TRUE(volume->FileExtents(listing.Entries[0], &extents, &problem)) << problem;
    ASSERT_EQ(extents.size(), 3u);
    EXPECT_EQ(extents[0].Offset, img.ClusterOffset(10));
    EXPECT_EQ(extents[0].Length, 3 * 512u);
    EXPECT_EQ(extents[1].Offset, img.ClusterOffset(20));
    EXPECT_EQ(extents[1].Length, 2 * 512u);
    EXPECT_EQ(extents[2].Offset, img.ClusterOffset(5));
    EXPECT_EQ(extents[2].Length, 7u);
    // The vector still holds the three extents from the call before, and comes back empty.
    ASSERT_TRUE(volume->FileExtents(listing.Entries[1], &extents, &problem)) << problem;
    EXPECT_TRUE(extents.empty());
}

struct ChainCase {
    const char* Name;
    // Each pair writes FAT entry `first` = `second` on a fresh FAT16 image; the file starts at
    // cluster 10.
    std::vector<std::pair<uint32_t, uint32_t>> Links;  // FAT entries set
    uint32_t Size;
    const char* Line;
};

TEST(FatVolume, DamagedChainsOfFiles)
{
    const std::vector<ChainCase> cases = {
        {"loop", {{10, 11}, {11, 12}, {12, 10}}, 10 * 512, "\\F.BIN: cluster chain loops at cluster 10"},
        {"self loop", {{10, 10}}, 3 * 512, "\\F.BIN: cluster chain loops at cluster 10"},
        {"loop after the size", {{10, 11}, {11, 10}}, 100, "cluster chain loops at cluster"},
        {"past the end", {{10, 11}, {11, 0xFFF0}}, 3 * 512, "leaves the volume after cluster 11 (next 65520)"},
        {"reserved cluster 1", {{10, 1}}, 3 * 512, "leaves the volume after cluster 10 (next 1)"},
        {"free", {{10, 11}, {11, 0}}, 3 * 512, "meets a free cluster after cluster 11"},
        {"bad", {{10, 0xFFF7}}, 3 * 512, "meets a bad cluster after cluster 10"},
        {"short", {{10, 11}, {11, 0xFFFF}}, 3 * 512, "\\F.BIN: cluster chain ends after 2 clusters, before its 1536 bytes"},
        {"first out of range", {}, 512, "points to cluster 60000, outside the volume"},
        {"too large", {{10, 0xFFFF}}, 0xFFFFFFFF, "more than the volume's clusters"},
    };
    for (const ChainCase& c : cases) {
        Image img = SmallFat16();
        for (const auto& [from, to] : c.Links) img.SetFat(from, to);
        // Only this case points the entry at cluster 60000, past the 4927 clusters.
        Root(img).Short("F       BIN", 0x20, std::string(c.Name) == "first out of range" ? 60000 : 10, c.Size);
        auto volume = img.Open();
        ASSERT_TRUE(volume);
        const fat::Listing listing = volume->List();
        ASSERT_EQ(listing.Entries.size(), 1u) << c.Name;
        // Filled in advance, to show that a failed call empties the output.
        std::vector<fat::Extent> extents = {{1, 1}};
        std::string problem;
        EXPECT_FALSE(volume->FileExtents(listing.Entries[0], &extents, &problem)) << c.Name;
        EXPECT_NE(problem.find(c.Line), std::string::npos) << c.Name << ": " << problem;
        EXPECT_TRUE(extents.empty()) << c.Name;
    }
    // A file with bytes and no cluster.
    Image img = SmallFat12();
    // A size of 10 with first cluster 0.
    Root(img).Short("F       BIN", 0x20, 0, 10);
    auto volume = img.Open();
    ASSERT_TRUE(volume);
    std::vector<fat::Extent> extents;
    std::string problem;
    EXPECT_FALSE(volume->FileExtents(volume->List().Entries.at(0), &extents, &problem));
    EXPECT_EQ(problem, "\\F.BIN: holds 10 bytes but no cluster");
}

TEST(FatVolume, FolderPointingAtItselfOrAbove)
{
    // FAT12 keeps its root in a fixed area and FAT32 at cluster 2, so cluster 0 as "the root" is
    // tried both ways.
    for (FatKind kind : {FatKind::Fat12, FatKind::Fat32}) {
        Image img(kind, kind == FatKind::Fat12 ? 2048 : 70000);
        const uint32_t efi = img.Allocate(1);
        const uint32_t loop = img.Allocate(1);
        Root(img).Short("EFI        ", 0x10, efi, 0);
        Folder e = At(img, efi);
        e.Dots(efi, 0);
        e.Short("LOOP       ", 0x10, loop, 0);
        // Cluster 0 stands for the root, an ancestor of EFI.
        e.Short("ROOT       ", 0x10, 0, 0);  // cluster 0: the root
        Folder l = At(img, loop);
        l.Dots(loop, efi);
        l.Short("SELF       ", 0x10, loop, 0);
        l.Short("UP         ", 0x10, efi, 0);
        l.Short("X       TXT", 0x20, 0, 0);
        auto volume = img.Open();
        ASSERT_TRUE(volume);
        const fat::Listing listing = volume->List();
        const std::vector<std::u16string> expected = {u"\\EFI", u"\\EFI\\LOOP", u"\\EFI\\LOOP\\SELF", u"\\EFI\\LOOP\\UP",
                                                      u"\\EFI\\LOOP\\X.TXT", u"\\EFI\\ROOT"};
        EXPECT_EQ(Paths(listing), expected);
        EXPECT_TRUE(HasLine(listing, "folder \\EFI\\LOOP\\SELF points at a folder above it")) << Lines(listing);
        EXPECT_TRUE(HasLine(listing, "folder \\EFI\\LOOP\\UP points at a folder above it")) << Lines(listing);
        EXPECT_TRUE(HasLine(listing, "folder \\EFI\\ROOT points at a folder above it")) << Lines(listing);
        // Exactly three lines: SELF, UP and ROOT. The "." and ".." entries, which also point at
        // the folder and its parent, raise none. X.TXT is listed once, although SELF and UP lead
        // back into its folder.
        EXPECT_EQ(listing.Problems.size(), 3u) << Lines(listing);
        // Find follows the loop as far as the path asks, and ends.
        EXPECT_TRUE(volume->Find(u"\\EFI\\LOOP\\SELF\\SELF\\SELF\\UP\\LOOP\\X.TXT"));
    }
}

// A and B point at the same cluster. A's contents are listed under A; B is listed, but its
// contents are not listed again.
TEST(FatVolume, TwoFoldersSharingClusters)
{
    Image img = SmallFat12();
    const uint32_t shared = img.Allocate(1);
    Folder root = Root(img);
    root.Short("A          ", 0x10, shared, 0);
    root.Short("B          ", 0x10, shared, 0);
    At(img, shared).Short("X       TXT", 0x20, 0, 0);
    auto volume = img.Open();
    ASSERT_TRUE(volume);
    const fat::Listing listing = volume->List();
    EXPECT_EQ(Paths(listing), (std::vector<std::u16string>{u"\\A", u"\\A\\X.TXT", u"\\B"}));
    EXPECT_TRUE(HasLine(listing, "folder \\B shares its clusters with a folder listed before")) << Lines(listing);
}

TEST(FatVolume, DamagedFolderChainListsWhatItCould)
{
    Image img = SmallFat16();
    // A folder of two clusters whose chain then meets a free cluster, one whose chain loops, and one
    // whose cluster lies past the volume.
    img.SetFat(10, 11);
    img.SetFat(11, 0);
    img.Chain({20});
    img.SetFat(20, 21);
    img.SetFat(21, 20);
    Folder root = Root(img);
    root.Short("BROKEN     ", 0x10, 10, 0);
    root.Short("LOOPING    ", 0x10, 20, 0);
    root.Short("FAR        ", 0x10, 60000, 0);
    Folder broken = At(img, 10);
    // Sixteen 32-byte entries fill cluster 10; cluster 11 is never written, so it holds no
    // entries.
    for (int i = 0; i < 16; ++i) broken.Short(("FILE" + std::to_string(10 + i) + "  TXT").c_str(), 0x20, 0, 0);
    Folder looping = At(img, 20);
    for (int i = 0; i < 16; ++i) looping.Short(("INLOOP" + std::to_string(10 + i) + " TXT").c_str(), 0x20, 0, 0);
    // LOOPING's second cluster, reached before the chain turns back to 20.
    At(img, 21).Short("INLOOP2 TXT", 0x20, 0, 0);
    auto volume = img.Open();
    ASSERT_TRUE(volume);
    const fat::Listing listing = volume->List();
    EXPECT_TRUE(HasLine(listing, "folder \\BROKEN: cluster chain meets a free cluster after cluster 11")) << Lines(listing);
    EXPECT_TRUE(HasLine(listing, "folder \\LOOPING: cluster chain loops at cluster 2")) << Lines(listing);
    EXPECT_TRUE(HasLine(listing, "folder \\FAR: its cluster 60000 lies outside the volume")) << Lines(listing);
    // The damaged folder's first cluster is listed (16 entries fill one 512-byte cluster), and the
    // looping folder's two clusters.
    const auto paths = Paths(listing);
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(), [](const std::u16string& p) { return p.starts_with(u"\\BROKEN\\"); }), 16);
    EXPECT_NE(std::find(paths.begin(), paths.end(), u"\\LOOPING\\INLOOP2.TXT"), paths.end());
    // 16 from cluster 20 and 1 from cluster 21, each listed once despite the loop.
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(), [](const std::u16string& p) { return p.starts_with(u"\\LOOPING\\"); }), 17);
}

TEST(FatVolume, EntryAndDepthLimits)
{
    Image img = SmallFat16();
    // 20 folders, each inside the one before, each with a file.
    Folder folder = Root(img);
    // Each folder gets F.TXT first and then the next SUB, so the listing runs SUB, SUB\F.TXT,
    // SUB\SUB and so on.
    for (int depth = 1; depth <= 20; ++depth) {
        const uint32_t cluster = img.Allocate(1);
        folder.Short("SUB        ", 0x10, cluster, 0);
        folder = At(img, cluster);
        folder.Short("F       TXT", 0x20, 0, 0);
    }
    auto volume = img.Open();
    ASSERT_TRUE(volume);
    fat::Listing listing = volume->List();
    // Folders down to depth 16 are listed, each with its file but the last.
    uint32_t deepest = 0;
    for (const fat::Entry& e : listing.Entries) deepest = std::max(deepest, e.Depth);
    // SUB folders at depths 1-16 (16 entries) and their files at depths 2-16 (15 entries). The
    // file inside the depth-16 folder would be at depth 17, so it is left out with the rest.
    EXPECT_EQ(deepest, 16u);
    EXPECT_EQ(listing.Entries.size(), 16u + 15u);
    ASSERT_EQ(listing.Problems.size(), 1u) << Lines(listing);
    EXPECT_NE(listing.Problems[0].find("FAT: folders more than 16 levels deep not listed"), std::string::npos);

    fat::Limits limits;
    limits.MaxEntries = 5;
    listing = volume->List(limits);
    EXPECT_EQ(listing.Entries.size(), 5u);
    EXPECT_EQ(listing.Problems, std::vector<std::string>{"FAT: more than 5 entries, the rest not listed"});

    // Exactly as many entries as the limit: no line.
    limits.MaxEntries = 40;
    limits.MaxDepth = 3;
    // Depth 3 keeps the SUB folders at depths 1-3 and the files at depths 2 and 3; the one line is
    // the depth line.
    listing = volume->List(limits);
    EXPECT_EQ(listing.Entries.size(), 5u);  // SUB, SUB\SUB, SUB\SUB\SUB, and two files
    EXPECT_EQ(listing.Problems.size(), 1u) << Lines(listing);

    Image flat = SmallFat12();
    Folder root = Root(flat);
    for (int i = 0; i < 10; ++i) root.Short(("FILE" + std::to_string(i) + "   TXT").c_str(), 0x20, 0, 0);
    auto flatVolume = flat.Open();
    ASSERT_TRUE(flatVolume);
    limits = {};
    // Ten files and a limit of 10 raise no line; a limit of 9 cuts one file and raises one.
    limits.MaxEntries = 10;
    listing = flatVolume->List(limits);
    EXPECT_EQ(listing.Entries.size(), 10u);
    EXPECT_TRUE(listing.Problems.empty()) << Lines(listing);
    limits.MaxEntries = 9;
    listing = flatVolume->List(limits);
    EXPECT_EQ(listing.Entries.size(), 9u);
    EXPECT_EQ(listing.Problems.size(), 1u) << Lines(listing);
}

TEST(FatVolume, BadBootSectors)
{
    struct Case {
        const char* Name;
        std::size_t Offset;
        std::vector<uint8_t> Bytes;
        const char* Line;
    };
    // Each case patches the given bytes into a fresh FAT16 image. 01 02 is 513 little-endian; 3
    // sectors per cluster is not a power of two. In the "no room" case, 0x0FFF sectors per FAT,
    // twice over, already exceed the 5000 sectors.
    const std::vector<Case> cases = {
        {"jump", 0, {0x00}, "does not start with a jump"},
        {"bytes per sector", 11, {0x01, 0x02}, "gives 513 bytes per sector"},
        {"bytes per sector 256", 11, {0x00, 0x01}, "gives 256 bytes per sector"},
        {"sectors per cluster", 13, {3}, "gives 3 sectors per cluster"},
        {"sectors per cluster 0", 13, {0}, "gives 0 sectors per cluster"},
        {"reserved", 14, {0, 0}, "no reserved sectors"},
        {"fats", 16, {0}, "gives no FAT"},
        {"fat size", 22, {0, 0}, "a FAT of 0 sectors"},  // with FAT32's field (offset 36) zeroed below
        {"total", 19, {0, 0}, "a volume of 0 sectors"},
        {"root entries", 17, {0, 0}, "no root folder entries"},
        {"signature", 510, {0x55, 0x00}, "signature 55 AA"},
        {"no room", 22, {0xFF, 0x0F}, "leave no room for data"},
    };
    for (const Case& c : cases) {
        Image img = SmallFat16();
        std::copy(c.Bytes.begin(), c.Bytes.end(), img.Bytes.begin() + c.Offset);
        // Only the "fat size" case, so that neither size field gives the FAT a size.
        if (c.Offset == 22 && c.Bytes[0] == 0) std::fill_n(img.Bytes.begin() + 36, 4, 0);
        std::string problem;
        auto volume = fat::Volume::Open(img.Reader(), img.Bytes.size(), &problem);
        EXPECT_FALSE(volume) << c.Name;
        EXPECT_NE(problem.find(c.Line), std::string::npos) << c.Name << ": " << problem;
        // Every reason fits on one line.
        EXPECT_EQ(problem.find('\n'), std::string::npos);
    }
    // FAT32: the root cluster out of range; a root entry count.
    {
        Image img(FatKind::Fat32, 70000);
        // 0x00FFFFFF is cluster 16777215, far past the volume; cluster 1 is rejected too, since
        // data clusters start at 2.
        Store32(img.Bytes.data() + 44, 0x00FFFFFF);
        std::string problem;
        EXPECT_FALSE(fat::Volume::Open(img.Reader(), img.Bytes.size(), &problem));
        EXPECT_NE(problem.find("root folder's cluster 16777215 lies outside the volume"), std::string::npos) << problem;
        Store32(img.Bytes.data() + 44, 1);
        EXPECT_FALSE(fat::Volume::Open(img.Reader(), img.Bytes.size(), &problem));
    }
    // Unreadable, too small, no reader.
    {
        Image img = SmallFat12();
        std::string problem;
        // A reader that fails every request.
        EXPECT_FALSE(fat::Volume::Open([](uint64_t, uint32_t, uint8_t*) { return false; }, img.Bytes.size(), &problem));
        EXPECT_EQ(problem, "FAT: the boot sector cannot be read");
        EXPECT_FALSE(fat::Volume::Open(img.Reader(), 100, &problem));
        EXPECT_FALSE(fat::Volume::Open(nullptr, img.Bytes.size(), &problem));
        // A partition too short for the FATs and the root folder.
        EXPECT_FALSE(fat::Volume::Open(img.Reader(), 4096, &problem));
        EXPECT_NE(problem.find("lies past the end of the partition"), std::string::npos) << problem;
    }
}

// A boot sector that claims more than the partition holds: the volume opens, says so, and reads
// nothing past the partition's end.
TEST(FatVolume, VolumeLargerThanItsPartition)
{
    Image img = SmallFat16();
    // Clusters 3 and 4; the cut file takes 4923 and 4924, and SUB takes cluster 5.
    const uint32_t inside = img.Allocate(2);
    const uint32_t cut = img.Clusters() - 4;  // near the claimed end
    img.Chain({cut, cut + 1});
    const uint32_t sub = img.Allocate(1);
    Folder root = Root(img);
    root.Short("INSIDE  BIN", 0x20, inside, 1024);
    root.Short("OUTSIDE BIN", 0x20, cut, 1024);
    root.Short("SUB        ", 0x10, sub, 0);
    // The partition ends three sectors before the cut file's first cluster, so OUTSIDE.BIN begins
    // past it, while INSIDE.BIN and SUB's cluster stay inside.
    const uint64_t partition = img.ClusterOffset(cut) - 512 * 3;
    std::vector<std::pair<uint64_t, uint32_t>> reads;
    std::string problem;
    auto volume = fat::Volume::Open(img.Reader(&reads), partition, &problem);
    ASSERT_TRUE(volume) << problem;
    const fat::Listing listing = volume->List();
    ASSERT_EQ(listing.Entries.size(), 3u);
    // 5000 sectors of 512 bytes give the 2560000.
    EXPECT_TRUE(HasLine(listing, "FAT: the boot sector gives 2560000 bytes but the partition holds")) << Lines(listing);
    std::vector<fat::Extent> extents;
    EXPECT_TRUE(volume->FileExtents(listing.Entries[0], &extents, &problem)) << problem;
    EXPECT_FALSE(volume->FileExtents(listing.Entries[1], &extents, &problem));
    EXPECT_NE(problem.find("\\OUTSIDE.BIN: cluster " + std::to_string(cut) + " lies past the end of the partition"),
              std::string::npos)
        << problem;
    // Every read, from Open, List and both FileExtents calls, stays inside the partition.
    for (const auto& [offset, length] : reads) EXPECT_LE(offset + length, partition);
}

TEST(FatVolume, FolderTreeCostsAHandfulOfReads)
{
    Image img(FatKind::Fat32, 70000);
    Folder root = Root(img);
    for (int f = 0; f < 5; ++f) {
        // Four consecutive clusters hold 64 entries: two dots and 20 files of three entries each
        // (two pieces and the 8.3 entry) use 62 of them.
        const uint32_t cluster = img.Allocate(4);  // 64 entries of room
        root.Long(u"Folder number " + std::u16string(1, u'0' + f), ("FOLDER~" + std::to_string(f) + "   ").c_str(),
                  0x10, cluster, 0);
        Folder sub = At(img, cluster);
        sub.Dots(cluster, 0);
        for (int i = 0; i < 20; ++i)
            sub.Long(u"File number " + std::u16string(1, u'A' + i) + u".efi",
                     ("FILENU~" + std::string(1, 'A' + i) + "EFI").c_str(), 0x20, 0, 0);
    }
    std::vector<std::pair<uint64_t, uint32_t>> reads;
    auto volume = img.Open(nullptr, &reads);
    ASSERT_TRUE(volume);
    // Only the reads made by List are counted.
    reads.clear();
    const fat::Listing listing = volume->List();
    // 5 folders and 100 files.
    EXPECT_EQ(listing.Entries.size(), 105u);
    EXPECT_TRUE(listing.Problems.empty()) << Lines(listing);
    // The root and five folders, one read each, and one block of the FAT.
    EXPECT_LE(reads.size(), 7u);
}

TEST(FatVolume, LargeFileExtentsReadEachFatSectorOnce)
{
    // FAT32 of 512-byte clusters: a 30 MB file is 61,440 clusters, 240 KiB of FAT, in three pieces
    // out of order.
    Image img(FatKind::Fat32, 70000 + 61440 + 1000);
    const uint32_t n = 61440;
    std::vector<uint32_t> clusters;
    for (uint32_t i = 0; i < n / 3; ++i) clusters.push_back(40000 + i);
    for (uint32_t i = 0; i < n / 3; ++i) clusters.push_back(100 + i);
    for (uint32_t i = 0; i < n / 3; ++i) clusters.push_back(90000 + i);
    img.Chain(clusters);
    Root(img).Short("BIG     BIN", 0x20, clusters[0], n * 512);
    std::vector<std::pair<uint64_t, uint32_t>> reads;
    auto volume = img.Open(nullptr, &reads);
    ASSERT_TRUE(volume);
    // The lower-case query matches the 8.3 name "BIG.BIN".
    auto entry = volume->Find(u"\\big.bin");
    ASSERT_TRUE(entry);
    reads.clear();
    std::vector<fat::Extent> extents;
    std::string problem;
    ASSERT_TRUE(volume->FileExtents(*entry, &extents, &problem)) << problem;
    ASSERT_EQ(extents.size(), 3u);
    // Extents follow the chain, so the run at cluster 100 comes second.
    EXPECT_EQ(extents[1].Offset, img.ClusterOffset(100));
    EXPECT_EQ(extents[0].Length + extents[1].Length + extents[2].Length, uint64_t(n) * 512);
    // Only the FAT is read, and no byte of it twice.
    std::sort(reads.begin(), reads.end());
    for (std::size_t i = 0; i < reads.size(); ++i) {
        EXPECT_GE(reads[i].first, img.FatOffset());
        // Every read lies inside the first FAT copy, not in the second.
        EXPECT_LE(reads[i].first + reads[i].second, img.FatOffset() + uint64_t(img.FatSectors) * 512);
        if (i > 0) {
            // After sorting, each read must end before the next begins, so no byte is fetched
            // twice.
            EXPECT_LE(reads[i - 1].first + reads[i - 1].second, reads[i].first);
        }
    }
    EXPECT_LE(reads.size(), 12u);
    // A second time: from the cache, for the most part.
    reads.clear();
    ASSERT_TRUE(volume->FileExtents(*entry, &extents, &problem)) << problem;
    EXPECT_LE(reads.size(), 12u);
}

TEST(FatVolume, Fat32MirroringOffReadsTheActiveFat)
{
    Image img(FatKind::Fat32, 70000);
    Root(img).Short("F       BIN", 0x20, 10, 1024);
    // FAT 0 says the file ends at once; FAT 1, the one in use, gives it two clusters.
    img.SetFat(10, 0x0FFFFFFF);
    uint8_t* second = img.Bytes.data() + img.FatOffset() + uint64_t(img.FatSectors) * 512;
    // In the second copy, the entry for cluster 10 sits at byte 40 and the one for cluster 11 at
    // byte 44.
    Store32(second + 40, 11);
    Store32(second + 44, 0x0FFFFFFF);
    // Byte 40 of the boot sector holds FAT32's flags: 0x80 turns mirroring off, and the low bits
    // name the FAT in use (1 here). Success below shows the reader followed the second copy, since
    // the first holds only one of the 1024 bytes' two clusters.
    Store16(img.Bytes.data() + 40, 0x81);
    auto volume = img.Open();
    ASSERT_TRUE(volume);
    std::vector<fat::Extent> extents;
    std::string problem;
    EXPECT_TRUE(volume->FileExtents(volume->List().Entries.at(0), &extents, &problem)) << problem;
    Store16(img.Bytes.data() + 40, 0x85);  // FAT 5 of 2
    // The reader sees the new flags, since it reads the same bytes, and a fresh Open fails.
    EXPECT_FALSE(fat::Volume::Open(img.Reader(), img.Bytes.size(), &problem));
}

}  // namespace

namespace {

// Found by fuzz_fat_volume: a root folder of 20 entries (640 bytes) was read as 640 bytes, not as
// the two whole sectors that hold it.
TEST(FatVolume, RootEntriesThatDoNotFillTheirLastSector)
{
    Image img = SmallFat16();
    // Kept in step with the patched boot sector; Root uses RootOffset, which does not depend on
    // it.
    img.RootEntries = 20;
    Store16(img.Bytes.data() + 17, 20);
    Folder root = Root(img);
    for (int i = 0; i < 20; ++i) root.Short(("FILE" + std::to_string(10 + i) + "  TXT").c_str(), 0x20, 0, 0);
    // Past the 20 entries, in the rest of the second sector: not entries of the folder.
    root.Short("BEYOND  TXT", 0x20, 0, 0);
    auto volume = img.Open();
    ASSERT_TRUE(volume);
    const fat::Listing listing = volume->List();
    // The root is read as whole sectors, which Reader insists on, and only the first 20 entries
    // are listed.
    EXPECT_EQ(listing.Entries.size(), 20u);
    EXPECT_TRUE(listing.Problems.empty()) << Lines(listing);
    EXPECT_FALSE(volume->Find(u"\\BEYOND.TXT"));
}

}  // namespace

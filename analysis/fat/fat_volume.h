// A read-only reader of FAT12, FAT16 and FAT32 volumes (the EFI system partition's file system).
//
// Pure decoding: every byte comes through a reader that the caller gives, so the same code reads a
// volume through any of a disk's read paths. Nothing that the volume says is trusted: the boot
// sector and its BIOS parameter block are checked before anything else is read, cluster chains are
// followed with loop and bound guards, and folders are walked to a bounded depth and entry count.
// A damaged FAT or folder gives a problem line and the walk goes on with what is left; it never
// crashes and never hangs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fat {

// Reads `length` bytes from byte `offset` of the volume into `out`; false when they cannot be read.
// Offsets and lengths that the reader is asked for are whole sectors of the volume.
using VolumeReader = std::function<bool(uint64_t offset, uint32_t length, uint8_t* out)>;

enum class FatKind { Fat12, Fat16, Fat32 };
const char* FatKindText(FatKind kind);  // "FAT12", "FAT16", "FAT32"

struct Limits {
    uint32_t MaxDepth = 16;      // folders below the root
    uint32_t MaxEntries = 4096;  // files and folders listed, in all
};

// A run of a file's bytes in the volume.
struct Extent {
    uint64_t Offset = 0;  // from the volume's first byte
    uint64_t Length = 0;
};

struct Entry {
    std::u16string Path;       // from the root, "\EFI\Boot\bootx64.efi": each part its long name when
                               // it has a valid one (no path separator in it), else its 8.3 name
    std::u16string ShortPath;  // the same path by the 8.3 names as stored, "\EFI\BOOT\BOOTX64.EFI":
                               // firmware takes either name of each part
    std::u16string ShortName;  // the 8.3 name as stored, "BOOTX64.EFI"
    bool Directory = false;
    uint8_t Attributes = 0;
    uint64_t Size = 0;         // a folder's is 0
    uint32_t FirstCluster = 0;
    uint32_t Depth = 0;        // 1 for an entry of the root folder
};

struct Listing {
    std::vector<Entry> Entries;         // a folder before its contents, each folder in its stored order
    std::vector<std::string> Problems;  // what was found damaged or left out, one line each
};

struct Geometry {
    FatKind Kind = FatKind::Fat32;
    uint32_t BytesPerSector = 512;
    uint32_t BytesPerCluster = 0;
    uint32_t ClusterCount = 0;    // data clusters, numbered 2 to ClusterCount + 1
    uint64_t VolumeBytes = 0;     // what the boot sector says the volume holds
    std::string Label;            // the boot sector's volume label, trailing blanks cut
};

class Volume {
public:
    // Reads and checks the boot sector of a volume of `volumeBytes` bytes (the partition's length).
    // Empty, with a line in *problem that says what is wrong, when it does not hold a FAT volume.
    static std::optional<Volume> Open(VolumeReader reader, uint64_t volumeBytes, std::string* problem);

    const Geometry& Shape() const;

    // Every file and folder, depth first, within the limits. Deleted entries, volume labels and
    // the "." and ".." entries are left out.
    Listing List(const Limits& limits = {}) const;

    // The entry at `path` ("\EFI\BOOT\BOOTX64.EFI"), its parts compared without regard to case
    // (long or 8.3 names).
    std::optional<Entry> Find(const std::u16string& path) const;

    // The runs that hold a file's Size bytes, in file order, neighbouring clusters joined. False,
    // with a line in *problem, when the chain is damaged: it loops, leaves the volume, meets a free
    // or bad cluster, or ends before Size bytes.
    bool FileExtents(const Entry& entry, std::vector<Extent>* extents, std::string* problem) const;

    Volume(Volume&&) noexcept;
    Volume& operator=(Volume&&) noexcept;
    ~Volume();

private:
    struct State;
    explicit Volume(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace fat

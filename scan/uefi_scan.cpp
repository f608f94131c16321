#include "scan/uefi_scan.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "analysis/disk_layout.h"
#include "analysis/fat/fat_volume.h"
#include "analysis/partition_types.h"
#include "analysis/pe/pe_image.h"
#include "analysis/sbat/sbat.h"
#include "analysis/sha256.h"
#include "base/text.h"
#include "disk/disk_id.h"
#include "disk/native_files.h"
#include "disk/sector_paths.h"
#include "disk/volume_files.h"
#include "scan/boot_file_trust.h"

namespace {

// C12A7328-F81F-11D2-BA4B-00A0C93EC93B as stored.
constexpr Guid EspTypeGuid = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                              0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
constexpr uint8_t EspMbrType = 0xEF;

constexpr uint32_t StandardChunk = 1u << 20;   // bytes per standard read
constexpr uint32_t AtaMaxSectors = 256;        // READ SECTORS counts in one byte (0 is 256)
constexpr uint32_t ScsiMaxBlocks = 0xFFFF;     // READ(10) counts in two bytes
constexpr uint64_t AtaLbaLimit = 1ull << 28;
constexpr uint64_t ScsiLbaLimit = 1ull << 32;
constexpr uint32_t FallbackMaxTransfer = 64u << 10;

// Names compare as the file system compares them: a to z without regard to case.
bool StartsNoCase(std::u16string_view text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && text::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool EndsNoCase(std::u16string_view text, std::u16string_view suffix)
{
    return text.size() >= suffix.size() && text::EqualNoCase(text.substr(text.size() - suffix.size()), suffix);
}

std::u16string_view LastPart(std::u16string_view path)
{
    const std::size_t slash = path.rfind(u'\\');
    return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

std::u16string_view ParentOf(std::u16string_view path)
{
    const std::size_t slash = path.rfind(u'\\');
    return slash == std::u16string_view::npos ? std::u16string_view() : path.substr(0, slash);
}

// One read path of a disk, moving whole sectors through a page-aligned buffer of its own, in
// pieces that the path can carry.
class PathReader {
public:
    PathReader(const DiskRecord& disk, EspPath path) : disk_(disk), path_(path)
    {
        const uint32_t bps = disk.BytesPerSector;
        uint32_t maxTransfer = disk.Properties && disk.Properties->MaxTransferBytes >= bps
                                   ? disk.Properties->MaxTransferBytes
                                   : FallbackMaxTransfer;
        switch (path) {
        case EspPath::Standard: chunk_ = StandardChunk; break;
        case EspPath::Ata: chunk_ = std::min(maxTransfer, AtaMaxSectors * 512u); break;
        case EspPath::Scsi: chunk_ = std::min<uint64_t>(maxTransfer, uint64_t{ScsiMaxBlocks} * bps); break;
        }
        chunk_ = std::max(bps, chunk_ / bps * bps);
        buffer_ = AllocSectorBuffer(chunk_);
    }

    EspPath Path() const { return path_; }

    // Whether the sectors first to first + count - 1 can be addressed by this path at all.
    bool Addresses(uint64_t first, uint64_t count) const
    {
        switch (path_) {
        case EspPath::Standard: return true;
        case EspPath::Ata: return first + count <= AtaLbaLimit;
        case EspPath::Scsi: return first + count <= ScsiLbaLimit;
        }
        return false;
    }

    // Reads `count` whole sectors from `first` into `out`. A pass-through answer of nothing but
    // zeros is taken as data here; the probe is what tells a path that answers with nothing.
    bool Read(uint64_t first, uint64_t count, uint8_t* out)
    {
        if (!buffer_ || !Addresses(first, count)) return false;
        const uint32_t bps = disk_.BytesPerSector;
        uint64_t done = 0;
        while (done < count) {
            const uint32_t sectors = static_cast<uint32_t>(std::min<uint64_t>(count - done, chunk_ / bps));
            const uint32_t bytes = sectors * bps;
            if (path_ != EspPath::Standard) std::memset(buffer_.get(), 0, bytes);
            if (ReadPiece(first + done, bytes) != 0) return false;
            std::memcpy(out + done * bps, buffer_.get(), bytes);
            done += sectors;
        }
        return true;
    }

    // The first sector, read to see whether the path answers: a pass-through path that gives
    // nothing but zeros does not.
    bool Answers(uint64_t sector)
    {
        if (!buffer_ || !Addresses(sector, 1)) return false;
        std::memset(buffer_.get(), 0, disk_.BytesPerSector);
        if (ReadPiece(sector, disk_.BytesPerSector) != 0) return false;
        return path_ == EspPath::Standard || !IsSectorEmpty(buffer_.get());
    }

private:
    native::NTSTATUS ReadPiece(uint64_t sector, uint32_t bytes)
    {
        const uint32_t hd = disk_.HardDisk;
        const uint32_t dr = disk_.Dr;
        switch (path_) {
        case EspPath::Standard: return ReadDiskStandard(hd, dr, sector, bytes, buffer_.get(), disk_.BytesPerSector);
        case EspPath::Ata: return ReadDiskAtaLba(hd, dr, sector, AtaReadSectors, bytes, buffer_.get());
        case EspPath::Scsi:
            return ReadDiskScsi(hd, dr, sector, ScsiRead10, bytes, buffer_.get(), disk_.BytesPerSector);
        }
        return native::StatusInvalidParameter;
    }

    const DiskRecord& disk_;
    EspPath path_;
    uint32_t chunk_ = 0;
    SectorBuffer buffer_;
};

// The ESP read through one path, and through every other path that answers for comparison.
class EspReading {
public:
    EspReading(const DiskRecord& disk, EspRecord& esp) : disk_(disk), esp_(esp) {}

    // Probes the paths on the ESP's first sector and settles on one: ATA, then SCSI, then the
    // standard path, as for the MBR. False when none answers.
    bool Settle()
    {
        const bool passThrough = disk_.Media == MediaKind::Fixed && disk_.BytesPerSector == 512;
        std::vector<std::pair<EspPath, EspPathState>> states;
        for (EspPath path : {EspPath::Ata, EspPath::Scsi, EspPath::Standard}) {
            auto reader = std::make_unique<PathReader>(disk_, path);
            EspPathState state = EspPathState::NotTried;
            if ((path == EspPath::Standard || passThrough) && reader->Addresses(esp_.StartSector, esp_.SectorCount)) {
                state = reader->Answers(esp_.StartSector) ? EspPathState::Same : EspPathState::NoAnswer;
            }
            if (state == EspPathState::Same && !main_) {
                main_ = std::move(reader);
                continue;
            }
            EspPathRecord record;
            record.Path = path;
            record.State = state;
            esp_.OtherPaths.push_back(record);
            if (state == EspPathState::Same) others_.push_back(std::move(reader));
        }
        if (!main_) return false;
        esp_.ReadBy = main_->Path();
        // Report the other paths in the order standard, ATA, SCSI.
        std::sort(esp_.OtherPaths.begin(), esp_.OtherPaths.end(),
                  [](const EspPathRecord& a, const EspPathRecord& b) { return a.Path < b.Path; });
        return true;
    }

    // Reads `length` bytes from byte `offset` of the partition into `out`, through the settled
    // path; the other paths read the same bytes and are compared. *differs is set when one of
    // them gave other bytes.
    bool Read(uint64_t offset, uint64_t length, uint8_t* out, bool* differs = nullptr)
    {
        const uint32_t bps = disk_.BytesPerSector;
        if (length == 0) return true;
        if (offset + length > esp_.SectorCount * bps) return false;
        const uint64_t first = offset / bps;
        const uint64_t last = (offset + length - 1) / bps;
        const uint64_t count = last - first + 1;
        const bool aligned = offset % bps == 0 && length % bps == 0;
        uint8_t* target = out;
        if (!aligned) {
            whole_.resize(count * bps);
            target = whole_.data();
        }
        if (!main_->Read(esp_.StartSector + first, count, target) && !TakeOver(first * bps, first, count, target)) return false;
        if (!others_.empty()) {
            compare_.resize(count * bps);
            for (auto& other : others_) {
                EspPathRecord& record = RecordOf(other->Path());
                if (record.State != EspPathState::Same && record.State != EspPathState::Differs) continue;
                if (!other->Read(esp_.StartSector + first, count, compare_.data())) {
                    if (record.State == EspPathState::Same) record.State = EspPathState::NoAnswer;
                    continue;
                }
                const auto mismatch = std::mismatch(target, target + count * bps, compare_.data());
                if (mismatch.first == target + count * bps) continue;
                const uint64_t at = first * bps + static_cast<uint64_t>(mismatch.first - target);
                if (record.State != EspPathState::Differs || at < record.FirstDifference) record.FirstDifference = at;
                record.State = EspPathState::Differs;
                if (differs) *differs = true;
                differingPaths_ |= 1u << static_cast<uint32_t>(other->Path());
            }
        }
        if (!aligned) std::memcpy(out, target + offset % bps, length);
        return true;
    }

    // The paths that gave other bytes since the last call, as bits by EspPath; cleared.
    uint32_t TakeDifferingPaths() { return std::exchange(differingPaths_, 0u); }

private:
    // The settled path stopped answering: the first other path that still reads the same bytes
    // takes over from here, and the partition's problems say so. False when none reads them.
    bool TakeOver(uint64_t at, uint64_t first, uint64_t count, uint8_t* target)
    {
        for (auto other = others_.begin(); other != others_.end(); ++other) {
            const auto record = std::find_if(esp_.OtherPaths.begin(), esp_.OtherPaths.end(),
                                             [&](const EspPathRecord& r) { return r.Path == (*other)->Path(); });
            if (record == esp_.OtherPaths.end() || record->State != EspPathState::Same) continue;
            if (!(*other)->Read(esp_.StartSector + first, count, target)) continue;
            esp_.Problems.push_back(u"the " + std::u16string(EspPathName(main_->Path())) +
                                    text::Format(" path stopped answering at byte %" PRIu64 ": read by ", at) +
                                    EspPathName((*other)->Path()) + u" from there");
            // The old path becomes one that no longer answers; the new one is read by.
            record->Path = main_->Path();
            record->State = EspPathState::NoAnswer;
            std::swap(main_, *other);
            others_.erase(other);
            esp_.ReadBy = main_->Path();
            return true;
        }
        return false;
    }

    EspPathRecord& RecordOf(EspPath path)
    {
        for (EspPathRecord& record : esp_.OtherPaths) {
            if (record.Path == path) return record;
        }
        return esp_.OtherPaths.front();  // never reached: every other reader has its record
    }

    const DiskRecord& disk_;
    EspRecord& esp_;
    std::unique_ptr<PathReader> main_;
    std::vector<std::unique_ptr<PathReader>> others_;
    std::vector<uint8_t> whole_;
    std::vector<uint8_t> compare_;
    uint32_t differingPaths_ = 0;
};

// Windows' own boot applications and the libraries they load, as they stand in
// \EFI\Microsoft\Boot (and, as language resources "<name>.mui", in its language folders).
bool IsWindowsBootFile(std::u16string_view name)
{
    static constexpr std::u16string_view Names[] = {
        u"bootmgfw.efi", u"bootmgr.efi", u"memtest.efi", u"SecureBootRecovery.efi", u"kdstub.dll",
        u"kdnet_uart16550.dll", u"bootspaces.dll", u"kd_0C_8086.dll"};
    std::u16string_view base = name;
    if (EndsNoCase(base, u".mui")) base = base.substr(0, base.size() - 4);
    for (std::u16string_view known : Names) {
        if (text::EqualNoCase(base, known)) return true;
    }
    // The debugger transports for network cards: kd_<bus>_<vendor>.dll.
    return StartsNoCase(base, u"kd_") && EndsNoCase(base, u".dll") && base.size() == 14;
}

// Loaders of other systems, out of place among Windows' boot files.
bool IsForeignLoader(std::u16string_view name)
{
    static constexpr std::u16string_view Prefixes[] = {u"grub", u"shim", u"mm", u"fb"};
    if (!EndsNoCase(name, u".efi")) return false;
    for (std::u16string_view prefix : Prefixes) {
        if (StartsNoCase(name, prefix)) return true;
    }
    return text::EqualNoCase(name, u"systemd-bootx64.efi") || text::EqualNoCase(name, u"loader.efi");
}

// Folders of an installed Windows that have no place at the root of an ESP; a bootkit that plants
// its own files there names them so.
bool IsForeignRootFolder(std::u16string_view name)
{
    static constexpr std::u16string_view Names[] = {u"system32", u"syswow64", u"windows", u"drivers", u"winsxs",
                                                    u"programdata", u"program files", u"users", u"temp"};
    for (std::u16string_view known : Names) {
        if (text::EqualNoCase(name, known)) return true;
    }
    return false;
}

// The parts of a path: "\EFI\Boot\x.efi" gives "EFI", "Boot", "x.efi".
std::vector<std::u16string_view> PathParts(std::u16string_view path)
{
    std::vector<std::u16string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find(u'\\');
        if (slash != 0) parts.push_back(path.substr(0, slash));
        if (slash == std::u16string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// A file's path as firmware takes it: each part by its long name or by its 8.3 name. A file named
// "ReadMe.txt" whose 8.3 name is BOOTX64.EFI is the fallback loader for the firmware.
class EntryNames {
public:
    EntryNames(std::u16string_view path, std::u16string_view shortPath) : long_(PathParts(path)), short_(PathParts(shortPath))
    {
        if (short_.size() != long_.size()) short_ = long_;
    }
    // Only the long names (what the listing shows), not the 8.3 ones.
    EntryNames LongOnly() const { return EntryNames(long_); }

    // Whether `path` ("\EFI\Boot\bootx64.efi") names the entry (or, with `below`, a folder it lies in),
    // part by part, by either name.
    bool NamedBy(std::u16string_view path, bool below = false) const
    {
        const std::vector<std::u16string_view> wanted = PathParts(path);
        if (below ? long_.size() <= wanted.size() : long_.size() != wanted.size()) return false;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (!text::EqualNoCase(long_[i], wanted[i]) && !text::EqualNoCase(short_[i], wanted[i])) return false;
        }
        return true;
    }
    // Whether the entry's own name, long or 8.3, passes `test`.
    template <typename Test>
    bool AnyName(Test test) const
    {
        return !long_.empty() && (test(long_.back()) || test(short_.back()));
    }

private:
    explicit EntryNames(std::vector<std::u16string_view> parts) : long_(parts), short_(std::move(parts)) {}
    std::vector<std::u16string_view> long_, short_;
};

// Where the firmware and Windows expect a loader, which must be a valid PE image.
bool IsExpectedLoader(const EntryNames& names)
{
    static constexpr std::u16string_view Paths[] = {
        u"\\EFI\\Boot\\bootx64.efi", u"\\EFI\\Boot\\bootia32.efi", u"\\EFI\\Boot\\bootaa64.efi",
        u"\\EFI\\Boot\\bootarm.efi", u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi", u"\\EFI\\Microsoft\\Boot\\bootmgr.efi"};
    for (std::u16string_view known : Paths) {
        if (names.NamedBy(known)) return true;
    }
    return false;
}

bool HasExecutableName(std::u16string_view name)
{
    for (std::u16string_view extension : {u".efi", u".exe", u".dll", u".sys", u".com"}) {
        if (EndsNoCase(name, extension)) return true;
    }
    return false;
}

bool InsideEfiFolder(const EntryNames& names) { return names.NamedBy(u"\\EFI", true); }

bool InsideWindowsBootFolder(const EntryNames& names) { return names.NamedBy(u"\\EFI\\Microsoft\\Boot", true); }

// Each finding once, in the order of their kinds.
void AddFinding(EspFileRecord& file, EspFileFinding finding)
{
    const auto at = std::lower_bound(file.Findings.begin(), file.Findings.end(), finding);
    if (at == file.Findings.end() || *at != finding) file.Findings.insert(at, finding);
}

std::u16string PathNames(uint32_t paths)
{
    std::u16string names;
    for (EspPath path : {EspPath::Standard, EspPath::Ata, EspPath::Scsi}) {
        if (paths & (1u << static_cast<uint32_t>(path))) names += (names.empty() ? u"" : u", ") + std::u16string(EspPathName(path));
    }
    return names;
}

// The files of the running system's view of an ESP, folder by folder, listed when first asked.
class FileSystemListing {
public:
    explicit FileSystemListing(std::u16string root) : root_(std::move(root)) {}

    // The entries of a folder ("" for the root, "\EFI\Boot"); nothing when it cannot be listed.
    const std::vector<VolumeFileEntry>* Folder(std::u16string_view folder)
    {
        const std::u16string key = text::UpperAscii(folder);
        auto found = folders_.find(key);
        if (found == folders_.end()) {
            std::vector<VolumeFileEntry> entries;
            // The root is named with its backslash, a folder without one.
            const native::NTSTATUS status =
                ListVolumeFolder(folder.empty() ? root_ + u"\\" : root_ + std::u16string(folder), &entries);
            found = folders_.emplace(key, status == 0 ? std::optional(std::move(entries)) : std::nullopt).first;
        }
        return found->second ? &*found->second : nullptr;
    }

    const VolumeFileEntry* Find(std::u16string_view path)
    {
        const std::vector<VolumeFileEntry>* entries = Folder(ParentOf(path));
        if (!entries) return nullptr;
        const std::u16string_view name = LastPart(path);
        for (const VolumeFileEntry& entry : *entries) {
            if (text::EqualNoCase(entry.Name, name)) return &entry;
        }
        return nullptr;
    }

    const std::u16string& Root() const { return root_; }

private:
    std::u16string root_;  // the partition's device path
    std::map<std::u16string, std::optional<std::vector<VolumeFileEntry>>> folders_;
};

// Reads a file through the running system's view and compares its bytes with `expected`: 0 when
// they are the same, StatusFileCorruptError when they differ (or the file goes on past them), or
// the status of the open or read that failed, when they could not be compared.
native::NTSTATUS CompareWithFileSystem(const std::u16string& path, const uint8_t* expected, uint64_t size,
                                       std::vector<uint8_t>& buffer)
{
    constexpr uint32_t Chunk = 1u << 20;
    VolumeFileReader file;
    if (const native::NTSTATUS status = file.Open(path); status != 0) return status;
    buffer.resize(Chunk);
    uint64_t at = 0;
    while (at < size) {
        uint32_t got = 0;
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(Chunk, size - at));
        const native::NTSTATUS status = file.Read(at, want, buffer.data(), &got);
        if (status == native::StatusEndOfFile || (status == 0 && got != want)) return native::StatusFileCorruptError;
        if (status != 0) return status;
        if (std::memcmp(buffer.data(), expected + at, want) != 0) return native::StatusFileCorruptError;
        at += want;
    }
    // Nothing may follow what the FAT holds.
    uint32_t got = 0;
    const native::NTSTATUS past = file.Read(size, 1, buffer.data(), &got);
    return past == native::StatusEndOfFile || (past == 0 && got == 0) ? 0 : native::StatusFileCorruptError;
}

void ScanEsp(const DiskRecord& disk, const TrustContext& trust, EspRecord& esp)
{
    EspReading reading(disk, esp);
    if (!reading.Settle()) {
        esp.Problems.push_back(u"no read path answered for the partition's first sector");
        return;
    }
    const uint32_t bps = disk.BytesPerSector;
    fat::VolumeReader volumeReader = [&reading](uint64_t offset, uint32_t length, uint8_t* out) {
        return reading.Read(offset, length, out);
    };
    std::string problem;
    std::optional<fat::Volume> volume = fat::Volume::Open(volumeReader, esp.SectorCount * bps, &problem);
    if (!volume) {
        esp.Problems.push_back(text::FromUtf8(problem));
        return;
    }
    esp.Readable = true;
    esp.FatText = fat::FatKindText(volume->Shape().Kind);
    fat::Listing listing = volume->List();
    for (const std::string& line : listing.Problems) esp.Problems.push_back(text::FromUtf8(line));
    if (const uint32_t differing = reading.TakeDifferingPaths()) {
        esp.Problems.push_back(u"the FAT and its folders read DIFFERENTLY by " + PathNames(differing));
    }

    std::optional<FileSystemListing> view;
    if (native::QueryOfflineHost()) {
        esp.View = FileSystemView::Offline;
    } else {
        std::vector<VolumeFileEntry> root;
        esp.ViewStatus = ListVolumeFolder(esp.DevicePath + u"\\", &root);
        esp.View = esp.ViewStatus == 0 ? FileSystemView::Compared : FileSystemView::Unavailable;
        if (esp.View == FileSystemView::Compared) view.emplace(esp.DevicePath);
    }

    // The signature checks of the PE files, judged after the loop.
    struct PendingVerdict {
        std::size_t File = 0;  // in esp.Files
        authenticode::Result Checks;
        JudgedFile Judged;
        std::vector<sbat::Entry> Sbat;
    };
    std::vector<PendingVerdict> pending;
    // The SBAT level that shim applies by default ("previous"), of every shim on the partition: a
    // component named by several is held to the highest generation.
    sbat::Policy sbatLevel;
    std::vector<uint8_t> data;
    std::vector<uint8_t> shown;
    uint8_t head[2] = {};
    for (const fat::Entry& entry : listing.Entries) {
        EspFileRecord file;
        file.Path = entry.Path;
        file.Directory = entry.Directory;
        file.Size = entry.Size;
        const EntryNames names(entry.Path, entry.ShortPath);
        // Where the judgement goes by an 8.3 name that the listing does not show, the 8.3 path is
        // kept to be shown beside the long one.
        if (IsExpectedLoader(names) != IsExpectedLoader(names.LongOnly()) ||
            InsideWindowsBootFolder(names) != InsideWindowsBootFolder(names.LongOnly())) {
            file.ShortPath = entry.ShortPath;
        }
        if (entry.Directory) {
            if (entry.Depth != 1 || !names.AnyName(IsForeignRootFolder)) continue;
            AddFinding(file, EspFileFinding::RootFolder);
            file.FindingText = EspFindingText(file);
            esp.Files.push_back(std::move(file));
            continue;
        }
        std::vector<fat::Extent> extents;
        const bool chainGood = volume->FileExtents(entry, &extents, &problem);
        // Outside \EFI only executables are taken: by their name, or by the "MZ" they start with.
        if (!InsideEfiFolder(names) && !names.AnyName(HasExecutableName)) {
            if (!chainGood || extents.empty() || entry.Size < 2) continue;
            if (!reading.Read(extents.front().Offset, 2, head) || head[0] != 'M' || head[1] != 'Z') continue;
        }

        if (!chainGood) {
            file.NotReadText = u"not read: " + text::FromUtf8(problem);
        } else if (entry.Size > EspMaxFileBytes) {
            file.NotReadText = u"not read: larger than 64 MiB";
        } else if (esp.BytesRead + entry.Size > EspMaxReadBytes) {
            file.NotReadText = u"not read: 512 MiB were read from this partition already";
        } else {
            data.resize(static_cast<std::size_t>(entry.Size));
            uint64_t at = 0;
            bool good = true;
            for (const fat::Extent& extent : extents) {
                if (!reading.Read(extent.Offset, extent.Length, data.data() + at)) {
                    good = false;
                    break;
                }
                at += extent.Length;
            }
            if (const uint32_t differing = reading.TakeDifferingPaths(); differing != 0) {
                AddFinding(file, EspFileFinding::DiffersByPath);
                file.DifferingPaths = differing;
            }
            if (!good) {
                file.NotReadText = u"not read: the " + std::u16string(EspPathName(esp.ReadBy)) + u" path failed within it";
            } else {
                file.Read = true;
                esp.BytesRead += entry.Size;
                const Sha256Value fileDigest = Sha256Digest(data.data(), data.size());
                file.Sha256Hex = Sha256Hex(fileDigest);
                std::string peProblem;
                if (const std::optional<pe::ImageFacts> image =
                        pe::ParseImage(data.data(), data.size(), data.size(), &peProblem)) {
                    file.Pe = true;
                    file.Machine = image->Machine;
                    file.MachineText = pe::MachineText(image->Machine);
                    file.Subsystem = image->Subsystem;
                    file.SubsystemText = pe::SubsystemText(image->Subsystem);
                    Sha256 hash;
                    for (const pe::Range& range : image->HashedRanges) {
                        hash.Update(data.data() + range.Offset, static_cast<std::size_t>(range.Length));
                    }
                    const Sha256Value imageDigest = hash.Final();
                    file.AuthenticodeSha256Hex = Sha256Hex(imageDigest);
                    PendingVerdict verdict;
                    verdict.File = esp.Files.size();
                    verdict.Checks = authenticode::CheckImage(data.data(), data.size(), *image, trust.Anchors, imageDigest);
                    verdict.Judged.AuthenticodeSha256 = imageDigest;
                    verdict.Judged.FileSha256 = fileDigest;
                    // SBAT: the generations the file claims, and a shim's revocation levels.
                    auto sectionData = [&](std::string_view name) -> std::optional<pe::Range> {
                        const pe::Section* section = pe::FindSection(*image, name);
                        if (!section) return std::nullopt;
                        return pe::LoadedData(*section);
                    };
                    if (const std::optional<pe::Range> text = sectionData(".sbat")) {
                        verdict.Sbat = sbat::ParseSbat(data.data() + text->Offset, static_cast<std::size_t>(text->Length)).Entries;
                    }
                    if (const std::optional<pe::Range> level = sectionData(".sbatlevel")) {
                        std::string levelProblem;
                        if (const std::optional<sbat::Level> read = sbat::ParseSbatLevel(
                                data.data() + level->Offset, static_cast<std::size_t>(level->Length), &levelProblem)) {
                            const auto& required = read->Previous.Requirements;
                            sbatLevel.Requirements.insert(sbatLevel.Requirements.end(), required.begin(), required.end());
                        }
                    }
                    pending.push_back(std::move(verdict));
                } else if (IsExpectedLoader(names)) {
                    AddFinding(file, EspFileFinding::LoaderNotPe);
                    file.NotPeText = text::FromUtf8(peProblem);
                }
            }
        }
        const bool executable = file.Pe || (!file.Read && names.AnyName(HasExecutableName));
        if (InsideWindowsBootFolder(names) && executable && !names.AnyName(IsWindowsBootFile)) {
            AddFinding(file, names.AnyName(IsForeignLoader) ? EspFileFinding::ForeignLoader : EspFileFinding::NotWindowsBootApp);
        }
        if (!file.Read && IsExpectedLoader(names) && entry.Size == 0) AddFinding(file, EspFileFinding::LoaderNotPe);

        if (view) {
            const VolumeFileEntry* shownEntry = view->Find(entry.Path);
            if (!shownEntry || shownEntry->Directory) {
                AddFinding(file, EspFileFinding::HiddenFromFileSystem);
            } else if (shownEntry->Size != entry.Size) {
                AddFinding(file, EspFileFinding::DiffersFromFileSystem);
            } else if (file.Read) {
                const native::NTSTATUS compared = CompareWithFileSystem(esp.DevicePath + entry.Path, data.data(), entry.Size, shown);
                if (compared == native::StatusFileCorruptError) {
                    AddFinding(file, EspFileFinding::DiffersFromFileSystem);
                } else if (compared != 0) {
                    // Listed but not readable: nothing to compare, which is said, not judged.
                    esp.Problems.push_back(entry.Path + text::Format(": not read through the file system (status 0x%08X)",
                                                                     static_cast<uint32_t>(compared)));
                }
            }
        }
        file.FindingText = EspFindingText(file);
        esp.Files.push_back(std::move(file));
    }

    // The signatures judged once every file is in: SBAT levels come from the shims among them.
    for (PendingVerdict& verdict : pending) {
        EspFileRecord& file = esp.Files[verdict.File];
        for (const sbat::Revocation& revoked : sbat::SbatRevocations(verdict.Sbat, sbatLevel)) {
            verdict.Judged.SbatRevoked.push_back(revoked.Component + " generation " + std::to_string(revoked.Generation) +
                                                 " is below the level " + std::to_string(revoked.Required) +
                                                 " of the shim on this partition");
        }
        file.Signature = JudgeSignatures(verdict.Checks, verdict.Judged, trust);
        if (IsExpectedLoader(EntryNames(file.Path, file.ShortPath.empty() ? file.Path : file.ShortPath))) {
            if (file.Signature.Verdict == SignatureVerdict::Revoked) {
                AddFinding(file, EspFileFinding::LoaderRevoked);
            } else if (!TrustedByDb(file.Signature.Verdict)) {
                AddFinding(file, EspFileFinding::LoaderNotTrusted);
            }
        }
        file.FindingText = EspFindingText(file);
    }

    // What the running system shows under \EFI that the FAT does not hold.
    if (view) {
        std::unordered_set<std::u16string> inFat;  // the FAT's paths, folded
        for (const fat::Entry& entry : listing.Entries) inFat.insert(text::UpperAscii(entry.Path));
        std::vector<std::u16string> folders{u"\\EFI"};
        std::size_t seen = 0;
        for (std::size_t i = 0; i < folders.size() && seen < fat::Limits{}.MaxEntries; ++i) {
            const std::vector<VolumeFileEntry>* entries = view->Folder(folders[i]);
            if (!entries) continue;
            for (const VolumeFileEntry& shownEntry : *entries) {
                if (++seen > fat::Limits{}.MaxEntries) break;
                const std::u16string path = folders[i] + u"\\" + shownEntry.Name;
                if (shownEntry.Directory) {
                    if (std::count(path.begin(), path.end(), u'\\') <= int(fat::Limits{}.MaxDepth)) folders.push_back(path);
                    continue;
                }
                if (inFat.count(text::UpperAscii(path)) != 0) continue;
                EspFileRecord file;
                file.Path = path;
                file.Size = shownEntry.Size;
                file.NotReadText = u"not read: the FAT does not hold it";
                AddFinding(file, EspFileFinding::OnlyInFileSystem);
                file.FindingText = EspFindingText(file);
                esp.Files.push_back(std::move(file));
            }
        }
    }
}

// The disk's sectors as the layout decoder asks for them, through the path whose sector 0 is the
// MBR the scan settled on: a disk that shows ordinary readers another table is laid out by the
// table it holds.
LayoutSectorReader LayoutReaderOf(const DiskRecord& disk, std::vector<std::unique_ptr<PathReader>>& keep)
{
    const bool passThrough = disk.Media == MediaKind::Fixed && disk.BytesPerSector == 512;
    PathReader* chosen = nullptr;
    SectorBuffer sector = AllocSectorBuffer(disk.BytesPerSector);
    for (EspPath path : {EspPath::Ata, EspPath::Scsi, EspPath::Standard}) {
        if (path != EspPath::Standard && !passThrough) continue;
        auto reader = std::make_unique<PathReader>(disk, path);
        if (sector && reader->Read(0, 1, sector.get()) && std::memcmp(sector.get(), disk.MbrSector.data(), 512) == 0) {
            chosen = reader.get();
            keep.push_back(std::move(reader));
            break;
        }
    }
    if (!chosen) {
        keep.push_back(std::make_unique<PathReader>(disk, EspPath::Standard));
        chosen = keep.back().get();
    }
    return [chosen](uint64_t first, uint32_t count, uint8_t* out) { return chosen->Read(first, count, out); };
}

// Whether the MBR's table can lead to an ESP: a GPT's protective slot (0xEE), an ESP slot (0xEF),
// or an extended chain (0x05, 0x0F, 0x85) whose logical partitions could hold one. A disk whose
// table has none of them is not read any further.
bool MayHoldEsp(const uint8_t* mbr)
{
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) return false;
    for (int slot = 0; slot < 4; ++slot) {
        switch (mbr[446 + 16 * slot + 4]) {
        case 0xEE:
        case EspMbrType:
        case 0x05:
        case 0x0F:
        case 0x85: return true;
        default: break;
        }
    }
    return false;
}

}  // namespace

const char16_t* EspPathName(EspPath path)
{
    switch (path) {
    case EspPath::Standard: return u"standard";
    case EspPath::Ata: return u"ATA";
    case EspPath::Scsi: return u"SCSI";
    }
    return u"?";
}

std::u16string EspLineText(const EspRecord& esp)
{
    std::u16string text = esp.DevicePath + u": EFI system partition (" + (esp.Gpt ? u"GPT" : u"MBR type 0xEF") +
                          u"), " + esp.SizeText;
    if (!esp.FatText.empty()) text += u", " + text::Widen(esp.FatText);
    if (esp.Readable || !esp.Problems.empty()) {
        bool anyAnswered = esp.Readable;
        if (anyAnswered) text += u", read by " + std::u16string(EspPathName(esp.ReadBy));
        for (const EspPathRecord& other : esp.OtherPaths) {
            if (!anyAnswered) break;
            text += u"; " + std::u16string(EspPathName(other.Path)) + u": ";
            switch (other.State) {
            case EspPathState::Same: text += u"same"; break;
            case EspPathState::Differs:
                text += text::Format("DIFFERS from byte %" PRIu64, other.FirstDifference);
                break;
            case EspPathState::NoAnswer: text += u"no answer"; break;
            case EspPathState::NotTried: text += u"not tried"; break;
            }
        }
    }
    switch (esp.View) {
    case FileSystemView::Compared: text += u"; file system: compared"; break;
    case FileSystemView::Offline: text += u"; file system: none, the disk is offline"; break;
    case FileSystemView::Unavailable:
        text += text::Format("; file system: not shown (status 0x%08X)", static_cast<uint32_t>(esp.ViewStatus));
        break;
    }
    return text;
}

std::u16string EspShortPathText(const EspFileRecord& file)
{
    return file.ShortPath.empty() ? std::u16string() : u" (8.3 name " + text::EscapeControls(file.ShortPath) + u")";
}

std::u16string EspFindingText(const EspFileRecord& file)
{
    std::u16string text;
    auto add = [&text](std::u16string_view part) {
        if (!text.empty()) text += u"; ";
        text += part;
    };
    for (EspFileFinding finding : file.Findings) {
        switch (finding) {
        case EspFileFinding::None: break;
        case EspFileFinding::NotWindowsBootApp: add(u"not one of Windows' boot applications"); break;
        case EspFileFinding::ForeignLoader: add(u"another system's loader in Windows' boot folder"); break;
        case EspFileFinding::RootFolder: add(u"a folder that does not belong at the root"); break;
        case EspFileFinding::LoaderNotPe:
            add(file.NotPeText.empty() ? u"not a valid PE image where a loader is expected"
                                       : u"not a valid PE image where a loader is expected: " + file.NotPeText);
            break;
        case EspFileFinding::HiddenFromFileSystem: add(u"HIDDEN from the file system"); break;
        case EspFileFinding::DiffersFromFileSystem: add(u"the file system shows OTHER BYTES"); break;
        case EspFileFinding::DiffersByPath: add(u"reads DIFFERENTLY by " + PathNames(file.DifferingPaths)); break;
        case EspFileFinding::OnlyInFileSystem: add(u"shown by the file system, not in the FAT"); break;
        case EspFileFinding::LoaderNotTrusted:
            add(file.Signature.MachineKeys ? u"a loader that this machine's db does not trust"
                                           : u"a loader that firmware with Microsoft's keys does not trust");
            break;
        case EspFileFinding::LoaderRevoked: add(u"a REVOKED loader"); break;
        }
    }
    return text.empty() ? u"-" : text;
}

void ScanDiskEsps(const DiskRecord& disk, const TrustContext& trust, std::vector<EspRecord>& esps)
{
    if (disk.Code == CodeClass::Unreadable || disk.SizeBytes <= 0 || disk.BytesPerSector == 0) return;
    if (!MayHoldEsp(disk.MbrSector.data())) return;
    std::vector<std::unique_ptr<PathReader>> readers;
    const LayoutSectorReader layoutReader = LayoutReaderOf(disk, readers);
    const uint64_t sectorCount = static_cast<uint64_t>(disk.SizeBytes) / disk.BytesPerSector;
    const DiskLayout layout = DecodeDiskLayout(layoutReader, sectorCount, disk.BytesPerSector);
    for (const LaidOutPartition& partition : layout.Partitions) {
        const bool esp = partition.Gpt ? partition.TypeGuid == EspTypeGuid : partition.MbrType == EspMbrType;
        if (!esp) continue;
        EspRecord record;
        record.HardDisk = disk.HardDisk;
        record.Dr = disk.Dr;
        record.PartitionNumber = partition.Number;
        record.Gpt = partition.Gpt;
        record.DevicePath = DiskId{disk.HardDisk, disk.Dr}.PartitionPath(partition.Number);
        record.StartSector = partition.StartSector;
        record.SectorCount = partition.SectorCount;
        record.BytesPerSector = disk.BytesPerSector;
        record.SizeText = FormatByteSize(static_cast<int64_t>(partition.SectorCount * disk.BytesPerSector));
        ScanEsp(disk, trust, record);
        record.Text = EspLineText(record);
        esps.push_back(std::move(record));
    }
}

#include "disk/native_files.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include "base/little_endian.h"
#include "base/utf16.h"
#include "disk/native_access.h"
#include "disk/native_handle.h"

namespace {

using native::NTSTATUS;

constexpr uint32_t MEM_COMMIT_RESERVE = 0x3000;
constexpr uint32_t MEM_RELEASE = 0x8000;
constexpr uint32_t PAGE_READWRITE = 4;

using namespace native_access;

constexpr uint32_t FileStandardInformation = 5;
constexpr uint32_t FileStandardInformationLength = 24;
constexpr std::size_t EndOfFileOffset = 8;

// Buffers of up to one page are pooled: a scan reads a hundred sectors a disk, and fresh pages for
// each would cost the system far more than the read.
constexpr std::size_t PooledBlockLength = 4096;
constexpr std::size_t MaxPooledBlocks = 8;

std::u16string NativePathIn(std::u16string_view folder, std::u16string_view name)
{
    std::u16string path(folder);
    path += native::PathSeparator();
    path += name;
    return NativePathOf(path);
}

bool StartsWith(std::u16string_view text, std::u16string_view start) { return text.substr(0, start.size()) == start; }

// A Win32 path in the system's device namespace ("\\.\PhysicalDrive0", "\\.\C:", "\\?\GLOBALROOT\...",
// "\\.\NUL"), which names no file: only "\\?\" (or the native "\??\") followed by a drive ("C:\"),
// "UNC\" or a volume's name ("Volume{...}\") leads to one.
bool NamesDevice(std::u16string_view win32)
{
    if (StartsWith(win32, u"\\\\.\\")) return true;
    if (!StartsWith(win32, u"\\\\?\\") && !StartsWith(win32, u"\\??\\")) return false;
    const std::u16string_view rest = win32.substr(4);
    const bool drive = rest.size() >= 3 && rest[1] == u':' && rest[2] == u'\\' &&
                       ((rest[0] >= u'A' && rest[0] <= u'Z') || (rest[0] >= u'a' && rest[0] <= u'z'));
    return !drive && !StartsWith(rest, u"UNC\\") && !StartsWith(rest, u"Volume{");
}

}  // namespace

std::u16string NativePathOf(std::u16string_view win32)
{
    std::u16string path = u"\\??\\";
    if (StartsWith(win32, u"\\??\\")) return std::u16string(win32);
    if (StartsWith(win32, u"\\\\?\\") || StartsWith(win32, u"\\\\.\\")) {
        path += win32.substr(4);
    } else if (StartsWith(win32, u"\\\\")) {
        path += u"UNC\\";
        path += win32.substr(2);
    } else {
        path += win32;
    }
    return path;
}

NTSTATUS OpenOutputFile(NativeHandle& file, std::u16string_view win32Path, uint32_t access, uint32_t share,
                        uint32_t disposition)
{
    file.Reset();
    // No folder to put it in: the current folder could not be told (PathInCurrentFolder).
    if (win32Path.empty()) return native::StatusObjectPathNotFound;
    // What stands at the path is asked before anything opens it for writing: the open of a device
    // for writing is itself an event for the system, even when not a byte follows.
    const uint32_t attributes = native::GetFileAttributesW(win32Path);
    if (attributes != native::InvalidFileAttributes && (attributes & native::FileAttributeReparsePoint)) {
        return native::StatusReparsePointEncountered;
    }
    if (attributes != native::InvalidFileAttributes && (attributes & native::FileAttributeDevice)) {
        return native::StatusObjectTypeMismatch;
    }
    if (NamesDevice(win32Path)) return native::StatusObjectTypeMismatch;
    // A file to be replaced is opened as it stands and emptied only once it is known to be an
    // output: the open itself never cuts a file short.
    const bool empty = disposition == FILE_OVERWRITE_IF;
    NTSTATUS status = file.Open(NativePathOf(win32Path), access, 0, share, empty ? FILE_OPEN_IF : disposition,
                                OPTIONS_WRITE_NO_LINK);
    if (status == 0) status = CheckOutputIdentity(file.Get());
    if (status == 0 && empty) {
        const int64_t size = 0;
        status = native::NtSetInformationFile(file.Get(), &size, sizeof size, native::FileEndOfFileInformation);
    }
    if (status != 0) file.Reset();
    return status;
}

NTSTATUS CheckOutputIdentity(native::Handle file)
{
    native::FileIdentity identity;
    if (const NTSTATUS status = native::QueryFileIdentity(file, &identity); status != 0) return status;
    if (!identity.Regular) return native::StatusObjectTypeMismatch;
    for (const native::FileIdentity& examined : native::QueryEvidenceFiles()) {
        if (native::SameFile(identity, examined)) return native::StatusOutputIsEvidence;
    }
    return 0;
}

namespace {

// The blocks given back and kept for the next allocations, with the length each was granted.
struct PooledBlock {
    uint8_t* Block;
    std::size_t Length;
};
struct BufferPool {
    std::vector<PooledBlock> Free;  // at most MaxPooledBlocks
    std::vector<PooledBlock> Given;  // blocks of pool size handed out and not yet given back
};

BufferPool& ThePool()
{
    static BufferPool pool;
    return pool;
}

}  // namespace

uint8_t* AllocBuffer(std::size_t length)
{
    BufferPool& pool = ThePool();
    if (length <= PooledBlockLength) {
        for (std::size_t k = pool.Free.size(); k-- > 0;) {
            const PooledBlock kept = pool.Free[k];
            if (kept.Length < length) continue;
            pool.Free.erase(pool.Free.begin() + static_cast<std::ptrdiff_t>(k));
            std::fill(kept.Block, kept.Block + kept.Length, uint8_t{0});
            pool.Given.push_back(kept);
            return kept.Block;
        }
    }
    void* base = nullptr;
    std::size_t granted = length;
    if (native::NtAllocateVirtualMemory(&base, &granted, MEM_COMMIT_RESERVE, PAGE_READWRITE) != 0) return nullptr;
    auto* block = static_cast<uint8_t*>(base);
    std::fill(block, block + granted, uint8_t{0});
    if (granted <= PooledBlockLength) pool.Given.push_back({block, granted});
    return block;
}

void FreeBuffer(uint8_t* block)
{
    if (!block) return;
    BufferPool& pool = ThePool();
    for (std::size_t k = pool.Given.size(); k-- > 0;) {
        if (pool.Given[k].Block != block) continue;
        const PooledBlock given = pool.Given[k];
        pool.Given.erase(pool.Given.begin() + static_cast<std::ptrdiff_t>(k));
        if (pool.Free.size() < MaxPooledBlocks) {
            pool.Free.push_back(given);
            return;
        }
        break;
    }
    void* base = block;
    std::size_t length = 0;
    native::NtFreeVirtualMemory(&base, &length, MEM_RELEASE);
}

void ReleasePooledBuffers()
{
    BufferPool& pool = ThePool();
    for (const PooledBlock& kept : pool.Free) {
        void* base = kept.Block;
        std::size_t length = 0;
        native::NtFreeVirtualMemory(&base, &length, MEM_RELEASE);
    }
    pool.Free.clear();
}

std::u16string DumpFileName(std::u16string_view label, std::u16string_view extension)
{
    std::u16string name = u"Dump_";
    name += label;
    name += u'.';
    name += extension;
    return name;
}

std::u16string PathInCurrentFolder(std::u16string_view name)
{
    std::u16string folder = native::GetCurrentDirectoryW();
    if (folder.empty()) return folder;
    folder += native::PathSeparator();
    folder += name;
    return folder;
}

NTSTATUS WriteDumpFile(std::u16string_view label, std::u16string_view extension, const uint8_t* sector)
{
    NativeHandle file;
    const std::u16string path = PathInCurrentFolder(DumpFileName(label, extension));
    NTSTATUS status = OpenOutputFile(file, path, FILE_GENERIC_WRITE, FILE_SHARE_WRITE, FILE_OVERWRITE_IF);
    if (status == 0) status = file.Write(sector, 512);
    return status;
}

NTSTATUS WriteDumpFile(std::u16string_view label, std::u16string_view extension, const uint8_t* sector,
                       DumpFileJournal& files)
{
    const NTSTATUS status = WriteDumpFile(label, extension, sector);
    if (status == 0) {
        files.Written.push_back(DumpFileName(label, extension));
    } else {
        files.Failed.push_back({DumpFileName(label, extension), status});
    }
    return status;
}

namespace {

// The end of file of an open file, in bytes.
NTSTATUS QueryOpenFileSize(const NativeHandle& file, int64_t* size)
{
    uint8_t information[FileStandardInformationLength] = {};
    const NTSTATUS status =
        native::NtQueryInformationFile(file.Get(), information, sizeof information, FileStandardInformation);
    if (status != 0) return status;
    *size = static_cast<int64_t>(little_endian::Load64(information + EndOfFileOffset));
    return 0;
}

}  // namespace

NTSTATUS QueryFileSize(std::u16string_view path, int64_t* size)
{
    NativeHandle file;
    const NTSTATUS status = file.Open(NativePathOf(path), GENERIC_READ_SYNCHRONIZE, 0, FILE_SHARE_READ, FILE_OPEN,
                                      OPTIONS_QUERY);
    if (status != 0) return status;
    return QueryOpenFileSize(file, size);
}

NTSTATUS ReadFileSector(std::u16string_view path, uint8_t* sector)
{
    NativeHandle file;
    NTSTATUS status = file.Open(NativePathOf(path), FILE_GENERIC_READ, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ,
                                FILE_OPEN, OPTIONS_SYNCHRONOUS);
    if (status != 0) return status;
    return native::NtReadFile(file.Get(), sector, 512, nullptr, nullptr);
}

std::u16string PloverLogPath(std::u16string_view folder)
{
    std::u16string path(folder);
    path += native::PathSeparator();
    path += u"Plover.log";
    return path;
}

namespace {

NTSTATUS OpenPloverLog(NativeHandle& file, std::u16string_view folder)
{
    return OpenOutputFile(file, PloverLogPath(folder), SYNCHRONIZE_APPEND_DATA, FILE_SHARE_WRITE, FILE_OPEN_IF);
}

// Each write moves at most this many code units; a longer text goes in several writes.
constexpr std::size_t MaxWriteUnits = std::numeric_limits<uint32_t>::max() / 4;

// Appends the text's UTF-16LE code units through the open log, leaving out its first `skip` bytes.
// A little-endian machine writes the text's own bytes; another writes a copy in that order.
NTSTATUS WriteToLog(const NativeHandle& file, std::u16string_view text, std::size_t skip = 0)
{
    while (!text.empty()) {
        const std::u16string_view piece = text.substr(0, MaxWriteUnits);
        std::vector<uint8_t> copy;
        if constexpr (std::endian::native != std::endian::little) copy = utf16::ToLittleEndian(piece);
        const auto* bytes = copy.empty() ? reinterpret_cast<const uint8_t*>(piece.data()) : copy.data();
        const std::size_t length = piece.size() * 2;
        const std::size_t from = std::min(skip, length);
        skip -= from;
        if (from < length) {
            if (const NTSTATUS status = file.Write(bytes + from, length - from); status != 0) return status;
        }
        text.remove_prefix(piece.size());
    }
    return 0;
}

}  // namespace

NTSTATUS AppendPloverLog(std::u16string_view folder, std::u16string_view text)
{
    NativeHandle file;
    if (const NTSTATUS status = OpenPloverLog(file, folder); status != 0) return status;
    return WriteToLog(file, text);
}

NTSTATUS AppendPloverLogPieces(std::u16string_view folder, const std::vector<std::u16string>& pieces)
{
    NativeHandle file;
    if (OpenPloverLog(file, folder) != 0) {
        NTSTATUS first = 0;
        for (const std::u16string& piece : pieces) {
            const NTSTATUS status = AppendPloverLog(folder, piece);
            if (status != 0 && first == 0) first = status;
        }
        return first;
    }

    // One write of the whole log: the analysis's forty-odd appends were each a system call.
    int64_t before = 0;
    const bool sized = QueryOpenFileSize(file, &before) == 0;
    std::size_t units = 0;
    for (const std::u16string& piece : pieces) units += piece.size();
    std::u16string log;
    log.reserve(units);
    for (const std::u16string& piece : pieces) log += piece;
    const NTSTATUS first = WriteToLog(file, log);
    if (first == 0) return 0;

    // The write failed, perhaps part way: what it put in the log stays, the rest goes piece by piece.
    int64_t after = before;
    std::size_t written = 0;  // bytes of the log already in the file
    if (sized && QueryOpenFileSize(file, &after) == 0 && after > before) {
        written = static_cast<std::size_t>(std::min<uint64_t>(static_cast<uint64_t>(after - before), units * 2));
    }
    for (const std::u16string& piece : pieces) {
        const std::size_t skipped = std::min(written, piece.size() * 2);
        written -= skipped;
        if (skipped < piece.size() * 2) WriteToLog(file, piece, skipped);
    }
    return first;
}

NTSTATUS DeletePloverLog(std::u16string_view folder)
{
    return native::NtDeleteFile(native::ObjectAttributes{NativePathIn(folder, u"Plover.log")});
}

bool IsLink(std::u16string_view path)
{
    const uint32_t attributes = native::GetFileAttributesW(path);
    return attributes != native::InvalidFileAttributes && (attributes & native::FileAttributeReparsePoint);
}

std::optional<uint64_t> QueryFileIndex(std::u16string_view path)
{
    constexpr uint32_t FileInternalInformation = 6;
    NativeHandle file;
    if (file.Open(NativePathOf(path), GENERIC_READ_SYNCHRONIZE, 0, FILE_SHARE_READ_WRITE, FILE_OPEN, OPTIONS_SYNCHRONOUS) != 0) {
        return std::nullopt;
    }
    uint8_t information[8] = {};
    if (native::NtQueryInformationFile(file.Get(), information, sizeof information, FileInternalInformation) != 0) {
        return std::nullopt;
    }
    return little_endian::Load64(information);
}

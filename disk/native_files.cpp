#include "disk/native_files.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

using native::NTSTATUS;

constexpr uint32_t MEM_COMMIT_RESERVE = 0x3000;
constexpr uint32_t MEM_RELEASE = 0x8000;
constexpr uint32_t PAGE_READWRITE = 4;

constexpr uint32_t FILE_GENERIC_READ = 0x120089;
constexpr uint32_t FILE_GENERIC_WRITE = 0x120116;
constexpr uint32_t GENERIC_READ_SYNCHRONIZE = 0x80100000u;
constexpr uint32_t SYNCHRONIZE_APPEND_DATA = 0x100004;

constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t FILE_SHARE_READ = 1;
constexpr uint32_t FILE_SHARE_WRITE = 2;
constexpr uint32_t FILE_OPEN = 1;
constexpr uint32_t FILE_OPEN_IF = 3;
constexpr uint32_t FILE_OVERWRITE_IF = 5;

// random access, non-directory, synchronous non-alert
constexpr uint32_t OPTIONS_WRITE = 0x860;
// no intermediate buffering, synchronous non-alert, non-directory
constexpr uint32_t OPTIONS_QUERY = 0x68;
// synchronous non-alert
constexpr uint32_t OPTIONS_READ = 0x20;

constexpr uint32_t FileStandardInformation = 5;
constexpr uint32_t FileStandardInformationLength = 24;
constexpr std::size_t EndOfFileOffset = 8;

const std::u16string DosDevices = u"\\??\\";


std::u16string NativePath(std::u16string_view win32)
{
    std::u16string path = DosDevices;
    path += win32;
    return path;
}

std::u16string NativePathIn(std::u16string_view folder, std::u16string_view name)
{
    std::u16string path = NativePath(folder);
    path += native::PathSeparator();
    path += name;
    return path;
}

// An open handle that closes itself.
class NativeFile {
public:
    NativeFile() = default;
    NativeFile(const NativeFile&) = delete;
    NativeFile& operator=(const NativeFile&) = delete;
    ~NativeFile()
    {
        if (handle_) native::NtClose(handle_);
    }

    NTSTATUS Open(std::u16string_view path, uint32_t access, uint32_t fileAttributes, uint32_t share,
                  uint32_t disposition, uint32_t options)
    {
        return native::NtCreateFile(&handle_, access, native::ObjectAttributes{path}, fileAttributes, share,
                                    disposition, options);
    }
    native::Handle Get() const { return handle_; }

private:
    native::Handle handle_ = 0;
};

}  // namespace

uint8_t* AllocBuffer(std::size_t length)
{
    void* base = nullptr;
    std::size_t granted = length;
    if (native::NtAllocateVirtualMemory(&base, &granted, MEM_COMMIT_RESERVE, PAGE_READWRITE) != 0) return nullptr;
    auto* block = static_cast<uint8_t*>(base);
    std::fill(block, block + granted, uint8_t{0});
    return block;
}

void FreeBuffer(uint8_t* block)
{
    if (!block) return;
    void* base = block;
    std::size_t length = 0;
    native::NtFreeVirtualMemory(&base, &length, MEM_RELEASE);
}

std::u16string DumpFileName(std::u16string_view label, std::u16string_view extension)
{
    std::u16string name = u"Dump_";
    name += label;
    name += u'.';
    name += extension;
    return name;
}

NTSTATUS WriteDumpFile(std::u16string_view label, std::u16string_view extension, const uint8_t* sector)
{
    NativeFile file;
    NTSTATUS status = file.Open(NativePathIn(native::GetCurrentDirectoryW(), DumpFileName(label, extension)),
                                FILE_GENERIC_WRITE, 0, FILE_SHARE_WRITE, FILE_OVERWRITE_IF, OPTIONS_WRITE);
    if (status == 0) status = native::NtWriteFile(file.Get(), sector, 512, nullptr, nullptr);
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

NTSTATUS QueryFileSize(std::u16string_view path, int64_t* size)
{
    NativeFile file;
    NTSTATUS status = file.Open(NativePath(path), GENERIC_READ_SYNCHRONIZE, 0, FILE_SHARE_READ, FILE_OPEN,
                                OPTIONS_QUERY);
    if (status != 0) return status;
    uint8_t information[FileStandardInformationLength] = {};
    status = native::NtQueryInformationFile(file.Get(), information, sizeof information, FileStandardInformation);
    if (status != 0) return status;
    int64_t endOfFile = 0;
    for (int i = 7; i >= 0; --i) endOfFile = endOfFile << 8 | information[EndOfFileOffset + i];
    *size = endOfFile;
    return 0;
}

NTSTATUS ReadFileSector(std::u16string_view path, uint8_t* sector)
{
    NativeFile file;
    NTSTATUS status = file.Open(NativePath(path), FILE_GENERIC_READ, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ,
                                FILE_OPEN, OPTIONS_READ);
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

NTSTATUS AppendPloverLog(std::u16string_view folder, std::u16string_view text)
{
    // Each write moves at most this many bytes; a longer text goes in several writes.
    constexpr std::size_t MaxWriteUnits = std::numeric_limits<uint32_t>::max() / 4;
    NativeFile file;
    NTSTATUS status = file.Open(NativePathIn(folder, u"Plover.log"), SYNCHRONIZE_APPEND_DATA, 0, FILE_SHARE_WRITE,
                                FILE_OPEN_IF, OPTIONS_WRITE);
    if (status != 0) return status;
    while (!text.empty()) {
        const std::u16string_view piece = text.substr(0, MaxWriteUnits);
        // The log is UTF-16LE whatever the host's byte order.
        std::basic_string<uint8_t> little;
        little.reserve(piece.size() * 2);
        for (char16_t unit : piece) {
            little.push_back(static_cast<uint8_t>(unit));
            little.push_back(static_cast<uint8_t>(unit >> 8));
        }
        status = native::NtWriteFile(file.Get(), little.data(), static_cast<uint32_t>(little.size()), nullptr, nullptr);
        if (status != 0) return status;
        text.remove_prefix(piece.size());
    }
    return 0;
}

NTSTATUS DeletePloverLog(std::u16string_view folder)
{
    return native::NtDeleteFile(native::ObjectAttributes{NativePathIn(folder, u"Plover.log")});
}

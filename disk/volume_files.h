// The files of a partition as the running system's file system shows them, reached through the
// partition's device (\Device\Harddisk0\Partition1\EFI\Boot): what the scan compares with what
// the partition's raw sectors hold. A file that the raw FAT has and the file system does not show,
// or whose bytes differ, is what a filter driver between the two causes.
//
// Everything goes through the native layer; nothing is opened for writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "disk/native_handle.h"
#include "platform/native.h"

// One entry of a folder as the file system lists it.
struct VolumeFileEntry {
    std::u16string Name;
    bool Directory = false;
    uint64_t Size = 0;  // the end of file; 0 for a folder
};

// What a listing takes at most: the entries of one folder, and the characters of one name (as
// many as a native path can hold).
inline constexpr std::size_t MaxFolderEntries = 4096;
inline constexpr std::size_t MaxEntryNameLength = 32767;

// Lists the folder at `folderPath` (a native path such as \Device\Harddisk0\Partition1\EFI\Boot):
// its entries in the order the file system gives them, without "." and "..". The folder is opened
// for listing only (FILE_LIST_DIRECTORY, shared with every other holder) and closed before the
// function returns.
//
// *entries holds what was listed before a failure too. Besides the statuses of the open and of
// NtQueryDirectoryFile: StatusBufferOverflow when the folder holds more than MaxFolderEntries
// entries or a name longer than MaxEntryNameLength (the entries before it are kept), and
// StatusFileCorruptError when an answer contradicts itself (a record or name that runs past the
// bytes filled, an empty name, a name holding a backslash or NUL).
native::NTSTATUS ListVolumeFolder(std::u16string_view folderPath, std::vector<VolumeFileEntry>* entries);

// One file of a file system, open for reading while its bytes are read in chunks; closed when the
// reader goes or opens another.
class VolumeFileReader {
public:
    // Opens the file at a native path for reading its data (FILE_READ_DATA, shared with every
    // other holder, not a folder). A file held before is closed first; on failure none is held.
    native::NTSTATUS Open(std::u16string_view path);

    // Reads up to `length` bytes at byte `offset` into `out`; *got gets the bytes read, fewer than
    // asked at the end of the file. StatusEndOfFile at or past the end; StatusInvalidHandle when
    // no file is open; StatusFileCorruptError when the system says it moved more than was asked.
    native::NTSTATUS Read(uint64_t offset, uint32_t length, uint8_t* out, uint32_t* got) const;

    void Close() { file_.Reset(); }
    bool IsOpen() const { return static_cast<bool>(file_); }

private:
    NativeHandle file_;
};

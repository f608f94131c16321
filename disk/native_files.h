// Native files and sector buffers.
//
// Every file is reached by its native path ("\??\" followed by a Win32 path) through the native
// layer. Each operation opens, does its one thing and closes; the handle is closed on every path
// on which it was opened. No operation shows a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/native_handle.h"
#include "platform/native.h"

// The native path of a Win32 path: "\??\" and the path ("C:\cases" gives "\??\C:\cases"); a
// network path "\\server\share\..." gives "\??\UNC\server\share\..."; a path in the forms
// "\\?\..." and "\\.\..." keeps what follows the prefix; a native path is kept as it is.
std::u16string NativePathOf(std::u16string_view win32);

// Opens a file that the program writes (a report, a log, a dump), in a folder that others may be
// able to write to. A link or other reparse point at the path is refused with
// StatusReparsePointEncountered and its target is never opened: the path's attributes are asked
// first, and the open names the link itself (FILE_OPEN_REPARSE_POINT), should one be put there in
// between. A device, pipe or socket at the path is refused (StatusObjectTypeMismatch) before any
// open for writing. The open is synchronous, for a file that is not a folder, with no attributes
// of its own. An empty path (no current folder) is StatusObjectPathNotFound.
//
// What is examined is never written: the file opened must be a regular file (no device, pipe or
// socket: StatusObjectTypeMismatch) and none of the files the disks are read from, by any name or
// link (StatusOutputIsEvidence), checked on the open file itself (CheckOutputIdentity). A file to be
// replaced (FILE_OVERWRITE_IF) is opened without being cut short and emptied only after that check,
// so that a refused output keeps every byte. On failure no handle is held.
native::NTSTATUS OpenOutputFile(NativeHandle& file, std::u16string_view win32Path, uint32_t access, uint32_t share,
                                uint32_t disposition);

// 0 when an open file may be written as an output, else the status that refuses it (above).
native::NTSTATUS CheckOutputIdentity(native::Handle file);

// True when the Win32 path names a link or other reparse point (whether or not it leads anywhere).
bool IsLink(std::u16string_view path);

// The file system's own number of the file at a Win32 path (FileInternalInformation), followed
// through links: two paths with the same number in one folder name the same file. Nothing when the
// file cannot be opened or asked.
std::optional<uint64_t> QueryFileIndex(std::u16string_view path);

// A zero-filled block of at least `length` bytes, rounded up to whole pages, or null when the
// system refuses the memory. Given back with FreeBuffer (null is accepted and ignored).
//
// Blocks of one page are reused: FreeBuffer keeps up to eight of them, and AllocBuffer hands a
// kept block out again, zero-filled, before it asks the system for more. Only blocks that
// AllocBuffer had from the system are kept; ReleasePooledBuffers gives the kept ones back.
uint8_t* AllocBuffer(std::size_t length);
void FreeBuffer(uint8_t* block);
void ReleasePooledBuffers();

struct BufferRelease {
    void operator()(uint8_t* block) const { FreeBuffer(block); }
};
using SectorBuffer = std::unique_ptr<uint8_t, BufferRelease>;

inline SectorBuffer AllocSectorBuffer(std::size_t length = 512) { return SectorBuffer(AllocBuffer(length)); }

// The Win32 path of `name` in the current folder; empty when the system cannot tell the current
// folder (it was deleted, or moved out of reach), which OpenOutputFile refuses
// (StatusObjectPathNotFound): an output never lands in another folder in its place.
std::u16string PathInCurrentFolder(std::u16string_view name);

// "Dump_<label>.<extension>".
std::u16string DumpFileName(std::u16string_view label, std::u16string_view extension);

// Writes the 512 bytes to "Dump_<label>.<extension>" in the current directory, replacing a file of
// that name; a link of that name is refused (OpenOutputFile). Status 0, or the status of the first native call that failed.
native::NTSTATUS WriteDumpFile(std::u16string_view label, std::u16string_view extension, const uint8_t* sector);

// The dump files a piece of work wrote and those that could not be written, in order (a name written
// twice is listed twice), each failure with the status of the native call that failed.
struct DumpFileFailure {
    std::u16string Name;
    native::NTSTATUS Status = 0;
};
struct DumpFileJournal {
    std::vector<std::u16string> Written;
    std::vector<DumpFileFailure> Failed;
};

// WriteDumpFile, and the file's name added to `files`: to those written, or with the status to
// those that failed.
native::NTSTATUS WriteDumpFile(std::u16string_view label, std::u16string_view extension, const uint8_t* sector,
                               DumpFileJournal& files);

// The end-of-file size of the file at a Win32 path. A directory or a missing file is a failure.
native::NTSTATUS QueryFileSize(std::u16string_view path, int64_t* size);

// Reads the first 512 bytes of the file into `sector`. On failure the buffer keeps what it held,
// so a zero-filled buffer reads as 512 zero bytes; a shorter file fills only its own length.
// Returns the status for callers that want it.
native::NTSTATUS ReadFileSector(std::u16string_view path, uint8_t* sector);

// The analysis log "Plover.log" in `folder` (a Win32 path without a trailing separator).
std::u16string PloverLogPath(std::u16string_view folder);

// Appends the UTF-16LE code units of `text` to "Plover.log" in `folder`, creating it when missing;
// a link of that name is refused (OpenOutputFile).
native::NTSTATUS AppendPloverLog(std::u16string_view folder, std::u16string_view text);

// Appends each piece as AppendPloverLog does, in order, through one open of the log: all of them in
// one write, which leaves the log as the appends one by one would. Should that write fail, what it
// did not put in the log (the log's growth tells) is appended piece by piece, each piece tried
// whatever became of the one before. When the log cannot be opened, each piece is appended with
// AppendPloverLog (an open of its own). The first failing status, or 0.
native::NTSTATUS AppendPloverLogPieces(std::u16string_view folder, const std::vector<std::u16string>& pieces);

// Deletes "Plover.log" in `folder`.
native::NTSTATUS DeletePloverLog(std::u16string_view folder);

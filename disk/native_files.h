// Native files and sector buffers.
//
// Every file is reached by its native path ("\??\" followed by a Win32 path) through the native
// layer. Each operation opens, does its one thing and closes; the handle is closed on every path
// on which it was opened. No operation shows a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native.h"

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

// "Dump_<label>.<extension>".
std::u16string DumpFileName(std::u16string_view label, std::u16string_view extension);

// Writes the 512 bytes to "Dump_<label>.<extension>" in the current directory, replacing a file of
// that name. Status 0, or the status of the first native call that failed.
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

// Appends the UTF-16LE code units of `text` to "Plover.log" in `folder`, creating it when missing.
native::NTSTATUS AppendPloverLog(std::u16string_view folder, std::u16string_view text);

// Deletes "Plover.log" in `folder`.
native::NTSTATUS DeletePloverLog(std::u16string_view folder);

// The single-file analysis: a 512-byte file read as a master boot record, described in
// "Plover.log" beside the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native.h"

// The folder that receives "Plover.log": the path up to, not including, its last separator; the
// current folder when the path has none.
std::u16string LogFolderOf(std::u16string_view path);

// True when the path asks for the 16-bit listing: it contains "asm" or "ASM" (exactly these two
// spellings), anywhere, folder names included.
bool WantsAsmListing(std::u16string_view path);

// The report's text, as the pieces in which it is appended to the log.
std::vector<std::u16string> BuildMbrFileReport(std::u16string_view path, const uint8_t* sector, bool withListing);

// Why the analysis wrote nothing at all.
enum class MbrFileRefusal {
    None,
    InputIsLog,  // the file analysed is the log it would replace: it is left as it is
    OldLogKept,  // the old log could not be deleted (or is a link or a folder): it is left as it is
};

struct MbrFileAnalysis {
    native::NTSTATUS Status = 0;  // 0, or why the log is not this run's whole report
    MbrFileRefusal Refusal = MbrFileRefusal::None;
    std::u16string LogPath;       // the Win32 path of the log, for the shell or the console
};

// True when the file at `path` is "Plover.log" of its own folder: the same file by the file
// system's number (through links), or, where that cannot be asked, by name (letter case aside).
bool IsPloverLogItself(std::u16string_view path);

// Reads the first 512 bytes of the file at `path` (a file that cannot be read is taken as 512 zero
// bytes), deletes any "Plover.log" in its folder and writes the report there piece by piece. A
// piece that cannot be appended is lost, and the later pieces are still tried; Status then tells
// the first failure, and the log is not the analysis.
//
// Nothing is read, deleted or written when the file is the log itself (InputIsLog, status
// StatusObjectNameCollision), and nothing is written when the old log stays: it cannot be deleted,
// or it is a link or a folder (OldLogKept, with the status of the delete, StatusReparsePointEncountered
// or StatusFileIsADirectory), so
// that a new report is never appended after an old one.
MbrFileAnalysis AnalyzeMbrFile(std::u16string_view path, bool withListing);

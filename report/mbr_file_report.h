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

struct MbrFileAnalysis {
    native::NTSTATUS Status = 0;  // 0, or the first failure to append a piece of the log
    std::u16string LogPath;       // the Win32 path of the log, for the shell or the console
};

// Reads the first 512 bytes of the file at `path` (a file that cannot be read is taken as 512 zero
// bytes), deletes any "Plover.log" in its folder and writes the report there piece by piece. A
// piece that cannot be appended is lost, and the later pieces are still tried.
MbrFileAnalysis AnalyzeMbrFile(std::u16string_view path, bool withListing);

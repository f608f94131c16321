// Naming the boot code of a sector: MD5 digests of fixed byte ranges first, then byte patterns.
//
// Callers identify a copy of the sector with its 0x90 bytes removed (StripNops): the stored
// digests and patterns are those of code without 0x90 bytes, so a known loader stays recognised
// when 0x90 bytes are inserted into it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The day the digests and the patterns of boot_code.cpp were last brought up to date (shown in the
// About box). Change it with them.
inline constexpr char BootCodeDataDate[] = "2026-12-13";

enum BootCodeClass : uint32_t {
    BootCodeUnknown = 1,    // "Unknown MBR Code"
    BootCodeKnown = 2,      // a standard or vendor loader, by digest
    BootCodeBootkit = 3,    // a known bootkit, by digest
    BootCodeHidden = 4,     // a sector of zeros: "Hidden MBR Code !!"
    BootCodeSuspected = 5,  // no digest matched, but a pattern points to a family or vendor
};

struct BootCodeResult {
    uint32_t MatchIndex = 0;    // index of the digest row that matched (1 to 33), 0 for none
    const char* Name = nullptr; // the code's name (8-bit text, static)
    // A bootkit's code: a bootkit digest, or a pattern that points to a bootkit family (where the
    // other patterns point to a vendor's loader).
    bool Bootkit = false;
    // When no digest row matched: the row of the standard code table that did (1 for its first
    // row), 0 for none.
    uint32_t StandardRow = 0;
    // The code area (bytes 0 to 439) holds nothing: "Empty MBR Code", named by the standard table.
    bool Empty = false;
};

// Copies every byte of the 512-byte `source` that is not 0x90, in order, to the start of
// `destination`; the destination bytes after the copied ones are not written. Returns destination.
uint8_t* StripNops(uint8_t* destination, const uint8_t* source);

// True when the MD5 of `length` bytes at `data` equals the 16 stored bytes.
bool Md5Matches(const uint8_t* data, std::size_t length, const uint8_t* digest);

// True when `pattern` occurs in the 512-byte buffer. A 0x90 byte met while comparing is passed over
// (one per compared byte, and the shift lasts for the rest of the search); no match reaches past
// byte 511.
bool FindPattern(const uint8_t* buffer, const uint8_t* pattern, std::size_t length);

// Names the code in a 512-byte buffer. Fills `result` and returns the class.
//
// Every digest row is tried in order and the first that matches names the code. The digests of
// the rows are computed together first (DigestRowRanges), which gives the same verdicts as one
// digest per row at a fraction of the cost.
//
// When no digest row matches, the table of standard boot code of today's systems (GRUB, SYSLINUX,
// isohybrid, install-mbr, the code mkfs.fat and mkntfs write, an empty code area) is tried before
// the patterns: each of its rows hashes a range of the sector's canonical form, in which the fields
// an installer writes are zero and other 0x90 bytes are passed over (see StandardCodeForm). That
// table reads `original` when it is given (the sector as read, of which `buffer` is the stripped
// copy), so that such a field may hold 0x90 bytes; otherwise it reads `buffer`. A sector named by
// a digest row keeps that name: the table can only name code that no digest row knows.
uint32_t IdentifyBootCode(const uint8_t* buffer, BootCodeResult& result, const uint8_t* original = nullptr);

// Strips the 512-byte `sector` of its 0x90 bytes into a zero-filled copy and names that copy, with
// the sector as read for the table of standard code. Returns the class.
uint32_t IdentifySector(const uint8_t* sector, BootCodeResult& result);

// The canonical form of a 512-byte sector for a list of masked ranges (both ends included, as
// positions of the form): the sector's bytes are taken in order; while the form's next position is
// masked, the next byte is taken whatever it is and the form holds zero there; otherwise a 0x90
// byte is passed over and any other byte is kept. Positions no byte reached are zero.
struct MaskedRange {
    uint16_t First;
    uint16_t Last;
};
void StandardCodeForm(const uint8_t* sector, const MaskedRange* masks, std::size_t maskCount, uint8_t* form);

// The digest stage's rows in the order they are tried: the bytes First to Last (both included)
// are hashed, and compared with DigestCount stored digests.
inline constexpr std::size_t DigestRowCount = 33;
struct DigestRowShape {
    uint16_t First;
    uint16_t Last;
    uint32_t DigestCount;
};
DigestRowShape DigestRowShapeAt(std::size_t position);

// The MD5 of every row's byte range of the 512-byte buffer, in the order the rows are tried.
// The rows that hash a prefix of the buffer share one pass over it: the MD5 context is copied at
// each distinct end and the copy finished; the others are hashed on their own. False, with
// `digests` untouched, when the MD5 provider is missing.
bool DigestRowRanges(const uint8_t* buffer, std::array<std::array<uint8_t, 16>, DigestRowCount>& digests);

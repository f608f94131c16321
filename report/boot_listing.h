// The 16-bit listing of a boot sector: one line per instruction over all 512 bytes, offsets from
// the sector's first byte.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "scan/scan_records.h"

enum class ListingStatus {
    Complete,
    Refused,  // the decoder refused its input; the lines already given stand
};

// Calls `line` with each instruction's line, "0x%.4X    %-16S%S%S%S" without line end, in order,
// decoding in batches of 100 instructions and going on after the last instruction of a full batch.
ListingStatus ForEachListingLine(const uint8_t* sector, const std::function<void(std::u16string_view)>& line);

// The text form: every line followed by "\r\n". Empty when the decoder refused its input.
std::optional<std::u16string> ListBootCode(const uint8_t* sector);

// The record form: every line, and whether the decoder took the whole input (when it refuses a
// batch, the record is marked incomplete and keeps the lines of the batches before).
ListingRecord ListBootCodeRecord(const uint8_t* sector);

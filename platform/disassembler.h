// The 16-bit decoder behind the boot code listing: one batch of instructions per call. The decoder
// library is linked into every build (platform/disassembler_distorm.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DecodedInstruction {
    uint64_t Offset = 0;   // from the code offset given for the first byte
    uint32_t Size = 0;     // bytes
    std::string Hex;       // the instruction's bytes as lower-case hexadecimal text
    std::string Mnemonic;  // upper case, with prefixes such as REP
    std::string Operands;  // may be empty
};

enum class DecodeStatus {
    Success,      // the code ended within this batch
    MemoryError,  // the batch filled up before the code ended; go on after the last record
    InputError,   // the decoder refused its arguments
};

// Decodes at most `capacity` instructions of `length` bytes at `code` in 16-bit mode, replacing
// the contents of `records`.
DecodeStatus DecodeBatch16(uint64_t codeOffset, const uint8_t* code, int32_t length, unsigned capacity,
                           std::vector<DecodedInstruction>& records);

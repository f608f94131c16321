// diStorm's decoded records as the listing's records: shared by the linked decoder and the one
// loaded from distorm3.dll. Include after <distorm.h>.
#pragma once

#include <string>
#include <vector>

#include "report/disassembler.h"

// The library's fixed-size text; its length is trusted only within the record.
inline std::string DistormText(const _WString& text)
{
    const unsigned length = text.length < MAX_TEXT_SIZE ? text.length : MAX_TEXT_SIZE - 1;
    return std::string(reinterpret_cast<const char*>(text.p), length);
}

inline DecodeStatus CollectDecoded(_DecodeResult result, const std::vector<_DecodedInst>& batch, unsigned used,
                                   std::vector<DecodedInstruction>& records)
{
    records.clear();
    if (result == DECRES_INPUTERR) return DecodeStatus::InputError;
    for (unsigned i = 0; i < used && i < batch.size(); ++i) {
        const _DecodedInst& inst = batch[i];
        records.push_back({inst.offset, inst.size, DistormText(inst.instructionHex), DistormText(inst.mnemonic),
                           DistormText(inst.operands)});
    }
    return result == DECRES_MEMORYERR ? DecodeStatus::MemoryError : DecodeStatus::Success;
}

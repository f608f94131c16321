// The 16-bit decoder, linked: diStorm's text interface.
#include "report/disassembler.h"

#include <distorm.h>

const char* const DecoderUnavailableText = "The 16-bit decoder is not available.";

namespace {

std::string TextOf(const _WString& text)
{
    const unsigned length = text.length < MAX_TEXT_SIZE ? text.length : MAX_TEXT_SIZE - 1;
    return std::string(reinterpret_cast<const char*>(text.p), length);
}

}  // namespace

DecodeStatus DecodeBatch16(uint64_t codeOffset, const uint8_t* code, int32_t length, unsigned capacity,
                           std::vector<DecodedInstruction>& records)
{
    std::vector<_DecodedInst> batch(capacity);
    unsigned used = 0;
    const _DecodeResult result =
        distorm_decode(codeOffset, code, length, Decode16Bits, batch.data(), capacity, &used);
    records.clear();
    if (result == DECRES_INPUTERR) return DecodeStatus::InputError;
    for (unsigned i = 0; i < used && i < capacity; ++i) {
        const _DecodedInst& inst = batch[i];
        records.push_back({inst.offset, inst.size, TextOf(inst.instructionHex), TextOf(inst.mnemonic),
                           TextOf(inst.operands)});
    }
    return result == DECRES_MEMORYERR ? DecodeStatus::MemoryError : DecodeStatus::Success;
}

// The 16-bit decoder, linked: diStorm's text interface.
#include "report/disassembler.h"

#include <distorm.h>

#include "report/distorm_records.h"

const char* const DecoderUnavailableText = "The 16-bit decoder is not available.";

DecodeStatus DecodeBatch16(uint64_t codeOffset, const uint8_t* code, int32_t length, unsigned capacity,
                           std::vector<DecodedInstruction>& records)
{
    // The batch is sized to capacity on each call; distorm_decode fills at most capacity entries
    // and reports the count in used, which CollectDecoded converts and bounds by the batch size.
    std::vector<_DecodedInst> batch(capacity);
    unsigned used = 0;
    const _DecodeResult result = distorm_decode(codeOffset, code, length, Decode16Bits, batch.data(), capacity, &used);
    return CollectDecoded(result, batch, used, records);
}

// The 16-bit decoder, linked: diStorm's text interface, from the vendored copy of the version Debian
// ships, compiled into every build.
#include "platform/disassembler.h"

#include <cstdint>  // before the library's header: it relies on the fixed-width types

#include <distorm.h>

#include <memory>
#include <string>

// The library's default for its users: 64-bit code offsets, so distorm_decode is distorm_decode64,
// the entry both builds of the library have.
static_assert(sizeof(_OffsetType) == 8, "diStorm's header should select the 64-bit-offset entries");

namespace {

// The library's fixed-size text; its length is trusted only within the record.
std::string DistormText(const _WString& text)
{
    const unsigned length = text.length < MAX_TEXT_SIZE ? text.length : MAX_TEXT_SIZE - 1;
    return std::string(reinterpret_cast<const char*>(text.p), length);
}

}  // namespace

DecodeStatus DecodeBatch16(uint64_t codeOffset, const uint8_t* code, int32_t length, unsigned capacity,
                           std::vector<DecodedInstruction>& records)
{
    records.clear();
    // The decoder's records (a few hundred bytes each), left as they are allocated: the decoder
    // fills those it reports, and zeroing all of them cost more than the decoding of a short batch.
    const std::unique_ptr<_DecodedInst[]> batch(new _DecodedInst[capacity]);
    unsigned used = 0;
    const _DecodeResult result = distorm_decode(codeOffset, code, length, Decode16Bits, batch.get(), capacity, &used);
    if (result == DECRES_INPUTERR) return DecodeStatus::InputError;
    for (unsigned i = 0; i < used && i < capacity; ++i) {
        const _DecodedInst& inst = batch[i];
        records.push_back({inst.offset, inst.size, DistormText(inst.instructionHex), DistormText(inst.mnemonic),
                           DistormText(inst.operands)});
    }
    return result == DECRES_MEMORYERR ? DecodeStatus::MemoryError : DecodeStatus::Success;
}

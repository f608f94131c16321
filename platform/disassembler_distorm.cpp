// The 16-bit decoder: diStorm's text interface. The same adapter on every build: Debian's
// libdistorm3 on Linux, loaded when the first listing is made (a program that lists nothing, such as
// a single-file analysis without a listing, does not pay for loading it at start); the vendored copy
// of the same version compiled into the Windows exes.
#include "platform/disassembler.h"

#include <cstdint>  // before the library's header: it relies on the fixed-width types

#include <distorm.h>

#include <memory>
#include <optional>
#include <string>

#ifdef KESTREL_DISTORM_SONAME
#include <dlfcn.h>
#endif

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

using DecodeFunction = decltype(&distorm_decode64);

#ifdef KESTREL_DISTORM_SONAME
// The library by its soname, once; what went wrong when it could not be loaded.
struct LoadedDecoder {
    DecodeFunction Decode = nullptr;
    std::string Problem;
};

const LoadedDecoder& Decoder()
{
    static const LoadedDecoder loaded = [] {
        LoadedDecoder decoder;
        void* library = dlopen(KESTREL_DISTORM_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (library) decoder.Decode = reinterpret_cast<DecodeFunction>(dlsym(library, "distorm_decode64"));
        if (!decoder.Decode) {
            const char* error = dlerror();
            decoder.Problem = error ? error : KESTREL_DISTORM_SONAME " has no distorm_decode64";
        }
        return decoder;
    }();
    return loaded;
}
#endif

}  // namespace

std::optional<std::string> DisassemblerProblem()
{
#ifdef KESTREL_DISTORM_SONAME
    const LoadedDecoder& decoder = Decoder();
    if (!decoder.Decode) return "the 16-bit disassembler could not be loaded: " + decoder.Problem;
#endif
    return std::nullopt;
}

DecodeStatus DecodeBatch16(uint64_t codeOffset, const uint8_t* code, int32_t length, unsigned capacity,
                           std::vector<DecodedInstruction>& records)
{
    records.clear();
#ifdef KESTREL_DISTORM_SONAME
    const DecodeFunction decode = Decoder().Decode;
    if (!decode) return DecodeStatus::InputError;  // DisassemblerProblem says why
#else
    const DecodeFunction decode = &distorm_decode;
#endif
    // The decoder's records (a few hundred bytes each), left as they are allocated: the decoder
    // fills those it reports, and zeroing all of them cost more than the decoding of a short batch.
    const std::unique_ptr<_DecodedInst[]> batch(new _DecodedInst[capacity]);
    unsigned used = 0;
    const _DecodeResult result = decode(codeOffset, code, length, Decode16Bits, batch.get(), capacity, &used);
    if (result == DECRES_INPUTERR) return DecodeStatus::InputError;
    for (unsigned i = 0; i < used && i < capacity; ++i) {
        const _DecodedInst& inst = batch[i];
        records.push_back({inst.offset, inst.size, DistormText(inst.instructionHex), DistormText(inst.mnemonic),
                           DistormText(inst.operands)});
    }
    return result == DECRES_MEMORYERR ? DecodeStatus::MemoryError : DecodeStatus::Success;
}

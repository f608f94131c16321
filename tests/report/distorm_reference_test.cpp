// The listing's decoder is the vendored diStorm 3.4.1, compiled into the programs. Debian ships the
// same version as a shared library; both must decode every byte sequence to the same records, so
// that a listing reads the same whichever build made it. Debian's library is loaded here by path and
// fed the same code as the linked one.
#include <gtest/gtest.h>

#include <cstdint>

#include <distorm.h>
#include <dlfcn.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/disassembler.h"

namespace {

using DecodeFunction = decltype(&distorm_decode64);

std::string Text(const _WString& text)
{
    return std::string(reinterpret_cast<const char*>(text.p), text.length < MAX_TEXT_SIZE ? text.length : MAX_TEXT_SIZE - 1);
}

// Decodes all of `code` with Debian's library, batch after batch, as the listing does.
std::vector<DecodedInstruction> DecodeWith(DecodeFunction decode, const std::vector<uint8_t>& code)
{
    std::vector<DecodedInstruction> all;
    constexpr unsigned capacity = 64;
    std::unique_ptr<_DecodedInst[]> batch(new _DecodedInst[capacity]);
    uint64_t offset = 0;
    while (offset < code.size()) {
        unsigned used = 0;
        const _DecodeResult result = decode(offset, code.data() + offset, static_cast<int>(code.size() - offset),
                                            Decode16Bits, batch.get(), capacity, &used);
        EXPECT_NE(result, DECRES_INPUTERR);
        if (result == DECRES_INPUTERR || used == 0) break;
        for (unsigned i = 0; i < used; ++i) {
            const _DecodedInst& inst = batch[i];
            all.push_back({inst.offset, inst.size, Text(inst.instructionHex), Text(inst.mnemonic), Text(inst.operands)});
        }
        if (result == DECRES_SUCCESS) break;
        const uint64_t next = all.back().Offset + all.back().Size;
        EXPECT_GT(next, offset);
        if (next <= offset) break;
        offset = next;
    }
    return all;
}

std::vector<DecodedInstruction> DecodeLinked(const std::vector<uint8_t>& code)
{
    std::vector<DecodedInstruction> all;
    std::vector<DecodedInstruction> batch;
    uint64_t offset = 0;
    while (offset < code.size()) {
        const DecodeStatus status = DecodeBatch16(offset, code.data() + offset, static_cast<int32_t>(code.size() - offset),
                                                  64, batch);
        EXPECT_NE(status, DecodeStatus::InputError);
        if (status == DecodeStatus::InputError || batch.empty()) break;
        all.insert(all.end(), batch.begin(), batch.end());
        if (status == DecodeStatus::Success) break;
        const uint64_t next = all.back().Offset + all.back().Size;
        EXPECT_GT(next, offset);
        if (next <= offset) break;
        offset = next;
    }
    return all;
}

TEST(DistormReference, LinkedDecoderListsAsDebiansLibrary)
{
    void* library = dlopen(KESTREL_DEBIAN_DISTORM, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto decode = reinterpret_cast<DecodeFunction>(dlsym(library, "distorm_decode64"));
    ASSERT_NE(decode, nullptr);
    ASSERT_NE(reinterpret_cast<void*>(decode), reinterpret_cast<void*>(&distorm_decode64))
        << "the library's own entry, not the linked copy's";

    // Sectors of code: every first byte with every second byte (prefixes, escapes, ModRM forms),
    // then random bytes; a few hundred thousand instructions between them.
    std::vector<std::vector<uint8_t>> inputs;
    for (unsigned first = 0; first < 256; ++first) {
        for (unsigned half = 0; half < 2; ++half) {
            std::vector<uint8_t> code;
            for (unsigned second = half * 128; second < half * 128 + 128; ++second) {
                code.insert(code.end(), {uint8_t(first), uint8_t(second), 0x12, 0x34});
            }
            inputs.push_back(code);
        }
    }
    std::mt19937 random(20261214);
    for (int i = 0; i < 256; ++i) {
        std::vector<uint8_t> code(512);
        for (uint8_t& byte : code) byte = static_cast<uint8_t>(random());
        inputs.push_back(code);
    }

    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::vector<DecodedInstruction> reference = DecodeWith(decode, inputs[i]);
        const std::vector<DecodedInstruction> linked = DecodeLinked(inputs[i]);
        ASSERT_FALSE(reference.empty()) << "input " << i;
        ASSERT_EQ(linked.size(), reference.size()) << "input " << i;
        for (std::size_t k = 0; k < linked.size(); ++k) {
            const DecodedInstruction& a = linked[k];
            const DecodedInstruction& b = reference[k];
            ASSERT_TRUE(a.Offset == b.Offset && a.Size == b.Size && a.Hex == b.Hex && a.Mnemonic == b.Mnemonic &&
                        a.Operands == b.Operands)
                << "input " << i << " at " << a.Offset << ": " << a.Hex << " " << a.Mnemonic << " " << a.Operands
                << " against " << b.Hex << " " << b.Mnemonic << " " << b.Operands;
        }
    }
    dlclose(library);
}

}  // namespace

/*
 * Turns one 512-byte boot sector into a 16-bit disassembly listing: ForEachListingLine decodes it
 * batch by batch and hands each formatted line to a callback, which the two wrappers use to build
 * either CRLF-joined text or a line list with a completeness flag.
 */
#include "report/boot_listing.h"

#include <vector>

#include "base/text.h"
#include "platform/disassembler.h"

namespace {

constexpr unsigned BatchCapacity = 100;
constexpr int32_t SectorLength = 512;

// "0x%.4X    %-16s" of the offset and the instruction's bytes, then the mnemonic and its operands;
// formatted by hand, as a listing has a line for every instruction of every disk.
void FormatLine(const DecodedInstruction& inst, std::u16string& line)
{
    line.assign(u"0x");
    text::AppendHexUpper(line, static_cast<unsigned>(inst.Offset), 4);
    line.append(u"    ");
    text::AppendWidened(line, inst.Hex);
    // Hex text longer than 16 characters gets no padding, and the mnemonic then follows it
    // directly.
    if (inst.Hex.size() < 16) line.append(16 - inst.Hex.size(), u' ');
    text::AppendWidened(line, inst.Mnemonic);
    if (!inst.Operands.empty()) {
        line.push_back(u' ');
        text::AppendWidened(line, inst.Operands);
    }
}

}  // namespace

ListingStatus ForEachListingLine(const uint8_t* sector, const std::function<void(std::u16string_view)>& line)
{
    uint64_t codeOffset = 0;
    const uint8_t* code = sector;
    int32_t remaining = SectorLength;
    std::vector<DecodedInstruction> records;
    std::u16string text;
    for (;;) {
        // records is cleared and refilled for each batch, and codeOffset moves with code, so
        // offsets stay relative to the sector's first byte.
        const DecodeStatus status = DecodeBatch16(codeOffset, code, remaining, BatchCapacity, records);
        if (status == DecodeStatus::InputError) return ListingStatus::Refused;
        for (const DecodedInstruction& inst : records) {
            FormatLine(inst, text);
            line(text);
        }
        // A batch that filled up comes back as MemoryError and is continued.
        if (status == DecodeStatus::Success || records.empty()) return ListingStatus::Complete;
        // The batch filled up: go on after the last instruction it held.
        const DecodedInstruction& last = records.back();
        // Example: codeOffset 0, last instruction at 300 with size 2: consumed is 302, leaving 210
        // bytes from offset 302.
        const uint64_t consumed = last.Offset - codeOffset + last.Size;
        // No progress, or progress past the input, ends the listing instead of looping or reading
        // beyond the sector.
        if (consumed == 0 || consumed > static_cast<uint64_t>(remaining)) return ListingStatus::Complete;
        code += consumed;
        codeOffset += consumed;
        remaining -= static_cast<int32_t>(consumed);
    }
}

std::optional<std::u16string> ListBootCode(const uint8_t* sector)
{
    std::u16string listing;
    listing.reserve(512 * 33);
    const ListingStatus status = ForEachListingLine(sector, [&](std::u16string_view line) {
        listing += line;
        listing += u"\r\n";
    });
    // Lines gathered before a refusal are dropped here.
    if (status == ListingStatus::Refused) return std::nullopt;
    return listing;
}

ListingRecord ListBootCodeRecord(const uint8_t* sector)
{
    ListingRecord listing;
    const ListingStatus status =
        ForEachListingLine(sector, [&](std::u16string_view line) { listing.Lines.emplace_back(line); });
    listing.Complete = status == ListingStatus::Complete;
    return listing;
}

/*
 * Checks the text that ListBootCode makes of a 512-byte boot sector: one line per decoded
 * instruction, each ended by CR LF, with the offset, the instruction bytes and the decoded text in
 * fixed columns, read back through Lines.
 */
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <vector>

#include "base/text.h"
#include "report/boot_listing.h"

namespace {

// Splits on CR LF. Text after the last CR LF fails the test and is dropped, and an empty listing
// gives no lines.
std::vector<std::u16string> Lines(const std::u16string& listing)
{
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    while (start < listing.size()) {
        const std::size_t end = listing.find(u"\r\n", start);
        EXPECT_NE(end, std::u16string::npos) << "every line ends with CR LF";
        if (end == std::u16string::npos) break;
        lines.push_back(listing.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

TEST(ListBootCode, OneByteInstructionsAcrossBatches)
{
    std::array<uint8_t, 512> sector;
    // 0x90 takes one byte, so the 512 lines match offsets 0x0000 to 0x01FF one to one.
    sector.fill(0x90);
    const std::optional<std::u16string> listing = ListBootCode(sector.data());
    ASSERT_TRUE(listing);
    const std::vector<std::u16string> lines = Lines(*listing);
    ASSERT_EQ(lines.size(), 512u);  // no instruction repeated or skipped at a batch border
    for (unsigned i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i], text::Format("0x%04X    90              NOP", i));
    }
}

TEST(ListBootCode, LineLayout)
{
    std::array<uint8_t, 512> sector{};
    // xor ax,ax ; mov sp,0x7c00 ; then zeros (ADD [BX+SI], AL)
    const uint8_t code[] = {0x33, 0xC0, 0xBC, 0x00, 0x7C};
    std::copy(std::begin(code), std::end(code), sector.begin());
    const std::vector<std::u16string> lines = Lines(*ListBootCode(sector.data()));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], u"0x0000    33c0            XOR AX, AX");
    EXPECT_EQ(lines[1], u"0x0002    bc007c          MOV SP, 0x7c00");
    EXPECT_EQ(lines[2], u"0x0005    0000            ADD [BX+SI], AL");
    // Here 2 + 253 + 1 = 256: the five set bytes give two lines, and the 507 zero bytes give 253
    // two-byte ADDs and one lone byte.
    EXPECT_EQ(lines.size(), 2u + 507u / 2u + 1u);  // the odd last byte decodes alone
}

}  // namespace

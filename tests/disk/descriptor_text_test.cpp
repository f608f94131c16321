#include "disk/descriptor_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A zero-filled descriptor of `length` bytes with `raw` copied in at `offset` (no terminator of
// its own: the zero fill after it is one, unless `raw` reaches the end).
std::vector<uint8_t> DescriptorWith(const std::string& raw, std::size_t offset, std::size_t length = 512)
{
    std::vector<uint8_t> descriptor(length, 0);
    for (std::size_t i = 0; i < raw.size(); ++i) descriptor.at(offset + i) = static_cast<uint8_t>(raw[i]);
    return descriptor;
}

TEST(CleanDescriptorText, HexadecimalPlainAndTrimmed)
{
    const struct {
        std::string Raw;
        std::string Clean;
    } cases[] = {
        {"ATA     ", "ATA"},
        {"  Samsung SSD  ", "Samsung SSD"},
        {"WDC WD5000AAKX-00ERMA0", "WDC WD5000AAKX-00ERMA0"},
        // Hexadecimal digits and white space decode.
        {"  ", ""},                // one zero byte: nothing
        {"4142", "AB"},
        {"4a4B", "JK"},            // either case
        {"414", "A"},              // the unpaired last digit is dropped
        {"2020", "  "},            // only white space: not trimmed away
        {"20414220", "AB"},        // trimmed after decoding
        {"4 4 ", "@@"},            // white space counts as '0'
        {"4\t4\n", "@@"},          // any white space
        {"41004243", "A"},         // a zero byte ends the decoded text
        // A byte neither zero nor printable fails the decoding: the string is copied as it stands.
        {"0001", "0001"},
        {"abcd", "abcd"},          // 0xAB, 0xCD
        {"41 2", "41 2"},          // 0x41, then 0x02
        {"7F41", "7F41"},
        {"410001", "410001"},      // also after the decoded text has ended
        // Anything not printable in the string empties it.
        {"AB\x01", ""},
        {"\tWDC", ""},             // tab is white space but not printable
        {"\t4\n4", ""},            // decodes to 0x04 0x04, so it is copied, and the tab empties it
        {"Caf\xE9", ""},
        {"Disk\x7F", ""},
        {"", ""},
        {std::string(150, 'x'), std::string(150, 'x')},  // never cut
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> descriptor = DescriptorWith(c.Raw, 36);
        EXPECT_EQ(CleanDescriptorText(descriptor.data(), descriptor.size(), 36), c.Clean) << '"' << c.Raw << '"';
    }
}

TEST(CleanDescriptorText, OffsetsAndBufferBounds)
{
    const std::vector<uint8_t> atStart = DescriptorWith("ST5K", 0);
    EXPECT_EQ(CleanDescriptorText(atStart.data(), atStart.size(), 0), "");  // 0 means absent
    EXPECT_EQ(CleanDescriptorText(atStart.data(), atStart.size(), -5), "");
    EXPECT_EQ(CleanDescriptorText(atStart.data(), atStart.size(), 2), "5K");

    // Strings that run to the end of the descriptor without a terminator end there.
    const std::vector<uint8_t> plainAtEnd = DescriptorWith("ST5K", 28, 32);
    EXPECT_EQ(CleanDescriptorText(plainAtEnd.data(), plainAtEnd.size(), 28), "ST5K");
    EXPECT_EQ(CleanDescriptorText(plainAtEnd.data(), plainAtEnd.size(), 31), "K");  // the last byte
    const std::vector<uint8_t> hexAtEnd = DescriptorWith("41424", 27, 32);
    EXPECT_EQ(CleanDescriptorText(hexAtEnd.data(), hexAtEnd.size(), 27), "AB");

    // Offsets at or past the end read nothing.
    for (int64_t offset : {int64_t{32}, int64_t{33}, int64_t{4096}, INT64_MAX}) {
        EXPECT_EQ(CleanDescriptorText(plainAtEnd.data(), plainAtEnd.size(), offset), "") << offset;
    }
}

TEST(BusTypeText, NamesAndUnknownTypes)
{
    const struct {
        uint32_t Type;
        std::u16string Text;
    } cases[] = {
        {0, u"(0x00)  Unknown"}, {7, u"(0x07)  USB"},        {10, u"(0x0A)  SCSI(SAS)"},
        {11, u"(0x0B)  S-ATA"},  {15, u"(0x0F)  FBVirtual"}, {16, u"(0x10)  ?"},
        {17, u"(0x11)  ?"},      {0x1FF, u"(0x1FF)  ?"},
    };
    for (const auto& c : cases) EXPECT_EQ(BusTypeText(c.Type), c.Text) << c.Type;
}

TEST(PropertyTexts, AlignmentAndTransfer)
{
    const struct {
        uint32_t Mask;
        std::u16string Text;
    } alignments[] = {
        {0, u"byte aligned"}, {1, u"word aligned"}, {3, u"dword aligned"}, {7, u"double dword aligned"},
        {2, u"?"},            {15, u"?"},           {0xFFFFFFFF, u"?"},
    };
    for (const auto& a : alignments) EXPECT_EQ(AlignmentText(a.Mask), a.Text) << a.Mask;

    const struct {
        uint32_t Length;
        std::u16string Text;
    } transfers[] = {
        {131072, u"128 Kb"}, {1023, u"0 Kb"}, {1024, u"1 Kb"}, {0, u"0 Kb"}, {0xFFFFFFFF, u"4194303 Kb"},
    };
    for (const auto& t : transfers) EXPECT_EQ(TransferText(t.Length), t.Text) << t.Length;
}

}  // namespace

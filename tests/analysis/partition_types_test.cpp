#include "analysis/partition_types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

TEST(PartitionTypeName, NamesFallbackAndLowByte)
{
    const struct {
        uint32_t Type;
        std::u16string Name;
    } cases[] = {
        {0x00, u" "},
        {0x07, u"NTFS / HPFS"},  // the one name without a trailing space
        {0x14, u"Hidden FAT16 "},
        {0x16, u"Hidden FAT16 "},
        {0x83, u"Linux "},
        {0xEE, u"EFI GPT[1] "},
        {0xFF, u"BBT "},
        {0x0D, u"0x0D "},  // bytes without a name print as upper-case hexadecimal
        {0xAA, u"0xAA "},
        {0x183, u"Linux "},  // only the low byte counts
        {0x100, u" "},
        {0xFFFFFF07, u"NTFS / HPFS"},
        {0xFFFFFFAA, u"0xAA "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PartitionTypeName(c.Type), c.Name) << "type 0x" << std::hex << c.Type;
    }
}

TEST(PartitionTypeName, Names130BytesAllButOneEndingInASpace)
{
    int named = 0;
    for (uint32_t type = 0; type < 256; ++type) {
        const std::u16string name = PartitionTypeName(type);
        ASSERT_FALSE(name.empty()) << "type " << type;
        if (name.starts_with(u"0x")) continue;
        ++named;
        EXPECT_EQ(name.back() == u' ', type != 0x07) << "type " << type;
    }
    EXPECT_EQ(named, 130);
}

TEST(FormatSize, UnitStepsAndRounding)
{
    constexpr uint64_t Ki = 1024;
    const struct {
        uint64_t Kilobytes;
        std::u16string Text;
    } cases[] = {
        {0, u"0 Ko"},
        {1024, u"1024 Ko"},  // exactly one unit stays in the smaller unit
        {1025, u"1.00 Mo"},
        {1536, u"1.50 Mo"},
        {101376, u"99.00 Mo"},
        {101377, u"99 Mo"},  // whole units above 99, rounded down
        {1048575, u"1023 Mo"},
        {1048576, u"1024 Mo"},
        {1048577, u"1.00 Go"},
        {99 * Ki * Ki * Ki + 1, u"99 To"},
        {Ki * Ki * Ki * Ki, u"1024 To"},
        {Ki * Ki * Ki * Ki + 1, u"1.00 Po"},
        {99 * Ki * Ki * Ki * Ki, u"99.00 Po"},
        {99 * Ki * Ki * Ki * Ki + 1, u"99 Po"},
        {std::numeric_limits<uint64_t>::max(), u"16777215 Po"},  // compared and divided unsigned
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatSize(c.Kilobytes), c.Text) << c.Kilobytes << " kilobytes";
    }
}

TEST(FormatByteSize, UnitStepsRoundingAndNegativeSizes)
{
    constexpr int64_t Ki = 1024;
    const struct {
        int64_t Bytes;
        std::u16string Text;
    } cases[] = {
        {0, u"0 b"},
        {1024, u"1024 b"},
        {1025, u"1.0 Ko"},
        {1536, u"1.5 Ko"},
        {1048576, u"1024.0 Ko"},  // one decimal for kilobytes, however many
        {1048577, u"1.00 Mo"},
        {99 * Ki * Ki, u"99.00 Mo"},
        {99 * Ki * Ki + 1, u"99.0 Mo"},  // one decimal above 99 units, never a whole number
        {1073741825, u"1.00 Go"},
        {500107862016, u"465.8 Go"},
        {Ki * Ki * Ki * Ki * Ki, u"1024.0 To"},
        {Ki * Ki * Ki * Ki * Ki + 1, u"1.00 Po"},
        {std::numeric_limits<int64_t>::max(), u"8192.0 Po"},
        {-1, u"-1 b"},  // compared signed: negative sizes print as plain bytes
        {-5000000000, u"-5000000000 b"},
        {std::numeric_limits<int64_t>::min(), u"-9223372036854775808 b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatByteSize(c.Bytes), c.Text) << c.Bytes << " bytes";
    }
}

}  // namespace

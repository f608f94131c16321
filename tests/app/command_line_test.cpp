/*
 * Checks how the command line is read. WideToLong skips leading blanks, takes one sign and the
 * digits up to the first other character, and clamps to the int32_t range; it gives 0 when no
 * digit follows. ReadSwitches turns the letters after '-' or '/' into StartupOptions flags. It
 * reads the three sector-dump numbers either from arguments 2 to 4 (the window's place) or from
 * the three words after the word holding S (the console's place). In both places it refuses
 * anything but whole decimal numbers within their limits, and ReadDecimal enforces those limits.
 */
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "app/command_line.h"

namespace {

TEST(WideToLong, ReadsLikeTheRunTime)
{
    // "+12abc" gives 12 because reading stops at the first non-digit. "- 5" gives 0 because a
    // blank after the sign ends the text before any digit. 99999999999 is past the int32_t range
    // and clamps to 2147483647, and its negative clamps to the lowest value, written as
    // -2147483647 - 1 so the expression stays an int.
    const std::pair<std::u16string, int32_t> cases[] = {
        {u"2048", 2048},       {u"  -7", -7},          {u"+12abc", 12},       {u"abc", 0},
        {u"", 0},              {u"- 5", 0},            {u"99999999999", 2147483647},
        {u"-99999999999", -2147483647 - 1},            {u"\t63", 63},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(WideToLong(text), value);
}

TEST(ReadSwitches, LettersAndNumbers)
{
    // The flags and numbers that each argument list must leave in StartupOptions; a case leaves
    // unnamed numbers at 0.
    struct Case {
        std::vector<std::u16string> Args;
        bool Hide, Asm, Report, DumpAll, DumpSector, Missing;
        int32_t Disk, Dr;
        uint64_t Sector;
    };
    // Letters combine in one word ("-rh" sets HideWindow and ReportAndClose) and match in either
    // case ("/R", "/ra"). An unknown letter or a digit sets nothing. With fewer than three words
    // after the S, DumpSectorArgumentsMissing is set and no dump is asked for.
    const Case cases[] = {
        {{u"k", u"/R"}, false, false, true, false, false, false, 0, 0, 0},
        {{u"k", u"-rh"}, true, false, true, false, false, false, 0, 0, 0},
        {{u"k", u"/ra"}, false, true, true, false, false, false, 0, 0, 0},
        {{u"k", u"/Q"}, false, false, false, false, false, false, 0, 0, 0},
        {{u"k", u"/1"}, false, false, false, false, false, false, 0, 0, 0},
        {{u"k", u"R", u"x"}, false, false, false, false, false, false, 0, 0, 0},  // no '-' or '/'
        {{u"k", u"/S", u"1", u"0", u"2048"}, false, false, false, false, true, false, 1, 0, 2048},
        // The numbers stand in arguments 2 to 4 wherever the letter is.
        {{u"k", u"/D", u"0", u"3", u"63", u"-s"}, false, false, false, true, true, false, 0, 3, 63},
        {{u"k", u"/S", u"1", u"0"}, false, false, false, false, false, true, 0, 0, 0},
        {{u"k", u"/S"}, false, false, false, false, false, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const StartupOptions options = ReadSwitches(c.Args);
        // The trace narrows the second argument one UTF-16 unit at a time, which reads as typed
        // only because every case here is ASCII.
        SCOPED_TRACE(testing::Message() << "case with " << c.Args.size() << " arguments, second "
                                        << std::string(c.Args[1].begin(), c.Args[1].end()));
        EXPECT_EQ(options.HideWindow, c.Hide);
        EXPECT_EQ(options.CheckAsmListing, c.Asm);
        EXPECT_EQ(options.ReportAndClose, c.Report);
        EXPECT_EQ(options.DumpAllAndClose, c.DumpAll);
        EXPECT_EQ(options.DumpSectorAndClose, c.DumpSector);
        EXPECT_EQ(options.DumpSectorArgumentsMissing, c.Missing);
        EXPECT_EQ(options.DumpSectorDisk, c.Disk);
        EXPECT_EQ(options.DumpSectorDr, c.Dr);
        EXPECT_EQ(options.DumpSectorNumber, c.Sector);
    }
}

// The console's place for the numbers: the three words right after the word that holds S, whole
// numbers all three; the window's rule (arguments 2 to 4) would read other words here.
TEST(ReadSwitches, NumbersAfterTheSwitch)
{
    // The same fields as above, limited to the sector dump, since the other letters are read the
    // same way in both places.
    struct Case {
        std::vector<std::u16string> Args;
        bool DumpSector, Missing;
        int32_t Disk, Dr;
        uint64_t Sector;
    };
    // "-RS" shows S sharing a word with R, and 4294967301 shows the sector held in 64 bits. With
    // too few words after S, or a word that is not a whole number, the console reports missing
    // arguments rather than invalid numbers. The last case has no S, so neither flag is set.
    const Case cases[] = {
        {{u"k", u"-R", u"-S", u"1", u"2", u"63"}, true, false, 1, 2, 63},
        {{u"k", u"-S", u"0", u"3", u"2048", u"-D"}, true, false, 0, 3, 2048},
        {{u"k", u"-RS", u"4", u"1", u"4294967301"}, true, false, 4, 1, 4294967301u},  // past 2^32
        {{u"k", u"-R", u"-D", u"-A", u"-S", u"1", u"2"}, false, true, 0, 0, 0},  // too few after S
        {{u"k", u"-S", u"1", u"x", u"3"}, false, true, 0, 0, 0},                 // not a number
        {{u"k", u"-S", u"1", u"2", u"3.5"}, false, true, 0, 0, 0},
        {{u"k", u"-R", u"-D"}, false, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case with " << c.Args.size() << " arguments");
        const StartupOptions options = ReadSwitches(c.Args, SectorNumbersPlace::AfterSwitch);
        EXPECT_EQ(options.DumpSectorAndClose, c.DumpSector);
        EXPECT_EQ(options.DumpSectorArgumentsMissing, c.Missing);
        EXPECT_EQ(options.DumpSectorDisk, c.Disk);
        EXPECT_EQ(options.DumpSectorDr, c.Dr);
        EXPECT_EQ(options.DumpSectorNumber, c.Sector);
    }
}

// The numbers of S where the window and the console read them: whole decimal numbers in range, or
// the dump is refused (never a number saturated or cut at the first bad character).
TEST(ReadSwitches, SectorNumbersOutOfRangeOrNotNumbers)
{
    struct Case {
        // The three words placed right after "/S". With S in argument 1, arguments 2 to 4 are also
        // the words after S, so both places read the same words.
        std::vector<std::u16string> Numbers;  // hard disk, DR, sector
        bool Valid;
        uint64_t Sector;
        const char16_t* Problem;  // part of the message, for the invalid ones
    };
    // The sector's limit is UINT64_MAX, so one more is refused with the word and the range in the
    // message. The disk and the DR stop at 2147483647. A sign, even in "-0", is refused, while
    // leading zeros are accepted ("007" gives 7).
    const Case cases[] = {
        {{u"0", u"0", u"18446744073709551615"}, true, 18446744073709551615u, nullptr},
        {{u"0", u"0", u"2147483648"}, true, 2147483648u, nullptr},  // saturated to 2^31 - 1 before
        {{u"2147483647", u"2147483647", u"007"}, true, 7, nullptr},
        {{u"0", u"0", u"18446744073709551616"}, false, 0, u"\"18446744073709551616\" is not a whole decimal number from 0 to 18446744073709551615 (the sector)"},
        {{u"0", u"0", u"99999999999999999999999999"}, false, 0, u"(the sector)"},
        {{u"0", u"0", u"-1"}, false, 0, u"\"-1\""},
        {{u"0", u"0", u"+1"}, false, 0, u"\"+1\""},
        {{u"0", u"2147483648", u"1"}, false, 0, u"from 0 to 2147483647 (the DR)"},
        {{u"-0", u"0", u"1"}, false, 0, u"(the hard disk)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Numbers[2].begin(), c.Numbers[2].end()));
        // Every case is read both ways and must give the same result, since both places read the
        // same three words.
        for (SectorNumbersPlace place : {SectorNumbersPlace::SecondToFourthArgument, SectorNumbersPlace::AfterSwitch}) {
            std::vector<std::u16string> args{u"k", u"/S"};
            args.insert(args.end(), c.Numbers.begin(), c.Numbers.end());
            const StartupOptions options = ReadSwitches(args, place);
            EXPECT_EQ(options.DumpSectorAndClose, c.Valid);
            EXPECT_EQ(options.DumpSectorNumbersInvalid, !c.Valid);
            // Three words stand after S in every case, so a refused case is marked invalid, never
            // missing.
            EXPECT_FALSE(options.DumpSectorArgumentsMissing);
            if (c.Valid) {
                EXPECT_EQ(options.DumpSectorNumber, c.Sector);
            } else {
                // Problem is a part of the message; it is nullptr only for valid cases, and those
                // never reach this find.
                EXPECT_NE(options.DumpSectorProblem.find(c.Problem), std::u16string::npos);
            }
        }
    }
    // Words that the console does not take for numbers at all; the window's place takes any word
    // there and refuses it.
    for (const std::u16string word : {u"12abc", u" 5", u"5 ", u"", u"0x10", u"1e3", u"3.5", u"\u0661"}) {
        SCOPED_TRACE(std::string(word.begin(), word.end()));
        const StartupOptions window = ReadSwitches({u"k", u"/S", u"0", u"0", word});
        EXPECT_FALSE(window.DumpSectorAndClose);
        EXPECT_TRUE(window.DumpSectorNumbersInvalid);
        const StartupOptions console = ReadSwitches({u"k", u"-S", u"0", u"0", word}, SectorNumbersPlace::AfterSwitch);
        EXPECT_FALSE(console.DumpSectorAndClose);
        // The console may not count such a word as a number at all, which leaves fewer than three
        // numbers after S; either outcome is accepted, as long as no dump is asked for.
        EXPECT_TRUE(console.DumpSectorArgumentsMissing || console.DumpSectorNumbersInvalid);
    }
}

TEST(ReadDecimal, DigitsOnlyWithinTheLimit)
{
    // Each case is the text, the limit and the expected result. Empty text, a sign, a trailing
    // blank, or a value above the limit gives nullopt, and any number of leading zeros is
    // accepted. At UINT64_MAX the largest value is read and one more is refused, so the overflow
    // is caught instead of wrapping.
    const std::tuple<std::u16string, uint64_t, std::optional<uint64_t>> cases[] = {
        {u"0", 10, 0},          {u"10", 10, 10},        {u"11", 10, std::nullopt},
        {u"", 10, std::nullopt}, {u"-1", 10, std::nullopt}, {u"+1", 10, std::nullopt},
        {u"1 ", 10, std::nullopt}, {u"18446744073709551615", UINT64_MAX, UINT64_MAX},
        {u"18446744073709551616", UINT64_MAX, std::nullopt}, {u"000000000000000000000001", 1, 1},
    };
    for (const auto& [text, max, value] : cases) EXPECT_EQ(ReadDecimal(text, max), value) << std::string(text.begin(), text.end());
}

TEST(CommandLine, SmallRules)
{
    EXPECT_FALSE(CommandTextAllowsFileTest(u"x"));
    EXPECT_TRUE(CommandTextAllowsFileTest(u"/R"));
    // The label is Hdd, the disk, _DR, the DR, _Sector and the sector, all in decimal. The full
    // 64-bit sector number is printed without clamping.
    EXPECT_EQ(SectorDumpLabel(1, 0, 2048), u"Hdd1_DR0_Sector2048");
    EXPECT_EQ(SectorDumpLabel(0, 0, 63), u"Hdd0_DR0_Sector63");
    EXPECT_EQ(SectorDumpLabel(0, 0, 18446744073709551615u), u"Hdd0_DR0_Sector18446744073709551615");
}

}  // namespace

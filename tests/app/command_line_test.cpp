#include <gtest/gtest.h>

#include "app/command_line.h"

namespace {

TEST(WideToLong, ReadsLikeTheRunTime)
{
    const std::pair<std::u16string, int32_t> cases[] = {
        {u"2048", 2048},       {u"  -7", -7},          {u"+12abc", 12},       {u"abc", 0},
        {u"", 0},              {u"- 5", 0},            {u"99999999999", 2147483647},
        {u"-99999999999", -2147483647 - 1},            {u"\t63", 63},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(WideToLong(text), value);
}

TEST(ReadSwitches, LettersAndNumbers)
{
    struct Case {
        std::vector<std::u16string> Args;
        bool Hide, Asm, Report, DumpAll, DumpSector, Missing;
        int32_t Disk, Dr;
        double Sector;
    };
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
    struct Case {
        std::vector<std::u16string> Args;
        bool DumpSector, Missing;
        int32_t Disk, Dr;
        double Sector;
    };
    const Case cases[] = {
        {{u"k", u"-R", u"-S", u"1", u"2", u"63"}, true, false, 1, 2, 63},
        {{u"k", u"-S", u"0", u"3", u"2048", u"-D"}, true, false, 0, 3, 2048},
        {{u"k", u"-RS", u"+4", u"-1", u"7"}, true, false, 4, -1, 7},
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

TEST(CommandLine, SmallRules)
{
    EXPECT_FALSE(CommandTextAllowsFileTest(u"x"));
    EXPECT_TRUE(CommandTextAllowsFileTest(u"/R"));
    EXPECT_EQ(SectorDumpLabel(1, 0, 2048), u"Hdd1_DR0_Sector2048");
    EXPECT_EQ(SectorDumpLabel(0, 0, 63), u"Hdd0_DR0_Sector63");
}

}  // namespace

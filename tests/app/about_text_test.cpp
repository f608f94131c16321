// The About box's text: the version, the dates of the data, and diStorm's licence word for word.
#include "app/about_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "analysis/boot_code.h"
#include "analysis/partition_types.h"
#include "base/text.h"
#include "scan/driver_check.h"

namespace {

std::u16string Lines(const std::string& text)
{
    std::u16string out;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') out += u'\r';
        out += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    return out;
}

TEST(AboutText, VersionDataDatesAndTheVendoredLicence)
{
    const std::u16string about = AboutText();
    EXPECT_EQ(about.rfind(u"Kestrel 1.1.1\r\n", 0), 0u);
    for (const char* line : {"boot code digests and patterns: ", "partition type names: ", "white list of drivers: "}) {
        SCOPED_TRACE(line);
        EXPECT_NE(about.find(text::Widen(line)), std::u16string::npos);
    }
    for (const char* date : {BootCodeDataDate, PartitionTypeNamesDate, DriverWhiteListDate}) {
        ASSERT_EQ(std::string(date).size(), 10u) << date;  // YYYY-MM-DD
        EXPECT_NE(about.find(text::Widen(date) + u"\r\n"), std::u16string::npos) << date;
    }
    // The licence as the vendored library carries it, so that the two cannot drift apart.
    std::ifstream file(std::string(KESTREL_THIRD_PARTY) + "/distorm-3.4.1/COPYING", std::ios::binary);
    ASSERT_TRUE(file) << "third_party/distorm-3.4.1/COPYING";
    std::stringstream copying;
    copying << file.rdbuf();
    ASSERT_GT(copying.str().size(), 1000u);
    EXPECT_NE(about.find(Lines(copying.str())), std::u16string::npos);
    // Every line ends in "\r\n", as a message box shows them.
    for (std::size_t at = about.find(u'\n'); at != std::u16string::npos; at = about.find(u'\n', at + 1)) {
        ASSERT_GT(at, 0u);
        EXPECT_EQ(about[at - 1], u'\r') << "at " << at;
    }
}

}  // namespace

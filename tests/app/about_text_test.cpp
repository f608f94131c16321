// The About box's text: the version, the dates of the data, and diStorm's licence word for word.
#include "app/about_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "analysis/boot_code.h"
#include "analysis/partition_types.h"
#include "analysis/trust/trust_data.h"
#include "base/text.h"
#include "scan/driver_check.h"

namespace {

// The words of a text with every run of blanks and line ends as one blank: the box wraps the
// notice to its own width, so only the words and their order must be the file's.
std::u16string Words(std::u16string_view text)
{
    std::u16string out;
    for (char16_t c : text) {
        const bool blank = c == u' ' || c == u'\r' || c == u'\n' || c == u'\t';
        if (blank) {
            if (!out.empty() && out.back() != u' ') out += u' ';
        } else {
            out += c;
        }
    }
    return out;
}

TEST(AboutText, VersionDataDatesAndTheVendoredLicence)
{
    const std::u16string about = AboutText();
    EXPECT_EQ(about.rfind(u"Kestrel 1.1.1\r\n", 0), 0u);
    const std::pair<const char*, const char*> data[] = {{"boot code digests and patterns of ", BootCodeDataDate},
                                                        {"partition type names of ", PartitionTypeNamesDate},
                                                        {"white list of drivers of ", DriverWhiteListDate},
                                                        {"Secure Boot certificates and revocation list of ", trust::TrustDataDate}};
    for (const auto& [what, date] : data) {
        SCOPED_TRACE(what);
        ASSERT_EQ(std::string(date).size(), 10u) << date;  // YYYY-MM-DD
        EXPECT_NE(about.find(text::Widen(what) + text::Widen(date)), std::u16string::npos);
    }
    // The licence as the vendored library carries it, so that the two cannot drift apart.
    std::ifstream file(std::string(KESTREL_THIRD_PARTY) + "/distorm-3.4.1/COPYING", std::ios::binary);
    ASSERT_TRUE(file) << "third_party/distorm-3.4.1/COPYING";
    std::stringstream copying;
    copying << file.rdbuf();
    ASSERT_GT(copying.str().size(), 1000u);
    EXPECT_NE(Words(about).find(Words(text::Widen(copying.str()))), std::u16string::npos);
    // As running text: a line of the file is not a line of the box, so the box fits on a screen.
    EXPECT_NE(about.find(u"Redistribution and use in source and binary forms, with or without modification, are "
                         u"permitted provided that the following conditions are met:\r\n* Redistributions of "
                         u"source code must retain"),
              std::u16string::npos);
    EXPECT_NE(about.find(u"\r\nCopyright (c) 2003-2018, Gil Dabah\r\nAll rights reserved.\r\n"), std::u16string::npos);
    EXPECT_LT(std::count(about.begin(), about.end(), u'\n'), 24);
    // Every line ends in "\r\n", as a message box shows them.
    for (std::size_t at = about.find(u'\n'); at != std::u16string::npos; at = about.find(u'\n', at + 1)) {
        ASSERT_GT(at, 0u);
        EXPECT_EQ(about[at - 1], u'\r') << "at " << at;
    }
}

}  // namespace

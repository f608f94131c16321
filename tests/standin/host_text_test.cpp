#include <gtest/gtest.h>

#include "platform/standin/standin.h"

namespace {

TEST(HostText, RoundTripsAnyHostBytes)
{
    const std::string cases[] = {
        "/plain/path.bin",
        "/caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80.bin",  // two-, three- and four-byte forms
        "/latin1-\xE9-name",                                             // not UTF-8
        "/overlong-\xC0\xAF",                                            // an overlong slash
        "/cut-\xE6\x97",                                                 // a sequence cut short
    };
    for (const std::string& host : cases) EXPECT_EQ(standin::ToHost(standin::FromHost(host)), host) << host;
    EXPECT_EQ(standin::FromHost("/caf\xC3\xA9"), u"/caf\u00E9");
    EXPECT_EQ(standin::FromHost("\xF0\x9F\x98\x80"), u"\U0001F600");
}

}  // namespace

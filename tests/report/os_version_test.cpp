// The OS line of Kestrel.log, from the version record that each system hands back.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/standin/standin.h"
#include "report/scan_report.h"

namespace {

class OsVersionTest : public testing::Test {
protected:
    void TearDown() override { standin::ResetMachine(); }
};

TEST_F(OsVersionTest, NamesEachSystemByItsVersionRecord)
{
    struct Case {
        const char* System;
        // On 10.0 the build decides the name. For a workstation, 21999 gives "Windows 10" and
        // 22000 gives "Windows 11". Known server builds name their release, while an unlisted one
        // such as 18363 gives "Windows Server (build 18363)".
        uint32_t Major, Minor, Build;
        unsigned ProductType;  // 1 workstation, 2 domain controller, 3 server
        // On 5.2 the suite mask picks the name. 0x8000 alone gives "Windows Home Server", but
        // 0x8010 gives no name, and 0x0300 and 0x0100 on 5.1 both read as "Home".
        unsigned SuiteMask;
        // Placed between the name and the bitness, with a space on each side. An empty one leaves
        // two spaces, as in "Windows 8  (64 bit)".
        const char* ServicePack;
        // Values 0 and 5 read as 32 bit, and 6, 9 and 12 as 64 bit. An unlisted value such as
        // 0xFFFF gives "0 bit".
        unsigned Architecture;  // 0 x86, 5 ARM, 6 Itanium, 9 x64, 12 ARM64
        const char16_t* Line;
    };
    const Case cases[] = {
        {"Windows 2000 Professional SP4", 5, 0, 2195, 1, 0x0000, "Service Pack 4", 0, u"Windows 2000 Service Pack 4 (32 bit)"},
        {"Windows 2000 Server SP4", 5, 0, 2195, 3, 0x0000, "Service Pack 4", 0, u"Windows 2000 Service Pack 4 (32 bit)"},
        {"Windows XP Home SP3", 5, 1, 2600, 1, 0x0300, "Service Pack 3", 0, u"Windows XP Home Service Pack 3 (32 bit)"},
        {"Windows XP Professional SP3", 5, 1, 2600, 1, 0x0100, "Service Pack 3", 0, u"Windows XP Home Service Pack 3 (32 bit)"},
        {"Windows XP Professional x64 SP2", 5, 2, 3790, 1, 0x0100, "Service Pack 2", 9, u"Windows XP Pro Service Pack 2 (64 bit)"},
        {"Windows Server 2003 R2 SP2", 5, 2, 3790, 3, 0x0010, "Service Pack 2", 0, u" Service Pack 2 (32 bit)"},
        {"Windows Server 2003 domain controller", 5, 2, 3790, 2, 0x0000, "Service Pack 2", 9, u" Service Pack 2 (64 bit)"},
        {"Windows Home Server", 5, 2, 3790, 3, 0x8000, "Service Pack 2", 0, u"Windows Home Server Service Pack 2 (32 bit)"},
        {"a server with the home suite and another", 5, 2, 3790, 3, 0x8010, "Service Pack 2", 0, u" Service Pack 2 (32 bit)"},
        {"Windows Vista SP2", 6, 0, 6002, 1, 0x0300, "Service Pack 2", 0, u"Windows Vista Service Pack 2 (32 bit)"},
        {"Windows Server 2008 SP2", 6, 0, 6002, 3, 0x0110, "Service Pack 2", 9, u" Service Pack 2 (64 bit)"},
        {"Windows 7 SP1", 6, 1, 7601, 1, 0x0100, "Service Pack 1", 9, u"Windows 7 Service Pack 1 (64 bit)"},
        {"Windows Server 2008 R2 SP1", 6, 1, 7601, 3, 0x0110, "Service Pack 1", 9, u" Service Pack 1 (64 bit)"},
        {"Windows Server 2008 R2 for Itanium", 6, 1, 7601, 3, 0x0110, "Service Pack 1", 6, u" Service Pack 1 (64 bit)"},
        {"Windows 8", 6, 2, 9200, 1, 0x0100, "", 9, u"Windows 8  (64 bit)"},
        {"Windows Server 2012", 6, 2, 9200, 3, 0x0110, "", 9, u"  (64 bit)"},
        {"Windows 8.1", 6, 3, 9600, 1, 0x0100, "", 0, u"Windows 8.1  (32 bit)"},
        {"Windows Server 2012 R2", 6, 3, 9600, 3, 0x0110, "", 9, u"Windows Server 2012 R2  (64 bit)"},
        {"Windows Server 2012 R2 domain controller", 6, 3, 9600, 2, 0x0110, "", 9, u"Windows Server 2012 R2  (64 bit)"},
        {"Windows 10 1507", 10, 0, 10240, 1, 0x0100, "", 9, u"Windows 10  (64 bit)"},
        {"Windows 10 22H2, 32-bit", 10, 0, 19045, 1, 0x0100, "", 0, u"Windows 10  (32 bit)"},
        {"the last build before Windows 11", 10, 0, 21999, 1, 0x0100, "", 9, u"Windows 10  (64 bit)"},
        {"Windows 11 21H2", 10, 0, 22000, 1, 0x0100, "", 9, u"Windows 11  (64 bit)"},
        {"Windows 11 24H2", 10, 0, 26100, 1, 0x0100, "", 9, u"Windows 11  (64 bit)"},
        {"Windows Server 2016", 10, 0, 14393, 3, 0x0110, "", 9, u"Windows Server 2016  (64 bit)"},
        {"Windows Server 2019 domain controller", 10, 0, 17763, 2, 0x0110, "", 9, u"Windows Server 2019  (64 bit)"},
        {"Windows Server 2022", 10, 0, 20348, 3, 0x0110, "", 9, u"Windows Server 2022  (64 bit)"},
        {"Windows Server 2025", 10, 0, 26100, 3, 0x0110, "", 9, u"Windows Server 2025  (64 bit)"},
        {"Windows Server, version 1909", 10, 0, 18363, 3, 0x0110, "", 9, u"Windows Server (build 18363)  (64 bit)"},
        {"a 6.4 preview", 6, 4, 9841, 1, 0x0100, "", 9, u"NEW Windows ?  (64 bit)"},
        {"a 6.4 server", 6, 4, 9841, 3, 0x0110, "", 9, u"  (64 bit)"},
        {"version 10.1", 10, 1, 30000, 1, 0x0100, "", 9, u"NEW Windows ?  (64 bit)"},
        {"version 11.0, a server", 11, 0, 30000, 3, 0x0110, "", 9, u"NEW Windows ?  (64 bit)"},
        {"Windows 11 on ARM64", 10, 0, 26100, 1, 0x0100, "", 12, u"Windows 11  (64 bit)"},
        {"Windows 10 on ARM64", 10, 0, 19045, 1, 0x0100, "", 12, u"Windows 10  (64 bit)"},
        {"Windows RT 8.1 on ARM", 6, 3, 9600, 1, 0x0100, "", 5, u"Windows 8.1  (32 bit)"},
        {"an unknown processor", 10, 0, 19045, 1, 0x0100, "", 0xFFFF, u"Windows 10  (0 bit)"},
    };
    // All cases share the same two assertions, so the trace names the system in any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.System);
        char json[512];
        std::snprintf(json, sizeof json,
                      R"({"version": 1, "os": {"major": %u, "minor": %u, "build": %u, "productType": %u,
                          "suiteMask": %u, "servicePack": "%s", "architecture": %u}})",
                      c.Major, c.Minor, c.Build, c.ProductType, c.SuiteMask, c.ServicePack, c.Architecture);
        // The file is loaded again for every case, so each OsVersionText call sees this case's
        // record; the assertion requires the load to hand back an empty text first.
        ASSERT_EQ(standin::LoadMachineText(json, ".", "os.json"), "");
        EXPECT_EQ(OsVersionText(), std::optional<std::u16string>(c.Line));
    }

    // When the version query fails there is no line at all: nullopt rather than an empty or
    // partial text.
    ASSERT_EQ(standin::LoadMachineText(R"({"version": 1, "os": {"versionQueryFails": true}})", ".", "os.json"), "");
    EXPECT_EQ(OsVersionText(), std::nullopt);
}

}  // namespace

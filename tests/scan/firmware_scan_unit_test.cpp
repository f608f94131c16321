// The firmware's keys judged on described machines: each finding from the variables and facts a
// description gives, with the shipped db certificates as its keys.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/standin/standin.h"
#include "scan/firmware_scan.h"
#include "tests/test_support.h"

namespace {

const std::string Objects = std::string(KESTREL_THIRD_PARTY) + "/secureboot-objects/";

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// One EFI_SIGNATURE_LIST of one X.509 certificate (EFI_CERT_X509_GUID a5c059a1-94e4-4aa7-87b5-ab155c2bf072).
std::vector<uint8_t> CertificateList(const std::vector<uint8_t>& der)
{
    std::vector<uint8_t> list = {0xa1, 0x59, 0xc0, 0xa5, 0xe4, 0x94, 0xa7, 0x4a, 0x87, 0xb5, 0xab, 0x15, 0x5c, 0x2b, 0xf0, 0x72};
    auto put32 = [&list](uint32_t value) {
        for (int i = 0; i < 4; ++i) list.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    put32(static_cast<uint32_t>(28 + 16 + der.size()));
    put32(0);
    put32(static_cast<uint32_t>(16 + der.size()));
    list.insert(list.end(), 16, 0x11);  // the owner
    list.insert(list.end(), der.begin(), der.end());
    return list;
}

class FirmwareScanTest : public TempFolderTest {
protected:
    void TearDown() override
    {
        standin::ResetMachine();
        TempFolderTest::TearDown();
    }

    FirmwareScan Scan(const std::string& firmware)
    {
        const std::string json = R"({"version": 1)" + (firmware.empty() ? std::string() : R"(, "firmware": )" + firmware) + "}";
        EXPECT_EQ(standin::LoadMachineText(json, Folder().string(), "machine.json"), "");
        return ScanFirmware(9);
    }

    std::vector<FirmwareFinding> Kinds(const FirmwareScan& scan)
    {
        std::vector<FirmwareFinding> kinds;
        if (scan.Record) {
            for (const FirmwareFindingRecord& finding : scan.Record->Findings) kinds.push_back(finding.Kind);
        }
        return kinds;
    }
};

TEST_F(FirmwareScanTest, EachFindingOfADescribedFirmware)
{
    std::vector<uint8_t> full;
    for (const char* name : {"MicWinProPCA2011_2011-10-19.der", "MicCorUEFCA2011_2011-06-27.der", "windows_uefi_ca_2023.der",
                             "microsoft_uefi_ca_2023.der", "microsoft_option_rom_uefi_ca_2023.der"}) {
        const std::vector<uint8_t> list = CertificateList(FileBytes(Objects + "db/" + name));
        full.insert(full.end(), list.begin(), list.end());
    }
    WriteBytes(Folder() / "db-full.esl", full);
    WriteBytes(Folder() / "db-2011.esl", CertificateList(FileBytes(Objects + "db/MicWinProPCA2011_2011-10-19.der")));
    // The shipped update without its authentication header (EFI_TIME, then a WIN_CERTIFICATE whose
    // first field is its length): every x64 revocation of the built-in list.
    const std::vector<uint8_t> update = FileBytes(Objects + "dbx/DBXUpdate-amd64.bin");
    ASSERT_GT(update.size(), 20u);
    const std::size_t skip = 16 + (update[16] | update[17] << 8 | update[18] << 16 | static_cast<std::size_t>(update[19]) << 24);
    WriteBytes(Folder() / "dbx.esl", std::vector<uint8_t>(update.begin() + static_cast<std::ptrdiff_t>(skip), update.end()));

    const std::string db = R"({"name": "db", "guid": "d719b2cb-3d3a-4596-a3bc-dad00e67656f", "file": "db-full.esl"})";
    const std::string dbx = R"({"name": "dbx", "guid": "d719b2cb-3d3a-4596-a3bc-dad00e67656f", "file": "dbx.esl"})";
    struct Case {
        std::string Firmware;
        std::vector<FirmwareFinding> Expected;
    };
    const Case cases[] = {
        {R"({"type": "uefi", "secureBoot": true, "setupMode": false, "variables": [)" + db + "," + dbx + "]}", {}},
        {R"({"type": "uefi", "secureBoot": false, "variables": [)" + db + "," + dbx + "]}", {FirmwareFinding::SecureBootOff}},
        {R"({"type": "uefi", "secureBoot": true, "setupMode": true, "variables": [)" + db + "," + dbx + "]}", {FirmwareFinding::SetupMode}},
        {R"({"type": "uefi", "variables": [{"name": "db", "guid": "d719b2cb-3d3a-4596-a3bc-dad00e67656f", "file": "db-2011.esl"}, )" + dbx + "]}",
         {FirmwareFinding::NoWindowsCa2023}},
        {R"({"type": "uefi", "variables": [)" + db + "]}", {FirmwareFinding::DbxOutOfDate}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Firmware);
        const FirmwareScan scan = Scan(c.Firmware);
        ASSERT_TRUE(scan.Record);
        EXPECT_EQ(Kinds(scan), c.Expected);
        ASSERT_EQ(scan.Record->Keys.size(), 4u);
        // Both db and dbx read: they judge the boot files.
        const bool both = c.Firmware.find("dbx.esl") != std::string::npos;
        EXPECT_EQ(scan.OwnTrust.has_value(), both);
        EXPECT_EQ(scan.Record->OwnKeysUsed, both);
    }

    // The whole dbx: every x64 revocation compared and none missing; none at all: every one missing,
    // the Black Lotus boot managers among them.
    const FirmwareScan applied = Scan(cases[0].Firmware);
    EXPECT_GT(applied.Record->DbxCompared, 400u);
    EXPECT_EQ(applied.Record->DbxMissing, 0u);
    const FirmwareScan none = Scan(cases[4].Firmware);
    EXPECT_EQ(none.Record->DbxMissing, none.Record->DbxCompared);
    EXPECT_GT(none.Record->DbxMissingBlackLotus, 100u);
    EXPECT_EQ(none.Record->Keys[3].Text, u"dbx : not set");
    EXPECT_EQ(none.Record->Keys[0].Text, u"PK  : not set");
    EXPECT_EQ(applied.Record->Keys[2].Text,
              u"db  : 5 certificates (Microsoft Windows Production PCA 2011, Microsoft Corporation UEFI CA 2011, "
              u"Windows UEFI CA 2023, Microsoft UEFI CA 2023, Microsoft Option ROM UEFI CA 2023)");
}

// A machine that tells nothing of its firmware gives no record; a BIOS gives its facts alone.
TEST_F(FirmwareScanTest, NoFirmwareAndBios)
{
    EXPECT_FALSE(Scan("").Record);
    const FirmwareScan bios = Scan(R"({"type": "bios"})");
    ASSERT_TRUE(bios.Record);
    EXPECT_EQ(bios.Record->FactsText, u"BIOS (no Secure Boot) (the machine description)");
    EXPECT_TRUE(bios.Record->Keys.empty());
    EXPECT_TRUE(bios.Record->Findings.empty());
    EXPECT_FALSE(bios.OwnTrust);
}

// A key that cannot be read says why in words beside its status, whichever reader failed: the
// system's, or a folder of efivarfs files (a file too short for its attributes, a FIFO or folder
// in its place, a variable too large).
TEST_F(FirmwareScanTest, AKeyThatCannotBeReadSaysWhyInWords)
{
    const std::pair<native::NTSTATUS, std::u16string> cases[] = {
        {native::StatusObjectNameNotFound, u"PK  : not set"},
        {native::StatusAccessDenied, u"PK  : not read (status 0xC0000022: run Kestrel as administrator)"},
        {native::StatusFileCorruptError,
         u"PK  : not read (status 0xC0000102: its file is shorter than the 4 bytes of attributes that start every variable)"},
        {native::StatusObjectTypeMismatch,
         u"PK  : not read (status 0xC0000024: not a regular file: a folder, pipe, device or socket stands in its place)"},
        {native::StatusBufferOverflow, u"PK  : not read (status 0x80000005: larger than 1 MiB, more than any variable holds)"},
        {native::StatusIoTimeout, u"PK  : not read (status 0xC00000B5)"},
    };
    for (const auto& [status, line] : cases) {
        standin::ClearFailures();
        standin::FailOperation("GetFirmwareVariable", u"PK-", status);
        const FirmwareScan scan = Scan(R"({"variables": [{"name": "PK", "hex": "00"}]})");
        ASSERT_TRUE(scan.Record);
        ASSERT_FALSE(scan.Record->Keys.empty());
        EXPECT_EQ(scan.Record->Keys.front().Text, line);
    }
}

}  // namespace

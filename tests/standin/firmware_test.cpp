// The firmware of the stand-in machine: the facts and UEFI variables that a description's
// "firmware" gives, asked through the native operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/native.h"
#include "platform/standin/standin.h"
#include "tests/test_support.h"

namespace {

using native::FirmwareType;
using native::NTSTATUS;

// Variable reads under Global unless told otherwise; the tests below spell it in upper case and
// with braces to show which spellings a lookup takes.
constexpr char16_t Global[] = u"8be4df61-93ca-11d2-aa0d-00e098032b8c";
// A second vendor GUID, so the same variable name under two vendors can be told apart, as PK and
// db are below.
constexpr char16_t ImageSecurity[] = u"d719b2cb-3d3a-4596-a3bc-dad00e67656f";

// Each test loads its own description; TearDown puts the default machine back so no firmware
// outlives the test that gave it.
class FirmwareTest : public TempFolderTest {
protected:
    void TearDown() override
    {
        standin::ResetMachine();
        TempFolderTest::TearDown();
    }
    // Returns the loader's message, empty when the description loaded; messages begin with the
    // name passed here, "machine.json".
    std::string Load(const std::string& json)
    {
        return standin::LoadMachineText(json, Folder().string(), "machine.json");
    }
    // The variable's data as hexadecimal text, or the status in place of it.
    static std::string Variable(std::u16string_view name, std::u16string_view guid = Global)
    {
        std::vector<uint8_t> data = {0xEE};  // stays when the read fails
        // Both outcomes become one string, so each expectation can name data or a status in the
        // same column.
        const NTSTATUS status = native::GetFirmwareVariable(name, guid, &data);
        if (status != native::StatusSuccess) {
            EXPECT_EQ(data, std::vector<uint8_t>{0xEE}) << "written on failure";
            char text[16];
            // A failure shows as its status in eight upper-case hex digits, so StatusAccessDenied
            // reads "C0000022", as the next test expects.
            std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(status));
            return text;
        }
        // Success shows the data as lower-case hex without separators, and "" for a variable of no
        // bytes: the hex "a1 59 c0 a5" comes back as "a159c0a5".
        return HexText(data.data(), data.size());
    }
};

// No "firmware" member means no facts at all, and a member without a type is UEFI. The secure-boot
// and setup-mode facts stay unknown unless given, whatever the variables hold. BIOS or absent
// firmware answers a variable query with C00000BB, while UEFI answers C0000034 for a variable it
// lacks.
TEST_F(FirmwareTest, FactsComeFromTheDescriptionAndOnlyUefiHasVariables)
{
    struct Case {
        const char* Firmware;  // the "firmware" member, or none
        std::optional<FirmwareType> Type;  // none: no facts at all
        std::optional<bool> SecureBoot;
        std::optional<bool> SetupMode;
        std::string SetupModeVariable;
    };
    const Case cases[] = {
        {nullptr, std::nullopt, std::nullopt, std::nullopt, "C00000BB"},
        {R"({"type": "bios"})", FirmwareType::Bios, std::nullopt, std::nullopt, "C00000BB"},
        {R"({"type": "uefi"})", FirmwareType::Uefi, std::nullopt, std::nullopt, "C0000034"},
        {R"({})", FirmwareType::Uefi, std::nullopt, std::nullopt, "C0000034"},
        {R"({"type": "uefi", "secureBoot": true, "setupMode": false, "variables": [{"name": "SetupMode", "hex": "00"}]})",
         FirmwareType::Uefi, true, false, "00"},
        {R"({"secureBoot": false, "variables": [{"name": "SetupMode", "hex": "01"}]})", FirmwareType::Uefi, false,
         std::nullopt, "01"},
    };
    for (const Case& c : cases) {
        // The member is left out entirely for a null Firmware, which differs from the empty object
        // of the fourth case.
        const std::string json =
            std::string(R"({"version": 1)") + (c.Firmware ? std::string(R"(, "firmware": )") + c.Firmware : "") + "}";
        ASSERT_EQ(Load(json), "") << json;
        const std::optional<native::FirmwareFacts> facts = native::QueryFirmwareFacts();
        // facts is empty exactly when Type is, so the dereferences below run only for cases that
        // expect facts.
        ASSERT_EQ(facts.has_value(), c.Type.has_value()) << json;
        if (facts) {
            EXPECT_EQ(facts->Type, *c.Type) << json;
            EXPECT_EQ(facts->SecureBoot, c.SecureBoot) << json;
            EXPECT_EQ(facts->SetupMode, c.SetupMode) << json;
            EXPECT_EQ(facts->Source, u"the machine description") << json;
        }
        // The last case gives a SetupMode variable of 01 but no setupMode fact: facts and
        // variables are kept apart.
        EXPECT_EQ(Variable(u"SetupMode"), c.SetupModeVariable) << json;
    }
}

TEST_F(FirmwareTest, VariablesAreFoundByExactNameAndGuidInEitherCase)
{
    // One MiB is the largest file a variable takes (big.bin, one byte more, is refused in the next
    // test); the first and last bytes are set so a short or shifted read is caught.
    std::vector<uint8_t> large(1u << 20);
    large.front() = 0x30;
    large.back() = 0xA1;
    WriteBytes(Folder() / "db.bin", large);
    WriteBytes(Folder() / "empty.bin", {});
    // db appears twice under different vendors: once from a file under the image-security GUID in
    // upper case, once inline under Global. dbx and Boot0001 hold no bytes, one from an empty file
    // and one from empty hex.
    ASSERT_EQ(Load(R"({"version": 1, "firmware": {"variables": [
        {"name": "PK", "hex": "a1 59 c0 a5"},
        {"name": "db", "guid": "D719B2CB-3D3A-4596-A3BC-DAD00E67656F", "file": "db.bin"},
        {"name": "dbx", "guid": "d719b2cb-3d3a-4596-a3bc-dad00e67656f", "file": "empty.bin"},
        {"name": "db", "hex": "02"},
        {"name": "Boot0001", "hex": ""}]}})"),
              "");
    EXPECT_EQ(Variable(u"PK"), "a159c0a5");
    // The vendor GUID compares without regard to case.
    EXPECT_EQ(Variable(u"PK", u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C"), "a159c0a5");
    EXPECT_EQ(Variable(u"pk"), "C0000034");             // names compare exactly
    EXPECT_EQ(Variable(u"PK", ImageSecurity), "C0000034");  // another vendor's PK
    EXPECT_EQ(Variable(u"db"), "02");                    // the global vendor's db, not the image database's
    EXPECT_EQ(Variable(u"dbx", ImageSecurity), "");
    EXPECT_EQ(Variable(u"Boot0001"), "");
    EXPECT_EQ(Variable(u"KEK"), "C0000034");
    EXPECT_EQ(Variable(u"PK", u"{8be4df61-93ca-11d2-aa0d-00e098032b8c}"), "C000000D");  // braces are not taken
    // A GUID one digit short is malformed rather than merely unknown, so it gives the same status
    // as the braced one, not the not-found status.
    EXPECT_EQ(Variable(u"PK", u"8be4df61-93ca-11d2-aa0d-00e098032b8"), "C000000D");
    EXPECT_EQ(Variable(u""), "C000000D");
    // The name is taken with its full length: an embedded NUL is refused rather than cut to "PK".
    EXPECT_EQ(Variable(std::u16string_view(u"PK\0x", 4)), "C000000D");

    std::vector<uint8_t> data;
    // Read directly to compare all 1048576 bytes with the file.
    ASSERT_EQ(native::GetFirmwareVariable(u"db", ImageSecurity, &data), native::StatusSuccess);
    EXPECT_EQ(data, large);

    // Every call is audited under the variable's efivarfs name, and fails where a test says so.
    standin::ClearAudit();
    // The failure is set for GetFirmwareVariable on "PK-": PK's audited path is "PK-" followed by
    // the GUID, so that read fails while db still reads.
    standin::FailOperation("GetFirmwareVariable", u"PK-", native::StatusAccessDenied);
    EXPECT_EQ(Variable(u"PK"), "C0000022");
    EXPECT_EQ(Variable(u"db"), "02");
    // An empty path fails the facts query itself, which then reports no facts.
    standin::FailOperation("QueryFirmwareFacts", u"", native::StatusUnsuccessful);
    EXPECT_FALSE(native::QueryFirmwareFacts());
    const std::vector<standin::AuditEntry>& audit = standin::Audit();
    // Exactly the three calls made since ClearAudit: the failed PK, db, and the facts query;
    // Variable makes no other audited call.
    ASSERT_EQ(audit.size(), 3u);
    EXPECT_EQ(audit[0].Operation, "GetFirmwareVariable");
    EXPECT_EQ(audit[0].Path, u"PK-8be4df61-93ca-11d2-aa0d-00e098032b8c");
    EXPECT_EQ(audit[0].Status, native::StatusAccessDenied);
    // Length is the data's size: db under Global holds the single byte 02.
    EXPECT_EQ(audit[1].Length, 1u);
    EXPECT_EQ(audit[2].Operation, "QueryFirmwareFacts");
}

// A good BIOS description is loaded first; each bad one must be rejected with a message that
// begins as expected and must leave that machine in place.
TEST_F(FirmwareTest, BadFirmwareDescriptionsNameTheFieldAndKeepTheMachine)
{
    // One byte over the 1048576-byte limit, for the big.bin case and the full-message check after
    // the loop.
    WriteBytes(Folder() / "big.bin", std::vector<uint8_t>((1u << 20) + 1));
    ASSERT_EQ(Load(R"({"version": 1, "firmware": {"type": "bios"}})"), "");
    const std::string uefi = R"({"version": 1, "firmware": {"variables": [)";
    const std::pair<std::string, std::string> cases[] = {
        {R"({"version": 1, "firmware": []})", "machine.json: firmware: expected an object"},
        {R"({"version": 1, "firmware": {"type": "efi"}})", R"(machine.json: firmware.type: expected "uefi" or "bios")"},
        {R"({"version": 1, "firmware": {"secureboot": true}})", "machine.json: firmware.secureboot: unknown field"},
        {R"({"version": 1, "firmware": {"secureBoot": 1}})", "machine.json: firmware.secureBoot: expected true or false"},
        {R"({"version": 1, "firmware": {"type": "bios", "secureBoot": false}})",
         R"(machine.json: firmware.secureBoot: only a "uefi" firmware has it (type is "bios"))"},
        {R"({"version": 1, "firmware": {"type": "bios", "variables": []}})", "machine.json: firmware.variables: only a"},
        {R"({"version": 1, "firmware": {"variables": {}}})", "machine.json: firmware.variables: expected an array"},
        {uefi + R"({"hex": "00"}]}})", "machine.json: firmware.variables[0].name: missing"},
        {uefi + R"({"name": "", "hex": "00"}]}})", "machine.json: firmware.variables[0].name: expected a name of 1 to 1024"},
        {uefi + R"({"name": "PK"}]}})", R"(machine.json: firmware.variables[0]: expected exactly one of "hex" or "file")"},
        {uefi + R"({"name": "PK", "hex": "00", "file": "big.bin"}]}})", "machine.json: firmware.variables[0]: expected exactly one"},
        {uefi + R"({"name": "PK", "hex": "0"}]}})", "machine.json: firmware.variables[0].hex: expected hexadecimal bytes, at most 1048576"},
        {uefi + R"({"name": "PK", "guid": "{8be4df61-93ca-11d2-aa0d-00e098032b8c}", "hex": "00"}]}})",
         R"(machine.json: firmware.variables[0].guid: expected a GUID such as "d719b2cb-3d3a-4596-a3bc-dad00e67656f")"},
        {uefi + R"({"name": "PK", "guid": "8be4df61x93ca-11d2-aa0d-00e098032b8c", "hex": "00"}]}})",
         "machine.json: firmware.variables[0].guid: expected a GUID"},
        {uefi + R"({"name": "db", "file": "big.bin"}]}})", "machine.json: firmware.variables[0].file: \""},
        {uefi + R"({"name": "db", "file": "none.bin"}]}})", "machine.json: firmware.variables[0].file: \""},
        {uefi + R"({"name": "PK", "hex": "00"}, {"name": "PK", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "hex": "01"}]}})",
         "machine.json: firmware.variables[1]: the same variable as firmware.variables[0]"},
        {uefi + R"({"name": "PK", "hex": "00", "size": 1}]}})", "machine.json: firmware.variables[0].size: unknown field"},
    };
    for (const auto& [json, expected] : cases) {
        const std::string message = Load(json);
        // rfind at position 0 tests that the message starts with the expected text, so a case may
        // give only the start of a longer message.
        EXPECT_EQ(message.rfind(expected, 0), 0u) << json << "\n  gave: " << message;
    }
    // The whole message for an oversized file goes on, after the quoted path, to name the limit.
    EXPECT_NE(Load(uefi + R"({"name": "db", "file": "big.bin"}]}})").find("larger than 1048576 bytes"), std::string::npos);
    // The machine of the good description is still in place.
    const std::optional<native::FirmwareFacts> facts = native::QueryFirmwareFacts();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->Type, FirmwareType::Bios);
}

}  // namespace

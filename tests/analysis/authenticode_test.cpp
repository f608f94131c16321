#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/authenticode/authenticode.h"
#include "analysis/pe/pe_image.h"
#include "base/little_endian.h"
#include "tests/test_support.h"

namespace {

using authenticode::CertificateFacts;
using authenticode::SignatureCheck;

const std::filesystem::path Samples = KESTREL_EFI_SAMPLES;  // scripts/fetch-efi-samples
const std::filesystem::path Certs = std::filesystem::path(KESTREL_FIXTURES) / "certs";

// The db certificates that Debian's shim chains to: [0] the 2011 CA, [1] the 2023 CA.
std::vector<authenticode::Anchor> MicrosoftAnchors()
{
    return {{ReadBytes(Certs / "MicCorUEFCA2011_2011-06-27.der"), "Microsoft Corporation UEFI CA 2011"},
            {ReadBytes(Certs / "microsoft_uefi_ca_2023.der"), "Microsoft UEFI CA 2023"}};
}

pe::ImageFacts Facts(const std::vector<uint8_t>& file)
{
    std::string problem;
    const std::optional<pe::ImageFacts> facts = pe::ParseImage(file.data(), file.size(), file.size(), &problem);
    EXPECT_TRUE(facts) << problem;
    return facts.value_or(pe::ImageFacts{});
}

authenticode::Result Check(const std::vector<uint8_t>& file, const std::vector<authenticode::Anchor>& anchors)
{
    return authenticode::CheckImage(file.data(), file.size(), Facts(file), anchors);
}

// The common names of a chain, " > " between them.
std::string ChainText(const SignatureCheck& check)
{
    std::string text;
    for (const CertificateFacts& link : check.Chain) text += (text.empty() ? "" : " > ") + link.CommonName;
    return text;
}

std::string CommandOutput(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    pclose(pipe);
    return output;
}

bool HaveTools(const std::vector<std::string>& tools)
{
    for (const std::string& tool : tools) {
        if (std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) != 0) return false;
    }
    return true;
}

// The last CN of a name as OpenSSL writes it on one line ("/C=US/.../CN=Name") or as Mbed TLS does
// ("C=US, ..., CN=Name").
std::string LastCommonName(const std::string& name)
{
    const std::size_t at = name.rfind("CN=");
    return at == std::string::npos ? std::string() : name.substr(at + 3);
}

// Boot loaders as Debian ships them: who signed each entry, where its chain ends, and what is wrong,
// with the two Microsoft db certificates as anchors.
TEST(CheckImage, DebianLoaders)
{
    struct Signature {
        const char* Signer;
        const char* Chain;
        int Anchor;
        bool ChainValid;
        const char* Problem;
    };
    struct Case {
        const char* File;
        std::vector<Signature> Signatures;  // none: no certificate table
    };
    const char* grubProblem =
        "the chain ends at \"Debian Secure Boot Signer 2022 - grub2\", whose issuer \"Debian Secure Boot CA\" is neither carried nor an anchor";
    const char* shimHelperProblem =
        "the chain ends at \"Debian Secure Boot Signer 2022 - shim\", whose issuer \"Debian Secure Boot CA\" is neither carried nor an anchor";
    const std::vector<Signature> shim = {
        {"Microsoft Windows UEFI Driver Publisher", "Microsoft Windows UEFI Driver Publisher > Microsoft Corporation UEFI CA 2011", 0, true, ""},
        {"Microsoft UEFI CA 2023 signer", "Microsoft UEFI CA 2023 signer > Microsoft UEFI CA 2023", 1, true, ""},
    };
    const Case cases[] = {
        {"shimx64.efi.signed", shim},
        {"shimaa64.efi.signed", shim},
        // Debian's CA is in shim, not in the db; the signatures carry the signer's certificate only.
        {"grubx64.efi.signed", {{"Debian Secure Boot Signer 2022 - grub2", "Debian Secure Boot Signer 2022 - grub2", -1, false, grubProblem}}},
        {"grubaa64.efi.signed", {{"Debian Secure Boot Signer 2022 - grub2", "Debian Secure Boot Signer 2022 - grub2", -1, false, grubProblem}}},
        {"mmx64.efi.signed", {{"Debian Secure Boot Signer 2022 - shim", "Debian Secure Boot Signer 2022 - shim", -1, false, shimHelperProblem}}},
        {"fbx64.efi.signed", {{"Debian Secure Boot Signer 2022 - shim", "Debian Secure Boot Signer 2022 - shim", -1, false, shimHelperProblem}}},
        {"fwupdx64.efi.signed",
         {{"Debian Secure Boot Signer 2022 - fwupd", "Debian Secure Boot Signer 2022 - fwupd", -1, false,
           "the chain ends at \"Debian Secure Boot Signer 2022 - fwupd\", whose issuer \"Debian Secure Boot CA\" is neither carried nor an anchor"}}},
        {"systemd-bootx64.efi", {}},
        {"linuxx64.efi.stub", {}},
        {"HashTool.efi", {}},
    };
    std::string missing;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        if (!std::filesystem::exists(Samples / c.File)) {
            missing += std::string(" ") + c.File;
            continue;
        }
        const std::vector<uint8_t> file = ReadBytes(Samples / c.File);
        const authenticode::Result result = Check(file, MicrosoftAnchors());
        EXPECT_EQ(result.HasCertificateTable, !c.Signatures.empty());
        EXPECT_TRUE(result.Problems.empty()) << result.Problems.front();
        ASSERT_EQ(result.Signatures.size(), c.Signatures.size());
        for (std::size_t i = 0; i < c.Signatures.size(); ++i) {
            const SignatureCheck& check = result.Signatures[i];
            const Signature& expected = c.Signatures[i];
            EXPECT_EQ(check.Entry, i);
            EXPECT_EQ(check.Depth, 0u);
            EXPECT_EQ(check.Digest, authenticode::DigestKind::Sha256);
            EXPECT_EQ(check.SignedImageHash.size(), 32u);
            EXPECT_TRUE(check.ImageHashMatches);
            EXPECT_TRUE(check.MessageDigestMatches);
            EXPECT_TRUE(check.SignatureValid);
            ASSERT_TRUE(check.Signer);
            EXPECT_EQ(check.Signer->CommonName, expected.Signer);
            EXPECT_FALSE(check.Signer->SelfSigned);
            EXPECT_EQ(ChainText(check), expected.Chain);
            EXPECT_EQ(check.AnchorIndex, expected.Anchor);
            EXPECT_EQ(check.ChainValid, expected.ChainValid);
            EXPECT_EQ(check.Problem, expected.Problem);
        }
    }
    if (!missing.empty()) GTEST_SKIP() << "missing in " << Samples << ":" << missing << " (scripts/setup fetches them)";
}

// The signer and its issuer that sbverify lists for each signature of the real files are the ones
// found here. (Its verdict is no reference: only the names are compared.)
TEST(CheckImage, SignersAgreeWithSbverify)
{
    if (!HaveTools({"sbverify"})) GTEST_SKIP() << "sbverify (sbsigntool) is not installed";
    std::string missing;
    int compared = 0;
    for (const char* name : {"shimx64.efi.signed", "shimaa64.efi.signed", "grubx64.efi.signed", "grubaa64.efi.signed",
                             "mmx64.efi.signed", "fbx64.efi.signed", "fwupdx64.efi.signed"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path path = Samples / name;
        if (!std::filesystem::exists(path)) {
            missing += std::string(" ") + name;
            continue;
        }
        // "signature N", " - /CN=issuer" under "image signature issuers:", " - subject: /CN=..." lines.
        struct Listed {
            std::string Issuer;
            std::vector<std::string> Subjects;
        };
        std::vector<Listed> listed;
        const std::string output = CommandOutput("sbverify --list '" + path.string() + "' 2>/dev/null");
        std::size_t start = 0;
        bool issuers = false;
        while (start < output.size()) {
            std::size_t end = output.find('\n', start);
            if (end == std::string::npos) end = output.size();
            const std::string line = output.substr(start, end - start);
            start = end + 1;
            if (line.rfind("signature ", 0) == 0) listed.emplace_back();
            if (line == "image signature issuers:") issuers = true;
            if (line == "image signature certificates:") issuers = false;
            if (listed.empty()) continue;
            if (issuers && line.rfind(" - ", 0) == 0) listed.back().Issuer = LastCommonName(line);
            if (line.rfind(" - subject: ", 0) == 0) listed.back().Subjects.push_back(LastCommonName(line));
        }
        const authenticode::Result result = Check(ReadBytes(path), {});
        ASSERT_EQ(result.Signatures.size(), listed.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const SignatureCheck& check = result.Signatures[i];
            ASSERT_TRUE(check.Signer);
            EXPECT_EQ(LastCommonName(check.Signer->Issuer), listed[i].Issuer);
            EXPECT_NE(std::find(listed[i].Subjects.begin(), listed[i].Subjects.end(), check.Signer->CommonName), listed[i].Subjects.end())
                << check.Signer->CommonName;
            ++compared;
        }
    }
    if (!missing.empty()) GTEST_SKIP() << "missing in " << Samples << ":" << missing << " (scripts/setup fetches them)";
    EXPECT_EQ(compared, 9);
}

// An anchor is reached only when its own key verifies the certificate below it: shim carries a copy
// of the 2011 CA, issued by a root that is not given, and that copy is no anchor.
TEST(CheckImage, AnchorsAreReachedByTheirKeys)
{
    const std::filesystem::path path = Samples / "shimx64.efi.signed";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is missing (scripts/setup fetches it)";
    const std::vector<uint8_t> file = ReadBytes(path);
    const std::vector<authenticode::Anchor> both = MicrosoftAnchors();

    // Only the 2023 CA: the first signature's chain runs through the carried 2011 CA to its root.
    authenticode::Result result = Check(file, {both[1]});
    ASSERT_EQ(result.Signatures.size(), 2u);
    EXPECT_EQ(ChainText(result.Signatures[0]), "Microsoft Windows UEFI Driver Publisher > Microsoft Corporation UEFI CA 2011");
    EXPECT_EQ(result.Signatures[0].AnchorIndex, -1);
    EXPECT_FALSE(result.Signatures[0].ChainValid);
    EXPECT_EQ(result.Signatures[0].Problem, "the chain ends at \"Microsoft Corporation UEFI CA 2011\", whose issuer "
                                            "\"Microsoft Corporation Third Party Marketplace Root\" is neither carried nor an anchor");
    EXPECT_EQ(result.Signatures[1].AnchorIndex, 0);

    // An anchor under the 2011 CA's name with another key (the self-signed test certificate renamed
    // would do; any other certificate's key shows the same) is not reached.
    authenticode::Anchor impostor = both[1];
    impostor.Name = "Microsoft Corporation UEFI CA 2011";
    result = Check(file, {impostor});
    EXPECT_EQ(result.Signatures[0].AnchorIndex, -1);

    // The facts of the anchor reached.
    result = Check(file, both);
    ASSERT_EQ(result.Signatures[0].Chain.size(), 2u);
    const CertificateFacts& ca = result.Signatures[0].Chain[1];
    EXPECT_EQ(ca.Subject, "C=US, ST=Washington, L=Redmond, O=Microsoft Corporation, CN=Microsoft Corporation UEFI CA 2011");
    EXPECT_EQ(ca.Issuer, "C=US, ST=Washington, L=Redmond, O=Microsoft Corporation, CN=Microsoft Corporation Third Party Marketplace Root");
    EXPECT_EQ(ca.CommonName, "Microsoft Corporation UEFI CA 2011");
    EXPECT_EQ(ca.SerialHex, "6108D3C4000000000004");
    EXPECT_EQ(ca.Sha1Thumbprint, "46def63b5ce61cf8ba0de2e6639c1019d0ed14f3");
    EXPECT_EQ(ca.Sha256Thumbprint, "48e99b991f57fc52f76149599bff0a58c47154229b9f8d603ac40d3500248507");
    EXPECT_FALSE(ca.SelfSigned);
    const CertificateFacts& ca2023 = result.Signatures[1].Chain[1];
    EXPECT_EQ(ca2023.SerialHex, "330000001636BF36899F1575CC000000000016");
    EXPECT_EQ(ca2023.Sha1Thumbprint, "b5eeb4a6706048073f0ed296e7f580a790b59eaa");
}

// The certificate table removed as a signing tool does it: the directory entry zeroed and the table
// cut off. No signature is left, and nothing is wrong.
TEST(CheckImage, CertificateTableRemoved)
{
    const std::filesystem::path path = Samples / "shimx64.efi.signed";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is missing (scripts/setup fetches it)";
    std::vector<uint8_t> file = ReadBytes(path);
    const pe::ImageFacts facts = Facts(file);
    ASSERT_NE(facts.CertDirectoryOffset, 0u);
    std::memset(&file[facts.CertDirectoryOffset], 0, 8);
    file.resize(facts.CertTable.Offset);
    const authenticode::Result result = Check(file, MicrosoftAnchors());
    EXPECT_FALSE(result.HasCertificateTable);
    EXPECT_TRUE(result.Signatures.empty());
    EXPECT_TRUE(result.Problems.empty());
}

// Files signed during the test with fresh keys (openssl, sbsign, osslsigncode), from Debian's
// unsigned systemd-boot.
class SignedByTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        if (!HaveTools({"openssl", "sbsign", "osslsigncode"})) GTEST_SKIP() << "openssl, sbsign or osslsigncode is not installed";
        unsigned_ = Samples / "systemd-bootx64.efi";
        if (!std::filesystem::exists(unsigned_)) GTEST_SKIP() << unsigned_ << " is missing (scripts/setup fetches it)";
    }

    // A throw-away key and its self-signed certificate, NAME.key, NAME.pem and NAME.der, for `subject`;
    // signed by ISSUER's key instead when one is named.
    static void MakeKey(const std::string& name, const std::string& subject, const std::string& issuer = "")
    {
        std::string command = "(";
        if (issuer.empty()) {
            command += "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name + ".pem -subj '" + subject +
                      "' -days 36500";
        } else {
            command += "openssl req -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name + ".csr -subj '" + subject +
                      "' && openssl x509 -req -in " + name + ".csr -CA " + issuer + ".pem -CAkey " + issuer + ".key -set_serial 7 -days 36500 -out " +
                      name + ".pem";
        }
        command += ") >/dev/null 2>&1 && openssl x509 -in " + name + ".pem -outform der -out " + name + ".der";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // The unsigned loader signed with NAME's key by sbsign, with the certificates of `extra` added.
    std::vector<uint8_t> Sign(const std::string& name, const std::string& extra = "")
    {
        const std::string command = "sbsign --key " + name + ".key --cert " + name + ".pem" + (extra.empty() ? "" : " --addcert " + extra) +
                                    " --output " + name + ".efi '" + unsigned_.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return ReadBytes(name + ".efi");
    }

    std::filesystem::path unsigned_;
};

// A signature by a key that no anchor vouches for holds, and its chain ends at its self-signed
// certificate; given as an anchor, that certificate is reached.
TEST_F(SignedByTest, FreshSelfSignedKey)
{
    MakeKey("fresh", "/CN=Kestrel test signer");
    const std::vector<uint8_t> file = Sign("fresh");
    authenticode::Result result = Check(file, MicrosoftAnchors());
    ASSERT_EQ(result.Signatures.size(), 1u);
    const SignatureCheck& check = result.Signatures[0];
    EXPECT_TRUE(check.ImageHashMatches);
    EXPECT_TRUE(check.MessageDigestMatches);
    EXPECT_TRUE(check.SignatureValid);
    ASSERT_TRUE(check.Signer);
    EXPECT_EQ(check.Signer->Subject, "CN=Kestrel test signer");
    EXPECT_TRUE(check.Signer->SelfSigned);
    EXPECT_EQ(ChainText(check), "Kestrel test signer");
    EXPECT_EQ(check.AnchorIndex, -1);
    EXPECT_TRUE(check.ChainValid);
    EXPECT_EQ(check.Problem, "the chain ends at the self-signed certificate \"Kestrel test signer\", which is no anchor");

    std::vector<authenticode::Anchor> anchors = MicrosoftAnchors();
    anchors.push_back({ReadBytes("fresh.der"), "fresh"});
    result = Check(file, anchors);
    ASSERT_EQ(result.Signatures.size(), 1u);
    EXPECT_EQ(result.Signatures[0].AnchorIndex, 2);
    EXPECT_EQ(ChainText(result.Signatures[0]), "Kestrel test signer");
    EXPECT_TRUE(result.Signatures[0].ChainValid);
    EXPECT_EQ(result.Signatures[0].Problem, "");
}

// A carried intermediate under the name of a db certificate, made by anyone, does not make the
// chain reach that anchor: the anchor's key must verify the link.
TEST_F(SignedByTest, IntermediateNamedLikeAnAnchor)
{
    MakeKey("ca", "/C=US/ST=Washington/L=Redmond/O=Microsoft Corporation/CN=Microsoft Corporation UEFI CA 2011");
    MakeKey("leaf", "/CN=Kestrel test leaf", "ca");
    const authenticode::Result result = Check(Sign("leaf", "ca.pem"), MicrosoftAnchors());
    ASSERT_EQ(result.Signatures.size(), 1u);
    const SignatureCheck& check = result.Signatures[0];
    EXPECT_TRUE(check.SignatureValid);
    EXPECT_EQ(ChainText(check), "Kestrel test leaf > Microsoft Corporation UEFI CA 2011");
    EXPECT_EQ(check.AnchorIndex, -1);
    EXPECT_EQ(check.Problem, "the chain ends at the self-signed certificate \"Microsoft Corporation UEFI CA 2011\", which is no anchor");

    // The same chain with its own root given as the anchor: reached through the carried certificate.
    const authenticode::Result trusted = Check(ReadBytes("leaf.efi"), {{ReadBytes("ca.der"), "test CA"}});
    EXPECT_EQ(trusted.Signatures[0].AnchorIndex, 0);
    EXPECT_EQ(trusted.Signatures[0].Problem, "");
}

// A signature nested in another (osslsigncode -nest), with SHA-1: checked as a signature of its own,
// one level down.
TEST_F(SignedByTest, NestedSha1Signature)
{
    MakeKey("outer", "/CN=Kestrel outer signer");
    MakeKey("inner", "/CN=Kestrel nested signer");
    Sign("outer");
    ASSERT_EQ(std::system("osslsigncode sign -certs inner.pem -key inner.key -h sha1 -nest -in outer.efi -out nested.efi >/dev/null 2>&1"), 0);
    const authenticode::Result result = Check(ReadBytes("nested.efi"), {{ReadBytes("inner.der"), "inner"}});
    ASSERT_EQ(result.Signatures.size(), 2u);
    EXPECT_EQ(result.Signatures[0].Depth, 0u);
    EXPECT_EQ(result.Signatures[0].Digest, authenticode::DigestKind::Sha256);
    EXPECT_EQ(result.Signatures[0].AnchorIndex, -1);
    const SignatureCheck& nested = result.Signatures[1];
    EXPECT_EQ(nested.Entry, 0u);
    EXPECT_EQ(nested.Depth, 1u);
    EXPECT_EQ(nested.Digest, authenticode::DigestKind::Sha1);
    EXPECT_EQ(nested.SignedImageHash.size(), 20u);
    EXPECT_TRUE(nested.ImageHashMatches);
    EXPECT_TRUE(nested.MessageDigestMatches);
    EXPECT_TRUE(nested.SignatureValid);
    ASSERT_TRUE(nested.Signer);
    EXPECT_EQ(nested.Signer->CommonName, "Kestrel nested signer");
    EXPECT_EQ(nested.AnchorIndex, 0);
    EXPECT_EQ(nested.Problem, "");
}

// Where the bytes of `needle` first lie in `haystack` from `from`; SIZE_MAX when they do not.
std::size_t Find(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle, std::size_t from = 0)
{
    const auto at = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(from), haystack.end(), needle.begin(), needle.end());
    return at == haystack.end() ? SIZE_MAX : static_cast<std::size_t>(at - haystack.begin());
}

// One byte changed in each part that a signature covers, in a copy of a signed file: each check
// fails on its own part, and the first line says what.
TEST_F(SignedByTest, OneByteChanged)
{
    MakeKey("fresh", "/CN=Kestrel test signer");
    const std::vector<uint8_t> good = Sign("fresh");
    const pe::ImageFacts facts = Facts(good);
    const authenticode::Result goodResult = Check(good, {});
    ASSERT_EQ(goodResult.Signatures.size(), 1u);
    const std::size_t table = facts.CertTable.Offset;
    // The DER of the ContentInfo: SEQUENCE with a two-byte length.
    ASSERT_EQ(good[table + 8], 0x30);
    ASSERT_EQ(good[table + 9], 0x82);
    const std::size_t derEnd = table + 8 + 4 + (good[table + 10] << 8 | good[table + 11]);
    const std::size_t imageHash = Find(good, goodResult.Signatures[0].SignedImageHash, table);
    const std::size_t messageDigest = Find(good, {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04}, table);
    const std::size_t certificate = Find(good, ReadBytes("fresh.der"), table);
    ASSERT_NE(imageHash, SIZE_MAX);
    ASSERT_NE(messageDigest, SIZE_MAX);
    ASSERT_NE(certificate, SIZE_MAX);

    struct Case {
        const char* Name;
        std::size_t At;
        bool ImageHash, MessageDigest, Signature, Chain;
        const char* Problem;
    };
    const Case cases[] = {
        {"a byte inside a section", facts.HashedRanges[facts.HashedRanges.size() / 2].Offset + 17, false, true, true, true,
         "the image hash does not match: the file was changed after signing"},
        {"a byte of the headers", 0x40, false, true, true, true, "the image hash does not match: the file was changed after signing"},
        {"the image hash signed", imageHash + 5, false, false, true, true, "the image hash does not match: the file was changed after signing"},
        // The OID, the SET's and the OCTET STRING's tags and lengths come first.
        {"the messageDigest attribute", messageDigest + 11 + 4 + 3, true, false, false, true,
         "the messageDigest attribute does not match the signed content"},
        {"the encrypted digest", derEnd - 9, true, true, false, true, "the signer's key does not verify the signature"},
        {"the certificate's own signature", certificate + ReadBytes("fresh.der").size() - 9, true, true, true, false,
         "the certificate \"Kestrel test signer\" does not verify with the key of its issuer \"Kestrel test signer\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> file = good;
        file[c.At] ^= 0x01;
        const authenticode::Result result = Check(file, {});
        ASSERT_EQ(result.Signatures.size(), 1u);
        const SignatureCheck& check = result.Signatures[0];
        EXPECT_EQ(check.ImageHashMatches, c.ImageHash);
        EXPECT_EQ(check.MessageDigestMatches, c.MessageDigest);
        EXPECT_EQ(check.SignatureValid, c.Signature);
        EXPECT_EQ(check.ChainValid, c.Chain);
        EXPECT_EQ(check.Problem, c.Problem);
    }

    // The certificates' [0] claiming more bytes than the SignedData holds (the fuzz target's first
    // find: the bag was read though it could not be entered).
    std::vector<uint8_t> file = good;
    ASSERT_EQ(file[certificate - 4], 0xA0);
    ASSERT_EQ(file[certificate - 3], 0x82);
    file[certificate - 2] = 0xFF;
    const authenticode::Result result = Check(file, {});
    ASSERT_EQ(result.Signatures.size(), 1u);
    EXPECT_EQ(result.Signatures[0].Problem, "the certificates of the signature do not hold together");
}

// Certificate tables rebuilt around a real signature entry: entries of other kinds, lengths that do
// not fit, more entries than are read.
TEST_F(SignedByTest, CertificateTableLayouts)
{
    MakeKey("fresh", "/CN=Kestrel test signer");
    const std::vector<uint8_t> good = Sign("fresh");
    const pe::ImageFacts facts = Facts(good);
    // sbsign writes one entry, the table padded to a multiple of 8 after it.
    const std::vector<uint8_t> entry(good.begin() + static_cast<std::ptrdiff_t>(facts.CertTable.Offset), good.end());
    const uint32_t entryLength = little_endian::Load32(entry.data());
    ASSERT_EQ((entryLength + 7) / 8 * 8, entry.size());

    auto header = [](uint32_t length, uint16_t revision, uint16_t type) {
        std::vector<uint8_t> bytes(length < 8 ? 8 : length);
        little_endian::Store32(&bytes[0], length);
        little_endian::Store16(&bytes[4], revision);
        little_endian::Store16(&bytes[6], type);
        return bytes;
    };
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    std::vector<uint8_t> unaligned = header(13, 0x0200, 1);  // 13 bytes, the next entry at 16
    unaligned.resize(16);
    std::vector<uint8_t> longer = entry;
    little_endian::Store32(&longer[0], static_cast<uint32_t>(entry.size() + 8));
    std::vector<uint8_t> seventeen;
    for (int i = 0; i < 17; ++i) seventeen = join({seventeen, header(8, 0x0200, 1)});

    struct Case {
        const char* Name;
        std::vector<uint8_t> Table;
        std::vector<uint32_t> Entries;  // of the signatures found, each valid
        std::vector<std::string> Problems;
    };
    const std::string skipped = "is of revision 0x0200 and type 1, not a PKCS#7 signature; it is skipped";
    std::vector<std::string> manySkipped;
    for (int i = 0; i < 16; ++i) manySkipped.push_back("certificate entry " + std::to_string(i) + " " + skipped);
    manySkipped.push_back("the certificate table holds more than 16 entries; the rest are not read");
    const Case cases[] = {
        {"one entry", entry, {0}, {}},
        {"the same entry twice", join({entry, entry}), {0, 1}, {}},
        {"an X.509 entry first, not a multiple of 8", join({unaligned, entry}), {1}, {"certificate entry 0 " + skipped}},
        {"revision 1", join({header(8, 0x0100, 2), entry}), {1},
         {"certificate entry 0 is of revision 0x0100 and type 2, not a PKCS#7 signature; it is skipped"}},
        {"an entry shorter than its header", join({header(4, 0x0200, 2), entry}), {},
         {"certificate entry 0 claims 4 bytes, which is less than its own header"}},
        {"an entry longer than the table", join({entry, longer}), {0},
         {"certificate entry 1 claims " + std::to_string(entry.size() + 8) + " bytes, which runs past the certificate table"}},
        {"17 entries", join({seventeen, entry}), {}, manySkipped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> file(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(facts.CertTable.Offset));
        file.insert(file.end(), c.Table.begin(), c.Table.end());
        little_endian::Store32(&file[facts.CertDirectoryOffset + 4], static_cast<uint32_t>(c.Table.size()));
        const authenticode::Result result = Check(file, {});
        EXPECT_EQ(result.Problems, c.Problems);
        ASSERT_EQ(result.Signatures.size(), c.Entries.size());
        for (std::size_t i = 0; i < c.Entries.size(); ++i) {
            EXPECT_EQ(result.Signatures[i].Entry, c.Entries[i]);
            EXPECT_TRUE(result.Signatures[i].SignatureValid && result.Signatures[i].ImageHashMatches);
        }
    }

    // The signature entry cut at every length: each is read as far as it holds, never past its
    // length, and none is taken for a signature.
    for (uint32_t length = 8; length < entryLength; ++length) {
        std::vector<uint8_t> cut = entry;
        little_endian::Store32(&cut[0], length);
        std::vector<uint8_t> file(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(facts.CertTable.Offset));
        file.insert(file.end(), cut.begin(), cut.begin() + length);
        little_endian::Store32(&file[facts.CertDirectoryOffset + 4], length);
        const authenticode::Result result = Check(file, {});
        ASSERT_EQ(result.Signatures.size(), 1u) << length;
        EXPECT_FALSE(result.Signatures[0].SignatureValid) << length;
        EXPECT_FALSE(result.Signatures[0].Problem.empty()) << length;
    }
}

}  // namespace

/*
 * Tests how JudgeSignatures combines Authenticode check results, a file's two hashes and a
 * revocation list into a verdict and a line of text. TestTrust builds a context of four named
 * anchors, each paired with a role by position, and a list whose entries match files whose hashes
 * are filled with one byte. Holding builds a signature on which every check passed; cases then
 * clear a flag or change the anchor index to make it fail. The last test judges real loader files
 * from a sample folder and is skipped when they are absent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/sha256.h"

#include "scan/boot_file_trust.h"
#include "tests/test_support.h"

namespace {

// The thumbprint defaults to 40 zeros, so such a certificate never matches the revoked thumbprint
// of 40 'e' characters in TestTrust.
authenticode::CertificateFacts Certificate(const std::string& name, bool selfSigned = false, const std::string& thumbprint = "")
{
    authenticode::CertificateFacts facts;
    facts.CommonName = name;
    facts.Subject = "CN=" + name;
    facts.SelfSigned = selfSigned;
    facts.Sha1Thumbprint = thumbprint.empty() ? std::string(40, '0') : thumbprint;
    return facts;
}

// A signature that holds, by `signer`, whose chain ends at `top` (an anchor when anchor >= 0).
authenticode::SignatureCheck Holding(const std::string& signer, int anchor, const std::vector<authenticode::CertificateFacts>& chain)
{
    // AnchorIndex is a position in the context's Anchors. Here 0 is the first Windows anchor, 1
    // the third-party one and 3 the second Windows one; -1 reaches none of them.
    authenticode::SignatureCheck check;
    check.Digest = authenticode::DigestKind::Sha256;
    // All four checks pass. Cases clear one of them to produce an invalid signature or a chain
    // that does not verify.
    check.ImageHashMatches = check.MessageDigestMatches = check.SignatureValid = check.ChainValid = true;
    check.Signer = Certificate(signer);
    check.Chain = chain;
    check.AnchorIndex = anchor;
    return check;
}

// Four anchors, one of each role and a second Windows one; a list that revokes one image by its
// Authenticode hash, one by its flat hash, and one certificate.
TrustContext TestTrust(trust::RevocationList& list)
{
    TrustContext context;
    // The order matters: the same index into Anchors and Roles gives an anchor's name and its
    // role, and Holding's anchor argument refers to it.
    for (const auto& [name, role] : {std::pair{"Microsoft Windows Production PCA 2011", trust::DbRole::Windows},
                                     std::pair{"Microsoft Corporation UEFI CA 2011", trust::DbRole::ThirdParty},
                                     std::pair{"Microsoft Option ROM UEFI CA 2023", trust::DbRole::OptionRom},
                                     std::pair{"Windows UEFI CA 2023", trust::DbRole::Windows}}) {
        // Each anchor holds only a name, with its first member left empty. The verdict texts name
        // these anchors.
        context.Anchors.push_back({{}, name});
        context.Roles.push_back(role);
    }
    // This date appears in the revocation texts the cases expect.
    list.Date = "2026-07-15";
    trust::RevokedImage byHash;
    // Every byte is 0xAB, so only a case with ImageHashByte 0xAB matches this entry. Its
    // Description then appears in the REVOKED text.
    byHash.AuthenticodeHash.fill(0xAB);
    byHash.HasAuthenticodeHash = true;
    byHash.FileName = "bootmgfw.efi";
    byHash.Description = "Black Lotus Microsoft Windows boot manager";
    trust::RevokedImage byFile;
    // Every byte is 0xCD, matched by a file hash filled with 0xCD. Its text names the file as
    // grubx64.efi, since this entry has no Description.
    byFile.FlatHash.fill(0xCD);
    byFile.HasFlatHash = true;
    byFile.FileName = "grubx64.efi";
    list.Images = {byHash, byFile};
    trust::RevokedCertificate certificate;
    // Matched by the certificate in RevokedCertificateInTheChainIsSaid, whose thumbprint is built
    // the same way.
    certificate.Sha1Thumbprint = std::string(40, 'e');
    certificate.Description = "Revoked due to CVE-2023-24932";
    list.Certificates = {certificate};
    // The context keeps only a pointer, so each caller declares the list before the context,
    // keeping it alive as long as the context is used.
    context.Revocations = &list;
    return context;
}

TEST(BootFileTrust, VerdictsFromSignaturesAndLists)
{
    trust::RevocationList list;
    const TrustContext trust = TestTrust(list);
    const auto windows = Holding("Microsoft Windows", 0, {Certificate("Microsoft Windows"), Certificate("PCA")});
    const auto windows2023 = Holding("Microsoft Windows", 3, {Certificate("Microsoft Windows"), Certificate("CA 2023")});
    const auto shim = Holding("Microsoft Windows UEFI Driver Publisher", 1, {Certificate("Publisher"), Certificate("CA")});
    const auto debian = Holding("Debian Secure Boot Signer", -1,
                                {Certificate("Debian Secure Boot Signer"), Certificate("Debian Secure Boot CA", true)});
    const auto own = Holding("My Key", -1, {Certificate("My Key", true)});
    auto changed = windows;
    changed.ImageHashMatches = false;
    changed.Problem = "the image hash does not match: the file was changed after signing";
    // The anchor index stays 0, yet with ChainValid false the verdict is OtherAuthority rather
    // than MicrosoftWindows.
    auto unanchoredChain = windows;
    unanchoredChain.ChainValid = false;  // the anchor named, but a link does not verify

    // A null Text means only the verdict is compared. A byte of 0 matches neither list entry.
    struct Case {
        const char* What;
        bool Table;
        std::vector<authenticode::SignatureCheck> Checks;
        uint8_t ImageHashByte;  // the file's Authenticode hash, every byte
        uint8_t FileHashByte;
        std::vector<std::string> Sbat;
        SignatureVerdict Expected;
        const char16_t* Text;
    } cases[] = {
        {"Windows", true, {windows}, 0, 0, {}, SignatureVerdict::MicrosoftWindows,
         u"signed by Microsoft Windows (Microsoft Windows Production PCA 2011)"},
        {"Windows, both certificates", true, {windows, windows2023}, 0, 0, {}, SignatureVerdict::MicrosoftWindows,
         u"signed by Microsoft Windows (Microsoft Windows Production PCA 2011, Windows UEFI CA 2023)"},
        {"shim", true, {shim}, 0, 0, {}, SignatureVerdict::ThirdPartyCa,
         u"signed through the third-party UEFI CA (Microsoft Corporation UEFI CA 2011; signer Microsoft Windows UEFI "
         u"Driver Publisher)"},
        {"Debian's key", true, {debian}, 0, 0, {}, SignatureVerdict::OtherAuthority, nullptr},
        {"a key of its own", true, {own}, 0, 0, {}, SignatureVerdict::SelfSigned, u"self-signed (My Key)"},
        {"no table", false, {}, 0, 0, {}, SignatureVerdict::Unsigned, u"UNSIGNED"},
        {"a table without signatures", true, {}, 0, 0, {}, SignatureVerdict::Unsigned, u"UNSIGNED"},
        {"changed after signing", true, {changed}, 0, 0, {}, SignatureVerdict::Invalid,
         u"SIGNATURE INVALID (the image hash does not match: the file was changed after signing)"},
        {"one signature holds, one does not", true, {changed, shim}, 0, 0, {}, SignatureVerdict::ThirdPartyCa, nullptr},
        {"a chain that does not verify reaches no anchor", true, {unanchoredChain}, 0, 0, {}, SignatureVerdict::OtherAuthority,
         nullptr},
        {"revoked by its image hash", true, {windows}, 0xAB, 0, {}, SignatureVerdict::Revoked,
         u"REVOKED (Black Lotus Microsoft Windows boot manager); signer Microsoft Windows"},
        {"revoked by its file's hash, however signed", false, {}, 0, 0xCD, {}, SignatureVerdict::Revoked,
         u"REVOKED (its hash is in the revocation list of 2026-07-15, as grubx64.efi)"},
        {"revoked by SBAT", true, {shim}, 0, 0, {"grub: generation 3, level 4"}, SignatureVerdict::Revoked, nullptr},
    };
    for (const Case& c : cases) {
        authenticode::Result result;
        result.HasCertificateTable = c.Table;
        result.Signatures = c.Checks;
        JudgedFile file;
        file.AuthenticodeSha256.fill(c.ImageHashByte);
        file.FileSha256.fill(c.FileHashByte);
        file.SbatRevoked = c.Sbat;
        // JudgeSignatures reads the hashes and SBAT entries from the file, the signatures from the
        // result, and the anchors and revocations from the context.
        const SignatureRecord record = JudgeSignatures(result, file, trust);
        EXPECT_EQ(record.Verdict, c.Expected) << c.What;
        if (c.Text) {
            EXPECT_EQ(record.Text, c.Text) << c.What;
        }
        // In every case here, only the MicrosoftWindows and ThirdPartyCa verdicts count as trusted
        // by db.
        EXPECT_EQ(TrustedByDb(record.Verdict), c.Expected == SignatureVerdict::MicrosoftWindows ||
                                                   c.Expected == SignatureVerdict::ThirdPartyCa)
            << c.What;
    }
}

// A chain through a certificate that the list revokes keeps its verdict, and says so: firmware
// refuses the file only where that revocation was applied.
TEST(BootFileTrust, RevokedCertificateInTheChainIsSaid)
{
    trust::RevocationList list;
    const TrustContext trust = TestTrust(list);
    authenticode::Result result;
    result.HasCertificateTable = true;
    // The intermediate certificate carries the revoked thumbprint, while the signature still
    // reaches anchor 0.
    result.Signatures = {Holding("Microsoft Windows", 0,
                                 {Certificate("Microsoft Windows"),
                                  Certificate("Microsoft Windows Production PCA 2011", false, std::string(40, 'e'))})};
    const SignatureRecord record = JudgeSignatures(result, JudgedFile{}, trust);
    // The revoked certificate does not change the verdict; it only adds a sentence naming the
    // list's date and the entry's description.
    EXPECT_EQ(record.Verdict, SignatureVerdict::MicrosoftWindows);
    EXPECT_NE(record.Text.find(u"Microsoft Windows Production PCA 2011 is revoked by the revocation list of 2026-07-15 "
                               u"(Revoked due to CVE-2023-24932)"),
              std::u16string::npos);
}

// Debian's shim and GRUB judged by the built-in db and list; then shim revoked by a test list
// holding its own Authenticode hash, and GRUB by its whole file's hash.
TEST(BootFileTrust, DebianLoadersAndATestListThatRevokesThem)
{
    const std::filesystem::path folder = KESTREL_EFI_SAMPLES;
    if (!std::filesystem::exists(folder / "shimx64.efi.signed") || !std::filesystem::exists(folder / "grubx64.efi.signed")) {
        GTEST_SKIP() << "no Debian loaders in " << folder << " (scripts/fetch-efi-samples)";
    }
    struct Judged {
        SignatureRecord BuiltIn;
        SignatureRecord ByTestList;
    };
    trust::RevocationList testList;
    testList.Date = "2026-01-01";
    // Judges one sample file twice. It is judged first against the built-in trust, then against a
    // copy of it whose revocations hold one entry for this very file.
    auto judge = [&](const char* name, bool byFlatHash) {
        const std::vector<uint8_t> data = ReadBytes(folder / name);
        std::string problem;
        const std::optional<pe::ImageFacts> facts = pe::ParseImage(data.data(), data.size(), data.size(), &problem);
        EXPECT_TRUE(facts) << problem;
        Sha256 hash;
        // The Authenticode hash covers only the ranges the image parser reports, while FileSha256
        // covers every byte of the file.
        for (const pe::Range& range : facts->HashedRanges) hash.Update(data.data() + range.Offset, range.Length);
        JudgedFile file;
        file.AuthenticodeSha256 = hash.Final();
        file.FileSha256 = Sha256Digest(data.data(), data.size());
        const TrustContext& builtIn = BuiltInTrust();
        const authenticode::Result checks = authenticode::CheckImage(data.data(), data.size(), *facts, builtIn.Anchors);
        Judged judged;
        judged.BuiltIn = JudgeSignatures(checks, file, builtIn);
        trust::RevokedImage entry;
        entry.FileName = name;
        entry.Description = std::string("test entry for ") + name;
        // The first loader is revoked by its Authenticode hash and the second by its whole file's
        // hash, so both kinds of list entry are exercised.
        if (byFlatHash) {
            entry.FlatHash = file.FileSha256;
            entry.HasFlatHash = true;
        } else {
            entry.AuthenticodeHash = file.AuthenticodeSha256;
            entry.HasAuthenticodeHash = true;
        }
        // Each call replaces the list's entries, so each file is judged against its own entry
        // only.
        testList.Images = {entry};
        // A copy of the built-in context that points its revocations at the test list, leaving the
        // built-in context unchanged.
        TrustContext test = builtIn;
        test.Revocations = &testList;
        judged.ByTestList = JudgeSignatures(checks, file, test);
        return judged;
    };
    const Judged shim = judge("shimx64.efi.signed", false);
    EXPECT_EQ(shim.BuiltIn.Verdict, SignatureVerdict::ThirdPartyCa);
    // The record lists the names of both third-party anchors this signature's chains reach, in
    // this order.
    EXPECT_EQ(shim.BuiltIn.Anchors, (std::vector<std::string>{"Microsoft Corporation UEFI CA 2011", "Microsoft UEFI CA 2023"}));
    EXPECT_EQ(shim.ByTestList.Verdict, SignatureVerdict::Revoked);
    // RevokedBy holds the matching entry's Description.
    EXPECT_EQ(shim.ByTestList.RevokedBy, "test entry for shimx64.efi.signed");

    const Judged grub = judge("grubx64.efi.signed", true);
    EXPECT_EQ(grub.BuiltIn.Verdict, SignatureVerdict::OtherAuthority);
    EXPECT_NE(grub.BuiltIn.Text.find(u"signed by Debian Secure Boot CA (signer Debian Secure Boot Signer"), std::u16string::npos)
        << std::string(grub.BuiltIn.Text.begin(), grub.BuiltIn.Text.end());
    EXPECT_EQ(grub.ByTestList.Verdict, SignatureVerdict::Revoked);
}

}  // namespace

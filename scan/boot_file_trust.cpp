/*
 * Judges a boot file's Authenticode signatures against trusted db certificates and revocation
 * data, then words the verdict. BuiltInTrust builds a TrustContext from the built-in db and
 * revocation list once. JudgeSignatures takes one file's signature checks and hashes and picks the
 * verdict from the best db role any verified signature chains to. Revocation by image hash, flat
 * hash or SBAT then overrides that verdict, and VerdictText words the result. SignatureShortText
 * and TrustedByDb map a verdict to a short label and to whether the db trusts it.
 */
#include "scan/boot_file_trust.h"

#include <algorithm>

#include "base/text.h"

namespace {

std::string Joined(const std::vector<std::string>& parts, const char* separator)
{
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

// The CN of a name as Mbed TLS writes it ("C=GB, O=Debian, CN=Debian Secure Boot CA"), or the
// whole name when it has none.
std::string CommonNameOf(const std::string& name)
{
    // Takes the last "CN=" up to the next ", ", so "O=X, CN=Y Root, OU=Z" gives "Y Root".
    const std::size_t at = name.rfind("CN=");
    if (at == std::string::npos) return name;
    const std::size_t end = name.find(", ", at);
    return name.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
}

// Drops empty items and keeps each item once, in the order it first appears.
void AddOnce(std::vector<std::string>& list, const std::string& item)
{
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// A signature counts only when the image hash, the message digest and the signature all check out
// and a signer was found. Otherwise its problem text is recorded.
bool Holds(const authenticode::SignatureCheck& check)
{
    return check.ImageHashMatches && check.MessageDigestMatches && check.SignatureValid && check.Signer.has_value();
}

// The words of a verdict, with who signed and through which certificate.
std::u16string VerdictText(const SignatureRecord& record, const std::string& topName)
{
    const std::string signers = Joined(record.Signers, ", ");
    const std::string anchors = Joined(record.Anchors, ", ");
    std::string text;
    switch (record.Verdict) {
    case SignatureVerdict::NotChecked: break;
    case SignatureVerdict::MicrosoftWindows: text = "signed by Microsoft Windows (" + anchors + ")"; break;
    case SignatureVerdict::ThirdPartyCa:
        text = "signed through the third-party UEFI CA (" + anchors + "; signer " + signers + ")";
        break;
    case SignatureVerdict::OptionRomCa:
        text = "signed through the Option ROM UEFI CA (" + anchors + "; signer " + signers + ")";
        break;
    case SignatureVerdict::OtherAuthority:
        text = "signed by " + topName + " (signer " + signers + "), an authority that " +
               (record.MachineKeys ? "this machine's db" : "firmware with Microsoft's keys") +
               " does not trust (a loader such as shim may trust it by a key of its own)";
        break;
    case SignatureVerdict::OtherDbCertificate:
        text = "signed through " + anchors + " of this machine's db (signer " + signers + ")";
        break;
    case SignatureVerdict::SelfSigned: text = "self-signed (" + signers + ")"; break;
    case SignatureVerdict::Unsigned: text = "UNSIGNED"; break;
    case SignatureVerdict::Invalid:
        text = "SIGNATURE INVALID (" + (record.Problems.empty() ? std::string("it does not verify") : record.Problems.front()) +
               ")";
        break;
    case SignatureVerdict::Revoked:
        text = "REVOKED (" + record.RevokedBy + ")";
        if (!signers.empty()) text += "; signer " + signers;
        break;
    }
    if (!record.ChainCertificateRevoked.empty()) {
        text += "; its chain's " + record.ChainCertificateRevoked;
    }
    return text::FromUtf8(text);
}

}  // namespace

const TrustContext& BuiltInTrust()
{
    // A function-local static is initialized once, even with several threads. Anchors and Roles
    // are filled in step, so a check's AnchorIndex indexes both.
    static const TrustContext context = [] {
        TrustContext built;
        for (const trust::DbCertificate& certificate : trust::BuiltInDb()) {
            built.Anchors.push_back({certificate.Der, certificate.Name});
            built.Roles.push_back(certificate.Role);
        }
        built.Revocations = &trust::BuiltInRevocationList();
        return built;
    }();
    return context;
}

bool TrustedByDb(SignatureVerdict verdict)
{
    switch (verdict) {
    case SignatureVerdict::MicrosoftWindows:
    case SignatureVerdict::ThirdPartyCa:
    case SignatureVerdict::OptionRomCa:
    case SignatureVerdict::OtherDbCertificate: return true;
    default: return false;
    }
}

SignatureRecord JudgeSignatures(const authenticode::Result& checks, const JudgedFile& file, const TrustContext& trust)
{
    SignatureRecord record;
    record.MachineKeys = trust.MachineKeys;
    // The best role any holding signature reaches: Windows before the third-party CA before the
    // Option ROM CA.
    int bestRole = -1;
    bool anyHolds = false;
    bool selfSigned = false;
    std::string topName;
    for (const authenticode::SignatureCheck& check : checks.Signatures) {
        if (!Holds(check)) {
            AddOnce(record.Problems, check.Problem.empty() ? "a signature does not verify" : check.Problem);
            continue;
        }
        anyHolds = true;
        AddOnce(record.Signers, check.Signer->CommonName);
        // An anchor counts only with a valid chain and an index within range; any other chain
        // names the authority from its top certificate. topName comes from the first such
        // signature.
        if (check.AnchorIndex >= 0 && check.ChainValid && static_cast<std::size_t>(check.AnchorIndex) < trust.Anchors.size()) {
            AddOnce(record.Anchors, trust.Anchors[check.AnchorIndex].Name);
            const int role = static_cast<int>(trust.Roles[check.AnchorIndex]);
            // The smallest DbRole value wins, so this relies on DbRole listing Windows before
            // ThirdParty, then OptionRom, then Other.
            if (bestRole < 0 || role < bestRole) bestRole = role;
        } else if (!check.Chain.empty()) {
            // The authority: the top of the chain when it is self-signed, else the issuer it names.
            const authenticode::CertificateFacts& top = check.Chain.back();
            if (topName.empty()) topName = top.SelfSigned ? top.CommonName : CommonNameOf(top.Issuer);
            // Set only when a holding signature's chain is a single self-signed certificate.
            selfSigned = selfSigned || (check.Chain.size() == 1 && top.SelfSigned);
        }
        // Every certificate in every holding signature's chain is looked up. When several are
        // revoked, the last one found is reported.
        if (trust.Revocations) {
            for (const authenticode::CertificateFacts& certificate : check.Chain) {
                if (const trust::RevokedCertificate* revoked = trust.Revocations->FindCertificate(certificate.Sha1Thumbprint)) {
                    record.ChainCertificateRevoked = certificate.CommonName + " is revoked by the revocation list of " +
                                                     trust.Revocations->Date + " (" + revoked->Description +
                                                     "): firmware that applied it refuses this file";
                }
            }
        }
    }

    // One invalid signature beside one that chains to the third-party CA gives ThirdPartyCa, and
    // the invalid one still appears in Problems.
    if (!checks.HasCertificateTable || checks.Signatures.empty()) {
        record.Verdict = SignatureVerdict::Unsigned;
    } else if (!anyHolds) {
        record.Verdict = SignatureVerdict::Invalid;
    } else if (bestRole == static_cast<int>(trust::DbRole::Windows)) {
        record.Verdict = SignatureVerdict::MicrosoftWindows;
    } else if (bestRole == static_cast<int>(trust::DbRole::ThirdParty)) {
        record.Verdict = SignatureVerdict::ThirdPartyCa;
    } else if (bestRole == static_cast<int>(trust::DbRole::OptionRom)) {
        record.Verdict = SignatureVerdict::OptionRomCa;
    } else if (bestRole == static_cast<int>(trust::DbRole::Other)) {
        record.Verdict = SignatureVerdict::OtherDbCertificate;
    } else {
        record.Verdict = selfSigned ? SignatureVerdict::SelfSigned : SignatureVerdict::OtherAuthority;
    }

    // Revocation overrides whatever the signatures say: firmware refuses the file whoever signed it.
    if (trust.Revocations) {
        // The Authenticode hash is looked up first, then the hash of the whole file.
        const trust::RevokedImage* revoked = trust.Revocations->FindImage(file.AuthenticodeSha256);
        if (!revoked) revoked = trust.Revocations->FindFlatHash(file.FileSha256);
        if (revoked) {
            record.Verdict = SignatureVerdict::Revoked;
            record.RevokedBy = revoked->Description.empty()
                                   ? "its hash is in the revocation list of " + trust.Revocations->Date + ", as " + revoked->FileName
                                   : revoked->Description;
        }
    }
    // SBAT applies only when no hash already revoked the file, so a hash's description takes
    // precedence.
    if (record.Verdict != SignatureVerdict::Revoked && !file.SbatRevoked.empty()) {
        record.Verdict = SignatureVerdict::Revoked;
        record.RevokedBy = "by SBAT: " + Joined(file.SbatRevoked, ", ");
    }
    record.Text = VerdictText(record, topName);
    return record;
}

std::u16string SignatureShortText(const SignatureRecord& signature)
{
    switch (signature.Verdict) {
    case SignatureVerdict::NotChecked: return u"";
    case SignatureVerdict::MicrosoftWindows: return u"Microsoft Windows";
    case SignatureVerdict::ThirdPartyCa: return u"third-party UEFI CA";
    case SignatureVerdict::OptionRomCa: return u"Option ROM UEFI CA";
    case SignatureVerdict::OtherAuthority: return u"not trusted by the db";
    case SignatureVerdict::OtherDbCertificate: return u"this machine's db";
    case SignatureVerdict::SelfSigned: return u"self-signed";
    case SignatureVerdict::Unsigned: return u"UNSIGNED";
    case SignatureVerdict::Invalid: return u"SIGNATURE INVALID";
    case SignatureVerdict::Revoked: return u"REVOKED";
    }
    // Reached only for a value outside the listed verdicts.
    return u"";
}

// The signature checks: any PE file that ParseImage takes is checked against one anchor (Microsoft
// Corporation UEFI CA 2011, which the seeds cut from shim reach), once computing the image hashes
// and once given the SHA-256 one, and what comes back holds together.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/authenticode/authenticode.h"
#include "analysis/pe/pe_image.h"
#include "analysis/sha256.h"

namespace {

// Reads the single anchor certificate once, on the first call, from the DER file under the
// fixtures folder; every later call returns the same vector, so a valid AnchorIndex can only be 0.
const std::vector<authenticode::Anchor>& Anchors()
{
    static const std::vector<authenticode::Anchor> anchors = [] {
        std::ifstream in(KESTREL_FIXTURES "/certs/MicCorUEFCA2011_2011-06-27.der", std::ios::binary);
        authenticode::Anchor anchor{std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                                    "Microsoft Corporation UEFI CA 2011"};
        // A missing or unreadable file yields no bytes, and stopping here keeps every input from
        // being checked against an empty anchor.
        if (anchor.Der.empty()) std::abort();
        return std::vector<authenticode::Anchor>{anchor};
    }();
    return anchors;
}

// A problem text passes only when it has at least one character and no newline, so each problem
// prints as exactly one line.
bool OneLine(const std::string& text)
{
    return !text.empty() && text.find('\n') == std::string::npos;
}

// Compares two results field by field; for each chain only the number of certificates is compared,
// not the certificates themselves.
bool SameVerdicts(const authenticode::Result& a, const authenticode::Result& b)
{
    if (a.HasCertificateTable != b.HasCertificateTable || a.Problems != b.Problems || a.Signatures.size() != b.Signatures.size()) return false;
    for (std::size_t i = 0; i < a.Signatures.size(); ++i) {
        const authenticode::SignatureCheck& x = a.Signatures[i];
        const authenticode::SignatureCheck& y = b.Signatures[i];
        if (x.Entry != y.Entry || x.Depth != y.Depth || x.Digest != y.Digest || x.SignedImageHash != y.SignedImageHash ||
            x.ImageHashMatches != y.ImageHashMatches || x.MessageDigestMatches != y.MessageDigestMatches ||
            x.SignatureValid != y.SignatureValid || x.AnchorIndex != y.AnchorIndex || x.ChainValid != y.ChainValid ||
            x.Problem != y.Problem || x.Chain.size() != y.Chain.size()) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // The file on the heap at its exact length, so that a read past it is caught.
    auto* file = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(file, data, size);
    // Inputs that ParseImage rejects never reach CheckImage: the copy is freed and the run ends.
    const std::optional<pe::ImageFacts> facts = pe::ParseImage(file, size, size, nullptr);
    if (!facts) {
        std::free(file);
        return 0;
    }

    const authenticode::Result result = authenticode::CheckImage(file, size, *facts, Anchors());
    // A certificate table must be reported exactly when the parsed certificate table entry has a
    // nonzero length.
    if (result.HasCertificateTable != (facts->CertTable.Length != 0)) std::abort();
    if (!result.HasCertificateTable && (!result.Signatures.empty() || !result.Problems.empty())) std::abort();
    for (const std::string& line : result.Problems) {
        if (!OneLine(line)) std::abort();
    }
    uint32_t lastEntry = 0;
    std::size_t nested = 0;
    for (std::size_t i = 0; i < result.Signatures.size(); ++i) {
        const authenticode::SignatureCheck& check = result.Signatures[i];
        // Entries in order, each followed by its nested signatures, within the bounds.
        if (check.Entry >= authenticode::MaxCertificateEntries || check.Entry < lastEntry) std::abort();
        // nested counts the nested signatures seen under the current entry, and it restarts at
        // each new entry.
        if (i == 0 || check.Entry != lastEntry) nested = 0;
        // For example, two checks on entry 0 that both have depth 0 abort, because an entry has
        // only one top-level signature.
        if (check.Depth == 0 && i > 0 && check.Entry == lastEntry) std::abort();
        if (check.Depth > 0 && (i == 0 || check.Entry != lastEntry || ++nested > authenticode::MaxNestedSignatures)) std::abort();
        // Depth may grow by at most one over the check before it: depths 0, 2 abort, while 0, 1, 2
        // pass. The check before always exists here, because the condition above has already
        // aborted a first check with depth above 0.
        if (check.Depth > 0 && check.Depth > result.Signatures[i - 1].Depth + 1) std::abort();
        lastEntry = check.Entry;

        if (check.Chain.size() > authenticode::MaxChainLength) std::abort();
        // With one anchor loaded, this admits only -1 (no anchor reached) and 0.
        if (check.AnchorIndex < -1 || check.AnchorIndex >= static_cast<int>(Anchors().size())) std::abort();
        if (check.AnchorIndex >= 0 && (!check.ChainValid || !check.Signer)) std::abort();
        if (check.Signer && (check.Chain.empty() || check.Chain[0].Sha256Thumbprint != check.Signer->Sha256Thumbprint)) std::abort();
        if (!check.Signer && (!check.Chain.empty() || check.SignatureValid || check.ChainValid)) std::abort();
        for (const authenticode::CertificateFacts& link : check.Chain) {
            // Thumbprints are hex text: 40 characters for the 20 bytes of SHA-1, and 64 for the 32
            // bytes of SHA-256.
            if (link.Sha1Thumbprint.size() != 40 || link.Sha256Thumbprint.size() != 64) std::abort();
        }
        if (check.ImageHashMatches) {
            // A digest kind outside the four listed maps to 0, so a matching hash of that kind
            // must be empty.
            const std::size_t length = check.Digest == authenticode::DigestKind::Sha1     ? 20
                                       : check.Digest == authenticode::DigestKind::Sha256 ? 32
                                       : check.Digest == authenticode::DigestKind::Sha384 ? 48
                                       : check.Digest == authenticode::DigestKind::Sha512 ? 64
                                                                                          : 0;
            if (check.SignedImageHash.size() != length) std::abort();
        }
        // A check that fails, or a chain that reaches no anchor, says why in a line.
        const bool allHold = check.ImageHashMatches && check.MessageDigestMatches && check.SignatureValid && check.ChainValid &&
                             check.AnchorIndex >= 0;
        if (check.Problem.empty() && !allHold) std::abort();
        if (!check.Problem.empty() && !OneLine(check.Problem)) std::abort();
        // Called only to run the text lookup on each digest kind that comes back; its result is
        // not checked.
        authenticode::DigestKindText(check.Digest);
    }

    // Given the SHA-256 image hash, the same verdicts.
    Sha256 hash;
    // Hashes the ranges that ParseImage listed, in its order, so the second check is given a
    // SHA-256 image hash over those same bytes.
    for (const pe::Range& range : facts->HashedRanges) hash.Update(file + range.Offset, static_cast<std::size_t>(range.Length));
    const authenticode::Result given = authenticode::CheckImage(file, size, *facts, Anchors(), hash.Final());
    // Any verdict that differs between computing the hashes and being given the SHA-256 hash
    // aborts the run.
    if (!SameVerdicts(result, given)) std::abort();
    std::free(file);
    return 0;
}

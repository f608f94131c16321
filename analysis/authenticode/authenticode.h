// Authenticode signatures of PE images (EFI loaders and drivers): each WIN_CERTIFICATE entry of the
// certificate table, the PKCS#7 SignedData it holds and the signatures nested in it, checked
// against the image as it is and against trust anchors that the caller gives.
//
// What is checked, for each signature: the image hash that the SpcIndirectDataContent carries
// against the image hash computed with the same algorithm (SHA-256 or SHA-1); the messageDigest
// authenticated attribute against the digest of the SpcIndirectDataContent; the signer's signature
// over the authenticated attributes; and the chain from the signer's certificate, through the
// certificates that the signature carries, to an anchor. Times are never checked: firmware does not
// check them. Certificates are parsed and signatures checked by the vendored Mbed TLS, so that the
// verdicts are the same on every platform; SignedData is read with its ASN.1 helpers.
//
// Pure: bytes in, records out. Nothing the file says is trusted; every length is bounded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/pe/pe_image.h"

namespace authenticode {

// Bounds of what is read.
inline constexpr std::size_t MaxCertificateEntries = 16;   // WIN_CERTIFICATE entries of one table
inline constexpr std::size_t MaxNestedSignatures = 8;      // signatures nested in one, in all
inline constexpr std::size_t MaxChainLength = 8;           // certificates from the signer to an anchor

enum class DigestKind : uint32_t { Sha1, Sha256, Sha384, Sha512, Other };

struct CertificateFacts {
    std::string Subject;           // as Mbed TLS writes a name: "C=US, O=Microsoft Corporation, CN=..."
    std::string CommonName;        // the subject's CN, or the whole subject when it has none
    std::string Issuer;
    std::string SerialHex;         // upper-case hexadecimal digits
    std::string Sha1Thumbprint;    // of the DER, lower-case hexadecimal digits
    std::string Sha256Thumbprint;  // of the DER, lower-case hexadecimal digits
    bool SelfSigned = false;       // issuer equals subject and its own key verifies its signature
};

// A trust anchor: a certificate the firmware's db holds (or a test's own).
struct Anchor {
    std::vector<uint8_t> Der;
    std::string Name;  // how verdicts name it: "Microsoft Windows Production PCA 2011", ...
};

struct SignatureCheck {
    uint32_t Entry = 0;        // the WIN_CERTIFICATE entry it was found in, from 0
    uint32_t Depth = 0;        // 0 for the entry's own signature, 1 for one nested in it, ...
    DigestKind Digest = DigestKind::Other;  // the algorithm of the image hash it signs
    std::vector<uint8_t> SignedImageHash;   // the image hash it carries
    bool ImageHashMatches = false;          // ... equals the image's, computed the same way
    bool MessageDigestMatches = false;      // the messageDigest attribute is the content's digest
    bool SignatureValid = false;            // the signer's key verifies the authenticated attributes
    std::optional<CertificateFacts> Signer; // the certificate named by the signer info, when carried
    std::vector<CertificateFacts> Chain;    // from the signer up, each certificate's issuer next,
                                            // the anchor last when one was reached
    int AnchorIndex = -1;      // the anchor the chain reaches (index in the anchors given); -1: none
    bool ChainValid = false;   // every link's signature verifies (times not checked), and the chain
                               // ends at an anchor or at a self-signed certificate; false when it
                               // stops at a certificate whose issuer is neither carried nor an anchor
    std::string Problem;       // the first thing wrong, one line; empty when nothing is
};

struct Result {
    bool HasCertificateTable = false;   // a certificate-table directory entry of non-zero size
    std::vector<SignatureCheck> Signatures;  // entries in order, each followed by its nested ones
    std::vector<std::string> Problems;  // a table or entry that does not hold together, one line each
};

// Checks every signature of a PE image of `size` bytes, all in `data`, whose headers `facts`
// describes (pe::ParseImage). `sha256ImageHash`, when given, is the Authenticode SHA-256 that the
// caller has already computed over facts.HashedRanges; otherwise it is computed here when needed.
Result CheckImage(const uint8_t* data, std::size_t size, const pe::ImageFacts& facts, const std::vector<Anchor>& anchors,
                  const std::optional<std::array<uint8_t, 32>>& sha256ImageHash = std::nullopt);

// The facts of one certificate in DER, parsed as the certificates of a chain are (an unknown
// critical extension does not refuse it); empty when it does not parse. The thumbprints are of the
// certificate's own bytes, which may end before `length`.
std::optional<CertificateFacts> ReadCertificate(const uint8_t* der, std::size_t length);

const char* DigestKindText(DigestKind kind);  // "SHA-1", "SHA-256", "SHA-384", "SHA-512", "other"

}  // namespace authenticode

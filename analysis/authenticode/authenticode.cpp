// Authenticode signatures, read with Mbed TLS's ASN.1 helpers and checked with its certificate
// parser, its public-key layer and its digests (see authenticode.h).
//
// The structures read, as Authenticode writes them (PKCS#7 version 1.5, DER):
//
//   ContentInfo ::= SEQUENCE { contentType OID (signedData), content [0] EXPLICIT SignedData }
//   SignedData ::= SEQUENCE { version, digestAlgorithms SET, contentInfo, certificates [0] IMPLICIT
//                             OPTIONAL, crls [1] IMPLICIT OPTIONAL, signerInfos SET OF SignerInfo }
//   contentInfo ::= SEQUENCE { OID (SpcIndirectDataContent), [0] EXPLICIT SpcIndirectDataContent }
//   SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue, DigestInfo }
//   SignerInfo ::= SEQUENCE { version, issuerAndSerialNumber, digestAlgorithm,
//                             authenticatedAttributes [0] IMPLICIT, digestEncryptionAlgorithm,
//                             encryptedDigest, unauthenticatedAttributes [1] IMPLICIT OPTIONAL }
#include "analysis/authenticode/authenticode.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "analysis/sha256.h"
#include "base/little_endian.h"
#include "base/text.h"

#include <mbedtls/asn1.h>
#include <mbedtls/md.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509.h>
#include <mbedtls/x509_crt.h>

namespace authenticode {
namespace {

// Bounds of what one signature may carry.
constexpr std::size_t MaxCarriedCertificates = 64;
// MaxAttributes is enforced in two ways. A 65th authenticated attribute makes the whole signature
// unreadable, while the scan of unauthenticated attributes just stops after this many.
constexpr std::size_t MaxAttributes = 64;

// These are compared with the revision and type fields of each certificate-table entry's 8-byte
// header. An entry with any other pair is reported and skipped rather than parsed.
constexpr uint16_t RevisionTwo = 0x0200;
constexpr uint16_t TypePkcsSignedData = 0x0002;

// Object identifiers, as their DER contents.
#define OID_SIGNED_DATA "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02"            // 1.2.840.113549.1.7.2
#define OID_SPC_INDIRECT_DATA "\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x04"  // 1.3.6.1.4.1.311.2.1.4
#define OID_CONTENT_TYPE "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x03"           // 1.2.840.113549.1.9.3
#define OID_MESSAGE_DIGEST "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x04"         // 1.2.840.113549.1.9.4
#define OID_NESTED_SIGNATURE "\x2B\x06\x01\x04\x01\x82\x37\x02\x04\x01"   // 1.3.6.1.4.1.311.2.4.1
#define OID_RSA_ENCRYPTION "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01"         // 1.2.840.113549.1.1.1
#define OID_RSASSA_PSS "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0A"             // 1.2.840.113549.1.1.10
#define OID_MGF1 "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x08"                   // 1.2.840.113549.1.1.8

// The lengths are compared first, so memcmp never reads past either buffer. Only the OID's content
// bytes are compared, without tag or length.
bool IsOid(const mbedtls_asn1_buf& oid, const char* der, std::size_t size)
{
    return oid.len == size && std::memcmp(oid.p, der, size) == 0;
}
// sizeof on a string literal counts its terminating NUL, so subtracting one gives exactly the DER
// content length of the OID.
#define IS_OID(buf, name) IsOid((buf), name, sizeof(name) - 1)

// Each tag constant is a single tag byte: class bits, the constructed bit and a number. Explicit0
// serves for every constructed [0], explicit or implicit, because both encode to the same byte.
constexpr int Sequence = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE;
constexpr int Set = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SET;
constexpr int Explicit0 = MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED | 0;
// Implicit1 matches the crls field and the unauthenticated attributes, and it also matches PSS's
// maskGenAlgorithm field, since all of them are constructed context-specific [1].
constexpr int Implicit1 = MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED | 1;

// A reader of DER between two pointers; every step is bounded by the end given.
struct Der {
    // P is a non-const pointer because the Mbed TLS ASN.1 getters take unsigned char**. Every
    // getter advances P and checks lengths against End.
    unsigned char* P = nullptr;
    const unsigned char* End = nullptr;

    bool AtEnd() const { return P >= End; }
    // Only the first byte is compared, so a tag that needs more than one byte never matches any
    // constant here.
    bool Next(int tag) const { return P < End && *P == tag; }
    // Enters an element of that tag: *inner covers its contents, P moves past it.
    bool Enter(int tag, Der* inner)
    {
        std::size_t length = 0;
        // The tag is checked and the length is validated against End. On success P sits on the
        // contents.
        if (mbedtls_asn1_get_tag(&P, End, &length, tag) != 0) return false;
        // inner is taken before P moves on, so it covers exactly the contents; the caller passes
        // nullptr to step over an element unread.
        if (inner) *inner = Der{P, P + length};
        P += length;
        return true;
    }
    // Steps over one element of any tag; *start and *end cover it whole (tag and length with it).
    bool Skip(const unsigned char** start = nullptr, const unsigned char** end = nullptr)
    {
        // Skip does not look at the tag byte at all, so callers that care about the kind of
        // element call Next before Skip.
        if (P >= End) return false;
        unsigned char* at = P;
        unsigned char* p = P + 1;
        std::size_t length = 0;
        // mbedtls_asn1_get_len rejects a length that runs past End. On failure P is left unchanged
        // because only the local copy was advanced.
        if (mbedtls_asn1_get_len(&p, End, &length) != 0) return false;
        P = p + length;
        if (start) *start = at;
        if (end) *end = P;
        return true;
    }
    bool Algorithm(mbedtls_asn1_buf* oid, mbedtls_asn1_buf* params)
    {
        mbedtls_asn1_buf ignored;
        // The AlgorithmIdentifier SEQUENCE is read whole and P moves past it. Callers that do not
        // need the parameters get them written into a throwaway buffer.
        return mbedtls_asn1_get_alg(&P, End, oid, params ? params : &ignored) == 0;
    }
};

// Any digest other than these four maps to Other, which callers treat as unsupported.
DigestKind KindOf(mbedtls_md_type_t md)
{
    switch (md) {
    case MBEDTLS_MD_SHA1: return DigestKind::Sha1;
    case MBEDTLS_MD_SHA256: return DigestKind::Sha256;
    case MBEDTLS_MD_SHA384: return DigestKind::Sha384;
    case MBEDTLS_MD_SHA512: return DigestKind::Sha512;
    default: return DigestKind::Other;
    }
}

// An unknown OID, or a known digest outside SHA-1/256/384/512, gives MBEDTLS_MD_NONE. That value
// is the single marker the checks test for "unsupported".
mbedtls_md_type_t DigestOf(const mbedtls_asn1_buf& oid)
{
    mbedtls_md_type_t md = MBEDTLS_MD_NONE;
    if (mbedtls_oid_get_md_alg(&oid, &md) != 0) return MBEDTLS_MD_NONE;
    return KindOf(md) == DigestKind::Other ? MBEDTLS_MD_NONE : md;
}

// The digest of bytes with an algorithm of the configuration; empty when it has none of that kind.
std::vector<uint8_t> Digest(mbedtls_md_type_t md, const uint8_t* data, std::size_t length)
{
    // info is null when the library build lacks that digest, and the empty result then tells
    // callers to skip the step that needs it.
    const mbedtls_md_info_t* info = mbedtls_md_info_from_type(md);
    if (!info) return {};
    // The output is sized by the algorithm, for example 20 bytes for SHA-1 and 32 for SHA-256.
    std::vector<uint8_t> value(mbedtls_md_get_size(info));
    if (mbedtls_md(info, data, length, value.data()) != 0) return {};
    return value;
}

// A certificate as Mbed TLS parses it, freed with its holder.
struct Certificate {
    // The parsed certificate owns heap data that mbedtls_x509_crt_free releases. Copying is
    // deleted because two holders would free the same data twice.
    mbedtls_x509_crt Crt;
    Certificate() { mbedtls_x509_crt_init(&Crt); }
    ~Certificate() { mbedtls_x509_crt_free(&Crt); }
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;
};

// Extensions that the parser does not know, critical ones among them, are let through: firmware
// does not refuse a certificate for them, and neither does the check here.
int AcceptExtension(void*, const mbedtls_x509_crt*, const mbedtls_x509_buf*, int, const unsigned char*, const unsigned char*)
{
    // Returning 0 tells the parser the extension is acceptable, so no certificate is rejected for
    // an extension it does not know.
    return 0;
}

std::unique_ptr<Certificate> ParseCertificate(const uint8_t* der, std::size_t length)
{
    auto certificate = std::make_unique<Certificate>();
    // The fourth argument (make_copy = 1) has the parser keep its own copy of the DER. The
    // certificate therefore stays valid however the input buffer is later used. On failure the
    // unique_ptr frees the half-filled structure.
    if (mbedtls_x509_crt_parse_der_with_ext_cb(&certificate->Crt, der, length, 1, AcceptExtension, nullptr) != 0) return nullptr;
    return certificate;
}

// mbedtls_x509_dn_gets returns a negative value when the buffer is too small. The buffer is tried
// at 1024, 4096, 16384 and 65536 bytes, and the next size, 262144, ends the loop.
std::string NameText(const mbedtls_x509_name& name)
{
    std::vector<char> text(1024);
    while (text.size() <= 65536) {
        const int written = mbedtls_x509_dn_gets(text.data(), text.size(), &name);
        if (written >= 0) return std::string(text.data(), static_cast<std::size_t>(written));
        text.resize(text.size() * 4);
    }
    return "(a name too long to write)";
}

// The subject's first common name, its bytes kept when printable (UTF-8 among them), '?' for others.
std::string CommonNameOf(const mbedtls_x509_name& name)
{
    // The name is a linked list of attribute parts; the first part whose OID is commonName wins.
    for (const mbedtls_x509_name* part = &name; part; part = part->next) {
        // Parts with a null OID pointer are passed over before IS_OID would read through it.
        if (!part->oid.p || !IS_OID(part->oid, MBEDTLS_OID_AT_CN)) continue;
        std::string text;
        for (std::size_t i = 0; i < part->val.len; ++i) {
            const uint8_t byte = part->val.p[i];
            // Only control bytes become '?'. Bytes of 0x80 and above are kept as they are, so
            // UTF-8 sequences pass through byte by byte unchecked.
            text += (byte < 0x20 || byte == 0x7F) ? '?' : static_cast<char>(byte);
        }
        return text;
    }
    return {};
}

// Two empty buffers count as equal without memcmp touching their pointers, which may be null.
bool SameBytes(const mbedtls_x509_buf& a, const mbedtls_x509_buf& b)
{
    return a.len == b.len && (a.len == 0 || std::memcmp(a.p, b.p, a.len) == 0);
}

// Whether `child` names `parent` as its issuer: the same DER, or the same name as Mbed TLS writes
// it (the same name in another string type).
bool NamesIssuer(const mbedtls_x509_crt& child, const mbedtls_x509_crt& parent)
{
    // The raw DER comparison is tried first because it is cheap. The text comparison catches
    // issuers that encode the same name with a different string type.
    return SameBytes(child.issuer_raw, parent.subject_raw) || NameText(child.issuer) == NameText(parent.subject);
}

// Whether the key of `parent` verifies the signature of `child`. The algorithm, the digest and the
// PSS parameters are the ones the parser read from the certificate (the fields that Mbed TLS's own
// chain check uses).
bool SignedBy(const mbedtls_x509_crt& child, const mbedtls_x509_crt& parent)
{
    // The signature fields are private members of the Mbed TLS struct and are reached through the
    // MBEDTLS_PRIVATE macro.
    const mbedtls_md_type_t md = child.MBEDTLS_PRIVATE(sig_md);
    // The hash covers the certificate's TBSCertificate bytes, the part the issuer signed. An
    // unsupported signature digest gives an empty hash and therefore "not signed by".
    const std::vector<uint8_t> hash = Digest(md, child.tbs.p, child.tbs.len);
    if (hash.empty()) return false;
    mbedtls_pk_context* key = const_cast<mbedtls_pk_context*>(&parent.pk);
    // A parent key that cannot do the child's signature type fails here. A PSS signature is handed
    // on regardless, leaving the decision to mbedtls_pk_verify_ext.
    if (!mbedtls_pk_can_do(key, child.MBEDTLS_PRIVATE(sig_pk)) && child.MBEDTLS_PRIVATE(sig_pk) != MBEDTLS_PK_RSASSA_PSS) return false;
    // sig_opts carries the PSS options the parser read for a PSS signature; the result is true
    // only when verification returns 0.
    return mbedtls_pk_verify_ext(child.MBEDTLS_PRIVATE(sig_pk), child.MBEDTLS_PRIVATE(sig_opts), key, md, hash.data(), hash.size(),
                                 child.MBEDTLS_PRIVATE(sig).p, child.MBEDTLS_PRIVATE(sig).len) == 0;
}

bool IsSelfSigned(const mbedtls_x509_crt& crt)
{
    // A certificate that merely names itself as issuer but whose signature does not verify under
    // its own key is not counted as self-signed.
    return NamesIssuer(crt, crt) && SignedBy(crt, crt);
}

CertificateFacts FactsOf(const mbedtls_x509_crt& crt)
{
    CertificateFacts facts;
    facts.Subject = NameText(crt.subject);
    facts.CommonName = CommonNameOf(crt.subject);
    // A subject without a common name falls back to the whole distinguished name, so CommonName is
    // never empty for a parsed certificate.
    if (facts.CommonName.empty()) facts.CommonName = facts.Subject;
    facts.Issuer = NameText(crt.issuer);
    facts.SerialHex = text::HexDigits(crt.serial.p, crt.serial.len, true);
    // Both thumbprints hash the certificate's complete DER (raw), not just its TBS part.
    const std::vector<uint8_t> sha1 = Digest(MBEDTLS_MD_SHA1, crt.raw.p, crt.raw.len);
    facts.Sha1Thumbprint = text::HexDigits(sha1.data(), sha1.size());
    const std::vector<uint8_t> sha256 = Digest(MBEDTLS_MD_SHA256, crt.raw.p, crt.raw.len);
    facts.Sha256Thumbprint = text::HexDigits(sha256.data(), sha256.size());
    facts.SelfSigned = IsSelfSigned(crt);
    return facts;
}

// The quoted name is used only inside problem messages, with the same common-name-then-full-name
// fallback as FactsOf.
std::string Quoted(const mbedtls_x509_crt& crt)
{
    std::string name = CommonNameOf(crt.subject);
    if (name.empty()) name = NameText(crt.subject);
    return "\"" + name + "\"";
}

// What one call shares between its signatures: the image, its hashes as they are computed, the anchors.
struct Context {
    const uint8_t* Data = nullptr;
    std::size_t Size = 0;
    const pe::ImageFacts* Facts = nullptr;
    // Anchors keep the index order of the caller's list, with null entries in place, so
    // AnchorIndex refers directly to the caller's anchors.
    std::vector<std::unique_ptr<Certificate>> Anchors;  // null where an anchor could not be read
    // A cache of image hashes by algorithm, shared by all signatures and nested signatures of one
    // call. It may be seeded with a SHA-256 value supplied by the caller.
    std::vector<std::pair<mbedtls_md_type_t, std::vector<uint8_t>>> ImageHashes;

    // The Authenticode image hash with that algorithm; empty when it cannot be computed.
    const std::vector<uint8_t>& ImageHash(mbedtls_md_type_t md)
    {
        // A linear search is enough because at most four algorithms are supported. A failed, empty
        // result is cached too, so a failure is not recomputed.
        for (const auto& known : ImageHashes) {
            if (known.first == md) return known.second;
        }
        ImageHashes.emplace_back(md, Compute(md));
        return ImageHashes.back().second;
    }

private:
    // Every range is validated before any hashing, so one bad range gives an empty hash rather
    // than a partial one.
    std::vector<uint8_t> Compute(mbedtls_md_type_t md) const
    {
        for (const pe::Range& range : Facts->HashedRanges) {
            // The check is written as Length > Size - Offset to avoid overflowing Offset + Length.
            // For example, Size 100, Offset 90 and Length 20 is rejected because 20 > 10.
            if (range.Offset > Size || range.Length > Size - range.Offset) return {};
        }
        if (md == MBEDTLS_MD_SHA256) {
            // The project's SHA-256: the processor's SHA instructions where the library has them.
            Sha256 hash;
            // Ranges are hashed in the order HashedRanges lists them, and that order decides the
            // resulting value.
            for (const pe::Range& range : Facts->HashedRanges) hash.Update(Data + range.Offset, static_cast<std::size_t>(range.Length));
            const Sha256Value value = hash.Final();
            return std::vector<uint8_t>(value.begin(), value.end());
        }
        // Other algorithms go through Mbed TLS's streaming digest, one update per range, mirroring
        // the SHA-256 path.
        const mbedtls_md_info_t* info = mbedtls_md_info_from_type(md);
        if (!info) return {};
        std::vector<uint8_t> value(mbedtls_md_get_size(info));
        mbedtls_md_context_t context;
        mbedtls_md_init(&context);
        // done short-circuits, so after one failing call the later update and finish calls are
        // skipped. mbedtls_md_free still runs on every path.
        bool done = mbedtls_md_setup(&context, info, 0) == 0 && mbedtls_md_starts(&context) == 0;
        for (const pe::Range& range : Facts->HashedRanges) {
            done = done && mbedtls_md_update(&context, Data + range.Offset, static_cast<std::size_t>(range.Length)) == 0;
        }
        done = done && mbedtls_md_finish(&context, value.data()) == 0;
        mbedtls_md_free(&context);
        // A failure anywhere clears the value, so callers see only an empty or a complete hash.
        if (!done) value.clear();
        return value;
    }
};

// The parts of one SignedData that the checks use, pointing into the image.
struct SignedParts {
    // Every mbedtls_asn1_buf and pointer here points into the caller's image bytes, so a
    // SignedParts is valid only while that data lives.
    mbedtls_asn1_buf ContentType{};
    // These are the contents of the SpcIndirectDataContent SEQUENCE without its tag and length,
    // the bytes whose digest messageDigest must equal.
    const unsigned char* ContentValue = nullptr;  // the SpcIndirectDataContent's value bytes
    std::size_t ContentValueLength = 0;
    mbedtls_md_type_t ImageDigest = MBEDTLS_MD_NONE;
    mbedtls_asn1_buf ImageDigestOid{};
    mbedtls_asn1_buf SignedImageHash{};
    std::vector<std::unique_ptr<Certificate>> Carried;
    std::size_t Unreadable = 0;  // carried certificates that could not be parsed
    // True when the signer is identified by subjectKeyIdentifier; FindSigner then compares
    // SignerKeyId instead of issuer and serial.
    bool SignerByKeyId = false;
    // The issuer is stored with its tag and length so it compares byte for byte with a
    // certificate's issuer_raw.
    mbedtls_asn1_buf SignerIssuer{};  // the Name, tag and length with it
    mbedtls_asn1_buf SignerSerial{};
    mbedtls_asn1_buf SignerKeyId{};
    mbedtls_md_type_t SignerDigest = MBEDTLS_MD_NONE;
    bool HasAttributes = false;
    const unsigned char* Attributes = nullptr;  // the [0] element whole
    std::size_t AttributesLength = 0;
    bool HasContentType = false;
    bool ContentTypeMatches = false;
    bool HasMessageDigest = false;
    mbedtls_asn1_buf MessageDigest{};
    mbedtls_asn1_buf SignatureOid{};
    mbedtls_asn1_buf SignatureParams{};
    mbedtls_asn1_buf EncryptedDigest{};
    // Each pair delimits one nested ContentInfo whole. They are parsed only later, by a recursive
    // CheckSignature.
    std::vector<std::pair<const unsigned char*, const unsigned char*>> Nested;  // ContentInfos
};

// Reads a ContentInfo holding an Authenticode SignedData; empty with a line in *problem when it
// does not hold together.
bool ReadSignedData(Der der, SignedParts* parts, std::string* problem)
{
    // info, content and signedData are successive nested views: the ContentInfo, its [0] wrapper,
    // and the SignedData SEQUENCE.
    Der info, content, signedData;
    mbedtls_asn1_buf oid;
    // The OID is read by hand. get_tag leaves P at its contents, so oid.p is set and P advanced
    // explicitly below.
    if (!der.Enter(Sequence, &info) || mbedtls_asn1_get_tag(&info.P, info.End, &oid.len, MBEDTLS_ASN1_OID) != 0) {
        *problem = "the signature is not a PKCS#7 ContentInfo";
        return false;
    }
    oid.p = info.P;
    info.P += oid.len;
    if (!IS_OID(oid, OID_SIGNED_DATA)) {
        *problem = "the signature is not PKCS#7 SignedData";
        return false;
    }
    // The version is read but not checked. Entering the SET with a null view steps over
    // digestAlgorithms unread.
    int version = 0;
    if (!info.Enter(Explicit0, &content) || !content.Enter(Sequence, &signedData) ||
        mbedtls_asn1_get_int(&signedData.P, signedData.End, &version) != 0 || !signedData.Enter(Set, nullptr)) {
        *problem = "the SignedData does not hold together";
        return false;
    }

    // The signed content: the image hash, in an SpcIndirectDataContent.
    Der encapsulated, wrapped, indirect;
    // The encapsulated contentInfo must carry an OID first; the same set-pointer-then-advance
    // pattern stores its content type.
    if (!signedData.Enter(Sequence, &encapsulated) ||
        mbedtls_asn1_get_tag(&encapsulated.P, encapsulated.End, &parts->ContentType.len, MBEDTLS_ASN1_OID) != 0) {
        *problem = "the SignedData's content does not hold together";
        return false;
    }
    parts->ContentType.p = encapsulated.P;
    encapsulated.P += parts->ContentType.len;
    if (!IS_OID(parts->ContentType, OID_SPC_INDIRECT_DATA)) {
        *problem = "the signature does not sign an image hash (its content is not SpcIndirectDataContent)";
        return false;
    }
    Der spcData, digestInfo;
    if (!encapsulated.Enter(Explicit0, &wrapped) || !wrapped.Enter(Sequence, &indirect)) {
        *problem = "the SpcIndirectDataContent does not hold together";
        return false;
    }
    // The value range is recorded before indirect's P moves, so it spans the whole SEQUENCE
    // contents.
    parts->ContentValue = indirect.P;
    parts->ContentValueLength = static_cast<std::size_t>(indirect.End - indirect.P);
    // spcData, the SpcAttributeTypeAndOptionalValue, is only stepped over. The DigestInfo gives
    // the image digest algorithm and the hash octets.
    if (!indirect.Enter(Sequence, &spcData) || !indirect.Enter(Sequence, &digestInfo) ||
        !digestInfo.Algorithm(&parts->ImageDigestOid, nullptr) ||
        mbedtls_asn1_get_tag(&digestInfo.P, digestInfo.End, &parts->SignedImageHash.len, MBEDTLS_ASN1_OCTET_STRING) != 0) {
        *problem = "the SpcIndirectDataContent does not hold together";
        return false;
    }
    // SignedImageHash.p is set after get_tag, when P points at the octet contents; nothing later
    // in digestInfo is read, so P is not advanced.
    parts->SignedImageHash.p = digestInfo.P;
    // An unsupported image digest is not an error here. CheckSignature reports it as a problem but
    // still looks at signer and chain.
    parts->ImageDigest = DigestOf(parts->ImageDigestOid);

    // The certificates it carries, a bag in any order; other kinds of certificate are passed over.
    if (signedData.Next(Explicit0)) {
        Der bag;
        if (!signedData.Enter(Explicit0, &bag)) {
            *problem = "the certificates of the signature do not hold together";
            return false;
        }
        std::size_t seen = 0;
        while (!bag.AtEnd()) {
            const unsigned char* start = nullptr;
            const unsigned char* end = nullptr;
            // The tag is tested before Skip because Skip moves P. Elements that are not SEQUENCEs
            // are stepped over uncounted.
            const bool certificate = bag.Next(Sequence);
            if (!bag.Skip(&start, &end)) {
                *problem = "the certificates of the signature do not hold together";
                return false;
            }
            if (!certificate) continue;
            // Only SEQUENCE elements count, so the 65th certificate makes the whole signature
            // unreadable.
            if (++seen > MaxCarriedCertificates) {
                *problem = "the signature carries more than 64 certificates";
                return false;
            }
            // The slice includes tag and length because the parser needs the complete certificate
            // DER. Parse failures are counted, not fatal.
            std::unique_ptr<Certificate> parsed = ParseCertificate(start, static_cast<std::size_t>(end - start));
            if (parsed) {
                parts->Carried.push_back(std::move(parsed));
            } else {
                ++parts->Unreadable;
            }
        }
    }
    // The crls field, if present, is skipped whole; its contents are never examined.
    if (signedData.Next(Implicit1) && !signedData.Skip()) {
        *problem = "the SignedData does not hold together";
        return false;
    }

    // The first signer.
    Der signers, signer;
    if (!signedData.Enter(Set, &signers)) {
        *problem = "the SignedData does not hold together";
        return false;
    }
    // An empty signerInfos SET is reported. When there are several signers, only the first is
    // read.
    if (signers.AtEnd()) {
        *problem = "the signature names no signer";
        return false;
    }
    // The same version variable is reused; the SignerInfo version is not checked either.
    if (!signers.Enter(Sequence, &signer) || mbedtls_asn1_get_int(&signer.P, signer.End, &version) != 0) {
        *problem = "the signer info does not hold together";
        return false;
    }
    // The signer identifier has two forms: a SEQUENCE (issuerAndSerialNumber) or a primitive [0]
    // subjectKeyIdentifier.
    if (signer.Next(Sequence)) {
        Der issuerAndSerial;
        const unsigned char* nameStart = nullptr;
        const unsigned char* nameEnd = nullptr;
        // The issuer Name must be a SEQUENCE. It is skipped rather than entered so that its bytes
        // are captured with tag and length, the form issuer_raw has.
        if (!signer.Enter(Sequence, &issuerAndSerial) || !issuerAndSerial.Next(Sequence) || !issuerAndSerial.Skip(&nameStart, &nameEnd) ||
            mbedtls_asn1_get_tag(&issuerAndSerial.P, issuerAndSerial.End, &parts->SignerSerial.len, MBEDTLS_ASN1_INTEGER) != 0) {
            *problem = "the signer info does not hold together";
            return false;
        }
        parts->SignerIssuer.p = const_cast<unsigned char*>(nameStart);
        parts->SignerIssuer.len = static_cast<std::size_t>(nameEnd - nameStart);
        // After get_tag, issuerAndSerial.P points at the serial's content bytes.
        parts->SignerSerial.p = issuerAndSerial.P;
    } else if (signer.Next(MBEDTLS_ASN1_CONTEXT_SPECIFIC | 0)) {
        // A subjectKeyIdentifier (CMS version 3) instead.
        Der keyId;
        // The key identifier uses the primitive [0] tag; its contents are the identifier bytes
        // compared against subject_key_id.
        if (!signer.Enter(MBEDTLS_ASN1_CONTEXT_SPECIFIC | 0, &keyId)) {
            *problem = "the signer info does not hold together";
            return false;
        }
        parts->SignerByKeyId = true;
        parts->SignerKeyId.p = keyId.P;
        parts->SignerKeyId.len = static_cast<std::size_t>(keyId.End - keyId.P);
    } else {
        *problem = "the signer info does not hold together";
        return false;
    }
    mbedtls_asn1_buf digestOid;
    // The signer's digest algorithm is used for messageDigest and for hashing the attributes. An
    // unsupported one becomes MBEDTLS_MD_NONE.
    if (!signer.Algorithm(&digestOid, nullptr)) {
        *problem = "the signer info does not hold together";
        return false;
    }
    parts->SignerDigest = DigestOf(digestOid);

    if (signer.Next(Explicit0)) {
        Der attributes;
        // The start is captured before Enter so that Attributes covers the [0] element with its
        // tag and length. The signed bytes include the header.
        const unsigned char* start = signer.P;
        if (!signer.Enter(Explicit0, &attributes)) {
            *problem = "the authenticated attributes do not hold together";
            return false;
        }
        parts->HasAttributes = true;
        parts->Attributes = start;
        parts->AttributesLength = static_cast<std::size_t>(signer.P - start);
        // The attributes are malformed as soon as a 65th one is met, or when any attribute is not
        // a SEQUENCE starting with an OID.
        for (std::size_t count = 0; !attributes.AtEnd(); ++count) {
            Der attribute, values;
            mbedtls_asn1_buf type;
            if (count >= MaxAttributes || !attributes.Enter(Sequence, &attribute) ||
                mbedtls_asn1_get_tag(&attribute.P, attribute.End, &type.len, MBEDTLS_ASN1_OID) != 0) {
                *problem = "the authenticated attributes do not hold together";
                return false;
            }
            type.p = attribute.P;
            attribute.P += type.len;
            if (!attribute.Enter(Set, &values)) {
                *problem = "the authenticated attributes do not hold together";
                return false;
            }
            // Only the first contentType counts. If its value is not an OID, HasContentType is
            // still true and ContentTypeMatches stays false, which is reported as a mismatch.
            if (IS_OID(type, OID_CONTENT_TYPE) && !parts->HasContentType) {
                mbedtls_asn1_buf named;
                parts->HasContentType = true;
                if (mbedtls_asn1_get_tag(&values.P, values.End, &named.len, MBEDTLS_ASN1_OID) == 0) {
                    named.p = values.P;
                    parts->ContentTypeMatches = IS_OID(named, OID_SPC_INDIRECT_DATA);
                }
            } else if (IS_OID(type, OID_MESSAGE_DIGEST) && !parts->HasMessageDigest) {
                // HasMessageDigest is set only when the value reads as an OCTET STRING. Until then
                // a later messageDigest attribute can still supply it.
                if (mbedtls_asn1_get_tag(&values.P, values.End, &parts->MessageDigest.len, MBEDTLS_ASN1_OCTET_STRING) == 0) {
                    parts->HasMessageDigest = true;
                    parts->MessageDigest.p = values.P;
                }
            }
        }
    }
    // digestEncryptionAlgorithm is read with its parameters kept, because an RSASSA-PSS signature
    // needs them in VerifySigner.
    if (!signer.Algorithm(&parts->SignatureOid, &parts->SignatureParams) ||
        mbedtls_asn1_get_tag(&signer.P, signer.End, &parts->EncryptedDigest.len, MBEDTLS_ASN1_OCTET_STRING) != 0) {
        *problem = "the signer info does not hold together";
        return false;
    }
    parts->EncryptedDigest.p = signer.P;
    signer.P += parts->EncryptedDigest.len;

    // Signatures nested in this one, each a ContentInfo of its own. Other unauthenticated attributes
    // (counter-signatures, time stamps) are passed over.
    if (signer.Next(Implicit1)) {
        Der attributes;
        if (!signer.Enter(Implicit1, &attributes)) {
            *problem = "the signer info does not hold together";
            return false;
        }
        // This scan stops silently at MaxAttributes instead of failing.
        for (std::size_t count = 0; !attributes.AtEnd() && count < MaxAttributes; ++count) {
            Der attribute, values;
            mbedtls_asn1_buf type;
            if (!attributes.Enter(Sequence, &attribute) ||
                mbedtls_asn1_get_tag(&attribute.P, attribute.End, &type.len, MBEDTLS_ASN1_OID) != 0) {
                break;
            }
            type.p = attribute.P;
            attribute.P += type.len;
            // Short-circuiting means the value SET is entered only for the nested-signature OID;
            // other attributes are left where they lie.
            if (!IS_OID(type, OID_NESTED_SIGNATURE) || !attribute.Enter(Set, &values)) continue;
            while (!values.AtEnd()) {
                const unsigned char* start = nullptr;
                const unsigned char* end = nullptr;
                // Each element of the SET is one ContentInfo, recorded by its outer bounds. A
                // malformed element ends the list.
                if (!values.Skip(&start, &end)) break;
                parts->Nested.emplace_back(start, end);
            }
        }
    }
    // Reaching here means all mandatory parts were read; the semantic checks happen in
    // CheckSignature.
    return true;
}

// The PSS parameters of a signature algorithm: the digest, MGF1's digest and the salt length, with
// the defaults of PKCS #1 for those left out.
bool ReadPssParameters(const mbedtls_asn1_buf& params, mbedtls_md_type_t* md, mbedtls_md_type_t* mgf, int* salt)
{
    *md = MBEDTLS_MD_SHA1;
    *mgf = MBEDTLS_MD_SHA1;
    *salt = 20;
    // Absent or NULL parameters keep the defaults: SHA-1, MGF1 with SHA-1, and a salt of 20 bytes.
    if (params.tag == MBEDTLS_ASN1_NULL || params.len == 0) return true;
    // Anything other than a SEQUENCE is rejected; the tag is what mbedtls_asn1_get_alg recorded
    // for the parameters.
    if (params.tag != Sequence) return false;
    Der der{params.p, params.p + params.len};
    Der field;
    mbedtls_asn1_buf oid, inner;
    // The fields are optional but ordered ([0] hash, [1] mask generation, [2] salt length). A
    // field out of order is left unread, as is any trailerField.
    if (der.Next(Explicit0)) {
        // The assignment inside the condition stores the digest and fails the whole read when it
        // is unsupported.
        if (!der.Enter(Explicit0, &field) || !field.Algorithm(&oid, nullptr) || (*md = DigestOf(oid)) == MBEDTLS_MD_NONE) return false;
    }
    if (der.Next(Implicit1)) {
        // Mask generation must be MGF1, and its parameter must itself be an AlgorithmIdentifier
        // SEQUENCE naming the MGF1 digest.
        if (!der.Enter(Implicit1, &field) || !field.Algorithm(&oid, &inner) || !IS_OID(oid, OID_MGF1) || inner.tag != Sequence) return false;
        // The view covers the parameter's contents, so the hash AlgorithmIdentifier is read from
        // its start.
        Der hash{inner.p, inner.p + inner.len};
        if (!hash.Algorithm(&oid, nullptr) || (*mgf = DigestOf(oid)) == MBEDTLS_MD_NONE) return false;
    }
    if (der.Next(MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED | 2)) {
        if (!der.Enter(MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED | 2, &field) ||
            mbedtls_asn1_get_int(&field.P, field.End, salt) != 0) {
            return false;
        }
    }
    return true;
}

// Whether the signer's key verifies the encrypted digest over `hash` (made with the signer's digest
// algorithm); *problem says why not.
bool VerifySigner(const SignedParts& parts, const mbedtls_x509_crt& signer, const std::vector<uint8_t>& hash, std::string* problem)
{
    // The const_cast is needed because the pk functions take a non-const context. Only RSA signer
    // keys are accepted here.
    mbedtls_pk_context* key = const_cast<mbedtls_pk_context*>(&signer.pk);
    if (!mbedtls_pk_can_do(key, MBEDTLS_PK_RSA)) {
        *problem = "the signer's key is not an RSA key";
        return false;
    }
    const mbedtls_md_type_t md = parts.SignerDigest;
    int result = -1;
    // RSASSA-PSS takes the branch with explicit parameters. Everything else must be rsaEncryption
    // or an OID that Mbed TLS maps to an RSA signature.
    if (IS_OID(parts.SignatureOid, OID_RSASSA_PSS)) {
        mbedtls_md_type_t pssDigest, mgf;
        int salt = 0;
        if (!ReadPssParameters(parts.SignatureParams, &pssDigest, &mgf, &salt)) {
            *problem = "the signature's PSS parameters cannot be read";
            return false;
        }
        // The hash was computed with the signer's digest algorithm, so a PSS parameter naming
        // another digest could not match and is reported instead.
        if (pssDigest != md) {
            *problem = "the signature's PSS parameters name another digest than the signer's";
            return false;
        }
        // The options give, in order, the MGF1 digest and the expected salt length taken from the
        // parameters.
        mbedtls_pk_rsassa_pss_options options{mgf, salt};
        result = mbedtls_pk_verify_ext(MBEDTLS_PK_RSASSA_PSS, &options, key, md, hash.data(), hash.size(), parts.EncryptedDigest.p,
                                       parts.EncryptedDigest.len);
    } else {
        mbedtls_md_type_t named = MBEDTLS_MD_NONE;
        mbedtls_pk_type_t pk = MBEDTLS_PK_NONE;
        // rsaEncryption is accepted directly. A combined signature OID is accepted when its key
        // type is RSA, and the digest it names is not compared with the signer's.
        if (!IS_OID(parts.SignatureOid, OID_RSA_ENCRYPTION) &&
            (mbedtls_oid_get_sig_alg(&parts.SignatureOid, &named, &pk) != 0 || pk != MBEDTLS_PK_RSA)) {
            *problem = "the signature's algorithm is not RSA";
            return false;
        }
        // This is the PKCS#1 v1.5 verification of the encrypted digest over the prepared hash.
        result = mbedtls_pk_verify(key, md, hash.data(), hash.size(), parts.EncryptedDigest.p, parts.EncryptedDigest.len);
    }
    if (result != 0) {
        *problem = "the signer's key does not verify the signature";
        return false;
    }
    return true;
}

// The big-endian value of a DER INTEGER's contents without the zero bytes that lead it.
mbedtls_x509_buf Magnitude(const mbedtls_x509_buf& integer)
{
    // Leading zero bytes are stripped but one byte is always kept. For example, 00 8F 01 becomes
    // 8F 01 and a lone 00 stays 00, so serials encoded with or without a sign byte compare equal.
    mbedtls_x509_buf value = integer;
    while (value.len > 1 && value.p[0] == 0) {
        ++value.p;
        --value.len;
    }
    return value;
}

const mbedtls_x509_crt* FindSigner(const SignedParts& parts)
{
    // The first carried certificate that matches is the signer; the order of the bag decides
    // between duplicates.
    for (const auto& carried : parts.Carried) {
        const mbedtls_x509_crt& crt = carried->Crt;
        if (parts.SignerByKeyId) {
            // Certificates without a subjectKeyIdentifier are skipped, so an empty identifier
            // never matches.
            if (crt.subject_key_id.len && SameBytes(crt.subject_key_id, parts.SignerKeyId)) return &crt;
            continue;
        }
        // Serials are compared by magnitude first; the issuer DER is compared only for
        // certificates whose serial matches.
        if (!SameBytes(Magnitude(crt.serial), Magnitude(parts.SignerSerial))) continue;
        // Signers copy the issuer's name from the certificate as it is: the DER is compared.
        if (SameBytes(crt.issuer_raw, parts.SignerIssuer)) return &crt;
    }
    return nullptr;
}

// The chain from the signer: at each step an anchor that issued the certificate (by name, and its
// key verifying the signature) ends it; otherwise a carried certificate that issued it is next. A
// self-signed certificate that is no anchor ends it too.
void BuildChain(Context& context, const SignedParts& parts, const mbedtls_x509_crt& signer, SignatureCheck* check)
{
    const mbedtls_x509_crt* current = &signer;
    // visited holds addresses of the certificates already in the chain. Loop detection compares
    // pointers, which works because every step picks from the same carried list.
    std::vector<const mbedtls_x509_crt*> visited{current};
    // Chain always starts with the signer's facts, and each step appends the facts of the
    // certificate it moves to.
    check->Chain.push_back(FactsOf(signer));
    std::string problem;
    for (;;) {
        // First, is the current certificate itself an anchor, byte for byte? The loop stops at the
        // first match, and in that case nothing more is appended.
        for (std::size_t i = 0; i < context.Anchors.size() && check->AnchorIndex < 0; ++i) {
            if (context.Anchors[i] && SameBytes(context.Anchors[i]->Crt.raw, current->raw)) check->AnchorIndex = static_cast<int>(i);
        }
        if (check->AnchorIndex >= 0) break;
        // Next, does an anchor issue the current certificate, by name and by signature? That
        // anchor is appended to Chain and ends the walk.
        for (std::size_t i = 0; i < context.Anchors.size(); ++i) {
            const Certificate* anchor = context.Anchors[i].get();
            if (anchor && NamesIssuer(*current, anchor->Crt) && SignedBy(*current, anchor->Crt)) {
                check->Chain.push_back(FactsOf(anchor->Crt));
                check->AnchorIndex = static_cast<int>(i);
                break;
            }
        }
        if (check->AnchorIndex >= 0) break;
        // Chain.back() always describes current here. A self-signed certificate that is no anchor
        // has no issuer to climb to.
        if (check->Chain.back().SelfSigned) {
            problem = "the chain ends at the self-signed certificate " + Quoted(*current) + ", which is no anchor";
            break;
        }
        const mbedtls_x509_crt* next = nullptr;
        bool named = false;
        // The first carried certificate that names the issuer and verifies the signature becomes
        // next. named records that an issuer was found by name at all.
        for (const auto& carried : parts.Carried) {
            const mbedtls_x509_crt& candidate = carried->Crt;
            if (!NamesIssuer(*current, candidate)) continue;
            named = true;  // itself among them: a self-signed certificate whose signature does not hold
            // The certificate itself is skipped as a candidate, so a self-naming certificate with
            // a bad signature leads to the "does not verify" message rather than a self-loop.
            if (&candidate == current) continue;
            if (SignedBy(*current, candidate)) {
                next = &candidate;
                break;
            }
        }
        // Anchors are consulted only to choose the message: an anchor named as issuer whose key
        // did not verify yields "does not verify" instead of "neither carried nor an anchor".
        for (std::size_t i = 0; i < context.Anchors.size() && !named; ++i) {
            named = context.Anchors[i] && NamesIssuer(*current, context.Anchors[i]->Crt);
        }
        if (!next) {
            std::string issuer = CommonNameOf(current->issuer);
            if (issuer.empty()) issuer = NameText(current->issuer);
            problem = named ? "the certificate " + Quoted(*current) + " does not verify with the key of its issuer \"" + issuer + "\""
                            : "the chain ends at " + Quoted(*current) + ", whose issuer \"" + issuer +
                                  "\" is neither carried nor an anchor";
            break;
        }
        // This break leaves only the inner loop; the problem check on the next line ends the walk.
        for (const mbedtls_x509_crt* seen : visited) {
            if (seen == next) {
                problem = "the chain of certificates runs in a circle";
                break;
            }
        }
        if (!problem.empty()) break;
        // The length cap counts certificates already in Chain, signer included, before the next
        // one is added.
        if (check->Chain.size() >= MaxChainLength) {
            problem = "the chain is longer than " + std::to_string(MaxChainLength) + " certificates";
            break;
        }
        check->Chain.push_back(FactsOf(*next));
        visited.push_back(next);
        current = next;
    }
    // Besides reaching an anchor, ending at a self-signed certificate that is no anchor also
    // counts as a valid chain. This is detected by the problem text's prefix, so rewording that
    // message changes ChainValid.
    check->ChainValid = check->AnchorIndex >= 0 || (problem.rfind("the chain ends at the self-signed", 0) == 0);
    // A problem noted earlier for this signature stays first; the chain problem fills Problem only
    // when it is empty.
    if (check->Problem.empty()) check->Problem = problem;
}

void Note(SignatureCheck* check, const std::string& problem)
{
    // Only the first problem of a signature is kept; every later Note on the same check is
    // dropped.
    if (check->Problem.empty()) check->Problem = problem;
}

// One call checks one SignedData and then recurses into its nested signatures. nestedLeft is a
// budget shared by the whole tree under one table entry.
void CheckSignature(Context& context, Der der, uint32_t entry, uint32_t depth, std::size_t* nestedLeft, Result* result)
{
    SignatureCheck check;
    check.Entry = entry;
    check.Depth = depth;
    SignedParts parts;
    std::string problem;
    // A signature that cannot be read is still recorded, with only Entry, Depth and Problem
    // filled.
    if (!ReadSignedData(der, &parts, &problem)) {
        check.Problem = problem;
        result->Signatures.push_back(std::move(check));
        return;
    }
    check.Digest = KindOf(parts.ImageDigest);
    // The signed hash is copied so the result does not point into the image.
    check.SignedImageHash.assign(parts.SignedImageHash.p, parts.SignedImageHash.p + parts.SignedImageHash.len);

    // (1) The image hash.
    if (parts.ImageDigest == MBEDTLS_MD_NONE) {
        // An unsupported image digest skips the hash comparison; ImageHashMatches keeps its
        // default.
        Note(&check, "the image hash is made with an algorithm that is not supported");
    } else {
        // The hash comes from the shared cache, so several signatures using the same algorithm
        // hash the image once.
        const std::vector<uint8_t>& actual = context.ImageHash(parts.ImageDigest);
        check.ImageHashMatches = !actual.empty() && actual == check.SignedImageHash;
        // An empty hash produces both notes, but Note keeps only the first, so the out-of-range
        // message wins.
        if (actual.empty()) Note(&check, "the image hash cannot be computed: the hashed ranges lie past the end of the file");
        if (!check.ImageHashMatches) Note(&check, "the image hash does not match: the file was changed after signing");
    }

    // (2) The messageDigest attribute: the digest of the SpcIndirectDataContent's value bytes.
    std::vector<uint8_t> signedHash;  // what the signature covers, made with the signer's digest
    // Without a supported signer digest, signedHash stays empty and the signature verification
    // below is skipped.
    if (parts.SignerDigest == MBEDTLS_MD_NONE) {
        Note(&check, "the signer's digest algorithm is not supported");
    } else if (!parts.HasAttributes) {
        // PKCS#7 without attributes signs the content's digest itself; Authenticode always has them.
        signedHash = Digest(parts.SignerDigest, parts.ContentValue, parts.ContentValueLength);
        // The hash used is the digest of the content value itself, and the missing attributes are
        // noted as a problem.
        Note(&check, "the signature carries no authenticated attributes");
    } else {
        // messageDigest must equal the signer-digest hash of the SpcIndirectDataContent's value
        // bytes. Sizes are compared before memcmp.
        const std::vector<uint8_t> contentDigest = Digest(parts.SignerDigest, parts.ContentValue, parts.ContentValueLength);
        check.MessageDigestMatches = parts.HasMessageDigest && contentDigest.size() == parts.MessageDigest.len &&
                                     std::memcmp(contentDigest.data(), parts.MessageDigest.p, contentDigest.size()) == 0;
        if (!parts.HasMessageDigest) {
            Note(&check, "the authenticated attributes hold no messageDigest");
        } else if (!check.MessageDigestMatches) {
            Note(&check, "the messageDigest attribute does not match the signed content");
        }
        // A contentType attribute that is present but does not name SpcIndirectDataContent is
        // reported; a missing one is not.
        if (parts.HasContentType && !parts.ContentTypeMatches) Note(&check, "the contentType attribute does not name the signed content");
        // (3) The signature covers the attributes' DER with the SET tag in place of [0] IMPLICIT.
        std::vector<uint8_t> attributes(parts.Attributes, parts.Attributes + parts.AttributesLength);
        // The first byte is the tag. Enter succeeded on this element, so the copy is never empty,
        // and replacing the tag gives the DER SET encoding the signer hashed.
        attributes[0] = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SET;
        signedHash = Digest(parts.SignerDigest, attributes.data(), attributes.size());
    }

    // The signer is looked up even when earlier steps failed, so Signer and the chain are filled
    // whenever the certificate is carried.
    const mbedtls_x509_crt* signer = FindSigner(parts);
    if (!signer) {
        // The message mentions unreadable carried certificates when there are any, since the
        // signer might be among them.
        Note(&check, parts.Unreadable ? "the signer's certificate is not among those the signature carries that can be read ("
                                            + std::to_string(parts.Unreadable) + " cannot be)"
                                      : "the signer's certificate is not among those the signature carries");
    } else {
        check.Signer = FactsOf(*signer);
        // The signature is verified only when a hash to verify against was made; the chain is
        // built in either case.
        if (!signedHash.empty()) {
            check.SignatureValid = VerifySigner(parts, *signer, signedHash, &problem);
            if (!check.SignatureValid) Note(&check, problem);
        }
        // (4) The chain.
        BuildChain(context, parts, *signer, &check);
    }
    // The parent is pushed before its nested signatures, so Signatures lists each entry's tree
    // depth-first, parent first.
    result->Signatures.push_back(std::move(check));

    for (const auto& nested : parts.Nested) {
        // Only the top-level call reports an exhausted budget, and it breaks right after, so the
        // message appears at most once per entry.
        if (*nestedLeft == 0) {
            if (depth == 0) result->Problems.push_back("certificate entry " + std::to_string(entry) + " nests more than " +
                                       std::to_string(MaxNestedSignatures) + " signatures; the rest are not read");
            break;
        }
        --*nestedLeft;
        // Nested signatures inherit the entry number and go one level deeper; the budget is
        // decremented before each recursive call.
        CheckSignature(context, Der{const_cast<unsigned char*>(nested.first), nested.second}, entry, depth + 1, nestedLeft, result);
    }
}

}  // namespace

Result CheckImage(const uint8_t* data, std::size_t size, const pe::ImageFacts& facts, const std::vector<Anchor>& anchors,
                  const std::optional<std::array<uint8_t, 32>>& sha256ImageHash)
{
    Result result;
    // An image without a certificate table returns with no problems and no signatures.
    result.HasCertificateTable = facts.CertTable.Length != 0;
    if (!result.HasCertificateTable) return result;
    const uint64_t tableOffset = facts.CertTable.Offset;
    const uint64_t tableLength = facts.CertTable.Length;
    // This is written as a subtraction so that Offset + Length cannot overflow; the table must lie
    // wholly within the file.
    if (tableOffset > size || tableLength > size - tableOffset) {
        result.Problems.push_back("the certificate table runs past the end of the file");
        return result;
    }

    Context context;
    context.Data = data;
    context.Size = size;
    context.Facts = &facts;
    // A SHA-256 image hash supplied by the caller seeds the cache, so that hash is never
    // recomputed here.
    if (sha256ImageHash) context.ImageHashes.emplace_back(MBEDTLS_MD_SHA256, std::vector<uint8_t>(sha256ImageHash->begin(), sha256ImageHash->end()));
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        // A null entry is kept for an unreadable anchor so that the indices stay aligned with the
        // caller's list.
        context.Anchors.push_back(ParseCertificate(anchors[i].Der.data(), anchors[i].Der.size()));
        if (!context.Anchors.back()) result.Problems.push_back("the anchor \"" + anchors[i].Name + "\" is not a certificate that can be read");
    }

    const uint8_t* table = data + tableOffset;
    uint64_t at = 0;
    // Each entry needs its 8-byte header, so the walk continues only while at least 8 bytes
    // remain. at never exceeds tableLength, because of the check at the end of the loop body.
    for (uint32_t entry = 0; tableLength - at >= 8; ++entry) {
        if (entry == MaxCertificateEntries) {
            result.Problems.push_back("the certificate table holds more than " + std::to_string(MaxCertificateEntries) +
                                      " entries; the rest are not read");
            break;
        }
        // The header holds a 32-bit length that includes the header itself, then 16-bit revision
        // and type, all little-endian.
        const uint32_t length = little_endian::Load32(table + at);
        const uint16_t revision = little_endian::Load16(table + at + 4);
        const uint16_t type = little_endian::Load16(table + at + 6);
        char line[160];
        // A bad length stops the whole table walk, because the next entry's offset derives from
        // this length.
        if (length < 8 || length > tableLength - at) {
            std::snprintf(line, sizeof line, "certificate entry %u claims %u bytes, which %s", entry, length,
                          length < 8 ? "is less than its own header" : "runs past the certificate table");
            result.Problems.push_back(line);
            break;
        }
        if (revision != RevisionTwo || type != TypePkcsSignedData) {
            std::snprintf(line, sizeof line, "certificate entry %u is of revision 0x%04X and type %u, not a PKCS#7 signature; it is skipped",
                          entry, revision, type);
            result.Problems.push_back(line);
        } else {
            std::size_t nestedLeft = MaxNestedSignatures;
            unsigned char* begin = const_cast<unsigned char*>(table + at + 8);
            // The DER reader covers the entry's contents after the 8-byte header, exactly length -
            // 8 bytes.
            CheckSignature(context, Der{begin, begin + (length - 8)}, entry, 0, &nestedLeft, &result);
        }
        // Entries are 8-byte aligned, so the length is rounded up. For example, 1234 advances by
        // 1240, and 1240 advances by 1240.
        at += (static_cast<uint64_t>(length) + 7) & ~uint64_t{7};
        // A rounded length that reaches or passes the table end finishes the walk.
        if (at >= tableLength) break;
    }
    return result;
}

std::optional<CertificateFacts> ReadCertificate(const uint8_t* der, std::size_t length)
{
    // A null or empty input gives no facts without calling the parser.
    if (!der || length == 0) return std::nullopt;
    const std::unique_ptr<Certificate> certificate = ParseCertificate(der, length);
    if (!certificate) return std::nullopt;
    // The facts are taken before the parsed certificate is freed at the end of the function; the
    // returned value holds only copies.
    return FactsOf(certificate->Crt);
}

const char* DigestKindText(DigestKind kind)
{
    switch (kind) {
    case DigestKind::Sha1: return "SHA-1";
    case DigestKind::Sha256: return "SHA-256";
    case DigestKind::Sha384: return "SHA-384";
    case DigestKind::Sha512: return "SHA-512";
    case DigestKind::Other: break;
    }
    // Other, and any value outside the listed cases, reads as "other".
    return "other";
}

}  // namespace authenticode

// The vendored Mbed TLS as the project configures it (cmake/mbedtls/kestrel_mbedtls_config.h): what
// the signature checks of boot files need is compiled in, and links.
#include <gtest/gtest.h>

// The certificate's signature fields are private in Mbed TLS 3; a signature check reads them.
#define MBEDTLS_ALLOW_PRIVATE_ACCESS

#include <cstring>
#include <string>
#include <vector>

#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509_crt.h>

#include "tests/test_support.h"

namespace {

const std::string Certs = std::string(KESTREL_FIXTURES) + "/certs/";

struct Certificate {
    mbedtls_x509_crt Crt;
    Certificate() { mbedtls_x509_crt_init(&Crt); }
    ~Certificate() { mbedtls_x509_crt_free(&Crt); }
};

std::string DnText(const mbedtls_x509_name* name)
{
    char text[512];
    return mbedtls_x509_dn_gets(text, sizeof text, name) < 0 ? std::string("?") : std::string(text);
}

// Checks the certificate's own signature with its own key, as a chain check does with the issuer's:
// the digest of the signed part, then the signature under the certificate's scheme.
int CheckOwnSignature(const mbedtls_x509_crt& crt)
{
    const mbedtls_md_info_t* md = mbedtls_md_info_from_type(crt.sig_md);
    if (!md) return -1;
    uint8_t digest[MBEDTLS_MD_MAX_SIZE];
    if (mbedtls_md(md, crt.tbs.p, crt.tbs.len, digest) != 0) return -1;
    return mbedtls_pk_verify_ext(crt.sig_pk, crt.sig_opts, const_cast<mbedtls_pk_context*>(&crt.pk), crt.sig_md, digest,
                                 mbedtls_md_get_size(md), crt.sig.p, crt.sig.len);
}

TEST(MbedTls, ParsesTheUefiCaCertificate)
{
    const std::vector<uint8_t> der = ReadBytes(Certs + "MicCorUEFCA2011_2011-06-27.der");
    ASSERT_EQ(der.size(), 1556u);
    Certificate cert;
    ASSERT_EQ(mbedtls_x509_crt_parse_der(&cert.Crt, der.data(), der.size()), 0);
    EXPECT_EQ(DnText(&cert.Crt.subject),
              "C=US, ST=Washington, L=Redmond, O=Microsoft Corporation, CN=Microsoft Corporation UEFI CA 2011");
    EXPECT_EQ(DnText(&cert.Crt.issuer),
              "C=US, ST=Washington, L=Redmond, O=Microsoft Corporation, CN=Microsoft Corporation Third Party Marketplace Root");
    EXPECT_EQ(HexText(cert.Crt.serial.p, cert.Crt.serial.len), "6108d3c4000000000004");
    EXPECT_EQ(mbedtls_pk_get_type(&cert.Crt.pk), MBEDTLS_PK_RSA);
    EXPECT_EQ(mbedtls_pk_get_bitlen(&cert.Crt.pk), 2048u);
    EXPECT_EQ(cert.Crt.sig_md, MBEDTLS_MD_SHA256);
    EXPECT_EQ(cert.Crt.sig_pk, MBEDTLS_PK_RSA);

    // The SHA-256 digest of the whole certificate through the digest layer, as sha256sum gives it.
    uint8_t digest[32];
    ASSERT_EQ(mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), der.data(), der.size(), digest), 0);
    EXPECT_EQ(HexText(digest, 32), "48e99b991f57fc52f76149599bff0a58c47154229b9f8d603ac40d3500248507");

    // A signature under the wrong key is refused as a bad signature, not as an unknown scheme.
    EXPECT_EQ(CheckOwnSignature(cert.Crt), MBEDTLS_ERR_RSA_VERIFY_FAILED);

    // A certificate cut short does not parse.
    Certificate cut;
    EXPECT_NE(mbedtls_x509_crt_parse_der(&cut.Crt, der.data(), der.size() - 1), 0);
}

// One real signature of each RSA scheme that Authenticode uses, with SHA-384 and SHA-512; a flipped
// bit of the signed part makes each fail.
TEST(MbedTls, ChecksPkcs1V15AndPssSignatures)
{
    struct Case {
        const char* File;
        mbedtls_pk_type_t Scheme;
        mbedtls_md_type_t Digest;
    };
    const Case cases[] = {
        {"self_signed_pkcs1v15_sha512.der", MBEDTLS_PK_RSA, MBEDTLS_MD_SHA512},
        {"self_signed_pss_sha384.der", MBEDTLS_PK_RSASSA_PSS, MBEDTLS_MD_SHA384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        std::vector<uint8_t> der = ReadBytes(Certs + c.File);
        ASSERT_FALSE(der.empty());
        Certificate cert;
        ASSERT_EQ(mbedtls_x509_crt_parse_der(&cert.Crt, der.data(), der.size()), 0);
        EXPECT_EQ(cert.Crt.sig_pk, c.Scheme);
        EXPECT_EQ(cert.Crt.sig_md, c.Digest);
        EXPECT_EQ(CheckOwnSignature(cert.Crt), 0);

        // The last letter of the subject's name, in the signed part: parsed again, the signature fails.
        Certificate changed;
        der[static_cast<std::size_t>(cert.Crt.subject_raw.p - cert.Crt.raw.p) + cert.Crt.subject_raw.len - 1] ^= 0x01;
        ASSERT_EQ(mbedtls_x509_crt_parse_der(&changed.Crt, der.data(), der.size()), 0);
        EXPECT_EQ(CheckOwnSignature(changed.Crt), MBEDTLS_ERR_RSA_VERIFY_FAILED);
    }
}

}  // namespace

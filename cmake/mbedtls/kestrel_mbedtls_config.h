// Kestrel's configuration of the vendored Mbed TLS (third_party/mbedtls-3.6.6), named to the library
// by MBEDTLS_CONFIG_FILE in place of its own mbedtls_config.h. What a boot file's signature check
// needs and nothing else: DER certificates, RSA (PKCS#1 v1.5 and PSS), SHA-1/256/384/512 through
// the message-digest layer. No TLS, no networking, no entropy or random numbers, no files, no time,
// no PSA, no threads, no assembly: the same portable C on Linux and in both Windows builds.
#pragma once

// A certificate's validity dates are read but never compared with a clock: firmware does not
// check them, and neither does the signature check of boot code (MBEDTLS_HAVE_TIME_DATE is off).

// ASN.1 and object identifiers, under the certificate parser.
#define MBEDTLS_ASN1_PARSE_C
#define MBEDTLS_OID_C

// X.509 certificates, DER only (no PEM, no files), with RSASSA-PSS signature algorithms.
#define MBEDTLS_X509_USE_C
#define MBEDTLS_X509_CRT_PARSE_C
#define MBEDTLS_X509_RSASSA_PSS_SUPPORT

// Public keys: parsing and the verify path of RSA.
#define MBEDTLS_PK_C
#define MBEDTLS_PK_PARSE_C
#define MBEDTLS_RSA_C
#define MBEDTLS_PKCS1_V15
#define MBEDTLS_PKCS1_V21
#define MBEDTLS_BIGNUM_C

// Digests.
#define MBEDTLS_MD_C
#define MBEDTLS_SHA1_C
#define MBEDTLS_SHA256_C
#define MBEDTLS_SHA384_C
#define MBEDTLS_SHA512_C

// The certificate parser's own reader of IP addresses (for matching a name against an address
// in a certificate) on every platform, instead of the system's inet_pton: that lives in ws2_32 on
// Windows, from Vista on only, and the Windows exes import nothing newer than Windows 2000.
#define MBEDTLS_TEST_SW_INET_PTON

// The platform layer, which the library requires with mingw: its text formatting is the C
// library's own snprintf and vsnprintf, as everywhere else in Kestrel (the Windows builds use
// mingw's conforming ones, __USE_MINGW_ANSI_STDIO), instead of wrappers around the old runtime's.
#define MBEDTLS_PLATFORM_C
#define MBEDTLS_PLATFORM_SNPRINTF_MACRO snprintf
#define MBEDTLS_PLATFORM_VSNPRINTF_MACRO vsnprintf

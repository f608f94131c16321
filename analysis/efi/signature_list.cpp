// UEFI signature lists, efivarfs files and the authentication header of signed variable updates:
// each length read is checked against what is left before it is used.
#include "analysis/efi/signature_list.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "analysis/authenticode/authenticode.h"
#include "analysis/digests.h"
#include "analysis/disk_layout.h"
#include "base/little_endian.h"
#include "base/text.h"

namespace efi {
namespace {

using little_endian::Load16;
using little_endian::Load32;

constexpr std::size_t Sha256Length = 32;
constexpr std::size_t TimeLength = 16;                 // EFI_TIME
// The 24 bytes are dwLength (4), wRevision (2), wCertificateType (2) and the CertType GUID (16).
// The PKCS#7 data follows them.
constexpr std::size_t WinCertificateGuidLength = 24;   // WIN_CERTIFICATE_UEFI_GUID before its data
constexpr uint16_t WinCertificateRevision = 0x0200;
constexpr uint16_t WinCertTypeEfiGuid = 0x0EF1;
constexpr char CertTypePkcs7Guid[] = "4aafd29d-68df-49ee-8aa9-347d375665a7";  // EFI_CERT_TYPE_PKCS7_GUID

std::string Printf(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
std::string Printf(const char* format, ...)
{
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf cuts the text to fit the 256-byte buffer and still ends it with a NUL, so longer
    // problem lines are truncated at 255 characters.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// The SHA-1 thumbprint is set before parsing, so an X.509 entry whose DER fails to parse still has
// one. Parsed, Subject and CommonName are set only when ReadCertificate succeeds.
void DescribeCertificate(SignatureEntry& entry)
{
    const auto sha1 = Sha1Digest(entry.Data.data(), entry.Data.size());
    entry.Sha1Thumbprint = text::HexDigits(sha1.data(), sha1.size());
    const std::optional<authenticode::CertificateFacts> facts = authenticode::ReadCertificate(entry.Data.data(), entry.Data.size());
    if (!facts) return;
    entry.Parsed = true;
    entry.Subject = facts->Subject;
    // The facts give the whole subject for a name without a CN; the subject of a name with one is
    // always longer than the CN, as it holds "CN=" and the CN.
    if (facts->CommonName != facts->Subject) entry.CommonName = facts->CommonName;
}

}  // namespace

// The caller must supply 16 readable bytes. Any upper-case hex letters become lower case, because
// the type and CertType checks below compare this text exactly against lower-case constants.
std::string GuidText(const uint8_t* sixteenBytes)
{
    Guid guid;
    std::memcpy(guid.data(), sixteenBytes, guid.size());
    std::string text = ::GuidText(guid);
    for (char& c : text) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

SignatureDatabase ParseSignatureLists(const uint8_t* data, std::size_t size)
{
    SignatureDatabase database;
    // Null data reads as empty, giving no entries and no problems. Data past MaxDatabaseLength is
    // ignored here and reported once after the loop.
    const std::size_t length = data ? std::min(size, MaxDatabaseLength) : 0;
    std::size_t at = 0;
    // Lists are numbered from 1 only for the problem lines.
    for (uint32_t list = 1; at < length; ++list) {
        const std::size_t left = length - at;
        const std::string where = Printf("signature list %u at offset %zu: ", list, at);
        if (left < SignatureListHeaderLength) {
            database.Problems.push_back(where + Printf("%zu bytes left, fewer than a list header (28)", left));
            break;
        }
        const uint8_t* header = data + at;
        const std::string type = GuidText(header);
        const uint32_t listSize = Load32(header + 16);
        const uint32_t headerSize = Load32(header + 20);
        const uint32_t signatureSize = Load32(header + 24);
        if (listSize < SignatureListHeaderLength) {
            database.Problems.push_back(where + Printf("SignatureListSize %u is smaller than the list header (28 bytes)", listSize));
            break;
        }
        // listSize is at least 28 here, so the subtraction cannot wrap. Comparing against it,
        // rather than computing 28 + headerSize, avoids 32-bit overflow.
        if (headerSize > listSize - SignatureListHeaderLength) {
            database.Problems.push_back(where + Printf("SignatureHeaderSize %u does not fit in a list of %u bytes", headerSize, listSize));
            break;
        }
        // Requiring at least 16 bytes also keeps signatureSize nonzero for the division and
        // remainder below.
        if (signatureSize < OwnerGuidLength) {
            database.Problems.push_back(where + Printf("SignatureSize %u is smaller than the owner GUID (16 bytes)", signatureSize));
            break;
        }
        // For example, one SHA-256 list of three entries has listSize 28 + 0 + 3·48 = 172. That
        // gives entriesLength 144, which is 144 % 48 = 0 remainder and 3 entries.
        const uint32_t entriesLength = listSize - static_cast<uint32_t>(SignatureListHeaderLength) - headerSize;
        if (entriesLength % signatureSize != 0) {
            database.Problems.push_back(where + Printf("%u bytes of entries are not a whole number of %u-byte entries",
                                                       entriesLength, signatureSize));
            break;
        }
        const SignatureEntry::Kind kind = type == CertX509Guid     ? SignatureEntry::Kind::X509
                                          : type == CertSha256Guid ? SignatureEntry::Kind::Sha256
                                                                   : SignatureEntry::Kind::Other;
        if (kind == SignatureEntry::Kind::Sha256 && signatureSize != OwnerGuidLength + Sha256Length) {
            database.Problems.push_back(where + Printf("an EFI_CERT_SHA256 entry holds %u bytes, not 32",
                                                       signatureSize - static_cast<uint32_t>(OwnerGuidLength)));
            break;
        }
        const std::size_t count = entriesLength / signatureSize;
        // Written as a subtraction so it cannot overflow. Entries.size() never exceeds MaxEntries,
        // because every list is checked here before any of its entries are added.
        if (count > MaxEntries - database.Entries.size()) {
            database.Problems.push_back(where + Printf("%zu more entries would pass the bound of %zu; not read", count, MaxEntries));
            break;
        }
        // A list cut short by the end of the data keeps the whole entries before the cut.
        const bool cut = listSize > left;
        const std::size_t entriesStart = SignatureListHeaderLength + headerSize;
        // If listSize 172 meets only 100 bytes left, then (100 − 28) / 48 gives 1 entry. Since
        // listSize > left, present stays below count. A cut inside the type's own header gives 0.
        const std::size_t present = !cut ? count : left < entriesStart ? 0 : (left - entriesStart) / signatureSize;
        for (std::size_t i = 0; i < present; ++i) {
            const uint8_t* signature = header + entriesStart + i * signatureSize;
            SignatureEntry entry;
            entry.What = kind;
            entry.TypeGuid = type;
            entry.OwnerGuid = GuidText(signature);
            // Data leaves out the owner GUID: for X.509 it is the DER, for SHA-256 the 32-byte
            // hash.
            entry.Data.assign(signature + OwnerGuidLength, signature + signatureSize);
            if (kind == SignatureEntry::Kind::X509) DescribeCertificate(entry);
            database.Entries.push_back(std::move(entry));
        }
        if (cut) {
            database.Problems.push_back(where + Printf("SignatureListSize %u runs past the end of the data (%zu bytes left); "
                                                       "%zu of its %zu entries read", listSize, left, present, count));
            break;
        }
        // listSize is at least 28 and, when not cut, at most left, so each step makes progress and
        // at never passes length.
        at += listSize;
    }
    // This line comes after any list problem, since the loop has already ended.
    if (data && size > MaxDatabaseLength) {
        database.Problems.push_back(Printf("the data is %zu bytes; those after the first %zu were not read", size, MaxDatabaseLength));
    }
    return database;
}

std::optional<VariableBody> ReadEfivarsFile(const std::vector<uint8_t>& file)
{
    // A file of exactly 4 bytes gives the attributes and empty Data.
    if (file.size() < 4) return std::nullopt;
    VariableBody body;
    body.Attributes = Load32(file.data());
    body.Data.assign(file.begin() + 4, file.end());
    return body;
}

std::optional<std::vector<uint8_t>> StripTimeBasedAuthentication(const uint8_t* data, std::size_t size, std::string* problem)
{
    auto refuse = [problem](std::string text) -> std::optional<std::vector<uint8_t>> {
        if (problem) *problem = std::move(text);
        return std::nullopt;
    };
    // Null data is reported as 0 bytes. The 40 bytes are the EFI_TIME (16) plus the
    // WIN_CERTIFICATE_UEFI_GUID header (24).
    if (!data || size < TimeLength + WinCertificateGuidLength) {
        return refuse(Printf("%zu bytes, fewer than an EFI_TIME and a WIN_CERTIFICATE_UEFI_GUID header (40)", data ? size : 0));
    }
    const uint8_t* certificate = data + TimeLength;
    // dwLength is read first but used only after the revision, type and CertType checks.
    const uint32_t certificateLength = Load32(certificate);
    const uint16_t revision = Load16(certificate + 4);
    const uint16_t certificateType = Load16(certificate + 6);
    if (revision != WinCertificateRevision) return refuse(Printf("WIN_CERTIFICATE revision 0x%04X, not 0x0200", revision));
    if (certificateType != WinCertTypeEfiGuid) {
        return refuse(Printf("WIN_CERTIFICATE type 0x%04X, not WIN_CERT_TYPE_EFI_GUID (0x0EF1)", certificateType));
    }
    const std::string certType = GuidText(certificate + 8);
    if (certType != CertTypePkcs7Guid) return refuse("CertType " + certType + ", not EFI_CERT_TYPE_PKCS7_GUID");
    if (certificateLength < WinCertificateGuidLength) {
        return refuse(Printf("dwLength %u is smaller than the WIN_CERTIFICATE_UEFI_GUID header (24 bytes)", certificateLength));
    }
    // size is at least 40 here, so size − TimeLength cannot wrap. A dwLength of exactly size − 16
    // passes and gives an empty payload.
    if (certificateLength > size - TimeLength) {
        return refuse(Printf("dwLength %u runs past the end of the data (%zu bytes after the EFI_TIME)", certificateLength, size - TimeLength));
    }
    // The payload runs from just past dwLength bytes of the certificate to the end of the data. It
    // is copied out, and the signature is left unchecked.
    return std::vector<uint8_t>(certificate + certificateLength, data + size);
}

}  // namespace efi

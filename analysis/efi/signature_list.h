// UEFI signature databases: the EFI_SIGNATURE_LIST runs that the Secure Boot variables (PK, KEK, db,
// dbx) hold, the attribute prefix of Linux's efivarfs files, and the EFI_VARIABLE_AUTHENTICATION_2
// header of a signed variable update (the dbx update files that Microsoft ships). Pure decoding
// with bounds: bytes in, records out.
//
// An EFI_SIGNATURE_LIST, all fields little-endian:
//   0   SignatureType         GUID, 16 bytes in the EFI byte order (the first three fields
//                             little-endian): EFI_CERT_X509_GUID, EFI_CERT_SHA256_GUID, ...
//   16  SignatureListSize     u32, the whole list with its header
//   20  SignatureHeaderSize   u32, bytes of a header of the type's own after these 28 (0 for X.509
//                             and SHA-256)
//   24  SignatureSize         u32, of each entry: the owner GUID (16 bytes) and the data
//   28  the type's own header, then (SignatureListSize - 28 - SignatureHeaderSize) /
//       SignatureSize entries
// Lists follow each other to the end of the variable's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace efi {

// Bounds of what is read. The largest real database, Microsoft's dbx, is a few tens of kilobytes
// and under two thousand entries; firmware stores hold a few hundred kilobytes of variables in all.
inline constexpr std::size_t MaxDatabaseLength = 1 << 20;  // bytes read; those after are not
inline constexpr std::size_t MaxEntries = 65536;           // entries of all lists together

inline constexpr std::size_t SignatureListHeaderLength = 28;
inline constexpr std::size_t OwnerGuidLength = 16;

inline constexpr char CertX509Guid[] = "a5c059a1-94e4-4aa7-87b5-ab155c2bf072";    // EFI_CERT_X509_GUID
inline constexpr char CertSha256Guid[] = "c1c41626-504c-4092-aca9-41f936934328";  // EFI_CERT_SHA256_GUID

// "a5c059a1-94e4-4aa7-87b5-ab155c2bf072" from the 16 bytes of a GUID in the EFI byte order: lower
// case, as Linux names efivarfs files and as the revocation list gives the SVN GUIDs.
std::string GuidText(const uint8_t* sixteenBytes);

struct SignatureEntry {
    enum class Kind : uint32_t { X509, Sha256, Other } What = Kind::Other;
    std::string TypeGuid;   // the list's SignatureType, lower case
    std::string OwnerGuid;  // the entry's SignatureOwner, lower case
    std::vector<uint8_t> Data;  // the certificate's DER, the 32-byte hash, or the raw data
    // X509 only (empty or false for the other kinds):
    std::string Subject;         // as Mbed TLS writes a name ("C=US, O=..., CN=..."); empty when
                                 // the DER does not parse
    std::string CommonName;      // the subject's CN; empty when it has none or does not parse
    std::string Sha1Thumbprint;  // SHA-1 of Data in lower-case hexadecimal digits, parsed or not
                                 // (the revocation list names certificates by it)
    bool Parsed = false;         // Data parsed as an X.509 certificate
};

struct SignatureDatabase {
    std::vector<SignatureEntry> Entries;  // in the order of the lists and their entries
    // One line each: the list whose sizes do not hold together (where parsing stopped), the bytes
    // past MaxDatabaseLength that were not read. Empty when the data read as whole lists.
    std::vector<std::string> Problems;
};

// Reads the signature lists of a variable's data, `size` bytes at `data` (null when `size` is 0).
// The data is read as lists from its start to its end. A list whose sizes do not hold together
// (a SignatureListSize smaller than its header, a SignatureHeaderSize that does not fit in it, a
// SignatureSize under 16, entries that do not fill the list exactly, an EFI_CERT_SHA256 entry
// whose data is not 32 bytes, more than MaxEntries entries) stops the parse there with a problem
// line; the lists before it are kept. A list that runs past the end of the data is stopped at too,
// after the whole entries that lie within the data. An empty database is no problem.
SignatureDatabase ParseSignatureLists(const uint8_t* data, std::size_t size);

// A file of Linux's efivarfs (/sys/firmware/efi/efivars/NAME-GUID): the variable's attributes, 4
// bytes little-endian, then its data.
struct VariableBody {
    uint32_t Attributes = 0;  // EFI_VARIABLE_NON_VOLATILE 0x1, BOOTSERVICE_ACCESS 0x2, ...
    std::vector<uint8_t> Data;
};
// Empty when the file is shorter than the attributes.
std::optional<VariableBody> ReadEfivarsFile(const std::vector<uint8_t>& file);

// The payload of a time-based authenticated variable update (EFI_VARIABLE_AUTHENTICATION_2, as a
// signed dbx update file holds it): after the EFI_TIME (16 bytes) comes a WIN_CERTIFICATE_UEFI_GUID
//   0   dwLength           u32, the whole WIN_CERTIFICATE with the PKCS#7 signature it carries
//   4   wRevision          u16, 0x0200
//   6   wCertificateType   u16, 0x0EF1 (WIN_CERT_TYPE_EFI_GUID)
//   8   CertType           GUID, EFI_CERT_TYPE_PKCS7_GUID 4aafd29d-68df-49ee-8aa9-347d375665a7
//   24  the signature
// and after its dwLength bytes, the variable's new data (signature lists), which is returned. The
// signature is not checked. Empty, with a line in `problem` (when given), when the header does not
// hold together: the data shorter than the two headers, another revision, type or CertType, a
// dwLength smaller than its header or past the end.
std::optional<std::vector<uint8_t>> StripTimeBasedAuthentication(const uint8_t* data, std::size_t size,
                                                                 std::string* problem);

}  // namespace efi

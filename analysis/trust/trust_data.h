// The firmware's trust and revocation data, built into the program from the dated copy of
// Microsoft's Secure Boot objects under third_party/secureboot-objects: the db certificates that
// boot code must chain to, and the revocation list (dbx) of images, flat file hashes and
// certificates, with the date of the data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trust {

// The date of the data: the commit date of the copy in third_party/secureboot-objects (its
// README), which the About box and the reports give beside the other data dates.
inline constexpr char TrustDataDate[] = "2026-07-15";

// Who a db certificate lets boot.
enum class DbRole : uint32_t {
    Windows = 0,     // Microsoft Windows Production PCA 2011, Windows UEFI CA 2023: Windows' own boot code
    ThirdParty = 1,  // Microsoft Corporation UEFI CA 2011, Microsoft UEFI CA 2023: shim and other loaders
    OptionRom = 2,   // Microsoft Option ROM UEFI CA 2023
    Other = 3,       // a certificate of a machine's own db that is none of the above (a PC maker's)
};

struct DbCertificate {
    std::string Name;  // "Microsoft Windows Production PCA 2011", ...
    DbRole Role = DbRole::Windows;
    std::vector<uint8_t> Der;
};

enum class Architecture : uint32_t { X64, Ia32, Arm64, Arm };

struct RevokedImage {
    Architecture Arch = Architecture::X64;
    std::array<uint8_t, 32> AuthenticodeHash{};  // all zero when the entry has only a flat hash
    std::array<uint8_t, 32> FlatHash{};          // SHA-256 of the whole file; all zero when none
    // SHA-1 of the whole file, which eleven entries give instead of a SHA-256; not looked up, as
    // they all have an Authenticode hash too.
    std::array<uint8_t, 20> FlatSha1{};
    bool HasAuthenticodeHash = false;
    bool HasFlatHash = false;
    bool HasFlatSha1 = false;
    // The list's "isOptional" (the Black Lotus boot managers among others). The signed x64 and
    // ARM64 updates of 2026-07-15 revoke these entries too; the x86 one leaves them out.
    bool Optional = false;
    std::string FileName;          // as the list names it ("bootmgfw.efi")
    std::string Description;       // "Black Lotus ...", "CVE-2020-10713; ...", or empty
    std::string SigningAuthority;  // "CN = Microsoft Windows Production PCA 2011"
    std::string DateOfAddition;    // "2023-05-09"
};

struct RevokedCertificate {
    std::string Sha1Thumbprint;  // lower-case hexadecimal digits
    std::string SubjectName;     // "CN = Microsoft Windows Production PCA 2011"
    std::string Description;
    std::string DateOfAddition;
};

// A security version a boot application must reach (the SVN entries of the list). In dbx it is an
// EFI_CERT_SHA256 entry whose 32 bytes are not a hash (DecodeSecurityVersion).
struct SecurityVersion {
    std::string FileName;     // "bootmgfw.efi"
    std::string Guid;         // "9d132b61-59d5-4388-ab1c-185c3cb2eb92"
    uint32_t Major = 0;
    uint32_t Minor = 0;
    std::string Description;
};

struct RevocationList {
    std::string Date;  // the date of the data, "2026-07-15"
    std::vector<RevokedImage> Images;
    std::vector<RevokedCertificate> Certificates;
    std::vector<SecurityVersion> SecurityVersions;

    // Positions in Images and Certificates in the order of their hashes and thumbprints, for the
    // lookups below; made by IndexEntries (the built-in list's are). A list whose indexes do not
    // count its entries is searched entry by entry, so a list made or grown by hand is still
    // searched whole; one whose entries are changed in place must be indexed again.
    std::vector<uint32_t> ByAuthenticodeHash;
    std::vector<uint32_t> ByFlatHash;
    std::vector<uint32_t> ByThumbprint;
    void IndexEntries();

    // The entry that revokes an image by its Authenticode SHA-256, or by the SHA-256 of the whole
    // file; null when none does. Of several (a hash listed for two architectures, a file listed
    // twice), the first in the list's order.
    const RevokedImage* FindImage(const std::array<uint8_t, 32>& authenticodeSha256) const;
    const RevokedImage* FindFlatHash(const std::array<uint8_t, 32>& fileSha256) const;
    // By the thumbprint in hexadecimal digits, either case.
    const RevokedCertificate* FindCertificate(const std::string& sha1Thumbprint) const;
};

// Reads an SVN entry of dbx, 32 bytes:
//   byte 0        1, the layout's version
//   bytes 1-16    the boot application's GUID, in the EFI_GUID byte order (the first three
//                 fields little-endian)
//   bytes 17-18   the minor version, little-endian
//   bytes 19-20   the major version, little-endian
//   bytes 21-31   zero in every entry so far; not read
// ("01 612B139DD5598843AB1C185C3CB2EB92 0000 0900 00..." is bootmgfw.efi's GUID 9d132b61-...,
// version 9.0.) FileName and Description are left empty; empty when byte 0 is not 1.
std::optional<SecurityVersion> DecodeSecurityVersion(const std::array<uint8_t, 32>& value);

// The db certificates and the revocation list built into the program.
const std::vector<DbCertificate>& BuiltInDb();
const RevocationList& BuiltInRevocationList();

}  // namespace trust

// The firmware's trust and revocation data, built into the program from the dated copy of
// Microsoft's Secure Boot objects under third_party/secureboot-objects: the db certificates that
// boot code must chain to, and the revocation list (dbx) of images, flat file hashes and
// certificates, with the date of the data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trust {

// Who a db certificate lets boot.
enum class DbRole : uint32_t {
    Windows = 0,     // Microsoft Windows Production PCA 2011, Windows UEFI CA 2023: Windows' own boot code
    ThirdParty = 1,  // Microsoft Corporation UEFI CA 2011, Microsoft UEFI CA 2023: shim and other loaders
    OptionRom = 2,   // Microsoft Option ROM UEFI CA 2023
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
    bool HasAuthenticodeHash = false;
    bool HasFlatHash = false;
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

// A security version a boot application must reach (the SVN entries of the list).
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

    // The entry that revokes an image by its Authenticode SHA-256, or by the SHA-256 of the whole
    // file; null when none does.
    const RevokedImage* FindImage(const std::array<uint8_t, 32>& authenticodeSha256) const;
    const RevokedImage* FindFlatHash(const std::array<uint8_t, 32>& fileSha256) const;
    const RevokedCertificate* FindCertificate(const std::string& sha1Thumbprint) const;
};

// The db certificates and the revocation list built into the program.
const std::vector<DbCertificate>& BuiltInDb();
const RevocationList& BuiltInRevocationList();

}  // namespace trust

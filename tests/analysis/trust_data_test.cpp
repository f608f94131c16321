// The built-in trust and revocation data against the vendored files it is made from
// (third_party/secureboot-objects): the db certificates, the revocation list and its date.
#include "analysis/trust/trust_data.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <mbedtls/oid.h>
#include <mbedtls/x509_crt.h>
#include <nlohmann/json.hpp>

#include "analysis/digests.h"
#include "base/little_endian.h"
#include "tests/test_support.h"

namespace {

const std::string Objects = std::string(KESTREL_THIRD_PARTY) + "/secureboot-objects/";

std::array<uint8_t, 32> Hash(const std::string& hex)
{
    std::array<uint8_t, 32> out{};
    for (std::size_t i = 0; i < out.size() && 2 * i + 1 < hex.size(); ++i) {
        out[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return out;
}

std::string Upper(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Trimmed(const std::string& text)
{
    const std::size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

nlohmann::json ReadList()
{
    std::ifstream file(Objects + "dbx/dbx_info_msft_latest.json");
    EXPECT_TRUE(file) << Objects;
    return nlohmann::json::parse(file, nullptr, false);
}

// The subject's CN as Mbed TLS reads it, or "" when the DER does not parse.
std::string CommonName(const std::vector<uint8_t>& der)
{
    mbedtls_x509_crt crt;
    mbedtls_x509_crt_init(&crt);
    std::string name;
    if (mbedtls_x509_crt_parse_der(&crt, der.data(), der.size()) == 0) {
        for (const mbedtls_x509_name* part = &crt.subject; part; part = part->next) {
            if (MBEDTLS_OID_CMP(MBEDTLS_OID_AT_CN, &part->oid) == 0) {
                name.assign(reinterpret_cast<const char*>(part->val.p), part->val.len);
            }
        }
    }
    mbedtls_x509_crt_free(&crt);
    return name;
}

TEST(TrustData, DbCertificatesAreTheVendoredFilesUnderTheirNames)
{
    struct Case {
        const char* File;
        const char* Name;
        trust::DbRole Role;
    };
    const Case cases[] = {
        {"MicWinProPCA2011_2011-10-19.der", "Microsoft Windows Production PCA 2011", trust::DbRole::Windows},
        {"MicCorUEFCA2011_2011-06-27.der", "Microsoft Corporation UEFI CA 2011", trust::DbRole::ThirdParty},
        {"windows_uefi_ca_2023.der", "Windows UEFI CA 2023", trust::DbRole::Windows},
        {"microsoft_uefi_ca_2023.der", "Microsoft UEFI CA 2023", trust::DbRole::ThirdParty},
        {"microsoft_option_rom_uefi_ca_2023.der", "Microsoft Option ROM UEFI CA 2023", trust::DbRole::OptionRom},
    };
    const std::vector<trust::DbCertificate>& db = trust::BuiltInDb();
    ASSERT_EQ(db.size(), std::size(cases));
    for (std::size_t i = 0; i < db.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        EXPECT_EQ(db[i].Name, cases[i].Name);
        EXPECT_EQ(db[i].Role, cases[i].Role);
        EXPECT_EQ(db[i].Der, ReadBytes(Objects + "db/" + cases[i].File));
        EXPECT_EQ(CommonName(db[i].Der), cases[i].Name);
    }
}

// Every image entry of every architecture, in the list's order, as the file gives it (texts and
// hashes without trailing blanks, SHA-1 flat hashes kept apart), and found by its hashes.
TEST(TrustData, ImagesAreTheListsEntries)
{
    const nlohmann::json json = ReadList();
    ASSERT_FALSE(json.is_discarded());
    const trust::RevocationList& list = trust::BuiltInRevocationList();
    const std::pair<const char*, trust::Architecture> architectures[] = {{"x64", trust::Architecture::X64},
                                                                         {"ia32", trust::Architecture::Ia32},
                                                                         {"aarch64", trust::Architecture::Arm64},
                                                                         {"arm", trust::Architecture::Arm}};
    std::size_t at = 0;
    int sha1FlatHashes = 0;
    for (const auto& [key, arch] : architectures) {
        for (const nlohmann::json& entry : json["images"][key]) {
            ASSERT_LT(at, list.Images.size());
            const trust::RevokedImage& image = list.Images[at++];
            SCOPED_TRACE(std::string(key) + " " + entry["authenticodeHash"].get<std::string>());
            EXPECT_EQ(image.Arch, arch);
            const std::string authenticode = Trimmed(entry["authenticodeHash"].get<std::string>());
            const std::string flat = Trimmed(entry["flatHash"].get<std::string>());
            EXPECT_EQ(image.HasAuthenticodeHash, !authenticode.empty());
            EXPECT_EQ(Upper(HexText(image.AuthenticodeHash.data(), 32)), authenticode.empty() ? std::string(64, '0') : authenticode);
            EXPECT_EQ(image.HasFlatHash, flat.size() == 64);
            EXPECT_EQ(image.HasFlatSha1, flat.size() == 40);
            sha1FlatHashes += image.HasFlatSha1;
            if (flat.size() == 64) {
                EXPECT_EQ(Upper(HexText(image.FlatHash.data(), 32)), flat);
            } else if (flat.size() == 40) {
                EXPECT_EQ(Upper(HexText(image.FlatSha1.data(), 20)), flat);
            }
            EXPECT_EQ(image.FileName, Trimmed(entry["filename"].get<std::string>()));
            EXPECT_EQ(image.Description, entry["description"].get<std::string>());
            EXPECT_EQ(image.SigningAuthority, entry["signingAuthority"].get<std::string>());
            EXPECT_EQ(image.DateOfAddition, entry["dateOfAddition"].get<std::string>());
            EXPECT_EQ(image.Optional, entry.value("isOptional", "") == "true");

            const trust::RevokedImage* found = list.FindImage(image.AuthenticodeHash);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->AuthenticodeHash, image.AuthenticodeHash);
            EXPECT_LE(found, &image);  // the first of the entries with the hash
            if (image.HasFlatHash) {
                found = list.FindFlatHash(image.FlatHash);
                ASSERT_NE(found, nullptr);
                EXPECT_EQ(found->FlatHash, image.FlatHash);
            }
        }
    }
    EXPECT_EQ(at, list.Images.size());
    EXPECT_EQ(sha1FlatHashes, 11);
}

// Entries picked from the file by hand, and hashes that are not there.
TEST(TrustData, KnownAndUnknownHashes)
{
    const trust::RevocationList& list = trust::BuiltInRevocationList();
    // A Black Lotus boot manager (x64, 2023-05-01), by both hashes.
    const trust::RevokedImage* lotus = list.FindImage(Hash("1EAED62C4ABCB2524643E1723F6AADCC31A74AF4D2285D3B13880CC44C22DEC5"));
    ASSERT_NE(lotus, nullptr);
    EXPECT_EQ(lotus->Description, "Black Lotus Microsoft Windows 8");
    EXPECT_EQ(lotus->FileName, "bootmgfw.efi");
    EXPECT_EQ(lotus->SigningAuthority, "CN = Microsoft Windows Production PCA 2011");
    EXPECT_TRUE(lotus->Optional);
    EXPECT_EQ(list.FindFlatHash(Hash("C6B0D030BB3E54294742B3914AE76C949E52A065ABB28D08054FDF90D7EED628")), lotus);
    // An ia32 entry whose flat hash has a trailing blank in the file.
    const trust::RevokedImage* ia32 = list.FindFlatHash(Hash("6A412612692B81C56395EDBC4E4CB189478D15BD7474A01829ECF867C71ED871"));
    ASSERT_NE(ia32, nullptr);
    EXPECT_EQ(ia32->Arch, trust::Architecture::Ia32);
    EXPECT_EQ(ia32->FileName, "bootia32.efi");
    // A hash that is an Authenticode hash is not a flat one, and the other way round.
    EXPECT_EQ(list.FindFlatHash(Hash("1EAED62C4ABCB2524643E1723F6AADCC31A74AF4D2285D3B13880CC44C22DEC5")), nullptr);
    EXPECT_EQ(list.FindImage(Hash("C6B0D030BB3E54294742B3914AE76C949E52A065ABB28D08054FDF90D7EED628")), nullptr);
    // Nothing by a hash one bit away, nor by all zeros, which is what an entry without a flat hash holds.
    EXPECT_EQ(list.FindImage(Hash("1EAED62C4ABCB2524643E1723F6AADCC31A74AF4D2285D3B13880CC44C22DEC4")), nullptr);
    EXPECT_EQ(list.FindImage(std::array<uint8_t, 32>{}), nullptr);
    EXPECT_EQ(list.FindFlatHash(std::array<uint8_t, 32>{}), nullptr);
}

// A list made by hand is searched whole whether it is indexed or not, and entries without a hash
// are never found by zeros.
TEST(TrustData, ListsMadeByHand)
{
    trust::RevocationList list;
    trust::RevokedImage flatOnly;
    flatOnly.HasFlatHash = true;
    flatOnly.FlatHash = Hash("22");
    trust::RevokedImage both;
    both.HasAuthenticodeHash = true;
    both.AuthenticodeHash = Hash("11");
    both.HasFlatHash = true;
    both.FlatHash = Hash("00");  // a real all-zero hash: found, unlike the zeros of an absent one
    list.Images = {flatOnly, both};
    list.Certificates = {{"00aa", "CN = A", "", ""}, {"580a6f4cc4e4b669b9ebdc1b2b3e087b80d0678d", "CN = B", "", ""}};
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "indexed" : "not indexed");
        if (indexed) list.IndexEntries();
        EXPECT_EQ(list.FindImage(Hash("11")), &list.Images[1]);
        EXPECT_EQ(list.FindImage(std::array<uint8_t, 32>{}), nullptr);
        EXPECT_EQ(list.FindFlatHash(Hash("22")), &list.Images[0]);
        EXPECT_EQ(list.FindFlatHash(std::array<uint8_t, 32>{}), &list.Images[1]);
        EXPECT_EQ(list.FindCertificate("580A6F4CC4E4B669B9EBDC1B2B3E087B80D0678D"), &list.Certificates[1]);
        EXPECT_EQ(list.FindCertificate("00aa"), &list.Certificates[0]);
        EXPECT_EQ(list.FindCertificate("00ab"), nullptr);
    }
    // Grown after indexing: searched whole again.
    trust::RevokedImage later;
    later.HasAuthenticodeHash = true;
    later.AuthenticodeHash = Hash("33");
    list.Images.push_back(later);
    EXPECT_EQ(list.FindImage(Hash("33")), &list.Images[2]);
}

// The revoked Production PCA 2011: its thumbprint is the SHA-1 of the vendored certificate, which
// is the db's.
TEST(TrustData, RevokedCertificate)
{
    const trust::RevocationList& list = trust::BuiltInRevocationList();
    const std::vector<uint8_t> der = ReadBytes(Objects + "dbx/MicWinProPCA2011_2011-10-19.der");
    ASSERT_FALSE(der.empty());
    const std::array<uint8_t, 20> sha1 = Sha1Digest(der.data(), der.size());
    const trust::RevokedCertificate* revoked = list.FindCertificate(HexText(sha1.data(), sha1.size()));
    ASSERT_NE(revoked, nullptr);
    EXPECT_EQ(revoked->Sha1Thumbprint, "580a6f4cc4e4b669b9ebdc1b2b3e087b80d0678d");
    EXPECT_EQ(revoked->SubjectName, "CN = Microsoft Windows Production PCA 2011");
    EXPECT_EQ(revoked->DateOfAddition, "2024-02-01");
    EXPECT_EQ(trust::BuiltInDb()[0].Der, der);
    // The other db certificates are not revoked.
    for (std::size_t i = 1; i < trust::BuiltInDb().size(); ++i) {
        const std::vector<uint8_t>& other = trust::BuiltInDb()[i].Der;
        const std::array<uint8_t, 20> digest = Sha1Digest(other.data(), other.size());
        EXPECT_EQ(list.FindCertificate(HexText(digest.data(), digest.size())), nullptr) << trust::BuiltInDb()[i].Name;
    }
}

// The signed x64 update that Microsoft publishes (an EFI_TIME, a WIN_CERTIFICATE_UEFI_GUID, then
// EFI_SIGNATURE_LISTs of SHA-256 entries): every hash it revokes is an x64 Authenticode hash of the
// list, so the list that is built in is the one that firmware gets.
TEST(TrustData, SignedX64UpdateAgreesWithTheList)
{
    const std::vector<uint8_t> update = ReadBytes(Objects + "dbx/DBXUpdate-amd64.bin");
    ASSERT_GT(update.size(), 16u + 24u);
    const uint8_t sha256Type[16] = {0x26, 0x16, 0xC4, 0xC1, 0x4C, 0x50, 0x92, 0x40,
                                    0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28};  // EFI_CERT_SHA256_GUID
    std::set<std::array<uint8_t, 32>> x64;
    for (const trust::RevokedImage& image : trust::BuiltInRevocationList().Images) {
        if (image.Arch == trust::Architecture::X64 && image.HasAuthenticodeHash) x64.insert(image.AuthenticodeHash);
    }
    std::size_t at = 16 + little_endian::Load32(&update[16]);  // past the time and the signature
    std::size_t hashes = 0;
    while (at + 28 <= update.size()) {
        const uint8_t* list = &update[at];
        const uint32_t listSize = little_endian::Load32(list + 16);
        const uint32_t headerSize = little_endian::Load32(list + 20);
        const uint32_t entrySize = little_endian::Load32(list + 24);
        ASSERT_EQ(std::memcmp(list, sha256Type, 16), 0) << "at " << at;
        ASSERT_EQ(entrySize, 16u + 32u);  // the owner's GUID, the hash
        ASSERT_LE(at + listSize, update.size());
        for (std::size_t entry = at + 28 + headerSize; entry + entrySize <= at + listSize; entry += entrySize) {
            std::array<uint8_t, 32> hash;
            std::memcpy(hash.data(), &update[entry + 16], 32);
            EXPECT_TRUE(x64.count(hash)) << HexText(hash.data(), 32);
            ++hashes;
        }
        at += listSize;
    }
    EXPECT_EQ(at, update.size());
    EXPECT_EQ(hashes, 443u);
}

// The SVN entries: their values decoded, against the version and GUID that the list writes beside
// them.
TEST(TrustData, SecurityVersions)
{
    const nlohmann::json json = ReadList();
    ASSERT_FALSE(json.is_discarded());
    const trust::RevocationList& list = trust::BuiltInRevocationList();
    ASSERT_EQ(list.SecurityVersions.size(), json["svns"].size());
    for (std::size_t i = 0; i < list.SecurityVersions.size(); ++i) {
        const nlohmann::json& entry = json["svns"][i];
        const trust::SecurityVersion& version = list.SecurityVersions[i];
        SCOPED_TRACE(entry["filename"].get<std::string>());
        EXPECT_EQ(version.FileName, entry["filename"].get<std::string>());
        EXPECT_EQ(std::to_string(version.Major) + "." + std::to_string(version.Minor), entry["version"].get<std::string>());
        // "{9d132b61-59d5-4388-ab1c-185c3cb2eb92} == EFI_BOOTMGR_DBXSVN_GUID"
        EXPECT_EQ("{" + version.Guid + "}", entry["guid"].get<std::string>().substr(0, 38));
        const std::optional<trust::SecurityVersion> decoded = trust::DecodeSecurityVersion(Hash(entry["value"].get<std::string>()));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->Guid, version.Guid);
    }
    EXPECT_EQ(list.SecurityVersions.at(0).Guid, "9d132b61-59d5-4388-ab1c-185c3cb2eb92");
    EXPECT_EQ(list.SecurityVersions.at(0).Major, 9u);

    // Minor and major apart, each 16 bits; a value of another layout is not read.
    const std::optional<trust::SecurityVersion> both =
        trust::DecodeSecurityVersion(Hash("01612B139DD5598843AB1C185C3CB2EB9234120A010000000000000000000000"));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->Minor, 0x1234u);
    EXPECT_EQ(both->Major, 0x010Au);
    EXPECT_FALSE(trust::DecodeSecurityVersion(Hash("02612B139DD5598843AB1C185C3CB2EB92000009000000000000000000000000")));
}

// The date of the data: the commit date in the vendored README.
TEST(TrustData, DateOfTheData)
{
    std::ifstream file(Objects + "README.md");
    std::stringstream readme;
    readme << file.rdbuf();
    // "(commit <hex>, YYYY-MM-DD)"
    const std::string text = readme.str();
    const std::size_t commit = text.find("(commit ");
    ASSERT_NE(commit, std::string::npos);
    const std::size_t comma = text.find(", ", commit);
    ASSERT_NE(comma, std::string::npos);
    const std::string hash = text.substr(commit + 8, comma - commit - 8);
    EXPECT_TRUE(!hash.empty() && hash.find_first_not_of("0123456789abcdef") == std::string::npos) << hash;
    const std::string date = text.substr(comma + 2, 10);
    ASSERT_EQ(text.substr(comma + 12, 1), ")");
    EXPECT_EQ(date, trust::TrustDataDate);
    EXPECT_EQ(trust::BuiltInRevocationList().Date, trust::TrustDataDate);  // the About box's: tests/app
}

}  // namespace

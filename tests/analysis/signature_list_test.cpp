// The signature-list decoder on lists built here from the vendored db certificates, on the signed
// dbx update that Microsoft ships (third_party/secureboot-objects), and on damaged lists.
#include "analysis/efi/signature_list.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <mbedtls/sha1.h>

#include "analysis/trust/trust_data.h"
#include "base/little_endian.h"
#include "tests/test_support.h"

namespace {

// Every file these tests read comes from the vendored secureboot-objects folder under the build's
// third-party root.
const std::string Objects = std::string(KESTREL_THIRD_PARTY) + "/secureboot-objects/";
// Owner GUID that List writes before every entry, and the owner the dbx update test expects on
// each of its entries.
constexpr char MicrosoftOwner[] = "77fa9abd-0359-4d32-bd60-28f4e78f784b";
// A type GUID the decoder has no kind for, so its entries come back as Kind::Other. Its digits run
// in order, which makes the byte swaps in GuidBytes easy to see.
constexpr char OtherType[] = "00112233-4455-6677-8899-aabbccddeeff";

// The 16 bytes of a GUID in the EFI byte order from its text.
std::vector<uint8_t> GuidBytes(const std::string& text)
{
    // Dropping the dashes leaves the 32 hex digits of a 36-character GUID text. Shorter text makes
    // substr or stoul throw in the loop below.
    std::string hex;
    for (char c : text) {
        if (c != '-') hex += c;
    }
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < 32; i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    // The first three fields (4, 2 and 2 bytes) are stored little-endian and the last 8 bytes stay
    // in text order. For OtherType, the text 00112233-4455-6677 becomes the bytes 33 22 11 00 55
    // 44 77 66, followed by 88 99 aa … ff unchanged.
    std::swap(bytes[0], bytes[3]);
    std::swap(bytes[1], bytes[2]);
    std::swap(bytes[4], bytes[5]);
    std::swap(bytes[6], bytes[7]);
    return bytes;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

void Append32(std::vector<uint8_t>& to, uint32_t value)
{
    uint8_t bytes[4];
    // Header sizes in a signature list are 32-bit little-endian, so each one is stored through
    // this helper.
    little_endian::Store32(bytes, value);
    to.insert(to.end(), bytes, bytes + 4);
}

// One EFI_SIGNATURE_LIST of `type` holding `entries` (all of one length), each owned by
// Microsoft, with a header of the type's own of `headerSize` zero bytes. The sizes are as given when
// not zero, computed otherwise.
std::vector<uint8_t> List(const std::string& type, const std::vector<std::vector<uint8_t>>& entries, uint32_t headerSize = 0,
                          uint32_t listSize = 0, uint32_t signatureSize = 0)
{
    // The length of the first entry stands for all of them, because a list has one SignatureSize.
    // Entries of differing lengths would give a header that disagrees with the bytes.
    const uint32_t dataLength = entries.empty() ? 0 : static_cast<uint32_t>(entries[0].size());
    // Each signature is the 16-byte owner GUID followed by its data.
    if (signatureSize == 0) signatureSize = 16 + dataLength;
    // 28 is the fixed header: a 16-byte type GUID and three 32-bit sizes. Two 32-byte hashes with
    // no type header give 28 + 2 × 48 = 124, the figure DamagedLists relies on. A nonzero size
    // passed in is written as given while the bytes still follow `entries`, which is how tests
    // build inconsistent headers.
    if (listSize == 0) listSize = 28 + headerSize + static_cast<uint32_t>(entries.size()) * (16 + dataLength);
    std::vector<uint8_t> list = GuidBytes(type);
    Append32(list, listSize);
    Append32(list, headerSize);
    Append32(list, signatureSize);
    // resize zero-fills the type-specific header of `headerSize` bytes, which the decoder must
    // skip.
    list.resize(list.size() + headerSize);
    for (const std::vector<uint8_t>& entry : entries) {
        Append(list, GuidBytes(MicrosoftOwner));
        Append(list, entry);
    }
    return list;
}

// Every byte equals `fill`, so entries built with different fills can be told apart after parsing.
std::vector<uint8_t> Hash(uint8_t fill, std::size_t length = 32) { return std::vector<uint8_t>(length, fill); }

std::string Sha1Text(const std::vector<uint8_t>& bytes)
{
    uint8_t digest[20];
    // The digest is checked for success before it is turned into the hex text that Sha1Thumbprint
    // is compared with.
    EXPECT_EQ(mbedtls_sha1(bytes.data(), bytes.size(), digest), 0);
    return HexText(digest, sizeof digest);
}

TEST(SignatureList, GuidTextIsLowerCaseInTheEfiByteOrder)
{
    const uint8_t x509[16] = {0xA1, 0x59, 0xC0, 0xA5, 0xE4, 0x94, 0xA7, 0x4A, 0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72};
    EXPECT_EQ(efi::GuidText(x509), "a5c059a1-94e4-4aa7-87b5-ab155c2bf072");
    // Round trip: GuidText undoes the swaps GuidBytes makes, giving back the original lower-case
    // text.
    EXPECT_EQ(efi::GuidText(GuidBytes(OtherType).data()), OtherType);
}

// The five db certificates, a list each (a list's entries share one size): their subjects as Mbed
// TLS and OpenSSL write them, their CNs, and their thumbprints, that of the Windows PCA 2011 as
// the revocation list names it.
TEST(SignatureList, DbCertificates)
{
    struct Case {
        const char* File;
        const char* Subject;
        const char* CommonName;
    };
    const Case cases[] = {
        {"MicWinProPCA2011_2011-10-19.der", "C=US, ST=Washington, L=Redmond, O=Microsoft Corporation, CN=Microsoft Windows Production PCA 2011",
         "Microsoft Windows Production PCA 2011"},
        {"MicCorUEFCA2011_2011-06-27.der", "C=US, ST=Washington, L=Redmond, O=Microsoft Corporation, CN=Microsoft Corporation UEFI CA 2011",
         "Microsoft Corporation UEFI CA 2011"},
        {"windows_uefi_ca_2023.der", "C=US, O=Microsoft Corporation, CN=Windows UEFI CA 2023", "Windows UEFI CA 2023"},
        {"microsoft_uefi_ca_2023.der", "C=US, O=Microsoft Corporation, CN=Microsoft UEFI CA 2023", "Microsoft UEFI CA 2023"},
        {"microsoft_option_rom_uefi_ca_2023.der", "C=US, O=Microsoft Corporation, CN=Microsoft Option ROM UEFI CA 2023",
         "Microsoft Option ROM UEFI CA 2023"},
    };
    // All five lists are concatenated into one buffer, exercising the decoder's walk from one list
    // to the next.
    std::vector<uint8_t> lists;
    std::vector<std::vector<uint8_t>> ders;
    for (const Case& c : cases) {
        ders.push_back(ReadBytes(Objects + "db/" + c.File));
        // Stops the test when a vendored certificate was not read at a plausible size, before
        // building lists from it.
        ASSERT_GT(ders.back().size(), 500u) << c.File;
        Append(lists, List(efi::CertX509Guid, {ders.back()}));
    }
    const efi::SignatureDatabase database = efi::ParseSignatureLists(lists.data(), lists.size());
    // Gtest evaluates the streamed message only when the expectation fails, so Problems[0] is read
    // only when Problems is not empty.
    EXPECT_TRUE(database.Problems.empty()) << database.Problems[0];
    // ASSERT rather than EXPECT, so the indexing in the loop below stays in range.
    ASSERT_EQ(database.Entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].File);
        const efi::SignatureEntry& entry = database.Entries[i];
        EXPECT_EQ(entry.What, efi::SignatureEntry::Kind::X509);
        EXPECT_EQ(entry.TypeGuid, efi::CertX509Guid);
        EXPECT_EQ(entry.OwnerGuid, MicrosoftOwner);
        // Data is the DER alone; the owner GUID in front of it has been split off into OwnerGuid.
        EXPECT_EQ(entry.Data, ders[i]);
        EXPECT_TRUE(entry.Parsed);
        EXPECT_EQ(entry.Subject, cases[i].Subject);
        EXPECT_EQ(entry.CommonName, cases[i].CommonName);
        // The thumbprint is the SHA-1 of the whole DER, as written by HexText.
        EXPECT_EQ(entry.Sha1Thumbprint, Sha1Text(ders[i]));
    }
    // Ties the decoder's thumbprint format to the one FindCertificate accepts. ASSERT_NE guards
    // the dereference on the next line.
    ASSERT_NE(trust::BuiltInRevocationList().FindCertificate(database.Entries[0].Sha1Thumbprint), nullptr);
    EXPECT_EQ(trust::BuiltInRevocationList().FindCertificate(database.Entries[0].Sha1Thumbprint)->SubjectName,
              "CN = Microsoft Windows Production PCA 2011");
}

// Entries of the X.509 type that are not certificates, and of a type this decoder does not know.
TEST(SignatureList, UnparsedCertificatesAndOtherTypes)
{
    // Starts like a DER SEQUENCE that claims 256 content bytes but holds only 3, so certificate
    // parsing must fail.
    const std::vector<uint8_t> notDer = {0x30, 0x82, 0x01, 0x00, 0x01, 0x02, 0x03};
    std::vector<uint8_t> lists = List(efi::CertX509Guid, {notDer});
    // Two 5-byte entries of an unknown type after a 3-byte type header: 28 + 3 + 2 × 21 = 73
    // bytes.
    Append(lists, List(OtherType, {Hash(0x11, 5), Hash(0x22, 5)}, 3));
    const efi::SignatureDatabase database = efi::ParseSignatureLists(lists.data(), lists.size());
    // Neither an unparsable certificate nor an unknown type is reported as a problem.
    EXPECT_TRUE(database.Problems.empty());
    ASSERT_EQ(database.Entries.size(), 3u);
    EXPECT_EQ(database.Entries[0].What, efi::SignatureEntry::Kind::X509);
    EXPECT_FALSE(database.Entries[0].Parsed);
    EXPECT_EQ(database.Entries[0].Subject, "");
    EXPECT_EQ(database.Entries[0].CommonName, "");
    // A thumbprint is computed from the raw bytes even when they do not parse.
    EXPECT_EQ(database.Entries[0].Sha1Thumbprint, Sha1Text(notDer));
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(database.Entries[i].What, efi::SignatureEntry::Kind::Other);
        EXPECT_EQ(database.Entries[i].TypeGuid, OtherType);
        // Only X.509 entries get a thumbprint.
        EXPECT_EQ(database.Entries[i].Sha1Thumbprint, "");
    }
    // The second entry's data being intact shows that the 3-byte header was skipped exactly.
    EXPECT_EQ(database.Entries[2].Data, Hash(0x22, 5));
}

// Microsoft's signed dbx update for x64 holds, after its authentication header, one list of the
// Authenticode hashes of the revocation list's x64 images: all of them (those the list marks as
// optional too), nothing else.
TEST(SignatureList, DbxUpdateHoldsTheBuiltInListsX64Hashes)
{
    const std::vector<uint8_t> file = ReadBytes(Objects + "dbx/DBXUpdate-amd64.bin");
    ASSERT_GT(file.size(), 1000u);
    std::string problem;
    // Strips the EFI_TIME and the signature. On failure it returns no value and fills `problem`,
    // which the assertion prints.
    const std::optional<std::vector<uint8_t>> payload = efi::StripTimeBasedAuthentication(file.data(), file.size(), &problem);
    ASSERT_TRUE(payload) << problem;
    const efi::SignatureDatabase database = efi::ParseSignatureLists(payload->data(), payload->size());
    EXPECT_TRUE(database.Problems.empty()) << database.Problems[0];

    std::set<std::vector<uint8_t>> expected;
    std::size_t optional = 0;
    for (const trust::RevokedImage& image : trust::BuiltInRevocationList().Images) {
        // Images without an Authenticode hash cannot appear in a hash dbx, so they are left out of
        // `expected`.
        if (image.Arch != trust::Architecture::X64 || !image.HasAuthenticodeHash) continue;
        expected.insert(std::vector<uint8_t>(image.AuthenticodeHash.begin(), image.AuthenticodeHash.end()));
        optional += image.Optional;
    }
    // Ensures the comparison actually covers images the list marks optional.
    ASSERT_GT(optional, 0u);
    std::set<std::vector<uint8_t>> parsed;
    for (const efi::SignatureEntry& entry : database.Entries) {
        EXPECT_EQ(entry.What, efi::SignatureEntry::Kind::Sha256);
        EXPECT_EQ(entry.OwnerGuid, MicrosoftOwner);
        parsed.insert(entry.Data);
    }
    // Sets drop repeats, so the size check added to the set equality also proves the update holds
    // no duplicate hash.
    EXPECT_EQ(database.Entries.size(), expected.size());
    EXPECT_EQ(parsed, expected);
}

// Damaged lists: where parsing stops, the entries before it, the one problem line.
TEST(SignatureList, DamagedLists)
{
    const std::vector<uint8_t> twoHashes = List(efi::CertSha256Guid, {Hash(1), Hash(2)});
    auto then = [](std::vector<uint8_t> first, const std::vector<uint8_t>& second) {
        Append(first, second);
        return first;
    };
    auto cut = [](std::vector<uint8_t> bytes, std::size_t length) {
        bytes.resize(length);
        return bytes;
    };
    // Overwrites one 32-bit header field. In a list header, ListSize sits at 16, HeaderSize at 20
    // and SignatureSize at 24.
    auto patched = [](std::vector<uint8_t> bytes, std::size_t at, uint32_t value) {
        little_endian::Store32(bytes.data() + at, value);
        return bytes;
    };
    // A second list, after the first's 124 bytes, of one 16-byte entry: 60 bytes.
    const std::vector<uint8_t> firstThenOther = then(twoHashes, List(OtherType, {Hash(1, 16)}));
    struct Case {
        const char* Name;
        std::vector<uint8_t> Data;
        std::size_t Entries;
        const char* Problem;  // empty: none
    };
    // Traces: cutting at 28 + 48 + 20 = 96 bytes leaves the second entry short, so one entry is
    // read. ListSize 1092 = 28 + 1000 + 2 × 32 counts 2 entries of 32 bytes past a 1000-byte
    // header, so none fit in 60 bytes. 123 − 28 = 95 bytes are not a multiple of 48, so the list
    // yields no entry. The garbage starts at 124 + 28 + 19 = 171, and its 0xEE bytes read as
    // 4008636142.
    const Case cases[] = {
        {"empty", {}, 0, ""},
        {"a list without entries", List(OtherType, {}), 0, ""},
        {"cut within its second entry", cut(twoHashes, 28 + 48 + 20), 1,
         "signature list 1 at offset 0: SignatureListSize 124 runs past the end of the data (96 bytes left); 1 of its 2 entries read"},
        {"cut within the second list's header", cut(then(twoHashes, twoHashes), 124 + 20), 2,
         "signature list 2 at offset 124: 20 bytes left, fewer than a list header (28)"},
        {"ListSize under 28", patched(firstThenOther, 124 + 16, 27), 2,
         "signature list 2 at offset 124: SignatureListSize 27 is smaller than the list header (28 bytes)"},
        {"SignatureSize 0", patched(firstThenOther, 124 + 24, 0), 2,
         "signature list 2 at offset 124: SignatureSize 0 is smaller than the owner GUID (16 bytes)"},
        {"SignatureSize 15", patched(firstThenOther, 124 + 24, 15), 2,
         "signature list 2 at offset 124: SignatureSize 15 is smaller than the owner GUID (16 bytes)"},
        {"HeaderSize huge", patched(firstThenOther, 124 + 20, 0xFFFFFFF0), 2,
         "signature list 2 at offset 124: SignatureHeaderSize 4294967280 does not fit in a list of 60 bytes"},
        {"HeaderSize past the end", patched(patched(firstThenOther, 124 + 20, 1000), 124 + 16, 1092), 2,
         "signature list 2 at offset 124: SignatureListSize 1092 runs past the end of the data (60 bytes left); 0 of its 2 entries read"},
        {"entries not filling the list", List(efi::CertSha256Guid, {Hash(1), Hash(2)}, 0, 28 + 48 + 47), 0,
         "signature list 1 at offset 0: 95 bytes of entries are not a whole number of 48-byte entries"},
        {"a SHA-256 entry of 31 bytes", then(twoHashes, List(efi::CertSha256Guid, {Hash(3, 31)})), 2,
         "signature list 2 at offset 124: an EFI_CERT_SHA256 entry holds 31 bytes, not 32"},
        {"two good lists then garbage", then(then(twoHashes, List(OtherType, {Hash(4, 3)})), std::vector<uint8_t>(30, 0xEE)), 3,
         "signature list 3 at offset 171: SignatureHeaderSize 4008636142 does not fit in a list of 4008636142 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const efi::SignatureDatabase database = efi::ParseSignatureLists(c.Data.data(), c.Data.size());
        EXPECT_EQ(database.Entries.size(), c.Entries);
        // An empty Problem text marks a case that must parse cleanly.
        if (*c.Problem) {
            // Parsing stops at the first damage, so each damaged case reports exactly one line.
            ASSERT_EQ(database.Problems.size(), 1u);
            EXPECT_EQ(database.Problems[0], c.Problem);
        } else {
            EXPECT_TRUE(database.Problems.empty()) << database.Problems[0];
        }
        // Only the first two entries are checked. In every case they are twoHashes' Hash(1) and
        // Hash(2); any later entry differs.
        for (std::size_t i = 0; i < database.Entries.size() && i < 2; ++i) EXPECT_EQ(database.Entries[i].Data, Hash(1 + i));
    }
}

// Data past the bound is not read, and says so; what lies within it is.
TEST(SignatureList, DataPastTheBoundIsNotRead)
{
    // One list of exactly the bound, a single entry filling it, then more lists.
    const uint32_t entryLength = static_cast<uint32_t>(efi::MaxDatabaseLength - 28);
    // The entry's data is the bound minus the 28-byte header and the 16-byte owner GUID, so the
    // list ends exactly at MaxDatabaseLength.
    std::vector<uint8_t> data = List(OtherType, {Hash(5, entryLength - 16)});
    ASSERT_EQ(data.size(), efi::MaxDatabaseLength);
    // A 76-byte SHA-256 list (28 + 48) that lies wholly past the bound.
    Append(data, List(efi::CertSha256Guid, {Hash(1)}));
    const efi::SignatureDatabase database = efi::ParseSignatureLists(data.data(), data.size());
    ASSERT_EQ(database.Entries.size(), 1u);
    EXPECT_EQ(database.Entries[0].Data.size(), entryLength - 16);
    ASSERT_EQ(database.Problems.size(), 1u);
    // 1048652 = 1048576 + 76: only the appended list is skipped, and that is reported as the
    // single problem.
    EXPECT_EQ(database.Problems[0], "the data is 1048652 bytes; those after the first 1048576 were not read");
}

TEST(SignatureList, EfivarsFiles)
{
    // An efivars file needs at least the 4-byte attributes word, so empty or 3-byte input gives no
    // body.
    EXPECT_FALSE(efi::ReadEfivarsFile({}));
    EXPECT_FALSE(efi::ReadEfivarsFile({0x27, 0, 0}));
    const std::optional<efi::VariableBody> attributesOnly = efi::ReadEfivarsFile({0x27, 0, 0, 0});
    ASSERT_TRUE(attributesOnly);
    EXPECT_EQ(attributesOnly->Attributes, 0x27u);
    EXPECT_TRUE(attributesOnly->Data.empty());
    // The attributes are little-endian, so 07 00 00 80 reads as 0x80000007; the remaining bytes
    // are the variable data.
    const std::optional<efi::VariableBody> body = efi::ReadEfivarsFile({0x07, 0x00, 0x00, 0x80, 0xA1, 0x59});
    ASSERT_TRUE(body);
    EXPECT_EQ(body->Attributes, 0x80000007u);
    EXPECT_EQ(body->Data, (std::vector<uint8_t>{0xA1, 0x59}));
}

// The authentication header of the dbx update changed field by field.
TEST(SignatureList, DamagedAuthenticationHeaders)
{
    const std::vector<uint8_t> file = ReadBytes(Objects + "dbx/DBXUpdate-amd64.bin");
    ASSERT_GT(file.size(), 40u);
    // dwLength sits right after the 16-byte EFI_TIME and is read from the unchanged file, so the
    // cut lengths below are computed from the real signature size.
    const uint32_t certificateLength = little_endian::Load32(file.data() + 16);
    struct Case {
        const char* Name;
        std::size_t At;  // where `Value` is stored, 32 bits, or the length to cut to when `Cut`
        uint32_t Value;
        bool Cut;
        const char* Problem;
    };
    // 40 = a 16-byte EFI_TIME plus a 24-byte header (dwLength, a 16-bit revision and type sharing
    // the word at 20, and the CertType GUID at 24). 0x0EF10100 keeps type 0x0EF1 and changes only
    // the revision. 0x00020200 keeps revision 0x0200 and changes only the type. A cut at dwLength
    // + 15 is one byte short of the signature, and a cut at dwLength + 16 ends exactly at it.
    const Case cases[] = {
        {"shorter than the headers", 39, 0, true, "39 bytes, fewer than an EFI_TIME and a WIN_CERTIFICATE_UEFI_GUID header (40)"},
        {"revision 0x0100", 20, 0x0EF10100, false, "WIN_CERTIFICATE revision 0x0100, not 0x0200"},
        {"type WIN_CERT_TYPE_PKCS_SIGNED_DATA", 20, 0x00020200, false, "WIN_CERTIFICATE type 0x0002, not WIN_CERT_TYPE_EFI_GUID (0x0EF1)"},
        {"another CertType", 24, 0x4AAFD29E, false, "CertType 4aafd29e-68df-49ee-8aa9-347d375665a7, not EFI_CERT_TYPE_PKCS7_GUID"},
        {"dwLength under its header", 16, 23, false, "dwLength 23 is smaller than the WIN_CERTIFICATE_UEFI_GUID header (24 bytes)"},
        {"cut within the signature", certificateLength + 15, 0, true, "dwLength 3321 runs past the end of the data (3320 bytes after the EFI_TIME)"},
        {"cut at the end of the signature", certificateLength + 16, 0, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> data = file;
        if (c.Cut) {
            data.resize(c.At);
        } else {
            little_endian::Store32(data.data() + c.At, c.Value);
        }
        std::string problem;
        const std::optional<std::vector<uint8_t>> payload = efi::StripTimeBasedAuthentication(data.data(), data.size(), &problem);
        EXPECT_EQ(problem, c.Problem);
        // A payload comes back exactly when no problem text is set.
        EXPECT_EQ(payload.has_value(), !*c.Problem);
        if (payload) {
            // The only successful case is the cut right after the signature, which leaves no
            // signature lists behind it.
            EXPECT_TRUE(payload->empty());
        }
    }
    // Null data of length zero, with no place to put a problem, still yields no payload.
    EXPECT_FALSE(efi::StripTimeBasedAuthentication(nullptr, 0, nullptr));
}

}  // namespace

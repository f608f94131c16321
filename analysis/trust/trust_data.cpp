// The built-in trust and revocation data: the records of trust_data.h made once, at first use,
// from the tables that the build writes (trust_tables.h), and the lookups over them.
#include "analysis/trust/trust_data.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "analysis/trust/trust_tables.h"

namespace trust {
namespace {

template <std::size_t N>
std::array<uint8_t, N> ArrayOf(const uint8_t (&bytes)[N])
{
    std::array<uint8_t, N> out;
    std::copy(bytes, bytes + N, out.begin());
    return out;
}

std::string LowerCase(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The positions of `count` entries in the order that `less` gives them, equal ones in the list's.
template <typename Less>
std::vector<uint32_t> Order(std::size_t count, Less less)
{
    std::vector<uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), less);
    return order;
}

// The first entry in `order` whose key equals `key`, when `order` indexes all `count` entries;
// otherwise the first in the list's order. `has` says whether an entry has the key at all.
template <typename Entry, typename Key, typename KeyOf, typename Has>
const Entry* Find(const std::vector<Entry>& entries, const std::vector<uint32_t>& order, const Key& key, KeyOf keyOf, Has has)
{
    if (order.size() == entries.size()) {
        auto at = std::lower_bound(order.begin(), order.end(), key, [&](uint32_t index, const Key& wanted) {
            const Entry& entry = entries[index];
            return !has(entry) || keyOf(entry) < wanted;  // those without the key sort first
        });
        if (at != order.end() && has(entries[*at]) && keyOf(entries[*at]) == key) return &entries[*at];
        return nullptr;
    }
    for (const Entry& entry : entries) {
        if (has(entry) && keyOf(entry) == key) return &entry;
    }
    return nullptr;
}

RevocationList MakeRevocationList()
{
    RevocationList list;
    list.Date = TrustDataDate;
    list.Images.reserve(tables::ImageCount);
    for (std::size_t i = 0; i < tables::ImageCount; ++i) {
        const tables::ImageRow& row = tables::Images[i];
        RevokedImage image;
        image.Arch = row.Arch;
        image.AuthenticodeHash = ArrayOf(row.AuthenticodeHash);
        image.FlatHash = ArrayOf(row.FlatHash);
        image.FlatSha1 = ArrayOf(row.FlatSha1);
        image.HasAuthenticodeHash = row.HasAuthenticodeHash;
        image.HasFlatHash = row.HasFlatHash;
        image.HasFlatSha1 = row.HasFlatSha1;
        image.Optional = row.Optional;
        image.FileName = tables::ImageText + row.FileName;
        image.Description = tables::ImageText + row.Description;
        image.SigningAuthority = tables::ImageText + row.SigningAuthority;
        image.DateOfAddition = tables::ImageText + row.DateOfAddition;
        list.Images.push_back(std::move(image));
    }
    for (std::size_t i = 0; i < tables::CertificateCount; ++i) {
        const tables::CertificateRow& row = tables::Certificates[i];
        list.Certificates.push_back(RevokedCertificate{row.Sha1Thumbprint, row.SubjectName, row.Description, row.DateOfAddition});
    }
    for (std::size_t i = 0; i < tables::SvnCount; ++i) {
        const tables::SvnRow& row = tables::Svns[i];
        // The generator takes every value; one this program cannot read is kept with its names
        // and version 0.0 rather than dropped (the tests check that every built-in one is read).
        SecurityVersion version = DecodeSecurityVersion(ArrayOf(row.Value)).value_or(SecurityVersion{});
        version.FileName = row.FileName;
        version.Description = row.Description;
        list.SecurityVersions.push_back(std::move(version));
    }
    list.IndexEntries();
    return list;
}

}  // namespace

void RevocationList::IndexEntries()
{
    // Entries without the hash first, then by the hash: a binary search skips the former.
    ByAuthenticodeHash = Order(Images.size(), [this](uint32_t a, uint32_t b) {
        const RevokedImage& x = Images[a];
        const RevokedImage& y = Images[b];
        if (x.HasAuthenticodeHash != y.HasAuthenticodeHash) return !x.HasAuthenticodeHash;
        return x.AuthenticodeHash < y.AuthenticodeHash;
    });
    ByFlatHash = Order(Images.size(), [this](uint32_t a, uint32_t b) {
        const RevokedImage& x = Images[a];
        const RevokedImage& y = Images[b];
        if (x.HasFlatHash != y.HasFlatHash) return !x.HasFlatHash;
        return x.FlatHash < y.FlatHash;
    });
    ByThumbprint = Order(Certificates.size(), [this](uint32_t a, uint32_t b) {
        return LowerCase(Certificates[a].Sha1Thumbprint) < LowerCase(Certificates[b].Sha1Thumbprint);
    });
}

const RevokedImage* RevocationList::FindImage(const std::array<uint8_t, 32>& authenticodeSha256) const
{
    return Find(Images, ByAuthenticodeHash, authenticodeSha256, [](const RevokedImage& image) { return image.AuthenticodeHash; },
                [](const RevokedImage& image) { return image.HasAuthenticodeHash; });
}

const RevokedImage* RevocationList::FindFlatHash(const std::array<uint8_t, 32>& fileSha256) const
{
    return Find(Images, ByFlatHash, fileSha256, [](const RevokedImage& image) { return image.FlatHash; },
                [](const RevokedImage& image) { return image.HasFlatHash; });
}

const RevokedCertificate* RevocationList::FindCertificate(const std::string& sha1Thumbprint) const
{
    return Find(Certificates, ByThumbprint, LowerCase(sha1Thumbprint),
                [](const RevokedCertificate& certificate) { return LowerCase(certificate.Sha1Thumbprint); },
                [](const RevokedCertificate&) { return true; });
}

std::optional<SecurityVersion> DecodeSecurityVersion(const std::array<uint8_t, 32>& value)
{
    if (value[0] != 1) return std::nullopt;
    const uint8_t* guid = value.data() + 1;
    char text[40];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid[3], guid[2],
                  guid[1], guid[0], guid[5], guid[4], guid[7], guid[6], guid[8], guid[9], guid[10], guid[11], guid[12], guid[13],
                  guid[14], guid[15]);
    SecurityVersion version;
    version.Guid = text;
    version.Minor = static_cast<uint32_t>(value[17] | value[18] << 8);
    version.Major = static_cast<uint32_t>(value[19] | value[20] << 8);
    return version;
}

const std::vector<DbCertificate>& BuiltInDb()
{
    static const std::vector<DbCertificate> db = [] {
        std::vector<DbCertificate> out;
        for (std::size_t i = 0; i < tables::DbCount; ++i) {
            const tables::DbRow& row = tables::Db[i];
            out.push_back(DbCertificate{row.Name, row.Role, std::vector<uint8_t>(row.Der, row.Der + row.DerSize)});
        }
        return out;
    }();
    return db;
}

const RevocationList& BuiltInRevocationList()
{
    static const RevocationList list = MakeRevocationList();
    return list;
}

}  // namespace trust

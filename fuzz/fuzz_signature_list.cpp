// UEFI signature lists: any bytes through efi::ParseSignatureLists, read as a signed update through
// StripTimeBasedAuthentication (its payload then parsed too), and as an efivarfs file through
// ReadEfivarsFile.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/efi/signature_list.h"

namespace {

// A problem text must be a single line that is not empty; an empty string or any line break
// aborts.
void CheckLine(const std::string& line)
{
    if (line.empty() || line.find('\n') != std::string::npos) std::abort();
}

// Only the lowercase 36-character form passes: dashes at positions 8, 13, 18 and 23, and the
// digits 0-9 or a-f everywhere else, so an uppercase hex digit aborts.
void CheckGuid(const std::string& text)
{
    if (text.size() != 36) std::abort();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
    }
}

void CheckDatabase(const uint8_t* data, std::size_t size)
{
    const efi::SignatureDatabase database = efi::ParseSignatureLists(data, size);
    if (database.Entries.size() > efi::MaxEntries) std::abort();
    // A stop and the bytes past the bound, at most.
    if (database.Problems.size() > 2) std::abort();
    for (const std::string& line : database.Problems) CheckLine(line);
    // Input longer than MaxDatabaseLength must always produce at least one problem line.
    if (size > efi::MaxDatabaseLength && database.Problems.empty()) std::abort();
    // The entries, with their owners, lie within what was read.
    std::size_t entryBytes = 0;
    for (const efi::SignatureEntry& entry : database.Entries) {
        CheckGuid(entry.TypeGuid);
        CheckGuid(entry.OwnerGuid);
        // Each entry accounts for its owner GUID's bytes plus its data. The total must fit in what
        // was read, which is the input capped at MaxDatabaseLength.
        entryBytes += efi::OwnerGuidLength + entry.Data.size();
        switch (entry.What) {
        case efi::SignatureEntry::Kind::X509:
            if (entry.TypeGuid != efi::CertX509Guid || entry.Sha1Thumbprint.size() != 40) std::abort();
            // An X509 entry that failed to parse keeps its thumbprint but carries no subject and
            // no common name.
            if (!entry.Parsed && (!entry.Subject.empty() || !entry.CommonName.empty())) std::abort();
            break;
        case efi::SignatureEntry::Kind::Sha256:
            if (entry.TypeGuid != efi::CertSha256Guid || entry.Data.size() != 32) std::abort();
            break;
        case efi::SignatureEntry::Kind::Other:
            if (entry.TypeGuid == efi::CertX509Guid || entry.TypeGuid == efi::CertSha256Guid) std::abort();
            break;
        }
        // Parsed state, subject, common name and thumbprint belong to X509 entries only.
        if (entry.What != efi::SignatureEntry::Kind::X509 &&
            (entry.Parsed || !entry.Subject.empty() || !entry.CommonName.empty() || !entry.Sha1Thumbprint.empty())) {
            std::abort();
        }
    }
    if (entryBytes > std::min(size, efi::MaxDatabaseLength)) std::abort();
    // Whole lists give at least their headers' bytes besides the entries: what is left is no list.
    if (database.Problems.empty() && size > 0 && size < efi::SignatureListHeaderLength) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // An empty input hands the parser a null pointer, so it must not touch the data when the size
    // is 0.
    CheckDatabase(size ? data : nullptr, size);

    std::string problem;
    const auto payload = efi::StripTimeBasedAuthentication(data, size, &problem);
    if (payload) {
        // An accepted update is at least 40 bytes long and leaves no problem text.
        if (!problem.empty() || size < 40) std::abort();
        // The certificate length is read little-endian from bytes 16 to 19. The payload is
        // whatever follows the first 16 bytes and that many certificate bytes: with 100 bytes and
        // a length of 24, the payload is the last 60 bytes.
        const uint32_t certificateLength = static_cast<uint32_t>(data[16]) | static_cast<uint32_t>(data[17]) << 8 |
                                           static_cast<uint32_t>(data[18]) << 16 | static_cast<uint32_t>(data[19]) << 24;
        if (payload->size() != size - 16 - certificateLength) std::abort();
        // The payload is the input's own tail, byte for byte.
        if (!payload->empty() && std::memcmp(payload->data(), data + size - payload->size(), payload->size()) != 0) std::abort();
        CheckDatabase(payload->data(), payload->size());
    } else {
        CheckLine(problem);
    }

    const std::vector<uint8_t> file(data, data + size);
    const auto body = efi::ReadEfivarsFile(file);
    // An efivarfs file is a 4-byte little-endian attribute word followed by the data, so any 4
    // bytes or more must read. For example, 6 bytes give 2 data bytes.
    if (body.has_value() != (size >= 4)) std::abort();
    if (body) {
        if (body->Data.size() != size - 4 || (size > 4 && std::memcmp(body->Data.data(), data + 4, size - 4) != 0)) std::abort();
        if (body->Attributes != (static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                                 static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24)) {
            std::abort();
        }
    }
    return 0;
}

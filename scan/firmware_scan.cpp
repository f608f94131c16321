/*
 * Reads the firmware facts and the four Secure Boot variables (PK, KEK, db, dbx), and turns them
 * into one firmware record with a line for each key and a list of findings. ScanFirmware drives
 * the work: ReadFirmwareKey reads and counts each variable, the checks then walk the parsed
 * entries, and KeyLine writes each key's text last. A BIOS yields only its facts. With no facts
 * and no variable answering, the scan comes back without a record. When both db and dbx were read,
 * OwnTrust builds a TrustContext from the machine's own certificates and revocations.
 */
#include "scan/firmware_scan.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <set>

#include <mbedtls/x509_crt.h>

#include "analysis/efi/signature_list.h"
#include "analysis/trust/trust_data.h"
#include "base/text.h"

namespace {

// The certificate whose absence from db is told: boot managers signed from 2024 on chain to it.
constexpr char WindowsCa2023[] = "Windows UEFI CA 2023";
// Names shown on a key's line, at most.
constexpr std::size_t MaxShownSubjects = 8;

// Keeps the shown record together with the parsed lists, so ScanFirmware can inspect the entries
// after the counts are made.
struct ReadKey {
    FirmwareKeyRecord Record;
    efi::SignatureDatabase Lists;
};

// On a nonzero status, only Name and Status are filled and the lists stay empty. Otherwise each
// X509 entry adds one subject, taken from the common name, else the full subject, else a
// placeholder, so Subjects.size() equals Certificates.
ReadKey ReadFirmwareKey(const char16_t* name, const char16_t* guid)
{
    ReadKey key;
    key.Record.Name = name;
    std::vector<uint8_t> data;
    key.Record.Status = native::GetFirmwareVariable(name, guid, &data);
    if (key.Record.Status != 0) return key;
    key.Record.Bytes = data.size();
    key.Lists = efi::ParseSignatureLists(data.data(), data.size());
    for (const efi::SignatureEntry& entry : key.Lists.Entries) {
        switch (entry.What) {
        case efi::SignatureEntry::Kind::X509:
            ++key.Record.Certificates;
            key.Record.Subjects.push_back(!entry.CommonName.empty() ? entry.CommonName
                                          : !entry.Subject.empty()  ? entry.Subject
                                                                    : "a certificate that does not parse");
            break;
        case efi::SignatureEntry::Kind::Sha256: ++key.Record.Hashes; break;
        case efi::SignatureEntry::Kind::Other: ++key.Record.Others; break;
        }
    }
    key.Record.Problems = key.Lists.Problems;
    return key;
}

// Picks the word by count: Count(1, "certificate", "certificates") gives "1 certificate", and
// Count(3, ...) gives "3 certificates".
std::u16string Count(uint32_t count, const char* one, const char* many)
{
    return text::Format("%" PRIu32 " %s", count, count == 1 ? one : many);
}

// Why a variable could not be read, in words; empty for a status that says nothing more. The
// system's reader and an efivarfs folder's (a rescue stick's, or one given with --efivars) give
// these.
const char* VariableProblem(native::NTSTATUS status)
{
    // The empty default makes KeyLine leave out the ": " and the explanation, so only the status
    // in hexadecimal is shown.
    switch (status) {
    case native::StatusAccessDenied: return "run Kestrel as administrator";
    case native::StatusNotSupported: return "no UEFI variables";
    case native::StatusBufferOverflow: return "larger than 1 MiB, more than any variable holds";
    case native::StatusFileCorruptError: return "its file is shorter than the 4 bytes of attributes that start every variable";
    case native::StatusObjectTypeMismatch: return "not a regular file: a folder, pipe, device or socket stands in its place";
    case native::StatusReparsePointNotResolved: return "a loop of links";
    case native::StatusDeviceDataError: return "input/output error";
    case native::StatusInvalidParameter: return "the system refused the request";
    default: return "";
    }
}

std::u16string KeyLine(const FirmwareKeyRecord& key)
{
    // Pads the name to three characters so the lines align: "PK" becomes "PK  : ", "KEK" becomes
    // "KEK : " and "db" becomes "db  : ".
    std::u16string text = key.Name + std::u16string(key.Name.size() < 3 ? 3 - key.Name.size() : 0, u' ') + u" : ";
    // An absent variable counts as an answer ("not set"), not as a read failure.
    if (key.Status == native::StatusObjectNameNotFound) return text + u"not set";
    if (key.Status != 0) {
        const char* problem = VariableProblem(key.Status);
        return text + text::Format("not read (status 0x%08" PRIX32 "%s%s)", static_cast<uint32_t>(key.Status),
                                   *problem ? ": " : "", problem);
    }
    // A variable that was read but holds no entry of any kind is shown as "empty".
    if (key.Certificates == 0 && key.Hashes == 0 && key.Others == 0) return text + u"empty";
    std::vector<std::u16string> parts;
    if (key.Certificates != 0) {
        std::u16string part = Count(key.Certificates, "certificate", "certificates");
        // Names are listed only when there are at most MaxShownSubjects of them; with more, just
        // the count is shown.
        if (key.Certificates != 0 && key.Subjects.size() <= MaxShownSubjects) {
            std::u16string names;
            // Subjects come from firmware data, so control characters are escaped before they are
            // put on the line.
            for (const std::string& subject : key.Subjects) names += (names.empty() ? u"" : u", ") + text::EscapeControls(text::FromUtf8(subject));
            part += u" (" + names + u")";
        }
        parts.push_back(part);
    }
    if (key.Hashes != 0) parts.push_back(Count(key.Hashes, "SHA-256 hash", "SHA-256 hashes"));
    if (key.Others != 0) parts.push_back(Count(key.Others, "entry of another type", "entries of other types"));
    // Joins the parts with commas, for example "db  : 2 certificates (A, B), 1 SHA-256 hash".
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? u"" : u", ") + parts[i];
    return text;
}

void Add(FirmwareRecord& record, FirmwareFinding kind, std::u16string text)
{
    record.Findings.push_back({kind, std::move(text)});
}

// Converts the UTF-8 text to UTF-16 and then searches it in any letter case.
bool ContainsNoCase(const std::string& text, std::u16string_view pattern)
{
    return text::FindTextNoCase(text::FromUtf8(text), pattern).has_value();
}

// "2026-10-19": when a certificate stops being valid; empty when it does not parse.
std::string ValidTo(const std::vector<uint8_t>& der)
{
    // The certificate is initialised before parsing and freed on both paths. A DER that does not
    // parse leaves the date empty.
    mbedtls_x509_crt certificate;
    mbedtls_x509_crt_init(&certificate);
    std::string date;
    if (mbedtls_x509_crt_parse_der(&certificate, der.data(), der.size()) == 0) {
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", certificate.valid_to.year, certificate.valid_to.mon,
                      certificate.valid_to.day);
        date = text;
    }
    mbedtls_x509_crt_free(&certificate);
    return date;
}

// Any value other than 0, 5 or 12 is treated as X64.
trust::Architecture ArchitectureOf(uint16_t architecture)
{
    switch (architecture) {
    case 0: return trust::Architecture::Ia32;
    case 5: return trust::Architecture::Arm;
    case 12: return trust::Architecture::Arm64;
    default: return trust::Architecture::X64;
    }
}

// db: who the machine's certificates let boot (Microsoft's by their DER, any other as a PC
// maker's); dbx: its hashes and certificates as a revocation list, described by the built-in
// list's words where it has the same entry.
TrustContext OwnTrust(const efi::SignatureDatabase& db, const efi::SignatureDatabase& dbx)
{
    TrustContext context;
    // Marks the context as built from this machine's keys rather than the built-in ones.
    context.MachineKeys = true;
    for (const efi::SignatureEntry& entry : db.Entries) {
        // Only parsed X509 certificates become anchors; hashes and other entry types in db are
        // skipped.
        if (entry.What != efi::SignatureEntry::Kind::X509 || !entry.Parsed) continue;
        trust::DbRole role = trust::DbRole::Other;
        std::string name = !entry.CommonName.empty() ? entry.CommonName : entry.Subject;
        // An exact DER match with a built-in certificate replaces the role and the name. Anchors
        // and Roles are pushed together, so index i of each refers to the same certificate.
        for (const trust::DbCertificate& known : trust::BuiltInDb()) {
            if (known.Der == entry.Data) {
                role = known.Role;
                name = known.Name;
            }
        }
        context.Anchors.push_back({entry.Data, name});
        context.Roles.push_back(role);
    }
    // The context owns the list through OwnRevocations, while Revocations points at the same
    // object. Moving the shared_ptr does not move the list, so the pointer stays valid as long as
    // the context does.
    auto revocations = std::make_shared<trust::RevocationList>();
    revocations->Date = "this machine's dbx";
    const trust::RevocationList& builtIn = trust::BuiltInRevocationList();
    for (const efi::SignatureEntry& entry : dbx.Entries) {
        // Only 32-byte SHA-256 entries become revoked images. Each takes its file name and
        // description from the built-in entry with the same hash, else the generic "a boot file".
        if (entry.What == efi::SignatureEntry::Kind::Sha256 && entry.Data.size() == 32) {
            trust::RevokedImage image;
            std::copy(entry.Data.begin(), entry.Data.end(), image.AuthenticodeHash.begin());
            image.HasAuthenticodeHash = true;
            image.FileName = "a boot file";
            if (const trust::RevokedImage* known = builtIn.FindImage(image.AuthenticodeHash)) {
                image.FileName = known->FileName;
                image.Description = known->Description;
            }
            revocations->Images.push_back(std::move(image));
        } else if (entry.What == efi::SignatureEntry::Kind::X509) {
            trust::RevokedCertificate certificate;
            certificate.Sha1Thumbprint = entry.Sha1Thumbprint;
            certificate.SubjectName = entry.Subject;
            certificate.Description = "in this machine's dbx";
            if (const trust::RevokedCertificate* known = builtIn.FindCertificate(entry.Sha1Thumbprint)) {
                certificate.Description = known->Description;
            }
            revocations->Certificates.push_back(std::move(certificate));
        }
    }
    // Called once every hash and certificate has been added, so the indexing covers them all.
    revocations->IndexEntries();
    context.Revocations = revocations.get();
    context.OwnRevocations = std::move(revocations);
    return context;
}

}  // namespace

// For example, UEFI with Secure Boot on and setup mode off gives "UEFI, Secure Boot on, setup mode
// off". A BIOS gets neither part, and an unknown setup mode adds nothing.
std::u16string FirmwareFactsText(const native::FirmwareFacts& facts)
{
    std::u16string text;
    switch (facts.Type) {
    case native::FirmwareType::Uefi: text = u"UEFI"; break;
    case native::FirmwareType::Bios: text = u"BIOS (no Secure Boot)"; break;
    case native::FirmwareType::Unknown: text = u"unknown"; break;
    }
    if (facts.Type != native::FirmwareType::Bios) {
        text += facts.SecureBoot ? (*facts.SecureBoot ? u", Secure Boot on" : u", Secure Boot OFF") : u", Secure Boot unknown";
        if (facts.SetupMode) text += *facts.SetupMode ? u", SETUP MODE" : u", setup mode off";
    }
    // The source is a path of the host's (an efivars folder): any byte may be in its name.
    if (!facts.Source.empty()) text += u" (" + text::EscapeControls(facts.Source, text::HostBytes::Escaped) + u")";
    return text;
}

// `architecture` selects which built-in revocations the dbx comparison checks.
FirmwareScan ScanFirmware(uint16_t architecture)
{
    FirmwareScan scan;
    FirmwareRecord record;
    record.Facts = native::QueryFirmwareFacts();
    if (record.Facts) record.FactsText = FirmwareFactsText(*record.Facts);
    // A BIOS has no Secure Boot and no keys: its facts alone.
    if (record.Facts && record.Facts->Type == native::FirmwareType::Bios) {
        scan.Record = std::move(record);
        return scan;
    }
    // The order matters: the code below takes PK from index 0, db from 2 and dbx from 3, and the
    // key lines come out in this order.
    ReadKey keys[] = {ReadFirmwareKey(u"PK", EfiGlobalVariableGuid), ReadFirmwareKey(u"KEK", EfiGlobalVariableGuid),
                      ReadFirmwareKey(u"db", ImageSecurityDatabaseGuid), ReadFirmwareKey(u"dbx", ImageSecurityDatabaseGuid)};
    // A variable that was read, or that the system reports as not set, counts as an answer. Any
    // other failure does not.
    const bool anyRead = std::any_of(std::begin(keys), std::end(keys), [](const ReadKey& key) {
        return key.Record.Status == 0 || key.Record.Status == native::StatusObjectNameNotFound;
    });
    if (!record.Facts && !anyRead) return scan;
    const ReadKey& pk = keys[0];
    const ReadKey& db = keys[2];
    const ReadKey& dbx = keys[3];

    // Comparing the optionals this way raises the finding only when the value is known. An unknown
    // Secure Boot or setup mode state adds no finding.
    if (record.Facts && record.Facts->Type == native::FirmwareType::Uefi && record.Facts->SecureBoot == false) {
        Add(record, FirmwareFinding::SecureBootOff, u"Secure Boot is OFF: the firmware starts any boot code, signed or not");
    }
    if (record.Facts && record.Facts->SetupMode == true) {
        Add(record, FirmwareFinding::SetupMode,
            u"SETUP MODE: no platform key is enrolled, so any program may enrol keys of its own");
    }
    // Every X509 entry in PK whose subject holds either marker, in any letter case, adds its own
    // finding.
    for (const efi::SignatureEntry& entry : pk.Lists.Entries) {
        if (entry.What != efi::SignatureEntry::Kind::X509) continue;
        if (ContainsNoCase(entry.Subject, u"DO NOT TRUST") || ContainsNoCase(entry.Subject, u"DO NOT SHIP")) {
            Add(record, FirmwareFinding::TestPlatformKey,
                u"the platform key is a TEST key (" + text::EscapeControls(text::FromUtf8(entry.Subject)) +
                    u"): its private key is known (PKfail), so anyone can enrol keys and sign what this firmware starts");
        }
    }
    // When the built-in list has no certificate of that name, ca2023 stays null and has2023 is
    // false, so the finding is still added.
    if (db.Record.Status == 0) {
        const trust::DbCertificate* ca2023 = nullptr;
        for (const trust::DbCertificate& known : trust::BuiltInDb()) {
            if (known.Name == WindowsCa2023) ca2023 = &known;
        }
        const bool has2023 = ca2023 && std::any_of(db.Lists.Entries.begin(), db.Lists.Entries.end(),
                                                   [ca2023](const efi::SignatureEntry& entry) { return entry.Data == ca2023->Der; });
        if (!has2023) {
            std::u16string expiring;
            for (const trust::DbCertificate& known : trust::BuiltInDb()) {
                const bool held = std::any_of(db.Lists.Entries.begin(), db.Lists.Entries.end(),
                                              [&known](const efi::SignatureEntry& entry) { return entry.Data == known.Der; });
                // Lists only the 2011 certificates db actually holds, each followed by its expiry
                // from ValidTo. If there are none, the message ends after its first clause.
                if (!held || known.Name.find("2011") == std::string::npos) continue;
                expiring += (expiring.empty() ? u"" : u", ") + text::Widen(known.Name) + u" " + text::Widen(ValidTo(known.Der));
            }
            Add(record, FirmwareFinding::NoWindowsCa2023,
                u"information: db lacks Windows UEFI CA 2023, so Windows boot managers signed by it will not start here" +
                    (expiring.empty() ? std::u16string()
                                      : u"; the 2011 certificates it holds are valid until " + expiring +
                                            u", and nothing new is signed by them after that"));
        }
    }
    // A dbx that is not set is compared as empty, so every built-in revocation for the
    // architecture counts as missing.
    if (dbx.Record.Status == 0 || dbx.Record.Status == native::StatusObjectNameNotFound) {
        std::set<std::array<uint8_t, 32>> held;
        for (const efi::SignatureEntry& entry : dbx.Lists.Entries) {
            if (entry.What != efi::SignatureEntry::Kind::Sha256 || entry.Data.size() != 32) continue;
            std::array<uint8_t, 32> hash{};
            std::copy(entry.Data.begin(), entry.Data.end(), hash.begin());
            held.insert(hash);
        }
        const trust::RevocationList& list = trust::BuiltInRevocationList();
        const trust::Architecture arch = ArchitectureOf(architecture);
        // DbxCompared counts the built-in images of this architecture that have a hash. DbxMissing
        // counts those absent from dbx, and entries whose description starts with "Black Lotus"
        // are also counted apart. For example, with 10 compared and 3 absent, the text reads "dbx
        // lacks 3 of the 10 …".
        for (const trust::RevokedImage& image : list.Images) {
            if (image.Arch != arch || !image.HasAuthenticodeHash) continue;
            ++record.DbxCompared;
            if (held.count(image.AuthenticodeHash) != 0) continue;
            ++record.DbxMissing;
            if (image.Description.rfind("Black Lotus", 0) == 0) ++record.DbxMissingBlackLotus;
        }
        if (record.DbxMissing != 0) {
            std::u16string text = text::Format("dbx lacks %" PRIu32 " of the %" PRIu32 " revocations of the list of %s",
                                               record.DbxMissing, record.DbxCompared, list.Date.c_str());
            text += record.DbxMissingBlackLotus != 0
                        ? text::Format(", %" PRIu32 " of them Black Lotus boot managers: this firmware still starts the "
                                       "old boot managers that Black Lotus (CVE-2022-21894, CVE-2023-24932) abuses",
                                       record.DbxMissingBlackLotus)
                        : std::u16string(u"");
            Add(record, FirmwareFinding::DbxOutOfDate, std::move(text));
        }
    }
    // The lines are written after the checks and copied into the record, in the order PK, KEK, db,
    // dbx, whatever their status.
    for (ReadKey& key : keys) {
        key.Record.Text = KeyLine(key.Record);
        record.Keys.push_back(key.Record);
    }
    // Unlike the dbx comparison above, this needs dbx to have been read. A dbx that is not set
    // leaves the scan without its own trust.
    if (db.Record.Status == 0 && dbx.Record.Status == 0) {
        scan.OwnTrust = OwnTrust(db.Lists, dbx.Lists);
        record.OwnKeysUsed = true;
    }
    scan.Record = std::move(record);
    return scan;
}

// Who signed a boot file and whether firmware with Microsoft's keys would run it: the signature
// checks of a PE image judged against the db certificates and the revocation list built into the
// program, and against the SBAT levels of the shims on the same partition.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/authenticode/authenticode.h"
#include "analysis/trust/trust_data.h"
#include "scan/scan_records.h"

// The db certificates as anchors (in BuiltInDb order) and the revocation list, built once.
struct TrustContext {
    std::vector<authenticode::Anchor> Anchors;
    std::vector<trust::DbRole> Roles;  // of each anchor
    const trust::RevocationList* Revocations = nullptr;
    // A machine's own db and dbx (its revocation list is held here), rather than the built-in ones.
    bool MachineKeys = false;
    std::shared_ptr<const trust::RevocationList> OwnRevocations;
};
const TrustContext& BuiltInTrust();

// What the verdict is judged on besides the signatures: the file's two digests, and the
// components that SBAT revokes ("grub: generation 3, level 4"), from the caller.
struct JudgedFile {
    std::array<uint8_t, 32> AuthenticodeSha256{};
    std::array<uint8_t, 32> FileSha256{};
    std::vector<std::string> SbatRevoked;
};

SignatureRecord JudgeSignatures(const authenticode::Result& checks, const JudgedFile& file, const TrustContext& trust);

// The verdict in a few words, for a list's cell: "Microsoft Windows", "third-party UEFI CA",
// "UNSIGNED", "REVOKED", ...
std::u16string SignatureShortText(const SignatureRecord& signature);

// A verdict of a signature that chains to a db certificate and is not revoked: firmware with
// Microsoft's keys runs the file. The boot manager and the fallback loader without one are
// detections.
bool TrustedByDb(SignatureVerdict verdict);

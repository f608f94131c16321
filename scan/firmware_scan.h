// The firmware's own Secure Boot state and keys: whether Secure Boot is on, whether the platform
// key is a known test key, whether db has the 2023 Windows CA, whether dbx has the revocations of
// the built-in list; and the machine's own db and dbx as the trust that its boot files are judged by.
#pragma once

#include <cstdint>
#include <optional>

#include "scan/boot_file_trust.h"
#include "scan/scan_records.h"

// The EFI global variables (PK, KEK, SecureBoot, SetupMode) and the image security database (db, dbx).
inline constexpr char16_t EfiGlobalVariableGuid[] = u"8be4df61-93ca-11d2-aa0d-00e098032b8c";
inline constexpr char16_t ImageSecurityDatabaseGuid[] = u"d719b2cb-3d3a-4596-a3bc-dad00e67656f";

struct FirmwareScan {
    // None when the machine tells nothing of its firmware: no facts, and no variable could be read.
    std::optional<FirmwareRecord> Record;
    // The machine's own db and dbx, when both were read: what its firmware judges boot files by.
    std::optional<TrustContext> OwnTrust;
};

// Reads the firmware's facts and its PK, KEK, db and dbx through the native layer. dbx is compared
// with the built-in revocation list's entries for `architecture` (the native processor
// architecture: 9 x64, 12 ARM64, 0 x86, 5 ARM).
FirmwareScan ScanFirmware(uint16_t architecture);

// "UEFI, Secure Boot ON, setup mode off (the running Windows)", as the report's header and the
// firmware's line show the facts.
std::u16string FirmwareFactsText(const native::FirmwareFacts& facts);

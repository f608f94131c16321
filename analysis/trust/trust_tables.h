// The tables of the built-in trust and revocation data, written into the build tree at build time
// by analysis/trust/make_trust_data.py from third_party/secureboot-objects; read by trust_data.cpp
// only, which makes the records of trust_data.h from them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis/trust/trust_data.h"

namespace trust::tables {

struct DbRow {
    const char* Name;
    DbRole Role;
    const uint8_t* Der;
    std::size_t DerSize;
};

// A hash the entry does not have is all zero, with its Has... false.
struct ImageRow {
    Architecture Arch;
    uint8_t AuthenticodeHash[32];
    uint8_t FlatHash[32];
    uint8_t FlatSha1[20];
    bool HasAuthenticodeHash;
    bool HasFlatHash;
    bool HasFlatSha1;
    bool Optional;
    // Offsets into ImageText: the table holds no pointers, so the program's start does not have to
    // relocate its hundreds of rows (and copy every page they fill) for a scan that may never read it.
    uint32_t FileName;
    uint32_t Description;
    uint32_t SigningAuthority;
    uint32_t DateOfAddition;
};

struct CertificateRow {
    const char* Sha1Thumbprint;  // lower case
    const char* SubjectName;
    const char* Description;
    const char* DateOfAddition;
};

struct SvnRow {
    uint8_t Value[32];  // as the list gives it; DecodeSecurityVersion reads it
    const char* FileName;
    const char* Description;
};

extern const DbRow Db[];
extern const std::size_t DbCount;
extern const ImageRow Images[];
extern const std::size_t ImageCount;
extern const char ImageText[];  // NUL-terminated texts end to end
extern const CertificateRow Certificates[];
extern const std::size_t CertificateCount;
extern const SvnRow Svns[];
extern const std::size_t SvnCount;

}  // namespace trust::tables

// The stand-in machine: what tests and the console front end can ask of the simulated system
// beyond the native operations themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native.h"

namespace standin {

// One native operation as the core sent it. Fields that an operation does not take stay 0.
struct AuditEntry {
    std::string Operation;  // "NtCreateFile", "NtReadFile", "NtWriteFile", "NtDeleteFile", ...
    std::u16string Path;    // the object name, for operations that name or opened one
    uint32_t Attributes = 0;
    uint32_t DesiredAccess = 0;
    uint32_t FileAttributes = 0;
    uint32_t ShareAccess = 0;
    uint32_t CreateDisposition = 0;
    uint32_t CreateOptions = 0;
    uint32_t Length = 0;          // bytes asked to read or write, or the buffer length
    uint32_t InformationClass = 0;
    bool HasByteOffset = false;
    native::NTSTATUS Status = 0;
};

const std::vector<AuditEntry>& Audit();
void ClearAudit();

// Makes every later call of `operation` whose object path contains `pathPart` fail with `status`
// (for files already open, the path they were opened by counts). Used to simulate full disks,
// locked files and unwritable folders.
void FailOperation(std::string_view operation, std::u16string_view pathPart,
                   native::NTSTATUS status);
void ClearFailures();

// Texts between the host (UTF-8 bytes) and the simulated system (UTF-16). Bytes that are not valid
// UTF-8 travel as the code units U+DC80 to U+DCFF and come back unchanged, so any host path
// survives the round trip.
std::u16string FromHost(std::string_view text);
std::string ToHost(std::u16string_view text);

}  // namespace standin

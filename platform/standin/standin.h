// The stand-in machine: what tests and the console front end can ask of the simulated system
// beyond the native operations themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native.h"

namespace standin {

// One native operation as the core sent it. Fields that an operation does not take stay 0.
struct AuditEntry {
    std::string Operation;  // "NtCreateFile", "NtReadFile", "NtWriteFile", "NtDeviceIoControlFile",
                            // "SetFilePointerEx", "NtDeleteFile", "NtClose", "GetFileAttributesW",
                            // "NtQuerySystemInformation", "NtOpenKey", "NtEnumerateKey", "Sleep", ...
    std::u16string Path;    // the object name, for operations that name or opened one
    uint32_t Attributes = 0;
    uint32_t DesiredAccess = 0;
    uint32_t FileAttributes = 0;  // NtCreateFile: as passed; GetFileAttributesW: the answer
    uint32_t ShareAccess = 0;
    uint32_t CreateDisposition = 0;
    uint32_t CreateOptions = 0;
    uint32_t Length = 0;          // bytes asked to read or write, or the buffer length
    uint32_t InformationClass = 0;
    bool HasByteOffset = false;
    native::NTSTATUS Status = 0;
    // Where a read or write started: the byte offset given, or else the file position then
    // (devices only); the distance given to SetFilePointerEx.
    int64_t ByteOffset = 0;
    // NtDeviceIoControlFile: the control code, both lengths and the input bytes as sent.
    uint32_t IoControlCode = 0;
    uint32_t InputLength = 0;
    uint32_t OutputLength = 0;
    std::vector<uint8_t> Input = {};
    uint32_t Index = 0;         // NtEnumerateKey, NtEnumerateValueKey: the entry asked for (see RestartScan)
    uint32_t Milliseconds = 0;  // Sleep
    // NtQueryDirectoryFile: whether the listing was started again; Index holds the entry of the
    // folder that the call starts at.
    bool RestartScan = false;
};

const std::vector<AuditEntry>& Audit();
void ClearAudit();

// Whether native operations are recorded in the audit: on from the start, for the tests that read
// it; the console front end and the benchmarks turn it off, as it costs time and memory for every
// call. Turning it off does not clear what was recorded.
void SetAuditing(bool on);
bool Auditing();

// Makes every later call of `operation` whose object path contains `pathPart` fail with `status`
// (for files already open, the path they were opened by counts), after the first `callsBefore` of
// them: a device that stops answering part way. Used to simulate full disks, locked files and
// unwritable folders.
void FailOperation(std::string_view operation, std::u16string_view pathPart,
                   native::NTSTATUS status, uint32_t callsBefore = 0);
void ClearFailures();

// A raw answer to one native query, given in place of what the machine would answer, so that the
// readers of those answers can be fed records that the machine never lays out (fuzz/).
struct RawAnswer {
    native::NTSTATUS Status = 0;
    // NtQuerySystemInformation, NtEnumerateKey, NtEnumerateValueKey: the length reported back,
    // whatever the status; NtReadFile: the bytes said to be transferred (on success).
    uint32_t ReturnLength = 0;
    // Written to the caller's buffer, cut to its length, unless the status is an error.
    std::vector<uint8_t> Bytes;
};
// Asked with the operation's name ("NtDeviceIoControlFile", "NtReadFile" of a disk device,
// "NtQuerySystemInformation", "NtEnumerateKey", "NtEnumerateValueKey", "NtQueryDirectoryFile" of a
// partition's folder, whose ReturnLength is the bytes said to be filled), the control code or
// information class (0 for NtReadFile) and the caller's buffer length, once the handle, access and
// parameter checks have passed. No answer: the machine answers as usual.
using RawAnswerSource =
    std::function<std::optional<RawAnswer>(std::string_view operation, uint32_t code, uint32_t bufferLength)>;
// Sets the source of raw answers; an empty one ends them.
void SetRawAnswers(RawAnswerSource source);

// The simulated machine: OS facts, a clock, disks, loaded modules, files on simulated drives and
// the registry (see docs/machine-format.md). Until a description is loaded the machine has no disk,
// no module, no drive file, no registry key and default facts.
//
// Loads a machine description file (JSON). Returns an empty text on success; otherwise one message
// that names the file and the field at fault, and the machine is left as it was.
std::string LoadMachine(const std::string& hostPath);
// The same from text; image paths are taken relative to `baseFolder`.
std::string LoadMachineText(std::string_view json, const std::string& baseFolder, const std::string& fileName);
// Back to the machine without disks, modules, drive files or registry, and with default facts.
void ResetMachine();

// Texts between the host (UTF-8 bytes) and the simulated system (UTF-16). Bytes that are not valid
// UTF-8 travel as the code units U+DC80 to U+DCFF and come back unchanged, so any host path
// survives the round trip.
std::u16string FromHost(std::string_view text);
std::string ToHost(std::u16string_view text);

// The status the system gives for what the host reports as `error` (an errno value): a missing
// file or folder, a refusal, a full disk, a loop of links, a file in use, ... StatusUnsuccessful
// only for an error that has no counterpart.
native::NTSTATUS StatusFromHostError(int error);

}  // namespace standin

// The firmware of the offline machine: a folder laid out as Linux's efivarfs
// (/sys/firmware/efi/efivars), whose files "Name-guid" hold a variable's 4 attribute bytes
// (little-endian) and then its data. Read only; nothing here ever writes a variable.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/standin/standin_machine.h"

namespace offline {

// The variables of the folder `folder`, each read from its file when it is asked for: a regular
// file only (never a FIFO or a device, which could hold the read), at most 1 MiB of data, the
// attribute bytes left out. StatusObjectNameNotFound when the file does not exist (a name that
// holds a slash names none); StatusObjectTypeMismatch for a file that is no regular file;
// StatusFileCorruptError for one shorter than its attributes; StatusBufferOverflow past 1 MiB of
// data; the host's error otherwise (standin::StatusFromHostError).
std::shared_ptr<const standin::machine::VariableStore> OpenEfiVariables(const std::string& folder);

// The firmware of an offline machine. With `efivarsFolder` (--efivars): UEFI, its variables and
// its Secure Boot state from that folder, which must be one (else none, and *problem says why).
// Without it, for disks of this host (a rescue system booted on the machine whose disks they
// are, `hostDisks`): the host's own variables under `sysFirmwareEfi`/efivars when that folder
// exists, else a BIOS machine (facts from `sysFirmwareEfi`, which a BIOS boot leaves out). Disk
// images alone: none.
std::optional<standin::machine::MachineFirmware> OfflineFirmware(const std::string& efivarsFolder, bool hostDisks,
                                                                 std::string* problem,
                                                                 const std::string& sysFirmwareEfi = "/sys/firmware/efi");

}  // namespace offline

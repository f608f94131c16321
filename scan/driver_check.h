// Loaded kernel modules whose image file the file system hides ("Invisible on the disk") or keeps
// from being read ("LOCKED!"), as a rootkit's driver would be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/scan_records.h"

// The day the white list of drivers was last brought up to date (shown in the About box). Change
// it with the list.
inline constexpr char DriverWhiteListDate[] = "2026-12-13";

// The path on a drive at which a module's image file is tested, from the module path the system
// reports and the Windows folder.
std::u16string DrivePathOf(std::u16string_view modulePath, std::u16string_view windowsFolder);

// True when the module path holds an entry of the white list of harmless modules (any letter case).
bool IsWhiteListedModule(std::u16string_view modulePath);

// Appends a finding for each loaded module whose file is missing or locked, skipping white-listed
// modules when `whiteList` is set (the " White list Drivers" box). The files are looked up in the
// real system folder, with the file-system redirection of a 32-bit process on 64-bit Windows
// turned off meanwhile. A module list that cannot be read (after a few queries, should it grow
// between them) gives one ListFailed line with the status instead; one whose answer is shorter
// than its count says has the records that fit checked, then a ListFailed line with status 0.
void CheckDrivers(bool whiteList, std::vector<Finding>& findings);

// The boot settings that bootkits and their installers switch on, read from a boot configuration
// store and a SYSTEM hive through a registry::View, so that the same check serves the running
// system's registry and the hive files of an offline disk.
//
// A store holds its objects under "Objects\{guid}": "Description" with the value "Type" (the kind of
// object) and "Elements\<id>" with the value "Element" (booleans and integers as binary data,
// strings as text, object lists as multi-strings). An object's settings are its own elements and,
// for those it does not set, the elements of the objects in its inherit list (14000006), followed
// in order and to any depth.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_view.h"
#include "scan/scan_records.h"

// A text of a boot configuration store or a hive (a name, a description, start options) as a line
// of the report shows it: control characters as \xNN, so that it cannot break its line or add
// one; halves of characters and reordering controls as \uXXXX (text::EscapeControls).
std::u16string PrintableSetting(std::u16string_view text);

// A line of the boot-settings listings that names the hive it comes from (`source`, empty on a
// running machine).
Finding SourcedFinding(FindingKind kind, std::u16string_view source, std::u16string text);

// Inherit lists are followed this many objects deep at most; a store holds this many objects at most.
inline constexpr uint32_t BcdMaxInheritDepth = 16;
inline constexpr std::size_t BcdMaxObjects = 4096;

// One line per setting found on the boot manager and on every Windows loader: no integrity checks
// (16000048), test signing (16000049), the kernel debugger (260000a0) and the boot debugger
// (16000010), load options that hold DISABLE_INTEGRITY_CHECKS or TESTSIGNING (12000030), another
// store for the boot manager (22000023), truncatememory (15000007) and avoidlowmemory (1500000e),
// a loader path other than Windows' winload (12000002), bootstatuspolicy IgnoreAllFailures
// (250000e0 = 1) and recovery turned off (16000009 = No). A line for each inherit list that loops
// and for a store whose objects cannot be listed; when objects were checked and nothing was
// found, one summary line that says what was checked. Nothing for a store that has no boot manager
// and no loader. `source` is put in each finding's Source.
void CheckBcdSettings(const registry::View& store, std::u16string_view source, std::vector<Finding>& findings);

// The EmsSettings object's element lines of a store read offline, as ListBcdEmsSettings words them
// for the running system, and the closing line; nothing when the store has no such object.
void ListStoreEmsSettings(const registry::View& store, bool whiteList, std::u16string_view source,
                          std::vector<Finding>& findings);

// The control set that "Select\Current" of a SYSTEM hive names ("ControlSet001"), or none.
std::optional<std::u16string> CurrentControlSetName(const registry::View& system);

// The value SystemStartOptions of `control` (the path of a control set's Control key in `system`)
// as ListStartOptions words it; nothing when the value is absent.
void ListViewStartOptions(const registry::View& system, std::u16string_view control, std::u16string_view source,
                          std::vector<Finding>& findings);

// Secure Boot (SecureBoot\State\UEFISecureBootEnabled) and memory integrity
// (DeviceGuard\Scenarios\HypervisorEnforcedCodeIntegrity\Enabled) below `control`, one line each
// that the hive records; nothing for a value that is absent.
void ListWindowsState(const registry::View& system, std::u16string_view control, std::u16string_view source,
                      std::vector<Finding>& findings);

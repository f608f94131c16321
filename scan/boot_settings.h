// Boot settings listed beside the disk results: the elements of the boot configuration's
// EmsSettings object, and the system start options of the current control set.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/native.h"
#include "scan/scan_records.h"

// The name of the element whose id occurs in a subkey name (hexadecimal digits in any letter
// case); "UNKNOWN Type" for none.
std::u16string ElementName(std::u16string_view subkeyName);

// The line of one element subkey of the EmsSettings object, "BCD EmsSettings {...} => <name> (<subkey>)".
Finding EmsElementFinding(const std::u16string& subkeyName);
// "SystemStartOptions : <text>".
Finding StartOptionsFinding(const std::u16string& value);
// The empty line that closes a listing.
Finding ListEndFinding();
// The EmsSettings object's key below the store's root ("Objects\{0ce4991b-...}"), and the white-listed element.
inline constexpr char16_t EmsObjectKey[] = u"Objects\\{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}";
inline constexpr char16_t WhiteListedEmsElement[] = u"16000020";

// Appends one finding per element subkey (the element 16000020 left out when `whiteList` is set,
// the " White list BCD EmsSettings" box) and a closing line; nothing at all when the store cannot
// be opened. A record longer than the first buffer is asked for again in a larger one; when the
// enumeration still ends on a failure other than the end of the subkeys, a ListFailed line with
// its status comes before the closing line; so does one with status 0 when the registry still
// answers after 65536 entries. Returns the status of the last registry call.
native::NTSTATUS ListBcdEmsSettings(bool whiteList, std::vector<Finding>& findings);

// The value SystemStartOptions (the whole name, in any letter case), "SystemStartOptions : <text>",
// and a closing line; nothing when the key cannot be opened. Records longer than the first buffer
// are asked for again in a larger one; an enumeration that still ends on a failure other than the
// end of the values adds a ListFailed line with its status before the closing line (status 0 when
// the registry still answers after 65536 values).
native::NTSTATUS ListStartOptions(std::vector<Finding>& findings);

// The boot settings of a running Windows, as the scan lists them with the first disk: the
// EmsSettings elements (when `options` asks for them), then the settings of the boot manager and
// the loaders that weaken Windows; the start options, then Secure Boot and memory integrity as the
// current control set records them. Each listing closed by its empty line.
void ListLiveBootSettings(const ScanOptions& options, std::vector<Finding>& findings);

// The same read from the hives on an offline machine's disks (QueryOfflineHives): each boot
// configuration store and each Windows installation under a line that names the file; a line that
// says so when the disks hold none.
void ListOfflineBootSettings(const ScanOptions& options, std::vector<Finding>& findings);

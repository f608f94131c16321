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

// Appends one finding per element subkey (the element 16000020 left out when `whiteList` is set,
// the " White list BCD EmsSettings" box) and a closing line; nothing at all when the store cannot
// be opened. Returns the status of the last registry call.
native::NTSTATUS ListBcdEmsSettings(bool whiteList, std::vector<Finding>& findings);

// The value SystemStartOptions, "SystemStartOptions : <text>", and a closing line; nothing when the
// key cannot be opened. A value whose record does not fit the 520-byte buffer ends the listing.
native::NTSTATUS ListStartOptions(std::vector<Finding>& findings);

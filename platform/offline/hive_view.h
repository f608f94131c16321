// Registry hives read offline with libregf, from the bytes of a hive file held in memory: the boot
// configuration store and the SYSTEM hive of a disk image, seen through the same view as the
// running system's registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry_view.h"

namespace offline {

// A view of the hive whose file holds `bytes`, its root the hive's root key (a path "Objects" names
// the key that the running system shows as \Registry\Machine\BCD00000000\Objects). Null, with one
// line in *problem saying what is wrong, when the bytes are not a hive that can be read. A key or
// value that turns out damaged later gives StatusFileCorruptError for that key, never a crash. A
// key's subkey lists are checked before libregf reads the key (it would follow lists that name
// themselves without end): the root key's refuse the hive, another key's make that key damaged.
std::shared_ptr<const registry::View> OpenHive(std::vector<uint8_t> bytes, std::string* problem);

}  // namespace offline

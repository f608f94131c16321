// A read-only view of registry keys, whatever holds them: the running system's registry (through
// the native layer) or a hive file read offline. Checks of boot settings read through it, so the
// same check serves a running machine and a disk image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native.h"

namespace registry {

// Value types, as the registry numbers them.
inline constexpr uint32_t RegSz = 1;
inline constexpr uint32_t RegExpandSz = 2;
inline constexpr uint32_t RegBinary = 3;
inline constexpr uint32_t RegDword = 4;
inline constexpr uint32_t RegMultiSz = 7;
inline constexpr uint32_t RegQword = 11;

// Bounds that every view keeps, whatever the registry or the hive says: a key lists at most
// MaxEntries subkeys and MaxEntries values, and a value's data is given up to MaxValueData bytes
// (Cut tells that there was more).
inline constexpr std::size_t MaxEntries = 65536;
inline constexpr std::size_t MaxValueData = 1u << 20;

struct Value {
    std::u16string Name;  // "" for the key's default value
    uint32_t Type = 0;
    std::vector<uint8_t> Data;  // as stored: strings in UTF-16LE, usually with their zero
    bool Cut = false;           // the stored data is longer than MaxValueData
};

class View {
public:
    virtual ~View() = default;
    // `path` names a key below the view's root: names joined by backslashes, compared without
    // regard to case; empty for the root itself.
    //
    // The subkeys' names, in stored order: 0, or StatusObjectNameNotFound when there is no such
    // key, or another status when it cannot be read (StatusFileCorruptError for a damaged hive).
    virtual native::NTSTATUS Subkeys(std::u16string_view path, std::vector<std::u16string>* names) const = 0;
    // The key's values, in stored order, with the same statuses.
    virtual native::NTSTATUS Values(std::u16string_view path, std::vector<Value>* values) const = 0;
};

}  // namespace registry

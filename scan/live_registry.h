// The running system's registry as a registry::View: keys opened with NtOpenKey below a root path,
// subkeys and values listed with NtEnumerateKey and NtEnumerateValueKey.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native.h"
#include "platform/registry_view.h"

// The records the registry's enumerations hand back.
namespace registry_record {
inline constexpr uint32_t KeyBasicInformation = 0;      // information class of NtEnumerateKey
inline constexpr uint32_t KeyValueFullInformation = 1;  // information class of NtEnumerateValueKey
inline constexpr std::size_t FirstLength = 520;         // the buffer a listing starts with
// KEY_BASIC_INFORMATION: the name's length at byte 12, the name at 16.
inline constexpr std::size_t KeyNameLengthField = 12;
inline constexpr std::size_t KeyNameOffset = 16;
// KEY_VALUE_FULL_INFORMATION: type, data offset, data length and name length, the name at 20.
inline constexpr std::size_t ValueTypeField = 4;
inline constexpr std::size_t ValueDataOffsetField = 8;
inline constexpr std::size_t ValueDataLengthField = 12;
inline constexpr std::size_t ValueNameLengthField = 16;
inline constexpr std::size_t ValueNameOffset = 20;
}  // namespace registry_record

// The record of a key's entry at `index` (information class `informationClass`) read into `record`,
// which grows when the entry needs more than it holds: a few attempts at most (the entry may change
// between the calls), never past 4 MiB. On success *valid is the number of bytes the system says it
// wrote, never more than the buffer holds.
using RegistryEnumeration = native::NTSTATUS (*)(native::Handle, uint32_t, uint32_t, void*, uint32_t, uint32_t*);
native::NTSTATUS EnumerateRecord(RegistryEnumeration enumerate, native::Handle key, uint32_t index,
                                 uint32_t informationClass, std::vector<uint8_t>& record, std::size_t* valid);

// Every code unit of a name of `length` bytes at `offset` of a record, zeros included, never past
// its `valid` bytes.
std::u16string RegistryRecordName(const uint8_t* record, std::size_t valid, std::size_t offset, std::size_t length);

class LiveRegistryView : public registry::View {
public:
    // `root`: a native key path, "\Registry\Machine\BCD00000000"; the view's paths are below it.
    explicit LiveRegistryView(std::u16string root) : root_(std::move(root)) {}
    native::NTSTATUS Subkeys(std::u16string_view path, std::vector<std::u16string>* names) const override;
    native::NTSTATUS Values(std::u16string_view path, std::vector<registry::Value>* values) const override;

private:
    std::u16string KeyPath(std::u16string_view path) const;
    std::u16string root_;
};

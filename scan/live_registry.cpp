/*
 * Lists a registry key's subkeys and values below a fixed root path. Each listing opens the key,
 * then reads its entries one index at a time into a byte buffer that is reused across indices.
 * EnumerateRecord retries one index with a larger buffer when the system reports that the buffer
 * was too small. The fixed field offsets of registry_record turn each raw record into a name, a
 * type and data. A listing stops at the system's no-more-entries status and returns any other
 * failing status as it is.
 */
#include "scan/live_registry.h"

#include <algorithm>

#include "base/little_endian.h"
#include "disk/native_access.h"
#include "disk/native_handle.h"

namespace {

using little_endian::Load32;
using native::NTSTATUS;

using namespace registry_record;

// One record buffer may grow to at most 4 MiB; a size request beyond that ends the retries with
// the overflow status.
constexpr std::size_t MaxRecordLength = 4u << 20;
constexpr int MaxRecordAttempts = 4;

}  // namespace

std::u16string RegistryRecordName(const uint8_t* record, std::size_t valid, std::size_t offset, std::size_t length)
{
    std::u16string name;
    if (offset >= valid) return name;
    // The end is clamped to the bytes written. With offset 16, length 10 and valid 20, end is 20
    // and two code units are read. An odd last byte is dropped by the at + 1 < end test.
    const std::size_t end = offset + std::min(length, valid - offset);
    for (std::size_t at = offset; at + 1 < end; at += 2) name.push_back(static_cast<char16_t>(little_endian::Load16(record + at)));
    return name;
}

NTSTATUS EnumerateRecord(RegistryEnumeration enumerate, native::Handle key, uint32_t index, uint32_t informationClass,
                         std::vector<uint8_t>& record, std::size_t* valid)
{
    for (int attempt = 1;; ++attempt) {
        uint32_t used = 0;
        const NTSTATUS status = enumerate(key, index, informationClass, record.data(),
                                          static_cast<uint32_t>(record.size()), &used);
        if (status == native::StatusSuccess) {
            *valid = std::min<std::size_t>(used, record.size());
            return status;
        }
        if ((status != native::StatusBufferOverflow && status != native::StatusBufferTooSmall) ||
            attempt == MaxRecordAttempts) {
            return status;
        }
        // The buffer grows to the size the system asked for, or doubles when the system gave
        // nothing larger. Starting at 520 with used 0, it becomes 1040, then 2080, then 4160, and
        // the fourth attempt's status is returned whatever it is. assign zeroes the buffer, so no
        // bytes from an earlier attempt remain.
        const std::size_t wanted = used > record.size() ? used : 2 * record.size();
        if (wanted > MaxRecordLength) return status;
        record.assign(wanted, 0);
    }
}

std::u16string LiveRegistryView::KeyPath(std::u16string_view path) const
{
    return path.empty() ? root_ : root_ + u"\\" + std::u16string(path);
}

NTSTATUS LiveRegistryView::Subkeys(std::u16string_view path, std::vector<std::u16string>* names) const
{
    names->clear();
    NativeHandle key;
    if (const NTSTATUS status = key.OpenKey(KeyPath(path), native_access::KEY_READ); status != 0) return status;
    // One buffer serves every index, so a size reached for a long entry carries over to the
    // entries after it.
    std::vector<uint8_t> record(FirstLength);
    for (uint32_t index = 0; index < registry::MaxEntries; ++index) {
        std::size_t valid = 0;
        const NTSTATUS status = EnumerateRecord(native::NtEnumerateKey, key.Get(), index, KeyBasicInformation, record, &valid);
        // The end of the listing counts as success. Names read before any other failing status
        // stay in *names. Reaching registry::MaxEntries also returns 0.
        if (status == native::StatusNoMoreEntries) return 0;
        if (status != 0) return status;
        if (valid < KeyNameOffset) return native::StatusFileCorruptError;
        names->push_back(RegistryRecordName(record.data(), valid, KeyNameOffset, Load32(record.data() + KeyNameLengthField)));
    }
    return 0;
}

NTSTATUS LiveRegistryView::Values(std::u16string_view path, std::vector<registry::Value>* values) const
{
    values->clear();
    NativeHandle key;
    if (const NTSTATUS status = key.OpenKey(KeyPath(path), native_access::KEY_QUERY_VALUE); status != 0) return status;
    std::vector<uint8_t> record(FirstLength);
    for (uint32_t index = 0; index < registry::MaxEntries; ++index) {
        std::size_t valid = 0;
        const NTSTATUS status =
            EnumerateRecord(native::NtEnumerateValueKey, key.Get(), index, KeyValueFullInformation, record, &valid);
        if (status == native::StatusNoMoreEntries) return 0;
        if (status != 0) return status;
        if (valid < ValueNameOffset) return native::StatusFileCorruptError;
        const uint8_t* bytes = record.data();
        registry::Value value;
        value.Name = RegistryRecordName(bytes, valid, ValueNameOffset, Load32(bytes + ValueNameLengthField));
        value.Type = Load32(bytes + ValueTypeField);
        const std::size_t offset = Load32(bytes + ValueDataOffsetField);
        const std::size_t length = Load32(bytes + ValueDataLengthField);
        // Data that the record says lies past what was written is not believed.
        if (length != 0 && (offset < ValueNameOffset || offset > valid || length > valid - offset)) {
            return native::StatusFileCorruptError;
        }
        // Data beyond registry::MaxValueData is dropped, and Cut records that. A zero length takes
        // no bytes, whatever the offset field says.
        const std::size_t kept = std::min(length, registry::MaxValueData);
        value.Data.assign(bytes + (length == 0 ? 0 : offset), bytes + (length == 0 ? 0 : offset) + kept);
        value.Cut = kept < length;
        values->push_back(std::move(value));
    }
    return 0;
}

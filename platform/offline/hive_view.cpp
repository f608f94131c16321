#include "platform/offline/hive_view.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include <locale.h>
#include <wctype.h>

#include <libbfio.h>
#include <libregf.h>

#include "base/little_endian.h"
#include "base/text.h"
#include "platform/offline/library_error.h"

namespace offline {
namespace {

using native::NTSTATUS;

// The few parts of the hive layout that the view reads itself (see ValueRecord, KeySound): cell
// offsets count from the end of the 4096-byte base block, where the first hive bin starts; a cell
// is its size (negative while in use) and its data.
constexpr std::size_t BaseBlockLength = 4096;
constexpr std::size_t HiveBinHeaderLength = 32;
constexpr std::size_t CellSizeLength = 4;
constexpr std::size_t MinorVersionAt = 24;  // in the base block
constexpr std::size_t FileTypeAt = 28;      // 0 for the hive, else a log
constexpr std::size_t RootKeyAt = 36;       // the root key's cell offset
constexpr std::size_t BinsLengthAt = 40;    // the bytes of hive bins after the base block
// A hive bin's header: "hbin", the offset it says the bin starts at, its length.
constexpr std::size_t BinOffsetAt = 4;
constexpr std::size_t BinLengthAt = 8;
// libregf passes over a hive bin header it cannot read this many bytes at a time.
constexpr uint32_t BinSkip = 512;
// A key's record ("nk"): its subkey count and the cell offset of its subkey list.
constexpr std::size_t SubkeyCountAt = 20;
constexpr std::size_t SubkeyListAt = 28;
constexpr std::size_t ValueCountAt = 36;
// A subkey list: a signature, a 16-bit entry count, the entries. An index ("ri") names leaf lists,
// one cell offset an entry; a leaf list names key records: "li" by their offsets, "lf" and "lh" by
// their offsets each followed by a hash of the name.
constexpr std::size_t ListHeaderLength = 4;
// libregf_key_get_offset and libregf_value_get_offset give the file offset of a record's data:
// its cell offset past the base block and the cell's size.
constexpr uint64_t RecordDataFromCell = BaseBlockLength + CellSizeLength;
// A value's data length with this bit set: the data (up to 4 bytes) is held in the value record's
// data offset field, from its first byte.
constexpr uint32_t DataInRecord = 0x80000000u;
// From format 1.4 on, data of more than this many bytes is a "db" record naming a list of
// segments, each this long but the last.
constexpr uint32_t BigDataSegment = 16344;
// A name record flag: the name is stored one byte a character (each byte widened to UTF-16).
constexpr uint16_t KeyNameCompressed = 0x0020;
constexpr uint16_t ValueNameCompressed = 0x0001;
constexpr std::size_t KeyNameAt = 76;  // in a key's record, after its fixed fields

struct KeyFree {
    void operator()(libregf_key_t* key) const { libregf_key_free(&key, nullptr); }
};
using Key = std::unique_ptr<libregf_key_t, KeyFree>;
struct ValueFree {
    void operator()(libregf_value_t* value) const { libregf_value_free(&value, nullptr); }
};
using ValueHandle = std::unique_ptr<libregf_value_t, ValueFree>;

// A libregf error out-parameter, freed when replaced and when it goes.
class RegfError {
public:
    RegfError() = default;
    RegfError(const RegfError&) = delete;
    RegfError& operator=(const RegfError&) = delete;
    ~RegfError() { Clear(); }
    libregf_error_t** Out()
    {
        Clear();
        return &error_;
    }
    // The message as one line; the error is freed.
    std::string Text() { return LibraryError(std::exchange(error_, nullptr), libregf_error_backtrace_sprint, libregf_error_free); }

private:
    void Clear()
    {
        if (error_) libregf_error_free(&error_);
    }
    libregf_error_t* error_ = nullptr;
};

// The registry compares names as the system's upcase table folds them, one UTF-16 code unit at a
// time. The C library's simple upper-case mapping of the C.UTF-8 locale stands in for the table;
// without that locale, only a to z are folded.
char16_t Fold(char16_t c)
{
    if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!unicode || (c >= 0xD800 && c <= 0xDFFF)) return c;
    const wint_t upper = towupper_l(static_cast<wint_t>(c), unicode);
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
}

bool SameName(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return x == y || Fold(x) == Fold(y); });
}

// A name as the system reads it: a compressed name's bytes widened one by one (Latin-1), else
// UTF-16LE (an odd last byte dropped).
std::u16string NameOf(std::span<const uint8_t> stored, bool compressed)
{
    std::u16string name;
    if (compressed) {
        name.assign(stored.begin(), stored.end());
    } else {
        name.resize(stored.size() / 2);
        for (std::size_t i = 0; i < name.size(); ++i) name[i] = little_endian::Load16(stored.data() + 2 * i);
    }
    return name;
}

class HiveView final : public registry::View {
public:
    explicit HiveView(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    HiveView(const HiveView&) = delete;
    HiveView& operator=(const HiveView&) = delete;
    ~HiveView() override
    {
        root_.reset();
        if (file_) {
            if (opened_) libregf_file_close(file_, nullptr);
            libregf_file_free(&file_, nullptr);
        }
        if (io_) libbfio_handle_free(&io_, nullptr);
    }

    // Opens the file over the bytes, through a memory range, for reading. A hive whose sequence
    // numbers differ (written while the system stopped: its log holds changes that the file may
    // lack) is read as it stands; logs are not replayed.
    bool Open(std::string* why)
    {
        libbfio_error_t* ioError = nullptr;
        if (libbfio_memory_range_initialize(&io_, &ioError) != 1 ||
            libbfio_memory_range_set(io_, bytes_.data(), bytes_.size(), &ioError) != 1) {
            *why = LibraryError(ioError, libbfio_error_backtrace_sprint, libbfio_error_free);
            return false;
        }
        RegfError error;
        if (libregf_file_initialize(&file_, error.Out()) != 1) {
            *why = error.Text();
            return false;
        }
        if (libregf_file_open_file_io_handle(file_, io_, LIBREGF_OPEN_READ, error.Out()) != 1) {
            *why = error.Text();
            return false;
        }
        opened_ = true;
        if (!LayBins()) {
            *why = "its hive bins are not where its base block says";
            return false;
        }
        // libregf reads the root key's subkey lists as it reads the key.
        if (const uint32_t rootAt = little_endian::Load32(bytes_.data() + RootKeyAt); rootAt != 0) {
            std::string unsound;
            if (!KeySound(rootAt, &unsound)) {
                *why = "its root key cannot be read: " + unsound;
                return false;
            }
        }
        libregf_key_t* root = nullptr;
        const int found = libregf_file_get_root_key(file_, &root, error.Out());
        if (found != 1) {
            *why = found == 0 ? "it has no root key" : "its root key cannot be read: " + error.Text();
            return false;
        }
        root_.reset(root);
        minorVersion_ = little_endian::Load32(bytes_.data() + MinorVersionAt);
        return true;
    }

    NTSTATUS Subkeys(std::u16string_view path, std::vector<std::u16string>* names) const override
    {
        std::lock_guard<std::mutex> hold(lock_);
        Key held;
        libregf_key_t* key = nullptr;
        if (const NTSTATUS status = Find(path, &held, &key)) return status;
        const std::optional<std::vector<uint32_t>> subkeys = SubkeyOffsets(key);
        if (!subkeys) return native::StatusFileCorruptError;
        std::vector<std::u16string> found;
        for (std::size_t i = 0; i < subkeys->size() && found.size() < registry::MaxEntries; ++i) {
            std::optional<std::u16string> name;
            if (Key sub = SubKey(key, i, (*subkeys)[i])) name = KeyName(sub.get());
            if (!name) return native::StatusFileCorruptError;
            found.push_back(std::move(*name));
        }
        *names = std::move(found);
        return native::StatusSuccess;
    }

    NTSTATUS Values(std::u16string_view path, std::vector<registry::Value>* values) const override
    {
        std::lock_guard<std::mutex> hold(lock_);
        Key held;
        libregf_key_t* key = nullptr;
        if (const NTSTATUS status = Find(path, &held, &key)) return status;
        const auto record = KeyRecord(key);
        int count = 0;
        if (!record || libregf_key_get_number_of_values(key, &count, nullptr) != 1 || count < 0 ||
            static_cast<uint32_t>(count) != little_endian::Load32(record->data() + ValueCountAt)) {
            return native::StatusFileCorruptError;
        }
        std::vector<registry::Value> found;
        for (int i = 0; i < count && found.size() < registry::MaxEntries; ++i) {
            libregf_value_t* raw = nullptr;
            if (libregf_key_get_value(key, i, &raw, nullptr) != 1) return native::StatusFileCorruptError;
            ValueHandle value(raw);
            off64_t offset = 0;
            registry::Value read;
            if (libregf_value_get_offset(value.get(), &offset, nullptr) != 1 || offset < 0 ||
                !ValueRecord(static_cast<uint64_t>(offset), &read)) {
                return native::StatusFileCorruptError;
            }
            found.push_back(std::move(read));
        }
        *values = std::move(found);
        return native::StatusSuccess;
    }

private:
    // The key that `path` names: *key, held by *held unless it is the root. A name that matches no
    // subkey gives StatusObjectNameNotFound, unless the key's subkeys could not all be read.
    NTSTATUS Find(std::u16string_view path, Key* held, libregf_key_t** key) const
    {
        libregf_key_t* at = root_.get();
        for (std::size_t start = 0; !path.empty() && start <= path.size();) {
            const std::size_t end = std::min(path.find(u'\\', start), path.size());
            const std::u16string_view name = path.substr(start, end - start);
            start = end + 1;
            if (name.empty()) return native::StatusObjectNameInvalid;
            // Every subkey is looked at, by its own name: libregf's lookup by name skips subkeys
            // whose hash in the list differs, and folds only as the C library's locale says.
            const std::optional<std::vector<uint32_t>> subkeys = SubkeyOffsets(at);
            bool damaged = !subkeys;
            Key next;
            for (std::size_t i = 0; subkeys && i < subkeys->size() && !next; ++i) {
                Key sub = SubKey(at, i, (*subkeys)[i]);
                const std::optional<std::u16string> subName = sub ? KeyName(sub.get()) : std::nullopt;
                if (!subName) damaged = true;
                else if (SameName(*subName, name)) next = std::move(sub);
            }
            if (!next) return damaged ? native::StatusFileCorruptError : native::StatusObjectNameNotFound;
            *held = std::move(next);
            at = held->get();
        }
        *key = at;
        return native::StatusSuccess;
    }

    // Where libregf finds the hive bins (libregf_hive_bins_list_read), in bins_: from the end of the
    // base block, as many bytes of them as the base block says; a header that is not "hbin" or gives
    // a length of 0 is passed over BinSkip bytes at a time, and after one has been, a bin may say
    // that it starts elsewhere than where it lies. False where libregf would have refused the file.
    bool LayBins()
    {
        uint64_t at = BaseBlockLength;
        uint32_t left = little_endian::Load32(bytes_.data() + BinsLengthAt);  // wraps below as libregf's does
        int64_t shift = 0;  // how far the bins lie past where their headers say, once one was passed over
        bool passedOver = false;
        uint64_t start = 0;
        while (left > 0) {
            if (at > bytes_.size() || bytes_.size() - at < HiveBinHeaderLength) return false;
            const uint8_t* header = bytes_.data() + at;
            const uint32_t offset = little_endian::Load32(header + BinOffsetAt);
            const uint32_t length = little_endian::Load32(header + BinLengthAt);
            if (std::memcmp(header, "hbin", 4) != 0 || length == 0) {
                passedOver = true;
                shift += BinSkip;
                at += BinSkip;
                left -= BinSkip;
                continue;
            }
            if (int64_t{offset} != static_cast<int64_t>(at - BaseBlockLength) - shift) {
                if (!passedOver) return false;
                shift = static_cast<int64_t>(at - BaseBlockLength) - offset;
            }
            bins_.push_back({start, length, at, offset});
            start += length;
            at += length;
            left -= length;
        }
        binsEnd_ = start;
        return true;
    }

    // Whether libregf's lookup of a cell offset finds a hive bin for it: the bins laid end to end,
    // each as long as its header says. libregf passes over list entries that it does not.
    bool InBins(uint32_t offset) const { return offset < binsEnd_; }

    // The data of the cell at `offset`, read where libregf reads it: in the bin that holds the offset
    // when the bins are laid end to end, at the offset's distance from the start that the bin's
    // header gives (the same place as from the base block's end, unless a bin was passed over). The
    // cell must lie in its bin, and the bin in the file; its size is taken whatever its sign.
    std::optional<std::span<const uint8_t>> CellAtOffset(uint32_t offset) const
    {
        const auto after = std::upper_bound(bins_.begin(), bins_.end(), offset,
                                            [](uint32_t wanted, const HiveBin& bin) { return wanted < bin.Start; });
        if (after == bins_.begin()) return std::nullopt;
        const HiveBin& bin = *(after - 1);
        if (offset - bin.Start >= bin.Length || bin.At > bytes_.size() || bin.Length > bytes_.size() - bin.At ||
            offset < uint64_t{bin.Offset} + HiveBinHeaderLength) {
            return std::nullopt;
        }
        const uint64_t into = offset - bin.Offset;  // from the bin's header
        if (into > bin.Length - CellSizeLength) return std::nullopt;
        const uint8_t* cell = bytes_.data() + bin.At + into;
        const uint32_t raw = little_endian::Load32(cell);
        const uint32_t size = (raw & 0x80000000u) ? 0u - raw : raw;
        if (size < CellSizeLength || size > bin.Length - into) return std::nullopt;
        return std::span<const uint8_t>(cell + CellSizeLength, size - CellSizeLength);
    }

    // The cell whose data libregf places at file offset `at` (libregf_key_get_offset,
    // libregf_value_get_offset).
    std::optional<std::span<const uint8_t>> RecordAt(uint64_t at) const
    {
        if (at < RecordDataFromCell || at - RecordDataFromCell > UINT32_MAX) return std::nullopt;
        return CellAtOffset(static_cast<uint32_t>(at - RecordDataFromCell));
    }

    // A key's record ("nk"), its name included, from its cell offset.
    std::optional<std::span<const uint8_t>> KeyRecordAt(uint32_t offset) const
    {
        const auto cell = CellAtOffset(offset);
        if (!cell || cell->size() < KeyNameAt || (*cell)[0] != 'n' || (*cell)[1] != 'k') return std::nullopt;
        return cell;
    }

    std::optional<std::span<const uint8_t>> KeyRecord(libregf_key_t* key) const
    {
        off64_t offset = 0;
        if (libregf_key_get_offset(key, &offset, nullptr) != 1 || offset < static_cast<off64_t>(RecordDataFromCell) ||
            static_cast<uint64_t>(offset) - RecordDataFromCell > UINT32_MAX) {
            return std::nullopt;
        }
        return KeyRecordAt(static_cast<uint32_t>(static_cast<uint64_t>(offset) - RecordDataFromCell));
    }

    // A subkey list at `offset`: whether it is an index, and its entries' cell offsets, which must
    // lie in its cell (libregf 20201007 lets the last entry run up to 4 bytes past it). Nullopt for
    // a cell that is no subkey list.
    struct SubkeyList {
        bool Index = false;
        std::vector<uint32_t> Entries;
    };
    std::optional<SubkeyList> ListAt(uint32_t offset) const
    {
        const auto cell = CellAtOffset(offset);
        if (!cell || cell->size() < ListHeaderLength) return std::nullopt;
        const uint8_t* data = cell->data();
        SubkeyList list;
        std::size_t stride = 4;
        if (data[0] == 'r' && data[1] == 'i') list.Index = true;
        else if (data[0] == 'l' && (data[1] == 'f' || data[1] == 'h')) stride = 8;
        else if (data[0] != 'l' || data[1] != 'i') return std::nullopt;
        const uint16_t count = little_endian::Load16(data + 2);
        if (count > (cell->size() - ListHeaderLength) / stride) return std::nullopt;
        list.Entries.reserve(count);
        for (std::size_t i = 0; i < count; ++i) list.Entries.push_back(little_endian::Load32(data + ListHeaderLength + i * stride));
        return list;
    }

    // The cell offsets of the key records that the subkey list at `offset` names, appended to *keys
    // in libregf's order (the index that libregf_key_get_sub_key takes): a leaf list's entries, or
    // an index's leaf lists' entries one list after another; entries outside the hive bins are
    // passed over, as libregf passes over them.
    //
    // libregf 20201007 reads a key's whole subkey list as it reads the key, and follows an index
    // into whatever lists it names, indexes included, with no bound: an index naming itself, two
    // naming each other or a long chain of them take it down its stack until the process dies, and
    // an index naming one leaf list over and over makes it gather that list's entries as often. The
    // format nests one level only, so a list is sound when it is a leaf list, or an index naming
    // distinct leaf lists; false, with why (when asked) in a few words, for any other.
    bool ListedKeys(uint32_t offset, std::vector<uint32_t>* keys, std::string* why) const
    {
        auto refuse = [why](std::u16string reason) {
            if (why) *why = text::ToUtf8(reason);
            return false;
        };
        auto append = [this, keys](const SubkeyList& leaf) {
            for (const uint32_t entry : leaf.Entries) {
                if (InBins(entry)) keys->push_back(entry);
            }
        };
        const std::optional<SubkeyList> list = ListAt(offset);
        if (!list) return refuse(text::Format("no subkey list at offset 0x%" PRIX32, offset));
        if (!list->Index) {
            append(*list);
            return true;
        }
        std::vector<uint32_t> leaves;
        for (const uint32_t entry : list->Entries) {
            if (InBins(entry)) leaves.push_back(entry);
        }
        std::vector<uint32_t> sorted = leaves;
        std::sort(sorted.begin(), sorted.end());
        const std::u16string index = text::Format("its subkey index (offset 0x%" PRIX32 ")", offset);
        if (const auto twice = std::adjacent_find(sorted.begin(), sorted.end()); twice != sorted.end()) {
            return refuse(index + text::Format(" names the list at offset 0x%" PRIX32 " more than once", *twice));
        }
        for (const uint32_t at : leaves) {
            const std::optional<SubkeyList> leaf = ListAt(at);
            if (!leaf) return refuse(index + text::Format(" names no subkey list at offset 0x%" PRIX32, at));
            if (leaf->Index) {
                return refuse(index + (at == offset ? u" names itself" : text::Format(" names another index (offset 0x%" PRIX32 ")", at)));
            }
            append(*leaf);
        }
        return true;
    }

    // Whether libregf may be handed the key whose record is at `offset`: the record is a key's, and
    // its subkey list, when it has subkeys, is sound (ListedKeys). Checked before libregf reads the
    // key, whatever release it is (later ones bound the depth of indexes themselves).
    bool KeySound(uint32_t offset, std::string* why) const
    {
        const auto record = KeyRecordAt(offset);
        if (!record) {
            if (why) *why = text::ToUtf8(text::Format("no key record at offset 0x%" PRIX32, offset));
            return false;
        }
        if (little_endian::Load32(record->data() + SubkeyCountAt) == 0) return true;
        std::vector<uint32_t> keys;
        return ListedKeys(little_endian::Load32(record->data() + SubkeyListAt), &keys, why);
    }

    // The cell offsets of the records of the key's subkeys, in libregf's order; nullopt unless they
    // are as many as libregf found and as the key's record gives. libregf passes over list entries
    // and lists that it cannot read, and its own mark of a damaged key is also set on every key that
    // has no values.
    std::optional<std::vector<uint32_t>> SubkeyOffsets(libregf_key_t* key) const
    {
        const auto record = KeyRecord(key);
        int count = 0;
        if (!record || libregf_key_get_number_of_sub_keys(key, &count, nullptr) != 1 || count < 0 ||
            static_cast<uint32_t>(count) != little_endian::Load32(record->data() + SubkeyCountAt)) {
            return std::nullopt;
        }
        std::vector<uint32_t> keys;
        if (count > 0 && (!ListedKeys(little_endian::Load32(record->data() + SubkeyListAt), &keys, nullptr) ||
                          keys.size() != static_cast<std::size_t>(count))) {
            return std::nullopt;
        }
        return keys;
    }

    // The subkey at `index`, whose record is at `offset` (SubkeyOffsets), read by libregf; null when
    // it cannot be, or must not be (KeySound). (libregf 20201007 leaks the key item it made for a
    // key it cannot read, a few hundred bytes for each damaged key asked for; mended in later
    // releases.)
    Key SubKey(libregf_key_t* key, std::size_t index, uint32_t offset) const
    {
        if (!KeySound(offset, nullptr)) return nullptr;
        libregf_key_t* sub = nullptr;
        if (libregf_key_get_sub_key(key, static_cast<int>(index), &sub, nullptr) != 1) return nullptr;
        return Key(sub);
    }

    // A key's name, from its record: libregf converts compressed names through
    // Windows-1252 where the system widens each byte, and refuses names that are not valid UTF-16,
    // which the system keeps as they are.
    std::optional<std::u16string> KeyName(libregf_key_t* key) const
    {
        const auto cell = KeyRecord(key);
        if (!cell) return std::nullopt;
        const uint16_t length = little_endian::Load16(cell->data() + 72);
        if (length > cell->size() - KeyNameAt) return std::nullopt;
        return NameOf(cell->subspan(KeyNameAt, length), (little_endian::Load16(cell->data() + 2) & KeyNameCompressed) != 0);
    }

    // A value from its record ("vk") at file offset `at`, which libregf found through the key's
    // value list. Name and data are read here, as the system reads them: libregf 20201007 takes
    // data of 1 to 3 bytes held in the record from the wrong end of the field (a one-byte boolean
    // of a boot entry reads as 0), sizes a string by its first zero rather than by its record, and
    // would read a value longer than MaxValueData whole.
    bool ValueRecord(uint64_t at, registry::Value* value) const
    {
        const auto cell = RecordAt(at);
        constexpr std::size_t NameAt = 20;
        if (!cell || cell->size() < NameAt || (*cell)[0] != 'v' || (*cell)[1] != 'k') return false;
        const uint8_t* record = cell->data();
        const uint16_t nameLength = little_endian::Load16(record + 2);
        const uint32_t dataLength = little_endian::Load32(record + 4);
        const uint32_t dataOffset = little_endian::Load32(record + 8);
        if (nameLength > cell->size() - NameAt) return false;
        value->Name = NameOf(cell->subspan(NameAt, nameLength), (little_endian::Load16(record + 16) & ValueNameCompressed) != 0);
        value->Type = little_endian::Load32(record + 12);
        if (dataLength & DataInRecord) {
            const uint32_t length = dataLength & ~DataInRecord;
            if (length > 4) return false;
            value->Data.assign(record + 8, record + 8 + length);
            value->Cut = false;
            return true;
        }
        value->Cut = dataLength > registry::MaxValueData;
        const std::size_t wanted = std::min<std::size_t>(dataLength, registry::MaxValueData);
        value->Data.clear();
        if (dataLength == 0) return true;
        if (minorVersion_ >= 4 && dataLength > BigDataSegment) return BigData(dataOffset, dataLength, wanted, &value->Data);
        const auto data = CellAtOffset(dataOffset);
        if (!data || data->size() < dataLength) return false;
        value->Data.assign(data->begin(), data->begin() + static_cast<std::ptrdiff_t>(wanted));
        return true;
    }

    // The first `wanted` bytes of a value of `length` bytes kept in a "db" record: its segment
    // count, then the offset of the list of its segments' offsets.
    bool BigData(uint32_t offset, uint32_t length, std::size_t wanted, std::vector<uint8_t>* out) const
    {
        const auto record = CellAtOffset(offset);
        if (!record || record->size() < 8 || (*record)[0] != 'd' || (*record)[1] != 'b') return false;
        const uint32_t segments = little_endian::Load16(record->data() + 2);
        if (uint64_t{segments} * BigDataSegment < length) return false;
        const auto list = CellAtOffset(little_endian::Load32(record->data() + 4));
        if (!list || list->size() / 4 < segments) return false;
        out->reserve(wanted);
        for (uint32_t i = 0; out->size() < wanted; ++i) {
            const std::size_t part = std::min<std::size_t>(BigDataSegment, length - uint64_t{i} * BigDataSegment);
            const auto segment = CellAtOffset(little_endian::Load32(list->data() + 4 * i));
            if (!segment || segment->size() < part) return false;
            const std::size_t take = std::min(part, wanted - out->size());
            out->insert(out->end(), segment->begin(), segment->begin() + static_cast<std::ptrdiff_t>(take));
        }
        return true;
    }

    std::vector<uint8_t> bytes_;  // the memory range reads these in place
    // A hive bin as libregf lays it out (LayBins): where it starts when the bins are laid end to
    // end, its length, where it lies in the file, and the start its header gives.
    struct HiveBin {
        uint64_t Start = 0;
        uint32_t Length = 0;
        uint64_t At = 0;
        uint32_t Offset = 0;
    };
    std::vector<HiveBin> bins_;
    uint64_t binsEnd_ = 0;
    libbfio_handle_t* io_ = nullptr;
    libregf_file_t* file_ = nullptr;
    bool opened_ = false;
    Key root_;
    uint32_t minorVersion_ = 0;
    // libregf and the memory range keep a read position: one call at a time.
    mutable std::mutex lock_;
};

}  // namespace

std::shared_ptr<const registry::View> OpenHive(std::vector<uint8_t> bytes, std::string* problem)
{
    auto refuse = [problem](const std::string& why) -> std::shared_ptr<const registry::View> {
        if (problem) *problem = "not a registry hive: " + why;
        return nullptr;
    };
    // The base block and the header of one hive bin at least.
    if (bytes.size() < BaseBlockLength + HiveBinHeaderLength) {
        return refuse(std::to_string(bytes.size()) + " bytes, fewer than a base block and a hive bin");
    }
    if (std::memcmp(bytes.data(), "regf", 4) != 0) return refuse("it does not start with \"regf\"");
    // A log file starts like its hive; libregf would read it as a log, with a message of its own.
    if (const uint32_t type = little_endian::Load32(bytes.data() + FileTypeAt); type != 0) {
        return refuse("a transaction log (file type " + std::to_string(type) + "), not the hive itself");
    }
    auto view = std::make_shared<HiveView>(std::move(bytes));
    std::string why;
    if (!view->Open(&why)) return refuse(why);
    return view;
}

}  // namespace offline

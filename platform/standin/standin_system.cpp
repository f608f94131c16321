// The stand-in machine beyond its disks: the loaded kernel modules, the files of the simulated
// drives and the registry, with the records the system hands back for them.
//
// Records are laid out as the system lays them out for a process of this pointer width, and every
// field is stored with explicit little-endian stores.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "base/little_endian.h"
#include "base/text.h"
#include "platform/standin/standin.h"
#include "platform/standin/standin_machine.h"

namespace standin::machine {
namespace {

using native::NTSTATUS;

// The information classes that EnumerateKey and EnumerateValueKey build records for; each of them
// refuses any other class with StatusInvalidParameter before it looks at the index.
constexpr uint32_t KeyBasicInformation = 0;
constexpr uint32_t KeyValueFullInformation = 1;

// Every key reports the same last write time: 2012-05-04 07:15 UTC.
constexpr uint64_t KeyLastWriteTime = 0x01CD29C59E047200;

// RTL_PROCESS_MODULES and its records. The count is padded to the pointer size; a record of a
// 32-bit process is 284 bytes, of a 64-bit one 296. Only offsetof and sizeof are taken from them.
template <typename Pointer>
struct ProcessModuleLayout {
    // The alignas holds every pointer field to its own width whatever alignment the compiler would
    // give an 8-byte integer by itself, so the offsets asserted below come out the same in any
    // build, and in an array each record starts at a pointer boundary.
    alignas(sizeof(Pointer)) Pointer Section;
    Pointer MappedBase;
    Pointer ImageBase;
    uint32_t ImageSize;
    uint32_t Flags;
    uint16_t LoadOrderIndex;
    uint16_t InitOrderIndex;
    uint16_t LoadCount;
    uint16_t OffsetToFileName;
    // QueryModules zeroes the record and then copies the module path here byte for byte, so a path
    // shorter than the field is followed by zeros.
    uint8_t FullPathName[256];
};
template <typename Pointer>
struct ProcessModulesLayout {
    uint32_t NumberOfModules;
    ProcessModuleLayout<Pointer> Modules[1];
};
// With 4-byte pointers, three pointers (12 bytes), two 32-bit fields (8), four 16-bit ones (8) and
// the 256-byte path make 284. With 8-byte pointers the three pointers take 24, which gives 296,
// and the count before the first record grows from 4 bytes to 8.
static_assert(sizeof(ProcessModuleLayout<uint32_t>) == 284);
static_assert(offsetof(ProcessModuleLayout<uint32_t>, ImageBase) == 8);
static_assert(offsetof(ProcessModuleLayout<uint32_t>, ImageSize) == 12);
static_assert(offsetof(ProcessModuleLayout<uint32_t>, LoadOrderIndex) == 20);
static_assert(offsetof(ProcessModuleLayout<uint32_t>, OffsetToFileName) == 26);
static_assert(offsetof(ProcessModuleLayout<uint32_t>, FullPathName) == 28);
static_assert(offsetof(ProcessModulesLayout<uint32_t>, Modules) == 4);
static_assert(sizeof(ProcessModuleLayout<uint64_t>) == 296);
static_assert(offsetof(ProcessModuleLayout<uint64_t>, ImageBase) == 16);
static_assert(offsetof(ProcessModuleLayout<uint64_t>, ImageSize) == 24);
static_assert(offsetof(ProcessModuleLayout<uint64_t>, LoadOrderIndex) == 32);
static_assert(offsetof(ProcessModuleLayout<uint64_t>, OffsetToFileName) == 38);
static_assert(offsetof(ProcessModuleLayout<uint64_t>, FullPathName) == 40);
static_assert(offsetof(ProcessModulesLayout<uint64_t>, Modules) == 8);

using ProcessPointer = std::conditional_t<sizeof(void*) == 8, uint64_t, uint32_t>;
using ProcessModule = ProcessModuleLayout<ProcessPointer>;
constexpr std::size_t FirstModuleOffset = offsetof(ProcessModulesLayout<ProcessPointer>, Modules);
// QueryModules writes records of the width of this build, and the assert ties that width to the
// build's own pointer size.
static_assert(sizeof(ProcessPointer) == sizeof(void*));

// KEY_BASIC_INFORMATION and KEY_VALUE_FULL_INFORMATION up to their names.
struct KeyBasicLayout {
    uint32_t LastWriteTime[2];
    uint32_t TitleIndex;
    uint32_t NameLength;
    // Marks where the name starts; the record ends right after its characters, with no zero, and
    // NameLength counts them in bytes.
    char16_t Name[1];
};
static_assert(offsetof(KeyBasicLayout, NameLength) == 12);
static_assert(offsetof(KeyBasicLayout, Name) == 16);
struct KeyValueFullLayout {
    uint32_t TitleIndex;
    uint32_t Type;
    uint32_t DataOffset;
    uint32_t DataLength;
    uint32_t NameLength;
    char16_t Name[1];
};
static_assert(offsetof(KeyValueFullLayout, DataOffset) == 8);
static_assert(offsetof(KeyValueFullLayout, NameLength) == 16);
static_assert(offsetof(KeyValueFullLayout, Name) == 20);

using little_endian::Store16;
using little_endian::Store32;
void StorePointerBits(uint8_t* at, uint64_t value) { little_endian::Store(at, value, sizeof(ProcessPointer)); }
// Each UTF-16 unit goes out as two little-endian bytes with no terminator; the caller must have
// room for 2 × size bytes at at.
void StoreText(uint8_t* at, std::u16string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) Store16(at + 2 * i, static_cast<uint16_t>(text[i]));
}

// Hands a built record back as the registry does: whole, cut to the buffer when at least its
// fixed part fits, or not at all.
NTSTATUS GiveRecord(const std::vector<uint8_t>& record, std::size_t fixedLength, uint8_t* buffer, uint32_t length,
                    uint32_t* resultLength)
{
    *resultLength = static_cast<uint32_t>(record.size());
    // For a key named Boot the record is 16 + 8 = 24 bytes. A 20-byte buffer gets the first 20
    // bytes and StatusBufferOverflow, an 8-byte one gets nothing and StatusBufferTooSmall, and
    // resultLength says 24 in each case.
    if (length < fixedLength) return native::StatusBufferTooSmall;
    std::memcpy(buffer, record.data(), std::min<std::size_t>(length, record.size()));
    return length < record.size() ? native::StatusBufferOverflow : native::StatusSuccess;
}

}  // namespace

// Only the first two characters count: "c:\boot.ini" and "C:" are drive paths, while "\\?\C:\x"
// and "\Device\x" are not.
bool IsDrivePath(std::u16string_view path)
{
    return path.size() >= 2 && text::UpperAscii(path[0]) >= u'A' && text::UpperAscii(path[0]) <= u'Z' && path[1] == u':';
}

// The lookup is by the upper-cased path, so "c:\Boot.ini" finds the same file as "C:\BOOT.INI";
// the pointer is into model.Files and lasts only as long as that vector is not changed.
const DriveFile* FindDriveFile(const Model& model, std::u16string_view path)
{
    const auto found = model.FileByPath.find(text::UpperAscii(path));
    return found == model.FileByPath.end() ? nullptr : &model.Files[found->second];
}

// With a WindowsFolder of "C:\Windows" in a WOW64 process, "C:\Windows\System32\a.dll" becomes
// "C:\Windows\SysWOW64\a.dll". "C:\Windows\System32\drivers\etc\hosts" and the System32 folder
// itself are left as given.
std::u16string RedirectedDrivePath(const Model& model, std::u16string_view path, bool redirectionOff)
{
    if (!model.Os.Wow64Process || redirectionOff) return std::u16string(path);
    const std::u16string folder = standin::FromHost(model.Os.WindowsFolder);
    const std::u16string system32 = folder + u"\\System32";
    // The path must go on past the folder with a backslash, so neither "C:\Windows\System32x\a"
    // nor "C:\Windows\System32" is redirected.
    if (path.size() <= system32.size() || !text::EqualNoCase(path.substr(0, system32.size()), system32) ||
        path[system32.size()] != u'\\') {
        return std::u16string(path);
    }
    const std::u16string_view rest = path.substr(system32.size() + 1);
    // An exempt subfolder matches only as a whole name: "spool\x" stays, while "spooler\x" is
    // redirected.
    for (std::u16string_view shared : {u"drivers\\etc", u"spool", u"catroot", u"catroot2", u"logfiles"}) {
        if (rest.size() >= shared.size() && text::EqualNoCase(rest.substr(0, shared.size()), shared) &&
            (rest.size() == shared.size() || rest[shared.size()] == u'\\')) {
            return std::u16string(path);
        }
    }
    // The folder's spelling comes from WindowsFolder; the rest of the path, from its leading
    // backslash on, keeps the caller's case.
    return folder + u"\\SysWOW64" + std::u16string(path.substr(system32.size()));
}

const RegistryKey* FindKey(const Model& model, std::u16string_view path)
{
    const auto it = model.Registry.find(text::UpperAscii(path));
    return it == model.Registry.end() ? nullptr : &it->second;
}

NTSTATUS QueryModules(const Model& model, void* buffer, uint32_t length, uint32_t* needed)
{
    // Three modules need 8 + 3 × 296 = 896 bytes in a 64-bit build and 4 + 3 × 284 = 856 in a
    // 32-bit one. Counting in 64 bits lets a total above 32 bits be refused instead of wrapping.
    const uint64_t whole = FirstModuleOffset + uint64_t{sizeof(ProcessModule)} * model.Modules.size();
    if (whole > UINT32_MAX) return native::StatusNoMemory;
    *needed = static_cast<uint32_t>(whole);
    // needed is set before this check, so a caller can ask with no buffer, read the length and ask
    // again.
    if (buffer == nullptr || length < whole) return native::StatusInfoLengthMismatch;

    auto* out = static_cast<uint8_t*>(buffer);
    // Zeroing the whole answer leaves Section, MappedBase, Flags, the padding and the tail of
    // every path at zero.
    std::memset(out, 0, static_cast<std::size_t>(whole));
    Store32(out, static_cast<uint32_t>(model.Modules.size()));
    for (std::size_t index = 0; index < model.Modules.size(); ++index) {
        const Module& module = model.Modules[index];
        uint8_t* record = out + FirstModuleOffset + index * sizeof(ProcessModule);
        StorePointerBits(record + offsetof(ProcessModule, ImageBase), module.Base);
        Store32(record + offsetof(ProcessModule, ImageSize), module.Size);
        Store16(record + offsetof(ProcessModule, LoadOrderIndex), static_cast<uint16_t>(index));
        Store16(record + offsetof(ProcessModule, InitOrderIndex), static_cast<uint16_t>(index));
        Store16(record + offsetof(ProcessModule, LoadCount), 1);
        const std::size_t pathLength = std::min(module.Path.size(), MaxModulePathLength);
        // The last backslash is looked for only within the copied part. "C:\x.sys" gives an offset
        // of 3, and a path with no backslash gives 0.
        const std::size_t slash = module.Path.substr(0, pathLength).rfind('\\');
        Store16(record + offsetof(ProcessModule, OffsetToFileName),
                static_cast<uint16_t>(slash == std::string::npos ? 0 : slash + 1));
        std::memcpy(record + offsetof(ProcessModule, FullPathName), module.Path.data(), pathLength);
    }
    return native::StatusSuccess;
}

NTSTATUS EnumerateKey(const RegistryKey& key, uint32_t index, uint32_t informationClass, uint8_t* buffer,
                      uint32_t length, uint32_t* resultLength)
{
    if (informationClass != KeyBasicInformation) return native::StatusInvalidParameter;
    // An index at or past the subkey count ends the enumeration; for a key with no subkeys even
    // index 0 does.
    if (index >= key.Subkeys.size()) return native::StatusNoMoreEntries;
    const std::u16string& name = key.Subkeys[index];
    // A subkey named Setup makes a record of 16 + 10 = 26 bytes with a NameLength of 10.
    std::vector<uint8_t> record(offsetof(KeyBasicLayout, Name) + 2 * name.size());
    Store32(record.data() + offsetof(KeyBasicLayout, LastWriteTime), static_cast<uint32_t>(KeyLastWriteTime));
    Store32(record.data() + offsetof(KeyBasicLayout, LastWriteTime) + 4, static_cast<uint32_t>(KeyLastWriteTime >> 32));
    Store32(record.data() + offsetof(KeyBasicLayout, NameLength), static_cast<uint32_t>(2 * name.size()));
    StoreText(record.data() + offsetof(KeyBasicLayout, Name), name);
    return GiveRecord(record, offsetof(KeyBasicLayout, Name), buffer, length, resultLength);
}

NTSTATUS EnumerateValueKey(const RegistryKey& key, uint32_t index, uint32_t informationClass, uint8_t* buffer,
                           uint32_t length, uint32_t* resultLength)
{
    if (informationClass != KeyValueFullInformation) return native::StatusInvalidParameter;
    if (index >= key.Values.size()) return native::StatusNoMoreEntries;
    const RegistryValue& value = key.Values[index];
    // The data follows the name at the next 4-byte boundary. For a name of an even number of
    // characters, such as SystemStartOptions, it starts right after the name.
    const std::size_t nameEnd = offsetof(KeyValueFullLayout, Name) + 2 * value.Name.size();
    // A 5-character name ends at 20 + 10 = 30, so the data starts at 32; the two bytes between
    // them stay zero because the vector starts zeroed.
    const std::size_t dataOffset = (nameEnd + 3) / 4 * 4;
    std::vector<uint8_t> record(dataOffset + value.Data.size());
    Store32(record.data() + offsetof(KeyValueFullLayout, Type), value.Type);
    Store32(record.data() + offsetof(KeyValueFullLayout, DataOffset), static_cast<uint32_t>(dataOffset));
    Store32(record.data() + offsetof(KeyValueFullLayout, DataLength), static_cast<uint32_t>(value.Data.size()));
    Store32(record.data() + offsetof(KeyValueFullLayout, NameLength), static_cast<uint32_t>(2 * value.Name.size()));
    StoreText(record.data() + offsetof(KeyValueFullLayout, Name), value.Name);
    if (!value.Data.empty()) std::memcpy(record.data() + dataOffset, value.Data.data(), value.Data.size());
    // The fixed part ends where the name starts, so any buffer of 20 bytes or more receives Type,
    // DataOffset and DataLength whole.
    return GiveRecord(record, offsetof(KeyValueFullLayout, Name), buffer, length, resultLength);
}

}  // namespace standin::machine

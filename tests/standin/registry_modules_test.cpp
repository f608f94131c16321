// The stand-in machine beyond its disks: the loaded modules, the files of its simulated drives and
// its registry, asked through the native operations the way the scans ask. Records are read back
// byte by byte at the offsets of the system's layouts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "base/utf16.h"
#include "disk/native_handle.h"
#include "platform/native.h"
#include "platform/standin/standin.h"
#include "tests/test_support.h"

namespace {

using native::NTSTATUS;

// Access masks and information classes passed to the key calls; KeyRead is also the mask the audit
// is expected to record for an open, and the two class numbers pick the basic subkey record and
// the full value record that the tests read back field by field.
constexpr uint32_t KeyRead = 0x20019;
constexpr uint32_t KeyQueryValue = 1;
constexpr uint32_t KeyBasicInformation = 0;
constexpr uint32_t KeyValueFullInformation = 1;

// RTL_PROCESS_MODULES of this process: the count padded to the pointer size, then the records.
constexpr bool WidePointers = sizeof(void*) == 8;
// Byte offsets in the module block: First is where the first record starts after the count, Record
// the size of each record, and the rest are offsets within a record. The path field runs from 40
// to 296 on 64 bits and from 28 to 284 on 32 bits, 256 bytes either way.
struct ModuleLayout {
    std::size_t First, Record, ImageBase, ImageSize, LoadOrderIndex, LoadCount, OffsetToFileName, FullPathName;
};
// With four modules the block is 8 + 4 × 296 = 1192 bytes on 64 bits and 4 + 4 × 284 = 1140 bytes
// on 32 bits, which is the size the module test expects to be reported.
constexpr ModuleLayout Layout = WidePointers ? ModuleLayout{8, 296, 16, 24, 32, 36, 38, 40}
                                             : ModuleLayout{4, 284, 8, 12, 20, 24, 26, 28};

// Readers of little-endian fields at a byte offset; none checks the offset against the block's
// size, so callers keep within the record they read.
uint16_t Get16(const std::vector<uint8_t>& block, std::size_t at) { return little_endian::Load16(block.data() + at); }
uint32_t Get32(const std::vector<uint8_t>& block, std::size_t at) { return little_endian::Load32(block.data() + at); }
// Reads a pointer-sized field, 8 bytes or 4 depending on the process, widened to 64 bits so both
// builds compare against the same expectations.
uint64_t GetPointer(const std::vector<uint8_t>& block, std::size_t at)
{
    return little_endian::Load(block.data() + at, sizeof(void*));
}
// Turns length bytes into UTF-16 code units two at a time; an odd last byte is dropped, so a
// length of 5 yields two characters.
std::u16string GetText(const std::vector<uint8_t>& block, std::size_t at, std::size_t length)
{
    std::u16string text;
    for (std::size_t i = 0; i + 2 <= length; i += 2) text.push_back(static_cast<char16_t>(Get16(block, at + i)));
    return text;
}
// Builds the bytes a string value is expected to carry: the text as little-endian UTF-16 followed
// by a two-byte zero terminator, so "ab" becomes six bytes.
std::vector<uint8_t> Utf16WithZero(std::u16string_view text)
{
    std::vector<uint8_t> bytes = utf16::ToLittleEndian(text);
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

class SystemTest : public TempFolderTest {
protected:
    void TearDown() override
    {
        standin::ResetMachine();
        TempFolderTest::TearDown();
    }

    // Saves the JSON as machine.json in the test's folder and loads it; an empty string means it
    // loaded, anything else is an error message that starts with the file name and the field, as
    // the bad-input test checks.
    std::string Load(const std::string& json)
    {
        return standin::LoadMachineText(json, Folder().string(), "machine.json");
    }

    // Opens a key by its full native path, matched without regard to case, with KeyRead unless
    // another access is given; the status is returned and the handle is written through key.
    NTSTATUS OpenKey(std::u16string_view path, native::Handle* key, uint32_t access = KeyRead)
    {
        return native::NtOpenKey(key, access, native::ObjectAttributes{path, native::OBJ_CASE_INSENSITIVE});
    }

    // The names of all subkeys, enumerated until the system says there are no more.
    std::vector<std::u16string> Subkeys(std::u16string_view path)
    {
        native::Handle key = 0;
        EXPECT_EQ(OpenKey(path, &key), 0) << standin::ToHost(path);
        std::vector<std::u16string> names;
        std::vector<uint8_t> record(520);
        uint32_t length = 0;
        // Enumerates by index until the end status; the cap of 100 stops the loop if the end never
        // comes, and the 520-byte record fits the 16-byte fixed part plus a name of up to 252
        // UTF-16 characters.
        for (uint32_t index = 0; index < 100; ++index) {
            const NTSTATUS status = native::NtEnumerateKey(key, index, KeyBasicInformation, record.data(), 520, &length);
            if (status == native::StatusNoMoreEntries) break;
            EXPECT_EQ(status, 0);
            // NameLength sits at offset 12 and the name starts at 16, right after the fixed
            // fields.
            names.push_back(GetText(record, 16, Get32(record, 12)));
        }
        native::NtClose(key);
        return names;
    }
};

// Key paths shared by several tests: the Elements key of one boot configuration object and the
// Control key of the current control set.
constexpr char16_t ElementsKey[] =
    u"\\Registry\\Machine\\BCD00000000\\Objects\\{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}\\Elements";
constexpr char16_t ControlKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control";

TEST_F(SystemTest, ModuleListIsAskedForItsSizeThenFilled)
{
    const std::string longPath = "\\" + std::string(250, 'a') + ".sys";  // 255 bytes, the most there is
    // The fourth path is spliced in after an escaped backslash, so the JSON yields longPath
    // exactly; the third module gives no base or size, and both are expected to load as zero.
    ASSERT_EQ(Load(R"({"version": 1, "modules": [
        {"path": "\\SystemRoot\\system32\\ntoskrnl.exe", "base": "0xFFFFF80002A0B000", "size": 6180864},
        {"path": "\\??\\C:\\Windows\\system32\\drivers\\caf\u00e9.sys", "base": 2181038080, "size": 20480},
        {"path": "nobackslash.sys"},
        {"path": "\\)" + longPath.substr(1) + R"(", "base": 4096, "size": 1}]})"), "");
    struct Expected {
        std::string Path;
        uint64_t Base;
        uint32_t Size;
        uint16_t OffsetToFileName;
    };
    // A 32-bit process sees the low half of an address, as the system's thunk gives it.
    const uint64_t kernelBase = WidePointers ? 0xFFFFF80002A0B000u : 0x02A0B000u;
    // The accented name is expected as the single byte 0xE9, so a path is stored one byte per
    // character rather than as UTF-8; the long path's only backslash is its first byte, which
    // gives offset 1.
    const Expected modules[] = {
        {"\\SystemRoot\\system32\\ntoskrnl.exe", kernelBase, 6180864, 21},
        {"\\??\\C:\\Windows\\system32\\drivers\\caf\xE9.sys", 2181038080u, 20480, 32},
        {"nobackslash.sys", 0, 0, 0},
        {longPath, 4096, 1, 1},
    };
    // The whole block for four modules: the count field plus four fixed-size records, 1192 or 1140
    // bytes depending on the pointer size.
    const uint32_t whole = static_cast<uint32_t>(Layout.First + 4 * Layout.Record);

    // First the size, with no buffer or one too short; nothing is written.
    uint32_t needed = 0;
    EXPECT_EQ(native::NtQuerySystemInformation(native::SystemModuleInformation, nullptr, 0, &needed),
              native::StatusInfoLengthMismatch);
    EXPECT_EQ(needed, whole);
    // Eight guard bytes filled with 0xEE past the list show that no call writes beyond the size it
    // reports.
    std::vector<uint8_t> list(whole + 8, 0xEE);
    needed = 0;
    // A buffer one byte short fails just like no buffer at all and leaves every byte untouched,
    // instead of writing a partial list.
    EXPECT_EQ(native::NtQuerySystemInformation(native::SystemModuleInformation, list.data(), whole - 1, &needed),
              native::StatusInfoLengthMismatch);
    EXPECT_EQ(needed, whole);
    EXPECT_EQ(list, std::vector<uint8_t>(whole + 8, 0xEE));

    // Then the list, and not a byte past it.
    ASSERT_EQ(native::NtQuerySystemInformation(native::SystemModuleInformation, list.data(), whole + 8, &needed), 0);
    // Given more room than it needs, the call succeeds and still reports the exact size of the
    // list, not the size of the buffer.
    EXPECT_EQ(needed, whole);
    EXPECT_EQ(std::vector<uint8_t>(list.begin() + whole, list.end()), std::vector<uint8_t>(8, 0xEE));
    EXPECT_EQ(GetPointer(list, 0), 4u);  // the count, and zero padding up to the pointer size
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::size_t at = Layout.First + i * Layout.Record;
        const std::vector<uint8_t> record(list.begin() + at, list.begin() + at + Layout.Record);
        EXPECT_EQ(GetPointer(record, 0) | GetPointer(record, sizeof(void*)), 0u);  // Section, MappedBase
        EXPECT_EQ(GetPointer(record, Layout.ImageBase), modules[i].Base);
        EXPECT_EQ(Get32(record, Layout.ImageSize), modules[i].Size);
        // The load order index follows the order of the description, and every module counts one
        // load.
        EXPECT_EQ(Get16(record, Layout.LoadOrderIndex), i);
        EXPECT_EQ(Get16(record, Layout.LoadCount), 1u);
        EXPECT_EQ(Get16(record, Layout.OffsetToFileName), modules[i].OffsetToFileName);
        // The path field is compared as a whole: the path's bytes, then zeros up to 256, so the
        // 255-byte path leaves exactly one zero at the end.
        std::vector<uint8_t> path(256);
        std::memcpy(path.data(), modules[i].Path.data(), modules[i].Path.size());
        EXPECT_EQ(std::vector<uint8_t>(record.begin() + Layout.FullPathName, record.end()), path);
    }
    // The last audit entry is the successful call, carrying class 11 and the length the caller
    // passed, guard bytes included.
    const standin::AuditEntry& asked = standin::Audit().back();
    EXPECT_EQ(asked.Operation, "NtQuerySystemInformation");
    EXPECT_EQ(asked.InformationClass, 11u);
    EXPECT_EQ(asked.Length, whole + 8);

    // Another class is not served; a machine without modules lists none.
    needed = 7;
    // A class that is not served returns invalid parameter without writing the needed length,
    // which therefore keeps its planted 7.
    EXPECT_EQ(native::NtQuerySystemInformation(5, list.data(), whole, &needed), native::StatusInvalidParameter);
    EXPECT_EQ(needed, 7u);
    // After a reset the list is only the count field: the needed size equals First, and a call
    // with that size and no length pointer writes a zero count and no record.
    standin::ResetMachine();
    EXPECT_EQ(native::NtQuerySystemInformation(native::SystemModuleInformation, nullptr, 0, &needed),
              native::StatusInfoLengthMismatch);
    EXPECT_EQ(needed, Layout.First);
    std::fill(list.begin(), list.end(), 0xEE);
    ASSERT_EQ(native::NtQuerySystemInformation(native::SystemModuleInformation, list.data(), needed, nullptr), 0);
    EXPECT_EQ(GetPointer(list, 0), 0u);
    EXPECT_EQ(list[Layout.First], 0xEE);
}

TEST_F(SystemTest, DriveFilesArePresentLockedOrMissing)
{
    // The Windows folder is moved to C:\WINNT, with one plain file and one locked one; the host
    // file is written so that host paths can be checked as passing through.
    ASSERT_EQ(Load(R"({"version": 1, "os": {"windowsFolder": "C:\\WINNT"}, "files": [
        {"path": "C:\\WINNT\\system32\\ntoskrnl.exe"},
        {"path": "C:\\WINNT\\system32\\drivers\\hidden.sys", "state": "locked"}]})"), "");
    EXPECT_EQ(native::GetWindowsDirectoryW(), u"C:\\WINNT");
    WriteBytes(Folder() / "host.sys", {1, 2, 3});

    constexpr uint32_t ReadSynchronize = 0x80100000;        // what the drivers check asks
    constexpr uint32_t ReadAttributesSynchronize = 0x100080;
    constexpr uint32_t NoAttributes = native::InvalidFileAttributes;
    // Each path is checked three ways: its attributes, an open for reading and an open for
    // attributes only. A locked file answers the attribute query and the attribute-only open but
    // refuses the read open with a sharing violation.
    struct Case {
        std::u16string Path;
        uint32_t Attributes;
        NTSTATUS ReadOpen;
        NTSTATUS AttributesOpen;
    };
    // Drive paths match without regard to case; a file on another drive or not described is
    // missing, while paths in the host folder reach the real file system, where the folder itself
    // answers as a directory.
    const Case cases[] = {
        {u"C:\\WINNT\\system32\\ntoskrnl.exe", 0x80, 0, 0},
        {u"c:\\winnt\\SYSTEM32\\NTOSKRNL.EXE", 0x80, 0, 0},
        {u"C:\\WINNT\\system32\\drivers\\hidden.sys", 0x80, native::StatusSharingViolation, 0},
        {u"C:\\WINNT\\system32\\drivers\\gone.sys", NoAttributes, native::StatusObjectNameNotFound,
         native::StatusObjectNameNotFound},
        {u"D:\\WINNT\\system32\\ntoskrnl.exe", NoAttributes, native::StatusObjectNameNotFound,
         native::StatusObjectNameNotFound},
        // Paths of the host are the host's own files still.
        {Wide(Folder() / "host.sys"), 0x80, 0, 0},
        {Wide(Folder() / "none.sys"), NoAttributes, native::StatusObjectNameNotFound, native::StatusObjectNameNotFound},
        {Wide(Folder()), 0x10, native::StatusFileIsADirectory, native::StatusFileIsADirectory},
    };
    // Clearing the audit before each case shows that GetFileAttributesW leaves exactly one entry,
    // holding the path as given, before any open is made.
    for (const Case& c : cases) {
        SCOPED_TRACE(standin::ToHost(c.Path));
        standin::ClearAudit();
        EXPECT_EQ(native::GetFileAttributesW(c.Path), c.Attributes);
        ASSERT_EQ(standin::Audit().size(), 1u);
        EXPECT_EQ(standin::Audit()[0].Operation, "GetFileAttributesW");
        EXPECT_EQ(standin::Audit()[0].Path, c.Path);
        for (const auto& [access, expected] : {std::pair{ReadSynchronize, c.ReadOpen},
                                               std::pair{ReadAttributesSynchronize, c.AttributesOpen}}) {
            native::Handle handle = 0;
            EXPECT_EQ(native::NtCreateFile(&handle, access, native::ObjectAttributes{u"\\??\\" + c.Path}, 0, 1, 1, 0x68),
                      expected) << std::hex << access;
            if (expected == 0) {
                EXPECT_EQ(native::NtClose(handle), 0);
            }
        }
    }

    // The simulated drives are read-only, and their files hold no data.
    const std::u16string kernel = u"\\??\\C:\\WINNT\\system32\\ntoskrnl.exe";
    const std::u16string missing = u"\\??\\C:\\WINNT\\system32\\new.sys";
    struct OpenCase {
        std::u16string_view Path;
        uint32_t Access;
        uint32_t Disposition;
        uint32_t Options;
        NTSTATUS Expected;
    };
    // Any access or disposition that would change a simulated drive is refused, while plain opens
    // of an existing file succeed; a missing file is denied when the disposition could create it
    // and not found when the call only opens.
    const OpenCase opens[] = {
        {kernel, 0x40100000, 1, 0x60, native::StatusAccessDenied},  // GENERIC_WRITE
        {kernel, 0x80100000, 2, 0x60, static_cast<NTSTATUS>(0xC0000035u)},  // FILE_CREATE: the name is taken
        {kernel, 0x80100000, 5, 0x60, native::StatusAccessDenied},  // FILE_OVERWRITE_IF
        {kernel, 0x80100000, 1, 0x21, native::StatusNotADirectory},
        {kernel, 0x80100000, 3, 0x60, 0},                           // FILE_OPEN_IF of an existing file
        {missing, 0x80100000, 3, 0x60, native::StatusAccessDenied},
        {missing, 0x80100000, 1, 0x60, native::StatusObjectNameNotFound},
    };
    for (const OpenCase& c : opens) {
        native::Handle handle = 0;
        EXPECT_EQ(native::NtCreateFile(&handle, c.Access, native::ObjectAttributes{c.Path}, 0, 1, c.Disposition, c.Options),
                  c.Expected) << standin::ToHost(c.Path) << " " << c.Disposition;
        if (c.Expected == 0) native::NtClose(handle);
    }
    native::Handle handle = 0;
    ASSERT_EQ(native::NtCreateFile(&handle, 0x80100000, native::ObjectAttributes{kernel}, 0, 1, 1, 0x60), 0);
    std::vector<uint8_t> bytes(24, 0xEE);
    uint32_t moved = 99;
    // Reading the open kernel file hits end of file at once, and the byte count keeps its planted
    // 99 because nothing was transferred.
    EXPECT_EQ(native::NtReadFile(handle, bytes.data(), 24, nullptr, &moved), native::StatusEndOfFile);
    EXPECT_EQ(moved, 99u);
    // Information class 5 is read back as a 24-byte record whose 64-bit end of file is zero and
    // whose link count is one, matching a file that holds no data.
    ASSERT_EQ(native::NtQueryInformationFile(handle, bytes.data(), 24, 5), 0);
    EXPECT_EQ(Get32(bytes, 8) | Get32(bytes, 12), 0u);  // end of file
    EXPECT_EQ(Get32(bytes, 16), 1u);                    // links
    // Writes and deletes are both refused, and the file's attributes afterward show that it is
    // still there.
    EXPECT_EQ(native::NtWriteFile(handle, bytes.data(), 24, nullptr, &moved), native::StatusAccessDenied);
    EXPECT_EQ(native::NtClose(handle), 0);
    EXPECT_EQ(native::NtDeleteFile(native::ObjectAttributes{kernel}), native::StatusAccessDenied);
    EXPECT_EQ(native::GetFileAttributesW(kernel.substr(4)), 0x80u);

    // A machine without files has nothing on its drives.
    standin::ResetMachine();
    // A reset restores the default Windows folder, C:\Windows, and drops every simulated file.
    EXPECT_EQ(native::GetWindowsDirectoryW(), u"C:\\Windows");
    EXPECT_EQ(native::GetFileAttributesW(u"C:\\WINNT\\system32\\ntoskrnl.exe"), NoAttributes);
}

TEST_F(SystemTest, RegistryKeysEnumerateTheirSubkeysAndValues)
{
    // A 300-character value is too long for a 520-byte buffer: 301 UTF-16 units with the
    // terminator make 602 data bytes, so its record of 28 + 602 = 630 bytes overflows.
    const std::string longText(300, 'q');
    // The values cover each named type, a raw type number given as hex and an empty name; the
    // Session Manager key loads with only a note field and no values.
    ASSERT_EQ(Load(R"({"version": 1, "registry": {
        "\\Registry\\Machine\\BCD00000000\\Objects\\{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}\\Elements":
            {"subkeys": ["16000020", "15000022", "15000023"]},
        "\\Registry\\Machine\\System\\CurrentControlSet\\Control": {"values": [
            {"name": "x", "type": "binary", "hex": "0011"},
            {"name": "SystemStartOptions", "type": "sz", "data": " NOEXECUTE=OPTIN"},
            {"name": "n", "type": "dword", "data": 5},
            {"name": "Long", "type": "sz", "data": ")" + longText + R"("},
            {"name": "", "type": 7, "hex": "41 00 00 00 00 00"}]},
        "\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager": {"note": "no values"}}})"), "");

    // Subkeys: the record of each, the name without a terminator, then the end of the list.
    native::Handle key = 0;
    // Opened with different case in every part; the audit's last entry is this open, carrying the
    // access mask that was asked for.
    ASSERT_EQ(OpenKey(u"\\REGISTRY\\machine\\bcd00000000\\OBJECTS\\{0CE4991B-E6B3-4B16-B23C-5E0D9250E5D9}\\elements",
                      &key), 0);
    EXPECT_EQ(standin::Audit().back().Operation, "NtOpenKey");
    EXPECT_EQ(standin::Audit().back().DesiredAccess, KeyRead);
    const std::u16string subkeys[] = {u"16000020", u"15000022", u"15000023"};
    // Each record is 16 fixed bytes plus an 8-character name of 16 bytes, 32 in all, and the 0xEE
    // left at offset 32 shows that no terminator is written.
    for (uint32_t index = 0; index < 3; ++index) {
        std::vector<uint8_t> record(520, 0xEE);
        uint32_t length = 0;
        ASSERT_EQ(native::NtEnumerateKey(key, index, KeyBasicInformation, record.data(), 520, &length), 0);
        EXPECT_EQ(length, 32u);
        EXPECT_EQ(Get32(record, 8), 0u);   // TitleIndex
        EXPECT_EQ(Get32(record, 12), 16u); // NameLength in bytes
        EXPECT_EQ(GetText(record, 16, 16), subkeys[index]);
        EXPECT_EQ(record[32], 0xEE);
    }
    std::vector<uint8_t> record(640, 0xEE);
    uint32_t length = 0;
    EXPECT_EQ(native::NtEnumerateKey(key, 3, KeyBasicInformation, record.data(), 520, &length), native::StatusNoMoreEntries);
    // Index 3 is one past the three subkeys; the audit still records the index that was asked for.
    EXPECT_EQ(standin::Audit().back().Index, 3u);
    // A record cut to the buffer: the fixed part and what fits of the name; none below the fixed part.
    EXPECT_EQ(native::NtEnumerateKey(key, 0, KeyBasicInformation, record.data(), 20, &length), native::StatusBufferOverflow);
    EXPECT_EQ(length, 32u);
    // The 4 bytes of name past the 16 fixed ones are the first two characters, and byte 20 is
    // untouched, while the reported length is still the full 32.
    EXPECT_EQ(GetText(record, 16, 4), u"16");
    EXPECT_EQ(record[20], 0xEE);
    std::fill(record.begin(), record.end(), 0xEE);
    length = 0;
    // Even with nothing written, the full size of 32 is reported, so a caller can retry with a
    // larger buffer.
    EXPECT_EQ(native::NtEnumerateKey(key, 0, KeyBasicInformation, record.data(), 15, &length), native::StatusBufferTooSmall);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(record, std::vector<uint8_t>(640, 0xEE));
    // The full value class is refused for subkeys, and the Elements key holds no values, so its
    // value list ends at once; after closing, the handle is invalid.
    EXPECT_EQ(native::NtEnumerateKey(key, 0, KeyValueFullInformation, record.data(), 520, &length),
              native::StatusInvalidParameter);
    EXPECT_EQ(native::NtEnumerateValueKey(key, 0, KeyValueFullInformation, record.data(), 520, &length),
              native::StatusNoMoreEntries);
    EXPECT_EQ(native::NtClose(key), 0);
    EXPECT_EQ(native::NtEnumerateKey(key, 0, KeyBasicInformation, record.data(), 520, &length), native::StatusInvalidHandle);

    // Values: type, data at a 4-byte boundary after the name, a string with its terminating zero.
    ASSERT_EQ(OpenKey(ControlKey, &key, KeyQueryValue), 0);
    // The key is opened with query-value access only, which allows listing values but, as checked
    // below, not subkeys. Each entry gives the expected type, data bytes and the offset where the
    // data starts.
    struct Value {
        std::u16string Name;
        uint32_t Type;
        std::vector<uint8_t> Data;
        uint32_t DataOffset;
    };
    // Data offsets come from rounding 20 plus the name's bytes up to a multiple of 4: "x" gives
    // 22, rounded to 24; SystemStartOptions gives 20 + 36 = 56, already aligned; "Long" gives 28;
    // the empty name gives 20.
    const Value values[] = {
        {u"x", 3, {0x00, 0x11}, 24},
        {u"SystemStartOptions", 1, Utf16WithZero(u" NOEXECUTE=OPTIN"), 56},  // right after the name
        {u"n", 4, {5, 0, 0, 0}, 24},
        {u"Long", 1, Utf16WithZero(standin::FromHost(longText)), 28},
        {u"", 7, {0x41, 0, 0, 0, 0, 0}, 20},
    };
    for (uint32_t index = 0; index < 5; ++index) {
        const Value& v = values[index];
        SCOPED_TRACE(standin::ToHost(v.Name));
        // The full record size: the data offset plus the data's length, 630 for the long value and
        // under 520 for every other one.
        const uint32_t whole = v.DataOffset + static_cast<uint32_t>(v.Data.size());
        std::fill(record.begin(), record.end(), 0xEE);
        length = 0;
        const NTSTATUS status = native::NtEnumerateValueKey(key, index, KeyValueFullInformation, record.data(), 520, &length);
        // Only the long value overflows; its reported length is still the whole record, and its
        // fixed part and name are written in full.
        EXPECT_EQ(status, whole > 520 ? native::StatusBufferOverflow : 0);
        EXPECT_EQ(length, whole);
        EXPECT_EQ(Get32(record, 0), 0u);  // TitleIndex
        EXPECT_EQ(Get32(record, 4), v.Type);
        EXPECT_EQ(Get32(record, 8), v.DataOffset);
        EXPECT_EQ(Get32(record, 12), v.Data.size());
        EXPECT_EQ(Get32(record, 16), 2 * v.Name.size());
        EXPECT_EQ(GetText(record, 20, 2 * v.Name.size()), v.Name);
        // The alignment padding between the name and the data must be zero bytes.
        for (std::size_t at = 20 + 2 * v.Name.size(); at < v.DataOffset; ++at) EXPECT_EQ(record[at], 0) << at;
        // Only up to 520 bytes are compared, and the byte right after what was written must still
        // be 0xEE; the 640-byte buffer keeps record[520] in range.
        const std::size_t shown = std::min<std::size_t>(whole, 520);
        EXPECT_EQ(std::vector<uint8_t>(record.begin() + v.DataOffset, record.begin() + shown),
                  std::vector<uint8_t>(v.Data.begin(), v.Data.begin() + (shown - v.DataOffset)));
        EXPECT_EQ(record[shown], 0xEE);
    }
    EXPECT_EQ(native::NtEnumerateValueKey(key, 5, KeyValueFullInformation, record.data(), 520, &length),
              native::StatusNoMoreEntries);
    std::fill(record.begin(), record.end(), 0xEE);
    // A 19-byte buffer is below the 20-byte fixed part, so nothing is written; the reported size
    // is that of value x, 24 + 2 = 26.
    EXPECT_EQ(native::NtEnumerateValueKey(key, 0, KeyValueFullInformation, record.data(), 19, &length),
              native::StatusBufferTooSmall);
    EXPECT_EQ(length, 26u);
    EXPECT_EQ(record, std::vector<uint8_t>(640, 0xEE));
    // Value class 2 is not served.
    EXPECT_EQ(native::NtEnumerateValueKey(key, 0, 2, record.data(), 520, &length), native::StatusInvalidParameter);
    // Opened to read values only: its subkeys are not listed.
    EXPECT_EQ(native::NtEnumerateKey(key, 0, KeyBasicInformation, record.data(), 520, &length), native::StatusAccessDenied);

    // A key handle is no file, and a file handle no key.
    uint32_t moved = 0;
    // Handles keep their kind: a key handle fails a file read and a file handle fails value
    // enumeration, both with invalid handle.
    EXPECT_EQ(native::NtReadFile(key, record.data(), 512, nullptr, &moved), native::StatusInvalidHandle);
    WriteBytes(Folder() / "file", {1});
    native::Handle file = 0;
    ASSERT_EQ(native::NtCreateFile(&file, 0x80100000, native::ObjectAttributes{u"\\??\\" + Wide(Folder() / "file")}, 0,
                                   1, 1, 0x60), 0);
    EXPECT_EQ(native::NtEnumerateValueKey(file, 0, KeyValueFullInformation, record.data(), 520, &length),
              native::StatusInvalidHandle);
    native::NtClose(file);

    // An open key keeps the machine it was opened on.
    ASSERT_EQ(Load(R"({"version": 1})"), "");
    // Loading a new machine without a registry leaves the open key reading the old one: index 2 is
    // "n", whose dword sits at data offset 24.
    EXPECT_EQ(native::NtEnumerateValueKey(key, 2, KeyValueFullInformation, record.data(), 520, &length), 0);
    EXPECT_EQ(Get32(record, 24), 5u);  // the data of "n"
    EXPECT_EQ(native::NtClose(key), 0);
    // Closing a key is audited with the key's path.
    EXPECT_EQ(standin::Audit().back().Path, ControlKey);
}

TEST_F(SystemTest, KeysAboveAndBelowTheDescribedOnesExist)
{
    // Two keys are described only as paths below Elements, and one of them is also named in its
    // subkey list; Control is described with no subkeys.
    ASSERT_EQ(Load(R"({"version": 1, "registry": {
        "\\Registry\\Machine\\BCD00000000\\Objects\\{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}\\Elements":
            {"subkeys": ["16000020", "15000022"]},
        "\\Registry\\Machine\\BCD00000000\\Objects\\{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}\\Elements\\15000023": {},
        "\\Registry\\Machine\\BCD00000000\\Objects\\{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}\\Elements\\16000020": {},
        "\\Registry\\Machine\\System\\CurrentControlSet\\Control": {}}})"), "");
    struct Case {
        std::u16string Path;
        std::vector<std::u16string> Subkeys;
    };
    // 16000020 is listed once although it is both named and described, so the two sources merge
    // without duplicates. 15000022 exists only by name and has no subkeys. Ancestors of described
    // keys exist and list their children, here BCD00000000 and then System.
    const Case cases[] = {
        {ElementsKey, {u"16000020", u"15000022", u"15000023"}},  // named first, then the described ones
        {std::u16string(ElementsKey) + u"\\15000022", {}},
        {u"\\Registry\\Machine", {u"BCD00000000", u"System"}},
        {u"\\Registry", {u"Machine"}},
        {u"\\registry\\machine\\system\\currentcontrolset", {u"Control"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Subkeys(c.Path), c.Subkeys) << standin::ToHost(c.Path);
    }
    // Keys that are neither described nor above a described key are missing, and so is any path
    // with a trailing backslash; Session Manager, being only below Control, is not implied.
    for (std::u16string_view path : {u"\\Registry\\Machine\\Software", u"\\Registry\\Machine\\System\\", u"\\Registry\\",
                                     u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Session Manager"}) {
        native::Handle key = 0;
        EXPECT_EQ(OpenKey(path, &key), native::StatusObjectNameNotFound) << standin::ToHost(path);
    }

    // A machine without a registry has no key at all, not even the boot configuration's.
    standin::ResetMachine();
    for (std::u16string_view path : {std::u16string_view(ElementsKey), std::u16string_view(ControlKey),
                                     std::u16string_view(u"\\Registry")}) {
        native::Handle key = 0;
        EXPECT_EQ(OpenKey(path, &key), native::StatusObjectNameNotFound) << standin::ToHost(path);
    }
}

TEST_F(SystemTest, BadModulesFilesAndKeysNameTheField)
{
    // Prefixes for the registry cases: key opens a key object under \Registry\X and value opens
    // its values array, so each case appends only the part under test.
    const std::string key = R"({"version": 1, "registry": {"\\Registry\\X": )";
    const std::string value = key + R"({"values": [)";
    // Each message names the file and the field path, with array indexes and the key path as
    // written. The cases cover the 255-byte path limit, the byte range of path characters, numeric
    // ranges, and duplicates of files, keys, subkeys and values that differ only in case.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"version": 1, "modules": {}})", "machine.json: modules: expected an array"},
        {R"({"version": 1, "modules": [{"base": 1}]})", "machine.json: modules[0].path: missing"},
        {R"({"version": 1, "modules": [{"path": "x", "name": "y"}]})", "machine.json: modules[0].name: unknown field"},
        {R"({"version": 1, "modules": [{"path": "\\)" + std::string(255, 'a') + R"("}]})",
         "machine.json: modules[0].path: 256 characters; the system reports at most 255"},
        {R"({"version": 1, "modules": [{"path": "\\x\u0100.sys"}]})",
         "machine.json: modules[0].path: expected characters from U+0001 to U+00FF"},
        {R"({"version": 1, "modules": [{"path": "x", "base": -1}]})",
         "machine.json: modules[0].base: expected a whole number from 0 to 18446744073709551615, not -1"},
        {R"({"version": 1, "modules": [{"path": "x"}, {"path": "y", "size": 4294967296}]})",
         "machine.json: modules[1].size: expected a whole number from 0 to 4294967295"},
        {R"({"version": 1, "files": [{"path": "Windows\\x.sys"}]})", "machine.json: files[0].path: expected the path of a file on a drive"},
        {R"({"version": 1, "files": [{"path": "C:\\"}]})", "machine.json: files[0].path: expected the path of a file on a drive"},
        {R"({"version": 1, "files": [{"state": "locked"}]})", "machine.json: files[0].path: expected the path of a file on a drive"},
        {R"({"version": 1, "files": [{"path": "C:\\x", "state": "hidden"}]})", R"(machine.json: files[0].state: expected "present" or "locked")"},
        {R"({"version": 1, "files": [{"path": "C:\\x.sys"}, {"path": "c:\\X.SYS"}]})", "machine.json: files[1].path: the same file as files[0]"},
        {R"({"version": 1, "registry": []})", "machine.json: registry: expected an object"},
        {R"({"version": 1, "registry": {"\\Software\\X": {}}})", R"(machine.json: registry.\Software\X: expected a key path)"},
        {R"({"version": 1, "registry": {"\\Registry\\\\X": {}}})", R"(machine.json: registry.\Registry\\X: expected a key path)"},
        {R"({"version": 1, "registry": {"\\Registry\\X\\": {}}})", R"(machine.json: registry.\Registry\X\: expected a key path)"},
        {R"({"version": 1, "registry": {"\\Registry\\X": {}, "\\Registry\\x": {}}})",
         R"(machine.json: registry.\Registry\x: the same key as registry.\Registry\X)"},
        {key + "[]}}", R"(machine.json: registry.\Registry\X: expected an object)"},
        {key + R"({"value": []}}})", R"(machine.json: registry.\Registry\X.value: unknown field)"},
        {key + R"({"subkeys": ["a\\b"]}}})", R"(machine.json: registry.\Registry\X.subkeys[0]: expected a key name)"},
        {key + R"({"subkeys": ["A", "a"]}}})", R"(machine.json: registry.\Registry\X.subkeys[1]: the same key as registry.\Registry\X.subkeys[0])"},
        {value + R"({"type": "sz", "data": "x"}]}}})", R"(machine.json: registry.\Registry\X.values[0].name: missing)"},
        {value + R"({"name": "a", "data": "x"}]}}})", R"(machine.json: registry.\Registry\X.values[0].type: missing)"},
        {value + R"({"name": "a", "type": "text", "data": "x"}]}}})", R"(machine.json: registry.\Registry\X.values[0].type: expected "sz", "binary" or "dword")"},
        {value + R"({"name": "a", "type": -1, "hex": ""}]}}})", R"(machine.json: registry.\Registry\X.values[0].type: expected "sz", "binary", "dword" or a type number)"},
        {value + R"({"name": "a", "type": "binary", "data": "x"}]}}})", R"(machine.json: registry.\Registry\X.values[0].data: only a value of type "sz" or "dword" takes "data")"},
        {value + R"({"name": "a", "type": "sz", "data": "x", "hex": "00"}]}}})", R"(machine.json: registry.\Registry\X.values[0]: expected exactly one of "data" or "hex")"},
        {value + R"({"name": "a", "type": "sz"}]}}})", R"(machine.json: registry.\Registry\X.values[0]: expected exactly one of "data" or "hex")"},
        {value + R"({"name": "a", "type": "sz", "data": 5}]}}})", R"(machine.json: registry.\Registry\X.values[0].data: expected a text)"},
        {value + R"({"name": "a", "type": "dword", "data": true}]}}})", R"(machine.json: registry.\Registry\X.values[0].data: expected a whole number from 0 to 4294967295)"},
        {value + R"({"name": "a", "type": "dword", "data": 4294967296}]}}})", R"(machine.json: registry.\Registry\X.values[0].data: expected a whole number from 0 to 4294967295, not 4294967296)"},
        {value + R"({"name": "a", "type": "binary", "hex": "0g"}]}}})", R"(machine.json: registry.\Registry\X.values[0].hex: expected hexadecimal bytes)"},
        {value + R"({"name": "a", "type": 3, "hex": "00"}, {"name": "A", "type": 4, "data": 1}]}}})",
         R"(machine.json: registry.\Registry\X.values[1].name: the same value as registry.\Registry\X.values[0])"},
    };
    for (const auto& [json, expected] : cases) {
        const std::string message = Load(json);
        // rfind at position 0 tests that the message starts with the expected text, so a message
        // may carry more after it.
        EXPECT_EQ(message.rfind(expected, 0), 0u) << json << "\n  gave: " << message;
    }
}

// A 32-bit process on 64-bit Windows: System32 is redirected to SysWOW64 (for opens, attribute
// queries and deletes alike) except in the folders that stay shared, until the process turns the
// redirection off; a 64-bit process has none to turn off.
TEST_F(SystemTest, Wow64ProcessSeesSysWow64UnlessRedirectionIsOff)
{
    // The Windows folder is on D: and the process is 32-bit on 64-bit Windows. a.sys exists only
    // in System32, b.sys only in SysWOW64, hosts lies under drivers\etc, and c.sys lies in a
    // folder whose name only begins with System32.
    ASSERT_EQ(Load(R"({"version": 1, "os": {"windowsFolder": "D:\\WINNT", "wow64Process": true}, "files": [
        {"path": "D:\\WINNT\\System32\\drivers\\a.sys"},
        {"path": "D:\\WINNT\\SysWOW64\\drivers\\b.sys"},
        {"path": "D:\\WINNT\\system32\\drivers\\etc\\hosts"},
        {"path": "D:\\WINNT\\System32x\\c.sys"}]})"), "");
    // SeenRedirected is what the process sees with redirection on, and SeenReal what it sees with
    // redirection off; the lowercase System32 path to B.SYS is redirected too, so the match
    // ignores case.
    const struct {
        const char16_t* Path;
        bool SeenRedirected;
        bool SeenReal;
    } cases[] = {
        {u"D:\\WINNT\\System32\\drivers\\a.sys", false, true},
        {u"d:\\winnt\\SYSTEM32\\DRIVERS\\B.SYS", true, false},
        {u"D:\\WINNT\\SysWOW64\\drivers\\b.sys", true, true},
        {u"D:\\WINNT\\System32\\drivers\\etc\\hosts", true, true},
        {u"D:\\WINNT\\System32x\\c.sys", true, true},
    };
    // A path counts as seen when its attributes are found, and an open of the same path must
    // agree, so that both operations are shown to redirect alike.
    auto seen = [](const char16_t* path) {
        const bool attributes = native::GetFileAttributesW(path) != native::InvalidFileAttributes;
        NativeHandle file;
        const bool opens = file.Open(u"\\??\\" + std::u16string(path), 0x80100000, 0, 1, 1, 0x60) == 0;
        EXPECT_EQ(attributes, opens);
        return attributes;
    };
    for (const auto& c : cases) EXPECT_EQ(seen(c.Path), c.SeenRedirected) << standin::ToHost(c.Path);
    void* previous = nullptr;
    // Turning redirection off hands back a value for the matching revert; after the revert, the
    // redirected view returns.
    ASSERT_TRUE(native::Wow64DisableWow64FsRedirection(&previous));
    for (const auto& c : cases) EXPECT_EQ(seen(c.Path), c.SeenReal) << standin::ToHost(c.Path);
    native::Wow64RevertWow64FsRedirection(previous);
    for (const auto& c : cases) EXPECT_EQ(seen(c.Path), c.SeenRedirected) << standin::ToHost(c.Path);

    // On a machine with no 32-bit process there is nothing to turn off: the disable call fails and
    // System32 paths still reach System32.
    ASSERT_EQ(Load(R"({"version": 1, "files": [{"path": "C:\\Windows\\System32\\drivers\\a.sys"}]})"), "");
    EXPECT_FALSE(native::Wow64DisableWow64FsRedirection(&previous));
    EXPECT_NE(native::GetFileAttributesW(u"C:\\Windows\\System32\\drivers\\a.sys"), native::InvalidFileAttributes);
    EXPECT_EQ(Load(R"({"version": 1, "os": {"architecture": 0, "wow64Process": true}})"),
              "machine.json: os.wow64Process: a 32-bit process on 64-bit Windows needs architecture 9 (x64) or 6 (Itanium)");
}

TEST_F(SystemTest, SleepIsAuditedAndDoesNotWait)
{
    // Sleeping ten minutes must return in well under a minute, which shows the call is only
    // recorded; the audit holds only this entry, so it is expected to start the test empty.
    const auto start = std::chrono::steady_clock::now();
    native::Sleep(600000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    ASSERT_EQ(standin::Audit().size(), 1u);
    EXPECT_EQ(standin::Audit()[0].Operation, "Sleep");
    EXPECT_EQ(standin::Audit()[0].Milliseconds, 600000u);
}

// With the audit off, calls still do their work but leave no record; what was recorded stays.
TEST_F(SystemTest, AuditCanBeTurnedOff)
{
    // Auditing is on at the start, and the first sleep is recorded before it is turned off.
    ASSERT_TRUE(standin::Auditing());
    native::Sleep(1);
    // Turns auditing back on when the test ends, even when an assertion returns early, so that
    // later tests start with auditing on.
    struct AuditBackOn {
        ~AuditBackOn() { standin::SetAuditing(true); }
    } backOn;
    standin::SetAuditing(false);
    EXPECT_FALSE(standin::Auditing());
    native::Sleep(2);
    native::Handle key = 0;
    // With no machine loaded the key is missing; the call still runs and fails, but it leaves no
    // entry.
    EXPECT_EQ(OpenKey(ControlKey, &key), native::StatusObjectNameNotFound);
    native::Handle file = 0;
    const std::u16string path = u"\\??\\" + Wide(Folder() / "quiet.txt");
    // Creating a file in the host folder still writes it through to disk, as the read-back below
    // shows.
    ASSERT_EQ(native::NtCreateFile(&file, 0x120116, native::ObjectAttributes{path, 0}, 0, 2, 5, 0x860), 0);
    EXPECT_EQ(native::NtWriteFile(file, "x", 1, nullptr, nullptr), 0);
    EXPECT_EQ(native::NtClose(file), 0);
    EXPECT_EQ(ReadBytes(Folder() / "quiet.txt"), std::vector<uint8_t>{'x'});
    // Only the first sleep, of 1 ms, was recorded; the silent calls left nothing behind.
    ASSERT_EQ(standin::Audit().size(), 1u);
    EXPECT_EQ(standin::Audit()[0].Milliseconds, 1u);

    // Once auditing is on again, the next call is appended after the earlier entry.
    standin::SetAuditing(true);
    native::Sleep(3);
    ASSERT_EQ(standin::Audit().size(), 2u);
    EXPECT_EQ(standin::Audit()[1].Milliseconds, 3u);
}

}  // namespace

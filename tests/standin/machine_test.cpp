// The stand-in machine: its description, its disk devices and the requests they decode, and the
// OS facts it reports. Requests are built here by hand from the record layouts, byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <sys/stat.h>

#include "base/little_endian.h"
#include "disk/native_access.h"
#include "disk/native_files.h"
#include "platform/native.h"
#include "platform/standin/standin.h"
#include "tests/test_support.h"

namespace {

using native::NTSTATUS;

// The access a read-only open asks for by default; pass-through controls on a handle opened with
// it are refused with StatusAccessDenied.
constexpr uint32_t FileGenericRead = 0x120089;
constexpr uint32_t ReadWriteSynchronize = 0xC0100000;  // GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE
constexpr uint32_t ScsiPassThroughDirect = 0x4D014;
constexpr uint32_t IdePassThrough = 0x4D028;
constexpr uint32_t AtaPassThroughDirect = 0x4D030;
constexpr uint32_t GetDriveGeometry = 0x70000;
constexpr uint32_t GetPartitionInfo = 0x74004;
// One control answers both the device and the adapter descriptor, chosen by the first byte of its
// input.
constexpr uint32_t StorageQueryProperty = 0x2D1400;
// Only a marker inside the tables below: a case carrying it expects some nonzero status, not
// status 1 itself.
constexpr NTSTATUS AnyFailure = 1;  // in an expectation: any status but success

// Pass-through layouts of this process: the pointer field and all that follows it move with the
// pointer width.
constexpr bool WidePointers = sizeof(void*) == 8;
struct AtaLayout {
    std::size_t Size, DataBuffer, CurrentTaskFile;
};
// The ATA record is 48 bytes with the data pointer at 24 and the current task file at 40 for
// 64-bit pointers; 40, 20 and 32 for 32-bit.
constexpr AtaLayout Ata = WidePointers ? AtaLayout{48, 24, 40} : AtaLayout{40, 20, 32};
struct ScsiLayout {
    std::size_t Size, DataBuffer, SenseInfoOffset, Cdb;
};
// The SCSI record is 56 or 44 bytes; the sense offset and the CDB come after the pointer, so they
// shift with its width.
constexpr ScsiLayout Scsi = WidePointers ? ScsiLayout{56, 24, 32, 36} : ScsiLayout{44, 20, 24, 28};

// Stores only the low 16 bits; callers pass record sizes and flags that fit.
void Put16(std::vector<uint8_t>& block, std::size_t at, uint32_t value)
{
    little_endian::Store16(block.data() + at, static_cast<uint16_t>(value));
}
void Put32(std::vector<uint8_t>& block, std::size_t at, uint32_t value) { little_endian::Store32(block.data() + at, value); }
// The machine reads the data buffer's address out of the block, so the pointer is stored at this
// process's pointer width.
void PutPointer(std::vector<uint8_t>& block, std::size_t at, const void* pointer)
{
    little_endian::Store(block.data() + at, reinterpret_cast<uintptr_t>(pointer), sizeof(void*));
}
uint32_t Get32(const std::vector<uint8_t>& block, std::size_t at) { return little_endian::Load32(block.data() + at); }
uint64_t Get64(const std::vector<uint8_t>& block, std::size_t at) { return little_endian::Load64(block.data() + at); }

// Length holds the record size, and flags 2 ask for data in (the "without DATA_IN" case sets 1).
// The length at offset 8 is the byte count the buffer may take. The eight task-file bytes are
// copied unchanged, so each case writes features, count, address registers, device and command
// itself.
std::vector<uint8_t> AtaRequest(const std::array<uint8_t, 8>& taskFile, void* data, uint32_t length,
                                uint16_t flags = 2)
{
    std::vector<uint8_t> block(Ata.Size);
    Put16(block, 0, static_cast<uint32_t>(Ata.Size));
    Put16(block, 2, flags);
    Put32(block, 8, length);
    Put32(block, 12, 2);
    PutPointer(block, Ata.DataBuffer, data);
    std::memcpy(block.data() + Ata.CurrentTaskFile, taskFile.data(), 8);
    return block;
}

// Leaves room for 32 sense bytes right after the record, where SenseInfoOffset points. The
// ten-byte CDB is copied as given, so a case writes the READ(10) opcode, the big-endian block
// address and the block count itself.
std::vector<uint8_t> ScsiRequest(const std::array<uint8_t, 10>& cdb, void* data, uint32_t length)
{
    std::vector<uint8_t> block(Scsi.Size + 32);
    Put16(block, 0, static_cast<uint32_t>(Scsi.Size));
    block[6] = 10;  // CdbLength
    block[7] = 32;  // SenseInfoLength
    block[8] = 1;   // DataIn
    Put32(block, 12, length);
    Put32(block, 16, 2);
    PutPointer(block, Scsi.DataBuffer, data);
    Put32(block, Scsi.SenseInfoOffset, static_cast<uint32_t>(Scsi.Size));
    std::memcpy(block.data() + Scsi.Cdb, cdb.data(), 10);
    return block;
}

// Eight register bytes, the data size 512 at offset 8, and the data area from offset 12. The
// machine writes the sector there and the tests read bytes 12 to 524.
std::vector<uint8_t> IdeRequest(const std::array<uint8_t, 8>& registers)
{
    std::vector<uint8_t> block(528);
    std::memcpy(block.data(), registers.data(), 8);
    Put32(block, 8, 512);
    return block;
}

// Every marked sector of a test image says which it is: its number in the first eight bytes,
// then a fill that also depends on it.
std::vector<uint8_t> Mark(uint64_t sector)
{
    // For sector 1 the fill is 1*13 + 7 = 20 and the first eight bytes are 01 then seven zeros, so
    // a read of the wrong sector shows in both parts.
    std::vector<uint8_t> bytes(512, static_cast<uint8_t>(sector * 13 + 7));
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(sector >> (8 * i));
    return bytes;
}

// Each test loads its own description; TearDown restores the default machine, which the OS-facts
// test also reaches through ResetMachine.
class MachineTest : public TempFolderTest {
protected:
    void TearDown() override
    {
        standin::ResetMachine();
        TempFolderTest::TearDown();
    }

    // A disk image holding marked sectors (sparse where the marks are far apart).
    std::string Image(const std::string& name, std::initializer_list<uint64_t> sectors, uint64_t length = 0)
    {
        const std::string path = (Folder() / name).string();
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(descriptor, 0);
        for (uint64_t sector : sectors) {
            const std::vector<uint8_t> bytes = Mark(sector);
            EXPECT_EQ(::pwrite(descriptor, bytes.data(), 512, static_cast<off_t>(sector * 512)), 512);
        }
        // A length grows or cuts the file after the marks, for example to 1 MiB so a disk of
        // 4096-byte sectors has room; without one the file ends after the highest mark.
        if (length) {
            EXPECT_EQ(::ftruncate(descriptor, static_cast<off_t>(length)), 0);
        }
        ::close(descriptor);
        // Returns the name relative to Folder(), the form a description's "image" takes.
        return name;
    }

    // Loads a description from text, taking its file names in Folder(); the result is the loader's
    // message, empty on success.
    std::string Load(const std::string& json)
    {
        return standin::LoadMachineText(json, Folder().string(), "machine.json");
    }

    NTSTATUS Open(std::u16string_view path, native::Handle* handle, uint32_t access = FileGenericRead,
                  uint32_t attributes = native::OBJ_CASE_INSENSITIVE)
    {
        // The attributes decide how the name compares: with the default case-insensitive flag the
        // mixed-case name \DEVICE\harddisk0\dr0 opens, with 0 it does not.
        return native::NtCreateFile(handle, access, native::ObjectAttributes{path, attributes}, 0, 3, 1, 0x20);
    }

    // One control on a freshly opened device, the same block as input and output.
    NTSTATUS Control(std::u16string_view path, uint32_t code, std::vector<uint8_t>& block,
                     uint32_t access = ReadWriteSynchronize)
    {
        native::Handle handle = 0;
        // An open that fails returns its status without any control being sent.
        if (NTSTATUS status = Open(path, &handle, access); status != 0) return status;
        const auto length = static_cast<uint32_t>(block.size());
        // Input and output are the same block, so whatever the machine writes back, such as a
        // transferred length, a task file or a SCSI status, is read from it afterwards.
        const NTSTATUS status = native::NtDeviceIoControlFile(handle, code, block.data(), length, block.data(), length);
        native::NtClose(handle);
        return status;
    }

    NTSTATUS ReadStandard(std::u16string_view path, uint64_t sector, std::vector<uint8_t>& buffer,
                          uint32_t* transferred)
    {
        native::Handle handle = 0;
        if (NTSTATUS status = Open(path, &handle); status != 0) return status;
        // The position is in bytes, sector*512 whatever the disk's sector size; the 4096-byte test
        // sets positions by hand instead.
        EXPECT_TRUE(native::SetFilePointerEx(handle, static_cast<int64_t>(sector * 512)));
        const NTSTATUS status = native::NtReadFile(handle, buffer.data(), static_cast<uint32_t>(buffer.size()), nullptr,
                                                   transferred);
        native::NtClose(handle);
        return status;
    }
};

// A valid description that the rejection test loads first; build 9999 and disk 0/0 are what is
// checked after the bad ones.
constexpr char GoodMachine[] = R"({"version": 1, "os": {"build": 9999},
    "disks": [{"hardDisk": 0, "dr": 0, "image": "disk.img"}]})";

TEST_F(MachineTest, BadDescriptionsNameTheFieldAndKeepTheMachine)
{
    // disk.img backs the good machine; short.bin, at 100 bytes, is too short to be a sector view.
    Image("disk.img", {0, 1});
    WriteBytes(Folder() / "short.bin", std::vector<uint8_t>(100));
    ASSERT_EQ(Load(GoodMachine), "");

    // A valid disk at hardDisk 1, left open so each case adds one member and closes the JSON.
    // hardDisk 1 is not in GoodMachine, so a wrongly accepted case would show at the end.
    const std::string disk = R"({"version": 1, "disks": [{"hardDisk": 1, "dr": 0, "image": "disk.img", )";
    const std::pair<std::string, std::string> cases[] = {
        {R"({"version": 1,)", "machine.json: line 1, column 15: syntax error"},
        {"{\"version\": 1,\n  \"os\": {\"major\": 6,}}", "machine.json: line 2, column 21: syntax error"},
        {R"([1])", "machine.json: expected a JSON object at the top"},
        {R"({"os": {}})", "machine.json: version: missing"},
        {R"({"version": 2})", "machine.json: version: expected 1"},
        {R"({"version": 1, "disk": []})", "machine.json: disk: unknown field"},
        {R"({"version": 1, "os": {"major": "six"}})", "machine.json: os.major: expected a whole number from 0 to 4294967295"},
        {R"({"version": 1, "os": {"major": 6.5}})", "machine.json: os.major: expected a whole number"},
        {R"({"version": 1, "os": {"productType": 4}})", "machine.json: os.productType: expected a whole number from 1 to 3, not 4"},
        {R"({"version": 1, "os": {"architecture": -1}})", "machine.json: os.architecture: expected a whole number from 0 to 65535, not -1"},
        {R"({"version": 1, "os": {"suiteMask": "0x1G"}})", "machine.json: os.suiteMask: expected a whole number"},
        {R"({"version": 1, "os": {"processorIdentifier": 7}})", "machine.json: os.processorIdentifier: expected a text or null"},
        {R"({"version": 1, "os": {"versionQueryFails": "no"}})", "machine.json: os.versionQueryFails: expected true or false"},
        {R"({"version": 1, "os": {"note": 5}})", "machine.json: os.note: expected a text"},
        {R"({"version": 1, "clock": "2023-02-29 10:00:00"})", "machine.json: clock: expected local time"},
        {R"({"version": 1, "clock": "2024-01-01T10:00:00"})", "machine.json: clock: expected local time"},
        {R"({"version": 1, "disks": {}})", "machine.json: disks: expected an array"},
        {R"({"version": 1, "disks": [{"hardDisk": 1, "dr": 0, "image": "none.img"}]})", "machine.json: disks[0].image: cannot open \""},
        {R"({"version": 1, "disks": [{"hardDisk": 1, "dr": 0}]})", "machine.json: disks[0]: expected \"image\" or \"size\""},
        {R"({"version": 1, "disks": [{"hardDisk": 16, "size": 512}]})", "machine.json: disks[0].hardDisk: expected a whole number from 0 to 15, not 16"},
        {R"({"version": 1, "disks": [{"dr": 256, "size": 512}]})", "machine.json: disks[0].dr: expected a whole number from 0 to 255"},
        {R"({"version": 1, "disks": [{"size": 512}, {"hardDisk": 0, "dr": 0, "size": 512}]})",
         "machine.json: disks[1]: the same disk as disks[0] (hardDisk 0, dr 0)"},
        {disk + R"("readPaths": {"ata": "maybe"}}]})",
         R"(machine.json: disks[0].readPaths.ata: expected "answers", "refuses", "empty", "timeout", "fails" or "error")"},
        // The standard path hands back no device status: it cannot answer with an error status.
        {disk + R"("readPaths": {"standard": "error"}}]})",
         R"(machine.json: disks[0].readPaths.standard: expected "answers", "refuses", "empty", "timeout" or "fails")"},
        // A number the JSON library cannot hold names its field too.
        {disk + R"("size": 1e400}]})", "machine.json: disks[0].size: number overflow parsing '1e400'"},
        {R"({"version": 1, "os": {"major": -1e999}})", "machine.json: os.major: number overflow parsing '-1e999'"},
        {R"({"version": 1e400})", "machine.json: version: number overflow parsing '1e400'"},
        {R"({"version": 1, "disks": [{"size": 512, "partitions": [{}, {"length": 1}, {"start": 2e308}]}]})",
         "machine.json: disks[0].partitions[2].start: number overflow parsing '2e308'"},
        {disk + R"("standardView": [{"sector": 0, "hex": "00ff"}]}]})", "machine.json: disks[0].standardView[0].hex: expected 1024 hexadecimal digits"},
        {disk + R"("standardView": [{"sector": 0, "image": "short.bin"}]}]})", "machine.json: disks[0].standardView[0].image: \""},
        {disk + R"("standardView": [{"sector": 0, "zeros": true, "image": "disk.img"}]}]})", "machine.json: disks[0].standardView[0]: expected exactly one"},
        {disk + R"("standardView": [{"sector": 3, "zeros": true}, {"sector": 3, "zeros": true}]}]})", "machine.json: disks[0].standardView[1].sector: sector 3 is given twice"},
        {disk + R"("partitions": [{"type": 7}, {"boot": "yes"}]}]})", "machine.json: disks[0].partitions[1].boot: expected true or false"},
        {disk + R"("partitions": [{"start": 100}]}]})", "machine.json: disks[0].partitions[0].start: expected a whole number of sectors"},
        {disk + R"("sectorSize": 1024}]})", "machine.json: disks[0].sectorSize: expected 512 or 4096"},
        {disk + R"("sectorSize": 4096, "ataView": [{"sector": 0, "zeros": true}]}]})",
         "machine.json: disks[0].ataView: a disk of 4096-byte sectors has no sector views"},
        {disk + R"("sectorSize": 4096, "partitions": [{"start": 512}]}]})",
         "machine.json: disks[0].partitions[0].start: expected a whole number of sectors (a multiple of 4096)"},
        {disk + R"("partitions": [{"type": 256}]}]})", "machine.json: disks[0].partitions[0].type: expected a whole number from 0 to 255"},
        {disk + R"("identity": {"geometryQuery": "no"}}]})", R"(machine.json: disks[0].identity.geometryQuery: expected "answers" or "refuses")"},
        {disk + R"("storage": {"vendor": 5}}]})", "machine.json: disks[0].storage.vendor: expected a text or null"},
        {disk + R"("storage": {"descriptorHex": "12 3"}}]})", "machine.json: disks[0].storage.descriptorHex: expected hexadecimal bytes"},
        {disk + R"("adapter": {"pio": 1}}]})", "machine.json: disks[0].adapter.pio: expected true or false"},
        {disk + R"("adapter": {"maxTransfer": 4294967296}}]})", "machine.json: disks[0].adapter.maxTransfer: expected a whole number from 0 to 4294967295"},
        {disk + R"("size": -512}]})", "machine.json: disks[0].size: expected a whole number from 0 to 9223372036854775807, not -512"},
    };
    // Each message must start with the expected text (rfind at position 0) and stay on one line.
    for (const auto& [json, expected] : cases) {
        const std::string message = Load(json);
        EXPECT_EQ(message.rfind(expected, 0), 0u) << json << "\n  gave: " << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    // An exact message, whole.
    EXPECT_EQ(Load(R"({"version": 1, "disks": [{"size": 512}, {"dr": 1, "size": 512, "media": "ssd"}]})"),
              R"(machine.json: disks[1].media: expected "fixed", "removable" or "other")");

    // The machine of the good description is still in place.
    native::OsVersionInfo version;
    // GoodMachine's OS build survives every failed load.
    ASSERT_TRUE(native::QueryOsVersion(&version));
    EXPECT_EQ(version.BuildNumber, 9999u);
    native::Handle handle = 0;
    EXPECT_EQ(Open(u"\\Device\\Harddisk0\\DR0", &handle), 0);
    native::NtClose(handle);
    // Harddisk1 appears only in the rejected descriptions.
    EXPECT_EQ(Open(u"\\Device\\Harddisk1\\DR0", &handle), native::StatusObjectNameNotFound);
}

// Every prefix of a description using each kind of member, from the empty string to one character
// short, must fail with a message naming the file and must not load.
TEST_F(MachineTest, AnyCutOfADescriptionLoadsOrSaysWhy)
{
    Image("disk.img", {0});
    // Comments, notes, nulls, numbers given as hex text and every top-level section appear, so the
    // cuts land in many different parser states.
    const std::string full = R"({"version": 1, "note": "every kind of field", /* comments are allowed */
        "os": {"major": 5, "servicePack": "", "processorIdentifier": null},
        "clock": "2024-02-29 23:59:59", "disks": [{"note": "a stick", "hardDisk": 2, "dr": 1, "image": "disk.img", "size": 4096,
        "media": "removable", "readPaths": {"ide": "refuses"}, "standardView": [{"sector": 0, "zeros": true}],
        "partitions": [{"type": 12, "boot": true, "length": 1024}], "identity": {"partitionQuery": "answers"},
        "storage": {"vendor": "ATA     ", "product": null, "busType": "0x07", "query": "answers"},
        "adapter": {"maxTransfer": 65536, "alignmentMask": 3, "pio": true}}],
        "modules": [{"path": "\\SystemRoot\\system32\\ntoskrnl.exe", "base": "0xFFFFF80002A0B000", "size": 6180864}],
        "files": [{"path": "C:\\Windows\\system32\\ntoskrnl.exe"}, {"path": "C:\\x.sys", "state": "locked"}],
        "registry": {"note": "keys by path", "\\Registry\\Machine\\System": {"subkeys": ["Setup"],
            "values": [{"name": "a", "type": "sz", "data": "x"}, {"name": "b", "type": "dword", "data": "0x10"},
                       {"name": "c", "type": 0, "hex": "00"}]}}})";
    // The whole text loads, so any failure in the loop comes from the cut alone.
    ASSERT_EQ(Load(full), "");
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        const std::string message = Load(full.substr(0, cut));
        EXPECT_EQ(message.rfind("machine.json: ", 0), 0u) << cut << ": " << message;
    }
}

// Loading from a file takes image names relative to that file's folder, not the current directory.
TEST_F(MachineTest, DescriptionFileFindsImagesBesideIt)
{
    std::filesystem::create_directory(Folder() / "m");
    Image("m/disk.img", {0});
    std::ofstream(Folder() / "m" / "machine.json") << R"({"version": 1, "disks": [{"hardDisk": 0, "dr": 0, "image": "disk.img"}]})";
    // With the current directory at the root, disk.img could not be found relative to it.
    std::filesystem::current_path("/");
    const std::string path = (Folder() / "m" / "machine.json").string();
    ASSERT_EQ(standin::LoadMachine(path), "");

    std::vector<uint8_t> sector(512);
    uint32_t transferred = 0;
    EXPECT_EQ(ReadStandard(u"\\Device\\Harddisk0\\DR0", 0, sector, &transferred), 0);
    EXPECT_EQ(sector, Mark(0));

    // A missing description file gives a message that starts with its own path.
    EXPECT_EQ(standin::LoadMachine((Folder() / "none.json").string()).rfind((Folder() / "none.json").string() + ": ", 0), 0u);
    std::ofstream(Folder() / "m" / "machine.json") << R"({"version": 1, "disks": [{"image": "gone.img"}]})";
    // The cannot-open message quotes the image's path inside the description's folder m.
    EXPECT_EQ(standin::LoadMachine(path).rfind(path + ": disks[0].image: cannot open \"" + (Folder() / "m").string(), 0), 0u);
}

// Every host file that a description names is examined, and none may be an output. The members
// that name one are those whose row in docs/machine-format.md says "host file"; the table below
// must hold exactly those, so that a kind of file added to the format is added here too.
TEST_F(MachineTest, EveryFileADescriptionNamesIsEvidence)
{
    struct Member {
        std::string Section;  // the heading of the member's table in the format's document
        std::string Field;
        std::string Json;     // a description naming the file "named.bin" by that member
    };
    const std::string disk = R"({"version": 1, "disks": [{"size": 1048576, )";
    const Member members[] = {
        {"disks[]", "image", R"({"version": 1, "disks": [{"image": "named.bin"}]})"},
        {"standardView", "image", disk + R"("standardView": [{"sector": 0, "image": "named.bin"}]}]})"},
        {"standardView", "image (ataView)", disk + R"("ataView": [{"sector": 0, "image": "named.bin"}]}]})"},
        {"standardView", "image (scsiView)", disk + R"("scsiView": [{"sector": 0, "image": "named.bin"}]}]})"},
        {"files[]", "image", disk + R"("partitions": [{}]}], "files": [{"path": "\\Device\\Harddisk0\\Partition1\\x.efi", "image": "named.bin"}]})"},
        {"firmware", "file", R"({"version": 1, "firmware": {"variables": [{"name": "PK", "file": "named.bin"}]}})"},
    };

    // The members the document gives as host files: a row "| `field` | ... host file ...".
    std::set<std::pair<std::string, std::string>> documented;
    // The format document is read from the path KESTREL_MACHINE_FORMAT; without it the test stops.
    std::ifstream document(KESTREL_MACHINE_FORMAT);
    ASSERT_TRUE(document) << KESTREL_MACHINE_FORMAT;
    std::string section;
    for (std::string line; std::getline(document, line);) {
        // A heading "## `name`" or "### `name`" sets the section for the rows below it, taken from
        // between its first two backticks.
        if (line.rfind("## `", 0) == 0 || line.rfind("### `", 0) == 0) {
            const std::size_t open = line.find('`');
            section = line.substr(open + 1, line.find('`', open + 1) - open - 1);
        }
        // Only lines beginning with "| `" are field rows; the field runs to the first "` |" after
        // it, and the rest of the row is searched for "host file".
        const std::size_t field = line.find("| `");
        if (field != 0) continue;
        const std::size_t end = line.find("` |", 3);
        if (end == std::string::npos) continue;
        const std::string content = line.substr(end + 3);
        if (content.find("host file") != std::string::npos) {
            documented.insert({section, line.substr(3, end - 3)});
        }
    }
    std::set<std::pair<std::string, std::string>> tested;
    // A member's Field up to its first space is the documented field, so the three view members
    // all count as the standardView row "image"; the set merges them.
    for (const Member& member : members) tested.insert({member.Section, member.Field.substr(0, member.Field.find(' '))});
    // Equality checks both ways: a documented host file without a member here fails, and so does a
    // member the document does not list.
    EXPECT_EQ(tested, documented);

    const std::vector<uint8_t> content(512, 0x5A);
    // other.bin matches named.bin byte for byte but is never named; opening it for output must
    // still succeed.
    WriteBytes(Folder() / "named.bin", content);
    WriteBytes(Folder() / "other.bin", content);
    ::link((Folder() / "named.bin").c_str(), (Folder() / "linked.out").c_str());
    // Each description is loaded from a file beside named.bin, so the relative name resolves into
    // Folder().
    for (const Member& member : members) {
        SCOPED_TRACE(member.Section + " " + member.Field);
        std::ofstream(Folder() / "machine.json") << member.Json;
        ASSERT_EQ(standin::LoadMachine((Folder() / "machine.json").string()), "");
        EXPECT_TRUE(IsEvidence(Folder() / "named.bin"));
        // An output under another name of the file is refused and leaves it whole.
        NativeHandle output;
        // linked.out is a hard link to named.bin, so the file must be recognised under a name the
        // description never used, and the open refused with StatusOutputIsEvidence.
        EXPECT_EQ(OpenOutputFile(output, Wide(Folder() / "linked.out"), native_access::FILE_GENERIC_WRITE, 0,
                                 native_access::FILE_OVERWRITE_IF),
                  native::StatusOutputIsEvidence);
        // FILE_OVERWRITE_IF would empty the file; unchanged contents show the refusal came before
        // any truncation.
        EXPECT_EQ(ReadBytes(Folder() / "named.bin"), content);
        // A file the description does not name is no evidence.
        EXPECT_EQ(OpenOutputFile(output, Wide(Folder() / "other.bin"), native_access::FILE_GENERIC_WRITE, 0,
                                 native_access::FILE_OVERWRITE_IF),
                  0);
        // Closes the output opened on other.bin before the next member.
        output.Reset();
    }
}

TEST_F(MachineTest, DevicesAreTheDescribedDisksAndTheirPartitions)
{
    Image("disk.img", {0});
    // Five disks: two drs under Harddisk3 given out of order, the highest hardDisk and dr
    // together, one disk on an image and the rest by size only.
    ASSERT_EQ(Load(R"({"version": 1, "disks": [
        {"hardDisk": 0, "dr": 0, "image": "disk.img", "partitions": [{"type": 7}, {"type": 11}]},
        {"hardDisk": 0, "dr": 3, "size": 1048576},
        {"hardDisk": 3, "dr": 5, "size": 1048576, "partitions": [{"type": 1}]},
        {"hardDisk": 3, "dr": 2, "size": 1048576, "partitions": [{"type": 6}, {"type": 14}]},
        {"hardDisk": 15, "dr": 255, "size": 512}]})"), "");

    // The scan's enumeration of every disk name finds exactly the described ones.
    std::vector<std::pair<unsigned, unsigned>> found;
    // A 16-by-256 sweep of names; any name that does not open must fail as not found, not with
    // another status.
    for (unsigned hardDisk = 0; hardDisk < 16; ++hardDisk) {
        for (unsigned dr = 0; dr < 256; ++dr) {
            const std::string name = "\\Device\\Harddisk" + std::to_string(hardDisk) + "\\DR" + std::to_string(dr);
            native::Handle handle = 0;
            const NTSTATUS status = Open(standin::FromHost(name), &handle);
            if (status == 0) {
                found.emplace_back(hardDisk, dr);
                native::NtClose(handle);
            } else {
                ASSERT_EQ(status, native::StatusObjectNameNotFound) << name;
            }
        }
    }
    // Found in loop order, so Harddisk3's DR2 comes before DR5 though it is described after it.
    EXPECT_EQ(found, (std::vector<std::pair<unsigned, unsigned>>{{0, 0}, {0, 3}, {3, 2}, {3, 5}, {15, 255}}));

    struct Case {
        std::u16string_view Path;
        uint32_t Attributes;
        NTSTATUS Status;
        int PartitionType;  // of the opened device, -1 when it does not open
    };
    // Only with attributes 0x40 does the upper-case name open. Partition0 is the whole disk, of
    // type 0, and PartitionN counts the partitions list from 1. Harddisk00 and a trailing
    // backslash are not the same name.
    const Case cases[] = {
        {u"\\Device\\Harddisk0\\DR0", 0x40, 0, 0},
        {u"\\DEVICE\\harddisk0\\dr0", 0x40, 0, 0},
        {u"\\DEVICE\\harddisk0\\dr0", 0, native::StatusObjectNameNotFound, -1},
        {u"\\Device\\Harddisk00\\DR0", 0x40, native::StatusObjectNameNotFound, -1},
        {u"\\Device\\Harddisk0\\DR0\\", 0x40, native::StatusObjectNameNotFound, -1},
        {u"\\Device\\Harddisk0\\Partition0", 0x40, 0, 0},
        {u"\\Device\\Harddisk0\\Partition1", 0x40, 0, 7},
        {u"\\Device\\Harddisk0\\partition2", 0x40, 0, 11},
        {u"\\Device\\Harddisk0\\Partition3", 0x40, native::StatusObjectNameNotFound, -1},
        {u"\\Device\\Harddisk3\\Partition2", 0x40, 0, 14},  // of DR2, the lowest DR of Harddisk3
        {u"\\Device\\Harddisk1\\Partition1", 0x40, native::StatusObjectNameNotFound, -1},
        {u"\\Device\\Null", 0x40, native::StatusObjectNameNotFound, -1},
    };
    for (const Case& c : cases) {
        native::Handle handle = 0;
        EXPECT_EQ(Open(c.Path, &handle, 0x100001, c.Attributes), c.Status) << standin::ToHost(c.Path);
        if (c.Status != 0) continue;
        std::vector<uint8_t> info(32);
        EXPECT_EQ(native::NtDeviceIoControlFile(handle, GetPartitionInfo, info.data(), 32, info.data(), 32), 0);
        // Byte 24 of the partition information is the partition type.
        EXPECT_EQ(info[24], c.PartitionType) << standin::ToHost(c.Path);
        native::NtClose(handle);
    }
}

TEST_F(MachineTest, StandardPathShowsTheOverridesThenTheImageThenZeros)
{
    // Marks in sectors 0 to 3 only, so the image file ends at byte 2048 while the description
    // gives 4096 bytes, eight sectors.
    Image("disk.img", {0, 1, 2, 3});
    WriteBytes(Folder() / "clean.bin", std::vector<uint8_t>(512, 0x55));
    // Sector 0 comes from clean.bin (all 0x55), sector 2 is zeros over its mark, and sector 6,
    // past the image, is 512 bytes of 0xAA. The partition starts at byte 1024, disk sector 2, and
    // covers four sectors.
    ASSERT_EQ(Load(R"({"version": 1, "disks": [{"hardDisk": 0, "dr": 0, "image": "disk.img", "size": 4096,
        "standardView": [{"sector": 0, "image": "clean.bin"}, {"sector": 2, "zeros": true},
                         {"sector": 6, "hex": ")" + std::string(1024, 'a') + R"("}],
        "partitions": [{"start": 1024, "length": 2048}]}]})"), "");

    const std::vector<uint8_t> zeros(512), clean(512, 0x55), aa(512, 0xAA);
    struct Case {
        std::u16string_view Path;
        uint64_t Sector;
        std::vector<std::vector<uint8_t>> Shown;  // what a read of three sectors gets; empty for end of file
    };
    // From disk sector 1 a read gets Mark(1), then zeros where the override hides Mark(2), then
    // Mark(3). Partition sector 1 is disk sector 3, hence Mark(3); partition sector 3 is its last,
    // so only one of three sectors comes back.
    const Case cases[] = {
        {u"\\Device\\Harddisk0\\DR0", 0, {clean, Mark(1), zeros}},
        {u"\\Device\\Harddisk0\\DR0", 1, {Mark(1), zeros, Mark(3)}},
        {u"\\Device\\Harddisk0\\DR0", 4, {zeros, zeros, aa}},  // past the image; an override past it
        {u"\\Device\\Harddisk0\\DR0", 7, {zeros}},  // cut at the reported size
        {u"\\Device\\Harddisk0\\DR0", 8, {}},
        {u"\\Device\\Harddisk0\\Partition1", 1, {Mark(3), zeros, zeros}},  // counted from the partition's start
        {u"\\Device\\Harddisk0\\Partition1", 3, {zeros}},                  // cut at its end
        {u"\\Device\\Harddisk0\\Partition1", 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(standin::ToHost(c.Path) + " sector " + std::to_string(c.Sector));
        // 0xCC and 12345 show whether the read wrote anything at all.
        std::vector<uint8_t> buffer(512 * 3, 0xCC);
        uint32_t transferred = 12345;
        const NTSTATUS status = ReadStandard(c.Path, c.Sector, buffer, &transferred);
        if (c.Shown.empty()) {
            EXPECT_EQ(status, native::StatusEndOfFile);
            continue;
        }
        ASSERT_EQ(status, 0);
        // transferred counts only the sectors before the end: 512 for the cut reads, 1536
        // otherwise.
        EXPECT_EQ(transferred, 512 * c.Shown.size());
        for (std::size_t i = 0; i < c.Shown.size(); ++i) {
            EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 512 * i, buffer.begin() + 512 * (i + 1)), c.Shown[i]) << i;
        }
        // The read started where the position was set, in bytes.
        EXPECT_EQ(standin::Audit()[standin::Audit().size() - 2].ByteOffset, static_cast<int64_t>(c.Sector * 512));
    }

    // Positions and lengths are whole sectors, and reads follow on from each other.
    native::Handle handle = 0;
    ASSERT_EQ(Open(u"\\Device\\Harddisk0\\DR0", &handle), 0);
    std::vector<uint8_t> buffer(512);
    uint32_t transferred = 0;
    // A negative position is refused; 100 is accepted as a position but cannot be read from, since
    // it is not a whole sector.
    EXPECT_FALSE(native::SetFilePointerEx(handle, -512));
    ASSERT_TRUE(native::SetFilePointerEx(handle, 100));
    EXPECT_EQ(native::NtReadFile(handle, buffer.data(), 512, nullptr, &transferred), native::StatusInvalidParameter);
    ASSERT_TRUE(native::SetFilePointerEx(handle, 512));
    // A 100-byte read at a whole-sector position is refused too, and neither refusal moves the
    // position: the next read gets sector 1.
    EXPECT_EQ(native::NtReadFile(handle, buffer.data(), 100, nullptr, &transferred), native::StatusInvalidParameter);
    ASSERT_EQ(native::NtReadFile(handle, buffer.data(), 512, nullptr, &transferred), 0);
    EXPECT_EQ(buffer, Mark(1));
    // Each read moves on by its length: sector 2 is zeros by the override, then Mark(3).
    ASSERT_EQ(native::NtReadFile(handle, buffer.data(), 512, nullptr, &transferred), 0);
    EXPECT_EQ(buffer, zeros);
    ASSERT_EQ(native::NtReadFile(handle, buffer.data(), 512, nullptr, &transferred), 0);
    EXPECT_EQ(buffer, Mark(3));
    native::NtClose(handle);
}

// A drive of 4096-byte sectors: the geometry says so, the standard path takes whole sectors of it,
// a pass-through request addresses them and moves whole ones, and one sized for 512-byte sectors
// overruns its buffer.
TEST_F(MachineTest, ADiskOf4096ByteSectorsReportsThemAndIsReadInThem)
{
    Image("disk.img", {0, 8, 16}, 1 << 20);  // marks at bytes 0, 4096 and 8192: sectors 0, 1 and 2
    // The partition starts at byte 8192, 4096-byte sector 2, which holds Mark(16).
    ASSERT_EQ(Load(R"({"version": 1, "disks": [{"hardDisk": 0, "dr": 0, "image": "disk.img", "sectorSize": 4096,
        "partitions": [{"start": 8192, "length": 65536}]}]})"), "");
    std::vector<uint8_t> geometry(24);
    ASSERT_EQ(Control(u"\\Device\\Harddisk0\\DR0", GetDriveGeometry, geometry), 0);
    // Bytes 20 to 23 of the geometry hold the bytes per sector.
    EXPECT_EQ(little_endian::Load32(geometry.data() + 20), 4096u);

    native::Handle handle = 0;
    ASSERT_EQ(Open(u"\\Device\\Harddisk0\\DR0", &handle), 0);
    std::vector<uint8_t> buffer(4096);
    uint32_t transferred = 0;
    ASSERT_TRUE(native::SetFilePointerEx(handle, 4096));
    // Both length and position must be multiples of 4096: a 512-byte read at a whole sector is
    // refused, and so is a 4096-byte read at byte 512.
    EXPECT_EQ(native::NtReadFile(handle, buffer.data(), 512, nullptr, &transferred), native::StatusInvalidParameter);
    ASSERT_TRUE(native::SetFilePointerEx(handle, 512));
    EXPECT_EQ(native::NtReadFile(handle, buffer.data(), 4096, nullptr, &transferred), native::StatusInvalidParameter);
    ASSERT_TRUE(native::SetFilePointerEx(handle, 4096));
    ASSERT_EQ(native::NtReadFile(handle, buffer.data(), 4096, nullptr, &transferred), 0);
    // 4096-byte sector 1 begins with the mark written at 512-byte sector 8.
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 512), Mark(8));
    native::NtClose(handle);
    ASSERT_EQ(Open(u"\\Device\\Harddisk0\\Partition1", &handle), 0);
    ASSERT_EQ(native::NtReadFile(handle, buffer.data(), 4096, nullptr, &transferred), 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 512), Mark(16));
    native::NtClose(handle);

    std::vector<uint8_t> data(4096);
    // LBA 0 with one sector into a 512-byte transfer is too small for a 4096-byte sector, so it is
    // refused.
    std::vector<uint8_t> ata = AtaRequest({0, 1, 0, 0, 0, 0x40, 0x20, 0}, data.data(), 512);
    EXPECT_EQ(Control(u"\\Device\\Harddisk0\\DR0", AtaPassThroughDirect, ata), native::StatusInvalidParameter);
    ata = AtaRequest({0, 1, 1, 0, 0, 0x40, 0x20, 0}, data.data(), 4096);  // LBA 1
    ASSERT_EQ(Control(u"\\Device\\Harddisk0\\DR0", AtaPassThroughDirect, ata), 0);
    // The machine writes the moved length back at offset 8: one whole 4096-byte sector.
    EXPECT_EQ(Get32(ata, 8), 4096u);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 512), Mark(8));
    // Block 2 of 4096 bytes starts at byte 8192, where Mark(16) was written.
    std::vector<uint8_t> scsi = ScsiRequest({0x28, 0, 0, 0, 0, 2, 0, 0, 1, 0}, data.data(), 4096);  // block 2
    ASSERT_EQ(Control(u"\\Device\\Harddisk0\\DR0", ScsiPassThroughDirect, scsi), 0);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 512), Mark(16));
}

TEST_F(MachineTest, ReadPathSettingsGiveTheirStatusesAndEmptyLeavesTheBuffer)
{
    Image("disk.img", {0});
    // Each setting's status on each read path; "empty" succeeds while moving nothing, which only
    // the transferred count and the untouched 0xCC buffer reveal.
    const std::pair<std::string, NTSTATUS> settings[] = {
        {"refuses", native::StatusInvalidDeviceRequest},
        {"timeout", native::StatusIoTimeout},
        {"fails", native::StatusDeviceNotReady},
        {"empty", 0},
        {"answers", 0},
    };
    for (const auto& [setting, expected] : settings) {
        // std::string is taken by value so path == "standard" compares text, not pointers.
        for (const std::string path : {"standard", "ata", "scsi", "ide"}) {
            SCOPED_TRACE(path + " " + setting);
            ASSERT_EQ(Load(R"({"version": 1, "disks": [{"hardDisk": 0, "dr": 0, "image": "disk.img",
                "readPaths": {")" + path + R"(": ")" + setting + R"("}}]})"), "");
            std::vector<uint8_t> data(512, 0xCC);
            std::vector<uint8_t> block;
            NTSTATUS status = 0;
            uint32_t transferred = 777;
            if (path == "standard") {
                status = ReadStandard(u"\\Device\\Harddisk0\\DR0", 0, data, &transferred);
                if (status == 0) {
                    // transferred starts at 777 so a read that never sets it fails this check.
                    EXPECT_EQ(transferred, setting == "empty" ? 0u : 512u);
                }
            } else if (path == "ata") {
                // CHS cylinder 0, head 0, sector 1 with device byte 0, which is sector 0.
                block = AtaRequest({0, 1, 1, 0, 0, 0, 0x20, 0}, data.data(), 512);
                status = Control(u"\\Device\\Harddisk0\\DR0", AtaPassThroughDirect, block);
            } else if (path == "scsi") {
                block = ScsiRequest({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, data.data(), 512);
                status = Control(u"\\Device\\Harddisk0\\DR0", ScsiPassThroughDirect, block);
            } else {
                // IDE carries its data inside the block; bytes from 12 are preset to 0xCC and
                // copied into data below so all four paths end in the same check.
                block = IdeRequest({0, 1, 0, 0, 0, 0xE0, 0x20, 0});
                std::fill(block.begin() + 12, block.end(), 0xCC);
                status = Control(u"\\Device\\Harddisk0\\DR0", IdePassThrough, block);
                if (status == 0) {
                    EXPECT_EQ(Get32(block, 8), setting == "empty" ? 0u : 512u);
                }
                data.assign(block.begin() + 12, block.begin() + 524);
            }
            EXPECT_EQ(status, expected);
            // Only "answers" puts Mark(0) in the buffer; every other setting leaves it as it was.
            EXPECT_EQ(data, setting == "answers" ? Mark(0) : std::vector<uint8_t>(512, 0xCC));
        }
    }
}

// "error": the request succeeds and the sector arrives, but the device's status says the read
// failed: ATA and IDE with ERR in the status register and UNC in the error register, SCSI with
// CHECK CONDITION and medium error sense data. Only the path so set answers so.
TEST_F(MachineTest, ErrorStatusAnswersCarryTheSectorAndTheDeviceError)
{
    Image("disk.img", {0});
    // DR0 answers with device errors on its three pass-through paths while DR1, on the same image,
    // answers normally, so the pair shows what the setting adds.
    ASSERT_EQ(Load(R"({"version": 1, "disks": [{"hardDisk": 0, "dr": 0, "image": "disk.img",
        "readPaths": {"ata": "error", "scsi": "error", "ide": "error"}},
        {"hardDisk": 0, "dr": 1, "image": "disk.img"}]})"), "");
    for (const char16_t* device : {u"\\Device\\Harddisk0\\DR0", u"\\Device\\Harddisk0\\DR1"}) {
        // The name's last character tells the two apart: '0' for the erroring DR0.
        const bool error = device[std::char_traits<char16_t>::length(device) - 1] == u'0';
        SCOPED_TRACE(error ? "error" : "answers");
        std::vector<uint8_t> data(512, 0xCC);
        std::vector<uint8_t> block = AtaRequest({0, 1, 0, 0, 0, 0x40, 0x20, 0}, data.data(), 512);
        // The control itself succeeds on both devices; only the returned task file shows that the
        // read failed.
        ASSERT_EQ(Control(device, AtaPassThroughDirect, block), 0);
        EXPECT_EQ(data, Mark(0));
        EXPECT_EQ(block[Ata.CurrentTaskFile + 6], error ? 0x51 : 0x50);  // status: DRDY, DSC, ERR
        EXPECT_EQ(block[Ata.CurrentTaskFile + 0], error ? 0x40 : 0x00);  // error: UNC

        data.assign(512, 0xCC);
        block = ScsiRequest({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, data.data(), 512);
        ASSERT_EQ(Control(device, ScsiPassThroughDirect, block), 0);
        EXPECT_EQ(data, Mark(0));
        // Byte 2 of the SCSI record is its ScsiStatus; the sense bytes start at Scsi.Size, where
        // SenseInfoOffset points.
        EXPECT_EQ(block[2], error ? 0x02 : 0x00);  // ScsiStatus: CHECK CONDITION
        EXPECT_EQ(block[Scsi.Size + 0], error ? 0x70 : 0x00);   // sense: current error, fixed format
        EXPECT_EQ(block[Scsi.Size + 2], error ? 0x03 : 0x00);   // MEDIUM ERROR
        EXPECT_EQ(block[Scsi.Size + 12], error ? 0x11 : 0x00);  // unrecovered read error

        block = IdeRequest({0, 1, 0, 0, 0, 0xE0, 0x20, 0});
        ASSERT_EQ(Control(device, IdePassThrough, block), 0);
        EXPECT_EQ(std::vector<uint8_t>(block.begin() + 12, block.begin() + 524), Mark(0));
        // The IDE registers come back in place: status at byte 6, error at byte 0, as in the ATA
        // task file.
        EXPECT_EQ(block[6], error ? 0x51 : 0x50);
        EXPECT_EQ(block[0], error ? 0x40 : 0x00);

        std::vector<uint8_t> standard(512);
        uint32_t transferred = 0;
        // The standard path carries no device status and reads as usual even on DR0.
        EXPECT_EQ(ReadStandard(device, 0, standard, &transferred), 0);
        EXPECT_EQ(standard, Mark(0));
    }
}

TEST_F(MachineTest, PassThroughRequestsReadTheSectorTheyAddress)
{
    // With 255 heads and 63 sectors per track, and CHS sectors counted from 1: (1*255 + 2)*63 + 3
    // - 1 = 16193.
    const uint64_t chs = (1 * 255 + 2) * 63 + 3 - 1;  // cylinder 1, head 2, sector 3
    Image("disk.img", {0, 1, chs, 0x12345, 0x01234567});
    WriteBytes(Folder() / "clean.bin", std::vector<uint8_t>(512, 0x55));
    // The size ends just after sector 0x01234567, the highest mark, so 0x01234568 lies past it;
    // sector 0 is overridden on the standard path only.
    ASSERT_EQ(Load(R"({"version": 1, "disks": [{"hardDisk": 1, "dr": 0, "image": "disk.img",
        "size": )" + std::to_string(0x01234568ull * 512) + R"(, "standardView": [{"sector": 0, "image": "clean.bin"}]}]})"), "");
    const std::u16string_view disk = u"\\Device\\Harddisk1\\DR0";
    // Sector -1 marks a request that must fail and leave the 0xCC buffer untouched.
    constexpr int64_t Fails = -1;

    struct AtaCase {
        const char* Name;
        std::array<uint8_t, 8> TaskFile;
        int64_t Sector;  // or Fails
    };
    // Task file order: features, sector count, sector, cylinder low, cylinder high (or LBA bits 0
    // to 23), device, command 0x20. Device bit 0x40 selects LBA; its low nibble is the CHS head or
    // LBA bits 24 to 27. So 0x41 puts 0x01 above 0x234567, and 0xE0's other bits 0xA0 are ignored.
    const AtaCase ataCases[] = {
        {"CHS cylinder 0 head 0 sector 1", {0, 1, 1, 0, 0, 0x00, 0x20, 0}, 0},
        {"CHS cylinder 1 head 2 sector 3", {0, 1, 3, 1, 0, 0x02, 0x20, 0}, chs},
        {"LBA 0x01234567, device 0x41", {0, 1, 0x67, 0x45, 0x23, 0x41, 0x20, 0}, 0x01234567},
        {"LBA 0x12345 with obsolete bits", {0, 1, 0x45, 0x23, 0x01, 0xE0, 0x20, 0}, 0x12345},
        {"LBA bytes without the LBA bit", {0, 1, 0x67, 0x45, 0x23, 0x01, 0x20, 0}, Fails},
        {"CHS sector 0", {0, 1, 0, 0, 0, 0, 0x20, 0}, Fails},
        {"not READ SECTORS", {0, 1, 1, 0, 0, 0, 0xEC, 0}, Fails},
        {"past the reported size", {0, 1, 0x68, 0x45, 0x23, 0x41, 0x20, 0}, Fails},
        {"two sectors into room for one", {0, 2, 1, 0, 0, 0, 0x20, 0}, Fails},
    };
    for (const AtaCase& c : ataCases) {
        SCOPED_TRACE(std::string("ATA ") + c.Name);
        std::vector<uint8_t> data(512, 0xCC);
        std::vector<uint8_t> block = AtaRequest(c.TaskFile, data.data(), 512);
        const NTSTATUS status = Control(disk, AtaPassThroughDirect, block);
        if (c.Sector == Fails) {
            EXPECT_NE(status, 0);
            EXPECT_EQ(data, std::vector<uint8_t>(512, 0xCC));
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(data, Mark(static_cast<uint64_t>(c.Sector)));  // what the drive holds, not the view
        }
    }

    struct ScsiCase {
        const char* Name;
        std::array<uint8_t, 10> Cdb;
        int64_t Sector;
    };
    // READ(10) has opcode 0x28, the block address in bytes 2 to 5 big-endian and the block count
    // in bytes 7 and 8; the little-endian address reads as 0x45230100, far past the size.
    const ScsiCase scsiCases[] = {
        {"READ(10) of sector 0x12345", {0x28, 0, 0x00, 0x01, 0x23, 0x45, 0, 0x00, 0x01, 0}, 0x12345},
        {"READ(10) of sector 0", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0},
        {"block address little-endian", {0x28, 0, 0x45, 0x23, 0x01, 0x00, 0, 0x00, 0x01, 0}, Fails},
        {"READ(6)", {0x08, 0, 0, 0, 1, 0, 0, 0, 0, 0}, Fails},
        {"two blocks into room for one", {0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, Fails},
        {"past the reported size", {0x28, 0, 0x01, 0x23, 0x45, 0x68, 0, 0, 1, 0}, Fails},
    };
    for (const ScsiCase& c : scsiCases) {
        SCOPED_TRACE(std::string("SCSI ") + c.Name);
        std::vector<uint8_t> data(512, 0xCC);
        std::vector<uint8_t> block = ScsiRequest(c.Cdb, data.data(), 512);
        const NTSTATUS status = Control(disk, ScsiPassThroughDirect, block);
        if (c.Sector == Fails) {
            EXPECT_NE(status, 0);
            EXPECT_EQ(data, std::vector<uint8_t>(512, 0xCC));
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(data, Mark(static_cast<uint64_t>(c.Sector)));
        }
    }

    struct IdeCase {
        const char* Name;
        std::array<uint8_t, 8> Registers;
        int64_t Sector;
    };
    // Device 0xA0 has no LBA bit, so "CHS sector 1" is sector 0; 0xE1 supplies LBA bits 24 to 27
    // as in the ATA case.
    const IdeCase ideCases[] = {
        {"LBA 0x12345", {0, 1, 0x45, 0x23, 0x01, 0xE0, 0x20, 0}, 0x12345},
        {"LBA 0x01234567", {0, 1, 0x67, 0x45, 0x23, 0xE1, 0x20, 0}, 0x01234567},
        {"CHS sector 1", {0, 1, 1, 0, 0, 0xA0, 0x20, 0}, 0},
        {"IDENTIFY DEVICE", {0, 1, 0, 0, 0, 0xE0, 0xEC, 0}, Fails},
        {"two sectors into room for one", {0, 2, 0, 0, 0, 0xE0, 0x20, 0}, Fails},
    };
    for (const IdeCase& c : ideCases) {
        SCOPED_TRACE(std::string("IDE ") + c.Name);
        std::vector<uint8_t> block = IdeRequest(c.Registers);
        const NTSTATUS status = Control(disk, IdePassThrough, block);
        if (c.Sector == Fails) {
            EXPECT_NE(status, 0);
            // A refused IDE request leaves the data area as IdeRequest made it, all zeros.
            EXPECT_EQ(std::vector<uint8_t>(block.begin() + 12, block.begin() + 524), std::vector<uint8_t>(512));
        } else {
            ASSERT_EQ(status, 0);
            // The data size at offset 8 holds the bytes moved, 512.
            EXPECT_EQ(Get32(block, 8), 512u);
            EXPECT_EQ(std::vector<uint8_t>(block.begin() + 12, block.begin() + 524), Mark(static_cast<uint64_t>(c.Sector)));
        }
    }
}

TEST_F(MachineTest, PassThroughRequestsOfTheWrongShapeAreRefused)
{
    Image("disk.img", {0});
    // The adapter demands 4-byte-aligned buffers (mask 3) and at most 65536 bytes per transfer.
    ASSERT_EQ(Load(R"({"version": 1, "disks": [{"hardDisk": 0, "dr": 0, "image": "disk.img",
        "adapter": {"alignmentMask": 3, "maxTransfer": 65536}}]})"), "");
    const std::u16string_view disk = u"\\Device\\Harddisk0\\DR0";
    std::vector<uint8_t> storage(4096 + 8, 0xCC);
    uint8_t* const data = storage.data() + 8;  // 8-byte aligned: heap blocks are 16-byte aligned

    struct Case {
        const char* Name;
        uint32_t Code;
        std::vector<uint8_t> Block;
        uint32_t Access;
        NTSTATUS Status;
    };
    // Each case starts from a request that succeeds and changes one field, so its status comes
    // from that change alone.
    auto ata = [&](auto change) { auto block = AtaRequest({0, 1, 1, 0, 0, 0, 0x20, 0}, data, 512); change(block); return block; };
    auto scsi = [&](auto change) { auto block = ScsiRequest({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, data, 512); change(block); return block; };
    // The other width's Length shows the record size of this process is checked, and data + 2
    // breaks the alignment mask. A sense offset of size - 31 with 32 sense bytes ends one byte
    // past the block. The IDE block of 12 + 1024 bytes still says 512 at offset 8, too little for
    // a count of 2.
    const Case cases[] = {
        {"ATA as sent", AtaPassThroughDirect, ata([](auto&) {}), ReadWriteSynchronize, 0},
        {"ATA on a read-only handle", AtaPassThroughDirect, ata([](auto&) {}), FileGenericRead, native::StatusAccessDenied},
        {"ATA with the other width's Length", AtaPassThroughDirect, ata([](auto& b) { Put16(b, 0, WidePointers ? 40 : 48); }), ReadWriteSynchronize, native::StatusInvalidParameter},
        {"ATA cut short", AtaPassThroughDirect, ata([](auto& b) { b.resize(Ata.Size - 1); }), ReadWriteSynchronize, native::StatusInvalidParameter},
        {"ATA without DATA_IN", AtaPassThroughDirect, ata([](auto& b) { Put16(b, 2, 1); }), ReadWriteSynchronize, native::StatusInvalidParameter},
        {"ATA buffer misaligned", AtaPassThroughDirect, ata([&](auto& b) { PutPointer(b, Ata.DataBuffer, data + 2); }), ReadWriteSynchronize, native::StatusInvalidParameter},
        {"ATA no buffer", AtaPassThroughDirect, ata([&](auto& b) { PutPointer(b, Ata.DataBuffer, nullptr); }), ReadWriteSynchronize, native::StatusInvalidParameter},
        {"ATA over the maximum transfer", AtaPassThroughDirect, ata([](auto& b) { Put32(b, 8, 65536 + 512); }), ReadWriteSynchronize, native::StatusInvalidParameter},
        {"SCSI as sent", ScsiPassThroughDirect, scsi([](auto&) {}), ReadWriteSynchronize, 0},
        {"SCSI on a read-only handle", ScsiPassThroughDirect, scsi([](auto&) {}), FileGenericRead, native::StatusAccessDenied},
        {"SCSI with the other width's Length", ScsiPassThroughDirect, scsi([](auto& b) { Put16(b, 0, WidePointers ? 44 : 56); }), ReadWriteSynchronize, native::StatusInvalidParameter},
        {"SCSI not DataIn", ScsiPassThroughDirect, scsi([](auto& b) { b[8] = 0; }), ReadWriteSynchronize, native::StatusInvalidParameter},
        {"SCSI sense outside the output", ScsiPassThroughDirect, scsi([](auto& b) { Put32(b, Scsi.SenseInfoOffset, static_cast<uint32_t>(b.size()) - 31); }), ReadWriteSynchronize, native::StatusInvalidParameter},
        {"SCSI CDB of 6 bytes", ScsiPassThroughDirect, scsi([](auto& b) { b[6] = 6; }), ReadWriteSynchronize, AnyFailure},
        {"IDE cut short", IdePassThrough, std::vector<uint8_t>(11), ReadWriteSynchronize, native::StatusInvalidParameter},
        {"IDE count beyond its data size", IdePassThrough,
         [] { auto b = IdeRequest({0, 2, 0, 0, 0, 0xE0, 0x20, 0}); b.resize(12 + 1024); return b; }(),
         ReadWriteSynchronize, native::StatusInvalidParameter},
        {"unknown control", 0x2D0C14, std::vector<uint8_t>(64), ReadWriteSynchronize, native::StatusInvalidDeviceRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The buffer and the bytes after it are reset to 0xCC for each case.
        std::fill(storage.begin(), storage.end(), 0xCC);
        std::vector<uint8_t> block = c.Block;
        const NTSTATUS status = Control(disk, c.Code, block, c.Access);
        // A case marked AnyFailure has Status 1, not 0, so the next check still expects the buffer
        // untouched.
        if (c.Status == AnyFailure) {
            EXPECT_NE(status, 0);
        } else {
            EXPECT_EQ(status, c.Status);
        }
        EXPECT_EQ(std::vector<uint8_t>(data, data + 512), c.Status == 0 ? Mark(0) : std::vector<uint8_t>(512, 0xCC));
        // Nothing is ever written around the named buffer.
        EXPECT_EQ(std::vector<uint8_t>(data + 512, data + 4096), std::vector<uint8_t>(4096 - 512, 0xCC));
    }
}

TEST_F(MachineTest, IdentityAndPropertyQueriesDescribeTheDisk)
{
    Image("disk.img", {0});
    // Three disks: a fully described one, a removable one whose storage query refuses, and an
    // "other" one refusing both identity queries and the adapter query.
    ASSERT_EQ(Load(R"({"version": 1, "disks": [
        {"hardDisk": 0, "dr": 0, "image": "disk.img", "size": 500107862016,
         "partitions": [{"type": 7, "boot": true, "length": 104857600}, {"type": 15}],
         "storage": {"vendor": "ATA     ", "product": "ST500DM002", "revision": null, "busType": 11},
         "adapter": {"maxTransfer": 131072, "alignmentMask": 3, "pio": true}},
        {"hardDisk": 1, "dr": 0, "size": 8004304896, "media": "removable",
         "storage": {"query": "refuses"}},
        {"hardDisk": 2, "dr": 0, "size": 1048576, "media": "other",
         "identity": {"partitionQuery": "refuses", "geometryQuery": "refuses"}, "adapter": {"query": "refuses"}}]})"), "");

    // Opens with access 0x100001, fills the output with 0xEE first, and sends input and output as
    // separate buffers, so untouched output bytes can be seen.
    auto query = [&](std::u16string_view path, uint32_t code, std::vector<uint8_t> input, uint32_t outputLength,
                     std::vector<uint8_t>* output) {
        native::Handle handle = 0;
        NTSTATUS status = Open(path, &handle, 0x100001);
        if (status != 0) return status;
        output->assign(outputLength, 0xEE);
        status = native::NtDeviceIoControlFile(handle, code, input.data(), static_cast<uint32_t>(input.size()),
                                               output->data(), outputLength);
        native::NtClose(handle);
        return status;
    };
    std::vector<uint8_t> out;

    // Partition information: the whole disk as one partition of type 0, or the listed partition.
    ASSERT_EQ(query(u"\\Device\\Harddisk0\\DR0", GetPartitionInfo, std::vector<uint8_t>(32), 32, &out), 0);
    // Partition information puts the starting offset at 0, the length at 8, the number at 20, the
    // type at 24 and the boot indicator at 25; the whole disk starts at 0 with the full size.
    EXPECT_EQ(Get64(out, 0), 0u);
    EXPECT_EQ(Get64(out, 8), 500107862016u);
    EXPECT_EQ(out[24], 0);
    EXPECT_EQ(out[25], 0);
    ASSERT_EQ(query(u"\\Device\\Harddisk0\\Partition1", GetPartitionInfo, {}, 32, &out), 0);
    // A listed partition without a start begins at 1048576, one MiB.
    EXPECT_EQ(Get64(out, 0), 1048576u);
    EXPECT_EQ(Get64(out, 8), 104857600u);
    EXPECT_EQ(Get32(out, 20), 1u);
    EXPECT_EQ(out[24], 7);
    // "boot": true shows as 0x80.
    EXPECT_EQ(out[25], 0x80);
    ASSERT_EQ(query(u"\\Device\\Harddisk0\\Partition2", GetPartitionInfo, {}, 32, &out), 0);
    // The second partition has no length: it starts after the first and runs to the disk's end.
    EXPECT_EQ(Get64(out, 0), 1048576u + 104857600u);
    EXPECT_EQ(Get64(out, 8), 500107862016u - 1048576u - 104857600u);
    EXPECT_EQ(out[25], 0);
    // One byte short of 32 is refused before anything is written: all 31 bytes keep 0xEE.
    EXPECT_EQ(query(u"\\Device\\Harddisk0\\DR0", GetPartitionInfo, {}, 31, &out), native::StatusBufferTooSmall);
    EXPECT_EQ(out, std::vector<uint8_t>(31, 0xEE));
    EXPECT_NE(query(u"\\Device\\Harddisk2\\DR0", GetPartitionInfo, {}, 32, &out), 0);

    // Geometry: the media type by kind; 255 heads, 63 sectors of 512 bytes.
    const std::pair<std::u16string_view, uint32_t> media[] = {
        {u"\\Device\\Harddisk0\\DR0", 12}, {u"\\Device\\Harddisk1\\DR0", 11}};
    for (const auto& [path, type] : media) {
        ASSERT_EQ(query(path, GetDriveGeometry, std::vector<uint8_t>(24), 24, &out), 0);
        EXPECT_EQ(Get32(out, 8), type);
        EXPECT_EQ(Get32(out, 12), 255u);
        EXPECT_EQ(Get32(out, 16), 63u);
        EXPECT_EQ(Get32(out, 20), 512u);
    }
    // out still holds Harddisk1's geometry from the last round: 8004304896 / 8225280 gives 973
    // cylinders, the remainder dropped.
    EXPECT_EQ(Get64(out, 0), 8004304896u / (255 * 63 * 512));
    EXPECT_EQ(query(u"\\Device\\Harddisk1\\DR0", GetDriveGeometry, {}, 23, &out), native::StatusBufferTooSmall);
    EXPECT_NE(query(u"\\Device\\Harddisk2\\DR0", GetDriveGeometry, {}, 24, &out), 0);

    // The device descriptor: offsets to zero-terminated strings, 0 for an absent one.
    std::vector<uint8_t> deviceQuery(12), adapterQuery(12);
    // Byte 0 of the query picks the property: 0 for the device descriptor, 1 for the adapter's.
    adapterQuery[0] = 1;
    ASSERT_EQ(query(u"\\Device\\Harddisk0\\DR0", StorageQueryProperty, deviceQuery, 512, &out), 0);
    auto text = [&out](std::size_t offsetField) {
        const uint32_t offset = Get32(out, offsetField);
        // A string offset of 0 means absent; any other offset counts from the start of the output.
        return offset == 0 ? std::string("(none)") : std::string(reinterpret_cast<const char*>(out.data() + offset));
    };
    // The vendor keeps its trailing spaces, and "revision": null gives offset 0.
    EXPECT_EQ(text(12), "ATA     ");
    EXPECT_EQ(text(16), "ST500DM002");
    EXPECT_EQ(text(20), "(none)");
    EXPECT_EQ(Get32(out, 28), 11u);
    EXPECT_EQ(out[10], 0);  // not removable
    // Byte 4 is the descriptor's full size, and the byte at that offset must still hold 0xEE.
    const uint32_t size = Get32(out, 4);
    EXPECT_EQ(out[size], 0xEE);  // nothing written past the descriptor
    // Cut to the output length.
    ASSERT_EQ(query(u"\\Device\\Harddisk0\\DR0", StorageQueryProperty, deviceQuery, 20, &out), 0);
    EXPECT_EQ(Get32(out, 4), size);
    EXPECT_EQ(Get32(out, 16), Get32(out, 12) + 9);
    // An 8-byte input is refused; the queries above send 12 bytes.
    EXPECT_EQ(query(u"\\Device\\Harddisk0\\DR0", StorageQueryProperty, std::vector<uint8_t>(8), 512, &out),
              native::StatusInvalidParameter);

    // Raw descriptor bytes replace the built descriptor; a refusing device answers nothing.
    standin::AuditEntry sent;
    {
        native::Handle handle = 0;
        ASSERT_EQ(Open(u"\\Device\\Harddisk1\\DR0", &handle, 0x100001), 0);
        out.assign(512, 0);
        EXPECT_NE(native::NtDeviceIoControlFile(handle, StorageQueryProperty, deviceQuery.data(), 12, out.data(), 512), 0);
        // The refusing device's audit entry keeps the control code, both lengths and the input
        // bytes as sent.
        sent = standin::Audit().back();
        native::NtClose(handle);
    }
    EXPECT_EQ(sent.Operation, "NtDeviceIoControlFile");
    EXPECT_EQ(sent.Path, u"\\Device\\Harddisk1\\DR0");
    EXPECT_EQ(sent.IoControlCode, StorageQueryProperty);
    EXPECT_EQ(sent.InputLength, 12u);
    EXPECT_EQ(sent.OutputLength, 512u);
    EXPECT_EQ(sent.Input, deviceQuery);
    ASSERT_EQ(Load(R"({"version": 1, "disks": [{"size": 512,
        "storage": {"descriptorHex": "28000000 40000000 00 00 01 00 FF000000"}}]})"), "");
    ASSERT_EQ(query(u"\\Device\\Harddisk0\\DR0", StorageQueryProperty, deviceQuery, 512, &out), 0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 17),
              (std::vector<uint8_t>{0x28, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 1, 0, 0xFF, 0, 0, 0, 0xEE}));
}

TEST_F(MachineTest, AdapterDescriptorCarriesTheLimits)
{
    ASSERT_EQ(Load(R"({"version": 1, "disks": [
        {"size": 512, "storage": {"busType": 7}, "adapter": {"maxTransfer": 65536, "alignmentMask": 3, "pio": true}},
        {"dr": 1, "size": 512, "adapter": {"query": "refuses"}}]})"), "");
    std::vector<uint8_t> block(512);
    block[0] = 1;  // StorageAdapterProperty
    ASSERT_EQ(Control(u"\\Device\\Harddisk0\\DR0", StorageQueryProperty, block, FileGenericRead), 0);
    // Adapter descriptor: maximum transfer at 8, alignment mask at 16, PIO at 20, and at 24 the
    // bus type from "storage".
    EXPECT_EQ(Get32(block, 8), 65536u);
    EXPECT_EQ(Get32(block, 16), 3u);
    EXPECT_EQ(block[20], 1);
    EXPECT_EQ(block[24], 7);

    std::fill(block.begin(), block.end(), 0);
    block[0] = 1;
    // "query": "refuses" under "adapter" refuses only the adapter property.
    EXPECT_EQ(Control(u"\\Device\\Harddisk0\\DR1", StorageQueryProperty, block, FileGenericRead),
              native::StatusInvalidDeviceRequest);
    block[0] = 0;  // its device property still answers
    EXPECT_EQ(Control(u"\\Device\\Harddisk0\\DR1", StorageQueryProperty, block, FileGenericRead), 0);
}

TEST_F(MachineTest, DiskWritesAreRefusedAndAudited)
{
    // The image's bytes are kept so the end of the test can show that no write reached them.
    const std::string image = Image("disk.img", {0, 1});
    const std::vector<uint8_t> before = ReadBytes(Folder() / image);
    ASSERT_EQ(Load(R"({"version": 1, "disks": [{"hardDisk": 0, "dr": 0, "image": "disk.img", "partitions": [{}]}]})"), "");
    for (std::u16string_view path : {u"\\Device\\Harddisk0\\DR0", u"\\Device\\Harddisk0\\Partition1"}) {
        native::Handle handle = 0;
        // A read-write open succeeds; only the writes are refused.
        ASSERT_EQ(Open(path, &handle, ReadWriteSynchronize), 0);
        standin::ClearAudit();
        const std::vector<uint8_t> sector(512, 0x66);
        const int64_t offset = 512;
        uint32_t written = 99;
        EXPECT_EQ(native::NtWriteFile(handle, sector.data(), 512, &offset, &written), native::StatusAccessDenied);
        EXPECT_EQ(native::NtWriteFile(handle, sector.data(), 512, nullptr, &written), native::StatusAccessDenied);
        // written keeps 99: a refused write reports no bytes.
        EXPECT_EQ(written, 99u);
        native::NtClose(handle);
        // Two writes and the close are audited; the writes record path, length and status, and the
        // first also its explicit byte offset 512.
        ASSERT_EQ(standin::Audit().size(), 3u);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(standin::Audit()[i].Operation, "NtWriteFile");
            EXPECT_EQ(standin::Audit()[i].Path, path);
            EXPECT_EQ(standin::Audit()[i].Length, 512u);
            EXPECT_EQ(standin::Audit()[i].Status, native::StatusAccessDenied);
        }
        EXPECT_EQ(standin::Audit()[0].ByteOffset, 512);
    }
    EXPECT_EQ(ReadBytes(Folder() / image), before);
}

TEST_F(MachineTest, OsFactsAndClockComeFromTheDescription)
{
    struct Facts {
        std::string Json;
        bool VersionAnswers;
        uint32_t Major, Minor, Build;
        uint8_t ProductType;
        uint16_t SuiteMask;
        std::u16string ServicePack;
        uint16_t ServicePackMajor;
        uint16_t Architecture;
        int BootMode;
        std::optional<std::u16string> Processor;
    };
    // An empty Json means the default machine after ResetMachine: version 6.1.7601, product type
    // 1, suite 0x100, Service Pack 1, architecture 9, boot mode 0 and a set processor string.
    // Numbers may be given as hex text, and null removes the processor variable.
    const Facts cases[] = {
        {"", true, 6, 1, 7601, 1, 0x100, u"Service Pack 1", 1, 9, 0,
         u"Intel64 Family 6 Model 42 Stepping 7, GenuineIntel"},
        {R"({"version": 1, "os": {"major": 6, "minor": 1, "productType": 3, "suiteMask": "0x8000",
            "servicePack": "Service Pack 2", "architecture": "0xFFFF", "bootMode": 2, "processorIdentifier": null}})",
         true, 6, 1, 7601, 3, 0x8000, u"Service Pack 2", 2, 0xFFFF, 2, std::nullopt},
        {R"({"version": 1, "os": {"major": 5, "minor": 0, "build": 2195, "servicePack": "",
            "architecture": 0, "bootMode": 1, "processorIdentifier": "x86 Family 6 Model 8"}})",
         true, 5, 0, 2195, 1, 0x100, u"", 0, 0, 1, u"x86 Family 6 Model 8"},
        {R"({"version": 1, "os": {"versionQueryFails": true}})", false, 0, 0, 0, 0, 0, u"", 0, 9, 0,
         u"Intel64 Family 6 Model 42 Stepping 7, GenuineIntel"},
    };
    for (const Facts& c : cases) {
        SCOPED_TRACE(c.Json);
        if (c.Json.empty()) standin::ResetMachine();
        else ASSERT_EQ(Load(c.Json), "");
        native::OsVersionInfo version;
        // A failing version query must leave this value untouched.
        version.MajorVersion = 12345;
        ASSERT_EQ(native::QueryOsVersion(&version), c.VersionAnswers);
        if (c.VersionAnswers) {
            EXPECT_EQ(version.MajorVersion, c.Major);
            EXPECT_EQ(version.MinorVersion, c.Minor);
            EXPECT_EQ(version.BuildNumber, c.Build);
            // PlatformId is 2 in every case.
            EXPECT_EQ(version.PlatformId, 2u);
            EXPECT_EQ(version.ProductType, c.ProductType);
            EXPECT_EQ(version.SuiteMask, c.SuiteMask);
            EXPECT_EQ(version.CsdVersion, c.ServicePack);
            EXPECT_EQ(version.ServicePackMajor, c.ServicePackMajor);
        } else {
            EXPECT_EQ(version.MajorVersion, 12345u);  // untouched
        }
        EXPECT_EQ(native::GetNativeProcessorArchitecture(), c.Architecture);
        EXPECT_EQ(native::GetSystemMetrics(native::SystemMetricCleanBoot), c.BootMode);
        // A metric the description does not set answers 0.
        EXPECT_EQ(native::GetSystemMetrics(0), 0);
        EXPECT_EQ(native::GetEnvironmentVariableW(u"PROCESSOR_IDENTIFIER"), c.Processor);
        // Environment names compare without regard to case.
        EXPECT_EQ(native::GetEnvironmentVariableW(u"Processor_Identifier"), c.Processor);
    }

    // Other variables are the host's own.
    ::setenv("KESTREL_MACHINE_TEST", "caf\xC3\xA9", 1);
    // The host's UTF-8 value comes back as UTF-16.
    EXPECT_EQ(native::GetEnvironmentVariableW(u"KESTREL_MACHINE_TEST"), u"caf\u00E9");
    ::unsetenv("KESTREL_MACHINE_TEST");
    EXPECT_EQ(native::GetEnvironmentVariableW(u"KESTREL_MACHINE_TEST"), std::nullopt);

    // A fixed clock makes reports reproducible; without one the host's local time shows.
    ASSERT_EQ(Load(R"({"version": 1, "clock": "2024-02-29 07:08:09"})"), "");
    // A fixed clock returns exactly the given local time, here a leap day.
    const native::LocalTime fixed = native::GetLocalTime();
    EXPECT_EQ(std::tie(fixed.Year, fixed.Month, fixed.Day, fixed.Hour, fixed.Minute, fixed.Second),
              std::make_tuple(2024u, 2u, 29u, 7u, 8u, 9u));
    // A null clock goes back to the host's local time.
    ASSERT_EQ(Load(R"({"version": 1, "clock": null})"), "");
    auto host = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        return std::make_tuple(uint32_t(local.tm_year + 1900), uint32_t(local.tm_mon + 1), uint32_t(local.tm_mday),
                               uint32_t(local.tm_hour), uint32_t(local.tm_min), uint32_t(local.tm_sec));
    };
    // Host time is taken before and after the call, so a second that turns during it still matches
    // one of them.
    const auto earlier = host();
    const native::LocalTime now = native::GetLocalTime();
    const auto later = host();
    const auto shown = std::make_tuple(now.Year, now.Month, now.Day, now.Hour, now.Minute, now.Second);
    EXPECT_TRUE(shown == earlier || shown == later);
}

}  // namespace

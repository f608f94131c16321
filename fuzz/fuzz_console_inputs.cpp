// The Linux console's whole command line, disks included: the input is split into words at every
// line break or NUL byte and run as `kestrel` runs them (--machine, --image, --disk, --json and the
// switches), in a folder of its own that holds what the words can name as input and output:
//   a.raw       a small raw disk with an MBR and one partition
//   h.raw       another name (hard link) of a.raw
//   l.raw       a link to a.raw
//   m.json      a machine description whose disk is a.raw
//   Kestrel.log another name of a.raw, in one input of four (the first byte decides)
//   p           a FIFO with no reader or writer
//   d           a folder
// Every word is kept inside the folder: a "/" becomes "_", so that no word names another file of
// the host, and --all-disks (the host's own disks) is left out.
//
// Checked: nothing waits for ever (libFuzzer's -timeout), a.raw and m.json keep every byte whatever
// the outputs were named, and every file the run opened or deleted lies in the folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/result_store_memory.h"
#include "cli/console.h"
#include "cli/offline_console.h"
#include "platform/offline/disk_source.h"
#include "platform/standin/standin.h"
#include "work_folder.h"

namespace {

constexpr std::size_t MaxWords = 24;

std::u16string WorkFolderText() { return standin::FromHost(fuzz::WorkFolder::Get().Path().string()); }

std::string ReadWhole(const char* name)
{
    std::ifstream file(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteWhole(const char* name, const std::string& bytes)
{
    std::ofstream file(name, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) fuzz::Fail();
}

std::string Disk()
{
    std::string disk(64 * 1024, '\0');
    disk[0] = '\xEB';
    disk[446] = '\x80';
    disk[446 + 4] = '\x07';
    disk[446 + 8] = 1;   // starts at sector 1
    disk[446 + 12] = 64;  // 64 sectors
    disk[510] = '\x55';
    disk[511] = '\xAA';
    return disk;
}

const std::string Description = R"({"version": 1, "clock": "2012-05-04 09:15:00", "disks": [{"image": "a.raw"}]})";

// Every file the run named through the native layer lies in the work folder.
void CheckAudit()
{
    const std::u16string inside = u"\\??\\" + WorkFolderText() + u"/";
    for (const standin::AuditEntry& entry : standin::Audit()) {
        if (entry.Operation == "NtWriteFile" && entry.Path.rfind(u"\\Device\\", 0) == 0) fuzz::Fail();
        const bool native = entry.Operation == "NtCreateFile" || entry.Operation == "NtDeleteFile";
        if (native && entry.Path.rfind(u"\\??\\/", 0) == 0 && entry.Path.rfind(inside, 0) != 0) fuzz::Fail();
    }
    for (const offline::OpenRecord& record : offline::OpenRecords()) {
        if (record.Path.find('/') != std::string::npos &&
            record.Path.rfind(fuzz::WorkFolder::Get().Path().string() + "/", 0) != 0) {
            fuzz::Fail();
        }
    }
}

}  // namespace

void WriteOut(std::u16string_view) {}
void WriteErr(std::u16string_view) {}
bool WriteOutBytes(std::string_view, std::u16string*) { return true; }

std::u16string CompletePath(const std::u16string& path)
{
    if (path.empty() || path[0] == u'/') return path;
    return WorkFolderText() + u"/" + path;
}

bool SlashStartsSwitch() { return false; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const bool logIsImage = (data[0] & 3) == 0;
    std::vector<std::string> words{"kestrel"};
    std::string word;
    for (std::size_t i = 1; i <= size && words.size() < MaxWords; ++i) {
        if (i == size || data[i] == '\n' || data[i] == '\0') {
            if (word != "--all-disks") words.push_back(word);
            word.clear();
        } else {
            word.push_back(data[i] == '/' ? '_' : static_cast<char>(data[i]));
        }
    }

    const fuzz::InWorkFolder inFolder;
    const std::string disk = Disk();
    WriteWhole("a.raw", disk);
    WriteWhole("m.json", Description);
    if (::link("a.raw", "h.raw") != 0 || ::symlink("a.raw", "l.raw") != 0 || ::mkfifo("p", 0600) != 0 ||
        ::mkdir("d", 0700) != 0) {
        fuzz::Fail();
    }
    if (logIsImage && ::link("a.raw", "Kestrel.log") != 0) fuzz::Fail();

    standin::ResetMachine();
    standin::ClearAudit();
    offline::ClearOpenRecords();
    ResetResultStore();
    RunOfflineConsole(words, false);
    CheckAudit();
    if (ReadWhole("a.raw") != disk || ReadWhole("m.json") != Description) fuzz::Fail();
    standin::ResetMachine();
    standin::ClearAudit();
    offline::ClearOpenRecords();
    ResetResultStore();
    return 0;
}

// The console front end's command line: the input is split into words at every line break or NUL
// byte (the first word is the program's name) and run as the console runs them, on the demo machine
// examples/clean.json. The window's reading of the same words (ReadSwitches with the numbers of S
// in arguments 2 to 4) is run too. A program name that ends in ".exe" makes "/" start a switch, as
// on Windows.
//
// Nothing may be touched outside a folder of its own: every path the console completes is taken
// into that folder (its separators replaced), the folder is the current folder while the words run,
// and every host file the run names through the native layer must lie in it. The folder holds
// "mbr.bin" (512 bytes) and "short.bin" for the analysis to find; it is emptied after each run.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "app/command_line.h"
#include "app/commands.h"
#include "app/result_store_memory.h"
#include "cli/console.h"
#include "work_folder.h"
#include "platform/standin/standin.h"

namespace {

constexpr std::size_t MaxWords = 64;
bool SlashSwitches = false;

std::u16string WorkFolderText() { return standin::FromHost(fuzz::WorkFolder::Get().Path().string()); }

// Every file the run named on the host lies in the work folder.
void CheckAudit()
{
    const std::u16string inside = u"\\??\\" + WorkFolderText() + u"/";
    const std::u16string insideWin32 = WorkFolderText() + u"/";
    for (const standin::AuditEntry& entry : standin::Audit()) {
        if (entry.Operation == "NtWriteFile" && entry.Path.rfind(u"\\Device\\", 0) == 0) fuzz::Fail();
        const bool native = entry.Operation == "NtCreateFile" || entry.Operation == "NtDeleteFile";
        if (native && entry.Path.rfind(u"\\??\\/", 0) == 0 && entry.Path.rfind(inside, 0) != 0) fuzz::Fail();
        if (entry.Operation == "GetFileAttributesW" && !entry.Path.empty() && entry.Path[0] == u'/' &&
            entry.Path.rfind(insideWin32, 0) != 0) {
            fuzz::Fail();
        }
    }
}

}  // namespace

void WriteOut(std::u16string_view) {}
void WriteErr(std::u16string_view) {}
bool WriteOutBytes(std::string_view, std::u16string*) { return true; }

// Any word becomes one name in the work folder: "/etc/passwd" is "<folder>/_etc_passwd", and a name
// of dots only ("..") gets a prefix, so that it names no other folder.
std::u16string CompletePath(const std::u16string& path)
{
    std::u16string name;
    for (char16_t c : path) name += (c == u'/' || c == u'\\' || c == 0) ? u'_' : c;
    if (name.find_first_not_of(u'.') == std::u16string::npos) name = u"_" + name;
    return WorkFolderText() + u"/" + name;
}

bool SlashStartsSwitch() { return SlashSwitches; }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!standin::LoadMachine(KESTREL_EXAMPLES "/clean.json").empty()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::vector<std::u16string> words;
    std::string word;
    for (std::size_t i = 0; i < size && words.size() < MaxWords; ++i) {
        if (data[i] == '\n' || data[i] == '\0') {
            words.push_back(standin::FromHost(word));
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    if (words.size() < MaxWords) words.push_back(standin::FromHost(word));
    SlashSwitches = words[0].size() >= 4 && words[0].substr(words[0].size() - 4) == u".exe";

    const fuzz::InWorkFolder inFolder;
    {
        std::vector<char> sector(512, 0);
        sector[510] = 0x55;
        sector[511] = static_cast<char>(0xAA);
        FILE* file = std::fopen("mbr.bin", "wb");
        if (!file) fuzz::Fail();
        std::fwrite(sector.data(), 1, sector.size(), file);
        std::fclose(file);
        file = std::fopen("short.bin", "wb");
        if (!file) fuzz::Fail();
        std::fclose(file);
    }

    standin::ClearAudit();
    ResetResultStore();
    ReadSwitches(words);  // the window's reading
    RunConsole(words, (size & 2) != 0);
    CheckAudit();
    standin::ClearAudit();
    ResetResultStore();
    return 0;
}

// The console front end's entry on the stand-in machine (Linux).
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/console.h"
#include "platform/native.h"
#include "platform/standin/standin.h"

void WriteOut(std::u16string_view text) { std::fputs(standin::ToHost(text).c_str(), stdout); }
void WriteErr(std::u16string_view text) { std::fputs(standin::ToHost(text).c_str(), stderr); }

std::u16string CompletePath(const std::u16string& path)
{
    if (path.empty() || path[0] == u'/') return path;
    return native::GetCurrentDirectoryW() + u"/" + path;
}

bool SlashStartsSwitch() { return false; }

int main(int argc, char** argv)
{
    // Nothing here reads the record of native calls that tests keep.
    standin::SetAuditing(false);
    std::vector<std::u16string> args;
    std::string machine;
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        if (i > 0 && (word == "--machine" || word.rfind("--machine=", 0) == 0)) {
            if (word == "--machine" && i + 1 >= argc) {
                std::fputs("kestrel: --machine needs the path of a machine description\n", stderr);
                return 2;
            }
            machine = word == "--machine" ? argv[++i] : word.substr(10);
            continue;
        }
        args.push_back(standin::FromHost(word));
    }
    if (!machine.empty()) {
        if (const std::string error = standin::LoadMachine(machine); !error.empty()) {
            std::fprintf(stderr, "kestrel: %s\n", error.c_str());
            return 1;
        }
    } else if (args.size() > 1 && args[1].size() > 1 && args[1][0] == u'-' && args[1] != u"--help" &&
               args[1] != u"-h" && args[1] != u"-?") {
        std::fputs("kestrel: this system has no disks of its own to scan: give --machine FILE\n", stderr);
        return 2;
    }
    const int code = RunConsole(args, ::isatty(STDOUT_FILENO) == 1);
    std::fflush(stdout);
    return code;
}

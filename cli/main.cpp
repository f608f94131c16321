// The console front end's entry on the stand-in machine (Linux).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/console.h"
#include "cli/fleet_summary.h"
#include "cli/offline_console.h"
#include "platform/native.h"
#include "platform/standin/standin.h"

void WriteOut(std::u16string_view text) { std::fputs(standin::ToHost(text).c_str(), stdout); }
void WriteErr(std::u16string_view text) { std::fputs(standin::ToHost(text).c_str(), stderr); }

bool WriteOutBytes(std::string_view bytes, std::u16string* problem)
{
    // Past the C library's buffer, so that a failed write leaves nothing behind to fail again.
    std::fflush(stdout);
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            *problem = standin::FromHost(written < 0 ? std::strerror(errno) : "nothing could be written");
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::u16string CompletePath(const std::u16string& path)
{
    if (path.empty() || path[0] == u'/') return path;
    // A relative path starts nowhere when the current folder is gone: not at the root.
    const std::u16string folder = native::GetCurrentDirectoryW();
    return folder.empty() ? folder : folder + u"/" + path;
}

bool SlashStartsSwitch() { return false; }

int main(int argc, char** argv)
{
    // Nothing here reads the record of native calls that tests keep.
    standin::SetAuditing(false);
    // A reader that closes its end of the pipe early (`kestrel ... | head`) makes a write fail with
    // EPIPE, which is told and fails the run, instead of ending the process before Kestrel.log and
    // the dumps are complete.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> words(argv, argv + argc);
    int code = AsksForFleetSummary(words) ? RunFleetSummary(words) : RunOfflineConsole(words, ::isatty(STDOUT_FILENO) == 1);
    // The tables are written through the C library, whose first failed write is long past here.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("kestrel: standard output could not be written whole (a pipe closed early, or a full disk)\n", stderr);
        code = code > 1 ? code : 1;
    }
    return code;
}

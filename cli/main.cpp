// The console front end's entry on the stand-in machine (Linux).
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/console.h"
#include "cli/offline_console.h"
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
    return RunOfflineConsole(std::vector<std::string>(argv, argv + argc), ::isatty(STDOUT_FILENO) == 1);
}

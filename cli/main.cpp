// The console front end's entry on the stand-in machine (Linux).
#include <cstdio>
#include <string>
#include <vector>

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

int main(int argc, char** argv)
{
    std::vector<std::u16string> args;
    for (int i = 0; i < argc; ++i) args.push_back(standin::FromHost(argv[i]));
    const int code = RunConsole(args);
    std::fflush(stdout);
    return code;
}

#include "cli/console.h"

#include <cinttypes>

#include "analysis/text.h"
#include "app/command_line.h"
#include "disk/native_files.h"
#include "report/mbr_file_report.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

const char16_t* const Usage =
    u"usage: kestrel PATH\n"
    u"  PATH  the full path of a file of exactly 512 bytes, read as a master boot record;\n"
    u"        the analysis is written to Plover.log in the file's folder (with a 16-bit\n"
    u"        listing when the path contains \"asm\" or \"ASM\"), and the log's path is printed.\n";

std::u16string Reason(native::NTSTATUS status)
{
    switch (status) {
    case native::StatusObjectNameNotFound: return u"no such file";
    case native::StatusObjectPathNotFound: return u"no such folder";
    case native::StatusObjectNameInvalid:
    case native::StatusObjectPathSyntaxBad: return u"not a valid full path";
    case native::StatusFileIsADirectory: return u"is a folder, not a file";
    case native::StatusAccessDenied: return u"access denied";
    case native::StatusDiskFull: return u"the disk is full";
    default: return text::Format("system status 0x%08" PRIX32, static_cast<uint32_t>(status));
    }
}

int Fail(int code, std::u16string_view message)
{
    WriteErr(u"kestrel: ");
    WriteErr(message);
    WriteErr(u"\n");
    return code;
}

}  // namespace

int RunConsole(const std::vector<std::u16string>& args)
{
    if (args.size() == 2 && (args[1] == u"--help" || args[1] == u"-?")) {
        WriteOut(Usage);
        return ExitOk;
    }
    if (args.size() != 2 || !CommandTextAllowsFileTest(args[1])) {
        WriteErr(Usage);
        return ExitUsage;
    }
    const std::u16string path = CompletePath(args[1]);
    int64_t size = 0;
    if (const native::NTSTATUS status = QueryFileSize(path, &size); status != 0) {
        return Fail(ExitFailed, path + u": " + Reason(status));
    }
    if (size != 512) {
        return Fail(ExitFailed, path + text::Format(": %" PRId64 " bytes; the analysis takes a file of exactly "
                                                    "512 bytes", size));
    }
    const MbrFileAnalysis analysis = AnalyzeMbrFile(path, WantsAsmListing(path));
    if (analysis.Status != 0) {
        return Fail(ExitFailed, u"cannot write " + analysis.LogPath + u": " + Reason(analysis.Status));
    }
    WriteOut(analysis.LogPath);
    WriteOut(u"\n");
    return ExitOk;
}

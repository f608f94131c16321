#include "app/command_line.h"

#include <limits>

#include "base/text.h"

int32_t WideToLong(std::u16string_view text) { return text::ReadLong(text); }

StartupOptions ReadSwitches(const std::vector<std::u16string>& args)
{
    StartupOptions options;
    for (std::size_t index = 1; index < args.size(); ++index) {
        const std::u16string& arg = args[index];
        if (arg.empty() || (arg[0] != u'-' && arg[0] != u'/')) continue;
        for (std::size_t k = 1; k < arg.size(); ++k) {
            switch (arg[k]) {
            case u'A': case u'a': options.CheckAsmListing = true; break;
            case u'H': case u'h': options.HideWindow = true; break;
            case u'R': case u'r': options.ReportAndClose = true; break;
            case u'D': case u'd': options.DumpAllAndClose = true; break;
            case u'S': case u's':
                if (args.size() < 5) {
                    options.DumpSectorArgumentsMissing = true;
                    break;
                }
                options.DumpSectorAndClose = true;
                options.DumpSectorDisk = WideToLong(args[2]);
                options.DumpSectorDr = WideToLong(args[3]);
                options.DumpSectorNumber = WideToLong(args[4]);
                break;
            default: break;  // not a switch letter
            }
        }
    }
    return options;
}

bool CommandTextAllowsFileTest(std::u16string_view commandText) { return commandText.size() > 1; }

std::u16string SectorDumpLabel(int32_t disk, int32_t dr, double sector)
{
    return text::Format("Hdd%ld_DR%ld_Sector%.0f", static_cast<long>(disk), static_cast<long>(dr), sector);
}

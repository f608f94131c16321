#include "app/command_line.h"

#include <limits>
#include <optional>

#include "base/text.h"

int32_t WideToLong(std::u16string_view text) { return text::ReadLong(text); }

namespace {

bool IsWholeNumber(std::u16string_view word)
{
    std::size_t i = word.size() > 1 && (word[0] == u'-' || word[0] == u'+') ? 1 : 0;
    if (i == word.size()) return false;
    for (; i < word.size(); ++i) {
        if (word[i] < u'0' || word[i] > u'9') return false;
    }
    return true;
}

bool IsSwitch(const std::u16string& arg) { return !arg.empty() && (arg[0] == u'-' || arg[0] == u'/'); }

// The index of the first of the three numbers of S, when they are where `place` wants them.
std::optional<std::size_t> SectorNumbersAt(const std::vector<std::u16string>& args, SectorNumbersPlace place)
{
    if (place == SectorNumbersPlace::SecondToFourthArgument) {
        if (args.size() < 5) return std::nullopt;
        return 2;
    }
    for (std::size_t index = 1; index < args.size(); ++index) {
        const std::u16string& arg = args[index];
        if (!IsSwitch(arg) || arg.find_first_of(u"Ss") == std::u16string::npos) continue;
        if (index + 3 >= args.size()) return std::nullopt;
        for (std::size_t k = index + 1; k <= index + 3; ++k) {
            if (!IsWholeNumber(args[k])) return std::nullopt;
        }
        return index + 1;
    }
    return std::nullopt;
}

}  // namespace

StartupOptions ReadSwitches(const std::vector<std::u16string>& args, SectorNumbersPlace place)
{
    StartupOptions options;
    const std::optional<std::size_t> numbers = SectorNumbersAt(args, place);
    for (std::size_t index = 1; index < args.size(); ++index) {
        const std::u16string& arg = args[index];
        if (!IsSwitch(arg)) continue;
        for (std::size_t k = 1; k < arg.size(); ++k) {
            switch (arg[k]) {
            case u'A': case u'a': options.CheckAsmListing = true; break;
            case u'H': case u'h': options.HideWindow = true; break;
            case u'R': case u'r': options.ReportAndClose = true; break;
            case u'D': case u'd': options.DumpAllAndClose = true; break;
            case u'S': case u's':
                if (!numbers) {
                    options.DumpSectorArgumentsMissing = true;
                    break;
                }
                options.DumpSectorAndClose = true;
                options.DumpSectorDisk = WideToLong(args[*numbers]);
                options.DumpSectorDr = WideToLong(args[*numbers + 1]);
                options.DumpSectorNumber = WideToLong(args[*numbers + 2]);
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

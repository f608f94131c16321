/*
 * Reads the command line into StartupOptions: each argument starting with '-' or '/' is read
 * letter by letter in either case, and unknown letters are skipped. The S switch takes three whole
 * decimal numbers (the hard disk, the DR and the sector). SectorNumbersAt finds them once, before
 * any switch is read, either right after the first S word or at arguments 2 to 4. ReadDecimal then
 * bounds each number. A bad number sets DumpSectorNumbersInvalid, which keeps DumpSectorAndClose
 * off.
 */
#include "app/command_line.h"

#include <cinttypes>
#include <limits>
#include <optional>

#include "base/text.h"

int32_t WideToLong(std::u16string_view text) { return text::ReadLong(text); }

namespace {

bool IsWholeNumber(std::u16string_view word)
{
    // A lone sign is no number: "-" keeps i at 0 and fails the digit test. "+5" skips its sign,
    // yet ReadDecimal later rejects any sign, so "-1" is found here and then reported as invalid.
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
        // Only the count is checked here; the form of args[2] to args[4] is left to ReadDecimal.
        if (args.size() < 5) return std::nullopt;
        return 2;
    }
    for (std::size_t index = 1; index < args.size(); ++index) {
        const std::u16string& arg = args[index];
        // An S anywhere in a switch word, as in "/rs", counts. Only the first such word is tried,
        // and three whole-number words must follow it, or there are no numbers at all.
        if (!IsSwitch(arg) || arg.find_first_of(u"Ss") == std::u16string::npos) continue;
        if (index + 3 >= args.size()) return std::nullopt;
        for (std::size_t k = index + 1; k <= index + 3; ++k) {
            if (!IsWholeNumber(args[k])) return std::nullopt;
        }
        return index + 1;
    }
    return std::nullopt;
}

// The three numbers of S from args[first] onwards: the hard disk, the DR and the sector.
void ReadSectorNumbers(const std::vector<std::u16string>& args, std::size_t first, StartupOptions& options)
{
    // Disk and DR must fit int32_t for the casts below, while the sector may take the whole
    // uint64_t range.
    constexpr uint64_t DeviceMax = std::numeric_limits<int32_t>::max();
    const struct {
        const char* What;
        uint64_t Max;
    } fields[3] = {{"hard disk", DeviceMax}, {"DR", DeviceMax}, {"sector", std::numeric_limits<uint64_t>::max()}};
    uint64_t values[3] = {};
    for (std::size_t k = 0; k < 3; ++k) {
        const std::optional<uint64_t> value = ReadDecimal(args[first + k], fields[k].Max);
        if (!value) {
            options.DumpSectorNumbersInvalid = true;
            options.DumpSectorAndClose = false;
            options.DumpSectorProblem = u"\"" + args[first + k] +
                                        text::Format("\" is not a whole decimal number from 0 to %" PRIu64 " (the %s)",
                                                     fields[k].Max, fields[k].What);
            return;
        }
        values[k] = *value;
    }
    // A number found invalid by an earlier S keeps the dump off, even when S is given again.
    if (options.DumpSectorNumbersInvalid) return;
    options.DumpSectorAndClose = true;
    options.DumpSectorDisk = static_cast<int32_t>(values[0]);
    options.DumpSectorDr = static_cast<int32_t>(values[1]);
    options.DumpSectorNumber = values[2];
}

}  // namespace

std::optional<uint64_t> ReadDecimal(std::u16string_view text, uint64_t max)
{
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - u'0');
        // Checks for overflow before multiplying. With max 2147483647 and value 214748364, digit 7
        // gives (2147483640)/10 = 214748364, so it is accepted; digit 8 gives 214748363, so it is
        // rejected.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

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
                // S without its numbers is flagged rather than read.
                if (!numbers) {
                    options.DumpSectorArgumentsMissing = true;
                    break;
                }
                ReadSectorNumbers(args, *numbers, options);
                break;
            default: break;  // not a switch letter
            }
        }
    }
    return options;
}

bool CommandTextAllowsFileTest(std::u16string_view commandText) { return commandText.size() > 1; }

std::u16string SectorDumpLabel(int32_t disk, int32_t dr, uint64_t sector)
{
    // Disk 0, DR 1, sector 63 give "Hdd0_DR1_Sector63".
    return text::Format("Hdd%ld_DR%ld_Sector%" PRIu64, static_cast<long>(disk), static_cast<long>(dr), sector);
}

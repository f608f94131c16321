// The command-line rules shared by the window and the console front ends.
//
// The first argument, when it names a file of exactly 512 bytes, starts the single-file analysis;
// otherwise every argument that begins with '-' or '/' is read as switch letters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct StartupOptions {
    bool HideWindow = false;          // H: the window hides itself at every message
    bool CheckAsmListing = false;     // A: the 16-bit listing box starts ticked
    bool ReportAndClose = false;      // R: scan, write the report, close
    bool DumpAllAndClose = false;     // D: list and dump every MBR, close
    bool DumpSectorAndClose = false;  // S: dump one sector to a file, close
    bool DumpSectorArgumentsMissing = false;  // S was given without three numbers after it
    // S was given three words of which one is not a whole decimal number in its range (a sign, any
    // other character, nothing, or a number too large); DumpSectorProblem says which, and
    // DumpSectorAndClose is not set.
    bool DumpSectorNumbersInvalid = false;
    std::u16string DumpSectorProblem;
    int32_t DumpSectorDisk = 0;       // hard-disk number, 0 to 2147483647
    int32_t DumpSectorDr = 0;         // DR number, 0 to 2147483647
    uint64_t DumpSectorNumber = 0;    // sector number, the full 64-bit range (disks past 1 TB)
};

// A whole decimal number of at most `max`: digits only (no blank, no sign), at least one; nothing
// for any other text or a number past `max`.
std::optional<uint64_t> ReadDecimal(std::u16string_view text, uint64_t max);

// The C run time's _wtol: leading blanks, an optional sign, decimal digits up to the first other
// character; 0 when there is no digit. Values outside the signed 32-bit range saturate.
int32_t WideToLong(std::u16string_view text);

// Where the three numbers of S stand. The window takes them from args[2], args[3] and args[4],
// wherever the letter S stands; a console user writes them right after the word that holds S, and
// they must be whole numbers there ("12", "-3", "+4").
enum class SectorNumbersPlace { SecondToFourthArgument, AfterSwitch };

// Reads the switch letters of args[1] onwards (args[0] is the program). When the numbers of S are
// not where `place` wants them, DumpSectorArgumentsMissing is set and DumpSectorAndClose is not;
// when they are there but one is not a number in range (ReadDecimal), DumpSectorNumbersInvalid.
StartupOptions ReadSwitches(const std::vector<std::u16string>& args,
                            SectorNumbersPlace place = SectorNumbersPlace::SecondToFourthArgument);

// The size test of the first argument is made only when the command text after the program name
// is longer than one character.
bool CommandTextAllowsFileTest(std::u16string_view commandText);

// The name of the sector dump: the label "Hdd%ld_DR%ld_Sector%llu" and the extension "bin".
std::u16string SectorDumpLabel(int32_t disk, int32_t dr, uint64_t sector);

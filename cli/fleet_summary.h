// kestrel --summary FOLDER [--csv] (Linux): the JSON reports that collection tools gathered from many
// machines (one folder a host, docs/command-line.md#a-fleets-reports) read back as one table, a row
// a report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What one report says that a responder looks at first.
struct FleetRow {
    std::string Host;                             // the name of the folder the report lies in
    std::string File;                             // the report's path, as found under FOLDER
    uint64_t Disks = 0;                           // disksFound
    std::vector<std::string> FakedOrHiddenMbrs;   // "HD0 FAKED" (its table) or "HD0 hidden" (its MBR)
    std::vector<std::string> Bootkits;            // the names of the bootkit code found, each once
    std::vector<std::string> UntrustedBootFiles;  // ESP files firmware would not run, or revoked
    uint64_t WeakeningSettings = 0;               // findings of kind "bcdSetting"
};

// Why a file was left out of the summary.
enum class FleetRefusal {
    None,
    Unreadable,   // it could not be opened or read
    TooLarge,     // above FleetReportMaxBytes
    NotJson,      // not JSON, or nested deeper than a report is
    NotAReport,   // JSON, but no Kestrel report: no "format", or members of another shape
    OtherFormat,  // a report of a format other than JsonReportFormat
};

// A report is a few hundred kilobytes at most (a disk's sectors and an ESP's files); anything far
// larger is no report of ours, and is not read into memory.
inline constexpr uint64_t FleetReportMaxBytes = 64ull << 20;

struct FleetReading {
    FleetRefusal Refusal = FleetRefusal::None;
    std::string Reason;  // one line, when refused
    FleetRow Row;        // when not refused: all but Host and File
};

// Reads the text of one report. Pure: refuses what is not a report of format JsonReportFormat,
// naming the member at fault.
FleetReading ReadFleetReport(std::string_view text);

// Runs "--summary FOLDER [--csv]" (argv[0] is the program): finds every regular file whose name ends
// in ".json" under FOLDER (at any depth, links not followed), prints one row a report, sorted by
// host and file, as an aligned table or with --csv as comma-separated values (RFC 4180, a header
// line first), and one line on standard error for each file left out. Exit code: 0 when every file
// was read, 1 when one was left out or FOLDER cannot be listed, 2 for a wrong command line.
int RunFleetSummary(const std::vector<std::string>& argv);

// True when the command line asks for the summary (a word "--summary" or "--summary=...").
bool AsksForFleetSummary(const std::vector<std::string>& argv);

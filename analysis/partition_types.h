// Partition type names and the size texts of the lists and reports.
#pragma once

#include <cstdint>
#include <string>

// The day the table of partition type names was last brought up to date (shown in the About box).
// Change it with the table.
inline constexpr char PartitionTypeNamesDate[] = "2026-12-13";

// The name of a partition type byte (only the low 8 bits of `type` count), exactly as the lists
// print it: most names end in one space; a byte without a name gives "0x%02X ".
std::u16string PartitionTypeName(uint32_t type);

// What a type's name says it is, checked in this order: a hidden partition (a name with "Hidden";
// "OS/2 hidden" is not one), FAT32, NTFS; anything else, unnamed bytes included, is Other.
enum class PartitionFamily { Other, Hidden, Fat32, Ntfs };
PartitionFamily PartitionTypeFamily(uint32_t type);

// A size in kilobytes as text with a unit word: "Ko", "Mo", "Go", "To" or "Po".
// Two decimals from just above one unit up to 99 units, a whole number (rounded down) above.
std::u16string FormatSize(uint64_t kilobytes);

// A size in bytes as text, down to plain bytes ("b"); one decimal above 99 units.
// Negative sizes print as plain bytes.
std::u16string FormatByteSize(int64_t bytes);

// The headers of a PE image (an EFI loader or driver, a Windows executable) and its Authenticode
// image hash. Pure decoding with bounds: nothing the file says is trusted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pe {

inline constexpr uint16_t MachineI386 = 0x014C;
inline constexpr uint16_t MachineArm = 0x01C2;    // ARM Thumb-2 (ARMNT)
inline constexpr uint16_t MachineAmd64 = 0x8664;
inline constexpr uint16_t MachineArm64 = 0xAA64;

inline constexpr uint16_t SubsystemEfiApplication = 10;
inline constexpr uint16_t SubsystemEfiBootServiceDriver = 11;
inline constexpr uint16_t SubsystemEfiRuntimeDriver = 12;

// A byte range of the file.
struct Range {
    uint64_t Offset = 0;
    uint64_t Length = 0;
};

// A section of the section table.
struct Section {
    std::string Name;       // the table's 8 bytes up to the first NUL, as they are ("/26" for a long name)
    std::string LongName;   // what a name "/n" stands for: the text at offset n of the COFF string table
                            // (".sbatlevel"), when the bytes given hold it; empty otherwise
    uint32_t VirtualAddress = 0;
    uint32_t VirtualSize = 0;
    Range RawData;          // PointerToRawData and SizeOfRawData; within the file when Length is not 0
};

inline constexpr std::size_t MaxLongSectionName = 64;  // longer names in the string table are not read

struct ImageFacts {
    uint16_t Machine = 0;
    uint16_t Subsystem = 0;
    bool Pe32Plus = false;            // the optional header's magic is 0x20B
    uint32_t SizeOfHeaders = 0;       // the optional header's: the headers and the section table fit in it
    uint32_t CheckSumOffset = 0;      // where the 4-byte CheckSum field lies in the file
    uint32_t CertDirectoryOffset = 0; // where the 8-byte certificate-table directory entry lies;
                                      // 0 when the image has too few directory entries to hold one
    Range CertTable;                  // the certificate table (attribute certificates); Length 0 when none
    bool CertTableEndsFile = true;    // false when bytes follow the certificate table (no signer
                                      // writes any; they are hashed, see pe_image.cpp)
    // The ranges whose bytes, in this order, make the Authenticode image hash: the headers without
    // CheckSum and the certificate-table directory entry, the sections' raw data in the order of
    // their file offsets, then whatever follows the sections except the certificate table.
    std::vector<Range> HashedRanges;
    std::vector<Section> Sections;    // in the order of the section table
};

// Decodes the DOS and PE headers of a file of `size` bytes whose first `available` bytes are in
// `data` (available may be less than size: the headers must then lie within them). Empty, with a
// line in *problem ("no MZ signature", "the PE header lies past the end of the file", ...), when
// the file is not a PE image that holds together.
std::optional<ImageFacts> ParseImage(const uint8_t* data, std::size_t available, uint64_t size, std::string* problem);

// The first section whose name is `name`: its long name when it has one, otherwise its 8-byte
// name. Null when none is.
const Section* FindSection(const ImageFacts& facts, std::string_view name);

// The part of a section's raw data that the loader maps: SizeOfRawData bytes, or VirtualSize when
// that is smaller and not 0 (the rest is padding to the file alignment).
Range LoadedData(const Section& section);

// "x64", "x86", "ARM64", "ARM", or "machine 0x%04X".
std::string MachineText(uint16_t machine);
// "EFI application", "EFI boot service driver", "EFI runtime driver", "EFI ROM", "Windows GUI",
// "Windows console", "native", or "subsystem %u".
std::string SubsystemText(uint16_t subsystem);

}  // namespace pe

/*
 * Turns one 512-byte sector read from a file into a text report in "Plover.log" in the file's
 * folder. AnalyzeMbrFile refuses when the input is that log, reads the sector, removes an old log
 * only if it is a plain file, and then appends the strings from BuildMbrFileReport in order. The
 * report holds a hex dump, MBR or plain-sector facts, MD5 and SHA1, partition blocks and, if asked
 * for, a 16-bit listing.
 */
#include "report/mbr_file_report.h"

#include <cinttypes>

#include "analysis/boot_code.h"
#include "analysis/boot_sector.h"
#include "analysis/digests.h"
#include "analysis/mbr.h"
#include "analysis/partition_types.h"
#include "base/text.h"
#include "disk/native_files.h"
#include "report/boot_listing.h"

namespace {

// Width of a heading between its line breaks, and of the rule under the file name; Heading needs
// leftDashes plus the title's length to stay within it, since the right-hand dash count is
// unsigned.
constexpr std::size_t RuleWidth = 62;

// "\r\n" + dashes + title + dashes + "\r\n\r\n", 62 characters between the line breaks.
std::u16string Heading(std::u16string_view title, std::size_t leftDashes)
{
    // Example: "[ MBR ]" (7 characters) with 27 left dashes gets 62 - 27 - 7 = 28 dashes on the
    // right.
    std::u16string line = u"\r\n";
    line.append(leftDashes, u'-');
    line += title;
    line.append(RuleWidth - leftDashes - title.size(), u'-');
    line += u"\r\n\r\n";
    return line;
}

// A byte as the character column shows it.
char16_t Printable(uint8_t byte)
{
    // Printable ASCII and 0xA1 to 0xFE become the UTF-16 unit of the same value; control codes,
    // 0x7F to 0xA0 and 0xFF become '.'.
    const bool shown = (byte >= 0x20 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xFE);
    return shown ? char16_t{byte} : u'.';
}

// "0x%08X  " of the offset, "%.2X" of each of the 16 bytes, two blanks, the bytes as characters;
// formatted by hand (a printf call a byte was most of the analysis).
std::u16string HexDumpLine(const uint8_t* sector, unsigned offset)
{
    // Reads sector[offset] to sector[offset + 15]; offset 0x1B0 starts the line "0x000001B0  ".
    std::u16string line(u"0x");
    line.reserve(12 + 32 + 2 + 16 + 2);
    text::AppendHexUpper(line, offset, 8);
    line += u"  ";
    text::AppendHexBytes(line, sector + offset, 16);
    line += u"  ";
    for (unsigned i = 0; i < 16; ++i) line += Printable(sector[offset + i]);
    line += u"\r\n";
    return line;
}

std::u16string PartitionBlock(const PartitionEntry& entry, unsigned slot)
{
    std::u16string block = Heading(text::Format("[ PARTITION %u ]", slot), 23);
    text::AppendFormat(block, "BOOTABLE        : %s\r\n", entry.Bootable ? "YES" : "NO");
    text::AppendFormat(block, "PARTITION_TYPE  : 0x%.2X ( ", entry.Type);
    block += PartitionTypeName(entry.Type);
    block += u")\r\nPARTITION_SIZE  : ";
    block += FormatSize(entry.SectorCount / 1024 * 512);
    text::AppendFormat(block, "\r\nSTARTING_SECTOR : %" PRId64 "\r\nENDING_SECTOR   : %" PRId64
                              "\r\nTOTAL_SECTORS   : %" PRId64 "\r\n",
                       static_cast<int64_t>(entry.StartSector), static_cast<int64_t>(entry.EndSector),
                       static_cast<int64_t>(entry.TotalSectors));
    return block;
}

}  // namespace

std::u16string LogFolderOf(std::u16string_view path)
{
    // Only the last separator counts, so every folder above the file is kept; a bare file name
    // falls back to the current directory.
    const auto separator = path.rfind(native::PathSeparator());
    if (separator == std::u16string_view::npos) return native::GetCurrentDirectoryW();
    return std::u16string(path.substr(0, separator));
}

bool WantsAsmListing(std::u16string_view path)
{
    return path.find(u"asm") != std::u16string_view::npos || path.find(u"ASM") != std::u16string_view::npos;
}

std::vector<std::u16string> BuildMbrFileReport(std::u16string_view path, const uint8_t* sector, bool withListing)
{
    std::vector<std::u16string> pieces;
    pieces.reserve(64);
    pieces.emplace_back(u"Plover v1.1.1\r\n\r\n");
    pieces.emplace_back(u"File : ");
    pieces.emplace_back(path);
    pieces.push_back(u"\r\n\r\n" + std::u16string(RuleWidth, u'-') + u"\r\n\r\n");
    pieces.emplace_back(u"--OFFSET--  0-1-2-3-4-5-6-7-8-9-A-B-C-D-E-F-  0123456789ABCDEF\r\n\r\n");
    // One line per 16 bytes, 32 lines for a 512-byte sector; sector must hold SectorSize bytes.
    for (unsigned offset = 0; offset < SectorSize; offset += 16) pieces.push_back(HexDumpLine(sector, offset));

    PartitionTable table{};
    ParsePartitionTable(table, sector);

    // The boot signature decides whether the sector is described as an MBR, with its code name and
    // any recognised boot-sector kind, or only as a sector.
    if (table.HasBootSignature) {
        pieces.push_back(Heading(u"[ MBR ]", 27));
        BootCodeResult code;
        IdentifySector(sector, code);
        pieces.push_back(u"MBR_CODE        : " + text::Widen(code.Name) + u"\r\n");
        if (const std::optional<std::string> kind = DescribeBootSector(sector, code)) {
            pieces.push_back(u"BOOT_SECTOR     : " + text::Widen(*kind) + u"\r\n");
        }
    } else {
        pieces.push_back(Heading(u"[ SECTOR ]", 25));
    }

    pieces.emplace_back(u"MD5             : ");
    // One string serves both digests and is cleared between the calls, so the SHA1 call starts
    // from an empty string.
    std::u16string digest;
    pieces.push_back(Md5Hex(sector, digest) + u"\r\n");
    pieces.emplace_back(u"SHA1            : ");
    digest.clear();
    pieces.push_back(Sha1Hex(sector, digest) + u"\r\n");

    if (table.HasBootSignature) {
        pieces.push_back(text::Format("PARTITIONS      : %u\r\n", table.ValidCount));
        pieces.push_back(text::Format("DISK_SIGNATURE  : %X\r\nSIGNATURE_ID    : %Xh\r\n", table.DiskSignature,
                                      table.SignatureId));
    } else {
        pieces.emplace_back(u"\r\nThis sector cannot boot !!!\r\n");
    }

    // With some bootable entry, every valid entry gets a block. With none, the verdict is written,
    // and blocks follow only when the boot signature is there; without it, the sector was already
    // called unable to boot.
    bool listBlocks = true;
    if (!AnyBootable(table)) {
        std::u16string verdict = Heading(u"[ PARTITION TABLE ]", 21) + u"No bootable partition !!!\r\n";
        if (table.ValidCount == 0) verdict += u"Partition table CORRUPTED or INVALID !!!\r\n";
        pieces.push_back(std::move(verdict));
        listBlocks = table.HasBootSignature;
    }
    for (unsigned slot = 0; listBlocks && slot < 4; ++slot) {
        if (table.Entries[slot].Valid) pieces.push_back(PartitionBlock(table.Entries[slot], slot + 1));
    }

    if (withListing) {
        // The heading is written even when ListBootCode returns nothing, so the section then stays
        // empty.
        pieces.push_back(Heading(u"[ 16_BIT_ASM_CODE ]", 21));
        if (std::optional<std::u16string> listing = ListBootCode(sector)) pieces.push_back(std::move(*listing));
    }
    return pieces;
}

bool IsPloverLogItself(std::u16string_view path)
{
    const std::u16string log = PloverLogPath(LogFolderOf(path));
    // When the input's file number is known, only that number decides: a missing log or one whose
    // number cannot be read gives an empty optional, which never equals the input's number.
    if (const std::optional<uint64_t> file = QueryFileIndex(path)) return QueryFileIndex(log) == file;
    const auto separator = path.rfind(native::PathSeparator());
    const std::u16string_view name = separator == std::u16string_view::npos ? path : path.substr(separator + 1);
    return text::EqualNoCase(name, u"Plover.log");
}

MbrFileAnalysis AnalyzeMbrFile(std::u16string_view path, bool withListing)
{
    MbrFileAnalysis result;
    const std::u16string folder = LogFolderOf(path);
    result.LogPath = PloverLogPath(folder);
    // Checked before anything is read or deleted, so the file being analysed is never removed.
    if (IsPloverLogItself(path)) {
        result.Status = native::StatusObjectNameCollision;
        result.Refusal = MbrFileRefusal::InputIsLog;
        return result;
    }

    // Zero-filled first, so any bytes ReadFileSector does not fill stay zero.
    uint8_t sector[SectorSize] = {};
    ReadFileSector(path, sector);

    // Only an old log that is there is deleted: a folder of that name is not a log, and a folder
    // where nothing can be deleted may still take a new one.
    const uint32_t attributes = native::GetFileAttributesW(result.LogPath);
    const native::NTSTATUS deleted = attributes == native::InvalidFileAttributes           ? native::StatusSuccess
                                     : attributes & native::FileAttributeReparsePoint     ? native::StatusReparsePointEncountered
                                     : attributes & native::FileAttributeDirectory        ? native::StatusFileIsADirectory
                                                                                          : DeletePloverLog(folder);
    // StatusObjectNameNotFound from the delete means no old log remains, so it is accepted as
    // success.
    if (deleted != 0 && deleted != native::StatusObjectNameNotFound) {
        result.Status = deleted;
        result.Refusal = MbrFileRefusal::OldLogKept;
        return result;
    }
    // Status is whatever the append reports; Refusal stays None even when a piece fails.
    result.Status = AppendPloverLogPieces(folder, BuildMbrFileReport(path, sector, withListing));
    return result;
}

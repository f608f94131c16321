#include "disk/descriptor_text.h"

#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "base/text.h"

namespace {

// Character classes of the C locale, independent of the process locale.
bool IsPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

bool IsWhiteSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int HexDigitValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The string read as hexadecimal digits, white space counting as '0'; none when a character is no
// digit or a byte is neither 0 nor printable. A last unpaired digit is dropped. Decoding goes on
// past a zero byte (a later bad byte still fails the string), but the text ends at the first one.
std::optional<std::string> DecodeHexText(std::string_view raw)
{
    std::string decoded;
    bool ended = false;
    int high = -1;
    for (unsigned char c : raw) {
        if (IsWhiteSpace(c)) c = '0';
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        const int digit = HexDigitValue(c);
        if (digit < 0) return std::nullopt;
        if (high < 0) {
            high = digit;
            continue;
        }
        const auto byte = static_cast<unsigned char>(high << 4 | digit);
        high = -1;
        if (byte == 0) {
            ended = true;
        } else if (!IsPrintable(byte)) {
            return std::nullopt;
        } else if (!ended) {
            decoded.push_back(static_cast<char>(byte));
        }
    }
    return decoded;
}

// The string as it stands when every character is printable, else empty.
std::string PrintableText(std::string_view raw)
{
    for (unsigned char c : raw) {
        if (!IsPrintable(c)) return {};
    }
    return std::string(raw);
}

std::string TrimWhiteSpace(std::string text)
{
    std::size_t first = 0;
    while (first < text.size() && IsWhiteSpace(static_cast<unsigned char>(text[first]))) ++first;
    if (first == text.size()) return text;  // only white space (or nothing): kept as it is
    std::size_t last = text.size();
    while (IsWhiteSpace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

}  // namespace

std::string CleanDescriptorText(const uint8_t* descriptor, std::size_t descriptorLength, int64_t offset)
{
    // The offset comes from the device: checked against the buffer before anything is read.
    if (descriptor == nullptr || offset <= 0 || static_cast<uint64_t>(offset) >= descriptorLength) return {};
    const auto* start = reinterpret_cast<const char*>(descriptor) + offset;
    const std::size_t available = descriptorLength - static_cast<std::size_t>(offset);
    std::size_t length = 0;
    while (length < available && start[length] != '\0') ++length;
    const std::string_view raw(start, length);

    std::optional<std::string> cleaned = DecodeHexText(raw);
    if (!cleaned) cleaned = PrintableText(raw);
    return TrimWhiteSpace(std::move(*cleaned));
}

std::u16string BusTypeText(uint32_t busType)
{
    static constexpr const char* BusNames[] = {
        "Unknown", "SCSI", "ATAPI", "P-ATA", "IEEE-1394", "SSA",   "F-ATA",   "USB",
        "RAID",    "iSCSI", "SCSI(SAS)", "S-ATA", "SD",     "MMC", "Virtual", "FBVirtual",
    };
    const char* name = busType < std::size(BusNames) ? BusNames[busType] : "?";
    return text::Format("(0x%.2X)  %s", busType, name);
}

std::u16string AlignmentText(uint32_t mask)
{
    switch (mask) {
    case 0: return u"byte aligned";
    case 1: return u"word aligned";
    case 3: return u"dword aligned";
    case 7: return u"double dword aligned";
    default: return u"?";
    }
}

std::u16string TransferText(uint32_t maxTransfer)
{
    return text::Format("%ld Kb", static_cast<long>(maxTransfer >> 10));
}

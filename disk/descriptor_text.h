// Display texts of the storage descriptors: the identifier strings a device reports, and the bus,
// alignment and transfer values of the properties row. Pure: no device is asked here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The cleaned text of the narrow string at `offset` in a storage device descriptor.
//
// Devices report their identifiers either as plain text or as hexadecimal digits of that text
// (some USB bridges and SCSI layers), often padded with blanks. The string runs from `offset` to
// the first zero byte or to the end of the descriptor, whichever comes first; nothing outside
// [descriptor, descriptor + descriptorLength) is read. An offset of 0 or below (the descriptor's
// "absent") or one at or past the end gives an empty text.
//
// A string of hexadecimal digits and white space (white space standing for '0') that decodes to
// printable bytes or zero bytes is replaced by what it decodes to; a zero byte ends the decoded
// text, so "  " decodes to an empty text. Otherwise a string of printable characters is kept as it
// stands, and one holding any other character gives an empty text. White space is then trimmed at
// both ends, unless the text is nothing but white space. The text is never cut.
std::string CleanDescriptorText(const uint8_t* descriptor, std::size_t descriptorLength, int64_t offset);

// "(0x%.2X)  name" with the name of the descriptor's bus type, "?" for a type above 15.
std::u16string BusTypeText(uint32_t busType);

// The adapter's alignment mask in words: "byte aligned" ... "double dword aligned", or "?".
std::u16string AlignmentText(uint32_t mask);

// The adapter's maximum transfer length in whole kilobytes, rounded down: "%ld Kb".
std::u16string TransferText(uint32_t maxTransfer);

// The text of the window's About box: the program and its version, the dates of the data it carries
// (the boot code digests and patterns, the partition type names, the white list of drivers, the
// Secure Boot certificates and revocation list), and the notices that the licences of the code
// built into it ask a binary to reproduce.
#pragma once

#include <string>

// The program's version, as the caption and the reports show it.
inline constexpr char16_t ProgramVersion[] = u"1.1.1";

// Lines end in "\r\n", as a message box shows them.
std::u16string AboutText();

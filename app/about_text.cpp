#include "app/about_text.h"

#include "analysis/boot_code.h"
#include "analysis/partition_types.h"
#include "base/text.h"
#include "scan/driver_check.h"

namespace {

// The licence of diStorm (third_party/distorm-3.4.1/COPYING), which the disassembler of the 16-bit
// listing is built from: a binary must reproduce it.
constexpr char DistormNotice[] =
    ":[diStorm3}:\n"
    "The ultimate disassembler library.\n"
    "Copyright (c) 2003-2018, Gil Dabah\n"
    "All rights reserved.\n"
    "\n"
    "Redistribution and use in source and binary forms, with or without\n"
    "modification, are permitted provided that the following conditions are met:\n"
    "    * Redistributions of source code must retain the above copyright\n"
    "      notice, this list of conditions and the following disclaimer.\n"
    "    * Redistributions in binary form must reproduce the above copyright\n"
    "      notice, this list of conditions and the following disclaimer in the\n"
    "      documentation and/or other materials provided with the distribution.\n"
    "    * Neither the name of the Gil Dabah nor the\n"
    "      names of its contributors may be used to endorse or promote products\n"
    "      derived from this software without specific prior written permission.\n"
    "\n"
    "THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS \"AS IS\" AND\n"
    "ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED\n"
    "WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE ARE\n"
    "DISCLAIMED. IN NO EVENT SHALL GIL DABAH BE LIABLE FOR ANY\n"
    "DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES\n"
    "(INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES;\n"
    "LOSS OF USE, DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED AND\n"
    "ON ANY THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT\n"
    "(INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE OF THIS\n"
    "SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.\n";

// "\n" as "\r\n".
std::u16string WithWindowsLineEnds(std::string_view text)
{
    std::u16string out;
    for (char c : text) {
        if (c == '\n') out += u'\r';
        out += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    return out;
}

}  // namespace

std::u16string AboutText()
{
    std::u16string text = u"Kestrel " + std::u16string(ProgramVersion) + u"\r\n";
    text += u"Checks the master boot record of every disk for boot sector malware.\r\n\r\n";
    text += u"Data carried by this version:\r\n";
    text += u"  boot code digests and patterns: " + text::Widen(BootCodeDataDate) + u"\r\n";
    text += u"  partition type names: " + text::Widen(PartitionTypeNamesDate) + u"\r\n";
    text += u"  white list of drivers: " + text::Widen(DriverWhiteListDate) + u"\r\n\r\n";
    text += u"The 16-bit listing is made with diStorm 3.4.1, under this licence:\r\n\r\n";
    text += WithWindowsLineEnds(DistormNotice);
    return text;
}

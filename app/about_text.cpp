#include "app/about_text.h"

#include "analysis/boot_code.h"
#include "analysis/partition_types.h"
#include "analysis/trust/trust_data.h"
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

// The notice as running text that a message box wraps to its own width: the lines of a paragraph
// joined, each bullet on a line of its own, paragraphs apart; the heading (the first paragraph:
// the name, the copyright) keeps its lines. Laid out line by line as in the file, the box wrapped
// each line again and grew taller than a screen at 144 DPI.
std::u16string Reflowed(std::string_view notice)
{
    std::u16string out;
    bool heading = true;
    bool lineStart = true;
    std::size_t at = 0;
    while (at < notice.size()) {
        std::size_t end = notice.find('\n', at);
        if (end == std::string_view::npos) end = notice.size();
        std::string_view line = notice.substr(at, end - at);
        at = end + 1;
        const std::size_t first = line.find_first_not_of(' ');
        if (first == std::string_view::npos) {  // a blank line ends the paragraph
            if (!lineStart) out += u"\r\n";
            out += u"\r\n";
            lineStart = true;
            heading = false;
            continue;
        }
        line.remove_prefix(first);
        if ((heading || line.substr(0, 2) == "* ") && !lineStart) {
            out += u"\r\n";
            lineStart = true;
        }
        if (!lineStart) out += u' ';
        out += text::Widen(line);
        lineStart = false;
    }
    if (!lineStart) out += u"\r\n";
    return out;
}

}  // namespace

std::u16string AboutText()
{
    // Short: with the notice the box is nearly a screen high at 144 DPI.
    std::u16string text = u"Kestrel " + std::u16string(ProgramVersion) + u"\r\n\r\n";
    text += u"Data carried: boot code digests and patterns of " + text::Widen(BootCodeDataDate) +
            u", partition type names of " + text::Widen(PartitionTypeNamesDate) + u", white list of drivers of " +
            text::Widen(DriverWhiteListDate) + u", Secure Boot certificates and revocation list of " +
            text::Widen(trust::TrustDataDate) + u".\r\n\r\n";
    text += u"The 16-bit listing is made with diStorm 3.4.1, under this licence:\r\n\r\n";
    text += Reflowed(DistormNotice);
    return text;
}

// The reader of kestrel --summary: any text is either a report's row or refused with one line that
// says why; nothing it holds makes the reader crash, loop or run out of memory (the nesting bound
// keeps deep texts from the JSON library).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/fleet_summary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const FleetReading reading = ReadFleetReport(std::string_view(reinterpret_cast<const char*>(data), size));
    if (reading.Refusal != FleetRefusal::None) {
        if (reading.Reason.empty()) std::abort();
    } else if (!reading.Reason.empty()) {
        std::abort();
    }
    return 0;
}

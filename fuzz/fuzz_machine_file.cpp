// The machine description parser: any text either loads or gives one message that names the file,
// and a description that fails leaves the machine in place as it was.
//
// Image paths are taken relative to the examples folder, so that seeds taken from the examples
// find their images.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/native.h"
#include "platform/standin/standin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    standin::ResetMachine();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string error = standin::LoadMachineText(text, KESTREL_EXAMPLES, "fuzz.json");
    if (!error.empty()) {
        if (error.rfind("fuzz.json: ", 0) != 0 || error.find('\n') != std::string::npos) std::abort();
        // Nothing of the faulty description is in place: the machine has the default facts.
        native::OsVersionInfo info;
        if (!native::QueryOsVersion(&info) || info.MajorVersion != 6 || info.MinorVersion != 1) std::abort();
    }
    standin::ClearAudit();
    return 0;
}

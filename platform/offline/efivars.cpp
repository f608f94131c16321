#include "platform/offline/efivars.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/standin/host_files.h"
#include "platform/standin/standin.h"

namespace offline {
namespace {

using native::NTSTATUS;

constexpr std::size_t AttributesLength = 4;
constexpr std::size_t MaxFileLength = AttributesLength + standin::machine::MaxFirmwareVariableLength;

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int Value = -1;
    ~Descriptor()
    {
        if (Value >= 0) ::close(Value);
    }
};

class EfiVariableFolder final : public standin::machine::VariableStore {
public:
    explicit EfiVariableFolder(std::string folder) : folder_(std::move(folder)) {}

    NTSTATUS Read(std::u16string_view name, const std::string& guid, std::vector<uint8_t>* data) const override
    {
        const std::string hostName = standin::ToHost(name);
        if (hostName.find('/') != std::string::npos) return native::StatusObjectNameNotFound;
        const std::string path = folder_ + "/" + hostName + "-" + guid;
        // Without waiting: a FIFO put in the variable's place would hold the open until written to.
        Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
        if (file.Value < 0) return standin::StatusFromHostError(errno);
        struct stat status {};
        if (::fstat(file.Value, &status) != 0) return standin::StatusFromHostError(errno);
        if (!S_ISREG(status.st_mode)) return native::StatusObjectTypeMismatch;
        const int flags = ::fcntl(file.Value, F_GETFL);
        if (flags < 0 || ::fcntl(file.Value, F_SETFL, flags & ~O_NONBLOCK) != 0) return standin::StatusFromHostError(errno);
        // efivarfs gives the variable's true size only when it is read; its files may report
        // another. One byte past the limit tells a variable that is too large.
        std::vector<uint8_t> bytes;
        std::size_t filled = 0;
        while (filled <= MaxFileLength) {
            if (filled == bytes.size()) bytes.resize(std::min(MaxFileLength + 1, std::max<std::size_t>(2 * filled, 4096)));
            const ssize_t got = ::read(file.Value, bytes.data() + filled, bytes.size() - filled);
            if (got < 0) {
                if (errno == EINTR) continue;
                return standin::StatusFromHostError(errno);
            }
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        if (filled > MaxFileLength) return native::StatusBufferOverflow;
        if (filled < AttributesLength) return native::StatusFileCorruptError;
        *data = std::vector<uint8_t>(bytes.begin() + AttributesLength, bytes.begin() + static_cast<std::ptrdiff_t>(filled));
        return native::StatusSuccess;
    }

private:
    std::string folder_;
};

}  // namespace

std::shared_ptr<const standin::machine::VariableStore> OpenEfiVariables(const std::string& folder)
{
    return std::make_shared<EfiVariableFolder>(folder);
}

std::optional<standin::machine::MachineFirmware> OfflineFirmware(const std::string& efivarsFolder, bool hostDisks,
                                                                 std::string* problem, const std::string& sysFirmwareEfi)
{
    standin::machine::MachineFirmware firmware;
    if (!efivarsFolder.empty()) {
        const host::Look look = host::LookAt(efivarsFolder);
        if (look.Type != host::Kind::Folder) {
            *problem = efivarsFolder + ": " + (look.Problem.empty() ? "not a folder" : look.Problem);
            return std::nullopt;
        }
        // Named absolute in the facts, as the report names its disks.
        firmware.Source = standin::FromHost(host::FullPath(efivarsFolder));
        firmware.Store = OpenEfiVariables(efivarsFolder);
        return firmware;
    }
    if (!hostDisks) return std::nullopt;
    if (host::LookAt(sysFirmwareEfi).Type == host::Kind::Folder) {
        const std::string folder = sysFirmwareEfi + "/efivars";
        firmware.Source = standin::FromHost(folder);
        firmware.Store = OpenEfiVariables(folder);
        return firmware;
    }
    // The kernel lists /sys/firmware/efi only on a machine that UEFI booted.
    firmware.Type = native::FirmwareType::Bios;
    firmware.Source = standin::FromHost(sysFirmwareEfi);
    return firmware;
}

}  // namespace offline

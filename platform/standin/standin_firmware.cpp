// The firmware of the stand-in machine: its facts and its UEFI variables, from the machine
// description or from the variable store of an offline machine.
#include <string>
#include <vector>

#include "platform/standin/standin_machine.h"

namespace standin::machine {
namespace {

// A fact held in a one-byte variable (SecureBoot, SetupMode): none when it cannot be read or is
// not one byte long.
std::optional<bool> ByteFact(const VariableStore& store, std::u16string_view name)
{
    // A status other than success, or a length other than one byte, gives none; any nonzero byte
    // reads as true.
    std::vector<uint8_t> data;
    if (store.Read(name, EfiGlobalVariableGuid, &data) != native::StatusSuccess || data.size() != 1) return std::nullopt;
    return data[0] != 0;
}

}  // namespace

// Gives the GUID in lower case, or an empty text for any other shape. The shape is exactly 36
// characters, with dashes at indexes 8, 13, 18 and 23 and hexadecimal digits elsewhere. Upper-case
// digits are lowered, so "D719B2CB-..." and its lower-case spelling give one text.
std::string VendorGuidText(std::u16string_view guid)
{
    // 8-4-4-4-12 hexadecimal digits.
    if (guid.size() != 36) return {};
    std::string text;
    for (std::size_t i = 0; i < guid.size(); ++i) {
        const char16_t c = guid[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') return {};
            text += '-';
        } else if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')) {
            text += static_cast<char>(c);
        } else if (c >= u'A' && c <= u'F') {
            text += static_cast<char>(c - u'A' + u'a');
        } else {
            return {};
        }
    }
    return text;
}

std::optional<native::FirmwareFacts> QueryFirmware(const Model& model)
{
    // No firmware in the model means no facts at all.
    if (!model.Firmware) return std::nullopt;
    const MachineFirmware& firmware = *model.Firmware;
    native::FirmwareFacts facts;
    facts.Type = firmware.Type;
    facts.Source = firmware.Source;
    // A UEFI machine with a variable store takes both facts from the store's variables; otherwise
    // they are the values the description gave.
    if (firmware.Store && firmware.Type == native::FirmwareType::Uefi) {
        facts.SecureBoot = ByteFact(*firmware.Store, u"SecureBoot");
        facts.SetupMode = ByteFact(*firmware.Store, u"SetupMode");
    } else {
        facts.SecureBoot = firmware.SecureBoot;
        facts.SetupMode = firmware.SetupMode;
    }
    return facts;
}

native::NTSTATUS ReadFirmwareVariable(const Model& model, std::u16string_view name, std::u16string_view vendorGuid,
                                      std::vector<uint8_t>* data)
{
    // Only UEFI firmware has variables: a BIOS machine, or one without firmware, answers not
    // supported before any argument is checked.
    if (!model.Firmware || model.Firmware->Type != native::FirmwareType::Uefi) return native::StatusNotSupported;
    const std::string guid = VendorGuidText(vendorGuid);
    // An empty name, a name holding NUL, or a GUID of any other shape is an invalid parameter.
    if (guid.empty() || name.empty() || name.find(u'\0') != std::u16string_view::npos) {
        return native::StatusInvalidParameter;
    }
    const MachineFirmware& firmware = *model.Firmware;
    // A variable store, when present, is the only source and the listed variables are not
    // consulted. Its failure status is passed on, and data longer than MaxFirmwareVariableLength
    // gives a buffer overflow with *data left as it was.
    if (firmware.Store) {
        std::vector<uint8_t> read;
        const native::NTSTATUS status = firmware.Store->Read(name, guid, &read);
        if (status != native::StatusSuccess) return status;
        if (read.size() > MaxFirmwareVariableLength) return native::StatusBufferOverflow;
        *data = std::move(read);
        return native::StatusSuccess;
    }
    // Names compare exactly, case included; the GUID compares as the lower-case text
    // VendorGuidText gave.
    for (const FirmwareVariable& variable : firmware.Variables) {
        if (variable.Name == name && variable.Guid == guid) {
            *data = variable.Data;
            return native::StatusSuccess;
        }
    }
    return native::StatusObjectNameNotFound;
}

}  // namespace standin::machine

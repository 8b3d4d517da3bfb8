// desk machine create --serial: COM1 of a new machine, and the registry keys
// through which each family's programs find the port's name.
#include "desk/commands.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry_store.h"
#include "platform/machine/registry_text.h"
#include "platform/linux/serial_device.h"
#include "platform/calls/win_registry.h"

namespace desk {

std::optional<std::string> CheckSerialDevice(const std::string& device) {
    if (device != layer::kPtyDevice && (device.empty() || device[0] != '/'))
        return "--serial takes a device path such as /dev/ttyS0, or pty";
    return std::nullopt;
}

std::optional<std::string> AttachSerial(const std::filesystem::path& machineFolder,
                                        const std::string& device) {
    if (auto err = CheckSerialDevice(device))
        return err;
    layer::Result<layer::Settings> loaded = layer::LoadMachineSettings(machineFolder);
    if (!loaded)
        return loaded.status().text();
    const layer::Settings& settings = *loaded;
    if (auto err = layer::MapSerialDevice(machineFolder, "COM1", device))
        return err;
    // Where the system's port enumeration leaves the port's name.
    const std::vector<std::string> key =
        settings.Is9x()
            ? std::vector<std::string>{"HKEY_LOCAL_MACHINE", "Enum", "ACPI", "*PNP0501", "0"}
            : std::vector<std::string>{"HKEY_LOCAL_MACHINE",
                                       "SYSTEM",
                                       "CurrentControlSet",
                                       "Enum",
                                       "ACPI",
                                       "PNP0501",
                                       "1",
                                       "Device Parameters"};
    const char* valueName = settings.Is9x() ? "PORTNAME" : "PortName";
    std::string data = layer::Utf8ToStoredText("COM1", settings);
    layer::Status status = layer::UpdateRegistry(
        machineFolder, !settings.Is9x(), [&](layer::RegistryKey& root, bool* changed) {
            root.Create(key)->SetValue(valueName, REG_SZ, data);
            *changed = true;
            return static_cast<LONG>(ERROR_SUCCESS);
        });
    if (!status)
        return status.text();
    return std::nullopt;
}

}  // namespace desk

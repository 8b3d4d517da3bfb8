// Attaching a serial device (see serial_attach.h).
#include "platform/machine/serial_attach.h"

#include <string>
#include <vector>

#include "platform/base/win_types.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry_store.h"
#include "platform/machine/registry_text.h"
#include "platform/machine/serial_device.h"

namespace layer {

bool IsSerialDeviceName(std::string_view device) {
    // The devices file is tab-separated lines, so a tab or line end in the name would break it.
    if (device.find_first_of("\t\n\r") != std::string_view::npos)
        return false;
    // Only "pty" or a path starting with '/' passes. An empty name fails.
    return device == kPtyDevice || (!device.empty() && device[0] == '/');
}

Status AttachSerialDevice(const std::filesystem::path& machineFolder, std::string_view comName,
                          std::string_view device) {
    // Case is folded first, so "com3" passes as "COM3". "COM10" fails the length check, and "COM0"
    // fails the digit range.
    const std::string name = CanonicalComName(comName);
    if (name.size() != 4 || name.compare(0, 3, "COM") != 0 || name[3] < '1' || name[3] > '9')
        return Status::Failure(ERROR_INVALID_PARAMETER,
                               "a serial port is COM1 to COM9, not " + std::string(comName));
    if (!IsSerialDeviceName(device))
        return Status::Failure(ERROR_INVALID_PARAMETER,
                               "a serial device is a host path such as /dev/ttyS0, or pty");
    // The settings load before anything is written, so a machine whose settings fail is left
    // unchanged.
    Result<Settings> loaded = LoadMachineSettings(machineFolder);
    if (!loaded)
        return loaded.status();
    const Settings& settings = *loaded;
    // The devices file is written before the registry. If the registry update then fails, the new
    // device mapping stays in place.
    if (Status assigned = AssignSerialDevice(machineFolder, name, device); !assigned)
        return assigned;
    // COM3 gives 3. The 9x key uses instance 2 (number - 1), while the NT key uses instance 3.
    const int number = name[3] - '0';
    const std::vector<std::string> key =
        settings.Is9x() ? std::vector<std::string>{"HKEY_LOCAL_MACHINE", "Enum", "ACPI", "*PNP0501",
                                                   std::to_string(number - 1)}
                        : std::vector<std::string>{"HKEY_LOCAL_MACHINE",
                                                   "SYSTEM",
                                                   "CurrentControlSet",
                                                   "Enum",
                                                   "ACPI",
                                                   "PNP0501",
                                                   std::to_string(number),
                                                   "Device Parameters"};
    const char* valueName = settings.Is9x() ? "PORTNAME" : "PortName";
    const std::string data = Utf8ToStoredText(name, settings);
    // The second argument asks for wide text on the NT family only. The change always reports
    // something to write, so the store is rewritten even when the value is already the same.
    return UpdateRegistry(machineFolder, !settings.Is9x(), [&](RegistryKey& root, bool* changed) {
        root.Create(key)->SetValue(valueName, REG_SZ, data);
        *changed = true;
        return Status::Ok();
    });
}

}  // namespace layer

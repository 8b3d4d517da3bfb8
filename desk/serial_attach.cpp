// desk machine create --serial: COM1 of a new machine, attached through the
// layer's call (the devices line and the registry keys each family keeps).
#include "platform/machine/serial_attach.h"

#include "desk/commands.h"

namespace desk {

std::optional<std::string> CheckSerialDevice(const std::string& device) {
    if (!layer::IsSerialDeviceName(device))
        return "--serial takes a device path such as /dev/ttyS0, or pty";
    return std::nullopt;
}

std::optional<std::string> AttachSerial(const std::filesystem::path& machineFolder,
                                        const std::string& device) {
    if (auto err = CheckSerialDevice(device))
        return err;
    if (layer::Status attached = layer::AttachSerialDevice(machineFolder, "COM1", device);
        !attached)
        return attached.text();
    return std::nullopt;
}

}  // namespace desk

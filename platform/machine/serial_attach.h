// Attaching a serial device to a machine, as plugging in an adapter and the
// system enumerating it would: the devices file maps the COM name to the host
// device (machine/serial_device.h), and the registry gets the value through
// which the family's programs find the port's name, where the system's port
// enumeration leaves it:
//
//   NT  HKLM\SYSTEM\CurrentControlSet\Enum\ACPI\PNP0501\N\Device Parameters
//       PortName (REG_SZ) = COMN
//   9x  HKLM\Enum\ACPI\*PNP0501\N-1   PORTNAME (REG_SZ) = COMN
//
// desk (`desk machine create --serial`) and the tests attach ports through
// this one call, so that no one else spells the keys.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/base/status.h"

namespace layer {

// A device a port can be attached to: a host path (/dev/ttyS0) or "pty".
bool IsSerialDeviceName(std::string_view device);

// Attaches COM1..COM9 of the machine in `machineFolder` to `device`,
// replacing an earlier attachment of that name. ERROR_INVALID_PARAMETER for a
// bad name or device; the machine's settings, devices file or registry
// failing to load or write fail the call with their text.
Status AttachSerialDevice(const std::filesystem::path& machineFolder, std::string_view comName,
                          std::string_view device);

}  // namespace layer

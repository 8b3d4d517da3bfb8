// The machine's serial devices: the COM names of its devices file.
//
// The devices file holds one `NAME<TAB>DEVICE` line per COM name ("COM1"),
// DEVICE being a host terminal device (/dev/ttyS0, /dev/serial/by-id/...) or
// `pty`, a pseudo-terminal pair made when the port opens, whose far end
// `desk remote` drives (pty_line.h, pty_remote.h). Lines of other kinds are
// other devices' state and are kept as they are; writers hold an exclusive
// flock on devices.lock beside the file.
//
// Opening a COM name (calls/kernel/win_comm.cpp) takes the port for exclusive use,
// for root as well: an advisory lock on the device itself, or on NAME.lock in
// the machine folder for a pseudo-terminal. A second open fails with
// ERROR_ACCESS_DENIED until the first handle is closed or its process ends.
//
// Tested through serial_attach_test.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace layer {

inline constexpr char kPtyDevice[] = "pty";

// A COM name as the devices file keeps it: upper case ("com1" -> "COM1").
std::string CanonicalComName(std::string_view name);

// The device behind a COM name; empty when the name is not mapped (or there
// is no devices file). Fails when the file cannot be read.
Result<std::string> SerialDeviceOf(const std::filesystem::path& machineFolder,
                                   std::string_view comName);
// Maps a COM name to a device (replacing its line), keeping the other lines.
// The registry's side of a port is serial_attach.h's AttachSerialDevice.
Status AssignSerialDevice(const std::filesystem::path& machineFolder, std::string_view comName,
                          std::string_view device);

}  // namespace layer

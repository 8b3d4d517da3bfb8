// Serial ports of the machine: the COM names of its devices file, and the far
// end of a pseudo-terminal port, through which `desk remote` acts as the
// remote control.
//
// The devices file holds one `NAME<TAB>DEVICE` line per COM name ("COM1"),
// DEVICE being a host terminal device (/dev/ttyS0, /dev/serial/by-id/...) or
// `pty`. Lines of other kinds are other devices' state and are kept as they
// are; writers hold an exclusive flock on devices.lock beside the file.
//
// Opening a COM name takes the port for exclusive use, for root as well: an
// advisory lock on the device itself, or on NAME.lock in the machine folder
// for a pseudo-terminal. A second open fails with ERROR_ACCESS_DENIED until
// the first handle is closed or its process ends.
//
// A `pty` port is a pseudo-terminal pair made when the port opens: the program
// gets the terminal side, the layer holds the controlling side while the port
// is open, and the layer's service loop accepts remote connections (of this
// user only) on an abstract Unix socket, named in the run-state record `serial`/NAME (fields
// `device`=pty, `socket`, `terminal`). Each request is one packet, answered by one packet:
//
//   w BYTES   writes BYTES into the line  -> "ok", "full" or "gone"
//   b         the line's baud              -> decimal text
//   u         unplugs: the controlling side is closed for good, so the port
//             reads end of line and fails, like a pulled-out adapter, until it
//             is closed and opened again -> "ok"
//
// What the program writes to a pty port is read and dropped, as a line with
// nothing at its far end would. Closing the port ends its watches and
// removes the record.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/calls/win_base.h"

namespace layer {

inline constexpr char kPtyDevice[] = "pty";

// The device behind a COM name; empty when the name is not mapped (or there
// is no devices file). An error text when the file cannot be read.
std::optional<std::string> SerialDeviceOf(const std::filesystem::path& machineFolder,
                                          std::string_view comName, std::string* device);
// Maps a COM name to a device (replacing its line), keeping the other lines.
std::optional<std::string> MapSerialDevice(const std::filesystem::path& machineFolder,
                                           std::string_view comName, std::string_view device);

// The remote's end of a pseudo-terminal port.
class SerialRemote {
  public:
    enum class Status {
        kOk,
        kNoPort,     // no program has the port open (or it closed meanwhile)
        kUnplugged,  // the port's device was unplugged
        kFull,       // the port's queue is full; the bytes were not all taken
        kFailed,     // the connection failed
    };

    SerialRemote() = default;
    ~SerialRemote();
    SerialRemote(const SerialRemote&) = delete;
    SerialRemote& operator=(const SerialRemote&) = delete;

    // Finds the live record of the open port and connects to it.
    Status Connect(const std::filesystem::path& machineFolder, std::string_view comName);
    Status Send(std::string_view bytes);
    Status Unplug();
    // The line's baud; 0 when it cannot be asked.
    DWORD Baud();

  private:
    Status Request(std::string_view request, std::string* reply);
    int fd_ = -1;
};

}  // namespace layer

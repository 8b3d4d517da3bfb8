// The remote's end of a pseudo-terminal port: what `desk remote` and the
// tests use to act as the remote control behind a machine's COM port. It
// finds the port's run-state record, connects to the socket the layer's end
// serves (pty_line.h) and speaks its one-packet requests.
//
// Tested through win_comm_test.cpp and serial_link_test.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/win_errors.h"
#include "platform/base/win_types.h"

namespace layer {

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
    // Plugs an unplugged device in again; kOk also when it was not unplugged
    // (*wasIn then says so).
    Status Plug(bool* wasIn = nullptr);
    // The line's baud; 0 when it cannot be asked.
    DWORD Baud();

  private:
    Status Request(std::string_view request, std::string* reply);
    int fd_ = -1;
};

}  // namespace layer

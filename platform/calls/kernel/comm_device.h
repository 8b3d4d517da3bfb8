// A serial port's device: a host terminal opened raw for one holder (an
// advisory lock that binds root too), or a pseudo-terminal pair whose far end
// the layer serves (linux/pty_line.h), its run-state record naming the line
// while it is open. Opened again in place when it has vanished and is back.
// Tested in comm_device_test.cpp; opening again in comm_hot_plug_test.cpp.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/status.h"
#include "platform/calls/kernel/win_base.h"
#include "platform/linux/pty_line.h"
#include "platform/linux/unique_fd.h"

namespace layer {

class CommLineSettings;

class CommDevice {
  public:
    CommDevice() = default;
    CommDevice(const CommDevice&) = delete;
    CommDevice& operator=(const CommDevice&) = delete;
    ~CommDevice() { Release(); }

    // Opens the host terminal at `path` raw; `line` gets its settings.
    Status OpenHost(const std::string& comName, const std::string& path, CommLineSettings* line);
    // Opens a pseudo-terminal line for the machine's port `comName`, set up
    // as `line` says, and serves its far end.
    Status OpenPty(const std::filesystem::path& machineFolder, const std::string& comName,
                   CommLineSettings* line);

    // Opens the device again in place of the vanished one, with the line
    // settings it had: the same descriptor number, so a call polling it
    // meanwhile is never left with a number reused for something else.
    bool OpenAgain(CommLineSettings* line);

    // Stops serving a pseudo-terminal and closes the device.
    void Release();

    // The terminal the program reads.
    int fd() const { return device_.get(); }
    // The pseudo-terminal line; null for a host terminal.
    PtyLine* pty() const { return pty_.get(); }
    const std::string& comName() const { return comName_; }
    // A host terminal's path, empty for a pseudo-terminal.
    const std::string& devicePath() const { return devicePath_; }

  private:
    UniqueFd device_;
    UniqueFd lock_;  // held for exclusive use of a pty port
    std::string comName_;
    std::string devicePath_;
    bool exclusive_ = false;
    std::unique_ptr<PtyLine> pty_;
};

}  // namespace layer

// A serial port's device (see comm_device.h): opening a host terminal or a
// pseudo-terminal line, and opening it again under the same descriptor.
#include "platform/calls/kernel/comm_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/calls/kernel/comm_line_settings.h"
#include "platform/linux/termios_line.h"
#include "platform/machine/private_files.h"
#include "platform/machine/serial_device.h"
#include "platform/machine/serial_port_record.h"

namespace layer {

namespace {

// Opens a host terminal raw (or with `settings`) for one holder, as a port
// is opened, into *device; *applied is what the line was set to.
DWORD OpenTerminal(const std::string& path, const termios* settings, UniqueFd* device,
                   termios* applied) {
    device->Reset(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!*device)
        return errno == ENOENT || errno == ENODEV || errno == ENXIO || errno == ENOTDIR
                   ? ERROR_FILE_NOT_FOUND
               : errno == EACCES || errno == EBUSY ? ERROR_ACCESS_DENIED
                                                   : ERROR_GEN_FAILURE;
    // TIOCEXCL alone does not stop root; the lock is what serial tools agree on.
    if (flock(device->get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
    termios t;
    if (tcgetattr(device->get(), &t) != 0)
        return ERROR_FILE_NOT_FOUND;  // not a terminal: no port there
    ioctl(device->get(), TIOCEXCL);
    if (settings)
        t = *settings;
    else
        MakeRaw(&t);
    if (tcsetattr(device->get(), TCSANOW, &t) != 0)
        return ERROR_GEN_FAILURE;
    tcflush(device->get(), TCIOFLUSH);
    *applied = t;
    return ERROR_SUCCESS;
}

}  // namespace

DWORD CommDevice::OpenHost(const std::string& comName, const std::string& path,
                           CommLineSettings* line) {
    comName_ = comName;
    devicePath_ = path;
    termios t;
    if (DWORD err = OpenTerminal(path, nullptr, &device_, &t))
        return err;
    exclusive_ = true;
    line->SetHostSettings(t);
    return ERROR_SUCCESS;
}

DWORD CommDevice::OpenPty(const std::filesystem::path& machineFolder, const std::string& comName,
                          CommLineSettings* line) {
    comName_ = comName;
    lock_.Reset(open((machineFolder / (comName + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                     kPrivateFileMode));
    if (!lock_)
        return ERROR_GEN_FAILURE;
    if (flock(lock_.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
    pty_ = std::make_unique<PtyLine>();
    std::string terminalPath;
    if (!pty_->Open(&device_, &terminalPath))
        return ERROR_GEN_FAILURE;
    if (DWORD err = line->SetUpPtyTerminal(device_.get()))
        return err;
    // The port's run-state record names the line's socket and terminal
    // while it is open.
    PtyLineNotices notices{
        .serving =
            [comName](const std::string& socket, const std::string& terminal) {
                return PublishSerialPortRecord({.comName = comName,
                                                .device = kPtyDevice,
                                                .socket = socket,
                                                .terminal = terminal});
            },
        .gone = [comName] { RemoveSerialPortRecord(comName); },
    };
    return pty_->Serve(terminalPath, std::move(notices)) ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}

bool CommDevice::OpenAgain(CommLineSettings* line) {
    UniqueFd fresh;
    if (pty_) {
        if (!pty_->TakePlugged(&fresh) || line->SetUpPtyTerminal(fresh.get()) != ERROR_SUCCESS)
            return false;
    } else {
        termios settings = line->HostSettings();
        termios applied;
        if (OpenTerminal(devicePath_, &settings, &fresh, &applied) != ERROR_SUCCESS)
            return false;
    }
    return dup3(fresh.get(), device_.get(), O_CLOEXEC) >= 0;
}

void CommDevice::Release() {
    if (pty_)
        pty_->Stop();  // before the terminal side closes: the loop drains the line
    if (exclusive_ && device_)
        ioctl(device_.get(), TIOCNXCL);
    exclusive_ = false;
    device_.Reset();
    pty_.reset();
    lock_.Reset();
}

}  // namespace layer

// A serial port's device (see comm_device.h): opening a host terminal or a
// pseudo-terminal line, and opening it again under the same descriptor.
#include "platform/calls/kernel/comm_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/calls/kernel/comm_line_settings.h"
#include "platform/linux/termios_line.h"
#include "platform/machine/private_files.h"
#include "platform/machine/serial_device.h"
#include "platform/machine/serial_port_record.h"

namespace layer {

namespace {

// The port's lock is held: by another holder (ERROR_ACCESS_DENIED) or
// could not be taken.
Status Locked(const std::string& what) {
    int err = errno;
    return Status::FromErrnoAs(err == EWOULDBLOCK ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE, err,
                               "cannot lock " + what);
}

// Opens a host terminal raw (or with `settings`) for one holder, as a port
// is opened, into *device; *applied is what the line was set to.
Status OpenTerminal(const std::string& path, const termios* settings, UniqueFd* device,
                    termios* applied) {
    device->Reset(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!*device) {
        int err = errno;
        DWORD code = err == ENOENT || err == ENODEV || err == ENXIO || err == ENOTDIR
                         ? ERROR_FILE_NOT_FOUND
                     : err == EACCES || err == EBUSY ? ERROR_ACCESS_DENIED
                                                     : ERROR_GEN_FAILURE;
        return Status::FromErrnoAs(code, err, "cannot open " + path);
    }
    // TIOCEXCL alone does not stop root; the lock is what serial tools agree on.
    if (flock(device->get(), LOCK_EX | LOCK_NB) != 0)
        return Locked(path);
    termios t;
    if (tcgetattr(device->get(), &t) != 0)  // not a terminal: no port there
        return Status::Failure(ERROR_FILE_NOT_FOUND, path + " is no terminal");
    ioctl(device->get(), TIOCEXCL);
    if (settings)
        t = *settings;
    else
        MakeRaw(&t);
    if (tcsetattr(device->get(), TCSANOW, &t) != 0)
        return Status::FromErrnoAs(ERROR_GEN_FAILURE, errno, "cannot set " + path + "'s line");
    tcflush(device->get(), TCIOFLUSH);
    *applied = t;
    return Status::Ok();
}

}  // namespace

Status CommDevice::OpenHost(const std::string& comName, const std::string& path,
                            CommLineSettings* line) {
    comName_ = comName;
    devicePath_ = path;
    termios t;
    if (Status opened = OpenTerminal(path, nullptr, &device_, &t); !opened)
        return opened;
    exclusive_ = true;
    line->SetHostSettings(t);
    return Status::Ok();
}

Status CommDevice::OpenPty(const std::filesystem::path& machineFolder, const std::string& comName,
                           CommLineSettings* line) {
    comName_ = comName;
    const std::filesystem::path lockFile = machineFolder / (comName + ".lock");
    lock_.Reset(open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode));
    if (!lock_)
        return Status::FromErrnoAs(ERROR_GEN_FAILURE, errno, "cannot open " + lockFile.string());
    if (flock(lock_.get(), LOCK_EX | LOCK_NB) != 0)
        return Locked(lockFile.string());
    pty_ = std::make_unique<PtyLine>();
    std::string terminalPath;
    // The program hears of any trouble with the line as a device failure.
    if (Status opened = pty_->Open(&device_, &terminalPath); !opened)
        return Status::Failure(ERROR_GEN_FAILURE, comName + ": " + opened.text());
    if (Status set = line->SetUpPtyTerminal(device_.get()); !set)
        return set;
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
    if (Status served = pty_->Serve(terminalPath, std::move(notices)); !served)
        return Status::Failure(ERROR_GEN_FAILURE, comName + ": " + served.text());
    return Status::Ok();
}

bool CommDevice::OpenAgain(CommLineSettings* line) {
    UniqueFd fresh;
    if (pty_) {
        if (!pty_->TakePlugged(&fresh) || !line->SetUpPtyTerminal(fresh.get()))
            return false;
    } else {
        termios settings = line->HostSettings();
        termios applied;
        if (!OpenTerminal(devicePath_, &settings, &fresh, &applied))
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

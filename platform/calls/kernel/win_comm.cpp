// Serial ports (see win_comm.h): the calls, on a port object that holds the
// device (comm_device.h), its line settings (comm_line_settings.h), the calls
// in progress and their wake-ups (comm_waits.h) and the device's going and
// coming back (comm_hot_plug.h). Meanwhile a lost device's reads and counts
// fail at once.
#include "platform/calls/kernel/win_comm.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/calls/kernel/comm_device.h"
#include "platform/calls/kernel/comm_hot_plug.h"
#include "platform/calls/kernel/comm_line_settings.h"
#include "platform/calls/kernel/comm_waits.h"
#include "platform/calls/kernel/devices.h"
#include "platform/calls/kernel/handles.h"
#include "platform/machine/machine.h"
#include "platform/machine/serial_device.h"

namespace layer {

namespace {

using Call = CommWaits::Call;

// Serial-port calls on a SerialPort kept in the handle table: OpenSerialDevice maps the COM name
// to a host device or a pseudo-terminal and registers the port, and each exported call looks the
// handle up as a SerialPort and forwards to a member. Every member except SetMask and GetMask
// opens a CommWaits::Call first and fails with ERROR_INVALID_HANDLE when it is refused; reads,
// writes and event waits pass true, the state, purge and error calls false. Read and Write loop on
// the descriptor, waiting through the call on EAGAIN, until the whole count is moved. A lost
// device is marked on CommHotPlug, and WaitEvent waits there for it to return.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The program hears of a failure by its code.
BOOL Fail(const Status& failure) {
    return Fail(failure.code());
}

class SerialPort final : public KernelObject {
  public:
    Status OpenDevice(const std::string& comName, const std::string& path) {
        return device_.OpenHost(comName, path, &line_);
    }

    Status OpenPty(const std::filesystem::path& machineFolder, const std::string& comName) {
        return device_.OpenPty(machineFolder, comName, &line_);
    }

    // Runs once the handle leaves the table; a thread still inside a call may keep the port alive,
    // so only the waits and the device are let go.
    void OnClose() override {
        waits_.Close();
        device_.Release();
    }

    BOOL Read(void* buffer, DWORD count, DWORD* done) override {
        *done = 0;
        // Only a full count, a lost device or an aborted wait ends the read; there is no timeout,
        // and other wait results just retry the read.
        Call call(&waits_, true);
        if (!call.ok())
            return Fail(ERROR_INVALID_HANDLE);
        char* out = static_cast<char*>(buffer);
        while (*done < count) {
            // Each read asks only for what is still missing: with count 10 and 4 done, up to 6
            // bytes.
            ssize_t n = read(device_.fd(), out + *done, count - *done);
            if (n > 0) {
                *done += static_cast<DWORD>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // A zero read or an error other than EAGAIN marks the device lost; bytes already read
            // still make the call succeed, otherwise ERROR_GEN_FAILURE.
            if (n == 0 || errno != EAGAIN) {  // end of line: the device has vanished
                hotPlug_.MarkLost();
                return *done > 0 ? TRUE : Fail(ERROR_GEN_FAILURE);
            }
            Status waited = call.Wait(device_.fd(), POLLIN, nullptr);
            if (waited.code() == ERROR_OPERATION_ABORTED)
                return Fail(waited);
        }
        return TRUE;
    }

    BOOL Write(const void* buffer, DWORD count, DWORD* done) override {
        *done = 0;
        Call call(&waits_, true);
        if (!call.ok())
            return Fail(ERROR_INVALID_HANDLE);
        const char* in = static_cast<const char*>(buffer);
        while (*done < count) {
            ssize_t n = write(device_.fd(), in + *done, count - *done);
            if (n > 0) {
                *done += static_cast<DWORD>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // A failed write does not mark the device lost, and the call fails even when *done
            // already counts bytes that went out.
            if (n == 0 || errno != EAGAIN)
                return Fail(ERROR_GEN_FAILURE);
            Status waited = call.Wait(device_.fd(), POLLOUT, nullptr);
            // Write gives up on an aborted wait or a gone device; other wait results retry the
            // write.
            if (waited.code() == ERROR_OPERATION_ABORTED || waited.code() == ERROR_GEN_FAILURE)
                return Fail(waited);
        }
        return TRUE;
    }

    BOOL GetState(DCB* dcb) {
        Call call(&waits_, false);
        if (!call.ok())
            return Fail(ERROR_INVALID_HANDLE);
        Status got = line_.Get(device_.fd(), device_.pty() != nullptr, dcb);
        return got ? TRUE : Fail(got);
    }

    BOOL SetState(const DCB* dcb) {
        Call call(&waits_, false);
        if (!call.ok())
            return Fail(ERROR_INVALID_HANDLE);
        Status set = line_.Set(device_.fd(), device_.pty(), *dcb);
        return set ? TRUE : Fail(set);
    }

    BOOL Purge(DWORD flags) {
        // Only the four PURGE_ flags are accepted; the abort flags pass the check but only the
        // clear flags flush anything.
        if (flags &
            ~static_cast<DWORD>(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
            return Fail(ERROR_INVALID_PARAMETER);
        Call call(&waits_, false);
        if (!call.ok())
            return Fail(ERROR_INVALID_HANDLE);
        bool rx = flags & PURGE_RXCLEAR, tx = flags & PURGE_TXCLEAR;
        if (!rx && !tx)
            return TRUE;
        // Both clears flush both queues in one call; one alone flushes input (TCIFLUSH) or output
        // (TCOFLUSH).
        if (tcflush(device_.fd(), rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) != 0)
            return Fail(ERROR_GEN_FAILURE);
        return TRUE;
    }

    BOOL SetMask(DWORD mask) {
        if (mask & ~static_cast<DWORD>(0x1FF))
            return Fail(ERROR_INVALID_PARAMETER);
        // A refusal from the waits is reported as ERROR_INVALID_HANDLE.
        return waits_.SetMask(mask) ? TRUE : Fail(ERROR_INVALID_HANDLE);
    }

    BOOL GetMask(DWORD* mask) {
        *mask = waits_.Mask();
        return TRUE;
    }

    BOOL WaitEvent(DWORD* events) {
        *events = 0;
        Call call(&waits_, true);
        if (!call.ok())
            return Fail(ERROR_INVALID_HANDLE);
        uint64_t generation;
        // The mask's generation is read with it, so a SetMask during the wait is noticed: woken
        // returns true once the generation has moved, and WaitEvent then returns TRUE with no
        // events.
        DWORD mask = waits_.Mask(&generation);
        if (mask == 0)
            return Fail(ERROR_INVALID_PARAMETER);
        bool maskChanged = false;
        CommWoken woken = [&](uint64_t now) {
            maskChanged = now != generation;
            return maskChanged;
        };
        while (true) {
            // While the device is lost, waits for its return instead of polling its descriptor; a
            // mask change ends that wait too.
            if (hotPlug_.IsLost()) {
                Status back = hotPlug_.AwaitReturn(call, woken);
                if (maskChanged)
                    return TRUE;
                if (!back)
                    return Fail(back);
                continue;
            }
            // Without EV_RXCHAR no events are polled, so only the woken callback or a failure ends
            // the wait, and a plain success just loops.
            Status waited = call.Wait(device_.fd(), (mask & EV_RXCHAR) ? POLLIN : 0, woken);
            if (maskChanged)
                return TRUE;
            // ERROR_GEN_FAILURE from the wait is taken as the device going; the next pass takes
            // the lost branch.
            if (waited.code() == ERROR_GEN_FAILURE) {
                hotPlug_.MarkLost();
                continue;
            }
            if (!waited)
                return Fail(waited);
            if (!(mask & EV_RXCHAR))
                continue;
            int queued = 0;
            // FIONREAD tells data from a hang-up: a count above 0 is the event, a failed ioctl
            // marks the device lost.
            if (ioctl(device_.fd(), FIONREAD, &queued) != 0) {
                hotPlug_.MarkLost();
                continue;
            }
            if (queued > 0) {
                *events = EV_RXCHAR;
                return TRUE;
            }
            // Readable with nothing queued is the end of the line.
            hotPlug_.MarkLost();
        }
    }

    BOOL ClearError(DWORD* errors, COMSTAT* stat) {
        Call call(&waits_, false);
        if (!call.ok())
            return Fail(ERROR_INVALID_HANDLE);
        // Queue sizes come from the kernel, FIONREAD for input and TIOCOUTQ for output; no line
        // errors are kept, so errors is set to 0.
        int in = 0, out = 0;
        if (ioctl(device_.fd(), FIONREAD, &in) != 0 || ioctl(device_.fd(), TIOCOUTQ, &out) != 0)
            return Fail(ERROR_GEN_FAILURE);
        if (errors)
            *errors = 0;
        if (stat) {
            // The COMSTAT fields other than the two queue sizes stay zero.
            std::memset(stat, 0, sizeof *stat);
            stat->cbInQue = static_cast<DWORD>(in);
            stat->cbOutQue = static_cast<DWORD>(out);
        }
        return TRUE;
    }

  private:
    CommDevice device_;
    CommLineSettings line_;
    CommWaits waits_;
    // Declared after device_ and line_, which it is given by address.
    CommHotPlug hotPlug_{&device_, &line_};
};

// A handle of another kind, such as a file or a thread, fails here with ERROR_INVALID_HANDLE.
std::shared_ptr<SerialPort> PortOf(HANDLE file) {
    auto port = LookupHandleAs<SerialPort>(file);
    if (!port)
        SetLastError(ERROR_INVALID_HANDLE);
    return port;
}

}  // namespace

HANDLE OpenSerialDevice(std::string_view comName, DWORD, DWORD, DWORD, DWORD) {
    const Machine& machine = CurrentMachine();
    std::string name = CanonicalComName(comName);
    Result<std::string> mapped = SerialDeviceOf(machine.Folder(), name);
    // A failed lookup and an empty mapping both mean no device: ERROR_FILE_NOT_FOUND.
    const std::string device = mapped.value_or("");
    if (device.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto port = std::make_shared<SerialPort>();
    // A mapping of kPtyDevice selects a pseudo-terminal under the machine folder instead of a host
    // device.
    Status opened = device == kPtyDevice ? port->OpenPty(machine.Folder(), name)
                                         : port->OpenDevice(name, device);
    if (!opened) {
        port.reset();  // releases the lock before the caller hears of it
        SetLastError(opened.code());
        return INVALID_HANDLE_VALUE;
    }
    // Only a port that opened gets a handle.
    return RegisterHandle(std::move(port));
}

}  // namespace layer

BOOL GetCommState(HANDLE file, LPDCB dcb) {
    auto port = layer::PortOf(file);
    if (!port)
        return FALSE;
    // The handle is checked before the pointer, so a bad handle with a null DCB reports
    // ERROR_INVALID_HANDLE.
    if (!dcb) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return port->GetState(dcb);
}

BOOL SetCommState(HANDLE file, LPDCB dcb) {
    auto port = layer::PortOf(file);
    if (!port)
        return FALSE;
    if (!dcb) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return port->SetState(dcb);
}

BOOL PurgeComm(HANDLE file, DWORD flags) {
    auto port = layer::PortOf(file);
    return port ? port->Purge(flags) : FALSE;
}

BOOL SetCommMask(HANDLE file, DWORD eventMask) {
    auto port = layer::PortOf(file);
    return port ? port->SetMask(eventMask) : FALSE;
}

BOOL GetCommMask(HANDLE file, LPDWORD eventMask) {
    auto port = layer::PortOf(file);
    if (!port)
        return FALSE;
    if (!eventMask) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return port->GetMask(eventMask);
}

// The OVERLAPPED argument is ignored: the call waits in place on the calling thread.
BOOL WaitCommEvent(HANDLE file, LPDWORD eventMask, LPOVERLAPPED) {
    auto port = layer::PortOf(file);
    if (!port)
        return FALSE;
    if (!eventMask) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return port->WaitEvent(eventMask);
}

BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT stat) {
    auto port = layer::PortOf(file);
    // errors and stat may each be null; only the non-null ones are filled.
    return port ? port->ClearError(errors, stat) : FALSE;
}

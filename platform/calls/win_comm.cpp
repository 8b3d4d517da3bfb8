// Serial ports (see win_comm.h): a COM name's port is a host terminal
// device opened raw for one holder at a time (an advisory lock that binds
// root too), or a pseudo-terminal pair whose far end the layer serves
// (linux/pty_line.h). Line settings go through termios (linux/termios_line.h);
// waiting is poll on the terminal and on one eventfd per blocked call.
#include "platform/calls/win_comm.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/calls/devices.h"
#include "platform/calls/handles.h"
#include "platform/linux/pty_line.h"
#include "platform/linux/serial_device.h"
#include "platform/linux/termios_line.h"
#include "platform/linux/unique_fd.h"
#include "platform/machine/machine.h"
#include "platform/machine/private_files.h"

namespace layer {

namespace {

namespace fs = std::filesystem;

// Backs the COM-port calls. OpenSerialDevice maps a COM name either to a host terminal or to a
// pseudo-terminal, opens it nonblocking and raw under an exclusive flock, and registers the
// SerialPort as a handle that the exported functions reach through PortOf. Each operation runs
// inside a Call, which counts it as busy; a blocking Call also registers an eventfd waker.
// Blocking loops retry the nonblocking descriptor and then poll it together with that waker.
// SetMask and OnClose signal every waker, and OnClose then waits until no call is busy before
// releasing the descriptors, so Release never runs under an active read or poll.
class SerialPort final : public KernelObject {
  public:
    ~SerialPort() override { Release(); }

    // Returns a platform error code, or ERROR_SUCCESS. On failure, whatever was opened so far is
    // released when the port is destroyed, as OpenSerialDevice does.
    DWORD OpenDevice(const std::string& path) {
        // O_NONBLOCK keeps open from waiting on modem lines and makes read and write report
        // EAGAIN, which the loops turn into polls. O_NOCTTY keeps the device from becoming the
        // controlling terminal.
        device_.Reset(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        // A missing device maps to not-found, a busy or forbidden one to access-denied, and
        // anything else to a general failure.
        if (!device_)
            return errno == ENOENT || errno == ENODEV || errno == ENXIO || errno == ENOTDIR
                       ? ERROR_FILE_NOT_FOUND
                   : errno == EACCES || errno == EBUSY ? ERROR_ACCESS_DENIED
                                                       : ERROR_GEN_FAILURE;
        // TIOCEXCL alone does not stop root; the lock is what serial tools agree on.
        if (flock(device_.get(), LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
        termios t;
        if (tcgetattr(device_.get(), &t) != 0)
            return ERROR_FILE_NOT_FOUND;  // not a terminal: no port there
        // TIOCEXCL refuses further opens by unprivileged processes. exclusive_ records it so that
        // Release can undo it with TIOCNXCL.
        ioctl(device_.get(), TIOCEXCL);
        exclusive_ = true;
        MakeRaw(&t);
        if (tcsetattr(device_.get(), TCSANOW, &t) != 0)
            return ERROR_GEN_FAILURE;
        // Discards whatever was queued before this open, so the program starts on an empty line.
        tcflush(device_.get(), TCIOFLUSH);
        return ERROR_SUCCESS;
    }

    // A lock file named after the COM name in the machine folder allows one holder per pty port
    // across processes, as the flock on a real device does.
    DWORD OpenPty(const fs::path& machineFolder, const std::string& comName) {
        lock_.Reset(open((machineFolder / (comName + ".lock")).c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode));
        if (!lock_)
            return ERROR_GEN_FAILURE;
        if (flock(lock_.get(), LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
        pty_ = std::make_unique<PtyLine>();
        std::string terminalPath;
        // Open fills device_ with the terminal end that the program reads and writes, and returns
        // its path, which is handed to Serve at the end.
        if (DWORD err = pty_->Open(&device_, &terminalPath))
            return err;
        // A fresh adapter's line, not a console's: 38400 8N1, no flow control.
        termios t;
        if (tcgetattr(device_.get(), &t) != 0)
            return ERROR_GEN_FAILURE;
        MakeRaw(&t);
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        // ApplyLine combines ptyLine_, as constructed, with B38400. From here on, GetState reports
        // ptyLine_ rather than the line decoded from termios.
        ApplyLine(ptyLine_, B38400, &t);
        if (tcsetattr(device_.get(), TCSANOW, &t) != 0)
            return ERROR_GEN_FAILURE;
        return pty_->Serve(comName, terminalPath);
    }

    // closed_ is set under mu_ first, so no new Call succeeds, and every waiting Call returns
    // ERROR_OPERATION_ABORTED once its waker fires.
    void OnClose() override {
        std::unique_lock<std::mutex> guard(mu_);
        closed_ = true;
        for (int waker : wakers_)
            Wake(waker);
        // Waits for the calls in progress, which return at once now, so that
        // none of them is left using a descriptor number the process reuses.
        idle_.wait(guard, [this] { return busy_ == 0; });
        guard.unlock();
        Release();
    }

    // Keeps reading until count bytes arrive, never returning early on a partial read. Only a
    // vanished device after some bytes ends early with TRUE, and a close ends the call with
    // ERROR_OPERATION_ABORTED.
    BOOL Read(void* buffer, DWORD count, DWORD* done) override {
        *done = 0;
        Call call(this, true);
        if (!call.ok())
            return Fail(ERROR_INVALID_HANDLE);
        char* out = static_cast<char*>(buffer);
        while (*done < count) {
            ssize_t n = read(device_.get(), out + *done, count - *done);
            if (n > 0) {
                *done += static_cast<DWORD>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || errno != EAGAIN)  // end of line: the device has vanished
                return *done > 0 ? TRUE : Fail(ERROR_GEN_FAILURE);
            // Only an abort ends the loop here. After any other result the read is tried again,
            // and the read decides what happens next.
            DWORD err = call.Wait(POLLIN, nullptr);
            if (err == ERROR_OPERATION_ABORTED)
                return Fail(err);
        }
        return TRUE;
    }

    // Loops until every byte is written. Unlike Read, any failure returns FALSE even after a
    // partial write, with *done holding the count written so far.
    BOOL Write(const void* buffer, DWORD count, DWORD* done) override {
        *done = 0;
        Call call(this, true);
        if (!call.ok())
            return Fail(ERROR_INVALID_HANDLE);
        const char* in = static_cast<const char*>(buffer);
        while (*done < count) {
            ssize_t n = write(device_.get(), in + *done, count - *done);
            if (n > 0) {
                *done += static_cast<DWORD>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || errno != EAGAIN)
                return Fail(ERROR_GEN_FAILURE);
            DWORD err = call.Wait(POLLOUT, nullptr);
            if (err == ERROR_OPERATION_ABORTED)
                return Fail(err);
            if (err == ERROR_GEN_FAILURE)
                return Fail(err);
        }
        return TRUE;
    }

    // Builds the DCB from three sources: kept_ for the fields termios cannot hold, the line
    // decoded from termios (or ptyLine_ for a pty), and the flow-control flags and XON/XOFF
    // characters read straight from termios.
    BOOL GetState(DCB* dcb) {
        Call call(this, false);
        if (!call.ok())
            return Fail(ERROR_INVALID_HANDLE);
        termios t;
        if (tcgetattr(device_.get(), &t) != 0)
            return Fail(ERROR_GEN_FAILURE);
        SerialLine line = LineOf(t);
        // mu_ guards ptyLine_ and kept_, which SetState writes under the same lock.
        std::lock_guard<std::mutex> guard(mu_);
        if (pty_)
            line = ptyLine_;  // the line as the program set it
        *dcb = kept_;
        dcb->DCBlength = sizeof(DCB);
        dcb->BaudRate = line.baud;
        dcb->fBinary = 1;
        dcb->fParity = line.checkParity;
        dcb->fOutxCtsFlow = (t.c_cflag & CRTSCTS) != 0;
        // Hardware flow control is reported as handshake RTS; without it, RTS is reported as
        // plainly enabled.
        dcb->fRtsControl = (t.c_cflag & CRTSCTS) ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        dcb->fOutX = (t.c_iflag & IXON) != 0;
        dcb->fInX = (t.c_iflag & IXOFF) != 0;
        dcb->ByteSize = line.byteSize;
        dcb->Parity = line.parity;
        dcb->StopBits = line.stopBits;
        dcb->XonChar = static_cast<char>(t.c_cc[VSTART]);
        dcb->XoffChar = static_cast<char>(t.c_cc[VSTOP]);
        return TRUE;
    }

    // Speed and line are validated before the terminal is touched, so an unsupported rate or frame
    // leaves the port unchanged and sets ERROR_INVALID_PARAMETER.
    BOOL SetState(const DCB* dcb) {
        Call call(this, false);
        if (!call.ok())
            return Fail(ERROR_INVALID_HANDLE);
        SerialLine line;
        line.baud = dcb->BaudRate;
        line.byteSize = dcb->ByteSize;
        line.parity = dcb->Parity;
        line.stopBits = dcb->StopBits;
        line.checkParity = dcb->fParity;
        std::optional<speed_t> speed = SpeedOf(line.baud);
        if (!speed || !IsValidLine(line))
            return Fail(ERROR_INVALID_PARAMETER);
        termios t;
        if (tcgetattr(device_.get(), &t) != 0)
            return Fail(ERROR_GEN_FAILURE);
        // Starts from the current termios, so any setting ApplyLine does not touch is kept.
        ApplyLine(line, *speed, &t);
        // A pseudo-terminal has no line to clock and keeps only some of the
        // settings; the program sees the line it set, as on an adapter.
        if (tcsetattr(device_.get(), TCSANOW, &t) != 0 && !pty_)
            return Fail(ERROR_INVALID_PARAMETER);
        std::lock_guard<std::mutex> guard(mu_);
        if (pty_) {
            ptyLine_ = line;
            pty_->baud = line.baud;
        }
        // Stores only the fields that Keep copies. The line fields are read back from termios or
        // ptyLine_ instead.
        Keep(*dcb);
        return TRUE;
    }

    // The abort flags are accepted but trigger nothing. Only the clear flags reach tcflush, e.g.
    // RXCLEAR|TXCLEAR flushes both queues with TCIOFLUSH.
    BOOL Purge(DWORD flags) {
        if (flags &
            ~static_cast<DWORD>(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
            return Fail(ERROR_INVALID_PARAMETER);
        Call call(this, false);
        if (!call.ok())
            return Fail(ERROR_INVALID_HANDLE);
        bool rx = flags & PURGE_RXCLEAR, tx = flags & PURGE_TXCLEAR;
        if (!rx && !tx)
            return TRUE;
        if (tcflush(device_.get(), rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) != 0)
            return Fail(ERROR_GEN_FAILURE);
        return TRUE;
    }

    // Bumping generation_ and waking every waker makes a WaitEvent already in progress return TRUE
    // with *events 0.
    BOOL SetMask(DWORD mask) {
        if (mask & ~static_cast<DWORD>(0x1FF))
            return Fail(ERROR_INVALID_PARAMETER);
        // Checks closed_ under mu_ without a Call, since nothing here touches the device.
        std::lock_guard<std::mutex> guard(mu_);
        if (closed_)
            return Fail(ERROR_INVALID_HANDLE);
        mask_ = mask;
        ++generation_;
        for (int waker : wakers_)
            Wake(waker);
        return TRUE;
    }

    BOOL GetMask(DWORD* mask) {
        std::lock_guard<std::mutex> guard(mu_);
        *mask = mask_;
        return TRUE;
    }

    // Snapshots the mask and generation. A later SetMask ends the wait through the woken callback,
    // which runs under mu_, the same lock generation_ is written under.
    BOOL WaitEvent(DWORD* events) {
        *events = 0;
        Call call(this, true);
        if (!call.ok())
            return Fail(ERROR_INVALID_HANDLE);
        DWORD mask;
        uint64_t generation;
        {
            std::lock_guard<std::mutex> guard(mu_);
            mask = mask_;
            generation = generation_;
        }
        if (mask == 0)
            return Fail(ERROR_INVALID_PARAMETER);
        while (true) {
            bool maskChanged = false;
            // With EV_RXCHAR unset, the poll asks the device for no events. Only a wake-up or a
            // device error can end it.
            DWORD err = call.Wait((mask & EV_RXCHAR) ? POLLIN : 0, [&] {
                maskChanged = generation_ != generation;
                return maskChanged;
            });
            if (maskChanged)
                return TRUE;
            if (err)
                return Fail(err);
            if (!(mask & EV_RXCHAR))
                continue;
            // FIONREAD tells data apart from a hang-up, because a hang-up also wakes poll with
            // POLLIN.
            int queued = 0;
            if (ioctl(device_.get(), FIONREAD, &queued) != 0)
                return Fail(ERROR_GEN_FAILURE);
            if (queued > 0) {
                *events = EV_RXCHAR;
                return TRUE;
            }
            // Readable with nothing queued is the end of the line.
            return Fail(ERROR_GEN_FAILURE);
        }
    }

    // Reports queue sizes only. No line errors are tracked, so *errors is always zero and the
    // other COMSTAT fields stay zero.
    BOOL ClearError(DWORD* errors, COMSTAT* stat) {
        Call call(this, false);
        if (!call.ok())
            return Fail(ERROR_INVALID_HANDLE);
        int in = 0, out = 0;
        if (ioctl(device_.get(), FIONREAD, &in) != 0 || ioctl(device_.get(), TIOCOUTQ, &out) != 0)
            return Fail(ERROR_GEN_FAILURE);
        if (errors)
            *errors = 0;
        if (stat) {
            std::memset(stat, 0, sizeof *stat);
            stat->cbInQue = static_cast<DWORD>(in);
            stat->cbOutQue = static_cast<DWORD>(out);
        }
        return TRUE;
    }

  private:
    // A call in progress. A blocking one has its own wake-up descriptor, which
    // a mask change or a close signals; one per call, so that two threads
    // waiting on one port never take each other's wake-up.
    class Call {
      public:
        // The waker is created before mu_ is taken. A blocking call that cannot get one, or any
        // call on a closed port, leaves ok_ false, and the caller reports ERROR_INVALID_HANDLE.
        Call(SerialPort* port, bool blocking) : port_(port) {
            if (blocking)
                waker_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            std::lock_guard<std::mutex> guard(port_->mu_);
            if (port_->closed_ || (blocking && !waker_))
                return;
            ok_ = true;
            ++port_->busy_;
            if (waker_)
                port_->wakers_.push_back(waker_.get());
        }
        // Removes the waker from wakers_ and, if this was the last busy call, wakes OnClose
        // waiting on idle_. The eventfd itself closes only after this body, when waker_ is
        // destroyed, so its number has already left wakers_ before it can be reused.
        ~Call() {
            if (!ok_)
                return;
            std::lock_guard<std::mutex> guard(port_->mu_);
            auto& w = port_->wakers_;
            w.erase(std::remove(w.begin(), w.end(), waker_.get()), w.end());
            if (--port_->busy_ == 0)
                port_->idle_.notify_all();
        }
        bool ok() const { return ok_; }

        // Blocks until the device polls `events` (or fails), or the port is
        // woken. `woken` runs under the port's lock after a wake-up that was
        // not a close; true ends the wait with ERROR_SUCCESS. Returns
        // ERROR_SUCCESS when the device is ready, ERROR_GEN_FAILURE when it
        // has vanished, ERROR_OPERATION_ABORTED when the port was closed.
        template <class Woken>
        DWORD Wait(short events, Woken woken) {
            while (true) {
                // Rebuilt on each pass, with the device in slot 0 and this call's waker in slot 1.
                pollfd fds[2] = {{port_->device_.get(), events, 0}, {waker_.get(), POLLIN, 0}};
                if (poll(fds, 2, -1) < 0) {
                    if (errno == EINTR)
                        continue;
                    return ERROR_GEN_FAILURE;
                }
                if (fds[1].revents) {
                    uint64_t count;
                    (void)!read(waker_.get(), &count, sizeof count);
                    std::lock_guard<std::mutex> guard(port_->mu_);
                    if (port_->closed_)
                        return ERROR_OPERATION_ABORTED;
                    // When Woken is nullptr, any wake-up other than a close returns ERROR_SUCCESS
                    // so the caller retries. With a callback, an answer of false goes back to
                    // polling.
                    if constexpr (!std::is_same_v<Woken, std::nullptr_t>) {
                        if (woken())
                            return ERROR_SUCCESS;
                    } else {
                        return ERROR_SUCCESS;  // the caller tries again
                    }
                    continue;
                }
                // A hang-up with data still readable counts as ready for a reader, so the
                // remaining bytes can be drained. For a writer, or when no input is pending, it is
                // a failure.
                if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
                    return (fds[0].revents & POLLIN) && events == POLLIN ? ERROR_SUCCESS
                                                                         : ERROR_GEN_FAILURE;
                if (fds[0].revents)
                    return ERROR_SUCCESS;
            }
        }

      private:
        SerialPort* port_;
        UniqueFd waker_;
        bool ok_ = false;
    };

    static BOOL Fail(DWORD error) {
        SetLastError(error);
        return FALSE;
    }
    // Adds one to the eventfd counter. The write's result is ignored.
    static void Wake(int waker) {
        uint64_t one = 1;
        (void)!write(waker, &one, sizeof one);
    }

    // The fields no terminal setting holds, kept as the program set them.
    void Keep(const DCB& dcb) {
        kept_.fOutxDsrFlow = dcb.fOutxDsrFlow;
        kept_.fDtrControl = dcb.fDtrControl;
        kept_.fDsrSensitivity = dcb.fDsrSensitivity;
        kept_.fTXContinueOnXoff = dcb.fTXContinueOnXoff;
        kept_.fErrorChar = dcb.fErrorChar;
        kept_.fNull = dcb.fNull;
        kept_.fAbortOnError = dcb.fAbortOnError;
        kept_.XonLim = dcb.XonLim;
        kept_.XoffLim = dcb.XoffLim;
        kept_.ErrorChar = dcb.ErrorChar;
        kept_.EofChar = dcb.EofChar;
        kept_.EvtChar = dcb.EvtChar;
    }

    // These values are reported for the kept fields until the first SetState replaces them.
    static DCB DefaultKept() {
        DCB dcb{};
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.XonLim = 2048;
        dcb.XoffLim = 512;
        return dcb;
    }

    // Runs from OnClose and again from the destructor. The second run finds everything already
    // reset and does nothing.
    void Release() {
        if (pty_)
            pty_->Stop();  // before the terminal side closes: the loop drains the line
        // Undoes TIOCEXCL only when OpenDevice got far enough to set it.
        if (exclusive_ && device_)
            ioctl(device_.get(), TIOCNXCL);
        exclusive_ = false;
        device_.Reset();
        pty_.reset();
        lock_.Reset();
    }

    UniqueFd device_;  // the terminal the program reads
    UniqueFd lock_;    // held for exclusive use of a pty port
    bool exclusive_ = false;
    std::unique_ptr<PtyLine> pty_;
    // The line last set on a pty port, which the pseudo-terminal's termios may not hold.
    SerialLine ptyLine_;
    DCB kept_ = DefaultKept();

    std::mutex mu_;
    std::condition_variable idle_;
    // Counts the Calls whose ok_ is true. OnClose waits for it to reach zero.
    int busy_ = 0;
    bool closed_ = false;
    DWORD mask_ = 0;
    // Incremented by each SetMask. WaitEvent compares it against its snapshot.
    uint64_t generation_ = 0;
    // The eventfd numbers of the blocking Calls in progress, one for each Call.
    std::vector<int> wakers_;
};

// Returns null with ERROR_INVALID_HANDLE for a handle that is unknown or is not a SerialPort.
std::shared_ptr<SerialPort> PortOf(HANDLE file) {
    auto port = LookupHandleAs<SerialPort>(file);
    if (!port)
        SetLastError(ERROR_INVALID_HANDLE);
    return port;
}

}  // namespace

// The access, sharing and flag arguments are ignored. A COM name with no mapped device gives
// ERROR_FILE_NOT_FOUND, and a mapping equal to kPtyDevice selects a pseudo-terminal port.
HANDLE OpenSerialDevice(std::string_view comName, DWORD, DWORD, DWORD, DWORD) {
    const Machine& machine = CurrentMachine();
    std::string name = CanonicalComName(comName);
    Result<std::string> mapped = SerialDeviceOf(machine.Folder(), name);
    const std::string device = mapped.value_or("");
    if (device.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto port = std::make_shared<SerialPort>();
    DWORD err =
        device == kPtyDevice ? port->OpenPty(machine.Folder(), name) : port->OpenDevice(device);
    if (err) {
        port.reset();  // releases the lock before the caller hears of it
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    return RegisterHandle(std::move(port));
}

}  // namespace layer

BOOL GetCommState(HANDLE file, LPDCB dcb) {
    auto port = layer::PortOf(file);
    if (!port)
        return FALSE;
    // The handle is checked before the pointer, so a bad handle reports ERROR_INVALID_HANDLE even
    // when dcb is null.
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

// The OVERLAPPED argument is ignored, so the call always blocks until an event, a mask change or a
// close.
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
    return port ? port->ClearError(errors, stat) : FALSE;
}

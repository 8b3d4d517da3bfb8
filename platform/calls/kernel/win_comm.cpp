// Serial ports (see win_comm.h): a COM name's port is a host terminal
// device opened raw for one holder at a time (an advisory lock that binds
// root too), or a pseudo-terminal pair whose far end the layer serves
// (linux/pty_line.h). Line settings go through termios (linux/termios_line.h);
// waiting is poll on the terminal and on one eventfd per blocked call.
//
// A device that vanishes (an adapter pulled out, `desk remote unplug`) is
// journaled `serial lost` once; a WaitCommEvent then sleeps until the same
// device is back (inotify on its folders up to /dev, or `desk remote plug`),
// opens it again under the same handle and descriptor number with the line
// settings and lock it had, journals `serial back` and waits for events again.
// Meanwhile reads and counts fail at once.
//
// A device that flaps (lost again within a second of coming back: a loose
// plug, a dying adapter that opens and hangs up at once) is not opened again
// until that second is over, so it cannot make the port spin, and its losses
// are not journaled one by one: the next `serial back` (or, when it stays
// away, `serial lost`) carries a fifth field, how many losses and returns
// went unjournaled since the line before.
#include "platform/calls/kernel/win_comm.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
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

#include "platform/calls/kernel/devices.h"
#include "platform/calls/kernel/handles.h"
#include "platform/linux/pty_line.h"
#include "platform/linux/termios_line.h"
#include "platform/linux/unique_fd.h"
#include "platform/machine/journal.h"
#include "platform/machine/machine.h"
#include "platform/machine/private_files.h"
#include "platform/machine/serial_device.h"
#include "platform/machine/serial_port_record.h"

namespace layer {

namespace {

namespace fs = std::filesystem;

// The platform's ERROR_TIMEOUT: a bounded wait that ended with nothing ready.
constexpr DWORD kWaitTimedOut = ERROR_TIMEOUT;
// A device lost again within this of coming back flaps (see the top).
constexpr uint64_t kFlapMicros = 1000000;

class SerialPort final : public KernelObject {
  public:
    ~SerialPort() override { Release(); }

    DWORD OpenDevice(const std::string& comName, const std::string& path) {
        comName_ = comName;
        devicePath_ = path;
        termios t;
        if (DWORD err = OpenTerminal(path, nullptr, &device_, &t))
            return err;
        exclusive_ = true;
        applied_ = t;
        return ERROR_SUCCESS;
    }

    DWORD OpenPty(const fs::path& machineFolder, const std::string& comName) {
        comName_ = comName;
        lock_.Reset(open((machineFolder / (comName + ".lock")).c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode));
        if (!lock_)
            return ERROR_GEN_FAILURE;
        if (flock(lock_.get(), LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
        pty_ = std::make_unique<PtyLine>();
        std::string terminalPath;
        if (!pty_->Open(&device_, &terminalPath))
            return ERROR_GEN_FAILURE;
        if (DWORD err = SetUpPtyTerminal(device_.get()))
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
            if (n == 0 || errno != EAGAIN) {  // end of line: the device has vanished
                MarkLost();
                return *done > 0 ? TRUE : Fail(ERROR_GEN_FAILURE);
            }
            DWORD err = call.Wait(device_.get(), POLLIN, nullptr);
            if (err == ERROR_OPERATION_ABORTED)
                return Fail(err);
        }
        return TRUE;
    }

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
            DWORD err = call.Wait(device_.get(), POLLOUT, nullptr);
            if (err == ERROR_OPERATION_ABORTED)
                return Fail(err);
            if (err == ERROR_GEN_FAILURE)
                return Fail(err);
        }
        return TRUE;
    }

    BOOL GetState(DCB* dcb) {
        Call call(this, false);
        if (!call.ok())
            return Fail(ERROR_INVALID_HANDLE);
        termios t;
        if (tcgetattr(device_.get(), &t) != 0)
            return Fail(ERROR_GEN_FAILURE);
        SerialLine line = LineOf(t);
        std::lock_guard<std::mutex> guard(mu_);
        if (pty_)
            line = ptyLine_;  // the line as the program set it
        *dcb = kept_;
        dcb->DCBlength = sizeof(DCB);
        dcb->BaudRate = line.baud;
        dcb->fBinary = 1;
        dcb->fParity = line.checkParity;
        dcb->fOutxCtsFlow = (t.c_cflag & CRTSCTS) != 0;
        dcb->fRtsControl = (t.c_cflag & CRTSCTS) ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        dcb->fOutX = (t.c_iflag & IXON) != 0;
        dcb->fInX = (t.c_iflag & IXOFF) != 0;
        dcb->ByteSize = line.byteSize;
        dcb->Parity = static_cast<BYTE>(line.parity);
        dcb->StopBits = static_cast<BYTE>(line.stopBits);
        dcb->XonChar = static_cast<char>(t.c_cc[VSTART]);
        dcb->XoffChar = static_cast<char>(t.c_cc[VSTOP]);
        return TRUE;
    }

    BOOL SetState(const DCB* dcb) {
        Call call(this, false);
        if (!call.ok())
            return Fail(ERROR_INVALID_HANDLE);
        SerialLine line;
        line.baud = dcb->BaudRate;
        line.byteSize = dcb->ByteSize;
        line.parity = static_cast<Parity>(dcb->Parity);
        line.stopBits = static_cast<StopBits>(dcb->StopBits);
        line.checkParity = dcb->fParity;
        std::optional<speed_t> speed = SpeedOf(line.baud);
        if (!speed || !IsValidLine(line))
            return Fail(ERROR_INVALID_PARAMETER);
        termios t;
        if (tcgetattr(device_.get(), &t) != 0)
            return Fail(ERROR_GEN_FAILURE);
        ApplyLine(line, *speed, &t);
        // A pseudo-terminal has no line to clock and keeps only some of the
        // settings; the program sees the line it set, as on an adapter.
        if (tcsetattr(device_.get(), TCSANOW, &t) != 0 && !pty_)
            return Fail(ERROR_INVALID_PARAMETER);
        std::lock_guard<std::mutex> guard(mu_);
        applied_ = t;
        if (pty_) {
            ptyLine_ = line;
            pty_->baud = line.baud;
        }
        Keep(*dcb);
        return TRUE;
    }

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

    BOOL SetMask(DWORD mask) {
        if (mask & ~static_cast<DWORD>(0x1FF))
            return Fail(ERROR_INVALID_PARAMETER);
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
        bool maskChanged = false;
        auto woken = [&] {
            maskChanged = generation_ != generation;
            return maskChanged;
        };
        while (true) {
            if (IsLost()) {
                DWORD err = AwaitReturn(call, woken);
                if (maskChanged)
                    return TRUE;
                if (err)
                    return Fail(err);
                continue;
            }
            DWORD err = call.Wait(device_.get(), (mask & EV_RXCHAR) ? POLLIN : 0, woken);
            if (maskChanged)
                return TRUE;
            if (err == ERROR_GEN_FAILURE) {
                MarkLost();
                continue;
            }
            if (err)
                return Fail(err);
            if (!(mask & EV_RXCHAR))
                continue;
            int queued = 0;
            if (ioctl(device_.get(), FIONREAD, &queued) != 0) {
                MarkLost();
                continue;
            }
            if (queued > 0) {
                *events = EV_RXCHAR;
                return TRUE;
            }
            // Readable with nothing queued is the end of the line.
            MarkLost();
        }
    }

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

        // Blocks until `fd` (the device, or what tells of its return) polls
        // `events` (or fails), or the port is woken. `woken` runs under the
        // port's lock after a wake-up that was not a close; true ends the
        // wait with ERROR_SUCCESS. Returns ERROR_SUCCESS when `fd` is ready,
        // ERROR_GEN_FAILURE when it has vanished, ERROR_OPERATION_ABORTED
        // when the port was closed. `timeoutMs` -1 waits without end; a
        // timeout returns kWaitTimedOut.
        template <class Woken>
        DWORD Wait(int fd, short events, Woken woken, int timeoutMs = -1) {
            while (true) {
                pollfd fds[2] = {{fd, events, 0}, {waker_.get(), POLLIN, 0}};
                int ready = poll(fds, 2, timeoutMs);
                if (ready == 0)
                    return kWaitTimedOut;
                if (ready < 0) {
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
                    if constexpr (!std::is_same_v<Woken, std::nullptr_t>) {
                        if (woken())
                            return ERROR_SUCCESS;
                    } else {
                        return ERROR_SUCCESS;  // the caller tries again
                    }
                    continue;
                }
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

    // Opens a host terminal raw (or with `settings`) for one holder, as a
    // port is opened, into *device; *applied is what the line was set to.
    static DWORD OpenTerminal(const std::string& path, const termios* settings, UniqueFd* device,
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

    // A pseudo-terminal's line as a fresh adapter's, not a console's:
    // 38400 8N1 (or what the program set since), no flow control.
    DWORD SetUpPtyTerminal(int fd) {
        termios t;
        if (tcgetattr(fd, &t) != 0)
            return ERROR_GEN_FAILURE;
        MakeRaw(&t);
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        SerialLine line;
        {
            std::lock_guard<std::mutex> guard(mu_);
            line = ptyLine_;
        }
        ApplyLine(line, SpeedOf(line.baud).value_or(B38400), &t);
        if (tcsetattr(fd, TCSANOW, &t) != 0)
            return ERROR_GEN_FAILURE;
        return ERROR_SUCCESS;
    }

    bool IsLost() {
        std::lock_guard<std::mutex> guard(mu_);
        return lost_;
    }

    // The device has vanished: said once, until it is back; a flap's loss is
    // folded into the next line instead.
    void MarkLost() {
        {
            std::lock_guard<std::mutex> guard(mu_);
            if (lost_)
                return;
            lost_ = true;
            if (backAtMicros_ != 0 && MonotonicMicros() - backAtMicros_ < kFlapMicros) {
                flapping_ = true;
                ++folded_;
                return;
            }
        }
        JournalChange("lost");
    }

    // A `serial` line about the device, with the changes folded since the
    // line before when there were any.
    void JournalChange(const char* what) {
        int folded;
        {
            std::lock_guard<std::mutex> guard(mu_);
            folded = folded_;
            folded_ = 0;
        }
        std::vector<std::string> fields = {what, comName_,
                                           pty_ ? std::string(kPtyDevice) : devicePath_};
        if (folded > 0)
            fields.push_back(std::to_string(folded));
        Journal("serial", fields);
    }

    // While the device flaps: how long until it may be opened again (0: now).
    int HoldMs() {
        std::lock_guard<std::mutex> guard(mu_);
        if (!flapping_)
            return 0;
        uint64_t now = MonotonicMicros(), until = backAtMicros_ + kFlapMicros;
        return now >= until ? 0 : static_cast<int>((until - now + 999) / 1000);
    }

    // What polls readable when the device may be back: the pty line's plug
    // signal, or inotify on every existing folder from the device's own up
    // to the top (/dev/serial/by-id goes with the last adapter; /dev stays).
    // -1 when there is none; the caller then looks once a second.
    int ReturnDescriptor() {
        if (pty_)
            return pty_->PlugDescriptor();
        if (!watch_)
            watch_.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!watch_)
            return -1;
        const uint32_t events = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
        for (fs::path folder = fs::path(devicePath_).parent_path();
             !folder.empty() && folder != folder.root_path(); folder = folder.parent_path())
            inotify_add_watch(watch_.get(), folder.c_str(), events);
        return watch_.get();
    }

    // Empties what woke the wait; returns how many returns of the device it
    // told of (the pty line's plugs; a host device's creations under its
    // name), for the count of folded changes.
    int DrainReturnDescriptor(int fd) {
        if (fd < 0)
            return 0;
        if (pty_) {
            // The plug signal's count; the plugged line stays for TakePlugged.
            uint64_t count = 0;
            return read(fd, &count, sizeof count) == sizeof count ? static_cast<int>(count) : 0;
        }
        const std::string name = fs::path(devicePath_).filename().string();
        int returns = 0;
        alignas(inotify_event) char events[4096];
        ssize_t n;
        while ((n = read(fd, events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                if ((e->mask & (IN_CREATE | IN_MOVED_TO)) && e->len > 0 && name == e->name)
                    ++returns;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return returns;
    }

    // Opens the device again in place of the vanished one: the same
    // descriptor number, so a call polling it meanwhile is never left with a
    // number reused for something else.
    bool Reopen() {
        UniqueFd fresh;
        if (pty_) {
            if (!pty_->TakePlugged(&fresh) || SetUpPtyTerminal(fresh.get()) != ERROR_SUCCESS)
                return false;
        } else {
            termios settings;
            {
                std::lock_guard<std::mutex> guard(mu_);
                settings = applied_;
            }
            termios applied;
            if (OpenTerminal(devicePath_, &settings, &fresh, &applied) != ERROR_SUCCESS)
                return false;
        }
        if (dup3(fresh.get(), device_.get(), O_CLOEXEC) < 0)
            return false;
        {
            std::lock_guard<std::mutex> guard(mu_);
            lost_ = false;
            flapping_ = false;
            backAtMicros_ = MonotonicMicros();
        }
        watch_.Reset();
        JournalChange("back");
        return true;
    }

    // Sleeps until the device is back and open again (ERROR_SUCCESS), the
    // port is woken (`woken` true, ERROR_SUCCESS) or closed
    // (ERROR_OPERATION_ABORTED). Never spins: it wakes for changes only.
    // A flapping device waits out its second first, its returns counted as
    // folded; when it is not back then, its loss is journaled after all.
    template <class Woken>
    DWORD AwaitReturn(Call& call, Woken woken) {
        while (true) {
            int fd = ReturnDescriptor();  // armed before looking: no change is missed
            int holdMs = HoldMs();
            if (holdMs == 0) {
                if (Reopen())
                    return ERROR_SUCCESS;
                bool sayLost = false;
                {
                    std::lock_guard<std::mutex> guard(mu_);
                    sayLost = flapping_;
                    flapping_ = false;
                }
                if (sayLost)
                    JournalChange("lost");
            }
            bool wokenUp = false;
            DWORD err = call.Wait(
                fd, POLLIN,
                [&] {
                    wokenUp = woken();
                    return wokenUp;
                },
                holdMs > 0 ? holdMs
                : fd < 0   ? 1000
                           : -1);
            if (err == ERROR_OPERATION_ABORTED || wokenUp)
                return err;
            int returns = DrainReturnDescriptor(fd);
            if (holdMs > 0 && returns > 0) {
                std::lock_guard<std::mutex> guard(mu_);
                folded_ += returns;
            }
        }
    }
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

    static DCB DefaultKept() {
        DCB dcb{};
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.XonLim = 2048;
        dcb.XoffLim = 512;
        return dcb;
    }

    void Release() {
        if (pty_)
            pty_->Stop();  // before the terminal side closes: the loop drains the line
        if (exclusive_ && device_)
            ioctl(device_.get(), TIOCNXCL);
        exclusive_ = false;
        device_.Reset();
        pty_.reset();
        lock_.Reset();
    }

    UniqueFd device_;  // the terminal the program reads
    UniqueFd lock_;    // held for exclusive use of a pty port
    std::string comName_;
    std::string devicePath_;  // a host terminal's path; empty for a pty port
    termios applied_{};       // a host terminal's line as last set
    bool lost_ = false;       // the device has vanished (guarded by mu_)
    // Flaps (guarded by mu_): when the device last came back, whether it is
    // lost again within a second of that, and the changes not journaled.
    uint64_t backAtMicros_ = 0;
    bool flapping_ = false;
    int folded_ = 0;
    UniqueFd watch_;  // inotify while a host terminal is gone
    bool exclusive_ = false;
    std::unique_ptr<PtyLine> pty_;
    SerialLine ptyLine_;
    DCB kept_ = DefaultKept();

    std::mutex mu_;
    std::condition_variable idle_;
    int busy_ = 0;
    bool closed_ = false;
    DWORD mask_ = 0;
    uint64_t generation_ = 0;
    std::vector<int> wakers_;
};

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
    const std::string device = mapped.value_or("");
    if (device.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto port = std::make_shared<SerialPort>();
    DWORD err = device == kPtyDevice ? port->OpenPty(machine.Folder(), name)
                                     : port->OpenDevice(name, device);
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

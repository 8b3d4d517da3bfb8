// Serial ports on real terminal devices and on pseudo-terminals.
#include "platform/linux/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/calls/devices.h"
#include "platform/linux/service_loop.h"
#include "platform/machine/devices_file.h"
#include "platform/calls/handles.h"
#include "platform/machine/machine.h"
#include "platform/calls/win_comm.h"
#include "platform/machine/private_files.h"

namespace layer {

namespace {

namespace fs = std::filesystem;

// Owns one descriptor, with -1 meaning empty. Moves hand it over and copies are forbidden, so
// exactly one owner closes it.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        // The self-move check keeps Reset from closing the descriptor that is about to be kept.
        if (this != &other) {
            Reset();
            fd_ = other.Release();
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor out without closing it and leaves this holder empty.
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// Uppercases only ASCII a to z and leaves every other byte as it is, so "com3" and "COM3" compare
// equal.
std::string UpperCom(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// ---- the devices file ----

// Splits "NAME<TAB>DEVICE"; false for lines that are not a COM name's.
bool ParseComLine(std::string_view line, std::string* name, std::string* device) {
    // "com3\t/dev/ttyUSB0" gives "COM3" and "/dev/ttyUSB0". Only COM1 to COM9 pass, so
    // "COM10\t..." and lines without a tab are not COM lines. The device is the rest of the line
    // after the first tab.
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos)
        return false;
    std::string upper = UpperCom(line.substr(0, tab));
    if (upper.size() != 4 || upper.compare(0, 3, "COM") != 0 || upper[3] < '1' || upper[3] > '9')
        return false;
    *name = upper;
    *device = std::string(line.substr(tab + 1));
    return true;
}

// ---- line settings ----

struct BaudEntry {
    DWORD rate;
    speed_t speed;
};
// The only rates a port accepts. SetState rejects any other BaudRate, such as 14400.
constexpr BaudEntry kBauds[] = {
    {110, B110},     {300, B300},     {600, B600},       {1200, B1200},
    {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

std::optional<speed_t> SpeedOf(DWORD rate) {
    for (const BaudEntry& e : kBauds)
        if (e.rate == rate)
            return e.speed;
    return std::nullopt;
}

// A terminal speed missing from the table, such as B50, reads back as baud 0.
DWORD RateOf(speed_t speed) {
    for (const BaudEntry& e : kBauds)
        if (e.speed == speed)
            return e.rate;
    return 0;
}

// A terminal starts in a line-editing mode; a port is always binary. Parity,
// stop bits, byte size and flow control stay as the device has them.
void MakeRaw(termios* t) {
    // Bytes come through untouched: no carriage-return or newline translation, no stripping of the
    // eighth bit, and no break turned into a signal or a mark.
    t->c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IMAXBEL);
    t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // No echo, no line assembly and no signals from control characters.
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CLOCAL ignores the modem lines, so a missing carrier does not block opening or reading.
    // CREAD turns the receiver on.
    t->c_cflag |= CREAD | CLOCAL;
    // A read returns as soon as one byte is there. The descriptors are non-blocking anyway, so an
    // empty line gives EAGAIN.
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
}

// What a DCB says about the line itself.
struct Line {
    // A pty port starts from these defaults: 38400 baud, 8 data bits, no parity, one stop bit.
    DWORD baud = CBR_38400;
    BYTE byteSize = 8;
    BYTE parity = NOPARITY;
    BYTE stopBits = ONESTOPBIT;
    bool checkParity = false;
};

Line LineOf(const termios& t) {
    Line line;
    // Only the input speed is read. ApplyLine always sets both speeds the same.
    line.baud = RateOf(cfgetispeed(&t));
    switch (t.c_cflag & CSIZE) {
        case CS5:
            line.byteSize = 5;
            break;
        case CS6:
            line.byteSize = 6;
            break;
        case CS7:
            line.byteSize = 7;
            break;
        default:
            line.byteSize = 8;
    }
    if (t.c_cflag & PARENB) {
        // With CMSPAR the parity bit is fixed: PARODD makes it mark, otherwise space.
        if (t.c_cflag & CMSPAR)
            line.parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
        else
            line.parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    }
    if (t.c_cflag & CSTOPB)
        line.stopBits = line.byteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    line.checkParity = (t.c_iflag & INPCK) != 0;
    return line;
}

// Expects a byteSize from 5 to 8, because it indexes kSizes with byteSize - 5; SetState checks
// this first. Byte size 7 picks index 2, CS7.
void ApplyLine(const Line& line, speed_t speed, termios* t) {
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // All size, parity and stop bits are cleared first, so nothing of the previous setting
    // survives.
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t->c_cflag |= kSizes[line.byteSize - 5];
    switch (line.parity) {
        case ODDPARITY:
            t->c_cflag |= PARENB | PARODD;
            break;
        case EVENPARITY:
            t->c_cflag |= PARENB;
            break;
        case MARKPARITY:
            t->c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case SPACEPARITY:
            t->c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
    // Both ONE5STOPBITS and TWOSTOPBITS map to CSTOPB. The byte size tells them apart when read
    // back.
    if (line.stopBits != ONESTOPBIT)
        t->c_cflag |= CSTOPB;
    if (line.checkParity)
        t->c_iflag |= INPCK;
    else
        t->c_iflag &= ~static_cast<tcflag_t>(INPCK);
    cfsetispeed(t, speed);
    cfsetospeed(t, speed);
}

// ---- the pseudo-terminal's far end ----

std::atomic<unsigned> socketCounter{0};

std::string SocketName() {
    // Combines the process id, a per-process counter and monotonic microseconds, because abstract
    // names are shared by every process on the machine.
    return "kestrand-serial-" + std::to_string(getpid()) + "-" +
           std::to_string(socketCounter.fetch_add(1)) + "-" + std::to_string(MonotonicMicros());
}

socklen_t AbstractAddress(const std::string& name, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // Leaves one byte for the zero that marks the name abstract. The returned length covers only
    // the used bytes, since an abstract name has no terminator.
    size_t len = std::min(name.size(), sizeof addr->sun_path - 1);
    std::memcpy(addr->sun_path + 1, name.data(), len);  // sun_path[0] = 0: abstract
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
}

// Holds the controlling side of a pty port and serves remote connections.
class PtyLine {
  public:
    PtyLine() = default;
    ~PtyLine() { Stop(); }
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    // Makes the pair and opens its terminal side into *terminal.
    DWORD Open(UniqueFd* terminal, std::string* terminalPath) {
        // Every failure here reports ERROR_GEN_FAILURE. The port's Release closes whatever was
        // opened.
        master_.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
        if (!master_ || grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0)
            return ERROR_GEN_FAILURE;
        char name[128];
        if (ptsname_r(master_.get(), name, sizeof name) != 0)
            return ERROR_GEN_FAILURE;
        terminal->Reset(open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!*terminal)
            return ERROR_GEN_FAILURE;
        *terminalPath = name;
        return ERROR_SUCCESS;
    }

    // Listens, publishes the record and starts serving on the service loop.
    DWORD Serve(const std::string& comName, const std::string& terminalPath) {
        comName_ = comName;
        Result<ServiceLoop*> service = ServiceLoop::Get();
        // The socket is made before the service lookup is checked; either failing ends Serve.
        listen_.Reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!service || !listen_)
            return ERROR_GEN_FAILURE;
        service_ = *service;
        std::string name = SocketName();
        sockaddr_un addr;
        socklen_t len = AbstractAddress(name, &addr);
        if (bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            listen(listen_.get(), 8) != 0)
            return ERROR_GEN_FAILURE;
        // A true result from PublishRecord counts as failure. published_ stays false and nothing
        // is watched.
        if (PublishRecord("serial", comName_,
                          {{"device", kPtyDevice}, {"socket", name}, {"terminal", terminalPath}}))
            return ERROR_GEN_FAILURE;
        published_ = true;
        // The watches are registered on the service thread, because the watch ids and clients_ are
        // touched only there.
        service_->RunAndWait([this] {
            listenWatch_ = service_->Watch(listen_.get(), POLLIN, [this](short) {
                Accept();
                return true;
            });
            masterWatch_ = service_->Watch(master_.get(), POLLIN, [this](short) {
                if (Drain())
                    return true;
                masterWatch_ = 0;
                return false;
            });
        });
        return ERROR_SUCCESS;
    }

    void Stop() {
        // The record goes first, so the remote's Connect no longer finds a socket that is about to
        // close.
        if (published_) {
            RemoveRecord("serial", comName_);
            published_ = false;
        }
        if (service_) {
            // On the service thread: no callback of this line runs meanwhile,
            // and none runs after.
            service_->RunAndWait([this] {
                for (uint64_t id : {listenWatch_, masterWatch_})
                    if (id)
                        service_->Unwatch(id);
                for (auto& [id, client] : clients_)
                    service_->Unwatch(id);
                clients_.clear();
                listenWatch_ = masterWatch_ = 0;
            });
            service_ = nullptr;
        }
        master_.Reset();
        listen_.Reset();
    }

    // Atomic because SetState stores it on the program's thread while a 'b' request reads it on
    // the service thread.
    std::atomic<DWORD> baud{CBR_38400};

  private:
    // Reads and drops what the program wrote; false once nothing more can
    // come (the line is unplugged or broken).
    bool Drain() {
        char scratch[512];
        ssize_t n = read(master_.get(), scratch, sizeof scratch);
        // EAGAIN and EINTR keep the watch. End of file or another error ends it.
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
    }

    void Accept() {
        UniqueFd client(accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client)
            return;
        // The abstract namespace is open to every local user: serve only ours.
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            cred.uid != geteuid())
            return;
        // Past 16 connections, and for a peer of another user, the client closes when its UniqueFd
        // leaves scope.
        if (clients_.size() >= 16)
            return;
        int fd = client.get();
        // The callback holds the descriptor by value. clients_ is keyed by watch id, so removal
        // searches by descriptor.
        uint64_t id = service_->Watch(fd, POLLIN, [this, fd](short) {
            if (Answer(fd))
                return true;
            // The client has gone: its watch ends here, its descriptor after.
            for (auto it = clients_.begin(); it != clients_.end(); ++it) {
                if (it->second.get() == fd) {
                    clients_.erase(it);  // closed before the watch ends: no turn polls between
                    break;
                }
            }
            return false;
        });
        clients_.emplace(id, std::move(client));
    }

    // Answers one request; false when the client has gone.
    bool Answer(int client) {
        char request[4096];
        // One recv takes one packet. For a sequenced-packet socket, bytes past 4096 are dropped.
        ssize_t n = recv(client, request, sizeof request, 0);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        if (n == 0)
            return false;
        std::string reply;
        switch (request[0]) {
            case 'w': {
                // n is at least 1 here. A bare "w" writes nothing and answers "ok".
                size_t count = static_cast<size_t>(n) - 1;
                if (!master_) {
                    reply = "gone";
                    break;
                }
                ssize_t w = count ? write(master_.get(), request + 1, count) : 0;
                // A short write or EAGAIN answers "full", as when 60 of 100 bytes fit. EIO means
                // the terminal side has gone.
                reply = w == static_cast<ssize_t>(count) ? "ok"
                        : w < 0 && errno == EIO          ? "gone"
                                                         : "full";
                break;
            }
            case 'b':
                reply = std::to_string(baud.load());
                break;
            case 'u':
                // Closing the controlling side makes the port's reads see end of line.
                if (masterWatch_)
                    service_->Unwatch(masterWatch_);
                masterWatch_ = 0;
                master_.Reset();
                reply = "ok";
                break;
            // Any other first byte answers "?".
            default:
                reply = "?";
        }
        // MSG_NOSIGNAL keeps a departed client from raising SIGPIPE.
        send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        return true;
    }

    std::string comName_;
    UniqueFd master_;
    UniqueFd listen_;
    bool published_ = false;
    // Touched on the service thread only, once serving.
    ServiceLoop* service_ = nullptr;
    uint64_t listenWatch_ = 0;
    uint64_t masterWatch_ = 0;
    std::map<uint64_t, UniqueFd> clients_;
};

// ---- the port ----

class SerialPort final : public KernelObject {
  public:
    // Release can run twice, here and from OnClose: the second call finds nothing left to close.
    ~SerialPort() override { Release(); }

    // Opens without becoming the controlling terminal and without blocking on carrier. A missing
    // device maps to ERROR_FILE_NOT_FOUND, no permission or busy to ERROR_ACCESS_DENIED, anything
    // else to ERROR_GEN_FAILURE.
    DWORD OpenDevice(const std::string& path) {
        device_.Reset(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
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
        // TIOCEXCL makes further opens of the device fail for programs without privilege.
        // exclusive_ records it so Release can lift it with TIOCNXCL.
        ioctl(device_.get(), TIOCEXCL);
        exclusive_ = true;
        MakeRaw(&t);
        if (tcsetattr(device_.get(), TCSANOW, &t) != 0)
            return ERROR_GEN_FAILURE;
        // Drops anything queued before the port was opened, in both directions.
        tcflush(device_.get(), TCIOFLUSH);
        return ERROR_SUCCESS;
    }

    // A lock file named after the port in the machine folder gives one pty port per name among the
    // processes that share that folder. The lock is held through lock_ for the port's life.
    DWORD OpenPty(const fs::path& machineFolder, const std::string& comName) {
        lock_.Reset(open((machineFolder / (comName + ".lock")).c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode));
        if (!lock_)
            return ERROR_GEN_FAILURE;
        if (flock(lock_.get(), LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
        pty_ = std::make_unique<PtyLine>();
        std::string terminalPath;
        // The pair's terminal side goes straight into device_, so the program reads and writes it
        // like a real device.
        if (DWORD err = pty_->Open(&device_, &terminalPath))
            return err;
        // A fresh adapter's line, not a console's: 38400 8N1, no flow control.
        termios t;
        if (tcgetattr(device_.get(), &t) != 0)
            return ERROR_GEN_FAILURE;
        MakeRaw(&t);
        // Turns off software and hardware flow control, which a fresh pty could otherwise have on.
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        ApplyLine(ptyLine_, B38400, &t);
        if (tcsetattr(device_.get(), TCSANOW, &t) != 0)
            return ERROR_GEN_FAILURE;
        // Serve's result is the open's result. On failure the caller drops the port, whose Release
        // undoes everything.
        return pty_->Serve(comName, terminalPath);
    }

    void OnClose() override {
        // closed_ set under mu_ makes every later Call fail. Each blocked call's own eventfd is
        // written so its Wait returns ERROR_OPERATION_ABORTED.
        std::unique_lock<std::mutex> guard(mu_);
        closed_ = true;
        for (int waker : wakers_)
            Wake(waker);
        // Waits for the calls in progress, which return at once now, so that
        // none of them is left using a descriptor number the process reuses.
        idle_.wait(guard, [this] { return busy_ == 0; });
        guard.unlock();
        // Release runs outside mu_, after the last call has left.
        Release();
    }

    // Keeps reading until count bytes arrive, waiting whenever the line is empty. With count 10
    // and 4 bytes queued, it takes 4, waits, then takes the rest.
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
            // At end of line, bytes already read are still returned as success, with *done short
            // of count.
            if (n == 0 || errno != EAGAIN)  // end of line: the device has vanished
                return *done > 0 ? TRUE : Fail(ERROR_GEN_FAILURE);
            // A wake that is not a close, or a device failure, goes back to read, which reports
            // the data or the end of line.
            DWORD err = call.Wait(POLLIN, nullptr);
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
            // A failed write keeps the partial count in *done but returns FALSE.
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

    // Parity, size, stop bits and baud come from the terminal, or from ptyLine_ for a pty. Flow
    // control and XON/XOFF characters always come from the terminal. Fields with no terminal
    // setting come from kept_.
    BOOL GetState(DCB* dcb) {
        Call call(this, false);
        if (!call.ok())
            return Fail(ERROR_INVALID_HANDLE);
        termios t;
        if (tcgetattr(device_.get(), &t) != 0)
            return Fail(ERROR_GEN_FAILURE);
        Line line = LineOf(t);
        // mu_ keeps a concurrent SetState from changing ptyLine_ or kept_ halfway through this
        // copy.
        std::lock_guard<std::mutex> guard(mu_);
        if (pty_)
            line = ptyLine_;  // the line as the program set it
        *dcb = kept_;
        dcb->DCBlength = sizeof(DCB);
        dcb->BaudRate = line.baud;
        dcb->fBinary = 1;
        dcb->fParity = line.checkParity;
        dcb->fOutxCtsFlow = (t.c_cflag & CRTSCTS) != 0;
        // Hardware flow control reports RTS as handshake, otherwise as simply enabled.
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

    BOOL SetState(const DCB* dcb) {
        Call call(this, false);
        if (!call.ok())
            return Fail(ERROR_INVALID_HANDLE);
        Line line;
        line.baud = dcb->BaudRate;
        line.byteSize = dcb->ByteSize;
        line.parity = dcb->Parity;
        line.stopBits = dcb->StopBits;
        line.checkParity = dcb->fParity;
        std::optional<speed_t> speed = SpeedOf(line.baud);
        // Rejected examples: BaudRate 14400 (not in kBauds), ByteSize 4, 8 data bits with
        // ONE5STOPBITS, and 5 data bits with TWOSTOPBITS.
        if (!speed || line.byteSize < 5 || line.byteSize > 8 || line.parity > SPACEPARITY ||
            line.stopBits > TWOSTOPBITS || (line.stopBits == ONE5STOPBITS && line.byteSize != 5) ||
            (line.stopBits == TWOSTOPBITS && line.byteSize == 5))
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
        // The line is kept for GetState, and the baud for the remote's 'b' request.
        if (pty_) {
            ptyLine_ = line;
            pty_->baud = line.baud;
        }
        Keep(*dcb);
        return TRUE;
    }

    BOOL Purge(DWORD flags) {
        // Bad flags fail before the handle is checked. The abort flags pass the check, but only
        // the clear flags reach tcflush, so abort alone returns TRUE having flushed nothing.
        if (flags &
            ~static_cast<DWORD>(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
            return Fail(ERROR_INVALID_PARAMETER);
        Call call(this, false);
        if (!call.ok())
            return Fail(ERROR_INVALID_HANDLE);
        bool rx = flags & PURGE_RXCLEAR, tx = flags & PURGE_TXCLEAR;
        if (!rx && !tx)
            return TRUE;
        // Both clear flags flush both queues, RXCLEAR alone the input, TXCLEAR alone the output.
        if (tcflush(device_.get(), rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) != 0)
            return Fail(ERROR_GEN_FAILURE);
        return TRUE;
    }

    BOOL SetMask(DWORD mask) {
        // Only the low nine bits are accepted; any higher bit fails with ERROR_INVALID_PARAMETER.
        if (mask & ~static_cast<DWORD>(0x1FF))
            return Fail(ERROR_INVALID_PARAMETER);
        std::lock_guard<std::mutex> guard(mu_);
        if (closed_)
            return Fail(ERROR_INVALID_HANDLE);
        mask_ = mask;
        // The generation lets a waiting WaitEvent tell a mask change apart from other wake-ups.
        // The wakes below make it look.
        ++generation_;
        for (int waker : wakers_)
            Wake(waker);
        return TRUE;
    }

    BOOL GetMask(DWORD* mask) {
        // Does not check closed_: the last mask set stays readable.
        std::lock_guard<std::mutex> guard(mu_);
        *mask = mask_;
        return TRUE;
    }

    // The mask and generation are read once at the start. EV_RXCHAR is the only event ever
    // reported. A mask without it waits until the mask changes, the port closes or the device
    // fails.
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
            // Events 0 makes poll watch the device only for hang-up, error and invalid descriptor,
            // which poll reports unasked.
            DWORD err = call.Wait((mask & EV_RXCHAR) ? POLLIN : 0, [&] {
                // Runs under mu_ inside Wait, so generation_ is read under the lock.
                maskChanged = generation_ != generation;
                return maskChanged;
            });
            // A mask change ends the wait with TRUE and *events 0.
            if (maskChanged)
                return TRUE;
            if (err)
                return Fail(err);
            if (!(mask & EV_RXCHAR))
                continue;
            // FIONREAD counts the bytes waiting to be read.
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

    // Never reports line errors; *errors is always 0. Only the queue sizes are filled in. Both
    // pointers may be null.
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
        // The eventfd is made before taking the lock. A blocking call that cannot get one fails
        // like a closed port.
        Call(SerialPort* port, bool blocking) : port_(port) {
            if (blocking)
                waker_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            std::lock_guard<std::mutex> guard(port_->mu_);
            if (port_->closed_ || (blocking && !waker_))
                return;
            ok_ = true;
            // busy_ counts the calls in progress, so OnClose can wait for them to leave.
            ++port_->busy_;
            if (waker_)
                port_->wakers_.push_back(waker_.get());
        }
        // Removes its wake-up descriptor while holding the lock, before UniqueFd closes it, so no
        // Wake writes to a number the process has reused. The last call to leave notifies OnClose.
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
                pollfd fds[2] = {{port_->device_.get(), events, 0}, {waker_.get(), POLLIN, 0}};
                // No time limit: only the device, this call's wake-up or a signal ends the poll.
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
                    if constexpr (!std::is_same_v<Woken, std::nullptr_t>) {
                        if (woken())
                            return ERROR_SUCCESS;
                    } else {
                        return ERROR_SUCCESS;  // the caller tries again
                    }
                    continue;
                }
                // A hang-up that still has bytes readable, during a wait for input, counts as
                // ready so the caller reads what is left. Otherwise the device has vanished.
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

    // Sets the thread's last error and returns FALSE, the form each call returns on failure.
    static BOOL Fail(DWORD error) {
        SetLastError(error);
        return FALSE;
    }
    // Adds one to the eventfd counter. The write's result is ignored, as a saturated counter still
    // polls readable.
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

    // The kept fields before any SetState: DTR enabled, XonLim 2048, XoffLim 512, and everything
    // else zero.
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
        // The exclusive mode is lifted while the descriptor is still open, since TIOCNXCL needs
        // it.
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
    Line ptyLine_;
    DCB kept_ = DefaultKept();

    // Guards closed_, busy_, mask_, generation_, wakers_, ptyLine_ and kept_.
    std::mutex mu_;
    std::condition_variable idle_;
    int busy_ = 0;
    bool closed_ = false;
    DWORD mask_ = 0;
    uint64_t generation_ = 0;
    // Descriptors owned by the Call objects in progress; each Call adds and removes its own.
    std::vector<int> wakers_;
};

// Null when the handle is not a serial port, with ERROR_INVALID_HANDLE as last error.
std::shared_ptr<SerialPort> PortOf(HANDLE file) {
    auto port = LookupHandleAs<SerialPort>(file);
    if (!port)
        SetLastError(ERROR_INVALID_HANDLE);
    return port;
}

}  // namespace

// Returns the devices file's read error, if any. Otherwise nullopt, with *device empty when no
// line names the port. If several lines name it, the last one wins.
std::optional<std::string> SerialDeviceOf(const fs::path& machineFolder, std::string_view comName,
                                          std::string* device) {
    device->clear();
    std::vector<std::string> lines;
    if (auto err = ReadDevicesLines(machineFolder, &lines))
        return err;
    std::string wanted = UpperCom(comName);
    std::string name, dev;
    for (const std::string& line : lines)
        if (ParseComLine(line, &name, &dev) && name == wanted)
            *device = dev;
    return std::nullopt;
}

std::optional<std::string> MapSerialDevice(const fs::path& machineFolder, std::string_view comName,
                                           std::string_view device) {
    // Tabs and line ends are refused because the devices file is tab-separated lines.
    if (device.empty() || device.find_first_of("\t\n\r") != std::string_view::npos)
        return "a device is a path or \"pty\" without tabs or line ends";
    const std::string wanted = UpperCom(comName);
    return UpdateDevicesLines(machineFolder, [&](std::vector<std::string>& lines) {
        std::string name, dev;
        // Drops every earlier line of this port and appends the new one, so the port keeps one
        // mapping.
        std::erase_if(lines, [&](const std::string& line) {
            return ParseComLine(line, &name, &dev) && name == wanted;
        });
        lines.push_back(wanted + "\t" + std::string(device));
        return true;
    });
}

// The access, share, creation and flag arguments are ignored. An unmapped port, or a devices file
// that cannot be read, gives ERROR_FILE_NOT_FOUND.
HANDLE OpenSerialDevice(std::string_view comName, DWORD, DWORD, DWORD, DWORD) {
    const Machine& machine = CurrentMachine();
    std::string name = UpperCom(comName);
    std::string device;
    if (SerialDeviceOf(machine.Folder(), name, &device) || device.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto port = std::make_shared<SerialPort>();
    // The device string kPtyDevice makes a pseudo-terminal port. Any other string is opened as a
    // device path.
    DWORD err =
        device == kPtyDevice ? port->OpenPty(machine.Folder(), name) : port->OpenDevice(device);
    if (err) {
        port.reset();  // releases the lock before the caller hears of it
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    // The port becomes reachable through the handle table, which PortOf looks up.
    return RegisterHandle(std::move(port));
}

// ---- the remote ----

SerialRemote::~SerialRemote() {
    if (fd_ >= 0)
        close(fd_);
}

// Scans the run records of kind serial for this port, matching the name case-insensitively. The
// first socket that accepts a connection replaces any earlier one. Records whose socket refuses
// are skipped.
SerialRemote::Status SerialRemote::Connect(const fs::path& machineFolder,
                                           std::string_view comName) {
    std::string wanted = UpperCom(comName);
    for (const RunRecord& r : ListRecords(machineFolder, "serial")) {
        auto socketField = r.fields.find("socket");
        if (UpperCom(r.id) != wanted || socketField == r.fields.end())
            continue;
        UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (!fd)
            return Status::kFailed;
        sockaddr_un addr;
        socklen_t len = AbstractAddress(socketField->second, &addr);
        if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0)
            continue;  // closed between the record and now
        // A port that stops answering counts as closed rather than hanging us.
        timeval limit{10, 0};
        // With this limit, a recv that waits 10 seconds fails, and Request answers kNoPort.
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd.Release();
        return Status::kOk;
    }
    return Status::kNoPort;
}

SerialRemote::Status SerialRemote::Request(std::string_view request, std::string* reply) {
    if (fd_ < 0)
        return Status::kNoPort;
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return Status::kNoPort;
    // Replies are short words or a decimal baud. A longer packet would be cut to 64 bytes.
    char buf[64];
    ssize_t n;
    do {
        n = recv(fd_, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    // Zero means the line closed the connection; an error includes the receive time-out. Both
    // count as no port.
    if (n <= 0)
        return Status::kNoPort;
    reply->assign(buf, static_cast<size_t>(n));
    return Status::kOk;
}

SerialRemote::Status SerialRemote::Send(std::string_view bytes) {
    std::string reply;
    Status s = Request("w" + std::string(bytes), &reply);
    if (s != Status::kOk)
        return s;
    // Any reply other than "ok" or "gone", including "?", counts as full.
    return reply == "ok" ? Status::kOk : reply == "gone" ? Status::kUnplugged : Status::kFull;
}

SerialRemote::Status SerialRemote::Unplug() {
    std::string reply;
    // The reply's words are not checked; only whether one came.
    return Request("u", &reply);
}

DWORD SerialRemote::Baud() {
    std::string reply;
    if (Request("b", &reply) != Status::kOk)
        return 0;
    // Any failure gives 0, as does a reply with no leading digits.
    return static_cast<DWORD>(std::strtoul(reply.c_str(), nullptr, 10));
}

}  // namespace layer

// ---- the calls ----

BOOL GetCommState(HANDLE file, LPDCB dcb) {
    // The handle is checked before the pointer, so a bad handle reports ERROR_INVALID_HANDLE even
    // when dcb is null.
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

// The OVERLAPPED argument is ignored, so the wait always blocks the calling thread.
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

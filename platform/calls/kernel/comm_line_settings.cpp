// A serial port's line settings (see comm_line_settings.h), through termios
// (linux/termios_line.h).
#include "platform/calls/kernel/comm_line_settings.h"

#include <cerrno>
#include <optional>
#include <string>

#include "platform/linux/pty_line.h"

namespace layer {

namespace {

// A termios failure under the platform's code `code`, with errno's text.
Status TermiosFailure(DWORD code, const std::string& what) {
    return Status::FromErrnoAs(code, errno, what);
}

}  // namespace

// The terminal's settings are read even for a pseudo-terminal, because flow control (CRTSCTS,
// IXON, IXOFF) and the XON and XOFF characters always come from them; only baud, byte size, parity
// and the parity check are replaced by the program's own line.
Status CommLineSettings::Get(int fd, bool pty, DCB* dcb) {
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return TermiosFailure(ERROR_GEN_FAILURE, "no terminal: cannot read its line");
    SerialLine line = LineOf(t);
    std::lock_guard<std::mutex> guard(mu_);
    if (pty)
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
    return Status::Ok();
}

Status CommLineSettings::Set(int fd, PtyLine* pty, const DCB& dcb) {
    SerialLine line;
    line.baud = dcb.BaudRate;
    line.byteSize = dcb.ByteSize;
    line.parity = static_cast<Parity>(dcb.Parity);
    line.stopBits = static_cast<StopBits>(dcb.StopBits);
    line.checkParity = dcb.fParity;
    // Nothing touches the terminal until the line is known valid: a baud SpeedOf has no speed_t
    // for, or a form IsValidLine refuses, fails with ERROR_INVALID_PARAMETER and leaves the device
    // as it was.
    std::optional<speed_t> speed = SpeedOf(line.baud);
    if (!speed || !IsValidLine(line))
        return Status::Failure(ERROR_INVALID_PARAMETER,
                               "no such line: " + std::to_string(line.baud) + " baud");
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return TermiosFailure(ERROR_GEN_FAILURE, "no terminal: cannot read its line");
    // ApplyLine changes only the line fields on the settings just read, so flow control and the
    // other flags stay as the device has them.
    ApplyLine(line, *speed, &t);
    // A pseudo-terminal has no line to clock and keeps only some of the
    // settings; the program sees the line it set, as on an adapter.
    if (tcsetattr(fd, TCSANOW, &t) != 0 && !pty)
        return TermiosFailure(ERROR_INVALID_PARAMETER, "the device cannot take the line");
    std::lock_guard<std::mutex> guard(mu_);
    // applied_ takes the settings as built, whether or not a pseudo-terminal accepted them, so
    // HostSettings gives back the line the program asked for.
    applied_ = t;
    if (pty) {
        ptyLine_ = line;
        pty->baud = line.baud;
    }
    // Keep runs only after the line was taken, so a refused DCB leaves the kept fields unchanged.
    Keep(dcb);
    return Status::Ok();
}

// A copy under the lock; all zero until SetHostSettings or a successful Set stores one.
termios CommLineSettings::HostSettings() {
    std::lock_guard<std::mutex> guard(mu_);
    return applied_;
}

void CommLineSettings::SetHostSettings(const termios& t) {
    std::lock_guard<std::mutex> guard(mu_);
    applied_ = t;
}

Status CommLineSettings::SetUpPtyTerminal(int fd) {
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return TermiosFailure(ERROR_GEN_FAILURE, "no terminal: cannot read its line");
    // Raw mode with no software or hardware flow control, then the program's line on top of it.
    MakeRaw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    SerialLine line;
    {
        std::lock_guard<std::mutex> guard(mu_);
        // ptyLine_ is copied under the lock so that ApplyLine and tcsetattr run without holding
        // it.
        line = ptyLine_;
    }
    // A baud with no termios speed falls back to B38400; unlike Set, a refused tcsetattr fails
    // here.
    ApplyLine(line, SpeedOf(line.baud).value_or(B38400), &t);
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        return TermiosFailure(ERROR_GEN_FAILURE, "cannot set the pseudo-terminal's line");
    return Status::Ok();
}

// Only fields that Get cannot derive from termios are stored; baud, parity and flow control are
// not.
void CommLineSettings::Keep(const DCB& dcb) {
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

// These are what Get reports for the kept fields before the program's first successful Set.
DCB CommLineSettings::DefaultKept() {
    DCB dcb{};
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    return dcb;
}

}  // namespace layer

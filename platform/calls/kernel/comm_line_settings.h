// A serial port's line as the program sees it: the device control block read
// from and applied to the terminal's settings, the fields no terminal setting
// holds (kept as the program set them), a pseudo-terminal's line (which keeps
// only some settings, so the program's own stands for it) and a host
// terminal's settings as last set, for opening it again. Tested in
// comm_line_settings_test.cpp.
#pragma once

#include <termios.h>

#include <mutex>

#include "platform/base/status.h"
#include "platform/calls/kernel/win_comm.h"
#include "platform/linux/termios_line.h"

namespace layer {

class PtyLine;

class CommLineSettings {
  public:
    // The line as the terminal `fd` has it; for a pseudo-terminal (`pty`)
    // the line the program set. ERROR_GEN_FAILURE when `fd` is no terminal.
    Status Get(int fd, bool pty, DCB* dcb);
    // Applies baud, byte size, parity (with fParity: check received parity)
    // and stop bits to `fd`; flow control stays as the device has it. A rate
    // or form the device cannot take: ERROR_INVALID_PARAMETER. A
    // pseudo-terminal (`pty` not null) takes every valid setting, and its
    // line serves the baud to the remote's end.
    Status Set(int fd, PtyLine* pty, const DCB& dcb);

    // A host terminal's settings as last set: at opening, then by Set.
    termios HostSettings();
    void SetHostSettings(const termios& t);

    // Sets the pseudo-terminal `fd` up as a fresh adapter's line, not a
    // console's: 38400 8N1 (or what the program set since), no flow control.
    Status SetUpPtyTerminal(int fd);

  private:
    // The fields no terminal setting holds, kept as the program set them.
    void Keep(const DCB& dcb);
    static DCB DefaultKept();

    std::mutex mu_;
    termios applied_{};
    SerialLine ptyLine_;
    DCB kept_ = DefaultKept();
};

}  // namespace layer

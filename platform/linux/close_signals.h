// SIGTERM and SIGINT as a close request: once installed, a terminal's Ctrl-C
// or a service manager's stop calls the installer's close function on the
// service loop (the window calls post WM_CLOSE to each top-level window, so
// a program ends through its own shutdown path). When that function finds
// nothing to close, the signal does what it would have done by default.
//
// Tested through win_shell_test.cpp.
#pragma once

#include <functional>

#include "platform/base/status.h"

namespace layer {

// Asks for whatever is open to close; false when nothing was.
using CloseAll = std::function<bool()>;

// Installs the handlers with the function they call (once per process; later
// calls answer as the first and keep its function). Fails when the pipe or
// the service loop cannot be had; the signals then keep their default.
Status InstallCloseSignals(CloseAll closeAll);

}  // namespace layer

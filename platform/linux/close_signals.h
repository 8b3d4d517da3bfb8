// SIGTERM and SIGINT as the platform's close request: once a program has a
// top-level window, a terminal's Ctrl-C or a service manager's stop posts
// WM_CLOSE to each of its top-level windows, so it ends through its own
// shutdown path. A program without windows keeps the default behaviour, and
// so does one whose windows have all gone by the time the signal comes.
#pragma once

#include <vector>

#include "platform/calls/win_window.h"
#include "platform/status.h"

namespace layer {

// Installs the handlers (once per process; later calls answer as the first).
// Fails when the pipe or the service loop cannot be had; the signals then
// keep their default.
Status InstallCloseSignals();

// This process's top-level windows (win_window.cpp).
std::vector<HWND> OwnTopLevelWindows();

}  // namespace layer

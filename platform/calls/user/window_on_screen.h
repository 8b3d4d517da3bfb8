// The layer's top-level windows on the real screen (screen_windows.h): the
// window calls tell the screen of every change, paint and end of a window
// through these, and answer what the screen asks (a window's state, its
// framed picture, its caption icon) and what a person did there, posted as
// the platform's messages to the window's thread: a left button pressed over
// a control goes to that control (WM_LBUTTONDOWN, WM_MOUSEMOVE,
// WM_LBUTTONUP, the control keeping the pointer until the release), over the
// client area to the window; the close box and the window manager's close
// post WM_CLOSE, as does the display going away; Enter, Esc, Tab and Space
// go to the window as WM_KEYDOWN; a move made on the screen moves the
// window.
#pragma once

#include "platform/calls/user/win_window.h"
#include "platform/machine/window_pictures.h"

namespace layer {

void WindowChangedOnScreen(HWND hwnd);
void WindowGoneFromScreen(HWND hwnd);
void WindowPaintedOnScreen(HWND hwnd, const Picture& client);

}  // namespace layer

// This process's top-level windows on the user's real X display, for a
// machine whose `display` setting names one (x_display.h). Each visible
// top-level window (dialogs, message boxes, the progress window, a program's
// own windows) is an undecorated X window at the place the layer computes,
// showing its whole-window picture (window_frame.h), so the screen and
// `desk shot` agree. Its title is _NET_WM_NAME, its caption icon
// _NET_WM_ICON; a window with an owner is transient for it, and modal while
// its owner is disabled.
//
// A person's input comes back as the platform's messages, posted to the
// window's thread: a left button pressed over a control goes to that
// control (WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP, the control keeping
// the pointer until the release), over the client area to the window; a
// press on the drawn caption drags the window (through the window manager's
// _NET_WM_MOVERESIZE when one runs, else by ourselves), a click on the drawn
// close box and the window manager's WM_DELETE_WINDOW post WM_CLOSE; Enter,
// Esc, Tab and Space go to the window as WM_KEYDOWN. When the display goes
// (the user logged out), every top-level window of the process gets
// WM_CLOSE, as a close signal gives it.
//
// The layer's screen is the display's primary output: its (0, 0) is that
// output's top-left, its size the output's, so programs centre on it.
//
// Without a display every call here returns at once.
//
// Popup menus are X windows of their own unit, screen_menus.h.
#pragma once

#include "platform/calls/user/win_window.h"
#include "platform/machine/window_pictures.h"

namespace layer {

class XDisplay;
struct ScreenRect;

// Whether this process's machine shows its windows on a display that is open.
bool OnRealScreen();
// That display (opened at first use, its events handled here); null without.
XDisplay* ScreenDisplay();
// Where the layer's (0, 0) is on the display's root: the primary output's
// top-left; layer coordinates plus this are root coordinates.
POINT ScreenOrigin();

// After a top-level window was shown, hidden, moved, sized or retitled.
void ScreenWindowChanged(HWND hwnd);
// After it was destroyed.
void ScreenWindowGone(HWND hwnd);
// After it painted: `client` is its client area's new picture.
void ScreenWindowPainted(HWND hwnd, const Picture& client);

// Puts a picture on an X window of this process's display at its top-left
// (windows here, menus in screen_menus).
void PutScreenPicture(XDisplay* display, uint32_t window, const Picture& picture);
// Only `area` of it, at the same place.
void PutScreenPicture(XDisplay* display, uint32_t window, const Picture& picture, ScreenRect area);

// The primary output's size and the pointer on it; false without a display.
bool ScreenSize(int* width, int* height);
bool ScreenPointer(POINT* point);

}  // namespace layer

// What the screen keeps of this process's top-level windows, shared by the
// units that show them (screen_windows.cpp), throttle their paints
// (screen_frames.cpp) and read a person's input on them (screen_input.cpp).
// Not for use outside those three. Tested through screen_windows_test.cpp.
#pragma once

#include <xcb/xcb.h>

#include <map>
#include <mutex>
#include <optional>

#include "platform/desktop/screen_windows.h"

namespace layer {

class XDisplay;

// What the X side keeps of one top-level window.
struct ScreenWindow {
    xcb_window_t id = XCB_NONE;
    bool mapped = false;
    RECT rect{};
    std::string title;
    HICON icon = nullptr;
    bool modal = false;
    Picture whole;  // what the window shows, kept for exposures
    // Paints that came within a frame of the last put wait here for the
    // frame timer: the newest client picture and its paint's number.
    Picture pending;
    bool hasPending = false;
    uint64_t pendingPaint = 0;
    uint64_t wholePaint = 0;  // the paint `whole` shows
    uint64_t lastPutMicros = 0;
    // The pointer's press: held in the client area, a drag of the caption,
    // or on the close box, until the release.
    bool clientPressed = false;
    bool dragging = false;
    bool closePressed = false;
    int dragX = 0, dragY = 0;  // pointer's offset in the window
};

struct Screen {
    std::mutex lock;
    uint64_t paints = 0;  // numbers paints, so an older one never covers a newer
    int frameTimer = -1;  // timerfd on the service loop, made at first use
    bool frameTimerArmed = false;
    std::map<HWND, ScreenWindow> windows;
    std::map<xcb_window_t, HWND> byId;
    XDisplay* display = nullptr;
    ScreenWindowOwner owner;  // set once, before any window
};

Screen& TheScreen();

// The machine's display with this side's event handlers on it; null for a
// machine without one and while it does not answer.
XDisplay* ScreenWindowsDisplay();

// The owner side's view of a window (its `state`); nothing before the owner
// is set.
std::optional<ScreenWindowState> OwnersState(HWND hwnd);

// The window an X window of ours shows, and what is kept of it; under the
// screen's lock.
HWND FindByX(xcb_window_t id, ScreenWindow** found);
// The same without what is kept; takes the lock.
HWND WindowOfX(xcb_window_t id);
// Tells the owner side; never under the screen's lock.
void TellOwner(const ScreenInput& input);

// X input on our windows (screen_input.cpp).
void ButtonPress(XDisplay* d, const xcb_button_press_event_t& e);
void Motion(XDisplay* d, const xcb_motion_notify_event_t& e);
void ButtonRelease(XDisplay* d, const xcb_button_release_event_t& e);
void KeyPress(XDisplay* d, const xcb_key_press_event_t& e);

// Every window's paint that waits for the frame timer, put on the screen
// (screen_frames.cpp).
void PutPendingPaints();

}  // namespace layer

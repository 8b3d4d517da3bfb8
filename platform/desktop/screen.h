// The layer's real screen: the user's X display for a machine whose
// `display` setting names one (x_display.h), its primary output as the
// screen programs see, and pictures put on X windows there. The screen's
// units build on it: top-level windows (screen_windows.h), popup menus
// (screen_menus.h), the tray (panel_tray.h).
//
// The layer's screen is the display's primary output: its (0, 0) is that
// output's top-left, its size the output's, so programs centre on it.
// Without a display every call here returns at once.
#pragma once

#include <cstdint>

#include "platform/base/win_types.h"
#include "platform/machine/window_pictures.h"

namespace layer {

class XDisplay;
struct ScreenRect;

// Whether this process's machine shows its windows on a display that is
// open, or one it waits for.
bool OnRealScreen();
// That display (opened at first use, its events handled on the service
// loop); null without one, and while it does not answer.
XDisplay* ScreenDisplay();
// Where the layer's (0, 0) is on the display's root: the primary output's
// top-left; layer coordinates plus this are root coordinates.
POINT ScreenOrigin();
POINT ScreenOriginOn(XDisplay* display);

// Puts a picture on an X window of this process's display at its top-left.
void PutScreenPicture(XDisplay* display, uint32_t window, const Picture& picture);
// Only `area` of it, at the same place.
void PutScreenPicture(XDisplay* display, uint32_t window, const Picture& picture, ScreenRect area);

// The primary output's size and the pointer on it; false without a display.
bool ScreenSize(int* width, int* height);
bool ScreenPointer(POINT* point);

}  // namespace layer

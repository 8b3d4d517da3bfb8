// The whole window as a person sees it: the platform's non-client frame
// (border, caption bar with the window's icon and title, close box) painted
// round the client area a program painted. Pictures of the client area stay
// what the programs' own tests look at; `desk shot` shows the whole window.
//
// Tested through win_msgbox_test.cpp and shot_test.cpp.
#pragma once

#include <optional>

#include "platform/calls/user/win_resource.h"
#include "platform/calls/user/win_window.h"
#include "platform/machine/window_pictures.h"

namespace layer {

// The icon a window's caption shows (the small icon of WM_SETICON, else
// the big one scaled down); null for none.
void SetCaptionIcon(HWND hwnd, HICON icon);

// `client`, a picture of a window of this process, inside that window's
// frame as its style, title, icon and state say now. Nothing for a window
// that has gone or whose client area has another size than the picture.
std::optional<Picture> WholeWindowPicture(const Picture& client);

// Lets this process answer requests for whole windows (window_pictures.h).
void ServeWholeWindowPictures();

}  // namespace layer

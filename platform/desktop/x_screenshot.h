// The whole X screen as a picture, as a person sees it: the root window read
// through GetImage on a connection of its own, opened and closed for the one
// picture, so a tool can take it without joining the service loop.
//
// Tested through screen_test.cpp.
#pragma once

#include <string>

#include "platform/base/status.h"
#include "platform/machine/window_pictures.h"

namespace layer {

// The root window of the display `name` (empty: DISPLAY) with COLORREF
// pixels, as window pictures hold them. Fails with the reason when the
// display cannot be opened or read, or keeps pixels in a layout other than
// 24 or 32 bits in 32-bit units.
Result<Picture> ScreenshotOfDisplay(const std::string& name);

}  // namespace layer

// The progress bar's "NN%" as the drawing calls place it: its box measured
// through the same calls the bar is painted with (the real font's metrics),
// and the colours its smoothed glyphs may take.
#pragma once

#include <cstdint>

#include "platform/win32.h"

namespace testing_support {

struct BarTextBox {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// Where DrawText puts "PERCENT%" centred in a w × h bar, its top at
// (h - tmHeight) / 2, in the bar's own coordinates.
BarTextBox MeasureBarText(int percent, int w, int h);

// Blue text smoothed onto white, then the done part inverted by yellow: every
// such pixel has equal red and green and full blue (0x00BBGGRR).
inline bool IsBlueWhiteBlend(uint32_t c) {
    return (c & 0xFF) == ((c >> 8) & 0xFF) && ((c >> 16) & 0xFF) == 0xFF;
}

}  // namespace testing_support

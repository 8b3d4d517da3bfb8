// One image of an icon as its resource holds it, the form the window calls,
// the classic look and the desktop's panel all take icons in. Tested through
// win_resource_test.cpp and shell_painter_test.cpp.
#pragma once

#include <vector>

#include "platform/base/win_types.h"

namespace layer {

// One palette index a pixel, rows from the top, and a mask in which 1 marks
// a transparent pixel (the icon's AND mask).
struct IconImage {
    int width = 0;
    int height = 0;
    int colours = 0;             // the palette's size: 16 or 256
    std::vector<DWORD> palette;  // 0x00RRGGBB, `colours` entries
    std::vector<BYTE> pixels;    // width * height indices into the palette
    std::vector<BYTE> mask;      // width * height, 1 = transparent
};

}  // namespace layer

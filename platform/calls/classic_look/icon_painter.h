// Icons in the classic look: the best image of an icon for a size, an image
// painted with its mask, and the four standard message-box icons (our own
// artwork, drawn by rule).
//
// Tested through shell_painter_test.cpp, with the rest of the classic look.
#pragma once

#include <vector>

#include "platform/calls/classic_look/canvas.h"
#include "platform/calls/user/win_resource.h"

namespace layer {

// The image of `images` for a size: the exact size with the most colours,
// else the nearest larger, else the largest. Null when there is none.
const IconImage* BestIconImage(const std::vector<IconImage>& images, int size);
// An icon image with its mask, top-left at (x, y), scaled to `size` when its
// own size differs (nearest pixel).
void PaintIcon(Canvas& canvas, int x, int y, const IconImage& image, int size = 0);

// The standard icons of message boxes, 32×32 and 16×16, drawn by rule.
enum class StandardIcon { kStop, kQuestion, kExclamation, kInformation };
std::vector<IconImage> StandardIconImages(StandardIcon which);

}  // namespace layer

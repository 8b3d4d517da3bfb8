// Drawing: device contexts over an in-memory raster, brushes, pens, text and
// the raster operations the programs use; a window keeps its last painted
// picture.
#pragma once

#include "platform/win_window.h"

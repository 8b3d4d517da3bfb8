// The artwork of the tray icons, drawn by rule rather than stored: a remote
// control standing upright, its lamp green while listening and red with a
// cross while switched off. Each icon has the three images the tray may pick:
// 32x32 with 16 colours, 32x32 with 256 colours, 16x16 with 16 colours.
#pragma once

#include <vector>

#include "platform/win32.h"

std::vector<layer::IconImage> TrayIconImages(bool listening);

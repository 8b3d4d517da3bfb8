// Raster operations, lines, blits and icons on a device context's surface,
// clipped to it; a context of the screen draws nothing and succeeds.
#pragma once

#include "platform/calls/gdi/win_gdi.h"

// Raster operations.
#define SRCCOPY 0x00CC0020
#define PATCOPY 0x00F00021
#define PATINVERT 0x005A0049
#define DSTINVERT 0x00550009
#define BLACKNESS 0x00000042
#define WHITENESS 0x00FF0062

BOOL FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
// The rectangle (x, y, width, height; a negative size extends the other way)
// combined with the selected brush.
BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop);
BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous);
// From the current position up to, not including, (x, y) with the selected
// pen; (x, y) becomes the current position.
BOOL LineTo(HDC hdc, int x, int y);
// SRCCOPY only; clipped to both surfaces.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            DWORD rop);
// The icon's best image for the standard icon size (32×32; another size is
// scaled to it) with its top-left at (x, y), clipped, its transparent pixels
// leaving the surface as it was. A system icon (IDI_*) or an icon declared
// without images draws nothing and succeeds; a handle that is not an icon
// fails with ERROR_INVALID_ICON_HANDLE.
BOOL DrawIcon(HDC hdc, int x, int y, HICON icon);

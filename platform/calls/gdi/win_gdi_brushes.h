// Brushes and pens: solid colours only. The stock white and black brushes,
// the null brush and pen (they draw nothing) and the black pen are made once
// and never deleted; a new context selects the white brush and black pen.
#pragma once

#include "platform/calls/gdi/win_gdi.h"

// Stock objects.
#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define BLACK_PEN 7
#define NULL_PEN 8

// Pen styles.
#define PS_SOLID 0
#define PS_NULL 5

HBRUSH CreateSolidBrush(COLORREF color);
// PS_SOLID of width 0 or 1 (one pixel), or PS_NULL; other styles and wider
// pens fail with ERROR_NOT_SUPPORTED.
HPEN CreatePen(int style, int width, COLORREF color);
HGDIOBJ GetStockObject(int object);

// Rectangles, screen metrics and the keyboard focus of windows.
//
// Rectangles are kept in the window table (window_table.h) in screen
// coordinates; the screen is the machine's `desktop` setting. Nothing is
// drawn by the system: frames and captions only take their room.
#pragma once

#include "platform/calls/kernel/win_base.h"
#include "platform/calls/user/win_window.h"

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXSMICON 49
#define SM_CYSMICON 50

// Geometry. A window's rectangle is kept in screen coordinates: a
// top-level window's as created or moved (CW_USEDEFAULT gives 0), a child's
// (WS_CHILD) from its parent's client area. A window without WS_CHILD that
// is given a parent is a top-level window owned by it, destroyed with it.
// The client area is the rectangle less the frame: 3 pixels each side for a
// dialog frame (WS_DLGFRAME, WS_THICKFRAME or WS_EX_DLGMODALFRAME), 1 for a
// plain border, and a caption of SM_CYCAPTION pixels below the top frame
// with WS_CAPTION.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);
// A window standing for the screen: its rectangle is the machine's
// `desktop` setting (1024x768 by default).
HWND GetDesktopWindow();
// The screen from the `desktop` setting; icons 32 (small 16); a caption of
// 18 and the frames above.
int GetSystemMetrics(int index);
// The calling thread's keyboard focus: WM_KILLFOCUS to the old window,
// WM_SETFOCUS to the new. Returns the previous focus.
HWND SetFocus(HWND hwnd);
HWND GetFocus();

namespace layer {

// The frame a window of these styles has on each side: left, top (caption
// included), right, bottom.
RECT FrameInsets(DWORD style, DWORD exStyle);

}  // namespace layer

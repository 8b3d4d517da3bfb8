// The progress window: a small modeless dialog (template 130) with a bar
// showing `progressPercent`, centred on the desktop, repainted by the
// install sequence after each copied file.
#pragma once

#include "platform/win32.h"

// The percentage shown, 0..100; the install sequence sets it. A value
// outside that range is drawn as the nearer end.
extern int progressPercent;

// WM_INITDIALOG centres the window; WM_PAINT draws the bar and returns
// FALSE so that the default handling validates the window.
INT_PTR CALLBACK ProgressDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Moves the window to the middle of the desktop, keeping its size, and
// repaints it.
void CenterOnDesktop(HWND hwnd);

// Creates the progress window owned by `owner` (may be null), shows it in
// its normal state and paints it at once. Null when it cannot be made.
HWND CreateProgressWindow(HWND owner);

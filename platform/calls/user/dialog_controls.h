// The dialog manager's controls: the window procedures of the "Button" and
// "Static" classes. A dialog paints its controls itself (dialog_painter.h),
// so a control keeps its pressed state in its dialog (win_dialog.cpp) and a
// change to it repaints the dialog.
//
// Tested through win_dialog_test.cpp, with the dialogs they sit in.
#pragma once

#include "platform/calls/user/win_window.h"

namespace layer {

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// What the controls ask of their dialog: a button's pressed look
// (win_dialog.cpp), and the dialog's record made anew after a change
// (dialog_records.cpp).
bool IsButtonPressed(HWND button);
void SetButtonPressed(HWND button, bool pressed);
void RepublishDialog(HWND dialog);

}  // namespace layer

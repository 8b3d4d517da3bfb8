// The dialog manager's keys: Enter presses the default button (else IDOK),
// Esc gives IDCANCEL, Tab moves the focus to the next tab stop and Space
// clicks the focused push button. Tested through win_dialog_test.cpp.
#pragma once

#include "platform/calls/user/win_window.h"

namespace layer {

// The key `key` (VK_RETURN, VK_ESCAPE, VK_TAB, VK_SPACE) for the open dialog
// `dialog`; other keys, and a disabled dialog, do nothing.
void DialogKey(HWND dialog, WPARAM key);
// A window that is there and takes input.
bool IsEnabledWindow(HWND hwnd);

}  // namespace layer

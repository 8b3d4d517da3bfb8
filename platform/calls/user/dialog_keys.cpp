// The dialog manager's keys (see dialog_keys.h).
#include "platform/calls/user/dialog_keys.h"

#include <vector>

#include "platform/calls/user/open_dialogs.h"
#include "platform/calls/user/win_geometry.h"
#include "platform/calls/user/win_input.h"
#include "platform/calls/user/win_message.h"

namespace layer {

namespace {

// Tab: the next visible, enabled tab stop after the focus, round to the first.
void FocusNextTabStop(const OpenDialog& d) {
    HWND focus = GetFocus();
    std::vector<HWND> stops;
    // `at` becomes the index just after the focused stop and stays 0 when the focus is not a stop:
    // with stops A, B, C and focus on B, at is 2 and C gets it; on C, at is 3 and 3 % 3 wraps
    // round to A.
    size_t at = 0;
    for (const DialogControl& c : d.controls) {
        if (!(c.style & WS_TABSTOP) || !IsWindow(c.hwnd) || !IsWindowVisible(c.hwnd) ||
            !IsWindowEnabled(c.hwnd))
            continue;
        if (c.hwnd == focus)
            at = stops.size() + 1;
        stops.push_back(c.hwnd);
    }
    if (stops.empty())
        return;
    SetFocus(stops[at % stops.size()]);
    // The dialog paints its controls, so it is repainted to show where the focus went.
    InvalidateRect(d.hwnd, nullptr, FALSE);
}

}  // namespace

bool IsEnabledWindow(HWND hwnd) {
    return hwnd && IsWindowEnabled(hwnd);
}

void DialogKey(HWND dialog, WPARAM key) {
    auto d = FindOpenDialog(dialog);
    if (!d || !IsEnabledWindow(dialog))
        return;
    if (key == VK_TAB) {
        FocusNextTabStop(*d);
        return;
    }
    if (key == VK_SPACE) {
        // Space clicks the push button that has the focus.
        HWND focus = GetFocus();
        for (const DialogControl& c : d->controls) {
            // Only a button-kind control is clicked; a focused static or icon, or a focus outside
            // the dialog, does nothing.
            if (c.hwnd == focus && c.kind == "button") {
                SendMessageA(focus, BM_CLICK, 0, 0);
                return;
            }
        }
        return;
    }
    int id = IDCANCEL;
    if (key == VK_RETURN) {
        id = IDOK;
        for (const DialogControl& c : d->controls) {
            // The low four style bits hold the button's type, so other style flags don't spoil the
            // match; the first default push button found gives Enter its id.
            if (c.kind == "button" && (c.style & 0x0F) == BS_DEFPUSHBUTTON && IsWindow(c.hwnd)) {
                id = GetDlgCtrlID(c.hwnd);
                break;
            }
        }
    } else if (key != VK_ESCAPE) {
        return;
    }
    HWND button = nullptr;
    // The last control with the id is the one checked; with none, WM_COMMAND still goes out with a
    // null lParam, so Esc gives IDCANCEL even without a Cancel button.
    for (const DialogControl& c : d->controls) {
        if (IsWindow(c.hwnd) && GetDlgCtrlID(c.hwnd) == id)
            button = c.hwnd;
    }
    if (button && !IsEnabledWindow(button))
        return;  // a disabled button is not pressed by its key either
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

}  // namespace layer

// The buttons' and statics' window procedures (see dialog_controls.h): a
// click by message or by a person's pointer, the pressed look while held.
#include "platform/calls/user/dialog_controls.h"

#include "platform/calls/shell/win_shell.h"
#include "platform/calls/user/win_dialog.h"
#include "platform/calls/user/win_geometry.h"
#include "platform/calls/user/win_message.h"

namespace layer {

namespace {

bool Enabled(HWND hwnd) {
    return hwnd && IsWindowEnabled(hwnd);
}

// The dialog paints its controls, so a control's change repaints the dialog.
LRESULT ControlTextChanged(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = DefWindowProcA(hwnd, message, wParam, lParam);
    HWND dialog = GetParent(hwnd);
    RepublishDialog(dialog);
    if (dialog)
        InvalidateRect(dialog, nullptr, FALSE);
    return result;
}

// The button a person holds the pointer's button down on, on this thread.
HWND& HeldButton() {
    static thread_local HWND held = nullptr;
    return held;
}

bool InsideClient(HWND hwnd, LPARAM point) {
    RECT r{};
    GetClientRect(hwnd, &r);
    int x = GET_X_LPARAM(point), y = GET_Y_LPARAM(point);
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

}  // namespace

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case BM_CLICK: {
            HWND parent = GetParent(hwnd);
            if (!Enabled(hwnd) || !Enabled(parent))
                return 0;
            SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED),
                         reinterpret_cast<LPARAM>(hwnd));
            return 0;
        }
        case BM_SETSTATE:
            SetButtonPressed(hwnd, wParam != 0);
            return 0;
        // A person's pointer: held down over the button it looks pressed,
        // and a release over it clicks, as the platform's buttons do.
        case WM_LBUTTONDOWN:
            if (!Enabled(hwnd) || !Enabled(GetParent(hwnd)))
                return 0;
            SetFocus(hwnd);
            InvalidateRect(GetParent(hwnd), nullptr, FALSE);
            SetButtonPressed(hwnd, true);
            HeldButton() = hwnd;
            return 0;
        case WM_MOUSEMOVE:
            if (HeldButton() == hwnd)
                SetButtonPressed(hwnd, InsideClient(hwnd, lParam));
            return 0;
        case WM_LBUTTONUP:
            if (HeldButton() != hwnd)
                return 0;
            HeldButton() = nullptr;
            SetButtonPressed(hwnd, false);
            if (InsideClient(hwnd, lParam))
                SendMessageA(hwnd, BM_CLICK, 0, 0);
            return 0;
        case BM_GETSTATE:
            return (IsButtonPressed(hwnd) ? BST_PUSHED : 0) | (GetFocus() == hwnd ? BST_FOCUS : 0);
        case WM_SETTEXT:
            return ControlTextChanged(hwnd, message, wParam, lParam);
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTEXT)
        return ControlTextChanged(hwnd, message, wParam, lParam);
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace layer

// The notification area (tray), the pointer and the foreground, simulated.
//
// A tray icon is published in the machine's run state (tray_record.h) and
// journaled (kind `tray`: add|modify|delete, window, id, icon number,
// tooltip). It goes with NIM_DELETE, or with its process. A click on it from
// outside (tray_click.h, `desk tray click`) posts the icon's callback message
// to the owner window and moves the simulated pointer to the icon, where
// GetCursorPos finds it. The icon's picture as the tray shows it (its best
// 16×16 image over the panel's face) is kept under TrayPictureKey
// (window_pictures.h) from NIM_ADD or NIM_MODIFY with NIF_ICON on, for
// `desk shot --tray`; an icon without images has none.
#pragma once

#include "platform/calls/kernel/win_base.h"
#include "platform/calls/user/win_window.h"

#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define MK_LBUTTON 0x0001
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<short>(LOWORD(lp))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<short>(HIWORD(lp))))

// WM_POWERBROADCAST events.
#define PBT_APMSUSPEND 0x0004
#define PBT_APMSTANDBY 0x0005
#define PBT_APMRESUMECRITICAL 0x0006
#define PBT_APMRESUMESUSPEND 0x0007
#define PBT_APMRESUMESTANDBY 0x0008

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002

#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004

// The first version's fields, the ones the programs fill. cbSize is not
// checked: the programs give the platform's 32-bit size (88), which differs
// from this build's.
struct NOTIFYICONDATAA {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    CHAR szTip[64];
};
typedef NOTIFYICONDATAA* PNOTIFYICONDATAA;

// NIM_ADD fails for an icon (window, id) that exists, NIM_MODIFY and
// NIM_DELETE for one that does not; the window must be one of this process's.
// NIM_MODIFY changes only what uFlags names. The tip is ANSI text.
BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data);

// The simulated pointer: where `desk tray click` last clicked, else the
// middle of the machine's desktop.
BOOL GetCursorPos(POINT* point);
// Nothing has the focus here: TRUE for a window, as the platform answers.
BOOL SetForegroundWindow(HWND hwnd);

// Message boxes, simulated: nothing is drawn. A box is published in the
// machine's run state (kind `msgbox`: caption, text, buttons, icon, opened),
// journaled (kind `msgbox`: `open` with caption, text and buttons, then
// `answer` with caption and the button), and printed on standard error so
// that a person at a terminal sees it.
//
// It is answered as the machine's `msgbox` setting says: `auto` answers at
// once with OK, or with the safe choice of a question (Cancel, or No where
// there is no Cancel); `wait` keeps the box open until `desk msgbox answer`
// presses a button, through the process channel. While a box is open its
// thread keeps serving and dispatching its messages (a modal loop), as the
// platform's boxes do. A WM_QUIT arriving meanwhile closes the box with the
// safe choice and is posted again for the caller's own loop.
#pragma once

#include "platform/calls/win_base.h"
#include "platform/calls/win_window.h"

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_ICONSTOP 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION 0x00000040L
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONMASK 0x000000F0L
#define MB_DEFMASK 0x00000F00L

#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

// Returns the button pressed (IDOK ...), or 0 on error: an owner that is not
// a window (ERROR_INVALID_WINDOW_HANDLE), a set of buttons the layer does not
// offer (ERROR_INVALID_PARAMETER). Text is in the ANSI code page.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// Works on both families, as on the platform.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

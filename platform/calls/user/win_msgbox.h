// Message boxes. A box is a top-level window of the dialog class "#32770"
// (win_dialog.h's drawn kind), owned by `owner`, titled with the caption and
// painted by the layer through the window's own WM_PAINT (msgbox_face.h:
// icon, wrapped text, buttons), so `desk windows` lists it and its picture
// is published like any window's. It is also published in the machine's run
// state (kind `msgbox`: caption, text, buttons, icon, opened, and the places
// of its window, icon, text and buttons on the screen), journaled (kind
// `msgbox`: `open` with caption, text and buttons, then `answer` with
// caption and the button), and printed on standard error so that a person
// at a terminal sees it.
//
// It is answered as the machine's `msgbox` setting says: `auto` answers at
// once (once painted) with OK, or with the safe choice of a question
// (Cancel, or No where there is no Cancel); `wait` keeps the box open until
// a person answers through the process channel: `desk msgbox answer`, or
// `desk press`, which posts the box a button's WM_COMMAND or a key. Enter
// (WM_KEYDOWN VK_RETURN) presses the default button; Esc, WM_CLOSE and the
// close box press Cancel, or OK when it is the only button, and nothing on
// a Yes/No box. While a box is open its thread keeps serving and
// dispatching its messages (a modal loop), as the platform's boxes do. A
// WM_QUIT arriving meanwhile closes the box with the safe choice and is
// posted again for the caller's own loop; a box destroyed with its owner
// closes with the safe choice too.
#pragma once

#include "platform/calls/kernel/win_base.h"
#include "platform/calls/user/win_window.h"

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
// offer (ERROR_INVALID_PARAMETER), a window or record that cannot be
// published (the store's code). Text is in the ANSI code page; MB_DEFBUTTONn
// names the default button (the first when there is no such button).
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// Works on both families, as on the platform.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

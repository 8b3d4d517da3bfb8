// Menus, simulated. A menu is a list of items (command id, text, checked and
// grayed states, or a popup holding another menu), loaded from the program's
// resources (win_resource.h) or changed by the calls below.
//
// A popup menu shown with TrackPopupMenu is published in the machine's run
// state (kind `menu`: owner, x, y, its size, the highlighted item, and per
// item its command, state, text and rectangle in screen pixels), so that
// `desk menu` lists it, and waits, its thread still dispatching messages,
// until `desk menu pick` or `desk menu dismiss` acts on it through the
// process channel, or until its owner window gets WM_CLOSE or goes.
//
// While open it is drawn by the shell's painter (shell_painter.h) in the
// machine's shell font and kept as a picture (window_pictures.h, under
// MenuPictureKey) that `desk shot --menu` writes out. No item is highlighted
// when it opens; `desk menu highlight` moves the highlight, and the menu is
// repainted on the layer's service thread at once.
//
// A menu that would leave the screen opens to the left of its point or above
// it, as the platform's does. On a machine with a display it is also an X
// window holding the pointer and keyboard while open (screen_menus.h): the
// person's pointer highlights and picks, a click elsewhere or Esc dismisses,
// through the same requests desk sends.
//
// Texts are kept as UTF-8: the A calls convert from the ANSI code page, the W
// calls from UTF-16. On the 9x family the W calls fail with
// ERROR_CALL_NOT_IMPLEMENTED, as that family's menus do.
#pragma once

#include "platform/calls/kernel/win_base.h"
#include "platform/calls/user/win_resource.h"
#include "platform/calls/user/win_window.h"

#define TPM_LEFTALIGN 0x0000
#define TPM_RIGHTBUTTON 0x0002
#define TPM_NONOTIFY 0x0080
#define TPM_RETURNCMD 0x0100

HMENU LoadMenuA(HINSTANCE instance, LPCSTR name);
HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name);
// The popup at `position`, or null when that item is not a popup.
HMENU GetSubMenu(HMENU menu, int position);
// Replaces an item (MF_BYPOSITION: by position; else by command, searched in
// popups too) with a text or separator item of `newId`, its states from `flags`.
BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR newId, LPCSTR text);
BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR newId, LPCWSTR text);
// The previous state (MF_CHECKED / MF_UNCHECKED, MF_GRAYED / MF_ENABLED), or
// (DWORD)-1 when there is no such item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);
int GetMenuItemCount(HMENU menu);
// (UINT)-1 for a popup item or a position past the end.
UINT GetMenuItemID(HMENU menu, int position);
// Destroys the menu and the popups it holds.
BOOL DestroyMenu(HMENU menu);

// Shows `menu` at (x, y) for `owner` and returns when it closes: with
// TPM_RETURNCMD the picked command (0 when none), else TRUE after posting
// WM_COMMAND (the command, 0) to the owner for a pick, FALSE otherwise.
// Only the owner's thread may track its menu; one popup at a time per thread
// (ERROR_POPUP_ALREADY_ACTIVE).
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                    const RECT* excluded);

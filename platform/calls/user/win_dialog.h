// Dialogs built from templates compiled into the program, and the dialog
// manager's keys.
//
// A program declares its templates with a layer::DialogTable object at
// namespace scope, as it declares icons and menus (win_resource.h):
//
//   const layer::DialogTable dialogs({
//       {130, false, WS_POPUP | WS_VISIBLE | DS_MODALFRAME, 0, 0, 0, 206, 30, "", 10, "System",
//        {{"Static", "", 1002, 7, 7, 192, 16, WS_GROUP}}}});
//
// Sizes are dialog units. The layer uses the base units of the "System"
// font (8 x 16) whatever the template's font, so one unit is 2 pixels each
// way: a control sits at its template rectangle x 2 in the dialog's client
// area, and the dialog's client area is its size x 2. The window's top-left
// is the template position x 2 (in the owner's client area, or on the screen
// for DS_ABSALIGN or no owner), and the window is the client area plus its
// frame (layer::FrameInsets; DS_MODALFRAME gives WS_EX_DLGMODALFRAME).
//
// A dialog is a window of class "#32770" whose procedure calls the program's
// DLGPROC first; when that returns FALSE the default handling runs:
// WM_PAINT paints the face and the controls (dialog_painter.h), WM_CLOSE (and WM_SYSCOMMAND
// SC_CLOSE, the close box) sends WM_COMMAND IDCANCEL, WM_KEYDOWN of VK_RETURN presses the default
// button (the BS_DEFPUSHBUTTON control, else IDOK) and VK_ESCAPE gives
// IDCANCEL, both as WM_COMMAND with BN_CLICKED. A push button's BM_CLICK
// (a click) sends WM_COMMAND with BN_CLICKED and its handle to its parent;
// a disabled button, or one in a disabled dialog, ignores it. BM_SETSTATE
// holds a button down (drawn pressed) or lets it go; BM_GETSTATE answers
// BST_PUSHED and BST_FOCUS.
//
// Controls are windows of the classes "Button" and "Static"; an icon
// control is a "Static" with SS_ICON whose text names the icon ("#129").
// Texts of the template are UTF-8 and become the windows' texts in the
// machine's ANSI code page, as the narrow window calls pass them.
//
// Every dialog is published in the machine's run state (kind `dialog`:
// handle, title, template, font, and one `control.NNN` field per control:
// handle, id, class (button, static or icon), left, top, right, bottom in
// screen pixels, visible, text), updated when a text changes and when the
// dialog paints after a move. `desk dialog` lists them; `desk press` posts
// BM_CLICK to a button, or WM_KEYDOWN VK_RETURN / VK_ESCAPE to the dialog,
// through the process channel as `desk close` posts WM_CLOSE.
//
// Message boxes are "#32770" windows too, made with CreateDrawnDialogWindow:
// no template and no controls; they draw and publish themselves
// (win_msgbox.h).
#pragma once

#include <vector>

#include "platform/calls/user/win_msgbox.h"
#include "platform/calls/user/win_resource.h"
#include "platform/calls/user/win_window.h"

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

#define WM_SETICON 0x0080
#define WM_ICONERASEBKGND 0x0027
#define WM_QUERYDRAGICON 0x0037
#define WM_KEYDOWN 0x0100
#define WM_INITDIALOG 0x0110
#define WM_SYSCOMMAND 0x0112
#define SC_CLOSE 0xF060
#define ICON_SMALL 0
#define ICON_BIG 1
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SPACE 0x20
#define VK_ESCAPE 0x1B

#define DS_ABSALIGN 0x01L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define WS_EX_CONTROLPARENT 0x00010000L

#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define SS_LEFT 0x00000000L
#define SS_ICON 0x00000003L
#define BM_CLICK 0x00F5
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BST_PUSHED 0x0004
#define BST_FOCUS 0x0008
#define BN_CLICKED 0

#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))

namespace layer {

struct DialogItemResource {
    const char* className;  // "Button" or "Static"
    const char* text;       // UTF-8; an icon control's icon as "#129"
    int id;                 // -1 for a control nobody asks for
    short x, y, cx, cy;     // dialog units
    DWORD style;            // WS_CHILD is implied
    DWORD exStyle = 0;
};

struct DialogResource {
    WORD number;
    bool extended;  // an extended template (what it records; both build alike)
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;   // dialog units
    const char* caption;  // UTF-8
    WORD pointSize;       // the font, kept for the run state
    const char* typeface;
    std::vector<DialogItemResource> items;
};

struct DialogTable {
    explicit DialogTable(std::vector<DialogResource> dialogs);
};

// The declared template of that number, or false.
bool FindDialogResource(WORD number, DialogResource* dialog);

// What the dialog manager does with a message its procedure left alone.
LRESULT DefaultDialogHandling(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// A window of the dialog class "#32770" that the layer draws itself instead
// of building it from a template (a message box): every message, WM_CREATE
// included, goes to `proc` (WM_CREATE's lpCreateParams is not its own), and
// it has no dialog record. Null on failure, as CreateWindowExA.
HWND CreateDrawnDialogWindow(DWORD exStyle, LPCSTR title, DWORD style, const RECT& rect, HWND owner,
                             WNDPROC proc);

}  // namespace layer

// A modeless dialog from template `name` (MAKEINTRESOURCE) of the program's
// own resources. WM_INITDIALOG gets `param` as lParam and the first tab-stop
// control as wParam; its TRUE puts the focus there. A template with
// WS_VISIBLE is shown after WM_INITDIALOG (shown windows paint when the
// thread's loop hands out WM_PAINT, or at UpdateWindow). Null on failure:
// an unknown template (ERROR_RESOURCE_NAME_NOT_FOUND), a bad owner.
HWND CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param);
// The same, modal: disables the owner, runs its own message loop (with
// IsDialogMessageA) until EndDialog, enables the owner again, destroys the
// dialog and returns EndDialog's result; -1 when the dialog cannot be made.
// A WM_QUIT arriving meanwhile ends the dialog with IDCANCEL and is posted
// again for the caller's loop.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param);
// Ends a modal dialog with `result` once the current message is handled; a
// modeless dialog is only hidden (the program destroys it).
BOOL EndDialog(HWND dialog, INT_PTR result);
// Enter and Esc meant for the dialog or one of its controls become its
// commands (the default handling above); other messages for them are
// dispatched. FALSE for a message that is not the dialog's.
BOOL IsDialogMessageA(HWND dialog, LPMSG message);
// WM_SETTEXT to the control.
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int maxCount);

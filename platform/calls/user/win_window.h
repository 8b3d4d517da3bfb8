// Window classes and windows: making and destroying them, showing,
// enabling, titles, painting state, and finding them; the types and message
// numbers every window call shares. Messages, timers and waits are in
// win_message.h, rectangles, metrics and focus in win_geometry.h; programs
// get all three through win32.h.
//
// A window is a class, a title, styles, a rectangle, a visibility, an owning
// thread and a procedure, kept in this process's window table
// (window_table.h); what it paints is kept by the drawing unit (win_gdi.h).
// Window handles are small numbers never reused within a process; every call
// checks them and fails with ERROR_INVALID_WINDOW_HANDLE for a destroyed or
// unknown window. A window belongs to the thread that created it.
//
// Top-level windows are published in the machine's run state
// (window_record.h; updated on every change) and journaled (kind `window`:
// create|destroy, handle, class, title), so that `desk windows` lists them
// and `desk close` posts WM_CLOSE to one through the process channel
// (window_publishing.h).
#pragma once

#include "platform/calls/kernel/win_base.h"

typedef WORD ATOM;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

// WM_CREATE's lParam points at this.
struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_PAINT 0x000F
#define WM_ERASEBKGND 0x0014
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_POWERBROADCAST 0x0218
#define WM_USER 0x0400
#define WM_APP 0x8000

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_RESTORE 9

#define WS_OVERLAPPEDWINDOW 0x00CF0000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_APPWINDOW 0x00040000L

#define CW_USEDEFAULT (static_cast<int>(0x80000000))

// Class names compare without case. Fails with ERROR_CLASS_ALREADY_EXISTS
// for a name this process has registered.
ATOM RegisterClassA(const WNDCLASSA* windowClass);

// Sends WM_CREATE (lParam: CREATESTRUCTA*) before returning; a procedure
// answering -1 makes the call fail. WS_VISIBLE shows the window at once.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
// WM_CLOSE destroys the window; WM_SETTEXT sets and WM_GETTEXT copies its title.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Only the owning thread may destroy a window (ERROR_ACCESS_DENIED). Sends
// WM_DESTROY and kills the window's timers.
BOOL DestroyWindow(HWND hwnd);
// Returns whether the window was visible before.
BOOL ShowWindow(HWND hwnd, int command);
BOOL UpdateWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
// A disabled window (WS_DISABLED, or EnableWindow FALSE) takes no input: a
// modal dialog disables its owner while it runs. Sends WM_ENABLE on a
// change; returns whether the window was disabled before.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
// A WM_SETTEXT sent to the window (served by its own thread when called from
// another one).
BOOL SetWindowTextA(HWND hwnd, LPCSTR text);
// The window's own thread asks its procedure (WM_GETTEXT); another thread
// reads the title directly, as the platform does, so it never blocks.
int GetWindowTextA(HWND hwnd, LPSTR text, int maxCount);
// This process's top-level windows; either name may be null (any). Both
// compare without case.
HWND FindWindowA(LPCSTR className, LPCSTR windowName);
// The owning thread's id (the kernel's thread id); the process id into `pid`.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);

// Minimised by ShowWindow(SW_MINIMIZE or SW_SHOWMINIMIZED) until shown
// normally or restored.
BOOL IsIconic(HWND hwnd);
// A child's parent, or a top-level window's owner.
HWND GetParent(HWND hwnd);
// A child by its id (the `menu` argument of CreateWindowExA for a child).
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND hwnd);

// Painting. A window becomes invalid when shown, moved or resized and by
// InvalidateRect (the whole client area: the layer keeps no update region).
// GetMessageA and PeekMessageA hand out WM_PAINT for a visible invalid
// window of the thread once no posted message waits; UpdateWindow sends it
// at once. BeginPaint or DefWindowProcA's WM_PAINT make the window valid.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);

#include <string>
#include <vector>

namespace layer {

// Marks the window painted (BeginPaint does it).
void ValidateWindow(HWND hwnd);
// A window's styles as created.
DWORD WindowStyle(HWND hwnd);
DWORD WindowExStyle(HWND hwnd);
// A window's children in the order they were created.
std::vector<HWND> ChildWindows(HWND parent);
// A window's handle as the run state, the journal and pictures name it
// ("0x" and hex digits), and as desk reads it back.
std::string HandleText(HWND hwnd);

}  // namespace layer

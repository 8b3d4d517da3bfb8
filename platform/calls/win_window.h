// Window classes, windows, messages, the message loop and timers.
//
// Maps onto in-process queues, one per thread (thread_queue.h), each waiting
// in poll() on its EventLoop: an eventfd for posts and wakes, the timers'
// deadlines, and any descriptor the layer watches. A window is a class, a
// title, styles, a rectangle, a visibility, an owning thread and a
// procedure; what it paints is kept by the drawing unit (win_gdi.h).
//
// Window handles are small numbers never reused within a process; every call
// checks them and fails with ERROR_INVALID_WINDOW_HANDLE for a destroyed or
// unknown window. A window belongs to the thread that created it: a message
// sent to it from another thread is queued to that thread and served by its
// next GetMessage, PeekMessage, MsgWaitForMultipleObjects, cross-thread
// SendMessage or modal loop, while the sender waits (still serving what is
// sent to it, so two threads sending to each other never deadlock).
//
// Top-level windows are published in the machine's run state (kind `window`:
// handle, class, title, visible; updated on every change) and journaled
// (kind `window`: create|destroy, handle, class, title), so that `desk
// windows` lists them and `desk close` posts WM_CLOSE to one through the
// process channel (process_channel.h).
#pragma once

#include "platform/calls/win_base.h"

struct HWND__;
typedef HWND__* HWND;
struct HMENU__;
typedef HMENU__* HMENU;
struct HICON__;
typedef HICON__* HICON;
typedef HICON HCURSOR;
struct HBRUSH__;
typedef HBRUSH__* HBRUSH;
typedef WORD ATOM;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

struct POINT {
    LONG x;
    LONG y;
};
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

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

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define CW_USEDEFAULT (static_cast<int>(0x80000000))

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_SENDMESSAGE 0x0040
#define QS_ALLINPUT 0x04FF

#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CONTROL_ID_NOT_FOUND 1421L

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

// > 0 for a message, 0 for WM_QUIT, -1 on error (a bad window filter).
BOOL GetMessageA(LPMSG message, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageA(LPMSG message, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// No keyboard messages are generated: always FALSE.
BOOL TranslateMessage(const MSG* message);
// Calls the window's procedure (or a WM_TIMER's TIMERPROC); 0 for a thread message.
LRESULT DispatchMessageA(const MSG* message);
// Any thread. A null window posts to the calling thread.
BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// WM_TIMER to the window (or to the thread, for a null window) every `ms`
// milliseconds (at least 10), real time. The window's thread only.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Geometry. A window's rectangle is kept in screen coordinates: a
// top-level window's as created or moved (CW_USEDEFAULT gives 0), a child's
// (WS_CHILD) from its parent's client area. A window without WS_CHILD that
// is given a parent is a top-level window owned by it, destroyed with it.
// The client area is the rectangle less the frame: 3 pixels each side for a
// dialog frame (WS_DLGFRAME, WS_THICKFRAME or WS_EX_DLGMODALFRAME), 1 for a
// plain border, and a caption of SM_CYCAPTION pixels below the top frame
// with WS_CAPTION.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);
// A window standing for the screen: its rectangle is the machine's
// `desktop` setting (1024x768 by default).
HWND GetDesktopWindow();
// The screen from the `desktop` setting; icons 32 (small 16); a caption of
// 18 and the frames above.
int GetSystemMetrics(int index);
// Minimised by ShowWindow(SW_MINIMIZE or SW_SHOWMINIMIZED) until shown
// normally or restored.
BOOL IsIconic(HWND hwnd);
// A child's parent, or a top-level window's owner.
HWND GetParent(HWND hwnd);
// A child by its id (the `menu` argument of CreateWindowExA for a child).
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND hwnd);
// The calling thread's keyboard focus: WM_KILLFOCUS to the old window,
// WM_SETFOCUS to the new. Returns the previous focus.
HWND SetFocus(HWND hwnd);
HWND GetFocus();

// Painting. A window becomes invalid when shown, moved or resized and by
// InvalidateRect (the whole client area: the layer keeps no update region).
// GetMessageA and PeekMessageA hand out WM_PAINT for a visible invalid
// window of the thread once no posted message waits; UpdateWindow sends it
// at once. BeginPaint or DefWindowProcA's WM_PAINT make the window valid.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);

// Waits for one of `handles` (waitable kernel objects) to be signalled, for
// input of `wakeMask` (QS_*) in the calling thread's queue, or for `ms`.
// Returns WAIT_OBJECT_0 + i for handle i, WAIT_OBJECT_0 + count for input,
// WAIT_TIMEOUT or WAIT_FAILED. Calls other threads send to this one are
// served while it waits. Only waitAll = FALSE is supported.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms,
                                DWORD wakeMask);

#include <string>
#include <vector>

namespace layer {

// Marks the window painted (BeginPaint does it).
void ValidateWindow(HWND hwnd);
// The frame a window of these styles has on each side: left, top (caption
// included), right, bottom.
RECT FrameInsets(DWORD style, DWORD exStyle);
// A window's styles as created.
DWORD WindowStyle(HWND hwnd);
DWORD WindowExStyle(HWND hwnd);
// A window's children in the order they were created.
std::vector<HWND> ChildWindows(HWND parent);
// A window's handle as the run state, the journal and pictures name it
// ("0x" and hex digits), and as desk reads it back.
std::string HandleText(HWND hwnd);

}  // namespace layer

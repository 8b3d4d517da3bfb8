// Window classes, windows and their lifetime: making, destroying, showing,
// enabling, titles, and finding them (see win_window.h).
#include "platform/calls/user/win_window.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/warning.h"
#include "platform/calls/user/power_broadcast.h"
#include "platform/calls/user/thread_queue.h"
#include "platform/calls/user/win_geometry.h"
#include "platform/calls/user/win_message.h"
#include "platform/calls/user/window_on_screen.h"
#include "platform/calls/user/window_publishing.h"
#include "platform/calls/user/window_table.h"
#include "platform/desktop/screen.h"
#include "platform/linux/close_signals.h"
#include "platform/machine/machine.h"
#include "platform/machine/process_channel.h"
#include "platform/machine/run_state.h"
#include "platform/machine/test_seams.h"

using namespace layer::window_table;
using layer::HandleText;
using layer::ThreadQueue;

namespace {

// Windows of a thread that ends go with it, quietly: their procedures may
// refer to what the thread has already torn down.
void DropWindowsOfThread(DWORD threadId) {
    // Windows are taken out of the table under its lock, and Unpublish runs only after the lock is
    // released. No WM_DESTROY is sent to any of them.
    std::vector<std::shared_ptr<Window>> gone;
    {
        Table& t = Windows();
        std::lock_guard<std::mutex> guard(t.lock);
        for (auto it = t.windows.begin(); it != t.windows.end();) {
            if (it->second->thread == threadId) {
                gone.push_back(it->second);
                it = t.windows.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& window : gone)
        Unpublish(window);
}

// Marks the window destroying first, so that a DestroyWindow from its own WM_DESTROY returns at
// once and the child scan below skips it. WM_DESTROY goes to the window before its children go, so
// its procedure still sees them. Afterwards it removes children and owned windows, the focus, the
// table entry and the published record, in that order.
void DestroyTree(const std::shared_ptr<Window>& window) {
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        window->destroying = true;
    }
    ThreadQueue::Current()->KillTimersOf(window->handle);
    CallProc(window, WM_DESTROY, 0, 0);
    std::vector<std::shared_ptr<Window>> children;
    {
        Table& t = Windows();
        std::lock_guard<std::mutex> guard(t.lock);
        for (const auto& [handle, w] : t.windows) {
            // Both children and owned windows go, but only those of the same thread that are not
            // already being destroyed.
            if ((w->parent == window->handle || w->owner == window->handle) && !w->destroying &&
                w->thread == window->thread)
                children.push_back(w);
        }
    }
    // In creation order, so a dialog's controls go as they came.
    std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
        // Handles grow by 4 from nextHandle as windows are made, so ascending handle order is
        // creation order.
        return reinterpret_cast<uintptr_t>(a->handle) < reinterpret_cast<uintptr_t>(b->handle);
    });
    for (const auto& child : children)
        DestroyTree(child);
    // The focus must never name a handle that no longer exists.
    if (Focus() == window->handle)
        Focus() = nullptr;
    {
        Table& t = Windows();
        std::lock_guard<std::mutex> guard(t.lock);
        t.windows.erase(reinterpret_cast<uintptr_t>(window->handle));
    }
    Unpublish(window);
}

// Null text sets an empty title. An unchanged title returns before Publish, so re-setting the same
// text adds nothing to the journal. Publish runs after the lock is released.
void SetTitle(const std::shared_ptr<Window>& window, LPCSTR text) {
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        std::string title = text ? text : "";
        if (window->title == title)
            return;
        window->title = std::move(title);
    }
    Publish(window).Ignore();  // journaled; the window is whole
}

}  // namespace

namespace layer {

std::string HandleText(HWND hwnd) {
    return HandleNumberText(HandleNumber(hwnd));  // as the run-state records write it
}

// Clears the invalid flag, so UpdateWindow sends no further WM_PAINT until something invalidates
// the window again.
void ValidateWindow(HWND hwnd) {
    if (auto window = Lookup(hwnd)) {
        std::lock_guard<std::mutex> guard(Windows().lock);
        window->invalid = false;
    }
}

DWORD WindowStyle(HWND hwnd) {
    auto window = Lookup(hwnd);
    return window ? window->style : 0;
}

DWORD WindowExStyle(HWND hwnd) {
    auto window = Lookup(hwnd);
    return window ? window->exStyle : 0;
}

// Only direct children count, not owned windows. A null parent gives an empty list even though
// top-level windows have a null parent. The list is sorted by handle, which is creation order.
std::vector<HWND> ChildWindows(HWND parent) {
    std::vector<HWND> handles;
    {
        Table& t = Windows();
        std::lock_guard<std::mutex> guard(t.lock);
        for (const auto& [handle, w] : t.windows) {
            if (w->parent == parent && parent && !w->destroying)
                handles.push_back(w->handle);
        }
    }
    std::sort(handles.begin(), handles.end(), [](HWND a, HWND b) {
        return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
    });
    return handles;
}

// "Top-level" means no parent, so owned windows such as dialogs are included. Windows being
// destroyed are left out.
std::vector<HWND> OwnTopLevelWindows() {
    std::vector<HWND> handles;
    Table& t = Windows();
    std::lock_guard<std::mutex> guard(t.lock);
    for (const auto& [handle, w] : t.windows) {
        if (!w->parent && !w->destroying)
            handles.push_back(w->handle);
    }
    return handles;
}

}  // namespace layer

// Class names are matched without regard to ASCII case, so after "MyWnd" is registered, "mywnd"
// fails with ERROR_CLASS_ALREADY_EXISTS. The entry keeps the name as given, and atom-form names
// are rejected.
ATOM RegisterClassA(const WNDCLASSA* windowClass) {
    if (!windowClass || !windowClass->lpfnWndProc || !windowClass->lpszClassName ||
        IS_INTRESOURCE(windowClass->lpszClassName) || !*windowClass->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Table& t = Windows();
    std::lock_guard<std::mutex> guard(t.lock);
    std::string key = layer::LowerAscii(windowClass->lpszClassName);
    if (t.classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    WindowClass entry{windowClass->lpszClassName, t.nextAtom++, windowClass->lpfnWndProc};
    t.classes[key] = entry;
    return entry.atom;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    // An unknown parent fails here without setting an error code.
    if (parent && !Lookup(parent))
        return nullptr;
    // The thread has a queue from its first window on: messages other
    // threads post or send to the window before its loop starts are kept.
    ThreadQueue::Current();
    auto window = std::make_shared<Window>();
    {
        Table& t = Windows();
        std::lock_guard<std::mutex> guard(t.lock);
        const WindowClass* found = nullptr;
        // A class is found either by its atom (an integer-resource name) or by its lowercased
        // name.
        for (const auto& [key, c] : t.classes) {
            bool byAtom = className && IS_INTRESOURCE(className) &&
                          c.atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(className));
            if (byAtom ||
                (className && !IS_INTRESOURCE(className) && key == layer::LowerAscii(className)))
                found = &c;
        }
        if (!found) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        window->handle = reinterpret_cast<HWND>(OwnHandle(t.nextHandle));
        t.nextHandle += 4;
        window->thread = ThisThread();
        window->className = found->name;
        window->proc = found->proc;
        // WS_CHILD decides what `parent` means: the parent of a child, or the owner of a top-level
        // window. Only children take their control id from `menu`.
        bool child = (style & WS_CHILD) != 0;
        window->parent = child ? parent : nullptr;
        window->owner = child ? nullptr : parent;
        window->style = style;
        window->exStyle = exStyle;
        window->id = child ? static_cast<int>(reinterpret_cast<intptr_t>(menu)) : 0;
        window->title = windowName ? windowName : "";
        window->visible = (style & WS_VISIBLE) != 0;
        // A window made visible starts invalid, so the first UpdateWindow paints it.
        window->invalid = window->visible;
        window->iconic = (style & WS_MINIMIZE) != 0;
        window->disabled = (style & WS_DISABLED) != 0;
        // CW_USEDEFAULT positions become 0, and CW_USEDEFAULT or negative sizes become 0. A
        // child's position is relative to its parent's client area but is stored on the screen:
        // client origin (100,50) with x=10, y=20, w=30, h=40 gives {110,70,140,110}.
        int left = x == CW_USEDEFAULT ? 0 : x;
        int top = y == CW_USEDEFAULT ? 0 : y;
        int w = width == CW_USEDEFAULT || width < 0 ? 0 : width;
        int h = height == CW_USEDEFAULT || height < 0 ? 0 : height;
        if (child) {
            auto p = t.windows.find(reinterpret_cast<uintptr_t>(parent));
            if (p == t.windows.end()) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            RECT origin = ClientOnScreen(*p->second);
            left += origin.left;
            top += origin.top;
        }
        window->rect = RECT{left, top, left + w, top + h};
        t.windows[reinterpret_cast<uintptr_t>(window->handle)] = window;
    }
    HWND hwnd = window->handle;
    CREATESTRUCTA create{
        param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        windowName, className, exStyle};
    // A WM_CREATE answer of -1 undoes the window, and the call fails with ERROR_INVALID_PARAMETER.
    if (CallProc(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The procedure may have destroyed the window during WM_CREATE. The call then returns null
    // without setting an error.
    if (!IsWindow(hwnd))
        return nullptr;  // it destroyed itself while being created
    // Everything from here on applies to top-level windows only: serving requests, hooks,
    // publishing and the journal. Children return straight after creation.
    if (!window->parent) {
        // Opened before the record appears, so `desk close` can always reach it.
        if (layer::Status served = layer::ServeRequests(layer::kPostVerb, ServePostRequest);
            !served)
            layer::Warn(served.text());
        // The thread-end hook is registered once per process, when the first top-level window is
        // created.
        static std::once_flag hooked;
        std::call_once(hooked, [] { ThreadQueue::OnThreadEnd(DropWindowsOfThread); });
        // From its first window on, a program stops on SIGTERM and SIGINT
        // the way it stops when the platform asks it to: by WM_CLOSE.
        if (layer::Status watched = layer::InstallCloseSignals([] {
                // Each of the program's top-level windows gets WM_CLOSE. The handler reports
                // whether there was any window to close.
                std::vector<HWND> windows = layer::OwnTopLevelWindows();
                for (HWND hwnd : windows)
                    PostMessageA(hwnd, WM_CLOSE, 0, 0);
                return !windows.empty();
            });
            !watched)
            layer::Warn(watched.text());
        // And it hears of a resume from suspend, as every program with a
        // window does there.
        layer::HearResumes();
        std::string title;
        {
            std::lock_guard<std::mutex> guard(Windows().lock);
            // The machine folder and the title are read under the lock before Publish. The folder
            // is cleared again if publishing fails.
            window->machine = layer::CurrentMachine().Folder();
            title = window->title;
        }
        if (layer::Status s = Publish(window); !s) {
            // Nothing half-made: no other process could find or reach it.
            {
                std::lock_guard<std::mutex> guard(Windows().lock);
                window->machine.clear();  // nothing of it was journaled
            }
            DestroyWindow(hwnd);
            SetLastError(s.code());
            return nullptr;
        }
        // The journal entry is written only after Publish succeeds, so a failed creation leaves no
        // "create" record.
        layer::Journal("window", {"create", HandleText(hwnd), AnsiToUtf8(window->className),
                                  AnsiToUtf8(title)});
    }
    return hwnd;
}

// An unknown window gets 0 for every message.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto window = Lookup(hwnd);
    if (!window)
        return 0;
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_SETTEXT:
            SetTitle(window, reinterpret_cast<LPCSTR>(lParam));
            return TRUE;
        case WM_GETTEXT: {
            char* buffer = reinterpret_cast<char*>(lParam);
            // wParam is the buffer size including the terminator. Title "Hello" with wParam 4
            // copies "Hel" and returns 3. With wParam 0 the buffer is left untouched.
            if (!buffer || wParam == 0)
                return 0;
            std::lock_guard<std::mutex> guard(Windows().lock);
            size_t n = std::min<size_t>(window->title.size(), wParam - 1);
            std::memcpy(buffer, window->title.data(), n);
            buffer[n] = '\0';
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: {
            std::lock_guard<std::mutex> guard(Windows().lock);
            return static_cast<LRESULT>(window->title.size());
        }
        // Default painting only marks the window valid, so UpdateWindow does not send WM_PAINT
        // again.
        case WM_PAINT:
            layer::ValidateWindow(hwnd);
            return 0;
        case WM_ERASEBKGND:
            return TRUE;
        default:
            return 0;
    }
}

BOOL DestroyWindow(HWND hwnd) {
    auto window = Lookup(hwnd);
    if (!window)
        return FALSE;
    // Only the window's own thread may destroy it; any other thread gets ERROR_ACCESS_DENIED.
    if (window->thread != ThisThread()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        if (window->destroying)
            return TRUE;  // called again from its own WM_DESTROY
    }
    DestroyTree(window);
    return TRUE;
}

// Every command except SW_HIDE makes the window visible, and only some commands change the
// minimised state. The return value is the earlier visibility. Only a change of visibility is
// published; a change of minimised state alone is not.
BOOL ShowWindow(HWND hwnd, int command) {
    auto window = Lookup(hwnd);
    if (!window)
        return FALSE;
    bool was;
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        was = window->visible;
        window->visible = command != SW_HIDE;
        if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED)
            window->iconic = true;
        else if (command == SW_SHOWNORMAL || command == SW_RESTORE)
            window->iconic = false;
        if (window->visible && !was)
            window->invalid = true;
    }
    if (was != (command != SW_HIDE))
        Publish(window).Ignore();  // journaled; the window is whole
    return was ? TRUE : FALSE;
}

// WM_PAINT is sent synchronously and only to a window that is both invalid and visible. Any known
// window gets TRUE.
BOOL UpdateWindow(HWND hwnd) {
    auto window = Lookup(hwnd);
    if (!window)
        return FALSE;
    bool paint;
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        paint = window->invalid && window->visible;
    }
    if (paint)
        SendMessageA(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

// Windows in this process are checked first, then other processes' windows through RemoteWindow.
BOOL IsWindow(HWND hwnd) {
    {
        Table& t = Windows();
        std::lock_guard<std::mutex> guard(t.lock);
        if (hwnd && t.windows.count(reinterpret_cast<uintptr_t>(hwnd)))
            return TRUE;
    }
    return RemoteWindow(hwnd) ? TRUE : FALSE;
}

// Returns TRUE when the window was disabled before. WM_ENABLE is sent only when the state actually
// changes.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
    auto window = Lookup(hwnd);
    if (!window)
        return FALSE;
    bool was;
    std::vector<HWND> owned;
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        was = window->disabled;
        window->disabled = !enable;
        for (const auto& [handle, w] : Windows().windows) {
            if (w->owner == hwnd && !w->destroying)
                owned.push_back(w->handle);
        }
    }
    if (was != !enable) {
        SendMessageA(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
        // A window over a disabled owner is modal on the screen.
        for (HWND w : owned)
            layer::WindowChangedOnScreen(w);
    }
    return was ? TRUE : FALSE;
}

namespace {

// What the Is* questions share: FALSE for an unknown window, else `is` of
// it, read under the table's lock.
template <typename Is>
BOOL AskWindow(HWND hwnd, Is is) {
    auto window = Lookup(hwnd);
    if (!window)
        return FALSE;
    std::lock_guard<std::mutex> guard(Windows().lock);
    return is(*window) ? TRUE : FALSE;
}

}  // namespace

BOOL IsWindowEnabled(HWND hwnd) {
    return AskWindow(hwnd, [](const Window& w) { return !w.disabled; });
}

BOOL IsWindowVisible(HWND hwnd) {
    return AskWindow(hwnd, [](const Window& w) { return w.visible; });
}

// The title goes through WM_SETTEXT, so the window's procedure sees the change. The default
// handler stores the text and republishes it.
BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
    if (!Lookup(hwnd))
        return FALSE;
    return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

// On the window's own thread the text comes from WM_GETTEXT through its procedure. From another
// thread the stored title is copied directly under the lock. Both return the count without the
// terminator.
int GetWindowTextA(HWND hwnd, LPSTR text, int maxCount) {
    auto window = Lookup(hwnd);
    if (!window)
        return 0;
    if (!text || maxCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (window->thread == ThisThread())
        return static_cast<int>(SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(maxCount),
                                             reinterpret_cast<LPARAM>(text)));
    std::lock_guard<std::mutex> guard(Windows().lock);
    size_t n = std::min<size_t>(window->title.size(), static_cast<size_t>(maxCount) - 1);
    std::memcpy(text, window->title.data(), n);
    text[n] = '\0';
    return static_cast<int>(n);
}

// Only this process's top-level windows are searched first. Names match without regard to ASCII
// case, and a null argument matches anything. Other processes' windows are searched only when no
// local window matches.
HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
    HWND best = nullptr;
    {
        Table& t = Windows();
        std::lock_guard<std::mutex> guard(t.lock);
        for (const auto& [handle, w] : t.windows) {
            if (w->parent || w->destroying)
                continue;
            if (className && layer::LowerAscii(className) != layer::LowerAscii(w->className))
                continue;
            if (windowName && layer::LowerAscii(windowName) != layer::LowerAscii(w->title))
                continue;
            // The oldest match, so repeated searches agree.
            if (!best || handle < reinterpret_cast<uintptr_t>(best))
                best = w->handle;
        }
    }
    if (best)
        return best;
    best = FindRemoteWindow(className, windowName);
    if (!best)
        layer::TestDelayAfterNoWindow();
    return best;
}

// A local window reports this process's id. A remote window reports its owning process's id. An
// unknown handle gives 0 and leaves *processId unchanged.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    auto window = Lookup(hwnd);
    if (!window) {
        auto remote = RemoteWindow(hwnd);
        if (!remote)
            return 0;
        if (processId)
            *processId = static_cast<DWORD>(remote->owner.pid);
        return remote->thread;
    }
    if (processId)
        *processId = static_cast<DWORD>(::getpid());
    return window->thread;
}

BOOL IsIconic(HWND hwnd) {
    return AskWindow(hwnd, [](const Window& w) { return w.iconic; });
}

// A child gives its parent; a top-level window gives its owner, or null.
HWND GetParent(HWND hwnd) {
    auto window = Lookup(hwnd);
    if (!window)
        return nullptr;
    return window->parent ? window->parent : window->owner;
}

// Only direct children with that id count, and the oldest one wins. An unknown dialog returns null
// without an error code.
HWND GetDlgItem(HWND dialog, int id) {
    if (!Lookup(dialog))
        return nullptr;
    {
        Table& t = Windows();
        std::lock_guard<std::mutex> guard(t.lock);
        HWND found = nullptr;
        for (const auto& [handle, w] : t.windows) {
            if (w->parent == dialog && w->id == id && !w->destroying &&
                (!found || handle < reinterpret_cast<uintptr_t>(found)))
                found = w->handle;
        }
        if (found)
            return found;
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    auto window = Lookup(hwnd);
    return window ? window->id : 0;
}

// The rectangle and the erase flag are ignored; the whole window becomes invalid until it is
// painted or validated.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    auto window = Lookup(hwnd);
    if (!window)
        return FALSE;
    std::lock_guard<std::mutex> guard(Windows().lock);
    window->invalid = true;
    return TRUE;
}

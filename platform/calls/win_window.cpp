// Window classes, windows and messages (see win_window.h).
#include "platform/calls/win_window.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/calls/handles.h"
#include "platform/machine/machine.h"
#include "platform/machine/process_channel.h"
#include "platform/calls/thread_queue.h"
#include "platform/linux/close_signals.h"
#include "platform/calls/win_codepage.h"
#include "platform/calls/win_gdi.h"
#include "platform/calls/win_process.h"

namespace {

namespace fs = std::filesystem;
using layer::ThreadQueue;

// The kernel thread id is used, the same id that is stored in Window::thread and compared against
// throughout.
DWORD ThisThread() {
    return static_cast<DWORD>(::gettid());
}

// Only ASCII A–Z are lowered, so class and title matching ignore case for ASCII letters only.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The name is kept as registered, in its original case; the table key is its lower-case form.
struct WindowClass {
    std::string name;
    ATOM atom = 0;
    WNDPROC proc = nullptr;
};

// Each window is a shared_ptr, so a caller that looked it up keeps a usable object even after the
// window is erased from the table.
struct Window {
    HWND handle = nullptr;
    DWORD thread = 0;
    std::string className;
    WNDPROC proc = nullptr;
    HWND parent = nullptr;  // children only (WS_CHILD)
    HWND owner = nullptr;   // top-level windows only
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;  // a child's control id
    // Guarded by the table's lock once the window is in the table.
    std::string title;  // ANSI code page, as the programs pass it
    RECT rect{};        // screen coordinates
    bool visible = false;
    bool invalid = false;
    bool iconic = false;
    bool disabled = false;
    bool destroying = false;
    // The machine the window is published in; empty until it is.
    fs::path machine;
};

struct Table {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
    std::unordered_map<std::string, WindowClass> classes;  // by lower-case name
    // Small numbers, never reused: a stale handle stays invalid. A handle
    // carries its process's id above them (OwnHandle), so the handles of one
    // machine's processes never collide and a handle found in another
    // process's run-state record can be used here as it is.
    uintptr_t nextHandle = 0x10010;
    // Atoms are handed out from 0xC000, one per registered class, and are never reused.
    ATOM nextAtom = 0xC000;
    // Keeps run-state writes of one window in the order of its changes.
    std::mutex publishLock;
};

Table& Windows() {
    static Table* table = new Table;  // threads may end after static destructors
    return *table;
}

static_assert(sizeof(uintptr_t) == 8, "window handles carry the owner's pid in their upper half");

// pid 0x1234 and number 0x10010 give the handle 0x0000123400010010.
uintptr_t OwnHandle(uintptr_t number) {
    return (static_cast<uintptr_t>(::getpid()) << 32) | number;
}

// The upper 32 bits hold the pid. A small handle without a pid gives 0, which RemoteWindow
// rejects.
int PidOfHandle(HWND hwnd) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(hwnd) >> 32);
}

// Only this process's table is searched. A null or unknown handle sets ERROR_INVALID_WINDOW_HANDLE
// and returns null.
std::shared_ptr<Window> Lookup(HWND hwnd) {
    Table& t = Windows();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.windows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (hwnd && it != t.windows.end())
        return it->second;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

// The procedure is called with no table lock held; procedures call back into these functions,
// which take the lock again.
LRESULT CallProc(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam,
                 LPARAM lParam) {
    return window->proc(window->handle, message, wParam, lParam);
}

using layer::HandleText;

std::string AnsiToUtf8(std::string_view text) {
    return layer::WideToUtf8(layer::NarrowToWide(text, CP_ACP));
}

// The run-state record of a live top-level window of another process of this
// machine, for a handle that is not one of ours.
std::optional<layer::RunRecord> RemoteWindow(HWND hwnd) {
    // A handle carrying this process's pid, or no pid at all, is never looked up remotely.
    int pid = PidOfHandle(hwnd);
    if (pid <= 0 || pid == ::getpid())
        return std::nullopt;
    std::string id = HandleText(hwnd);
    // A record matches only when both its pid and its handle text match.
    for (auto& r : layer::ListRecords(layer::CurrentMachine().Folder(), "window")) {
        if (r.pid == pid && r.id == id)
            return std::move(r);
    }
    return std::nullopt;
}

// Run state and journal are written only while the machine the window was
// published in is still this process's machine: a window outliving a test's
// temporary machine must not create a default machine on its way out.
bool InItsMachine(const Window& window) {
    std::error_code ec;
    return !window.machine.empty() && layer::DefaultMachineFolder() == window.machine &&
           fs::exists(window.machine / "settings", ec);
}

void Publish(const std::shared_ptr<Window>& window) {
    Table& t = Windows();
    // publishLock is held across both the snapshot and the write, so two updates of a window reach
    // the run state in the order they happened. t.lock covers the snapshot only.
    std::lock_guard<std::mutex> order(t.publishLock);
    std::map<std::string, std::string> fields;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        // A window being destroyed is not published, so a late title or visibility change cannot
        // bring back a record Unpublish removed.
        if (window->destroying || !InItsMachine(*window))
            return;
        fields = {{"handle", HandleText(window->handle)},
                  {"class", AnsiToUtf8(window->className)},
                  {"title", AnsiToUtf8(window->title)},
                  {"visible", window->visible ? "yes" : "no"},
                  {"thread", std::to_string(window->thread)}};
    }
    layer::PublishRecord("window", HandleText(window->handle), fields);
}

void Unpublish(const std::shared_ptr<Window>& window) {
    // What it painted goes with it (children and hidden windows paint too).
    layer::DropWindowPicture(window->handle);
    Table& t = Windows();
    std::lock_guard<std::mutex> order(t.publishLock);
    if (!InItsMachine(*window))
        return;
    layer::RemoveRecord("window", HandleText(window->handle));
    std::string title;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        title = window->title;
    }
    layer::Journal("window", {"destroy", HandleText(window->handle), AnsiToUtf8(window->className),
                              AnsiToUtf8(title)});
}

// A window posted to from another process: only messages whose parameters
// are plain numbers can cross; a pointer from another address space would
// be garbage here.
void ServePostRequest(const std::vector<std::string>& fields) {
    if (fields.size() != 4)
        return;
    // Base 0 accepts both the "0x…" handle text and the decimal numbers PostMessageA sends.
    auto number = [](const std::string& s) { return std::strtoull(s.c_str(), nullptr, 0); };
    HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(number(fields[0])));
    if (PidOfHandle(hwnd) != ::getpid())
        return;  // only our own windows: never pass a request on
    UINT message = static_cast<UINT>(number(fields[1]));
    // These three carry pointers in lParam, so they are dropped.
    if (message == WM_CREATE || message == WM_SETTEXT || message == WM_GETTEXT)
        return;
    PostMessageA(hwnd, message, static_cast<WPARAM>(number(fields[2])),
                 static_cast<LPARAM>(number(fields[3])));
}

// Windows of a thread that ends go with it, quietly: their procedures may
// refer to what the thread has already torn down.
void DropWindowsOfThread(DWORD threadId) {
    // The windows are collected under the lock and unpublished after it is released, because
    // Unpublish takes t.lock itself. Their procedures get no WM_DESTROY.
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

// The keyboard focus of the calling thread.
HWND& Focus() {
    // The focus is per thread, so each thread has its own.
    static thread_local HWND focus = nullptr;
    return focus;
}

// The window standing for the screen: no table entry, never destroyed.
HWND DesktopHandle() {
    // 0x10000 lies below the first table number, 0x10010, so the desktop never equals a real
    // window.
    return reinterpret_cast<HWND>(OwnHandle(0x10000));
}

RECT DesktopRect() {
    const auto& s = layer::CurrentMachine().settings();
    return RECT{0, 0, s.DesktopWidth(), s.DesktopHeight()};
}

RECT ClientOnScreen(const Window& w) {
    // The client area is the window rect minus the frame insets, clamped so a rect smaller than
    // its frame becomes empty rather than inverted.
    RECT in = layer::FrameInsets(w.style, w.exStyle);
    RECT r{w.rect.left + in.left, w.rect.top + in.top, w.rect.right - in.right,
           w.rect.bottom - in.bottom};
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

// Children move with their parent; the table's lock is held.
void ShiftChildren(Table& t, HWND parent, LONG dx, LONG dy) {
    // Grandchildren are shifted through the recursion. Every child moves by the same delta as its
    // parent.
    for (auto& [handle, w] : t.windows) {
        if (w->parent != parent)
            continue;
        w->rect.left += dx;
        w->rect.right += dx;
        w->rect.top += dy;
        w->rect.bottom += dy;
        ShiftChildren(t, w->handle, dx, dy);
    }
}

void DestroyTree(const std::shared_ptr<Window>& window) {
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        // The flag goes up first: Publish then skips the window, a nested DestroyWindow returns
        // early, and the searches below and elsewhere pass it over.
        window->destroying = true;
    }
    // The window's timers are killed before WM_DESTROY, so none fires into a procedure that is
    // tearing down.
    ThreadQueue::Current()->KillTimersOf(window->handle);
    CallProc(window, WM_DESTROY, 0, 0);
    std::vector<std::shared_ptr<Window>> children;
    {
        Table& t = Windows();
        std::lock_guard<std::mutex> guard(t.lock);
        for (const auto& [handle, w] : t.windows) {
            // Both children and owned windows go, but only those of the same thread; windows of
            // other threads are left alone.
            if ((w->parent == window->handle || w->owner == window->handle) && !w->destroying &&
                w->thread == window->thread)
                children.push_back(w);
        }
    }
    // In creation order, so a dialog's controls go as they came.
    std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
        return reinterpret_cast<uintptr_t>(a->handle) < reinterpret_cast<uintptr_t>(b->handle);
    });
    for (const auto& child : children)
        DestroyTree(child);
    // Only this thread's focus can refer to the window, since SetFocus accepts own-thread windows
    // only.
    if (Focus() == window->handle)
        Focus() = nullptr;
    {
        Table& t = Windows();
        std::lock_guard<std::mutex> guard(t.lock);
        // The window leaves the table only after its descendants, so they could still reach it
        // during their WM_DESTROY.
        t.windows.erase(reinterpret_cast<uintptr_t>(window->handle));
    }
    Unpublish(window);
}

void SetTitle(const std::shared_ptr<Window>& window, LPCSTR text) {
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        // A null text becomes an empty title. An unchanged title returns before Publish, so no
        // redundant record write happens.
        std::string title = text ? text : "";
        if (window->title == title)
            return;
        window->title = std::move(title);
    }
    Publish(window);
}

// WM_PAINT for the calling thread's oldest visible invalid window that the
// filters admit; it stays invalid until painted, as on the platform.
bool PaintMessage(MSG* message, HWND hwnd, UINT first, UINT last) {
    // A 0,0 filter admits everything; any other filter must include WM_PAINT.
    if ((first || last) && (WM_PAINT < first || WM_PAINT > last))
        return false;
    DWORD self = ThisThread();
    HWND found = nullptr;
    {
        Table& t = Windows();
        std::lock_guard<std::mutex> guard(t.lock);
        for (const auto& [handle, w] : t.windows) {
            if (w->thread != self || !w->invalid || !w->visible || w->destroying)
                continue;
            if (hwnd && w->handle != hwnd)
                continue;
            // Handles grow with creation, so the smallest handle is the oldest window.
            if (!found || handle < reinterpret_cast<uintptr_t>(found))
                found = w->handle;
        }
    }
    if (!found)
        return false;
    *message = MSG{found, WM_PAINT, 0, 0, layer::MessageTime(), {0, 0}};
    return true;
}

}  // namespace

namespace layer {

// pid 0x1234 gives "0x123400010010". Lower-case hex without padding is the form matched against
// run-state records.
std::string HandleText(HWND hwnd) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hwnd)));
    return text;
}

void ValidateWindow(HWND hwnd) {
    if (auto window = Lookup(hwnd)) {
        std::lock_guard<std::mutex> guard(Windows().lock);
        window->invalid = false;
    }
}

// A dialog or thick frame takes precedence over a plain border. A thick frame with a full
// WS_CAPTION gives {3, 21, 3, 3}: a frame of 3 and a caption of 18 on top.
RECT FrameInsets(DWORD style, DWORD exStyle) {
    LONG frame = 0;
    if ((style & (WS_DLGFRAME | WS_THICKFRAME)) || (exStyle & WS_EX_DLGMODALFRAME))
        frame = GetSystemMetrics(SM_CXDLGFRAME);
    else if (style & WS_BORDER)
        frame = GetSystemMetrics(SM_CXBORDER);
    LONG caption = (style & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYCAPTION) : 0;
    return RECT{frame, frame + caption, frame, frame};
}

// An unknown window gives 0, and Lookup sets the error.
DWORD WindowStyle(HWND hwnd) {
    auto window = Lookup(hwnd);
    return window ? window->style : 0;
}

DWORD WindowExStyle(HWND hwnd) {
    auto window = Lookup(hwnd);
    return window ? window->exStyle : 0;
}

// A null parent yields nothing. Sorting by handle returns the children in creation order.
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

// This list is unsorted and covers every thread; owned windows count as top level, since only
// parent is tested.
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

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
    // A null procedure, a null name, an atom-style name or an empty name is refused.
    if (!windowClass || !windowClass->lpfnWndProc || !windowClass->lpszClassName ||
        IS_INTRESOURCE(windowClass->lpszClassName) || !*windowClass->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Table& t = Windows();
    std::lock_guard<std::mutex> guard(t.lock);
    // Duplicates are checked case-insensitively: "Main" after "MAIN" fails with
    // ERROR_CLASS_ALREADY_EXISTS.
    std::string key = Lower(windowClass->lpszClassName);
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
    // A parent must be a window of this process; Lookup sets the error otherwise.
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
        // An integer-resource className matches by atom; a string matches by lower-case name.
        for (const auto& [key, c] : t.classes) {
            bool byAtom = className && IS_INTRESOURCE(className) &&
                          c.atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(className));
            if (byAtom || (className && !IS_INTRESOURCE(className) && key == Lower(className)))
                found = &c;
        }
        if (!found) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        window->handle = reinterpret_cast<HWND>(OwnHandle(t.nextHandle));
        // The step of 4 keeps handle numbers distinct and increasing, which the oldest-first
        // searches rely on.
        t.nextHandle += 4;
        window->thread = ThisThread();
        window->className = found->name;
        window->proc = found->proc;
        bool child = (style & WS_CHILD) != 0;
        window->parent = child ? parent : nullptr;
        // For a top-level window the parent argument becomes the owner.
        window->owner = child ? nullptr : parent;
        window->style = style;
        window->exStyle = exStyle;
        // For a child, the menu argument is its control id.
        window->id = child ? static_cast<int>(reinterpret_cast<intptr_t>(menu)) : 0;
        window->title = windowName ? windowName : "";
        window->visible = (style & WS_VISIBLE) != 0;
        // A window created visible starts invalid, so the first message loop paints it.
        window->invalid = window->visible;
        window->iconic = (style & WS_MINIMIZE) != 0;
        window->disabled = (style & WS_DISABLED) != 0;
        // CW_USEDEFAULT places the window at 0; a default or negative size becomes 0.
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
            // Child positions are given relative to the parent's client area but stored in screen
            // coordinates.
            RECT origin = ClientOnScreen(*p->second);
            left += origin.left;
            top += origin.top;
        }
        window->rect = RECT{left, top, left + w, top + h};
        // The window is in the table before WM_CREATE, so its procedure can already use the
        // handle.
        t.windows[reinterpret_cast<uintptr_t>(window->handle)] = window;
    }
    HWND hwnd = window->handle;
    CREATESTRUCTA create{
        param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        windowName, className, exStyle};
    // WM_CREATE returning −1 destroys the window and fails creation.
    if (CallProc(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!IsWindow(hwnd))
        return nullptr;  // it destroyed itself while being created
    // Only top-level windows open the post channel, install the close signals, and are published
    // and journaled.
    if (!window->parent) {
        // Opened before the record appears, so `desk close` can always reach it.
        if (layer::Status served = layer::ServeRequests("post", ServePostRequest); !served)
            std::fprintf(stderr, "kestrand: %s\n", served.text().c_str());
        // The thread-end hook is installed once per process, whichever thread creates its first
        // top-level window.
        static std::once_flag hooked;
        std::call_once(hooked, [] { ThreadQueue::OnThreadEnd(DropWindowsOfThread); });
        // From its first window on, a program stops on SIGTERM and SIGINT
        // the way it stops when the platform asks it to: by WM_CLOSE.
        if (layer::Status watched = layer::InstallCloseSignals(); !watched)
            std::fprintf(stderr, "kestrand: %s\n", watched.text().c_str());
        std::string title;
        {
            std::lock_guard<std::mutex> guard(Windows().lock);
            // The machine folder is stored under the lock because Publish and Unpublish read it
            // through InItsMachine.
            window->machine = layer::CurrentMachine().Folder();
            title = window->title;
        }
        Publish(window);
        layer::Journal("window", {"create", HandleText(hwnd), AnsiToUtf8(window->className),
                                  AnsiToUtf8(title)});
    }
    return hwnd;
}

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto window = Lookup(hwnd);
    if (!window)
        return 0;
    switch (message) {
        case WM_CLOSE:
            // By default WM_CLOSE destroys the window.
            DestroyWindow(hwnd);
            return 0;
        case WM_SETTEXT:
            SetTitle(window, reinterpret_cast<LPCSTR>(lParam));
            return TRUE;
        case WM_GETTEXT: {
            char* buffer = reinterpret_cast<char*>(lParam);
            if (!buffer || wParam == 0)
                return 0;
            std::lock_guard<std::mutex> guard(Windows().lock);
            // wParam counts the terminator: with a 5-byte buffer and the title "Hello", "Hell" is
            // copied and 4 is returned.
            size_t n = std::min<size_t>(window->title.size(), wParam - 1);
            std::memcpy(buffer, window->title.data(), n);
            buffer[n] = '\0';
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: {
            std::lock_guard<std::mutex> guard(Windows().lock);
            return static_cast<LRESULT>(window->title.size());
        }
        case WM_PAINT:
            // The default WM_PAINT handling validates the window, which ends the repeated WM_PAINT
            // that PaintMessage synthesizes.
            layer::ValidateWindow(hwnd);
            return 0;
        case WM_ERASEBKGND:
            // Returning TRUE reports the background as erased.
            return TRUE;
        default:
            return 0;
    }
}

BOOL DestroyWindow(HWND hwnd) {
    auto window = Lookup(hwnd);
    if (!window)
        return FALSE;
    // Only the thread that created the window may destroy it.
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

BOOL ShowWindow(HWND hwnd, int command) {
    auto window = Lookup(hwnd);
    if (!window)
        return FALSE;
    bool was;
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        was = window->visible;
        // Every command except SW_HIDE makes the window visible, including the minimizing ones.
        window->visible = command != SW_HIDE;
        if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED)
            window->iconic = true;
        else if (command == SW_SHOWNORMAL || command == SW_RESTORE)
            window->iconic = false;
        if (window->visible && !was)
            window->invalid = true;
    }
    // The record is rewritten only when visibility changes. The result is the visibility before
    // the call.
    if (was != (command != SW_HIDE))
        Publish(window);
    return was ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
    auto window = Lookup(hwnd);
    if (!window)
        return FALSE;
    bool paint;
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        // WM_PAINT is sent directly only to a window that is both invalid and visible.
        paint = window->invalid && window->visible;
    }
    if (paint)
        SendMessageA(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    {
        Table& t = Windows();
        std::lock_guard<std::mutex> guard(t.lock);
        // The local table is checked first; a miss then searches other processes' run-state
        // records.
        if (hwnd && t.windows.count(reinterpret_cast<uintptr_t>(hwnd)))
            return TRUE;
    }
    return RemoteWindow(hwnd) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    auto window = Lookup(hwnd);
    if (!window)
        return FALSE;
    bool was;
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        was = window->disabled;
        // WM_ENABLE goes out only on a change. The result is TRUE when the window was disabled
        // before.
        window->disabled = !enable;
    }
    if (was != !enable)
        SendMessageA(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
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

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
    if (!Lookup(hwnd))
        return FALSE;
    // The text goes through the window's procedure. The result is what the procedure returns,
    // which is TRUE from DefWindowProcA.
    return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextA(HWND hwnd, LPSTR text, int maxCount) {
    auto window = Lookup(hwnd);
    if (!window)
        return 0;
    if (!text || maxCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // On the owning thread the text is fetched through WM_GETTEXT. Any other thread copies the
    // stored title directly, without calling the procedure.
    if (window->thread == ThisThread())
        return static_cast<int>(SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(maxCount),
                                             reinterpret_cast<LPARAM>(text)));
    std::lock_guard<std::mutex> guard(Windows().lock);
    // maxCount includes the terminator, the same rule as WM_GETTEXT.
    size_t n = std::min<size_t>(window->title.size(), static_cast<size_t>(maxCount) - 1);
    std::memcpy(text, window->title.data(), n);
    text[n] = '\0';
    return static_cast<int>(n);
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
    HWND best = nullptr;
    {
        Table& t = Windows();
        std::lock_guard<std::mutex> guard(t.lock);
        for (const auto& [handle, w] : t.windows) {
            // Only top-level windows are considered. A null filter matches any value, and
            // comparisons ignore ASCII case.
            if (w->parent || w->destroying)
                continue;
            if (className && Lower(className) != Lower(w->className))
                continue;
            if (windowName && Lower(windowName) != Lower(w->title))
                continue;
            // The oldest match, so repeated searches agree.
            if (!best || handle < reinterpret_cast<uintptr_t>(best))
                best = w->handle;
        }
    }
    if (best)
        return best;
    // Then the other processes of the machine, through their run-state
    // records (titles there are UTF-8); a record of a process that has gone
    // is never listed.
    std::string wantClass = className ? Lower(AnsiToUtf8(className)) : "";
    std::string wantTitle = windowName ? Lower(AnsiToUtf8(windowName)) : "";
    uintptr_t found = 0;
    for (const auto& r : layer::ListRecords(layer::CurrentMachine().Folder(), "window")) {
        if (r.pid == ::getpid())
            continue;
        auto field = [&](const char* name) {
            auto it = r.fields.find(name);
            return it == r.fields.end() ? std::string() : it->second;
        };
        if (className && Lower(field("class")) != wantClass)
            continue;
        if (windowName && Lower(field("title")) != wantTitle)
            continue;
        uintptr_t handle = std::strtoull(field("handle").c_str(), nullptr, 0);
        // The smallest handle wins here too. The result is null when no record matches.
        if (handle && (!found || handle < found))
            found = handle;
    }
    return reinterpret_cast<HWND>(found);
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    auto window = Lookup(hwnd);
    if (!window) {
        // For a remote window the pid comes from the record and the thread from its "thread"
        // field; a missing field gives 0.
        auto remote = RemoteWindow(hwnd);
        if (!remote)
            return 0;
        if (processId)
            *processId = static_cast<DWORD>(remote->pid);
        auto thread = remote->fields.find("thread");
        return thread == remote->fields.end()
                   ? 0
                   : static_cast<DWORD>(std::strtoul(thread->second.c_str(), nullptr, 10));
    }
    if (processId)
        *processId = static_cast<DWORD>(::getpid());
    return window->thread;
}

BOOL GetMessageA(LPMSG message, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!message) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (hwnd && !Lookup(hwnd))
        return -1;
    auto queue = ThreadQueue::Current();
    // The call blocks until a queued message passes the filters or a paint is due, turning the
    // loop between tries.
    while (!queue->Take(message, hwnd, filterMin, filterMax, true) &&
           !PaintMessage(message, hwnd, filterMin, filterMax))
        queue->Loop().Turn({}, -1);
    // WM_QUIT gives 0 and any other message 1; bad arguments give −1.
    return message->message == WM_QUIT ? 0 : 1;
}

BOOL PeekMessageA(LPMSG message, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!message) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (hwnd && !Lookup(hwnd))
        return FALSE;
    auto queue = ThreadQueue::Current();
    queue->Loop().Turn({}, 0);  // due timers and watches, without waiting
    // A queued message takes precedence over a synthesized WM_PAINT. PM_REMOVE affects only queued
    // messages.
    bool found = queue->Take(message, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ||
                 PaintMessage(message, hwnd, filterMin, filterMax);
    return found ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) {
    // No key translation happens here, so the result is always FALSE.
    return FALSE;
}

LRESULT DispatchMessageA(const MSG* message) {
    if (!message) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A timer message carrying a callback in lParam calls that callback instead of the window's
    // procedure.
    if (message->message == WM_TIMER && message->lParam) {
        reinterpret_cast<TIMERPROC>(message->lParam)(message->hwnd, WM_TIMER, message->wParam,
                                                     layer::MessageTime());
        return 0;
    }
    if (!message->hwnd)
        return 0;
    auto window = Lookup(message->hwnd);
    if (!window)
        return 0;
    return CallProc(window, message->message, message->wParam, message->lParam);
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG posted{hwnd, message, wParam, lParam, layer::MessageTime(), {0, 0}};
    // A null window posts a thread message to the caller's own queue.
    if (!hwnd)
        return ThreadQueue::Current()->Post(posted) ? TRUE : FALSE;
    auto window = Lookup(hwnd);
    if (!window) {
        // A window of another process: through its process channel, which
        // carries plain numbers only (a pointer parameter would mean nothing
        // there).
        auto remote = RemoteWindow(hwnd);
        if (!remote)
            return FALSE;
        // The numbers travel as decimal text; the receiver's ServePostRequest parses them and
        // rejects pointer-carrying messages.
        if (!layer::SendRequest(remote->pid, remote->startTime,
                                {"post", HandleText(hwnd), std::to_string(message),
                                 std::to_string(wParam), std::to_string(lParam)})) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        return TRUE;
    }
    // The message goes to the queue of the thread that owns the window, not the caller's.
    auto queue = window->thread == ThisThread() ? ThreadQueue::Current()
                                                : ThreadQueue::OfThread(window->thread);
    if (!queue || !queue->Post(posted)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    auto queue = ThreadQueue::OfThread(threadId);
    if (!queue ||
        !queue->Post(MSG{nullptr, message, wParam, lParam, layer::MessageTime(), {0, 0}})) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return TRUE;
}

// Within this process only: no program sends to another process's window,
// and a call that waits for another process's answer would need a reply path
// the process channel does not have. A remote handle fails as an unknown one.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto window = Lookup(hwnd);
    if (!window)
        return 0;
    // On the owning thread the call is direct; from another thread it waits for that thread to run
    // it.
    if (window->thread == ThisThread())
        return CallProc(window, message, wParam, lParam);
    auto queue = ThreadQueue::OfThread(window->thread);
    if (!queue) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The window may be gone by the time its thread gets to the call.
    return queue->SendAndWait([hwnd, message, wParam, lParam]() -> LRESULT {
        auto target = Lookup(hwnd);
        return target ? CallProc(target, message, wParam, lParam) : 0;
    });
}

void PostQuitMessage(int exitCode) {
    ThreadQueue::Current()->PostQuit(exitCode);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC proc) {
    if (hwnd) {
        auto window = Lookup(hwnd);
        if (!window)
            return 0;
        // Only the owning thread may set a timer on a window; null-window timers need no check.
        if (window->thread != ThisThread()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    return ThreadQueue::Current()->SetTimer(hwnd, id, ms, proc);
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    if (hwnd && !Lookup(hwnd))
        return FALSE;
    if (!ThreadQueue::Current()->KillTimer(hwnd, id)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms,
                                DWORD wakeMask) {
    // waitAll is not supported; a count with no handle array is invalid.
    if (waitAll || (count && !handles)) {
        SetLastError(waitAll ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<layer::KernelObject>> objects;
    std::vector<int> fds;
    for (DWORD i = 0; i < count; ++i) {
        auto object = layer::LookupHandle(handles[i]);
        // Each handle must have a descriptor that can be polled, or the whole wait fails.
        if (!object || object->WaitDescriptor() < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        fds.push_back(object->WaitDescriptor());
        objects.push_back(std::move(object));
    }
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    auto queue = ThreadQueue::Current();
    // A zero timeout still turns the loop once, so timers that are due can post input before the
    // checks.
    if (ms == 0)
        queue->Loop().Turn(fds, 0);  // a poll: lets due timers count as input
    while (true) {
        for (DWORD i = 0; i < count; ++i) {
            // When several objects are signaled, the lowest index is reported.
            if (objects[i]->IsSignaled())
                return WAIT_OBJECT_0 + i;
        }
        // Served here whatever the mask: a thread waiting for another that
        // is sending to it would otherwise wait for ever.
        bool served = queue->ServeSent();
        if ((served && (wakeMask & QS_SENDMESSAGE)) || queue->HasInput(wakeMask))
            return WAIT_OBJECT_0 + count;
        int timeout = -1;
        if (ms != INFINITE) {
            // Rounding up keeps 0.4 ms left from becoming a 0 ms poll that spins; the wait ends
            // only when no time is left.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return WAIT_TIMEOUT;
            // The remaining time is clamped to what the loop's int timeout can hold.
            timeout = static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
        }
        queue->Loop().Turn(fds, timeout);
    }
}

namespace {

// What GetWindowRect and GetClientRect share: the argument check, the
// desktop (whose window and client area are both the whole screen), and
// `of` read under the table's lock.
template <typename Of>
BOOL ReadRect(HWND hwnd, RECT* rect, Of of) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The desktop has no table entry, so it is answered here before Lookup.
    if (hwnd && hwnd == DesktopHandle()) {
        *rect = DesktopRect();
        return TRUE;
    }
    auto window = Lookup(hwnd);
    if (!window)
        return FALSE;
    std::lock_guard<std::mutex> guard(Windows().lock);
    *rect = of(*window);
    return TRUE;
}

}  // namespace

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    return ReadRect(hwnd, rect, [](const Window& w) { return w.rect; });
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    return ReadRect(hwnd, rect, [](const Window& w) {
        RECT client = ClientOnScreen(w);
        // The client rect starts at 0,0. A window 200 wide with side insets of 3 has a client 194
        // wide.
        return RECT{0, 0, client.right - client.left, client.bottom - client.top};
    });
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    auto window = Lookup(hwnd);
    if (!window)
        return FALSE;
    {
        Table& t = Windows();
        std::lock_guard<std::mutex> guard(t.lock);
        if (window->parent) {
            // Child coordinates are relative to the parent's client area, as in CreateWindowExA; a
            // missing parent leaves them as screen coordinates.
            auto p = t.windows.find(reinterpret_cast<uintptr_t>(window->parent));
            if (p != t.windows.end()) {
                RECT origin = ClientOnScreen(*p->second);
                x += origin.left;
                y += origin.top;
            }
        }
        // The delta is taken from the old position, so children follow by the same amount.
        LONG dx = x - window->rect.left;
        LONG dy = y - window->rect.top;
        // Negative sizes become 0.
        window->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
        ShiftChildren(t, window->handle, dx, dy);
        // The window is marked invalid even when hidden; repaint only decides whether UpdateWindow
        // runs now.
        window->invalid = true;
    }
    if (repaint)
        UpdateWindow(hwnd);
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
    RECT r;
    if (!point || !GetWindowRect(hwnd, &r))
        return FALSE;
    // The desktop has no frame, so no insets apply to it.
    if (hwnd != DesktopHandle()) {
        RECT in = layer::FrameInsets(layer::WindowStyle(hwnd), layer::WindowExStyle(hwnd));
        r.left += in.left;
        r.top += in.top;
    }
    point->x += r.left;
    point->y += r.top;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
    // The client origin comes from mapping 0,0 to the screen, and subtracting it inverts
    // ClientToScreen.
    POINT origin{0, 0};
    if (!point || !ClientToScreen(hwnd, &origin))
        return FALSE;
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

HWND GetDesktopWindow() {
    return DesktopHandle();
}

// These are fixed values except the screen size, which comes from the machine's settings; an
// unknown index gives 0.
int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN:
            return layer::CurrentMachine().settings().DesktopWidth();
        case SM_CYSCREEN:
            return layer::CurrentMachine().settings().DesktopHeight();
        case SM_CYCAPTION:
            return 18;
        case SM_CXBORDER:
        case SM_CYBORDER:
            return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME:
            return 3;
        case SM_CXICON:
        case SM_CYICON:
            return 32;
        case SM_CXSMICON:
        case SM_CYSMICON:
            return 16;
        default:
            return 0;
    }
}

BOOL IsIconic(HWND hwnd) {
    return AskWindow(hwnd, [](const Window& w) { return w.iconic; });
}

HWND GetParent(HWND hwnd) {
    auto window = Lookup(hwnd);
    if (!window)
        return nullptr;
    // A child reports its parent and a top-level window its owner.
    return window->parent ? window->parent : window->owner;
}

HWND GetDlgItem(HWND dialog, int id) {
    if (!Lookup(dialog))
        return nullptr;
    {
        Table& t = Windows();
        std::lock_guard<std::mutex> guard(t.lock);
        HWND found = nullptr;
        for (const auto& [handle, w] : t.windows) {
            // Among controls sharing an id, the oldest one wins.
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

HWND SetFocus(HWND hwnd) {
    HWND previous = Focus();
    if (hwnd) {
        auto window = Lookup(hwnd);
        // Only a window of the calling thread can take focus; null clears the focus.
        if (!window || window->thread != ThisThread())
            return nullptr;
    }
    if (previous == hwnd)
        return previous;
    Focus() = hwnd;
    // The previous window is checked first, since it may have been destroyed since it got focus.
    if (previous && IsWindow(previous))
        SendMessageA(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd)
        SendMessageA(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
}

HWND GetFocus() {
    HWND focus = Focus();
    // A focus handle whose window is gone reads as null.
    return focus && Lookup(focus) ? focus : nullptr;
}

// The rect and the erase flag are ignored; the whole window becomes invalid.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    auto window = Lookup(hwnd);
    if (!window)
        return FALSE;
    std::lock_guard<std::mutex> guard(Windows().lock);
    window->invalid = true;
    return TRUE;
}

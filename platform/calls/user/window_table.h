// The window table: every window of this process, its classes, and what
// the window units (win_window, win_message, win_geometry, window_publishing)
// share of it. The platform keeps this in the window manager; here it is one
// table per process, behind one lock, keyed by handle.
//
// A handle is a small number never reused, with the process's id in its
// upper 32 bits (OwnHandle), so the handles of one machine's processes never
// collide and a handle found in another process's run-state record can be
// used here as it is.
//
// Tested through win_window_test.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/calls/user/win_window.h"
namespace layer::window_table {

struct WindowClass {
    std::string name;
    ATOM atom = 0;
    WNDPROC proc = nullptr;
};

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
    HICON captionIcon = nullptr;  // drawn in the caption (WM_SETICON)
    // The machine the window is published in; empty until it is.
    std::filesystem::path machine;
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
    ATOM nextAtom = 0xC000;
    // Keeps run-state writes of one window in the order of its changes.
    std::mutex publishLock;
};

Table& Windows();
// The table's window for `hwnd`; null (ERROR_INVALID_WINDOW_HANDLE) when
// it has none.
std::shared_ptr<Window> Lookup(HWND hwnd);
LRESULT CallProc(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam);

// The calling thread's kernel id, which owns the windows it makes.
DWORD ThisThread();
uintptr_t OwnHandle(uintptr_t number);
int PidOfHandle(HWND hwnd);
uint64_t HandleNumber(HWND hwnd);

std::string AnsiToUtf8(std::string_view text);

// The keyboard focus of the calling thread.
HWND& Focus();
// A window's client area in screen coordinates; the table's lock is held.
RECT ClientOnScreen(const Window& w);

}  // namespace layer::window_table

namespace layer {

// This process's top-level windows that are not being destroyed.
std::vector<HWND> OwnTopLevelWindows();

}  // namespace layer

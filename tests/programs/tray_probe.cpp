// A small tray program for the shell tests: a hidden window "Tray Probe" with
// a tray icon whose click opens a popup menu, as the controller does it. It
// prints one line for each thing it gets, so a test can follow it:
//
//   ready HWND              window and icon are in place
//   tray ID MOUSE           the icon's callback message
//   menu at X Y             before it shows the menu
//   menu closed RESULT      what TrackPopupMenu returned
//   command ID              WM_COMMAND
//   power EVENT             WM_POWERBROADCAST
//   close                   WM_CLOSE (then it ends with exit code 0)
#include <cstdio>

#include "platform/win32.h"

namespace {

constexpr UINT kTrayId = 13398;
constexpr UINT kTrayMessage = 0x500;
constexpr WORD kEnabledIcon = 131;
constexpr WORD kDisableMenu = 130;
constexpr UINT kDisableCommand = 32772;
constexpr UINT kCancelCommand = 2;

const layer::ResourceTable resources(
    {{131, "enabled"}, {132, "disabled"}},
    {{129, {{"SysTray", {{MF_STRING, 32771, "&Enable"}, {MF_STRING, 2, "Cancel"}}}}},
     {130, {{"SysTray", {{MF_STRING, 32772, "&Disable"}, {MF_STRING, 2, "Cancel"}}}}}});

HINSTANCE instance;

void Say(const char* format, unsigned long a, unsigned long b = 0) {
    std::printf(format, a, b);
    std::fflush(stdout);
}

void ShowMenu(HWND hwnd) {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    bool is9x = GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
    HMENU menu = is9x ? LoadMenuA(instance, MAKEINTRESOURCEA(kDisableMenu))
                      : LoadMenuW(instance, MAKEINTRESOURCEW(kDisableMenu));
    HMENU popup = menu ? GetSubMenu(menu, 0) : nullptr;
    if (!popup)
        return;
    if (is9x) {
        ModifyMenuA(popup, 0, MF_BYPOSITION | MF_STRING, kDisableCommand, "Disable");
        ModifyMenuA(popup, 1, MF_BYPOSITION | MF_STRING, kCancelCommand, "Cancel");
    } else {
        ModifyMenuW(popup, 0, MF_BYPOSITION | MF_STRING, kDisableCommand, u"Disable");
        ModifyMenuW(popup, 1, MF_BYPOSITION | MF_STRING, kCancelCommand, u"Cancel");
    }
    POINT at{};
    GetCursorPos(&at);
    SetForegroundWindow(hwnd);
    Say("menu at %lu %lu\n", static_cast<unsigned long>(at.x), static_cast<unsigned long>(at.y));
    BOOL result = TrackPopupMenu(popup, 0, at.x, at.y, 0, hwnd, nullptr);
    Say("menu closed %lu\n", static_cast<unsigned long>(result));
    DestroyMenu(popup);
    DestroyMenu(menu);
}

LRESULT CALLBACK ProbeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kTrayMessage:
            Say("tray %lu %lu\n", static_cast<unsigned long>(wParam),
                static_cast<unsigned long>(lParam));
            if (lParam == WM_LBUTTONUP || lParam == WM_RBUTTONUP)
                ShowMenu(hwnd);
            return 0;
        case WM_COMMAND:
            Say("command %lu\n", static_cast<unsigned long>(wParam));
            return 0;
        case WM_POWERBROADCAST:
            Say("power %lu\n", static_cast<unsigned long>(wParam));
            break;
        case WM_CLOSE:
            Say("close\n", 0);
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY: {
            NOTIFYICONDATAA data{};
            data.cbSize = 88;
            data.hWnd = hwnd;
            data.uID = kTrayId;
            Shell_NotifyIconA(NIM_DELETE, &data);
            PostQuitMessage(0);
            return 0;
        }
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

int main() {
    instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = ProbeProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "TrayProbe";
    if (!RegisterClassA(&windowClass))
        return 1;
    HWND hwnd = CreateWindowExA(0, "TrayProbe", "Tray Probe", 0, 0, 0, 0, 0, nullptr, nullptr,
                                instance, nullptr);
    if (!hwnd)
        return 1;
    NOTIFYICONDATAA data{};
    data.cbSize = 88;
    data.hWnd = hwnd;
    data.uID = kTrayId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kTrayMessage;
    data.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(kEnabledIcon));
    std::snprintf(data.szTip, sizeof data.szTip, "Tray Probe 1.0");
    if (!Shell_NotifyIconA(NIM_ADD, &data))
        return 1;
    DestroyIcon(data.hIcon);
    Say("ready 0x%lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hwnd)));
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

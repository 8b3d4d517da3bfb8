// Implements listener_control.h.
#include "controller/listener_control.h"

#include <cstring>

#include "controller/controller_state.h"
#include "controller/driver_access.h"
#include "controller/serial_link.h"
#include "controller/tray_icons.h"
#include "src3/family.h"
#include "src3/product_names.h"
#include "src3/registry.h"

BYTE listening = 0;
BYTE userEnabled = 0;

namespace {

// The tray icons and the two tray menus, compiled in. Their item texts are
// placeholders: the string files' words replace them when a menu opens.
const layer::ResourceTable resources(
    {{IDI_ENABLED, "remote control, listening", TrayIconImages(true)},
     {IDI_DISABLED, "remote control, switched off", TrayIconImages(false)}},
    {{IDR_TRAY_ENABLE,
      {{"SysTray", {{MF_STRING, IDM_ENABLE, "&Enable"}, {MF_STRING, IDM_CANCEL, "Cancel"}}}}},
     {IDR_TRAY_DISABLE,
      {{"SysTray", {{MF_STRING, IDM_DISABLE, "&Disable"}, {MF_STRING, IDM_CANCEL, "Cancel"}}}}}});

constexpr DWORD NOTIFYICONDATAA_SIZE = 88;

// Copies the tip into the record's 64-byte field: at most 63 bytes and the
// terminator, and never the first half of a double-byte character.
void CopyTip(char (&field)[64], LPCSTR tip) {
    const size_t limit = sizeof field - 1;
    size_t n = 0;
    while (tip[n] && n < limit) {
        size_t step = IsDBCSLeadByteEx(CP_OEMCP, static_cast<BYTE>(tip[n])) && tip[n + 1] ? 2 : 1;
        if (n + step > limit)
            break;
        n += step;
    }
    std::memcpy(field, tip, n);
    field[n] = 0;
}

// The popup of a tray menu with its two items set; null when it cannot be had.
// `menu` receives the loaded menu, which owns the popup.
HMENU LoadTrayMenu(WORD resource, UINT command, const SStrW& text, HMENU& menu) {
    HMENU popup = nullptr;
    if (SIsWin9x()) {
        menu = LoadMenuA(appInstance, MAKEINTRESOURCEA(resource));
        popup = menu ? GetSubMenu(menu, 0) : nullptr;
        if (popup) {
            ModifyMenuA(popup, 0, MF_BYPOSITION | MF_STRING, command, SStrA(text).Text());
            ModifyMenuA(popup, 1, MF_BYPOSITION | MF_STRING, IDM_CANCEL, SStrA(cancelText).Text());
        }
    } else {
        menu = LoadMenuW(appInstance, MAKEINTRESOURCEW(resource));
        popup = menu ? GetSubMenu(menu, 0) : nullptr;
        if (popup) {
            ModifyMenuW(popup, 0, MF_BYPOSITION | MF_STRING, command, text.Text());
            ModifyMenuW(popup, 1, MF_BYPOSITION | MF_STRING, IDM_CANCEL, cancelText.Text());
        }
    }
    return popup;
}

bool MeansEnabled(const SStrW& value) {
    return value.Length() == 0 || value.Text()[0] == '1';
}

}  // namespace

bool SetTrayIcon(DWORD action, WORD icon, LPCSTR tip) {
    HICON loaded = nullptr;
    if (icon != 0) {
        loaded = LoadIconA(appInstance, MAKEINTRESOURCEA(icon));
        if (!loaded)
            return false;
    }
    NOTIFYICONDATAA data;
    std::memset(&data, 0, sizeof data);
    // The record's size on the platform, whatever this build's layout.
    data.cbSize = NOTIFYICONDATAA_SIZE;
    data.hWnd = mainWindow;
    data.uID = TRAY_ICON_ID;
    data.uCallbackMessage = WM_TRAYNOTIFY;
    data.uFlags = NIF_MESSAGE;
    if (loaded) {
        data.uFlags |= NIF_ICON;
        data.hIcon = loaded;
    }
    if (tip) {
        data.uFlags |= NIF_TIP;
        CopyTip(data.szTip, tip);
    }
    BOOL result = Shell_NotifyIconA(action, &data);
    if (loaded)
        DestroyIcon(loaded);
    return result != FALSE;
}

void StartListening() {
    if (listening)
        return;
    listening = 1;
    SendStartRequest();
    if (portHandle == INVALID_HANDLE_VALUE && !OpenSerialPort()) {
        StopListening();
        return;
    }
    if (!SerialReaderRunning() && !StartSerialReader()) {
        StopListening();
        return;
    }
    SetTrayIcon(NIM_MODIFY, IDI_ENABLED, nullptr);
}

void StopListening() {
    if (!listening)
        return;
    // Ended safely and its handle released before the port closes.
    StopSerialReader();
    if (portHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(portHandle);
        portHandle = INVALID_HANDLE_VALUE;
    }
    SendStopRequest();
    SetTrayIcon(NIM_MODIFY, IDI_DISABLED, nullptr);
    listening = 0;
}

void ApplyInitialState() {
    if (IsReceptionBlocked()) {
        listening = 1;
        StopListening();
        return;
    }
    SStrW value;
    SRegReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, ENABLE_VALUE, value);
    if (!MeansEnabled(value)) {
        listening = 1;
        userEnabled = 0;
        StopListening();
        return;
    }
    listening = 0;
    userEnabled = 1;
    StartListening();
}

void OnEnableCommand() {
    userEnabled = 1;
    StartListening();
    SRegWriteString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, ENABLE_VALUE, u"1");
}

void OnDisableCommand() {
    userEnabled = 0;
    StopListening();
    SRegWriteString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, ENABLE_VALUE, u"0");
}

void OnTimerTick() {
    if (!userEnabled)
        return;
    if (IsReceptionBlocked())
        StopListening();
    else
        StartListening();
}

void OnPowerBroadcast(WPARAM event) {
    if ((event == PBT_APMRESUMECRITICAL || event == PBT_APMRESUMESUSPEND ||
         event == PBT_APMRESUMESTANDBY) &&
        SerialReaderRunning())
        SendStartRequest();
}

void OnTrayNotify(WPARAM iconId, LPARAM mouseMessage) {
    if (iconId != TRAY_ICON_ID)
        return;
    if (IsReceptionBlocked())
        return;
    if (mouseMessage != WM_LBUTTONUP && mouseMessage != WM_RBUTTONUP)
        return;
    const bool running = SerialReaderRunning();
    HMENU menu = nullptr;
    HMENU popup =
        LoadTrayMenu(running ? IDR_TRAY_DISABLE : IDR_TRAY_ENABLE,
                     running ? IDM_DISABLE : IDM_ENABLE, running ? disableText : enableText, menu);
    if (popup) {
        POINT at;
        GetCursorPos(&at);
        TrackPopupMenu(popup, 0, at.x, at.y, 0, mainWindow, nullptr);
    }
    // The popup belongs to the loaded menu: destroying the menu frees both.
    if (menu)
        DestroyMenu(menu);
}

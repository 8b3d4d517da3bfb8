// Implements controller_main.h.
#include "controller/controller_main.h"

#include <cstring>

#include "controller/controller_state.h"
#include "controller/driver_access.h"
#include "controller/listener_control.h"
#include "controller/serial_link.h"
#include "src3/file.h"
#include "src3/lang.h"
#include "src3/language_files.h"
#include "src3/product_names.h"
#include "src3/switches.h"

SIni projectIni;

namespace {

bool LoadFirst(SIni& ini, LPCWSTR name, LPCWSTR fallback) {
    return ini.LoadText(name, 2) || ini.LoadText(fallback, 2);
}

}  // namespace

HANDLE TakeInstanceMutex() {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, CONTROLLER_MUTEX_NAME);
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return INVALID_HANDLE_VALUE;
    }
    return mutex;
}

bool IsAlreadyRunning() {
    return FindWindowA(CONTROLLER_WINDOW_NAME, CONTROLLER_WINDOW_NAME) != nullptr;
}

void ParseCommandLine() {
    static const LPCWSTR kSwitches[] = {u"/v", u"/V", u"-v", u"-V", nullptr};
    LPCWSTR rest = SSwitchArea(GetCommandLineW());
    if (rest && SContainsAny(rest, kSwitches))
        debugView = 1;
}

bool CreateMainWindow() {
    WNDCLASSA windowClass;
    std::memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.hInstance = appInstance;
    windowClass.hCursor = reinterpret_cast<HCURSOR>(LoadIconA(appInstance, MAKEINTRESOURCEA(131)));
    windowClass.lpszClassName = CONTROLLER_WINDOW_NAME;
    if (!RegisterClassA(&windowClass))
        return false;
    mainWindow = CreateWindowExA(0, CONTROLLER_WINDOW_NAME, CONTROLLER_WINDOW_NAME,
                                 WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                 CW_USEDEFAULT, nullptr, nullptr, appInstance, nullptr);
    if (!mainWindow)
        return false;
    if (debugView) {
        ShowWindow(mainWindow, SW_SHOWNORMAL);
        UpdateWindow(mainWindow);
    }
    return true;
}

void LoadProjectInfo() {
    projectIni.GetString(productName, "Proj", "Name", nullptr);
    SStrA version;
    projectIni.GetString(version, "Proj", "Version", nullptr);
    trayTip.Format("%s %s", productName.Text(), version.Text());
}

void LoadMenuTexts() {
    const char* section = projectIni.FindSection("language id");
    // Without a language section the texts keep their English defaults.
    if (!section)
        return;
    SLang lang;
    lang.Parse(section);
    SIni primary;
    SIni fallback;
    SLoadLanguageFile(primary, u"str_%s.txt", lang.primaryCode);
    SLoadLanguageFile(fallback, u"str_%s.txt", lang.defaultCode);
    SLookUpStringW(primary, fallback, "Enable", enableText);
    SLookUpStringW(primary, fallback, "Disable", disableText);
    SLookUpStringW(primary, fallback, "Cancel", cancelText);
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY:
            StopListening();
            PostQuitMessage(static_cast<int>(wParam));
            return 0;
        case WM_COMMAND:
            if (wParam == IDM_ENABLE) {
                OnEnableCommand();
                return 0;
            }
            if (wParam == IDM_DISABLE) {
                OnDisableCommand();
                return 0;
            }
            break;
        case WM_TIMER:
            OnTimerTick();
            return 0;
        case WM_POWERBROADCAST:
            OnPowerBroadcast(wParam);
            break;
        case WM_TRAYNOTIFY:
            OnTrayNotify(wParam, lParam);
            return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int ControllerMain(HINSTANCE instance) {
    appInstance = instance;
    EnterProgramFolder();
    if (!LoadDriver())
        return 0;
    DetectModel();
    if (!LoadFirst(projectIni, PROJECT_FILE_NAME, u"..\\..\\disk1\\proj.txt")) {
        MessageBoxA(nullptr, "Lauch Fail because can not open proj.txt.", "", MB_OK);
        return 0;
    }
    LoadProjectInfo();
    // The window alone cannot decide between two starts at the same instant:
    // neither has made it when both look. The mutex makes the decision one
    // step; the window test still catches a first instance without it.
    HANDLE instanceMutex = TakeInstanceMutex();
    if (instanceMutex == INVALID_HANDLE_VALUE)
        return 0;
    if (IsAlreadyRunning()) {
        if (instanceMutex)
            CloseHandle(instanceMutex);
        return 0;
    }
    ParseCommandLine();
    if (!CreateMainWindow())
        return 0;
    LoadMenuTexts();
    SetTrayIcon(NIM_ADD, IDI_ENABLED, trayTip.Text());
    ApplyInitialState();
    // Tests may shorten the period through the layer's hook; the product's
    // period is POLL_PERIOD_MS.
    SetTimer(mainWindow, POLL_TIMER_ID, layer::TestShortenedPeriod(POLL_PERIOD_MS), nullptr);

    MSG message;
    message.wParam = 0;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }

    // The next start may go ahead while this one shuts down, as it may once
    // the window has gone.
    if (instanceMutex)
        CloseHandle(instanceMutex);
    KillTimer(mainWindow, POLL_TIMER_ID);
    SetTrayIcon(NIM_DELETE, 0, nullptr);
    // A quit that did not come through WM_DESTROY finds the reader running:
    // it is ended before its port is closed.
    StopListening();
    if (portHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(portHandle);
        portHandle = INVALID_HANDLE_VALUE;
    }
    UnloadDriver();
    return static_cast<int>(message.wParam);
}

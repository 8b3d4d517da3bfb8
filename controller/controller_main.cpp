#include "controller/controller_main.h"
#include <cstring>

#include "controller/controller_state.h"
#include "controller/driver_access.h"
#include "controller/listener_control.h"
#include "controller/serial_link.h"
#include "platform/test_seams.h"
#include "src3/file.h"
#include "src3/lang.h"

const char CONTROLLER_WINDOW_NAME[] = "Kestrand Control";
SIni projectIni;

namespace {

bool LoadFirst(SIni& ini, LPCWSTR name, LPCWSTR fallback) {
    return ini.LoadText(name, 2) || ini.LoadText(fallback, 2);
}

// A string file by language code: "str_CODE.txt", else the disk's copy.
void LoadStringFile(SIni& ini, const SStrW& code) {
    SStrW name;
    SStrW fallback;
    name.Format(u"str_%s.txt", code.Text());
    fallback.Format(u"..\\..\\disk1\\str_%s.txt", code.Text());
    LoadFirst(ini, name.Text(), fallback.Text());
}

void LookUpMenuText(const SIni& primary, const SIni& fallback, LPCSTR key, SStrW& text) {
    if (!primary.GetStringW(text, "String", key, key))
        fallback.GetStringW(text, "String", key, key);
}

bool Contains(LPCWSTR text, LPCWSTR piece) {
    for (; *text; ++text) {
        int i = 0;
        while (piece[i] && text[i] == piece[i])
            ++i;
        if (!piece[i])
            return true;
    }
    return false;
}

}  // namespace

bool IsAlreadyRunning() {
    return FindWindowA(CONTROLLER_WINDOW_NAME, CONTROLLER_WINDOW_NAME) != nullptr;
}

void ParseCommandLine() {
    LPCWSTR line = GetCommandLineW();
    LPCWSTR rest = nullptr;
    if (line[0] == '"') {
        for (LPCWSTR p = line + 1; *p; ++p)
            if (*p == '"') {
                rest = p + 1;
                break;
            }
    } else {
        for (LPCWSTR p = line; *p; ++p)
            if (*p == ' ' || *p == '/' || *p == '-' || *p == '\t') {
                rest = p;
                break;
            }
    }
    if (!rest)
        return;
    for (LPCWSTR option : {u"/v", u"/V", u"-v", u"-V"})
        if (Contains(rest, option))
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
    LoadStringFile(primary, lang.primaryCode);
    LoadStringFile(fallback, lang.defaultCode);
    LookUpMenuText(primary, fallback, "Enable", enableText);
    LookUpMenuText(primary, fallback, "Disable", disableText);
    LookUpMenuText(primary, fallback, "Cancel", cancelText);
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
    if (!LoadFirst(projectIni, u"proj.txt", u"..\\..\\disk1\\proj.txt")) {
        MessageBoxA(nullptr, "Lauch Fail because can not open proj.txt.", "", MB_OK);
        return 0;
    }
    LoadProjectInfo();
    if (IsAlreadyRunning())
        return 0;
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

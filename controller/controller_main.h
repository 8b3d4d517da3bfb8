// The controller program's body: start-up, the single-instance rule, the /v
// switch, the hidden window "Kestrand Control" and its procedure, the message
// loop and shutdown.
#pragma once

#include "platform/win32.h"
#include "src3/ini.h"

extern SIni projectIni;

// The whole program; its result is the exit code.
int ControllerMain(HINSTANCE instance);
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The name of the mutex that makes one controller the only one.
inline constexpr char CONTROLLER_MUTEX_NAME[] = "Kestrand Control Instance";
// The instance mutex, new to this process; INVALID_HANDLE_VALUE when another
// controller holds it; NULL when it cannot be made (the window test decides).
HANDLE TakeInstanceMutex();
bool IsAlreadyRunning();
void ParseCommandLine();
bool CreateMainWindow();
void LoadProjectInfo();
void LoadMenuTexts();

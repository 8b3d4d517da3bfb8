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
bool IsAlreadyRunning();
void ParseCommandLine();
bool CreateMainWindow();
void LoadProjectInfo();
void LoadMenuTexts();

// The controller's process-wide state, shared by the UI thread and the serial
// reader thread. There is no lock: each is written only while the other
// thread cannot be reading it (see the notes at each).
#pragma once

#include "platform/win32.h"
#include "src3/str.h"

// The open serial port; written by the UI thread only while no reader exists.
extern HANDLE portHandle;
// The last four frames, oldest first; the reader's own, in debug view only.
extern BYTE frameHistory[12];
// The /v switch; set once at start-up, before any reader exists.
extern BYTE debugView;
// The hidden window; set once at start-up.
extern HWND mainWindow;
// [Proj] Name, the caption of warning boxes; set once at start-up.
extern SStrA productName;
// The program's module: icons and menus are loaded from it.
extern HINSTANCE appInstance;
// "Name Version", the tray icon's tooltip.
extern SStrA trayTip;
// The tray menu's item texts, from the string files.
extern SStrW enableText;
extern SStrW disableText;
extern SStrW cancelText;

// The installation: close a running controller, create the install folder,
// copy every file of the installer's folder into it with the progress
// window showing the percentage, register the product and start the
// controller.
#pragma once

#include "platform/win32.h"
#include "src3/str.h"

// The window the progress window is owned by: the main dialog while it is
// up, else null.
extern HWND installOwnerWindow;
// Set when the install folder could not be created (the program's exit
// code reports it).
extern bool installFolderFailed;
// Set when the product could not be registered (the registry refuses every
// change); the program's exit code reports it too.
extern bool registrationFailed;

void RunInstall();
// The program-files folder with [Proj] Dest appended.
SStrW InstallFolder();
// Up to five WM_CLOSE a second apart, until the controller's window is gone.
void CloseRunningController();
// True when the install folder exists afterwards; otherwise the path and the
// Fail text are shown and false is returned.
bool CreateInstallFolder();
// `progress` is null in silent mode.
void CopyInstallFiles(HWND progress);
// (100 x done) / count, kept within 0..100 whatever the counts.
int CopyPercent(int done, int count);

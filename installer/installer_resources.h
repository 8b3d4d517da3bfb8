// The installer's resources, compiled in: the main dialog (template 102),
// the progress window (template 130) and the installer's one icon (129).
#pragma once

#include "platform/win32.h"

constexpr WORD SETUP_DIALOG_ID = 102;
constexpr int INSTALL_TEXT_ID = 1001;
constexpr int HELP_BUTTON_ID = 3;
constexpr WORD SETUP_ICON_ID = 129;
// The main dialog's window icon; the resources hold none (the title bar
// shows the system's default).
constexpr WORD WINDOW_ICON_ID = 128;

constexpr WORD PROGRESS_DIALOG_ID = 130;
constexpr int PROGRESS_BAR_ID = 1002;

// Does nothing; a program (or a test) that calls it has the tables linked
// in from the installer's library, whatever else it uses.
void EnsureInstallerResources();

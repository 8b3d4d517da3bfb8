// The installer's dialog templates and icon (see installer_resources.h).
// Sizes are dialog units; texts are UTF-8 and reach the windows in the
// machine's ANSI code page.
#include "installer/installer_resources.h"

namespace {

const layer::ResourceTable installerIcons({{SETUP_ICON_ID, "setup"}}, {});

const layer::DialogTable installerDialogs({
    // The main dialog: its texts and caption are replaced at initialisation.
    {SETUP_DIALOG_ID,
     true,
     DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU,
     WS_EX_APPWINDOW,
     0,
     0,
     284,
     109,
     "setup",
     9,
     "新細明體",
     {{"Static", "#129", -1, 17, 21, 20, 20, SS_ICON | WS_VISIBLE},
      {"Static", "Static", INSTALL_TEXT_ID, 56, 7, 221, 51, SS_LEFT | WS_VISIBLE | WS_GROUP},
      {"Button", "確定", HELP_BUTTON_ID, 7, 80, 73, 22, BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP},
      {"Button", "確定", IDOK, 106, 80, 73, 22, BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP},
      {"Button", "取消", IDCANCEL, 204, 80, 73, 22, BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP}}},
    // The progress window: no caption; the hidden static only marks where
    // the bar goes.
    {PROGRESS_DIALOG_ID,
     false,
     DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_VISIBLE,
     0,
     0,
     0,
     206,
     30,
     "",
     10,
     "System",
     {{"Static", "", PROGRESS_BAR_ID, 7, 7, 192, 16, SS_LEFT | WS_GROUP}}},
});

}  // namespace

void EnsureInstallerResources() {}

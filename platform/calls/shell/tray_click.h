// A person's click on a tray icon, as the shell delivers it on the platform:
// the pointer moves to the icon, and the icon's owner window gets the
// callback message it gave Shell_NotifyIcon twice (wParam the icon's id,
// lParam the button's down and then up message).
//
// Here the pointer is the machine's cursor file (read by GetCursorPos) and,
// on a machine with a display, the X pointer too, warped to the icon's place
// in the primary output's corner (GetCursorPos asks the display there); the
// icon is found in the tray's run-state records, and the messages go to the
// owner through its process channel. `desk tray click` and tests use it.
//
// Tested through win_shell_test.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/base/status.h"
#include "platform/calls/kernel/win_base.h"
#include "platform/calls/user/win_window.h"
#include "platform/machine/machine.h"

namespace layer {

// Where the tray shows the icon at `position` (0 the first added): the
// tray fills the desktop's bottom right corner from the right, in the order
// the icons came.
POINT TrayIconPoint(const Settings& settings, size_t position);

struct TrayClick {
    bool right = false;          // the right button, else the left
    std::optional<uint32_t> id;  // the newest icon with this id, else the newest
};

// Clicks an icon of the machine in `machineFolder`: moves the pointer to it
// (on the display too, when the machine has one)
// and posts the button's down and up. Fails (ERROR_FILE_NOT_FOUND) when no
// icon fits, or with the cause when the pointer cannot be moved or the owner
// cannot be reached.
Status ClickTrayIcon(const std::filesystem::path& machineFolder, const TrayClick& click);

}  // namespace layer

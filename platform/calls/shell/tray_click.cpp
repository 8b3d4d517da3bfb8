// A person's click on a tray icon (see tray_click.h).
#include "platform/calls/shell/tray_click.h"

#include <string>
#include <vector>

#include "platform/calls/shell/win_shell.h"
#include "platform/desktop/x_display.h"
#include "platform/machine/tray_record.h"
#include "platform/machine/window_record.h"

namespace layer {

POINT TrayIconPoint(const Settings& settings, size_t position) {
    // Icons 20 pixels apart, the first 12 pixels in from the corner.
    return POINT{settings.DesktopWidth() - 12 - 20 * static_cast<LONG>(position),
                 settings.DesktopHeight() - 12};
}

Status ClickTrayIcon(const std::filesystem::path& machineFolder, const TrayClick& click) {
    auto icons = ListTrayRecords(machineFolder);
    const TrayRecord* target = nullptr;
    size_t position = 0;
    for (size_t i = 0; i < icons.size(); ++i) {
        if (!click.id || icons[i].id == *click.id) {
            target = &icons[i];
            position = i;
        }
    }
    if (!target)
        return Status::Failure(
            ERROR_FILE_NOT_FOUND,
            click.id ? "no tray icon " + std::to_string(*click.id) : std::string("no tray icon"));
    Result<Settings> settings = LoadMachineSettings(machineFolder);
    if (!settings)
        return settings.status();
    POINT at = TrayIconPoint(*settings, position);
    // On a display the pointer is the person's own: it goes to the icon on
    // the screen, so that the menu the click opens appears under it.
    if (XDisplay* display =
            settings->HasDisplay() ? XDisplay::Get(settings->XDisplayName()) : nullptr) {
        // The layer's screen is the primary output (screen_windows.h): the
        // tray sits in its corner, and its top-left is the layer's (0, 0).
        ScreenRect screen = display->PrimaryArea();
        Settings onScreen = *settings;
        onScreen.desktop = std::to_string(screen.width) + "x" + std::to_string(screen.height);
        at = TrayIconPoint(onScreen, position);
        display->WarpPointer(screen.x + at.x, screen.y + at.y);
    }
    // The pointer's place must be there when the click's messages arrive.
    if (Status s = WriteFileAtomically(Machine::At(machineFolder).CursorFile(),
                                       std::to_string(at.x) + " " + std::to_string(at.y) + "\n",
                                       Durability::kFlushed);
        !s)
        return s;
    const std::vector<UINT> mouse = click.right ? std::vector<UINT>{WM_RBUTTONDOWN, WM_RBUTTONUP}
                                                : std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP};
    for (UINT m : mouse) {
        if (Status s = PostToWindow(target->owner, target->window, target->message, target->id, m);
            !s)
            return s;
    }
    return Status::Ok();
}

}  // namespace layer

// This process's open popup menus on the user's real X display, for a
// machine whose `display` setting names one (screen_windows.h). A menu that
// TrackPopupMenu opens (win_menu.h) is also an override-redirect X window
// (no window manager frames or moves it) at the menu's place plus
// ScreenOrigin(), showing the menu's picture and repainted whenever the
// menu is. While it is open it holds the pointer and the keyboard, so that a
// click anywhere reaches it; a grab another client still holds is retried
// for about 200 ms.
//
// A person's input goes through the same requests `desk menu` sends
// (menu_record.h), so both act alike: the pointer over an item highlights
// it, a press and release on an item picks it (a grayed one is ignored), a
// press outside the menu or Esc dismisses it; Up and Down move the
// highlight, Enter picks the highlighted item.
//
// Without a display every call here returns at once.
//
// Tested through tray_menu_on_display_test.cpp.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/machine/menu_record.h"
#include "platform/machine/window_pictures.h"

namespace layer {

// Serves one request as the menu's process channel does: the fields after
// the verb ("ID pick COMMAND", "ID highlight POSITION", "ID dismiss").
using MenuRequestServer = std::function<void(const std::vector<std::string>& fields)>;

// After the menu painted `picture`, as `record` holds it (place, items,
// highlight). The first paint comes before the menu is opened on the screen.
void ScreenMenuPainted(const MenuRecord& record, const Picture& picture);
// After its first paint and its record were published: maps the window with
// the newest picture and takes the pointer and keyboard. `serve` takes the
// person's picks, highlights and dismissals.
void ScreenMenuOpened(const std::string& id, MenuRequestServer serve);
// After it closed, however it did: the grabs go with the window.
void ScreenMenuClosed(const std::string& id);

}  // namespace layer

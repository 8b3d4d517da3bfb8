// One tray icon in the desktop's panel, as a StatusNotifierItem on the
// user's session bus (GDBus, on the layer's bus thread: bus_thread.h).
//
// The item owns the name org.kde.StatusNotifierItem-PID-N on a connection
// of its own and shows /StatusNotifierItem (the icon, its tooltip, title and
// status) and /MenuBar (its menu, com.canonical.dbusmenu). It registers with
// org.kde.StatusNotifierWatcher whenever a watcher appears, since at log-on
// the panel often starts after the programs.
//
// The panel acts on it in two ways, and the owner hears both as clicks:
// - Activate / ContextMenu(x, y) (KDE, XFCE and most panels): a left or right
//   click at x, y; the owner opens its own menu there.
// - The menu's layout (GNOME's panel shows only what the Menu offers and never
//   calls ContextMenu): asked for by GetLayout or AboutToShow, the item plays
//   a right click to the owner and answers with the items of the menu the
//   owner then opens (MenuOpened); the host's Event(id, "clicked") becomes
//   that menu's pick and its "closed" a dismissal. A menu nobody opens on the
//   host's side within a short while is dismissed, so the owner never waits
//   for a host that only looked; a later click on the host opens it again.
// The menu's side is panel_menu.h, the icon's panel_item.h; this unit puts
// them on the bus. Every call of either is answered within a second.
//
// Everything the host calls arrives on the bus thread; the handlers must not
// wait for a program's thread.
//
// Tested through panel_tray_test.cpp and desktop_panels_test.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/desktop/panel_item.h"
#include "platform/desktop/panel_menu.h"

namespace layer {

struct StatusNotifierHandlers {
    // Activate (context false) or ContextMenu (true) at root point x, y.
    std::function<void(int x, int y, bool context)> click;
    // The host wants the menu: play a right click so that the owner opens it.
    std::function<void()> menuWanted;
    // The host picked the open menu's `command`, or closed it (command 0).
    std::function<void(uint32_t command)> menuDone;
    // The owner opened no menu after a menuWanted.
    std::function<void()> menuNotOpened;
    // A watcher took the item (true), or none is there (false; also at the
    // start when there is none).
    std::function<void(bool registered)> watcher;
};

class StatusNotifierItem {
  public:
    // Connects to the session bus and waits for a watcher in the background.
    // A failure when there is no session bus.
    static Result<std::unique_ptr<StatusNotifierItem>> Start(const std::string& id,
                                                             StatusNotifierHandlers handlers);
    // Unregisters: the name is dropped, and the watcher forgets the item.
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // One pixmap per size; emits NewIcon.
    void SetIcon(std::vector<PanelPixmap> pixmaps);
    // Title and tooltip; emits NewTitle and NewToolTip.
    void SetToolTip(const std::string& text);
    // The owner opened its menu: after a menuWanted (`forPanel`, not shown
    // on the screen) or of its own accord; answers the host.
    void MenuOpened(std::vector<PanelMenuEntry> entries, bool forPanel);
    // The owner's menu closed, however it did.
    void MenuClosed();
    // The name the item owns on the bus.
    std::string BusName() const;

    struct State;

  private:
    explicit StatusNotifierItem(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Whether a panel's org.kde.StatusNotifierWatcher is on the session bus
// now; nullopt when there is no session bus to ask.
std::optional<bool> PanelWatcherPresent();

}  // namespace layer

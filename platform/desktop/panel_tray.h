// This process's tray icons in the user's desktop panel, for a machine whose
// windows are on a display (screen.h). Shell_NotifyIcon (win_shell.h)
// hands every icon here as well as to the machine's tray records; each
// becomes a StatusNotifierItem on the session bus (status_notifier.h), or,
// when no panel watches for those, an icon in the X display's system tray
// (xembed_tray.h) when one is there. That is said once (journal kind
// `panel`, and on standard error).
//
// The panel's clicks reach the icon's owner through the shell (PanelClick),
// the pointer at the clicked point, as on the platform. A menu the owner
// opens because the panel asked for one (GNOME's panel shows menus itself)
// is handed to the panel instead of being mapped on the screen
// (PanelMenuOpened).
//
// Without a display every call returns at once. Tested through
// panel_tray_test.cpp and desktop_panels_test.cpp (real panels).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/icon_image.h"
#include "platform/base/win_errors.h"
#include "platform/base/win_types.h"
#include "platform/desktop/screen_menus.h"
#include "platform/desktop/status_notifier.h"
#include "platform/desktop/xembed_tray.h"

namespace layer {

// The panel's click on an icon, after the pointer was put where the panel
// said: the shell posts it to the icon's owner as its callback message.
using PanelClick = std::function<void(bool right)>;
// How an icon docked in the X system tray is painted (xembed_tray.h); given
// once by the shell, before its first icon.
void SetPanelIconPainter(XEmbedIcon::Painter painter);

// After NIM_ADD or NIM_MODIFY: `images` and `tip` are null when unchanged.
void PanelIconShown(HWND owner, UINT id, PanelClick click, const std::vector<IconImage>* images,
                    const std::string* tip);
// After NIM_DELETE: the panel drops it.
void PanelIconRemoved(HWND owner, UINT id);

// TrackPopupMenu's word for a menu it is about to open. The panel shows
// `entries` whenever the owner has an item, and its pick or dismissal come
// through `serve` as `desk menu`'s would (fields after the verb: "ID pick
// COMMAND", "ID dismiss"). True when the panel asked the owner for the menu:
// then it is not mapped on the screen.
bool PanelMenuOpened(HWND owner, const std::string& menuId,
                     const std::vector<PanelMenuEntry>& entries, MenuRequestServer serve);
// After that menu closed, however it did.
void PanelMenuClosed(const std::string& menuId);

// The panel's images of an icon: one per size, the one with the most colours
// of each, ARGB32 in network byte order, transparent where the mask is set.
std::vector<PanelPixmap> PanelPixmaps(const std::vector<IconImage>& images);

}  // namespace layer

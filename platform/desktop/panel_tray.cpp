// Tray icons in the desktop's panel (see panel_tray.h).
#include "platform/desktop/panel_tray.h"

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/base/lasting.h"
#include "platform/base/warning.h"
#include "platform/desktop/screen.h"
#include "platform/desktop/x_display.h"
#include "platform/desktop/xembed_tray.h"
#include "platform/machine/journal.h"

namespace layer {

namespace {

using Clock = std::chrono::steady_clock;
// How long after the owner was given up on a menu it opens is still the
// panel's.
constexpr auto kLateMenu = std::chrono::seconds(3);

struct PanelIcon {
    HWND owner = nullptr;
    UINT id = 0;
    PanelClick click;
    std::vector<IconImage> images;
    std::unique_ptr<StatusNotifierItem> item;
    std::unique_ptr<XEmbedIcon> docked;  // while no watcher takes the item
    bool dockWanted = false;             // docked, or to be once the display answers
    // The panel asked the owner for its menu: the menu the owner opens until
    // then is the panel's, not the screen's. No end while the question is
    // open; a question the owner was too slow for still claims it a while.
    std::optional<Clock::time_point> menuWantedUntil;
    std::string openMenu;  // the owner's menu the panel shows
    MenuRequestServer serve;
};

struct Panel {
    std::mutex lock;
    std::map<std::pair<HWND, UINT>, std::shared_ptr<PanelIcon>> icons;
};

Panel& Icons() {
    static Lasting<Panel> panel;
    return *panel;
}

std::atomic<XEmbedIcon::Painter> painter{nullptr};

std::atomic<bool> toldUnwatched{false};

// Once a process: why no panel item shows the icons.
void SayNoPanel(const std::string& why, bool docked) {
    if (toldUnwatched.exchange(true))
        return;
    Journal("panel", {"unavailable", why, docked ? "system tray" : "none"});
    Warn("no panel shows tray icons on the session bus (" + why + "); " +
         (docked ? "the icon is in the display's system tray instead"
                 : "the icon is in the machine's tray only"));
}

// A click as the shell delivers it: the pointer at the point when the panel
// gave one, then the button's down and up to the owner.
void PlayClick(const PanelIcon& icon, bool right, int x, int y) {
    if (x != 0 || y != 0) {
        if (XDisplay* display = ScreenDisplay()) {
            // Any program may call the item: a point off the screen is the
            // nearest one on it.
            ScreenRect screen = display->PrimaryArea();
            x = std::clamp(x, screen.x, screen.x + std::max(screen.width, 1) - 1);
            y = std::clamp(y, screen.y, screen.y + std::max(screen.height, 1) - 1);
            display->WarpPointer(x, y);
        }
    }
    PanelClick click;
    {
        std::lock_guard<std::mutex> guard(Icons().lock);  // the shell may change it
        click = icon.click;
    }
    if (click)
        click(right);
}

std::shared_ptr<PanelIcon> Find(HWND owner, UINT id) {
    Panel& panel = Icons();
    std::lock_guard<std::mutex> guard(panel.lock);
    auto it = panel.icons.find({owner, id});
    return it == panel.icons.end() ? nullptr : it->second;
}

// Docks the icon in the display's system tray, or takes it out again.
void Dock(const std::shared_ptr<PanelIcon>& icon, bool wanted) {
    std::weak_ptr<PanelIcon> weak = icon;
    std::unique_ptr<XEmbedIcon> made;
    if (wanted) {
        made = XEmbedIcon::Dock(
            ScreenDisplay(),
            [weak](int x, int y, bool right) {
                if (std::shared_ptr<PanelIcon> held = weak.lock())
                    PlayClick(*held, right, x, y);
            },
            painter.load());
    }
    std::unique_ptr<XEmbedIcon> gone;
    {
        std::lock_guard<std::mutex> guard(Icons().lock);
        icon->dockWanted = wanted;
        if (wanted && !icon->docked && made) {
            made->SetImages(icon->images);
            icon->docked = std::move(made);
        } else if (!wanted) {
            gone = std::move(icon->docked);
        }
    }
}

StatusNotifierHandlers HandlersFor(const std::shared_ptr<PanelIcon>& icon) {
    std::weak_ptr<PanelIcon> weak = icon;
    StatusNotifierHandlers handlers;
    handlers.click = [weak](int x, int y, bool context) {
        std::shared_ptr<PanelIcon> held = weak.lock();
        if (!held)
            return;
        {
            // The menu this click opens is the owner's own, on the screen.
            std::lock_guard<std::mutex> guard(Icons().lock);
            held->menuWantedUntil.reset();
        }
        PlayClick(*held, context, x, y);
    };
    handlers.menuWanted = [weak] {
        std::shared_ptr<PanelIcon> held = weak.lock();
        if (!held)
            return;
        {
            std::lock_guard<std::mutex> guard(Icons().lock);
            held->menuWantedUntil = Clock::time_point::max();
        }
        PlayClick(*held, true, 0, 0);
    };
    handlers.menuDone = [weak](uint32_t command) {
        std::shared_ptr<PanelIcon> held = weak.lock();
        if (!held)
            return;
        std::string menu;
        MenuRequestServer serve;
        {
            std::lock_guard<std::mutex> guard(Icons().lock);
            menu = held->openMenu;
            serve = held->serve;
        }
        if (menu.empty() || !serve)
            return;
        if (command)
            serve({menu, "pick", std::to_string(command)});
        else
            serve({menu, "dismiss"});
    };
    handlers.menuNotOpened = [weak] {
        // The owner was busy or gone. A menu it opens a little later is
        // still the panel's (the panel hears of it by LayoutUpdated, and an
        // unshown one is dismissed), never one left on the screen that
        // nobody asked for; after that, its next menu is its own again.
        if (std::shared_ptr<PanelIcon> held = weak.lock()) {
            std::lock_guard<std::mutex> guard(Icons().lock);
            if (held->menuWantedUntil)
                held->menuWantedUntil = Clock::now() + kLateMenu;
        }
    };
    handlers.watcher = [weak](bool registered) {
        std::shared_ptr<PanelIcon> held = weak.lock();
        if (!held)
            return;
        if (registered) {
            Journal("panel", {"registered", held->item ? held->item->BusName() : std::string()});
            Dock(held, false);
            return;
        }
        Dock(held, true);
        bool docked;
        {
            std::lock_guard<std::mutex> guard(Icons().lock);
            docked = held->docked != nullptr;
        }
        SayNoPanel("no StatusNotifierWatcher", docked);
    };
    return handlers;
}

std::string ProgramId() {
    return program_invocation_short_name;
}

// The display answered late: icons that wanted its system tray dock now.
void DockOnArrival(const std::string&, XDisplay* display) {
    if (ScreenDisplay() != display)
        return;
    std::vector<std::shared_ptr<PanelIcon>> waiting;
    {
        std::lock_guard<std::mutex> guard(Icons().lock);
        for (auto& [key, icon] : Icons().icons)
            if (icon->dockWanted && !icon->docked)
                waiting.push_back(icon);
    }
    for (const auto& icon : waiting)
        Dock(icon, true);
}

}  // namespace

std::vector<PanelPixmap> PanelPixmaps(const std::vector<IconImage>& images) {
    std::map<std::pair<int, int>, const IconImage*> best;
    for (const IconImage& image : images) {
        const IconImage*& kept = best[{image.width, image.height}];
        if (!kept || image.colours > kept->colours)
            kept = &image;
    }
    std::vector<PanelPixmap> pixmaps;
    for (const auto& [size, image] : best) {
        PanelPixmap pixmap;
        pixmap.width = size.first;
        pixmap.height = size.second;
        size_t count = static_cast<size_t>(pixmap.width) * pixmap.height;
        pixmap.argb.assign(count * 4, 0);
        for (size_t i = 0; i < count && i < image->pixels.size(); ++i) {
            if (i < image->mask.size() && image->mask[i])
                continue;
            BYTE index = image->pixels[i];
            DWORD rgb = index < image->palette.size() ? image->palette[index] : 0;
            uint8_t* out = &pixmap.argb[i * 4];
            out[0] = 0xFF;
            out[1] = static_cast<uint8_t>(rgb >> 16);
            out[2] = static_cast<uint8_t>(rgb >> 8);
            out[3] = static_cast<uint8_t>(rgb);
        }
        pixmaps.push_back(std::move(pixmap));
    }
    return pixmaps;
}

void SetPanelIconPainter(XEmbedIcon::Painter paint) {
    painter = paint;
}

void PanelIconShown(HWND owner, UINT id, PanelClick click, const std::vector<IconImage>* images,
                    const std::string* tip) {
    if (!OnRealScreen())
        return;
    static std::once_flag hearArrival;
    std::call_once(hearArrival, [] { XDisplay::OnOpened(DockOnArrival); });
    std::shared_ptr<PanelIcon> icon = Find(owner, id);
    if (!icon) {
        icon = std::make_shared<PanelIcon>();
        icon->owner = owner;
        icon->id = id;
        icon->click = click;
        if (images)
            icon->images = *images;
        Result<std::unique_ptr<StatusNotifierItem>> item =
            StatusNotifierItem::Start(ProgramId(), HandlersFor(icon));
        {
            std::lock_guard<std::mutex> guard(Icons().lock);
            if (item)
                icon->item = std::move(*item);
            Icons().icons[{owner, id}] = icon;
        }
        if (!item) {
            Dock(icon, true);
            SayNoPanel(item.status().text(), icon->docked != nullptr);
        }
    } else {
        std::lock_guard<std::mutex> guard(Icons().lock);
        icon->click = click;
        if (images) {
            icon->images = *images;
            if (icon->docked)
                icon->docked->SetImages(icon->images);
        }
    }
    if (icon->item) {
        if (images)
            icon->item->SetIcon(PanelPixmaps(*images));
        if (tip)
            icon->item->SetToolTip(*tip);
    }
}

void PanelIconRemoved(HWND owner, UINT id) {
    std::shared_ptr<PanelIcon> icon;
    {
        Panel& panel = Icons();
        std::lock_guard<std::mutex> guard(panel.lock);
        auto it = panel.icons.find({owner, id});
        if (it == panel.icons.end())
            return;
        icon = it->second;
        panel.icons.erase(it);
    }
    // Outside the lock: the item's end waits for the bus thread, whose
    // handlers take it.
    icon->item.reset();
    icon->docked.reset();
}

bool PanelMenuOpened(HWND owner, const std::string& menuId,
                     const std::vector<PanelMenuEntry>& entries, MenuRequestServer serve) {
    // Every menu the owner opens is the one the panel shows and picks from,
    // whoever opened it; one the panel asked for is shown by the panel only.
    std::shared_ptr<PanelIcon> showing;
    bool forPanel = false;
    {
        Panel& panel = Icons();
        std::lock_guard<std::mutex> guard(panel.lock);
        for (auto& [key, icon] : panel.icons) {
            if (key.first != owner || !icon->item)
                continue;
            bool wanted = icon->menuWantedUntil && Clock::now() < *icon->menuWantedUntil;
            if (!showing || (wanted && !forPanel)) {
                showing = icon;
                forPanel = wanted;
            }
        }
        if (showing) {
            showing->menuWantedUntil.reset();
            showing->openMenu = menuId;
            showing->serve = std::move(serve);
        }
    }
    if (!showing)
        return false;
    showing->item->MenuOpened(entries, forPanel);
    return forPanel;
}

void PanelMenuClosed(const std::string& menuId) {
    std::shared_ptr<PanelIcon> showing;
    {
        Panel& panel = Icons();
        std::lock_guard<std::mutex> guard(panel.lock);
        for (auto& [key, icon] : panel.icons) {
            if (icon->openMenu == menuId) {
                icon->openMenu.clear();
                icon->serve = nullptr;
                showing = icon;
            }
        }
    }
    if (showing && showing->item)
        showing->item->MenuClosed();
}

}  // namespace layer

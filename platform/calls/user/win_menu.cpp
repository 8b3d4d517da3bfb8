// Menus and popup menus (see win_menu.h).
#include "platform/calls/user/win_menu.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/lasting.h"
#include "platform/base/numbered_table.h"
#include "platform/base/warning.h"
#include "platform/calls/classic_look/shell_painter.h"
#include "platform/calls/kernel/family_calls.h"
#include "platform/calls/kernel/win_codepage.h"
#include "platform/calls/user/thread_queue.h"
#include "platform/calls/user/win_geometry.h"
#include "platform/calls/user/win_message.h"
#include "platform/desktop/panel_tray.h"
#include "platform/desktop/screen_menus.h"
#include "platform/machine/machine.h"
#include "platform/machine/menu_record.h"
#include "platform/machine/process_channel.h"
#include "platform/machine/window_pictures.h"

namespace {

using layer::ThreadQueue;

constexpr UINT kStateFlags = MF_GRAYED | MF_DISABLED | MF_CHECKED;
constexpr UINT kNoItem = static_cast<UINT>(-1);

struct Item {
    UINT flags = MF_STRING;  // kStateFlags, MF_SEPARATOR, MF_POPUP
    UINT id = 0;
    std::string text;  // UTF-8
    HMENU popup = nullptr;
};

struct Menu {
    std::vector<Item> items;
};

// Never reused: a destroyed menu stays invalid.
using MenuTable = layer::NumberedTable<Menu>;

MenuTable& Menus() {
    static layer::Lasting<MenuTable> table(0x00C00010, 4);
    return *table;
}

// Callers hold the table's lock.
Menu* Find(HMENU handle) {
    return Menus().Find(reinterpret_cast<uintptr_t>(handle));
}

HMENU Add(Menu menu) {
    return reinterpret_cast<HMENU>(Menus().Add(std::move(menu)));
}

void DestroyLocked(HMENU handle) {
    Menu* menu = Find(handle);
    if (!menu)
        return;
    std::vector<HMENU> popups;
    for (const Item& item : menu->items) {
        if (item.popup)
            popups.push_back(item.popup);
    }
    Menus().Erase(reinterpret_cast<uintptr_t>(handle));
    for (HMENU popup : popups)
        DestroyLocked(popup);
}

// The item an id or a position names (searching popups for an id).
Item* Locate(HMENU handle, UINT which, UINT flags) {
    Menu* menu = Find(handle);
    if (!menu)
        return nullptr;
    if (flags & MF_BYPOSITION)
        return which < menu->items.size() ? &menu->items[which] : nullptr;
    for (Item& item : menu->items) {
        if (item.popup) {
            if (Item* inner = Locate(item.popup, which, flags))
                return inner;
        } else if (!(item.flags & MF_SEPARATOR) && item.id == which) {
            return &item;
        }
    }
    return nullptr;
}

HMENU LoadByNumber(HINSTANCE instance, WORD number) {
    layer::MenuResource resource;
    if (!instance || !layer::FindMenuResource(number, &resource)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    MenuTable& t = Menus();
    std::lock_guard<std::mutex> guard(t.lock);
    Menu bar;
    for (const layer::PopupResource& popup : resource.popups) {
        Menu inner;
        for (const layer::MenuItemResource& r : popup.items) {
            inner.items.push_back(Item{r.flags & (kStateFlags | MF_SEPARATOR),
                                       (r.flags & MF_SEPARATOR) ? 0 : r.id,
                                       r.text && !(r.flags & MF_SEPARATOR) ? r.text : "", nullptr});
        }
        bar.items.push_back(Item{MF_POPUP, kNoItem, popup.text ? popup.text : "", Add(inner)});
    }
    return Add(std::move(bar));
}

bool NumberOf(const std::string& name, WORD* number) {
    if (name.size() < 2 || name[0] != '#')
        return false;
    char* end = nullptr;
    unsigned long value = std::strtoul(name.c_str() + 1, &end, 10);
    *number = static_cast<WORD>(value);
    return *end == '\0' && value <= 0xFFFF;
}

BOOL Modify(HMENU handle, UINT position, UINT flags, UINT_PTR newId, const std::string& text) {
    if (flags & MF_POPUP) {
        SetLastError(ERROR_NOT_SUPPORTED);  // no program puts popups in by hand
        return FALSE;
    }
    MenuTable& t = Menus();
    std::lock_guard<std::mutex> guard(t.lock);
    if (!Find(handle)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    Item* item = Locate(handle, position, flags);
    if (!item) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    HMENU oldPopup = item->popup;
    bool separator = (flags & MF_SEPARATOR) != 0;
    *item = Item{flags & (kStateFlags | MF_SEPARATOR), separator ? 0 : static_cast<UINT>(newId),
                 separator ? std::string() : text, nullptr};
    if (oldPopup)
        DestroyLocked(oldPopup);  // a replaced popup goes, as on the platform
    return TRUE;
}

std::string StateText(const Item& item) {
    if (item.popup)
        return "popup";
    if (item.flags & MF_SEPARATOR)
        return "separator";
    std::string state;
    if (item.flags & MF_CHECKED)
        state = "checked";
    if (item.flags & MF_GRAYED)
        state += state.empty() ? "grayed" : ",grayed";
    else if (item.flags & MF_DISABLED)
        state += state.empty() ? "disabled" : ",disabled";
    return state.empty() ? "enabled" : state;
}

// ---- popup menus ----

struct OpenMenu {
    std::shared_ptr<ThreadQueue> queue;
    std::vector<Item> items;  // as shown
    // Once the menu is in OpenMenus, what follows is guarded by its lock
    // (desk's requests come on the service thread).
    bool closed = false;
    UINT picked = 0;
    std::vector<layer::MenuLine> lines;  // the items as the painter draws them
    layer::ShellFont font;
    layer::MenuRecord record;  // as published; its highlight moves
    std::string pictureKey;
    uint64_t paints = 0;
};

// Numbered from 1; a number's place holds no menu until the menu is shown.
using OpenMenus = layer::NumberedTable<std::shared_ptr<OpenMenu>>;

OpenMenus& Open() {
    static layer::Lasting<OpenMenus> open(1, 1);
    return *open;
}

std::vector<layer::MenuLine> LinesOf(const std::vector<Item>& items) {
    std::vector<layer::MenuLine> lines;
    for (const Item& item : items) {
        bool separator = (item.flags & MF_SEPARATOR) != 0;
        lines.push_back({separator ? std::string() : item.text, separator,
                         (item.flags & MF_GRAYED) != 0, (item.flags & MF_CHECKED) != 0});
    }
    return lines;
}

// Draws the menu with its highlight and keeps the picture for desk and
// tests; the pixels stay in this process until asked for.
void PaintOpenMenu(OpenMenu& menu) {
    layer::Picture picture;
    picture.window = menu.pictureKey;
    picture.number = ++menu.paints;
    picture.width = menu.record.width;
    picture.height = menu.record.height;
    picture.pixels.assign(static_cast<size_t>(picture.width) * picture.height, 0);
    layer::Canvas canvas{picture.pixels.data(), picture.width, picture.height};
    layer::PaintMenu(canvas, menu.lines, menu.record.highlighted, menu.font);
    layer::PublishPicture(picture);
    layer::ScreenMenuPainted(menu.record, picture);
}

// Moves the highlight to an item that can take it (not a separator): the
// menu is repainted and its record says so.
void Highlight(OpenMenu& menu, const std::string& positionText) {
    char* end = nullptr;
    unsigned long position = std::strtoul(positionText.c_str(), &end, 10);
    if (positionText.empty() || *end != '\0' || position >= menu.lines.size() ||
        menu.lines[position].separator)
        return;
    if (menu.record.highlighted == static_cast<int>(position))
        return;
    menu.record.highlighted = static_cast<int>(position);
    PaintOpenMenu(menu);
    // A record that cannot be written is journaled by the store; the picture
    // shows the highlight all the same.
    layer::PublishMenuRecord(menu.record).Ignore();
}

// `menu ID pick COMMAND`, `menu ID highlight POSITION` or `menu ID dismiss`
// from desk. A pick of a command the menu does not offer, or of a grayed one,
// is ignored, as is a highlight of a separator: desk checks them against the
// published items first.
void ServeMenuRequest(const std::vector<std::string>& fields) {
    if (fields.size() < 2)
        return;
    OpenMenus& open = Open();
    std::lock_guard<std::mutex> guard(open.lock);
    uintptr_t number = 0;
    std::shared_ptr<OpenMenu>* found =
        OpenMenus::NumberOf(fields[0], &number) ? open.Find(number) : nullptr;
    if (!found || !*found || (*found)->closed)
        return;
    OpenMenu& menu = **found;
    if (fields[1] == layer::kMenuDismiss && fields.size() == 2) {
        menu.closed = true;
    } else if (fields[1] == layer::kMenuHighlight && fields.size() == 3) {
        Highlight(menu, fields[2]);
    } else if (fields[1] == layer::kMenuPick && fields.size() == 3) {
        UINT command = static_cast<UINT>(std::strtoul(fields[2].c_str(), nullptr, 0));
        for (const Item& item : menu.items) {
            if (!item.popup && !(item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) &&
                item.id == command) {
                menu.closed = true;
                menu.picked = command;
                break;
            }
        }
    }
    if (menu.closed)
        menu.queue->Loop().Wake();
}

std::vector<layer::PanelMenuEntry> PanelEntries(const std::vector<Item>& items) {
    std::vector<layer::PanelMenuEntry> entries;
    for (const Item& item : items) {
        if (item.popup)
            continue;  // the product's popups hold no submenus
        layer::PanelMenuEntry entry;
        entry.separator = (item.flags & MF_SEPARATOR) != 0;
        entry.command = entry.separator ? 0 : item.id;
        entry.label = item.text;
        entry.grayed = (item.flags & (MF_GRAYED | MF_DISABLED)) != 0;
        entry.checked = (item.flags & MF_CHECKED) != 0;
        entries.push_back(entry);
    }
    return entries;
}

bool Closed(const OpenMenu& menu) {
    std::lock_guard<std::mutex> guard(Open().lock);
    return menu.closed;
}

// The modal loop: the thread's windows keep working while the menu is open;
// the owner's WM_CLOSE, its end, or WM_QUIT close the menu.
void RunModal(const std::shared_ptr<OpenMenu>& menu, HWND owner) {
    while (!Closed(*menu)) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
            bool ownerClosing = message.message == WM_CLOSE && message.hwnd == owner;
            TranslateMessage(&message);
            DispatchMessageA(&message);
            if (ownerClosing || !IsWindow(owner))
                return;
            if (Closed(*menu))
                return;
        }
        menu->queue->Loop().Turn({}, -1);
    }
}

thread_local bool trackingHere = false;

}  // namespace

HMENU LoadMenuA(HINSTANCE instance, LPCSTR name) {
    WORD number = 0;
    if (IS_INTRESOURCE(name))
        number = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
    else if (!name || !NumberOf(name, &number)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return LoadByNumber(instance, number);
}

HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name) {
    if (layer::RefuseWideCall())
        return nullptr;
    WORD number = 0;
    if (IS_INTRESOURCE(name))
        number = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
    else if (!name || !NumberOf(layer::WideToUtf8(name), &number)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return LoadByNumber(instance, number);
}

HMENU GetSubMenu(HMENU handle, int position) {
    std::lock_guard<std::mutex> guard(Menus().lock);
    Menu* menu = Find(handle);
    if (!menu || position < 0 || static_cast<size_t>(position) >= menu->items.size())
        return nullptr;
    return menu->items[position].popup;
}

BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR newId, LPCSTR text) {
    std::string utf8 =
        text && !(flags & MF_SEPARATOR) ? layer::WideToUtf8(layer::NarrowToWide(text, CP_ACP)) : "";
    return Modify(menu, position, flags, newId, utf8);
}

BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR newId, LPCWSTR text) {
    if (layer::RefuseWideCall())
        return FALSE;
    std::string utf8 = text && !(flags & MF_SEPARATOR) ? layer::WideToUtf8(text) : "";
    return Modify(menu, position, flags, newId, utf8);
}

DWORD CheckMenuItem(HMENU menu, UINT which, UINT flags) {
    std::lock_guard<std::mutex> guard(Menus().lock);
    Item* item = Locate(menu, which, flags);
    if (!item || item->popup)
        return static_cast<DWORD>(-1);
    DWORD previous = item->flags & MF_CHECKED;
    item->flags = (item->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    return previous;
}

BOOL EnableMenuItem(HMENU menu, UINT which, UINT flags) {
    std::lock_guard<std::mutex> guard(Menus().lock);
    Item* item = Locate(menu, which, flags);
    if (!item)
        return -1;
    UINT previous = item->flags & (MF_GRAYED | MF_DISABLED);
    item->flags = (item->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return static_cast<BOOL>(previous);
}

int GetMenuItemCount(HMENU handle) {
    std::lock_guard<std::mutex> guard(Menus().lock);
    Menu* menu = Find(handle);
    if (!menu) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return -1;
    }
    return static_cast<int>(menu->items.size());
}

UINT GetMenuItemID(HMENU handle, int position) {
    std::lock_guard<std::mutex> guard(Menus().lock);
    Menu* menu = Find(handle);
    if (!menu || position < 0 || static_cast<size_t>(position) >= menu->items.size())
        return kNoItem;
    const Item& item = menu->items[position];
    return item.popup ? kNoItem : item.id;
}

BOOL DestroyMenu(HMENU handle) {
    std::lock_guard<std::mutex> guard(Menus().lock);
    if (!Find(handle)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    DestroyLocked(handle);
    return TRUE;
}

BOOL TrackPopupMenu(HMENU handle, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    auto menu = std::make_shared<OpenMenu>();
    {
        std::lock_guard<std::mutex> guard(Menus().lock);
        Menu* found = Find(handle);
        if (!found) {
            SetLastError(ERROR_INVALID_MENU_HANDLE);
            return FALSE;
        }
        menu->items = found->items;
    }
    DWORD ownerPid = 0;
    if (!IsWindow(owner) || !GetWindowThreadProcessId(owner, &ownerPid) ||
        ownerPid != static_cast<DWORD>(getpid())) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (trackingHere) {
        SetLastError(ERROR_POPUP_ALREADY_ACTIVE);
        return FALSE;
    }
    if (layer::Status served = layer::ServeRequests(layer::kMenuVerb, ServeMenuRequest); !served) {
        // Nobody could ever pick from it: better no menu than a hang.
        layer::Warn(served.text() + "; the menu is not shown");
        return FALSE;
    }
    menu->queue = ThreadQueue::Current();
    uintptr_t number = 0;
    {
        OpenMenus& open = Open();
        std::lock_guard<std::mutex> guard(open.lock);
        number = open.Add(nullptr);
    }
    const std::string id = OpenMenus::NameOf(number);
    menu->lines = LinesOf(menu->items);
    menu->font = layer::MachineShellFont();
    menu->pictureKey = layer::MenuPictureKey(getpid(), id);
    layer::MenuRecord& record = menu->record;
    record.id = id;
    record.window = reinterpret_cast<uintptr_t>(owner);
    layer::MenuExtent size = layer::MenuSize(menu->lines, menu->font);
    record.width = size.width;
    record.height = size.height;
    // A point off the screen (any number a caller passes, the panel's
    // included) is taken as the nearest edge, as the platform keeps menus on
    // the screen.
    x = std::clamp(x, 0, std::max(0, static_cast<int>(GetSystemMetrics(SM_CXSCREEN))));
    y = std::clamp(y, 0, std::max(0, static_cast<int>(GetSystemMetrics(SM_CYSCREEN))));
    // A menu that would leave the screen opens to the left of the point or
    // above it, as the platform's does: one opened at the tray stays seen.
    if (x + size.width > GetSystemMetrics(SM_CXSCREEN) && x - size.width >= 0)
        x -= size.width;
    if (y + size.height > GetSystemMetrics(SM_CYSCREEN) && y - size.height >= 0)
        y -= size.height;
    record.x = x;
    record.y = y;
    record.opened = layer::MonotonicMicros();
    for (size_t i = 0; i < menu->items.size(); ++i) {
        const Item& item = menu->items[i];
        RECT r = layer::MenuItemRect(menu->lines, static_cast<int>(i), menu->font);
        record.items.push_back({item.popup ? kNoItem : item.id,
                                StateText(item),
                                item.text,
                                {static_cast<int>(r.left) + x, static_cast<int>(r.top) + y,
                                 static_cast<int>(r.right) + x, static_cast<int>(r.bottom) + y}});
    }
    layer::Status published = layer::Status::Ok();
    {
        // Painted first, so that whoever sees the record finds the picture;
        // under the lock, since a highlight from desk repaints it.
        std::lock_guard<std::mutex> guard(Open().lock);
        *Open().Find(number) = menu;
        PaintOpenMenu(*menu);
        published = layer::PublishMenuRecord(record);
    }
    if (!published) {
        // Nobody could see it or pick from it: better no menu than a hang.
        OpenMenus& open = Open();
        {
            std::lock_guard<std::mutex> guard(open.lock);
            menu->closed = true;
            open.Erase(number);
        }
        layer::UnpublishPicture(menu->pictureKey);
        layer::ScreenMenuClosed(id);
        SetLastError(published.code());
        return FALSE;
    }
    // A menu the desktop's panel asked for is shown by the panel itself.
    if (!layer::PanelMenuOpened(owner, id, PanelEntries(menu->items), ServeMenuRequest))
        layer::ScreenMenuOpened(id, ServeMenuRequest);

    trackingHere = true;
    RunModal(menu, owner);
    trackingHere = false;

    UINT picked = 0;
    {
        OpenMenus& open = Open();
        std::lock_guard<std::mutex> guard(open.lock);
        menu->closed = true;
        picked = menu->picked;
        open.Erase(number);
    }
    layer::ScreenMenuClosed(id);
    layer::PanelMenuClosed(id);
    layer::RemoveMenuRecord(id);
    layer::UnpublishPicture(menu->pictureKey);
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(picked);
    if (!picked)
        return FALSE;
    if (!(flags & TPM_NONOTIFY))
        PostMessageA(owner, WM_COMMAND, picked, 0);
    return TRUE;
}

// Menus from resources, their changes, popup menus picked from outside, and
// how an open popup menu is drawn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "platform/calls/classic_look/shell_painter.h"
#include "platform/machine/menu_record.h"
#include "platform/machine/window_pictures.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"
#include "tests/support/window_thread.h"

namespace {

using testing_support::CountSeen;
using testing_support::RunDesk;
using testing_support::TempMachine;
using testing_support::WaitFor;
using testing_support::WindowThread;

constexpr WORD kMenu = 201;
constexpr WORD kIcon = 211;
constexpr UINT kFirst = 40001;
constexpr UINT kSecond = 40002;
constexpr UINT kThird = 40003;

const layer::ResourceTable resources({{kIcon, "menu test icon"}},
                                     {{kMenu,
                                       {{"Tray",
                                         {{MF_STRING, kFirst, "&First"},
                                          {MF_SEPARATOR, 0, nullptr},
                                          {MF_STRING | MF_GRAYED, kSecond, "Second"},
                                          {MF_STRING | MF_CHECKED, kThird, "Third"}}}}}});

HINSTANCE Self() {
    return GetModuleHandleA(nullptr);
}

TEST(Menus, LoadFromResourcesAndChange) {
    TempMachine machine;
    HMENU bar = LoadMenuA(Self(), MAKEINTRESOURCEA(kMenu));
    ASSERT_TRUE(bar);
    EXPECT_EQ(GetMenuItemCount(bar), 1);
    EXPECT_EQ(GetMenuItemID(bar, 0), UINT(-1));  // a popup
    EXPECT_EQ(GetSubMenu(bar, 1), nullptr);
    HMENU popup = GetSubMenu(bar, 0);
    ASSERT_TRUE(popup);
    EXPECT_EQ(GetMenuItemCount(popup), 4);
    EXPECT_EQ(GetMenuItemID(popup, 0), kFirst);
    EXPECT_EQ(GetMenuItemID(popup, 1), 0u);  // separator
    EXPECT_EQ(GetMenuItemID(popup, 4), UINT(-1));
    EXPECT_EQ(GetSubMenu(popup, 0), nullptr);

    // By position, as the tray menu puts its texts in; by command, searched
    // through the bar's popups.
    EXPECT_TRUE(ModifyMenuA(popup, 0, MF_BYPOSITION | MF_STRING, kSecond + 10, "Enable"));
    EXPECT_EQ(GetMenuItemID(popup, 0), kSecond + 10);
    EXPECT_TRUE(ModifyMenuA(bar, kThird, MF_BYCOMMAND | MF_STRING, kThird, "Third again"));
    EXPECT_FALSE(ModifyMenuA(popup, 9, MF_BYPOSITION | MF_STRING, 1, "x"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MENU_ITEM_NOT_FOUND));

    // Previous states come back; Modify replaced Third's checked state.
    EXPECT_EQ(CheckMenuItem(popup, kThird, MF_BYCOMMAND | MF_CHECKED), DWORD(MF_UNCHECKED));
    EXPECT_EQ(CheckMenuItem(popup, 3, MF_BYPOSITION | MF_UNCHECKED), DWORD(MF_CHECKED));
    EXPECT_EQ(CheckMenuItem(popup, 12345, MF_BYCOMMAND), DWORD(-1));
    EXPECT_EQ(EnableMenuItem(popup, kSecond, MF_BYCOMMAND | MF_ENABLED), BOOL(MF_GRAYED));
    EXPECT_EQ(EnableMenuItem(popup, kSecond, MF_BYCOMMAND | MF_GRAYED), BOOL(MF_ENABLED));
    EXPECT_EQ(EnableMenuItem(popup, 12345, MF_BYCOMMAND), -1);

    // The bar takes its popups with it; a destroyed menu stays invalid.
    EXPECT_TRUE(DestroyMenu(bar));
    for (HMENU gone : {bar, popup}) {
        EXPECT_EQ(GetMenuItemCount(gone), -1);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_MENU_HANDLE));
        EXPECT_FALSE(DestroyMenu(gone));
    }

    EXPECT_EQ(LoadMenuA(Self(), MAKEINTRESOURCEA(999)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(LoadMenuA(nullptr, MAKEINTRESOURCEA(kMenu)), nullptr);
    HMENU named = LoadMenuA(Self(), "#201");
    EXPECT_TRUE(named);
    DestroyMenu(named);
}

TEST(Menus, WideCallsFailOnThe9xFamily) {
    for (bool is9x : {false, true}) {
        SCOPED_TRACE(is9x ? "9x" : "nt");
        TempMachine machine(is9x ? testing_support::Family9x() : testing_support::FamilyNt());
        HMENU wide = LoadMenuW(Self(), MAKEINTRESOURCEW(kMenu));
        EXPECT_EQ(wide != nullptr, !is9x);
        if (is9x) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
        }
        HMENU narrow = LoadMenuA(Self(), MAKEINTRESOURCEA(kMenu));
        ASSERT_TRUE(narrow);
        HMENU popup = GetSubMenu(narrow, 0);
        EXPECT_EQ(ModifyMenuW(popup, 0, MF_BYPOSITION | MF_STRING, kFirst, u"Wide") != FALSE,
                  !is9x);
        if (is9x) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
        }
        EXPECT_TRUE(ModifyMenuA(popup, 0, MF_BYPOSITION | MF_STRING, kFirst, "Narrow"));
        DestroyMenu(narrow);
        if (wide)
            DestroyMenu(wide);
    }
}

TEST(Icons, ResourceIconsAreSharedAndSurviveDestroyIcon) {
    TempMachine machine;
    HICON icon = LoadIconA(Self(), MAKEINTRESOURCEA(kIcon));
    ASSERT_TRUE(icon);
    EXPECT_EQ(LoadIconA(Self(), "#211"), icon);
    EXPECT_EQ(layer::IconNumber(icon), kIcon);
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_EQ(layer::IconNumber(icon), kIcon);  // still usable
    EXPECT_EQ(LoadIconA(Self(), MAKEINTRESOURCEA(kIcon)), icon);

    EXPECT_EQ(LoadIconA(Self(), MAKEINTRESOURCEA(998)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    HICON system = LoadIconA(nullptr, IDI_APPLICATION);
    ASSERT_TRUE(system);
    EXPECT_EQ(layer::IconNumber(system), 32512);
    EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(kIcon)), nullptr);  // not a system icon
    EXPECT_FALSE(DestroyIcon(reinterpret_cast<HICON>(uintptr_t{0x1234})));
}

// TrackPopupMenu on a window's thread, picked or dismissed through desk.
struct Tracked {
    std::atomic<bool> done{false};
    std::atomic<BOOL> result{-1};
};

void Track(WindowThread& window, UINT flags, Tracked* tracked, std::function<void()>* task) {
    *task = [&window, flags, tracked] {
        HMENU bar = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kMenu));
        HMENU popup = GetSubMenu(bar, 0);
        ModifyMenuA(popup, 0, MF_BYPOSITION | MF_STRING, kFirst, "K\xe4stchen");
        tracked->result = TrackPopupMenu(popup, flags, 10, 20, 0, window.Window(), nullptr);
        DestroyMenu(bar);
        tracked->done = true;
    };
    window.Post(task);
}

bool MenuOpen() {
    return RunDesk({"menu"}).out.find("Third") != std::string::npos;
}

TEST(PopupMenus, DeskListsThePickReachesTheOwner) {
    struct Case {
        const char* name;
        UINT flags;
        std::vector<std::string> action;
        BOOL result;
        int commands;  // WM_COMMAND the owner gets
    };
    const Case cases[] = {
        {"pick by text", 0, {"menu", "pick", "kästchen"}, TRUE, 1},
        {"pick by id, returned", TPM_RETURNCMD, {"menu", "pick", "40003"}, BOOL(kThird), 0},
        {"dismiss", 0, {"menu", "dismiss"}, FALSE, 0},
        {"dismiss, returned", TPM_RETURNCMD, {"menu", "dismiss"}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine machine;
        WindowThread window("owner");
        Tracked tracked;
        std::function<void()> task;
        Track(window, c.flags, &tracked, &task);
        ASSERT_TRUE(WaitFor(MenuOpen));
        EXPECT_EQ(RunDesk({"menu"}).out,
                  "# position\tcommand\ttext\tstate\n"
                  "0\t40001\tK\u00e4stchen\tenabled\n"
                  "1\t0\t\tseparator\n"
                  "2\t40002\tSecond\tgrayed\n"
                  "3\t40003\tThird\tchecked\n");
        // What cannot be picked is refused, and the menu stays open.
        EXPECT_EQ(RunDesk({"menu", "pick", "Second"}).exitCode, 1);
        EXPECT_EQ(RunDesk({"menu", "pick", "Nothing"}).exitCode, 1);
        EXPECT_EQ(RunDesk({"menu", "pick"}).exitCode, 2);
        EXPECT_FALSE(tracked.done);

        auto acted = RunDesk(c.action);
        EXPECT_EQ(acted.exitCode, 0) << acted.err;
        ASSERT_TRUE(WaitFor([&] { return tracked.done.load(); }));
        EXPECT_EQ(tracked.result, c.result);
        // A posted WM_COMMAND reaches the owner's loop after the menu closed.
        if (c.commands) {
            ASSERT_TRUE(WaitFor([&] { return CountSeen(window.Window(), WM_COMMAND) == 1; }));
        }
        EXPECT_EQ(CountSeen(window.Window(), WM_COMMAND), c.commands);
        EXPECT_EQ(RunDesk({"menu"}).out, "# position\tcommand\ttext\tstate\n");
        EXPECT_EQ(RunDesk({"menu", "dismiss"}).exitCode, 1);
    }
}

TEST(PopupMenus, OwnerClosingEndsTheMenu) {
    TempMachine machine;
    WindowThread window("owner");
    Tracked tracked;
    std::function<void()> task;
    Track(window, TPM_RETURNCMD, &tracked, &task);
    ASSERT_TRUE(WaitFor(MenuOpen));
    ASSERT_TRUE(PostMessageA(window.Window(), WM_CLOSE, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return tracked.done.load(); }));
    EXPECT_EQ(tracked.result, 0);
    EXPECT_TRUE(WaitFor([&] { return window.Ended(); }));
    EXPECT_EQ(RunDesk({"menu"}).out, "# position\tcommand\ttext\tstate\n");
}

TEST(PopupMenus, BadArguments) {
    TempMachine machine;
    HWND owner = testing_support::CreateTestWindow("owner");
    HMENU bar = LoadMenuA(Self(), MAKEINTRESOURCEA(kMenu));
    EXPECT_FALSE(TrackPopupMenu(nullptr, 0, 0, 0, 0, owner, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_MENU_HANDLE));
    EXPECT_FALSE(
        TrackPopupMenu(GetSubMenu(bar, 0), 0, 0, 0, 0, reinterpret_cast<HWND>(1), nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    DestroyMenu(bar);
    DestroyWindow(owner);
}

// ---- the open menu's picture ----

namespace colors = layer::shell_colors;

// Pixels within a rectangle of the picture for which `fits` holds. Text is
// antialiased: tests ask for ink near a colour, never for exact glyphs.
int Count(const layer::Picture& p, const RECT& r, const std::function<bool(uint32_t)>& fits) {
    int n = 0;
    for (LONG y = std::max<LONG>(r.top, 0); y < std::min<LONG>(r.bottom, p.height); ++y)
        for (LONG x = std::max<LONG>(r.left, 0); x < std::min<LONG>(r.right, p.width); ++x)
            n += fits(p.At(x, y));
    return n;
}

int CountColour(const layer::Picture& p, const RECT& r, uint32_t colour) {
    return Count(p, r, [colour](uint32_t c) { return c == colour; });
}

int Channel(uint32_t c, int which) {
    return static_cast<int>((c >> (8 * which)) & 0xFF);
}
// Near black: what black text leaves at its strokes' cores.
bool Dark(uint32_t c) {
    return Channel(c, 0) < 0x50 && Channel(c, 1) < 0x50 && Channel(c, 2) < 0x50;
}
// Near white: highlighted text.
bool Light(uint32_t c) {
    return Channel(c, 0) > 0xE0 && Channel(c, 1) > 0xE0 && Channel(c, 2) > 0xE0;
}
// Grey text: neutral, between black and the face.
bool Greyish(uint32_t c) {
    return Channel(c, 0) == Channel(c, 1) && Channel(c, 1) == Channel(c, 2) &&
           Channel(c, 0) >= 0x70 && Channel(c, 0) < 0xB0;
}

// An item's rectangle from screen pixels back into the menu's picture.
RECT InPicture(const layer::MenuRecord& menu, const layer::MenuItemBox& r) {
    return {r.left - menu.x, r.top - menu.y, r.right - menu.x, r.bottom - menu.y};
}

// The check column at an item's left, and the text beyond it.
RECT CheckColumn(const RECT& item) {
    return {item.left, item.top, item.left + 18, item.bottom};
}
RECT TextColumn(const RECT& item) {
    return {item.left + 18, item.top, item.right, item.bottom};
}

std::optional<layer::MenuRecord> OpenMenuRecord(const TempMachine& machine) {
    auto menus = layer::ListMenuRecords(machine.Folder());
    if (menus.empty())
        return std::nullopt;
    return menus.back();
}
// Grey text over the highlight: the navy's blue stays, red and green rise
// together with the ink's cover.
bool GreyOnHighlight(uint32_t c) {
    return Channel(c, 0) == Channel(c, 1) && Channel(c, 0) >= 0x40 && Channel(c, 2) == 0x80;
}

TEST(PopupMenuPicture, ShowsItemsStatesAndTheHighlight) {
    TempMachine machine;
    WindowThread window("owner");
    Tracked tracked;
    std::function<void()> task;
    Track(window, TPM_RETURNCMD, &tracked, &task);
    ASSERT_TRUE(WaitFor(MenuOpen));
    auto menu = OpenMenuRecord(machine);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->x, 10);
    EXPECT_EQ(menu->y, 20);
    EXPECT_EQ(menu->highlighted, -1);  // none when it opens
    ASSERT_EQ(menu->items.size(), 4u);
    // The items stack inside the frame, each below the one before, in
    // screen pixels from the menu's corner.
    EXPECT_EQ(menu->items[0].rect.top, menu->y + 3);
    for (size_t i = 0; i < menu->items.size(); ++i) {
        SCOPED_TRACE(i);
        const layer::MenuItemBox& r = menu->items[i].rect;
        EXPECT_EQ(r.left, menu->x + 3);
        EXPECT_EQ(r.right, menu->x + menu->width - 3);
        EXPECT_LT(r.top, r.bottom);
        if (i > 0) {
            EXPECT_EQ(r.top, menu->items[i - 1].rect.bottom);
        }
    }
    EXPECT_EQ(menu->items.back().rect.bottom, menu->y + menu->height - 3);

    const std::string key = layer::MenuPictureKey(getpid(), menu->id);
    auto picture = layer::LastPicture(machine.Folder(), key);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, menu->width);
    ASSERT_EQ(picture->height, menu->height);
    const RECT first = InPicture(*menu, menu->items[0].rect);
    const RECT separator = InPicture(*menu, menu->items[1].rect);
    const RECT grayed = InPicture(*menu, menu->items[2].rect);
    const RECT checked = InPicture(*menu, menu->items[3].rect);
    const RECT all{0, 0, picture->width, picture->height};
    EXPECT_EQ(CountColour(*picture, all, colors::kHighlight), 0);

    // Texts in their items' rectangles: black for the enabled and checked
    // items, grey (and nothing dark) for the grayed one.
    EXPECT_GT(Count(*picture, TextColumn(first), Dark), 10);
    EXPECT_GT(Count(*picture, TextColumn(checked), Dark), 10);
    EXPECT_GT(Count(*picture, TextColumn(grayed), Greyish), 10);
    EXPECT_EQ(Count(*picture, grayed, Dark), 0);
    // The check mark at the checked item only.
    EXPECT_GT(CountColour(*picture, CheckColumn(checked), colors::kText), 5);
    EXPECT_EQ(CountColour(*picture, CheckColumn(first), colors::kText), 0);
    // The separator: an etched line, shadow over light, nearly as wide as
    // the menu, and no text.
    int shadowRow = -1;
    for (LONG y = separator.top; y + 1 < separator.bottom && shadowRow < 0; ++y) {
        RECT row{separator.left, y, separator.right, y + 1};
        RECT below{separator.left, y + 1, separator.right, y + 2};
        if (CountColour(*picture, row, colors::kShadow) >= separator.right - separator.left - 2 &&
            CountColour(*picture, below, colors::kLight) >= separator.right - separator.left - 2)
            shadowRow = y;
    }
    EXPECT_GE(shadowRow, 0);
    EXPECT_EQ(CountColour(*picture, separator, colors::kText), 0);

    // What cannot be highlighted, or does not exist, is refused.
    EXPECT_EQ(RunDesk({"menu", "highlight", "Nothing"}).exitCode, 1);
    EXPECT_EQ(RunDesk({"menu", "highlight", ""}).exitCode, 1);  // the separator
    EXPECT_EQ(RunDesk({"menu", "highlight"}).exitCode, 2);
    EXPECT_EQ(OpenMenuRecord(machine)->highlighted, -1);

    // Highlighted as `desk menu pick` names items: by text, then by command.
    struct Case {
        const char* item;
        int position;
        RECT rect;
        bool (*ink)(uint32_t);  // the text's colour on the highlight
    };
    const Case cases[] = {
        {"Kästchen", 0, first, Light},
        {"40002", 2, grayed, GreyOnHighlight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        auto lit = RunDesk({"menu", "highlight", c.item});
        ASSERT_EQ(lit.exitCode, 0) << lit.err;
        EXPECT_EQ(OpenMenuRecord(machine)->highlighted, c.position);
        auto repainted = layer::LastPicture(machine.Folder(), key);
        ASSERT_TRUE(repainted);
        EXPECT_GT(repainted->number, picture->number);
        const RECT& r = c.rect;
        EXPECT_EQ(repainted->At(r.left, r.top), colors::kHighlight);
        EXPECT_EQ(repainted->At(r.right - 1, r.bottom - 1), colors::kHighlight);
        EXPECT_GT(Count(*repainted, TextColumn(r), c.ink), 10);
        // Only the one item is lit.
        int area = (r.right - r.left) * (r.bottom - r.top);
        EXPECT_LT(CountColour(*repainted, all, colors::kHighlight), area);
        EXPECT_GT(CountColour(*repainted, r, colors::kHighlight), area / 2);
        picture = repainted;
    }

    ASSERT_EQ(RunDesk({"menu", "dismiss"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return tracked.done.load(); }));
    // The picture goes with the menu.
    EXPECT_FALSE(layer::LastPicture(machine.Folder(), key));
    EXPECT_EQ(RunDesk({"menu", "highlight", "Third"}).exitCode, 1);
}

}  // namespace
